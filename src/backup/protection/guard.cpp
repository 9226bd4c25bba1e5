#include "backup/protection/guard.h"

#include "backup/protection/backups.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "backup/protection/restore.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace backup {

namespace {

PendingRestoreHandler& pendingRestoreHandler() {
    static PendingRestoreHandler handler;
    return handler;
}

using backup::Alert;

constexpr QLatin1StringView kQuit{"App beenden"};
constexpr QLatin1StringView kRestore{"Sicherung wiederherstellen"};

Alert alertA1(const QString& reason) {
    return {Alert::Style::critical, QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"),
            QStringLiteral("Es wurde keine gültige Sicherung gefunden. Die App wird beendet, damit SQLite keine neue leere "
                           "Datenbank anlegt. Details: ") +
                reason,
            {kQuit}};
}

// A2 says what is wrong with the store: damaged, unreadable (the disk's read error, which no
// integrity check found), or a folder in its place.
Alert alertA2(const StoreState& state, qint64 n) {
    const QString available = QStringLiteral("Eine geprüfte Sicherung mit ") + QString::number(n) + QStringLiteral(" Aufnahmen ist verfügbar. ");
    switch (state.cause()) {
    case StoreState::Cause::unreadable:
        return {Alert::Style::critical, QStringLiteral("Die Aufnahmedatenbank kann nicht gelesen werden"),
                QStringLiteral("Der Datenträger meldet beim Lesen der aktiven Datenbank einen Fehler. ") + available +
                    QStringLiteral("Die nicht lesbare Datei bleibt als Quarantäne-Kopie erhalten. Details: ") + state.reason(),
                {kRestore, kQuit}};
    case StoreState::Cause::folder:
        return {Alert::Style::critical, QStringLiteral("An der Stelle der Aufnahmedatenbank liegt ein Ordner"),
                QStringLiteral("Die aktive Datenbank ist keine Datei, sondern ein Ordner. ") + available +
                    QStringLiteral("Der Ordner bleibt mit seinem Inhalt als Quarantäne-Kopie erhalten."),
                {kRestore, kQuit}};
    case StoreState::Cause::damaged:
        break;
    }
    return {Alert::Style::critical, QStringLiteral("Die Aufnahmedatenbank ist beschädigt"),
            QStringLiteral("Die aktive Datenbank besteht die Integritätsprüfung nicht. ") + available +
                QStringLiteral("Die beschädigte Datei bleibt als Quarantäne-Kopie erhalten."),
            {kRestore, kQuit}};
}

Alert alertA3(qint64 n) {
    return {Alert::Style::critical, QStringLiteral("Die Aufnahmedatenbank fehlt"),
            QStringLiteral("Eine geprüfte Sicherung mit ") + QString::number(n) +
                QStringLiteral(" Aufnahmen ist verfügbar. Die App legt keine leere Datenbank an, solange diese Sicherung "
                               "nicht ausdrücklich verworfen oder wiederhergestellt wurde."),
            {kRestore, kQuit}};
}

Alert alertA4(qint64 n) {
    return {Alert::Style::critical, QStringLiteral("Die Aufnahmedatenbank ist leer"),
            QStringLiteral("Die aktive Datenbank enthält keine Aufnahmen. Eine geprüfte Sicherung enthält ") +
                QString::number(n) + QStringLiteral(" Aufnahmen. Die Sicherung wird nicht automatisch verworfen."),
            {kRestore, QStringLiteral("Leer weiterverwenden"), kQuit}};
}

Alert alertA5(const QString& detail) {
    return {Alert::Style::warning, QStringLiteral("Frühere Tavlo-Datenbank ist inkompatibel"),
            QStringLiteral("Die Datenbank am früheren Tavlo-Speicherort kann nicht übernommen werden. Die Datei und ihre "
                           "Seitendateien bleiben unverändert. Du kannst Tavlo mit einer neuen, leeren Datenbank starten "
                           "oder beenden, um die alte Datenbank manuell prüfen zu lassen. Details: ") +
                detail,
            {QStringLiteral("Mit neuer Datenbank starten"), kQuit}};
}

// The restore choice of A2 to A4: the first button installs the backup.
Status restoreOrCancel(int answer, const BackupCandidate& best, const QString& store) {
    if (answer != 0) return ProtectionError::launchCancelled();
    return restoreFromBackup(best.file, store, backupsFolder());
}

struct LegacyFolder {
    const char* source;
    const char* destination;
};
constexpr LegacyFolder kLegacyFolders[] = {
    {"Quillbergcast/Recordings", "Recordings"},
    {"QuillbergcastMac/Models", "Models"},
    {"QuillbergcastMac/SpeakerModels", "SpeakerModels"},
    {"QuillbergcastMac/SpeakerProfiles", "SpeakerProfiles"},
    {"QuillbergcastMac/RelayRPCJournal", "RelayRPCJournal"},
    {"Quillbergcast/DatabaseArchives", "DatabaseArchives"},
};

// The last steps of a launch backup that go on beside the start-up.
std::mutex& launchBackupLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::future<void>& launchBackupEnd() {
    static std::future<void>* end = new std::future<void>;  // waited for by finishLaunchBackup
    return *end;
}

}  // namespace

void setPendingRestoreHandler(PendingRestoreHandler handler) { pendingRestoreHandler() = std::move(handler); }

Status migrateItem(const QString& from, const QString& to) {
    if (!fileops::exists(from) || fileops::exists(to)) return {};
    const QString folder = fileops::parentFolder(to);
    const QString temporary =
        folder + QStringLiteral("/.") + fileops::fileName(to) + QStringLiteral("-migration-") + fileops::newUuidText();
    auto failed = [&](const ProtectionError& e) -> Status {
        removeItemQuietly(temporary);
        return e;
    };
    if (auto s = fileops::makePrivateFolder(folder, 0700, false); !s) return failed(s.error());
    if (auto s = fileops::copyTree(from, temporary); !s) return failed(s.error());
    if (auto s = fileops::setPermissions(temporary, 0700); !s) return failed(s.error());
    if (auto s = fileops::moveItem(temporary, to); !s) return failed(s.error());
    if (auto s = fileops::setPermissions(to, 0700); !s) return s;
    return {};
}

Status migrateLegacyFolders() {
    const QString support = applicationSupportDirectory();
    for (const LegacyFolder& f : kLegacyFolders) {
        if (auto s = migrateItem(support + QLatin1Char('/') + QLatin1String(f.source), appDataDirectory(QLatin1String(f.destination)));
            !s) {
            return s;
        }
    }
    return {};
}

Status migrateLegacyStore(const QString& from, const QString& to, qint64 expectedCount) {
    const QString folder = fileops::parentFolder(to);
    if (auto s = fileops::makePrivateFolder(folder, 0700, false); !s) return s;
    const QString temporary = folder + QStringLiteral("/.store-migration-") + fileops::newUuidText() + QStringLiteral(".tmp");
    struct Cleanup {
        QString path;
        ~Cleanup() { removeDatabaseFile(path); }
    } cleanup{temporary};

    if (auto s = snapshot(from, temporary); !s) return s;
    removeSidecarFiles(temporary);
    if (!inspect(temporary).isHealthyWithExactly(expectedCount)) return ProtectionError::snapshotVerificationFailed();
    if (auto s = fileops::setPermissions(temporary, 0600); !s) return s;
    if (auto s = fileops::syncFile(temporary); !s) return s;
    if (auto s = fileops::moveItem(temporary, to); !s) return s;
    if (!inspect(to).isHealthyWithExactly(expectedCount)) return ProtectionError::restorationVerificationFailed();
    return {};
}

Status prepareStoreForLaunch(const QString& store, const std::optional<QString>& legacyStore,
                             backup::AlertPresenter& presenter) {
    return prepareStoreForLaunch(store, legacyStore, presenter, LaunchBackupEnd::withinGuard, {});
}

namespace {

// What a start that goes on tells about the backups, in alerts that stand beside the window: that
// none can be written while a file stands where their folder belongs (the backups would fail
// with a log line only), and that the last quit's final backup was not written.
void tellAboutBackups(const QString& store, const QString& folder, backup::AlertPresenter& presenter) {
    const QFileInfo backups(folder);
    const bool blocked = backups.exists() && !backups.isDir();
    if (blocked) {
        qCWarning(lcBackup, "No database backup can be written: %s is not a folder", qUtf8Printable(fileops::fileName(folder)));
        presenter.show({Alert::Style::warning, QStringLiteral("Es können keine Datenbanksicherungen geschrieben werden"),
                        QStringLiteral("An der Stelle des Sicherungsordners „") + fileops::fileName(folder) +
                            QStringLiteral("“ liegt eine Datei. Solange sie dort liegt, sichert die App die Aufnahmedatenbank "
                                           "nicht. Verschiebe oder benenne die Datei um; die nächste Sicherung legt den Ordner an."),
                        {QStringLiteral("OK")}});
    }
    const QString note = finalBackupFailureNotePath(store);
    if (!fileops::exists(note)) return;
    const auto reason = platform::files::readAll(note, 16 * 1024);
    fileops::removeItem(note);
    // A blocked folder is the reason already told.
    if (blocked) return;
    presenter.show({Alert::Style::warning, QStringLiteral("Die Sicherung beim letzten Beenden wurde nicht geschrieben"),
                    QStringLiteral("Beim letzten Beenden konnte keine Sicherung der Aufnahmedatenbank geschrieben werden: ") +
                        (reason ? QString::fromUtf8(*reason) : QStringLiteral("Der Grund ist nicht bekannt.")),
                    {QStringLiteral("OK")}});
}

}  // namespace

void finishLaunchBackup() {
    std::lock_guard<std::mutex> lock(launchBackupLock());
    if (launchBackupEnd().valid()) launchBackupEnd().get();
}

bool launchBackupFinished() {
    std::lock_guard<std::mutex> lock(launchBackupLock());
    return !launchBackupEnd().valid() || launchBackupEnd().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

namespace {
Status launchSteps(const QString& store, const std::optional<QString>& legacyStoreIn, backup::AlertPresenter& presenter,
                   LaunchBackupEnd end, const std::function<void()>& whileJudging);
}  // namespace

Status prepareStoreForLaunch(const QString& store, const std::optional<QString>& legacyStore,
                             backup::AlertPresenter& presenter, LaunchBackupEnd end, const std::function<void()>& whileJudging) {
    auto prepared = launchSteps(store, legacyStore, presenter, end, whileJudging);
    if (prepared) tellAboutBackups(store, backupsFolder(), presenter);
    return prepared;
}

namespace {

// A value told once, by whichever of its tellers comes first (the run's own call, or the end of a
// run that never made it), to the one who waits for it.
template <class T>
class ToldOnce {
public:
    template <class... Value>
    void tell(Value&&... value) {
        if (!m_told.exchange(true)) m_promise.set_value(std::forward<Value>(value)...);
    }
    std::future<T> future() { return m_promise.get_future(); }

private:
    std::promise<T> m_promise;
    std::atomic<bool> m_told{false};
};

Status launchSteps(const QString& store, const std::optional<QString>& legacyStoreIn, backup::AlertPresenter& presenter,
                   LaunchBackupEnd end, const std::function<void()>& whileJudging) {
    // 1. The store's folder.
    if (auto s = fileops::makePrivateFolder(fileops::parentFolder(store), 0700, false); !s) return s;

    // A program that is ending may still be writing its final backup into the folder (a start
    // right after a quit): the guard waits for it, so that what it takes for the leftovers of
    // ended runs are those, and the backups it judges are whole.
    const BackupFolderLock folderLock(backupsFolder());

    // A backup installation that ended in the middle is undone before anything looks at the store.
    if (auto r = rollBackInterruptedRestore(store); !r) return r.error();
    // No backup runs yet: the working files in the backups folder are what runs that ended with
    // their process (a kill at quit, say) left behind.
    if (const QStringList left = removeLeftoverWorkingFiles(backupsFolder()); !left.isEmpty()) {
        qCInfo(lcBackup, "Removed %lld working files of interrupted backups", static_cast<long long>(left.size()));
    }

    // 2. An authorised reset may start from an empty or absent store only.
    if (fileops::exists(resetMarkerPath())) {
        const StoreState state = inspect(store);
        if (state.isMissing() || state.isHealthyWithExactly(0)) return {};
        if (state.isHealthy()) {
            return ProtectionError::noUsableBackup(
                QStringLiteral("Der autorisierte Neuinstallations-Reset trifft auf einen nicht leeren Ziel-Store."));
        }
        return ProtectionError::noUsableBackup(state.reason());
    }

    // 3. Data folders of older installations, only for the default store.
    const bool isDefaultStore = standardized(store) == standardized(storePath());
    if (isDefaultStore) {
        if (auto s = migrateLegacyFolders(); !s) return s;
        if (auto s = migrateItem(applicationSupportDirectory() + QStringLiteral("/Quillbergcast/DatabaseBackups"), backupsFolder());
            !s) {
            return s;
        }
    }

    // 4. A pending archive restore.
    std::optional<qint64> installedArchiveCount;
    if (const auto& handler = pendingRestoreHandler()) {
        auto r = handler(presenter);
        if (!r) return r.error();
        installedArchiveCount = *r;
    }

    // 5. Legacy store candidates.
    std::optional<QString> legacyStore = legacyStoreIn;
    if (!legacyStore && isDefaultStore) legacyStore = legacyStorePath();
    std::vector<std::pair<QString, StoreState>> candidates;
    if (legacyStore && standardized(*legacyStore) != standardized(store)) {
        candidates.emplace_back(*legacyStore, inspect(*legacyStore));
    }

    // 6. Legacy store migration.
    std::optional<QString> migrationErrorDetail;
    if (!fileops::exists(store)) {
        for (const auto& [file, state] : candidates) {
            if (!state.isHealthy()) continue;
            const qint64 count = state.recordingCount();
            if (!inspect(file).isHealthyWithExactly(count)) continue;
            Status migrated;
            if (count > 0) {
                auto backup = writeBackup(file, backupsFolder(), true);
                if (!backup) migrated = backup.error();
            }
            if (migrated) migrated = migrateLegacyStore(file, store, count);
            if (!migrated) migrationErrorDetail = migrated.error().description();
            if (fileops::exists(store)) break;
        }
    }

    // 7. The verdict on the store, and for a sound store with recordings the launch backup. Nothing
    // writes the store while the guard runs, and the launch backup's run holds it still (a read
    // transaction, held_store.h) or reads it through its snapshot: the run's own inspection of the
    // store is the verdict, and it reads exactly the state the run backs up, so one full check
    // stands for the guard's verdict, its second look before the backup and the run's own (three
    // checks of the same bytes that nothing can change in between would say the same). The run
    // publishes nothing unless that inspection finds the store sound with recordings; on every
    // other verdict it has ended, having written nothing, before the guard goes on, so a restore
    // never meets it. While it reads, the caller does what needs no store (`whileJudging`).
    const auto judged = std::make_shared<ToldOnce<StoreState>>();
    std::shared_future<StoreState> verdict = judged->future().share();
    const auto tell = [judged](const StoreState& s) { judged->tell(s); };
    // The start-up goes on while the run's working copy is deleted. A failed launch backup of a
    // sound store is logged and the launch goes on.
    auto storeRead = std::make_shared<std::promise<void>>();
    // The caller's work beside the check begins once the check reads: it loads libraries and
    // plugins, and while a library loads no other thread of the process can start or take its
    // first thread-local data, so begun before, the check's threads would wait for it.
    const auto begun = std::make_shared<ToldOnce<void>>();
    std::future<void> readBegun = begun->future();
    const auto tellBegun = [begun] { begun->tell(); };
    const auto launchRun = [store, tell, tellBegun, verdict, storeRead] {
        const auto backup = writeBackup(store, backupsFolder(), false,
                                        BackupRun{WorkingCopyRemoval::afterwards, {}, [storeRead] { storeRead->set_value(); }, tell, false, true,
                                                  tellBegun});
        tellBegun();
        if (verdict.wait_for(std::chrono::seconds(0)) != std::future_status::ready) tell(inspect(store));  // never left without one
        if (!backup && verdict.get().isHealthyWithAtLeast(1)) {
            qCWarning(lcBackup, "Database snapshot could not be created: %s", qUtf8Printable(backup.error().description()));
        }
    };
    std::future<void> launchBackup = std::async(std::launch::async | std::launch::deferred, launchRun);
    const bool besideTheGuard = launchBackup.wait_for(std::chrono::seconds(0)) != std::future_status::deferred;
    if (!besideTheGuard) launchBackup.get();  // no thread to be had: the whole run here, first
    readBegun.wait();
    if (whileJudging) whileJudging();
    const StoreState state = verdict.get();
    if (!state.isHealthyWithAtLeast(1) && launchBackup.valid()) launchBackup.wait();
    switch (state.kind()) {
    case StoreState::Kind::invalid: {
        const auto best = findBestBackup();
        if (!best) {
            presenter.present(alertA1(state.reason()));
            return ProtectionError::noUsableBackup(state.reason());
        }
        return restoreOrCancel(presenter.present(alertA2(state, best->inspection.recordingCount)), *best, store);
    }
    case StoreState::Kind::missing: {
        if (const auto best = findBestBackup()) {
            return restoreOrCancel(presenter.present(alertA3(best->inspection.recordingCount)), *best, store);
        }
        if (!legacyStore) return {};
        const StoreState legacyState = inspect(*legacyStore);
        if (standardized(*legacyStore) != standardized(store) && legacyState.isInvalid()) {
            const int answer = presenter.present(alertA5(migrationErrorDetail.value_or(legacyState.reason())));
            if (answer == 0) return {};
            return ProtectionError::launchCancelled();
        }
        return {};
    }
    case StoreState::Kind::healthy:
        break;
    }

    if (state.recordingCount() == 0) {
        if (installedArchiveCount && *installedArchiveCount == 0) return {};
        const auto best = findBestBackup();
        if (!best) return {};
        const int answer = presenter.present(alertA4(best->inspection.recordingCount));
        if (answer == 1) {
            qCInfo(lcBackup, "User chose to continue with an empty recording database (%lld rows).",
                   static_cast<long long>(state.recordingCount()));
            return {};
        }
        return restoreOrCancel(answer, *best, store);
    }

    if (end == LaunchBackupEnd::afterwards && launchBackup.valid()) {
        storeRead->get_future().wait();
        std::lock_guard<std::mutex> lock(launchBackupLock());
        launchBackupEnd() = std::move(launchBackup);
        return {};
    }
    if (launchBackup.valid()) launchBackup.get();
    return {};
}

}  // namespace

}  // namespace backup
