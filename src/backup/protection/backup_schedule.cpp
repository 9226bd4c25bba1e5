#include "backup/protection/backup_schedule.h"

#include "backup/protection/backup_timer.h"
#include "backup/protection/backups.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "platform/logging.h"

#include <QDateTime>
#include <mutex>

namespace backup {

Result<bool> checkpointIfDue(const QString& store, const QString& folder) {
    const StoreState state = inspect(store);
    if (!state.isHealthyWithAtLeast(1)) return false;
    const auto backups = listBackupsByDate(folder);
    if (!backups.empty()) {
        const qint64 age = backups.front().second.secsTo(QDateTime::currentDateTimeUtc());
        // A newest backup dated far ahead means the clock was set back; waiting for that date
        // would suspend backups for as long, so it counts as due.
        if (age < kCheckpointIntervalSeconds && age > -kCheckpointIntervalSeconds) return false;
    }
    // The process goes on running: the next checkpoint, or the final backup, writes its delta from
    // this run's digests.
    BackupRun run;
    run.keepsPageDigests = true;
    auto outcome = writeBackup(store, folder, false, run);
    if (!outcome) return outcome.error();
    return true;
}

Result<bool> checkpointIfDue(const QString& store) { return checkpointIfDue(store, backupsFolder()); }

void runIncrementalCheckpoint() {
    if (auto r = checkpointIfDue(storePath()); !r) {
        qCWarning(lcBackup, "Incremental database checkpoint failed: %s", qUtf8Printable(r.error().description()));
    }
}

namespace {
std::mutex& timerLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
// Created once and never destroyed, so no thread is left joinable at static destruction.
backup::BackupTimer*& processTimer() {
    static backup::BackupTimer* timer = nullptr;
    return timer;
}
}  // namespace

void scheduleIncrementalBackups() {
    std::lock_guard<std::mutex> lock(timerLock());
    if (processTimer()) return;
    processTimer() = new backup::BackupTimer(backup::BackupTimer::Schedule{}, &runIncrementalCheckpoint);
    processTimer()->start();
}

void stopIncrementalBackups() {
    std::lock_guard<std::mutex> lock(timerLock());
    if (processTimer()) processTimer()->stop();
}

bool incrementalBackupsScheduled() {
    std::lock_guard<std::mutex> lock(timerLock());
    return processTimer() && processTimer()->isRunning();
}

}  // namespace backup
