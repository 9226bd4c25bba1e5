#pragma once
// The page-delta backup file: one state of an SQLite database file described as the pages in
// which it differs from a parent state, with the names of its base snapshot and its parent.
//
// Layout (all integers unsigned little-endian, no gaps, no trailer):
//   0   8  magic "MCDLT001"
//   8   4  pageSize
//   12  8  pageCount          pages of the described state
//   20  8  changedPageCount   page records after the names
//   28  4  baseNameLength
//   32  4  parentNameLength
//   36     baseName, then parentName (UTF-8, bare file names)
//   ...    changedPageCount records: page number (8, from 1, ascending), then pageSize bytes

#include "backup/protection/errors.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/state_reader.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace backup {

inline constexpr char kDeltaMagic[8] = {'M', 'C', 'D', 'L', 'T', '0', '0', '1'};
inline constexpr qint64 kDeltaHeaderFixedSize = 36;
inline constexpr int kMaxDeltaNameBytes = 4096;
inline constexpr int kMaxChainFiles = 256;

struct DeltaHeader {
    qint64 pageSize = 0;
    quint64 pageCount = 0;
    quint64 changedPageCount = 0;
    QString baseName;
    QString parentName;
};

// The page size recorded in an SQLite file's header (offset 16, big-endian, 1 meaning 65,536).
Result<qint64> sqlitePageSize(const QString& databaseFile);

// Writes into `destination` (replaced when it exists) the delta that turns `parentFile` into
// `currentFile`, both complete database files of one page size; returns the changed page count.
// The destination is flushed to permanent storage; a partly written one is the caller's to remove.
Result<quint64> writeDelta(const QString& parentFile, const QString& currentFile, const QString& baseName,
                           const QString& parentName, const QString& destination);

Result<DeltaHeader> readDeltaHeader(const QString& deltaFile);

// Writes into `destination`, which must not exist, the complete database file that `backup` (a
// base snapshot or a delta) stands for; bases and parents are looked up in `backupsFolder`.
// Callers pass an empty `visited` set.
Status restoreChain(const QString& backup, const QString& backupsFolder, const QString& destination,
                    const QSet<QString>& visited = {});

// The state a backup stands for, read page by page straight from its base and deltas instead of
// being rebuilt into a file first. Opening checks every link of the chain and every page record
// exactly as restoreChain does, so a chain that restoreChain refuses cannot be opened either, and
// the pages read are the bytes restoreChain would write. Holds one open file per link and the
// page numbers of the deltas' records; pages are read into the caller's buffer.
class ChainReader {
public:
    static Result<std::unique_ptr<ChainReader>> open(const QString& backup, const QString& backupsFolder);
    ~ChainReader();

    qint64 pageSize() const { return m_pageSize; }
    // Whole pages of the state; a base-only chain may end in a partial page beyond them.
    quint64 pageCount() const { return m_pageCount; }
    // The state's length in bytes.
    qint64 stateSize() const {
        return m_levels.empty() ? m_baseSize : static_cast<qint64>(m_pageCount) * m_pageSize;
    }
    // Pages first + 1 .. first + count of the state (page numbers counted from 1) into `into`
    // (count × pageSize bytes); bytes past the state's end read as zero.
    Status readPages(quint64 first, quint64 count, char* into) const;

    struct Level;

private:
    ChainReader() = default;
    Status fill(size_t levels, quint64 first, quint64 count, char* into) const;

    QString m_basePath;
    fileops::Fd m_baseFd;
    qint64 m_baseSize = 0;
    std::vector<std::unique_ptr<Level>> m_levels;  // oldest delta first
    qint64 m_pageSize = 0;
    quint64 m_pageCount = 0;
};

// writeDelta with the parent state read from a chain instead of a complete file.
Result<quint64> writeDelta(const ChainReader& parent, const QString& currentFile, const QString& baseName,
                           const QString& parentName, const QString& destination);

// The same with the current state read from a state reader (a file, or a store held still).
Result<quint64> writeDelta(const ChainReader& parent, const StateReader& current, const QString& baseName,
                           const QString& parentName, const QString& destination);

// A digest of every page of a state of whole pages, taken while the state was compared byte for
// byte with the chain that stands for it. A later delta against that chain can then be written
// from the current state alone: a page whose digest is the parent's is not read from the chain.
struct PageDigests {
    qint64 pageSize = 0;
    qint64 stateSize = 0;
    std::vector<std::array<quint64, 2>> pages;
};

// Whether the state `chain` stands for is byte for byte the file `file`, or the state `state`.
// Given `digests`, a state found equal that consists of whole pages leaves its pages' digests
// there (anything else leaves it empty).
Result<bool> chainEqualsFile(const ChainReader& chain, const QString& file);
Result<bool> chainEquals(const ChainReader& chain, const StateReader& state, PageDigests* digests = nullptr);

// The digests of every page of `state` read as it is (a new base, say), taken in stretches side
// by side; a state that is not of whole pages of `pageSize` is refused.
Result<PageDigests> pageDigestsOf(const StateReader& state, qint64 pageSize);

// The delta from the state of `parent`'s digests to `current`: a page is recorded when its digest
// differs from the parent page's (a page past the parent's end when it holds anything but zero
// bytes), so a page whose digest happened to match an old one's would be missed. The caller
// compares the chain that ends in the delta with the current state byte for byte before it
// trusts it, as it does after every delta; the file is the one writeDelta writes from the chain.
Result<quint64> writeDelta(const PageDigests& parent, const StateReader& current, const QString& baseName,
                           const QString& parentName, const QString& destination);

// True for a bare file name: not empty, no "/" and no NUL, not "." or "..".
bool isBareFileName(const QString& name);

}  // namespace backup
