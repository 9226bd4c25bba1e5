#pragma once
// The periodic backup while the program runs: a checkpoint every 900 seconds on a timer thread of
// its own, writing a run of the writer (backups.h) when the newest backup is old enough.

#include "backup/protection/errors.h"

#include <QString>

namespace backup {

// A checkpoint writes nothing while the newest backup is younger than this.
inline constexpr qint64 kCheckpointIntervalSeconds = 900;

// Writes a backup of the store when it is healthy, holds recordings and the newest backup is at
// least 900 seconds old (or dated more than 900 seconds ahead: the clock was set back).
// Returns whether a run of the writer was started.
Result<bool> checkpointIfDue(const QString& store, const QString& folder);
Result<bool> checkpointIfDue(const QString& store);
// The timer's handler: checkpointIfDue for the store file, failures only logged.
void runIncrementalCheckpoint();

// Starts the single backup timer (first checkpoint after 900 s, then every 900 s, 30 s leeway);
// later calls do nothing.
void scheduleIncrementalBackups();
// Stops the timer at the end of the process, waiting for a checkpoint that is running.
void stopIncrementalBackups();
bool incrementalBackupsScheduled();

}  // namespace backup
