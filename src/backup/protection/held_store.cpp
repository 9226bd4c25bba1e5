#include "backup/protection/held_store.h"

#include "backup/protection/inspection.h"
#include "platform/files.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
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
constexpr int kIndexRegionBytes = 32768;  // the index is mapped in regions of this size

quint32 nativeU32(const unsigned char* p) {
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The log's index as it is now: its header (when its two copies agree and it is set up) and the
// count of frames copied back. Read where the connection has it mapped: a descriptor of its file
// opened and closed here would let go of this process's locks on it.
struct IndexLook {
    unsigned char header[kIndexHeaderBytes];
    quint32 lastFrame() const { return nativeU32(header + 16); }
    quint32 pages() const { return nativeU32(header + 20); }
    quint32 copiedBack = 0;
};

std::optional<IndexLook> lookAtIndex(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
        file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
        return std::nullopt;
    }
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK || !region) return std::nullopt;
    unsigned char bytes[kBackfilledAt + 4];
    const volatile unsigned char* mapped = static_cast<const volatile unsigned char*>(region);
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = mapped[i];
    // Two equal copies of a header that is set up; anything else (a commit writing it right now)
    // is a doubt, and doubt means a copy.
    if (std::memcmp(bytes, bytes + kIndexHeaderBytes, kIndexHeaderBytes) != 0) return std::nullopt;
    if (nativeU32(bytes) != kIndexVersion || bytes[12] != 1) return std::nullopt;
    IndexLook look;
    std::memcpy(look.header, bytes, kIndexHeaderBytes);
    look.copiedBack = nativeU32(bytes + kBackfilledAt);
    return look;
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

std::unique_ptr<HeldStore> HeldStore::hold(const QString& database) { return hold(database, HoldOptions{}); }

std::unique_ptr<HeldStore> HeldStore::hold(const QString& database, const HoldOptions& options) {
    // The store file's descriptor for the life of the process (see platform/files.h).
    const int fd = platform::files::lastingDescriptor(database);
    if (fd < 0) return nullptr;
    std::unique_ptr<HeldStore> held(new HeldStore);
    held->m_path = database;
    held->m_fd = fd;
    sqlite3*& db = held->m_db;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, kReadOnly, nullptr) != SQLITE_OK || !db) return nullptr;
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    // Each read below may meet a writer; one that stays busy beyond the wait is told apart.
    const auto busyNow = [&] {
        const int rc = sqlite3_extended_errcode(db) & 0xff;
        if (options.busy && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) *options.busy = true;
    };
    const auto mode = queryText("PRAGMA journal_mode", db);
    if (!mode) {
        busyNow();
        return nullptr;
    }
    if (mode->toLower() != QLatin1String("wal")) {
        if (!options.forCopy || mode->toLower() == QLatin1String("memory") || mode->toLower() == QLatin1String("off")) return nullptr;
        return held->holdFileAlone(database, busyNow) ? std::move(held) : nullptr;
    }
    // A first read maps the log's index. The transaction then begins with its next read and
    // lasts until the end of the hold; a log index unchanged from before to after that read
    // (no commit in between) says exactly which frames of the log the transaction sees: the
    // first lastFrame() ones. They cannot be overwritten while it lasts (the log is only ever
    // begun anew once no reader needs any frame of it).
    if (!queryInteger("SELECT COUNT(*) FROM sqlite_schema", db)) {
        busyNow();
        return nullptr;
    }
    const std::optional<IndexLook> before = lookAtIndex(db);
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    if (!queryInteger("SELECT COUNT(*) FROM sqlite_schema", db)) {
        busyNow();
        return nullptr;
    }
    const std::optional<IndexLook> after = lookAtIndex(db);
    const auto pageSize = queryInteger("PRAGMA page_size", db);
    const auto pageCount = queryInteger("PRAGMA page_count", db);
    if (!pageSize || !pageCount || *pageSize < 512 || *pageCount < 1) return nullptr;
    held->m_pageSize = *pageSize;
    held->m_pageCount = *pageCount;
    if (!sameFile(held->m_fd, database)) return nullptr;

    struct stat logStat {};
    const QString log = database + QStringLiteral("-wal");
    if (::stat(QFile::encodeName(log).constData(), &logStat) != 0 || !S_ISREG(logStat.st_mode)) return nullptr;
    // An empty log holds no frame, and every frame copied back means the file alone is the
    // state: a checkpoint copies a frame back only over a page that its readers read from the
    // log, and no checkpoint can copy back one past a reader's last frame.
    const bool fileAlone = logStat.st_size == 0 || (after && after->copiedBack == after->lastFrame());
    if (!fileAlone) {
        if (!before || !after || std::memcmp(before->header, after->header, kIndexHeaderBytes) != 0) return nullptr;
        if (after->pages() != static_cast<quint32>(held->m_pageCount)) return nullptr;
        if (!held->readLog(log, after->lastFrame())) return nullptr;
    }
    const auto fileSize = fileops::sizeOf(database);
    if (!fileSize) return nullptr;
    held->m_fileSize = *fileSize;
    // Every page of the state is in the file or in the log.
    for (qint64 page = held->m_fileSize / held->m_pageSize + 1; page <= held->m_pageCount; ++page) {
        if (!held->m_logPages.contains(static_cast<quint32>(page))) return nullptr;
    }

    // The state's own header: its page size, and the write-ahead log's format bytes.
    if (!held->takeHeader(2)) return nullptr;
    return held;
}

bool HeldStore::holdFileAlone(const QString& database, const std::function<void()>& busyNow) {
    // The read transaction's shared lock, taken by its first read, keeps writers out of the file
    // until the hold ends; a hot journal left by a writer that died is rolled back first by
    // whoever opens the store for writing, and a read-only connection refuses to read past one.
    if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    if (!queryInteger("SELECT COUNT(*) FROM sqlite_schema", m_db)) {
        busyNow();
        return false;
    }
    const auto pageSize = queryInteger("PRAGMA page_size", m_db);
    const auto pageCount = queryInteger("PRAGMA page_count", m_db);
    if (!pageSize || !pageCount || *pageSize < 512 || *pageCount < 1) return false;
    m_pageSize = *pageSize;
    m_pageCount = *pageCount;
    if (!sameFile(m_fd, database)) return false;
    const auto fileSize = fileops::sizeOf(database);
    if (!fileSize || *fileSize < m_pageSize * m_pageCount) return false;
    m_fileSize = *fileSize;
    return takeHeader(1);
}

bool HeldStore::takeHeader(unsigned char formatBytes) {
    unsigned char* header = m_header;
    if (!readState(reinterpret_cast<char*>(header), kHeaderBytes, 0)) return false;
    const qint64 v = header[16] * 256 + header[17];
    if ((v == 1 ? 65536 : v) != m_pageSize || header[18] != formatBytes || header[19] != formatBytes) return false;
    // As a snapshot's copy has it: SQLite's online backup into a new file, switched to a rollback
    // journal, leaves the pages as they are and sets these fields of the header (two commits of
    // a new file, its schema cookie counted from nothing, the library's version).
    header[18] = 1;
    header[19] = 1;
    putBigEndian(header + 24, 2);  // file change counter
    putBigEndian(header + 40, 1);  // schema cookie
    putBigEndian(header + 92, 2);  // the change counter the version below is valid for
    putBigEndian(header + 96, static_cast<quint32>(sqlite3_libversion_number()));
    return true;
}

bool HeldStore::readLog(const QString& log, quint32 lastFrame) {
    auto opened = fileops::openRead(log);
    if (!opened) return false;
    m_log = std::move(*opened);
    // The log's header (32 bytes: its magic, format, page size, ...), then frames of a 24-byte
    // header (the page number first, big-endian) and one page each. A later frame of a page
    // stands for it.
    unsigned char header[32];
    if (::pread(m_log.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    const quint32 magic = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8) | header[3];
    const quint32 logPageSize = (quint32(header[8]) << 24) | (quint32(header[9]) << 16) | (quint32(header[10]) << 8) | header[11];
    if ((magic & 0xfffffffe) != 0x377f0682 || logPageSize != static_cast<quint32>(m_pageSize)) return false;
    const qint64 frameBytes = 24 + m_pageSize;
    constexpr qint64 kFramesAtOnce = 64;
    std::vector<unsigned char> frames(static_cast<size_t>(frameBytes * kFramesAtOnce));
    for (quint32 first = 0; first < lastFrame; first += kFramesAtOnce) {
        const qint64 count = std::min<qint64>(kFramesAtOnce, lastFrame - first);
        const qint64 at = 32 + qint64(first) * frameBytes;
        bool early = false;
        if (!fileops::readExactlyAt(m_log.get(), reinterpret_cast<char*>(frames.data()), count * frameBytes, at, log, early) || early) {
            return false;
        }
        for (qint64 i = 0; i < count; ++i) {
            const unsigned char* f = frames.data() + i * frameBytes;
            const quint32 page = (quint32(f[0]) << 24) | (quint32(f[1]) << 16) | (quint32(f[2]) << 8) | f[3];
            if (page == 0) return false;
            m_logPages.insert(page, at + i * frameBytes + 24);
        }
    }
    return true;
}

bool HeldStore::readState(char* into, qint64 bytes, qint64 offset) const {
    // The file's bytes (zero past its end), then the pages the log holds laid over them.
    const qint64 inFile = std::clamp<qint64>(m_fileSize - offset, 0, bytes);
    bool early = false;
    if (inFile > 0 && (!fileops::readExactlyAt(m_fd, into, inFile, offset, m_path, early) || early)) return false;
    std::memset(into + inFile, 0, static_cast<size_t>(bytes - inFile));
    if (m_logPages.isEmpty()) return true;
    for (qint64 page = offset / m_pageSize + 1; (page - 1) * m_pageSize < offset + bytes; ++page) {
        const auto it = m_logPages.constFind(static_cast<quint32>(page));
        if (it == m_logPages.constEnd()) {
            if (page * m_pageSize > m_fileSize) return false;  // in neither
            continue;
        }
        const qint64 pageStart = (page - 1) * m_pageSize;
        const qint64 from = std::max(offset, pageStart), to = std::min(offset + bytes, pageStart + m_pageSize);
        if (!fileops::readExactlyAt(m_log.get(), into + (from - offset), to - from, *it + (from - pageStart), m_path, early) || early) {
            return false;
        }
    }
    return true;
}

HeldStore::~HeldStore() {
    if (!m_db) return;
    sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
}

StoreState HeldStore::inspect() { return checkedState(m_db); }

void HeldStore::showAsSnapshot(char* into, qint64 bytes, qint64 offset) const {
    const qint64 from = std::max<qint64>(offset, 0), to = std::min<qint64>(offset + bytes, kHeaderBytes);
    if (from < to) std::memcpy(into + (from - offset), m_header + from, static_cast<size_t>(to - from));
    // SQLite never uses the page that holds the byte at 1 GiB (its locks live there), and the
    // online backup never copies it: in a snapshot it is zero bytes, whatever the file holds.
    constexpr qint64 kLockingPage = qint64(1) << 30;
    const qint64 lockFrom = std::max(offset, kLockingPage), lockTo = std::min(offset + bytes, kLockingPage + m_pageSize);
    if (lockFrom < lockTo) std::memset(into + (lockFrom - offset), 0, static_cast<size_t>(lockTo - lockFrom));
}

Status HeldStore::read(char* into, qint64 bytes, qint64 offset) const {
    if (offset < 0 || bytes < 0 || offset + bytes > size()) return ProtectionError::invalidBackupFormat();
    if (!readState(into, bytes, offset)) return fileops::errnoError(QStringLiteral("Datei konnte nicht gelesen werden"), m_path);
    showAsSnapshot(into, bytes, offset);
    return {};
}

Status HeldStore::copyTo(const QString& destination, bool writtenAhead) const {
    auto out = fileops::createNew(destination, 0600);
    if (!out) return out.error();
    const qint64 total = size();
    std::vector<char> buffer(static_cast<size_t>(std::max<qint64>(m_pageSize, 1 << 20)));
    // [from, to) of the state through read(): the pages of the log laid over the file, the
    // header as a snapshot's copy has it.
    const auto copyState = [&](qint64 from, qint64 to) -> Status {
        for (qint64 at = from; at < to;) {
            const qint64 piece = std::min<qint64>(static_cast<qint64>(buffer.size()), to - at);
            if (auto s = read(buffer.data(), piece, at); !s) return s;
            if (auto s = fileops::writeAllAt(out->get(), buffer.data(), piece, at, destination); !s) return s;
            at += piece;
        }
        return {};
    };
    // The file's bytes by the kernel's copy, as far as they go; a kernel or file system without
    // it copies through a buffer instead.
    constexpr qint64 kStretch = 64 << 20;  // handed to the disk after each, when written ahead
    const qint64 inFile = std::min(m_fileSize, total);
    qint64 copied = 0;
    bool kernelCopy = true;
    while (copied < inFile) {
        const qint64 stretchEnd = std::min(inFile, copied + kStretch);
        const qint64 stretchStart = copied;
        while (copied < stretchEnd) {
            if (kernelCopy) {
                loff_t from = copied, to = copied;
                const ssize_t n = ::copy_file_range(m_fd, &from, out->get(), &to, static_cast<size_t>(stretchEnd - copied), 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                    kernelCopy = false;
                    continue;
                }
                if (n < 0) return fileops::errnoError(QStringLiteral("Datei konnte nicht kopiert werden"), destination);
                if (n == 0) break;  // the file is shorter now: what is missing comes below
                copied += n;
            } else {
                if (auto s = copyState(copied, stretchEnd); !s) return s;
                copied = stretchEnd;
            }
        }
        if (writtenAhead) ::sync_file_range(out->get(), stretchStart, copied - stretchStart, SYNC_FILE_RANGE_WRITE);
        if (copied < stretchEnd) break;
    }
    if (::ftruncate(out->get(), static_cast<off_t>(total)) != 0) {
        return fileops::errnoError(QStringLiteral("Datei konnte nicht gekürzt werden"), destination);
    }
    // The state beyond what was copied, and every page the log holds, through read().
    if (auto s = copyState(copied, total); !s) return s;
    for (auto it = m_logPages.constBegin(); it != m_logPages.constEnd(); ++it) {
        const qint64 at = (qint64(it.key()) - 1) * m_pageSize;
        if (at >= copied || at + m_pageSize > total) continue;  // beyond the state, or done above
        if (auto s = copyState(at, at + m_pageSize); !s) return s;
    }
    // The header as the snapshot's copy has it (it needs no side files), and the page SQLite
    // leaves unused at 1 GiB as zero bytes.
    if (auto s = copyState(0, std::min<qint64>(kHeaderBytes, total)); !s) return s;
    constexpr qint64 kLockingPage = qint64(1) << 30;
    if (total > kLockingPage) return copyState(kLockingPage, std::min(total, kLockingPage + m_pageSize));
    return {};
}

}  // namespace backup
