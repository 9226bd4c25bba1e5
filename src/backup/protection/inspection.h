#pragma once
// Direct looks at a database file through SQLite, next to whatever else has it open: a read-only
// health inspection that counts the recordings, a consistent online copy into one self-contained
// file, and the removal of a copy's side files. Every call blocks its thread.

#include "backup/protection/errors.h"

#include <QString>
#include <chrono>
#include <optional>

struct sqlite3;

namespace backup {

// The table that holds one row per recording.
inline constexpr const char* kRecordingsTable = "ZMACBACKENDRECORDING";

StoreState inspect(const QString& path);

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

// Deletes the "-wal", "-shm" and "-journal" files of `path` that exist; failures are logged.
void removeSidecarFiles(const QString& path);

// Inspects `source`, snapshots it into `destination` (its folder created 0700), checks that the
// copy holds the same number of recordings and gives it permissions 0600. Returns that count.
Result<qint64> verifiedSnapshot(const QString& source, const QString& destination);

// Column 0 of the first row of one statement; nothing when it cannot be prepared or has no row.
std::optional<QString> queryText(const char* sql, sqlite3* connection);
std::optional<qint64> queryInteger(const char* sql, sqlite3* connection);

}  // namespace backup
