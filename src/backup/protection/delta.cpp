/*
 * Stores a database state as the pages that differ from a parent state, and rebuilds or reads such
 * states from a base and its deltas. Three writers share one file format and differ in where the
 * parent comes from: a file, a ChainReader, or digests of its pages. Restoring and reading both
 * start in resolveChain, which checks the links; after that restoreChain writes the pages into a
 * copy, while ChainReader overlays them in memory. Both must treat growing and shrinking states
 * alike, with missing pages as zero bytes, since the writers leave out a zero page beyond the
 * parent's end.
 */
#include "backup/protection/delta.h"

#include "backup/protection/backups.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/locations.h"

#include <QFile>
#include <QStringDecoder>
#define XXH_INLINE_ALL
#include <xxhash.h>
#include <functional>
#include <optional>
#include <algorithm>
#include <future>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace backup {

namespace {

using fileops::Fd;

// Lowest byte first, whatever the machine's own order: 4096 (0x1000) is stored as 00 10 00 00.
void putU32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putU64(QByteArray& out, quint64 v) {
    for (int i = 0; i < 8; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}
quint32 getU32(const char* p) {
    quint32 v = 0;
    // Starts from the highest byte, the last one stored. Without the cast a byte above 0x7f would
    // be sign-extended where char is signed and spoil the bits already gathered.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
quint64 getU64(const char* p) {
    quint64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

struct ChainLink {
    QString path;
    DeltaHeader header;
};

// A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143
// leaves 4096 and is refused.
bool isValidDeltaPageSize(qint64 v) { return v >= 512 && v <= 65536 && (v & (v - 1)) == 0; }

// Reads exactly `size` bytes at `offset`; a file that ends early is invalidBackupFormat.
Status readExactly(int fd, char* into, qint64 size, qint64 offset, const QString& path) {
    bool early = false;
    if (auto s = fileops::readExactlyAt(fd, into, size, offset, path, early); !s) return s;
    if (early) return ProtectionError::invalidBackupFormat();
    return {};
}

Result<quint32> readUInt32At(const QString& path, qint64 offset) {
    auto fd = fileops::openRead(path);
    if (!fd) return fd.error();
    char b[4];
    if (auto s = readExactly(fd->get(), b, 4, offset, path); !s) return s.error();
    return getU32(b);
}

std::optional<QString> decodeName(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Refused rather than kept with replacement characters, which would turn the stored name into
    // the name of another file.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Pages read in runs of about 1 MiB.
qint64 pagesPerChunk(qint64 pageSize) { return std::max<qint64>(1, (1 << 20) / pageSize); }

}  // namespace

// readDeltaHeader puts both stored names through this, so that a name joined to the backups folder
// cannot lead out of it. A NUL is refused because it would end the path early in a system call.
bool isBareFileName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

Result<qint64> sqlitePageSize(const QString& databaseFile) {
    auto fd = fileops::openRead(databaseFile);
    if (!fd) return fd.error();
    unsigned char b[2];
    bool early = false;
    if (auto s = fileops::readExactlyAt(fd->get(), reinterpret_cast<char*>(b), 2, 16, databaseFile, early); !s) {
        return s.error();
    }
    if (early) return ProtectionError::invalidBackupFormat();
    // SQLite keeps the page size at byte 16 with the high byte first, so 10 00 is 4096. 65536 does
    // not fit into two bytes and is stored as 1. This order is the opposite of the delta's own
    // numbers.
    const qint64 v = b[0] * 256 + b[1];
    if (v == 1) return qint64(65536);
    if (v < 512 || (v & (v - 1)) != 0) return ProtectionError::invalidBackupFormat();
    return v;
}

namespace {

// The page size in the header of a state, as sqlitePageSize reads it from a file.
Result<qint64> statePageSize(const StateReader& state) {
    // The two bytes read below end at byte 18, so a shorter state has no page size to give.
    if (state.size() < 18) return ProtectionError::invalidBackupFormat();
    unsigned char b[2];
    if (auto s = state.read(reinterpret_cast<char*>(b), 2, 16); !s) return s.error();
    const qint64 v = b[0] * 256 + b[1];
    if (v == 1) return qint64(65536);
    if (v < 512 || (v & (v - 1)) != 0) return ProtectionError::invalidBackupFormat();
    return v;
}

// Reads pages first + 1 .. first + pages of the parent state into a buffer.
using ParentPages = std::function<Status(qint64 first, qint64 pages, char* into)>;

// A delta file being written: the header first, then the page records in ascending order, and
// at the end the count of records, patched into the header, and the file flushed to the disk.
class DeltaOutput {
public:
    // Lays out the header as magic (8 bytes), page size at 8, page count at 12, changed count at
    // 20, the two name lengths at 28 and 32, and the names from 36. Other functions here read
    // these offsets directly, so a change of layout has to reach finish, readDeltaHeader,
    // applyDelta, resolveChain and ChainReader::open together.
    static Result<DeltaOutput> create(qint64 pageSize, qint64 currentPages, const QByteArray& base, const QByteArray& parent,
                                      const QString& destination) {
        const int out = ::open(QFile::encodeName(destination).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                               0600);
        if (out < 0) return ProtectionError::sqlite(QStringLiteral("Die inkrementelle Sicherungsdatei konnte nicht erstellt werden."));
        DeltaOutput d(Fd(out), pageSize, destination);
        if (::ftruncate(out, 0) != 0) return fileops::errnoError(QStringLiteral("Datei konnte nicht gekürzt werden"), destination);
        QByteArray header;
        header.append(kDeltaMagic, 8);
        putU32(header, static_cast<quint32>(pageSize));
        putU64(header, static_cast<quint64>(currentPages));
        putU64(header, 0);  // changedPageCount, patched when the pages are written
        putU32(header, static_cast<quint32>(base.size()));
        putU32(header, static_cast<quint32>(parent.size()));
        header.append(base);
        header.append(parent);
        if (auto s = d.write(header); !s) return s.error();
        return d;
    }
    // The record of page `number` (from 1) to come after those already added.
    void add(quint64 number, const char* page) {
        // Only gathers the record in memory. The caller flushes after each chunk, which bounds the
        // buffer, and must add the numbers in ascending order, because the readers refuse any
        // other.
        putU64(m_records, number);
        m_records.append(page, m_pageSize);
        ++m_changed;
    }
    // The records added so far, written out.
    Status flush() {
        if (m_records.isEmpty()) return {};
        auto s = write(m_records);
        m_records.clear();
        return s;
    }
    // The count goes in last, at byte 20. A file whose writing broke off after some records still
    // says 0 there, is longer than its header allows, and is refused by resolveChain. The sync
    // comes after the patch so that it covers the count too.
    Result<quint64> finish() {
        if (auto s = flush(); !s) return s.error();
        QByteArray count;
        putU64(count, m_changed);
        if (auto s = fileops::writeAllAt(m_fd.get(), count.constData(), 8, 20, m_path); !s) return s.error();
        if (auto s = fileops::syncFd(m_fd.get(), m_path); !s) return s.error();
        return m_changed;
    }

private:
    DeltaOutput(Fd fd, qint64 pageSize, QString path) : m_fd(std::move(fd)), m_pageSize(pageSize), m_path(std::move(path)) {}
    Status write(const QByteArray& bytes) {
        if (auto s = fileops::writeAllAt(m_fd.get(), bytes.constData(), bytes.size(), m_offset, m_path); !s) return s;
        m_offset += bytes.size();
        return {};
    }
    Fd m_fd;
    qint64 m_pageSize;
    QString m_path;
    qint64 m_offset = 0;
    QByteArray m_records;
    quint64 m_changed = 0;
};

// The writer after its checks: header, then every page of the current file that differs from the
// parent's page of the same number (pages beyond the parent's end count as zero bytes).
Result<quint64> writeDeltaPages(qint64 pageSize, qint64 currentPages, qint64 parentPages, const ParentPages& readParent,
                                const StateReader& current, const QByteArray& base, const QByteArray& parent,
                                const QString& destination) {
    auto out = DeltaOutput::create(pageSize, currentPages, base, parent, destination);
    if (!out) return out.error();
    const qint64 chunkPages = pagesPerChunk(pageSize);
    std::vector<char> cur(static_cast<size_t>(chunkPages * pageSize));
    std::vector<char> par(cur.size());
    for (qint64 first = 0; first < currentPages; first += chunkPages) {
        const qint64 pages = std::min(chunkPages, currentPages - first);
        const qint64 bytes = pages * pageSize;
        const qint64 offset = first * pageSize;
        if (auto s = current.read(cur.data(), bytes, offset); !s) return s.error();
        // Parent pages beyond its end count as zero bytes.
        const qint64 parentAvailable = std::clamp<qint64>(parentPages - first, 0, pages);
        // With a parent of 5 pages and a chunk of 8, parentAvailable is 5 and pages 6 to 8 are
        // cleared. The buffer is reused between chunks, so without this the previous chunk's bytes
        // would be compared. A chunk wholly past the parent's end gives 0 and skips the read.
        std::memset(par.data() + parentAvailable * pageSize, 0, static_cast<size_t>(bytes - parentAvailable * pageSize));
        if (parentAvailable > 0) {
            if (auto s = readParent(first, parentAvailable, par.data()); !s) return s.error();
        }
        for (qint64 i = 0; i < pages; ++i) {
            const char* c = cur.data() + i * pageSize;
            // A page of zeros beyond the parent's end compares equal and gets no record; the
            // rebuild brings it back by extending the file. Pages the current state no longer has
            // need no record either, as the page count in the header cuts them off.
            if (std::memcmp(c, par.data() + i * pageSize, static_cast<size_t>(pageSize)) == 0) continue;
            out->add(static_cast<quint64>(first + i + 1), c);
        }
        if (auto s = out->flush(); !s) return s.error();
    }
    return out->finish();
}

// Two pages with equal digests are taken as equal by the writer that works from digests, hence the
// 128-bit form rather than a shorter one.
std::array<quint64, 2> pageDigest(const char* page, qint64 pageSize) {
    const XXH128_hash_t h = XXH3_128bits(page, static_cast<size_t>(pageSize));
    return {h.low64, h.high64};
}

bool allZero(const char* p, qint64 bytes) {
    static const char zeros[4096] = {};
    for (qint64 at = 0; at < bytes; at += sizeof zeros) {
        const qint64 n = std::min<qint64>(sizeof zeros, bytes - at);
        if (std::memcmp(p + at, zeros, static_cast<size_t>(n)) != 0) return false;
    }
    return true;
}

// Runs `part(from, to)` over pages [0, pages) in up to four stretches of 16 MiB or more, the
// first here and the others on threads of their own (where none is to be had, each runs where it
// is waited for). A stretch's part returns false to have the others stop early. Every stretch is
// waited for; the first error in page order is the result, else whether every part went through.
Result<bool> inStretches(qint64 pages, qint64 chunkPages, const std::function<Result<bool>(qint64, qint64, const std::atomic<bool>&)>& part) {
    std::atomic<bool> stop{false};
    const qint64 chunks = (pages + chunkPages - 1) / chunkPages;
    // With chunks of 1 MiB, a state of 50 MiB has 50 chunks: 50 / 16 gives 3 stretches, each of 17
    // chunks after rounding up, the last with the 16 that remain. Under 32 chunks everything runs
    // on the calling thread.
    const qint64 stretches = std::clamp<qint64>(chunks / 16, 1, 4);
    const qint64 stretchChunks = (chunks + stretches - 1) / stretches;
    std::vector<std::future<Result<bool>>> others;
    for (qint64 i = 1; i < stretches; ++i) {
        const qint64 from = std::min(pages, i * stretchChunks * chunkPages);
        const qint64 to = std::min(pages, (i + 1) * stretchChunks * chunkPages);
        others.push_back(std::async(std::launch::async | std::launch::deferred, [&part, &stop, from, to] {
            auto r = part(from, to, stop);
            // Set on an error as well as on a false result. A stretch that stops early because of
            // this may itself return true, which does no harm: the one that raised the flag makes
            // the whole result false or an error.
            if (!r || !*r) stop = true;
            return r;
        }));
    }
    Result<bool> verdict = part(0, std::min(pages, stretchChunks * chunkPages), stop);
    if (!verdict || !*verdict) stop = true;
    bool through = verdict && *verdict;
    std::optional<ProtectionError> error;
    if (!verdict) error = verdict.error();
    for (auto& other : others) {
        // Every future is fetched even when an error is already known, because the tasks refer to
        // `part` and `stop` in this call. A deferred task runs here, on this thread. An error
        // outranks a plain false from any stretch.
        auto r = other.get();
        if (!r) {
            if (!error) error = r.error();
        } else if (!*r) {
            through = false;
        }
    }
    if (error) return *error;
    return through;
}

// The checks the writer makes of the current file and the names, whatever the parent is.
struct CurrentFile {
    qint64 pages = 0;
    QByteArray base, parent;
};
Result<CurrentFile> checkCurrent(qint64 pageSize, std::optional<qint64> currentSize, std::optional<qint64> parentSize,
                                 const QString& baseName, const QString& parentName) {
    if (!currentSize || !parentSize) return ProtectionError::invalidBackupFormat();
    // The current state must be whole pages, at least one and fewer than 2^32, which is the
    // largest count readDeltaHeader accepts. The parent need only be whole pages; it may be longer
    // or shorter than the current state.
    if (*currentSize % pageSize != 0 || *currentSize < pageSize || *currentSize / pageSize >= (qint64(1) << 32) ||
        *parentSize % pageSize != 0) {
        return ProtectionError::invalidBackupFormat();
    }
    CurrentFile c{*currentSize / pageSize, baseName.toUtf8(), parentName.toUtf8()};
    if (c.base.size() > kMaxDeltaNameBytes || c.parent.size() > kMaxDeltaNameBytes) return ProtectionError::invalidBackupFormat();
    return c;
}

}  // namespace

// Compares two database files page by page and returns the number of changed pages. The names are
// only stored in the header; they are not checked against the files given. Files of different page
// sizes are refused, since their page numbers would not mean the same places.
Result<quint64> writeDelta(const QString& parentFile, const QString& currentFile, const QString& baseName,
                           const QString& parentName, const QString& destination) {
    auto currentPageSize = sqlitePageSize(currentFile);
    if (!currentPageSize) return currentPageSize.error();
    auto parentPageSize = sqlitePageSize(parentFile);
    if (!parentPageSize) return parentPageSize.error();
    if (*currentPageSize != *parentPageSize) return ProtectionError::invalidBackupFormat();
    const qint64 pageSize = *currentPageSize;

    const auto parentSize = fileops::sizeOf(parentFile);
    auto current = checkCurrent(pageSize, fileops::sizeOf(currentFile), parentSize, baseName, parentName);
    if (!current) return current.error();

    auto parentFd = fileops::openRead(parentFile);
    if (!parentFd) return parentFd.error();
    auto currentState = FileState::open(currentFile);
    if (!currentState) return currentState.error();
    const int pfd = parentFd->get();
    const ParentPages readParent = [&](qint64 first, qint64 pages, char* into) {
        // `first` counts from 0, so it is also the multiple for the offset; only the numbers
        // stored in records count from 1.
        return readExactly(pfd, into, pages * pageSize, first * pageSize, parentFile);
    };
    return writeDeltaPages(pageSize, current->pages, *parentSize / pageSize, readParent, *currentState, current->base,
                           current->parent, destination);
}

Result<DeltaHeader> readDeltaHeader(const QString& deltaFile) {
    auto fd = fileops::openRead(deltaFile);
    if (!fd) return fd.error();
    char fixed[kDeltaHeaderFixedSize];
    if (auto s = readExactly(fd->get(), fixed, kDeltaHeaderFixedSize, 0, deltaFile); !s) return s.error();
    if (std::memcmp(fixed, kDeltaMagic, 8) != 0) return ProtectionError::invalidBackupFormat();
    DeltaHeader h;
    h.pageSize = getU32(fixed + 8);
    h.pageCount = getU64(fixed + 12);
    h.changedPageCount = getU64(fixed + 20);
    const quint32 baseLength = getU32(fixed + 28);
    const quint32 parentLength = getU32(fixed + 32);
    // The lengths are checked before the buffer for the names is made, so a damaged header cannot
    // ask for a huge one. The counts are checked against each other too: a delta cannot change
    // more pages than its state has.
    if (!isValidDeltaPageSize(h.pageSize) || h.pageCount < 1 || h.pageCount > 0xffffffffULL ||
        h.changedPageCount > h.pageCount || baseLength < 1 || baseLength > kMaxDeltaNameBytes || parentLength < 1 ||
        parentLength > kMaxDeltaNameBytes) {
        return ProtectionError::invalidBackupFormat();
    }
    QByteArray names(static_cast<qsizetype>(baseLength + parentLength), Qt::Uninitialized);
    if (auto s = readExactly(fd->get(), names.data(), names.size(), kDeltaHeaderFixedSize, deltaFile); !s) return s.error();
    const auto base = decodeName(names.left(baseLength));
    // The names stand one after the other without a separator; only baseLength tells where the
    // second begins.
    const auto parent = decodeName(names.mid(baseLength));
    if (!base || !parent || !isBareFileName(*base) || !isBareFileName(*parent)) return ProtectionError::invalidBackupFormat();
    h.baseName = *base;
    h.parentName = *parent;
    return h;
}

namespace {

// Applies one delta's page records to `destination`, then gives it the delta's length.
Status applyDelta(const ChainLink& link, int destination, const QString& destinationPath) {
    const DeltaHeader& h = link.header;
    // Read from the destination as it stands now, not from the base: an earlier delta may have
    // replaced page 1, which holds the page size.
    auto pageSize = sqlitePageSize(destinationPath);
    if (!pageSize) return pageSize.error();
    if (*pageSize != h.pageSize) return ProtectionError::invalidBackupFormat();

    // The lengths are taken from the file in bytes. The decoded names in the header count UTF-16
    // units, so with a name outside ASCII they would give the wrong start for the records.
    auto baseLength = readUInt32At(link.path, 28);
    if (!baseLength) return baseLength.error();
    auto parentLength = readUInt32At(link.path, 32);
    if (!parentLength) return parentLength.error();
    auto in = fileops::openRead(link.path);
    if (!in) return in.error();
    qint64 offset = kDeltaHeaderFixedSize + *baseLength + *parentLength;

    const qint64 recordSize = 8 + h.pageSize;
    // Whole records only: with pages of 4096 bytes a record is 4104 bytes, and 255 of them fit
    // into 1 MiB.
    const qint64 recordsPerChunk = std::max<qint64>(1, (1 << 20) / recordSize);
    std::vector<char> buffer(static_cast<size_t>(recordsPerChunk * recordSize));
    quint64 previous = 0;
    quint64 remaining = h.changedPageCount;
    while (remaining > 0) {
        const qint64 n = static_cast<qint64>(std::min<quint64>(remaining, static_cast<quint64>(recordsPerChunk)));
        if (auto s = readExactly(in->get(), buffer.data(), n * recordSize, offset, link.path); !s) return s;
        offset += n * recordSize;
        for (qint64 i = 0; i < n; ++i) {
            const char* record = buffer.data() + i * recordSize;
            const quint64 page = getU64(record);
            // `previous` starts at 0, so this also refuses page 0, whose offset would be negative.
            // Strict ascent rules out a second record for the same page, and the upper limit keeps
            // the writes within the final length.
            if (page <= previous || page > h.pageCount) return ProtectionError::invalidBackupFormat();
            previous = page;
            if (auto s = fileops::writeAllAt(destination, record + 8, h.pageSize,
                                             static_cast<qint64>(page - 1) * h.pageSize, destinationPath);
                !s) {
                return s;
            }
        }
        remaining -= static_cast<quint64>(n);
    }
    // Cuts pages the newer state no longer has, or extends with zero bytes where the writer left
    // out zero pages at the end. The next delta was written against a state of exactly this
    // length.
    if (::ftruncate(destination, static_cast<off_t>(h.pageSize * static_cast<qint64>(h.pageCount))) != 0) {
        return fileops::errnoError(QStringLiteral("Datei konnte nicht gekürzt werden"), destinationPath);
    }
    return {};
}

}  // namespace

namespace {

struct ResolvedChain {
    QString base;
    std::vector<ChainLink> deltas;  // newest first
};

// Walks from a backup to its base, checking every link before any page is read: names met once,
// at most 256 files, the base among the folder's bases, parents in the folder and of the same
// base, and every delta exactly as long as its header says.
Result<ResolvedChain> resolveChain(const QString& backup, const QString& backupsFolder, const QSet<QString>& visitedIn) {
    QSet<QString> visited = visitedIn;
    ResolvedChain chain;
    QString current = backup;
    const QString folder = standardized(backupsFolder);
    for (;;) {
        const QString name = fileops::fileName(current);
        // The base passes this test too, so 256 files means at most 255 deltas and their base.
        // Names given in visitedIn count towards the limit. A parent link that leads back to a
        // file already seen ends here instead of looping.
        if (visited.contains(name) || visited.size() > kMaxChainFiles - 1) return ProtectionError::invalidBackupChain();
        const QString ext = fileops::extension(current);
        // A backup that is itself a base leaves at once with no deltas, so a chain of one file is
        // valid.
        if (ext == QLatin1String("sqlite")) break;
        if (ext != QLatin1String("delta")) return ProtectionError::invalidBackupFormat();

        auto header = readDeltaHeader(current);
        if (!header) return header.error();
        const DeltaHeader& h = *header;
        const QString parent = backupsFolder + QLatin1Char('/') + h.parentName;

        const QStringList bases = listBackupFiles(backupsFolder, QLatin1String(kBasePrefix), QStringLiteral(".sqlite"));
        const bool baseListed = std::any_of(bases.begin(), bases.end(),
                                            [&](const QString& b) { return fileops::fileName(b) == h.baseName; });
        if (!baseListed) return ProtectionError::invalidBackupChain();
        if (standardized(fileops::parentFolder(parent)) != folder) return ProtectionError::invalidBackupChain();
        // A parent that is not a delta can only be the base itself, which the listing above has
        // just found in the folder. A delta as parent must name the same base, otherwise pages of
        // two unrelated histories would be mixed.
        if (fileops::extension(parent) != QLatin1String("delta")) {
            if (h.parentName != h.baseName) return ProtectionError::invalidBackupChain();
        } else {
            auto parentHeader = readDeltaHeader(parent);
            if (!parentHeader) return parentHeader.error();
            if (parentHeader->baseName != h.baseName) return ProtectionError::invalidBackupChain();
        }

        auto baseLength = readUInt32At(current, 28);
        if (!baseLength) return baseLength.error();
        auto parentLength = readUInt32At(current, 32);
        if (!parentLength) return parentLength.error();
        const auto size = fileops::sizeOf(current);
        if (!size) return ProtectionError::invalidBackupFormat();
        // pageSize <= 65,536 and changedPageCount <= 2^32 - 1 keep this far below 2^63.
        const quint64 expected = static_cast<quint64>(kDeltaHeaderFixedSize) + *baseLength + *parentLength +
                                 (static_cast<quint64>(h.pageSize) + 8) * h.changedPageCount;
        // Catches files cut short and files with extra bytes before any record is read. One
        // changed page of 4096 bytes, for example, makes a file of the fixed header, the two names
        // and 4104 bytes.
        if (static_cast<quint64>(*size) != expected) return ProtectionError::invalidBackupFormat();

        visited.insert(name);
        chain.deltas.push_back({current, h});
        current = parent;
    }
    chain.base = current;
    return chain;
}

}  // namespace

// Leaves the rebuilt state in `destination`, as a plain database file. When a delta fails to
// apply, the half-built file is left there for the caller to remove.
Status restoreChain(const QString& backup, const QString& backupsFolder, const QString& destination,
                    const QSet<QString>& visited) {
    // Copies the base once and applies the deltas oldest first. The result is the same as
    // rebuilding each parent level into a file of its own, with one copy instead of one per level.
    auto chain = resolveChain(backup, backupsFolder, visited);
    if (!chain) return chain.error();
    if (auto s = fileops::copyFile(chain->base, destination); !s) return s;
    if (chain->deltas.empty()) return {};
    auto out = fileops::openReadWrite(destination);
    if (!out) return out.error();
    // The chain is held newest first, so it is walked backwards; a page changed in several deltas
    // ends with its newest content.
    for (auto it = chain->deltas.rbegin(); it != chain->deltas.rend(); ++it) {
        if (auto s = applyDelta(*it, out->get(), destination); !s) return s;
    }
    return fileops::syncFd(out->get(), destination);
}

// One delta of a chain being read: its file and the page numbers of its records, ascending.
struct ChainReader::Level {
    Fd fd;
    QString path;
    quint64 pageCount = 0;
    qint64 recordsOffset = 0;
    // The position of a number in this list is also the position of its record in the file, so
    // finding a page in the list gives its offset without touching the disk.
    std::vector<quint64> pages;
};

// Defined here because the reader owns its levels through unique_ptr, and deleting a Level needs
// the full type above.
ChainReader::~ChainReader() = default;

// Prepares a chain for reading without rebuilding it on disk: the base and every delta stay open,
// and the page numbers of all levels are kept in memory. Levels are stored oldest first, the order
// in which fill overlays them.
Result<std::unique_ptr<ChainReader>> ChainReader::open(const QString& backup, const QString& backupsFolder) {
    auto chain = resolveChain(backup, backupsFolder, {});
    if (!chain) return chain.error();
    std::unique_ptr<ChainReader> reader(new ChainReader);
    reader->m_basePath = chain->base;
    {
        auto fd = fileops::openRead(chain->base);
        if (!fd) return fd.error();
        const auto size = fileops::sizeOf(chain->base);
        if (!size) return ProtectionError::invalidBackupFormat();
        reader->m_baseSize = *size;
        auto pageSize = sqlitePageSize(chain->base);
        if (!pageSize) return pageSize.error();
        reader->m_pageSize = *pageSize;
        reader->m_baseFd = std::move(*fd);
    }
    const qint64 pageSize = reader->m_pageSize;
    // A base-only chain is the base file itself, whatever its length; the reader counts its
    // whole pages and leaves a partial one to the callers' size checks.
    reader->m_pageCount = static_cast<quint64>(reader->m_baseSize / pageSize);

    for (auto it = chain->deltas.rbegin(); it != chain->deltas.rend(); ++it) {
        const DeltaHeader& h = it->header;
        // The rebuild checks each delta against the page size of the state it is applied to.
        // Every writer of this program keeps one page size along a chain, so a chain whose
        // levels disagree is refused rather than read with pages of changing size.
        if (h.pageSize != pageSize) return ProtectionError::invalidBackupFormat();
        std::vector<char> first(static_cast<size_t>(pageSize));
        // Reads page 1 as the levels added so far leave it, that is, the state this delta applies
        // to. This is the same test applyDelta makes on its destination, so the reader and the
        // rebuild refuse the same mismatch.
        if (auto s = reader->fill(reader->m_levels.size(), 0, 1, first.data()); !s) return s.error();
        const qint64 v = static_cast<unsigned char>(first[16]) * 256 + static_cast<unsigned char>(first[17]);
        const qint64 statePageSize = v == 1 ? 65536 : v;
        if (statePageSize != h.pageSize) return ProtectionError::invalidBackupFormat();

        auto level = std::make_unique<Level>();
        auto fd = fileops::openRead(it->path);
        if (!fd) return fd.error();
        level->path = it->path;
        level->pageCount = h.pageCount;
        auto baseLength = readUInt32At(it->path, 28);
        if (!baseLength) return baseLength.error();
        auto parentLength = readUInt32At(it->path, 32);
        if (!parentLength) return parentLength.error();
        level->recordsOffset = kDeltaHeaderFixedSize + *baseLength + *parentLength;
        // The page numbers, checked as the rebuild checks them: ascending, within the page count.
        const qint64 recordSize = 8 + pageSize;
        // resolveChain has matched this count with the length of the file, so the memory reserved
        // is in proportion to a file that exists.
        level->pages.reserve(static_cast<size_t>(h.changedPageCount));
        quint64 previous = 0;
        char number[8];
        for (quint64 r = 0; r < h.changedPageCount; ++r) {
            // Only the 8-byte number of each record is read; the step of a whole record skips over
            // the page, which fill reads when it is asked for.
            if (auto s = readExactly(fd->get(), number, 8, level->recordsOffset + static_cast<qint64>(r) * recordSize, it->path);
                !s) {
                return s.error();
            }
            const quint64 page = getU64(number);
            if (page <= previous || page > h.pageCount) return ProtectionError::invalidBackupFormat();
            previous = page;
            level->pages.push_back(page);
        }
        level->fd = std::move(*fd);
        reader->m_levels.push_back(std::move(level));
        // Overwritten by each newer delta, so at the end it is the page count of the newest state.
        reader->m_pageCount = h.pageCount;
    }
    return reader;
}

// Produces pages first + 1 to first + count as they stand after the oldest `levels` deltas, by
// replaying the rebuild on this range alone. With 0 levels it gives the base. It changes no
// member, and chainEquals calls it from several threads at once through readPages.
Status ChainReader::fill(size_t levels, quint64 first, quint64 count, char* into) const {
    const qint64 pageSize = m_pageSize;
    const qint64 bytes = static_cast<qint64>(count) * pageSize;
    const qint64 offset = static_cast<qint64>(first) * pageSize;
    // Bytes of the range that the base holds: 0 when the range starts past its end, and less than
    // a whole page at the end of a base with a partial last page.
    const qint64 available = std::clamp<qint64>(m_baseSize - offset, 0, bytes);
    std::memset(into + available, 0, static_cast<size_t>(bytes - available));
    if (available > 0) {
        if (auto s = readExactly(m_baseFd.get(), into, available, offset, m_basePath); !s) return s;
    }
    const quint64 end = first + count;  // pages first + 1 .. end
    for (size_t l = 0; l < levels; ++l) {
        const Level& level = *m_levels[l];
        // Each level cuts the state to its page count; a later level that extends it again
        // brings zero bytes, as truncating and extending a file does.
        if (end > level.pageCount) {
            // For pages 5 to 8 (first 4, count 4) and a level of 6 pages, keep is 2 and pages 7
            // and 8 are cleared. This has to come before the level's own records are laid over,
            // and must be done at every level, or pages cut off earlier would reappear when a
            // later level grows again.
            const quint64 keep = level.pageCount > first ? level.pageCount - first : 0;
            std::memset(into + keep * pageSize, 0, static_cast<size_t>((count - keep) * pageSize));
        }
        // Finds the first number above `first`, which is the first page of the range since numbers
        // count from 1. A page with no record at this level keeps what the older levels left.
        auto it = std::upper_bound(level.pages.begin(), level.pages.end(), first);
        for (; it != level.pages.end() && *it <= end; ++it) {
            const qint64 record = it - level.pages.begin();
            const qint64 at = level.recordsOffset + record * (8 + pageSize) + 8;
            // The final 8 in `at` steps over the record's page number to the page itself.
            if (auto s = readExactly(level.fd.get(), into + (*it - 1 - first) * pageSize, pageSize, at, level.path); !s) return s;
        }
    }
    return {};
}

Status ChainReader::readPages(quint64 first, quint64 count, char* into) const { return fill(m_levels.size(), first, count, into); }

Result<quint64> writeDelta(const ChainReader& parent, const QString& currentFile, const QString& baseName,
                           const QString& parentName, const QString& destination) {
    // Refuses a file without a valid SQLite page size before it is opened as a state.
    if (auto pageSize = sqlitePageSize(currentFile); !pageSize) return pageSize.error();
    auto current = FileState::open(currentFile);
    if (!current) return current.error();
    return writeDelta(parent, *current, baseName, parentName, destination);
}

Result<quint64> writeDelta(const ChainReader& parent, const StateReader& currentState, const QString& baseName,
                           const QString& parentName, const QString& destination) {
    auto currentPageSize = statePageSize(currentState);
    if (!currentPageSize) return currentPageSize.error();
    if (parent.pageCount() < 1) return ProtectionError::invalidBackupFormat();
    std::vector<char> first(static_cast<size_t>(parent.pageSize()));
    // The parent's page size is taken from page 1 of its newest state as well as from the reader,
    // because a delta may have replaced that page; both must agree with the current state.
    if (auto s = parent.readPages(0, 1, first.data()); !s) return s.error();
    const qint64 v = static_cast<unsigned char>(first[16]) * 256 + static_cast<unsigned char>(first[17]);
    if (v != 1 && (v < 512 || (v & (v - 1)) != 0)) return ProtectionError::invalidBackupFormat();
    if (*currentPageSize != (v == 1 ? 65536 : v) || *currentPageSize != parent.pageSize()) {
        return ProtectionError::invalidBackupFormat();
    }
    const qint64 pageSize = *currentPageSize;

    auto current = checkCurrent(pageSize, currentState.size(), parent.stateSize(), baseName, parentName);
    if (!current) return current.error();
    const ParentPages readParent = [&](qint64 firstPage, qint64 pages, char* into) {
        return parent.readPages(static_cast<quint64>(firstPage), static_cast<quint64>(pages), into);
    };
    return writeDeltaPages(pageSize, current->pages, static_cast<qint64>(parent.pageCount()), readParent, currentState,
                           current->base, current->parent, destination);
}

Result<bool> chainEqualsFile(const ChainReader& chain, const QString& file) {
    // A file whose size cannot be read counts as different, not as an error.
    if (const auto size = fileops::sizeOf(file); !size || *size != chain.stateSize()) return false;
    auto state = FileState::open(file);
    if (!state) return state.error();
    return chainEquals(chain, *state);
}

Result<bool> chainEquals(const ChainReader& chain, const StateReader& state, PageDigests* digests) {
    // Cleared first, so that a false result or an error never leaves digests of an earlier
    // comparison behind. They are filled only at the very end, once all pages have proved equal.
    if (digests) *digests = {};
    const qint64 size = state.size();
    if (size != chain.stateSize()) return false;
    const qint64 pageSize = chain.pageSize();
    const qint64 chunkPages = pagesPerChunk(pageSize);
    const qint64 pages = size / pageSize;
    // Digests only of a state of whole pages, the only kind a delta is written against.
    std::vector<std::array<quint64, 2>> taken(digests && size % pageSize == 0 ? static_cast<size_t>(pages) : 0);
    const bool digesting = !taken.empty();

    // Pages [from, to) compared chunk by chunk; every read is positioned, so stretches of a
    // large state are compared side by side, each with buffers of its own. A stretch stops
    // once another has found a difference or an error.
    const auto compare = [&](qint64 from, qint64 to, const std::atomic<bool>& stop) -> Result<bool> {
        std::vector<char> a(static_cast<size_t>(chunkPages * pageSize)), b(a.size());
        // Relaxed order is enough: the flag only saves work, and the results themselves come back
        // through the futures.
        for (qint64 first = from; first < to && !stop.load(std::memory_order_relaxed); first += chunkPages) {
            const qint64 n = std::min(chunkPages, to - first);
            if (auto s = chain.readPages(static_cast<quint64>(first), static_cast<quint64>(n), a.data()); !s) return s.error();
            if (auto s = state.read(b.data(), n * pageSize, first * pageSize); !s) return s.error();
            if (std::memcmp(a.data(), b.data(), static_cast<size_t>(n * pageSize)) != 0) return false;
            if (digesting) {
                // Each stretch writes only the elements of its own pages, so the threads share the
                // vector without a lock.
                for (qint64 i = 0; i < n; ++i) taken[static_cast<size_t>(first + i)] = pageDigest(b.data() + i * pageSize, pageSize);
            }
        }
        return true;
    };
    auto equal = inStretches(pages, chunkPages, compare);
    if (!equal) return equal.error();
    if (!*equal) return false;

    // A base-only chain may end in a partial page, compared here.
    std::vector<char> a(static_cast<size_t>(pageSize)), b(a.size());
    // A base of 10000 bytes with pages of 4096 has 2 whole pages and a tail of 1808 bytes. The
    // chain fills the rest of that page with zeros, so only the tail is compared.
    const qint64 tail = size - pages * pageSize;
    if (tail > 0) {
        if (auto s = chain.readPages(static_cast<quint64>(pages), 1, a.data()); !s) return s.error();
        if (auto s = state.read(b.data(), tail, pages * pageSize); !s) return s.error();
        if (std::memcmp(a.data(), b.data(), static_cast<size_t>(tail)) != 0) return false;
    }
    if (digesting) *digests = PageDigests{pageSize, size, std::move(taken)};
    return true;
}

Result<PageDigests> pageDigestsOf(const StateReader& state, qint64 pageSize) {
    const qint64 size = state.size();
    // The page size is tested first because the remainder would otherwise divide by zero.
    if (pageSize <= 0 || size % pageSize != 0) return ProtectionError::invalidBackupFormat();
    const qint64 pages = size / pageSize;
    const qint64 chunkPages = pagesPerChunk(pageSize);
    std::vector<std::array<quint64, 2>> taken(static_cast<size_t>(pages));
    const auto digest = [&](qint64 from, qint64 to, const std::atomic<bool>& stop) -> Result<bool> {
        std::vector<char> buffer(static_cast<size_t>(chunkPages * pageSize));
        for (qint64 first = from; first < to && !stop.load(std::memory_order_relaxed); first += chunkPages) {
            const qint64 n = std::min(chunkPages, to - first);
            if (auto s = state.read(buffer.data(), n * pageSize, first * pageSize); !s) return s.error();
            for (qint64 i = 0; i < n; ++i) taken[static_cast<size_t>(first + i)] = pageDigest(buffer.data() + i * pageSize, pageSize);
        }
        // The part never returns false, so the result below can only be an error or success.
        return true;
    };
    auto through = inStretches(pages, chunkPages, digest);
    if (!through) return through.error();
    return PageDigests{pageSize, size, std::move(taken)};
}

// Writes a delta without reading the parent at all: a page counts as unchanged when its digest
// equals the one kept. The state is read twice, once to find the changed pages and once to write
// them, so `current` must give the same bytes both times.
Result<quint64> writeDelta(const PageDigests& parent, const StateReader& current, const QString& baseName,
                           const QString& parentName, const QString& destination) {
    auto currentPageSize = statePageSize(current);
    if (!currentPageSize) return currentPageSize.error();
    // The digests must cover exactly the parent's length, as their number serves as the parent's
    // page count below.
    if (*currentPageSize != parent.pageSize || parent.stateSize != static_cast<qint64>(parent.pages.size()) * parent.pageSize) {
        return ProtectionError::invalidBackupFormat();
    }
    const qint64 pageSize = *currentPageSize;
    auto checkedCurrent = checkCurrent(pageSize, current.size(), parent.stateSize, baseName, parentName);
    if (!checkedCurrent) return checkedCurrent.error();
    const qint64 currentPages = checkedCurrent->pages;
    const qint64 parentPages = static_cast<qint64>(parent.pages.size());
    const qint64 chunkPages = pagesPerChunk(pageSize);

    // The numbers of the changed pages, found side by side in stretches; the pages themselves
    // are read again as they are written, so a large change takes no more memory than a small.
    std::vector<std::vector<quint64>> found(4);
    // Gives each call of `scan` a list of its own, so no lock is needed. inStretches makes at most
    // 4 calls, which is what `found` has room for; raising that limit there means enlarging
    // `found` here, or the index would run past its end.
    std::atomic<int> nextList{0};
    const auto scan = [&](qint64 from, qint64 to, const std::atomic<bool>& stop) -> Result<bool> {
        std::vector<quint64>& changed = found[static_cast<size_t>(nextList.fetch_add(1))];
        std::vector<char> buffer(static_cast<size_t>(chunkPages * pageSize));
        for (qint64 first = from; first < to && !stop.load(std::memory_order_relaxed); first += chunkPages) {
            const qint64 n = std::min(chunkPages, to - first);
            if (auto s = current.read(buffer.data(), n * pageSize, first * pageSize); !s) return s.error();
            for (qint64 i = 0; i < n; ++i) {
                const qint64 page = first + i;
                const char* bytes = buffer.data() + i * pageSize;
                // Beyond the parent's end there is no digest to compare, and a page counts as
                // changed only if it is not all zeros, the same rule writeDeltaPages follows.
                const bool same = page < parentPages ? pageDigest(bytes, pageSize) == parent.pages[static_cast<size_t>(page)]
                                                     : allZero(bytes, pageSize);
                if (!same) changed.push_back(static_cast<quint64>(page + 1));
            }
        }
        return true;
    };
    auto scanned = inStretches(currentPages, chunkPages, scan);
    if (!scanned) return scanned.error();
    std::vector<quint64> changed;
    for (const auto& list : found) changed.insert(changed.end(), list.begin(), list.end());
    // The lists are handed out in the order in which the threads arrive, so joined together they
    // may be out of page order, and the readers refuse records that do not ascend.
    std::sort(changed.begin(), changed.end());

    // Created only after the scan, so a failed check or a failed read up to here leaves the
    // destination untouched.
    auto out = DeltaOutput::create(pageSize, currentPages, checkedCurrent->base, checkedCurrent->parent, destination);
    if (!out) return out.error();
    // Neighbouring changed pages are read together, up to a chunk at a time.
    std::vector<char> buffer(static_cast<size_t>(chunkPages * pageSize));
    for (size_t i = 0; i < changed.size();) {
        size_t run = 1;
        while (i + run < changed.size() && changed[i + run] == changed[i] + run && static_cast<qint64>(run) < chunkPages) ++run;
        // With changed pages 3, 4, 5 and 9, the first run is 3 pages read from offset 2 *
        // pageSize, the second is page 9 alone. The limit of one chunk keeps a run within the
        // buffer.
        const qint64 offset = static_cast<qint64>(changed[i] - 1) * pageSize;
        if (auto s = current.read(buffer.data(), static_cast<qint64>(run) * pageSize, offset); !s) return s.error();
        for (size_t k = 0; k < run; ++k) out->add(changed[i + k], buffer.data() + k * pageSize);
        // Flushed after each run, so the records in memory never exceed one chunk of pages and
        // their numbers.
        if (auto s = out->flush(); !s) return s.error();
        i += run;
    }
    return out->finish();
}

}  // namespace backup
