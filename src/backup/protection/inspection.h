#pragma once
// Direct looks at a database file through SQLite, next to whatever else has it open: a read-only
// health inspection that counts the recordings, a consistent online copy into one self-contained
// file, and the removal of a copy's side files. Every call blocks its thread.

#include "backup/protection/errors.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

struct sqlite3;

namespace backup {

// The table that holds one row per recording.
inline constexpr const char* kRecordingsTable = "ZMACBACKENDRECORDING";

StoreState inspect(const QString& path);

// Lets connections open `database` side by side while it exists. Readers that open a store in
// write-ahead-log mode at the same moment, when none of them finds the log's index built, can
// keep each other busy for good (each wants to rebuild it); this connection opens the store
// first, has the index built by one read (creating the log and index when they are missing)
// and stays open, so the index stays there for the others. Nothing when the store cannot be
// read or its index cannot be made: its readers then go one after the other.
class SideBySideReaders {
public:
    static std::unique_ptr<SideBySideReaders> open(const QString& database);
    ~SideBySideReaders();
    SideBySideReaders(const SideBySideReaders&) = delete;
    SideBySideReaders& operator=(const SideBySideReaders&) = delete;

private:
    explicit SideBySideReaders(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

// Copies the database at `source` into `destination` (created when missing, its content
// replaced) with SQLite's online backup, then switches the copy to rollback-journal mode so it
// needs no side files. A source that stays busy or locked for `busyTimeout` after the first step
// ends with snapshotTimedOut.
Status snapshot(const QString& source, const QString& destination,
                std::chrono::milliseconds busyTimeout = std::chrono::seconds(30));
// `temporary`: the copy's bytes are not forced to the disk (a copy read and deleted again);
// `writtenAhead`: the disk writes them while the copy is made, for a caller that syncs it before
// it gets a lasting name; `synced` is the form above (written ahead and synced at the end).
enum class SnapshotDurability { synced, writtenAhead, temporary };
Status snapshot(const QString& source, const QString& destination, SnapshotDurability durability,
                std::chrono::milliseconds busyTimeout = std::chrono::seconds(30));
// The form a snapshot takes for a store it cannot hold still: SQLite's online backup, its copy
// written through the file layer `vfs` (the snapshot's is gatheredWritesVfs(); nullptr is
// SQLite's default layer, one write call per page, as the benchmark compares).
Status onlineSnapshot(const QString& source, const QString& destination, SnapshotDurability durability,
                      std::chrono::milliseconds busyTimeout, const char* vfs);

// Deletes the "-wal", "-shm" and "-journal" files of `path` that exist; failures are logged.
void removeSidecarFiles(const QString& path);

// Inspects `source`, snapshots it into `destination` (its folder created 0700), checks that the
// copy holds the same number of recordings and gives it permissions 0600. Returns that count.
Result<qint64> verifiedSnapshot(const QString& source, const QString& destination);

// The verdict of a full check of `db`'s main database (opened with plain reads, no memory map): sound with
// its count of recordings, or damaged, with why.
StoreState checkedState(sqlite3* db);

// Column 0 of the first row of one statement; nothing when it cannot be prepared or has no row.
std::optional<QString> queryText(const char* sql, sqlite3* connection);
std::optional<qint64> queryInteger(const char* sql, sqlite3* connection);

}  // namespace backup
