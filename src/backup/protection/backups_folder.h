#pragma once
// The backups folder: where it is, the lock that keeps the processes meeting at it apart, the
// names of its bases and deltas (a UTC timestamp after a prefix), their listing, and the pruning
// that keeps the newest eight days.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace backup {

inline constexpr const char* kBasePrefix = "QuillbergcastMacBase-";
inline constexpr const char* kDeltaPrefix = "QuillbergcastMacDelta-";
inline constexpr const char* kFullSnapshotPrefix = "QuillbergcastMac-";

// "DatabaseBackups" in the application data folder.
QString backupsFolder();

// Held by the processes that may meet at one backups folder: an ending process's final backup
// and the next start's guard, which removes what ended runs left there and which must not take
// a run still going for one of them. An advisory lock (flock) on a hidden file beside the
// folder, ".<folder's name>.lock"; the kernel lets go of it when its process ends, however it
// ends. Taking it waits for the other process. Within one process the backup lock keeps runs
// apart: a process takes this one once at a time (a second hold in the same process would wait
// for the first). Where the file cannot be made (no parent folder), nothing is held.
class BackupFolderLock {
public:
    explicit BackupFolderLock(const QString& folder);
    ~BackupFolderLock();
    BackupFolderLock(const BackupFolderLock&) = delete;
    BackupFolderLock& operator=(const BackupFolderLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The current moment in UTC as "yyyyMMdd-HHmmss-SSS".
QString backupTimestamp();
QString backupTimestamp(const QDateTime& moment);
// The backup day ("yyyyMMdd") of a file name that carries a valid timestamp after `prefix`.
std::optional<QString> backupDay(const QString& fileName, const QString& prefix);

// Regular files directly in `folder` whose names begin with `prefix` and end with `suffix`,
// by name in descending order (newest first). Never fails; an unreadable folder gives nothing.
QStringList listBackupFiles(const QString& folder, const QString& prefix, const QString& suffix);

// Every base and delta of the folder with its modification date, newest first (stable).
std::vector<std::pair<QString, QDateTime>> listBackupsByDate(const QString& folder);
std::vector<std::pair<QString, QDateTime>> listBackupsByDate();

// Removes the backups of days beyond the newest eight. Never fails; failures are logged.
void pruneBackups(const QString& folder);

}  // namespace backup
