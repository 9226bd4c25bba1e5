#pragma once
// The launch-time database guard: before anything opens the store, it carries older
// installations' data over, applies a pending archive restore, inspects the store and, when the
// store is damaged, missing or unexpectedly empty while a verified backup exists, asks the user
// whether to restore that backup or to quit. It never lets a new empty database replace a
// library that can still be restored.

#include "backup/protection/alerts.h"
#include "backup/protection/errors.h"

#include <QString>
#include <functional>
#include <optional>

namespace backup {

// Installs a pending database archive restore, answering with the recording count of the
// archive it installed, or nothing when none was pending; its success alert goes through the
// guard's presenter. The archive subsystem registers it.
using PendingRestoreHandler = std::function<Result<std::optional<qint64>>(backup::AlertPresenter& presenter)>;
void setPendingRestoreHandler(PendingRestoreHandler handler);

// `legacyStore` nothing: the legacy store file when `store` is the default store file, else none.
Status prepareStoreForLaunch(const QString& store, const std::optional<QString>& legacyStore,
                             backup::AlertPresenter& presenter);
// `afterwards`: the guard returns once every inspection of the store is decided and the launch
// backup's state is fixed (its snapshot made, or the store held still and read in place, see
// held_store.h); the backup's last steps, which read only that state and the backups, go on
// beside the start-up under the backup lock (so the next run of
// the writer, the final one at quit included, waits for them). finishLaunchBackup() waits for
// them. Its failure is logged as ever.
// `whileJudging`, when set, is called on the guard's thread once the store's one inspection has
// begun beside it and before its verdict is waited for (only on the way to that verdict), for
// work of the start-up that needs no store; it must not touch the store's files.
enum class LaunchBackupEnd { withinGuard, afterwards };
Status prepareStoreForLaunch(const QString& store, const std::optional<QString>& legacyStore,
                             backup::AlertPresenter& presenter, LaunchBackupEnd end,
                             const std::function<void()>& whileJudging = {});
void finishLaunchBackup();
// Whether finishLaunchBackup() would return at once (the last steps are done, or none run).
bool launchBackupFinished();

// Copies the data folders of older installations into the application data folder.
Status migrateLegacyFolders();
// Copies one legacy item to `to` when it exists and `to` does not; the legacy item stays.
Status migrateItem(const QString& from, const QString& to);
// Copies a legacy store into place through a verified snapshot; the legacy file is untouched.
Status migrateLegacyStore(const QString& from, const QString& to, qint64 expectedCount);

}  // namespace backup
