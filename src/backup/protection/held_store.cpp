#include "backup/protection/held_store.h"

#include "backup/protection/inspection.h"
#include "backup/protection/read_ahead.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace backup {

namespace {

constexpr int kReadOnly = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// The log's index (the "-shm" file) begins with two copies of its header, 48 bytes each, written
// one after the other by every commit, then the checkpoint's account: how many frames of the
// log have been copied back into the file. Integers in the machine's own byte order.
constexpr qint64 kIndexHeaderBytes = 48;
constexpr qint64 kIndexVersion = 3007000;
constexpr qint64 kBackfilledAt = 2 * kIndexHeaderBytes;

quint32 nativeU32(const unsigned char* p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether every frame of the log has been copied back into the file, by the log's index as it is
// now. Read after the reader's transaction began: the count of frames copied back never passes a
// reader's last frame while it reads, and the log never shrinks under it, so equal counts now
// mean the reader's state is the file's own, and nothing will be copied back while it lasts.
bool everyFrameCopiedBack(const QString& database) {
    const QByteArray log = QFile::encodeName(database + QStringLiteral("-wal"));
    struct stat st {};
    if (::stat(log.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_size == 0) return true;
    const int fd = ::open(QFile::encodeName(database + QStringLiteral("-shm")).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    fileops::Fd index(fd);
    unsigned char bytes[kBackfilledAt + 4];
    if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
    // Two equal copies of a header that is set up; anything else (a commit writing it right now)
    // is a doubt, and doubt means a copy.
    if (std::memcmp(bytes, bytes + kIndexHeaderBytes, kIndexHeaderBytes) != 0) return false;
    if (nativeU32(bytes) != kIndexVersion || bytes[12] != 1) return false;
    const quint32 lastFrame = nativeU32(bytes + 16);
    const quint32 copiedBack = nativeU32(bytes + kBackfilledAt);
    return lastFrame == copiedBack;
}

void putBigEndian(unsigned char* p, quint32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (3 - i)));
}

bool sameFile(int fd, const QString& path) {
    struct stat a {}, b {};
    if (::fstat(fd, &a) != 0 || ::stat(QFile::encodeName(path).constData(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && S_ISREG(a.st_mode);
}

}  // namespace

std::unique_ptr<HeldStore> HeldStore::hold(const QString& database) {
    auto fd = fileops::openRead(database);
    if (!fd) return nullptr;
    std::unique_ptr<HeldStore> held(new HeldStore);
    held->m_path = database;
    held->m_fd = std::move(*fd);
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &held->m_db, kReadOnly, readAheadVfs()) != SQLITE_OK ||
        !held->m_db) {
        return nullptr;
    }
    sqlite3_busy_timeout(held->m_db, kBusyTimeoutMs);
    const auto mode = queryText("PRAGMA journal_mode", held->m_db);
    if (!mode || mode->toLower() != QLatin1String("wal")) return nullptr;
    // The transaction begins with its first read and lasts until the end of the hold.
    if (sqlite3_exec(held->m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    if (!queryInteger("SELECT COUNT(*) FROM sqlite_schema", held->m_db)) return nullptr;
    const auto pageSize = queryInteger("PRAGMA page_size", held->m_db);
    const auto pageCount = queryInteger("PRAGMA page_count", held->m_db);
    if (!pageSize || !pageCount || *pageSize < 512 || *pageCount < 1) return nullptr;
    held->m_pageSize = *pageSize;
    held->m_pageCount = *pageCount;
    if (!everyFrameCopiedBack(database) || !sameFile(held->m_fd.get(), database)) return nullptr;
    const auto fileSize = fileops::sizeOf(database);
    if (!fileSize || *fileSize < held->size()) return nullptr;
    // The file's own header: its page size, and the write-ahead log's format bytes.
    unsigned char* header = held->m_header;
    if (::pread(held->m_fd.get(), header, kHeaderBytes, 0) != static_cast<ssize_t>(kHeaderBytes)) return nullptr;
    const qint64 v = header[16] * 256 + header[17];
    if ((v == 1 ? 65536 : v) != held->m_pageSize || header[18] != 2 || header[19] != 2) return nullptr;
    // As a snapshot's copy has it: SQLite's online backup into a new file, switched to a rollback
    // journal, leaves the pages as they are and sets these fields of the header (two commits of
    // a new file, its schema cookie counted from nothing, the library's version).
    header[18] = 1;
    header[19] = 1;
    putBigEndian(header + 24, 2);  // file change counter
    putBigEndian(header + 40, 1);  // schema cookie
    putBigEndian(header + 92, 2);  // the change counter the version below is valid for
    putBigEndian(header + 96, static_cast<quint32>(sqlite3_libversion_number()));
    return held;
}

HeldStore::~HeldStore() {
    if (!m_db) return;
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
}

StoreState HeldStore::inspect() {
    const auto check = queryText("PRAGMA integrity_check", m_db);
    if (!check || *check != QLatin1String("ok")) {
        return StoreState::invalid(QStringLiteral("SQLite integrity_check meldet einen Fehler."));
    }
    const auto count = queryInteger("SELECT COUNT(*) FROM ZMACBACKENDRECORDING", m_db);
    if (!count) return StoreState::invalid(QStringLiteral("Die Tabelle für Aufnahmen fehlt oder ist nicht lesbar."));
    return StoreState::healthy(Inspection{*count});
}

void HeldStore::showAsSnapshot(char* into, qint64 bytes, qint64 offset) const {
    const qint64 from = std::max<qint64>(offset, 0), to = std::min<qint64>(offset + bytes, kHeaderBytes);
    if (from < to) std::memcpy(into + (from - offset), m_header + from, static_cast<size_t>(to - from));
}

Status HeldStore::read(char* into, qint64 bytes, qint64 offset) const {
    if (offset < 0 || bytes < 0 || offset + bytes > size()) return ProtectionError::invalidBackupFormat();
    bool early = false;
    if (auto s = fileops::readExactlyAt(m_fd.get(), into, bytes, offset, m_path, early); !s) return s;
    if (early) return ProtectionError::invalidBackupFormat();
    showAsSnapshot(into, bytes, offset);
    return {};
}

Status HeldStore::copyTo(const QString& destination, bool writtenAhead) const {
    auto out = fileops::createNew(destination, 0600);
    if (!out) return out.error();
    const int in = m_fd.get();
    const qint64 total = size();
    constexpr qint64 kStretch = 64 << 20;  // handed to the disk after each, when written ahead
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (qint64 done = 0; done < total;) {
        const qint64 stretch = std::min(kStretch, total - done);
        for (qint64 at = done; at < done + stretch;) {
            const size_t want = static_cast<size_t>(done + stretch - at);
            ssize_t n = -1;
            if (kernelCopy) {
                loff_t from = at, to = at;
                n = ::copy_file_range(in, &from, out->get(), &to, want, 0);
                if (n < 0 && errno == EINTR) continue;
                // A file system or kernel without it: copied through a buffer instead.
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) && at == 0) {
                    kernelCopy = false;
                    continue;
                }
                if (n < 0) return fileops::errnoError(QStringLiteral("Datei konnte nicht kopiert werden"), destination);
            } else {
                buffer.resize(1 << 20);
                const qint64 piece = std::min<qint64>(static_cast<qint64>(buffer.size()), static_cast<qint64>(want));
                if (auto s = read(buffer.data(), piece, at); !s) return s;
                if (auto s = fileops::writeAllAt(out->get(), buffer.data(), piece, at, destination); !s) return s;
                n = piece;
            }
            if (n == 0) return ProtectionError::invalidBackupFormat();  // the file ended early
            at += n;
        }
        if (writtenAhead) ::sync_file_range(out->get(), done, stretch, SYNC_FILE_RANGE_WRITE);
        done += stretch;
    }
    // The header as the snapshot's copy has it (it needs no side files).
    return fileops::writeAllAt(out->get(), reinterpret_cast<const char*>(m_header), kHeaderBytes, 0, destination);
}

}  // namespace backup
