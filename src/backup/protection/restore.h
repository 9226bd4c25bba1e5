#pragma once
// Finding the best usable backup and installing it as the store. An installation never destroys
// what it replaces: the current store and its side files go into a quarantine folder, the new
// store is checked once it is in place, and any failure puts the previous files back. A journal
// next to the store covers a process that ends in the middle: the next launch rolls it back.

#include "backup/protection/errors.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace backup {

struct BackupCandidate {
    QString file;  // for a delta the delta file itself
    Inspection inspection;
};

// Full snapshots ("QuillbergcastMac-*.sqlite", regular files) of the folder, newest first.
std::vector<std::pair<QString, QDateTime>> listFullSnapshots(const QString& backupsFolder);

// The newest backup that opens, passes the integrity check and holds at least one recording.
std::optional<BackupCandidate> findBestBackup(const QString& backupsFolder);
std::optional<BackupCandidate> findBestBackup();

// The points of an installation, for tests that end the process there.
enum class RestoreStep { staged, quarantined, installed };
using RestoreStepHook = std::function<void(RestoreStep)>;

// Installs `backup` (a full or base snapshot, or a delta) as the store file `store`; on failure
// the store's place holds what it held before.
Status restoreFromBackup(const QString& backup, const QString& store, const QString& backupsFolder,
                         const RestoreStepHook& hook = {});

// The journal of an installation in progress, next to the store.
QString restoreJournalPath(const QString& store);
// Puts back what an installation that ended in the middle had moved; nothing when no journal
// exists. Returns whether a roll-back was done.
Result<bool> rollBackInterruptedRestore(const QString& store);

// Deletes a file or folder, ignoring every error.
void removeItemQuietly(const QString& path);

}  // namespace backup
