/*
 * Replaces a store with a checked copy of a backup, and can undo that when it fails or is cut
 * short. findBestBackup picks the newest usable backup; restoreFromBackup stages a copy beside the
 * store, moves the old files into a quarantine folder and puts the copy in their place. A journal
 * beside the store records the planned moves before the first one happens. Its presence marks a
 * restore as unfinished: rollBackInterruptedRestore reads it and undoes the work through the same
 * rollBack that a failing restore uses.
 */
#include "backup/protection/restore.h"

#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/inspection.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace backup {

namespace {

QString joined(const QString& folder, const QString& name) { return folder + QLatin1Char('/') + name; }

// One planned rename: `from` is the original place, `to` the place in quarantine. A rollback runs
// it backwards.
struct Move {
    QString from;
    QString to;
};

// The moves are written down before any is made, so an entry tells what was planned, not what was
// done; rollBack finds that out by looking at the disk.
struct Journal {
    // Decides what a file at the store's place is: the old store while "quarantining", the
    // restored one while "installing".
    QString phase;  // "quarantining" or "installing"
    QString store;
    QString staged;
    QString quarantine;
    std::vector<Move> moves;
};

QByteArray encode(const Journal& j) {
    QJsonArray moves;
    for (const Move& m : j.moves) moves.append(QJsonObject{{QStringLiteral("from"), m.from}, {QStringLiteral("to"), m.to}});
    const QJsonObject o{{QStringLiteral("phase"), j.phase},
                        {QStringLiteral("store"), j.store},
                        {QStringLiteral("staged"), j.staged},
                        {QStringLiteral("quarantine"), j.quarantine},
                        {QStringLiteral("moves"), moves}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<Journal> decode(const QByteArray& data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    Journal j;
    j.phase = o.value(QStringLiteral("phase")).toString();
    j.store = o.value(QStringLiteral("store")).toString();
    j.staged = o.value(QStringLiteral("staged")).toString();
    j.quarantine = o.value(QStringLiteral("quarantine")).toString();
    // A field that is absent or not a string reads as empty, so it is refused here too. An empty
    // `staged` or an empty list of moves is accepted.
    if ((j.phase != QLatin1String("quarantining") && j.phase != QLatin1String("installing")) || j.store.isEmpty() ||
        j.quarantine.isEmpty()) {
        return std::nullopt;
    }
    for (const QJsonArray elements = o.value(QStringLiteral("moves")).toArray(); const QJsonValue& v : elements) {
        const QJsonObject m = v.toObject();
        j.moves.push_back({m.value(QStringLiteral("from")).toString(), m.value(QStringLiteral("to")).toString()});
    }
    return j;
}

Status writeJournal(const QString& path, const Journal& j) {
    auto s = platform::files::writeAtomically(path, encode(j), 0600);
    if (!s) return ProtectionError::fileSystem(s.errorMessage());
    return {};
}

// The folder is synced so that the removal lasts: a journal that came back after a power loss
// would have a finished restore undone.
void removeJournal(const QString& path) {
    fileops::removeItem(path);
    fileops::syncFolder(fileops::parentFolder(path));
}

// Where a newly installed store that failed goes inside the quarantine folder; never over
// something that is already there.
QString failedRestoreName(const QString& quarantine, const QString& store) {
    const QString name = joined(quarantine, fileops::fileName(store) + QStringLiteral(".failed-restore"));
    if (!fileops::exists(name)) return name;
    return name + QLatin1Char('-') + fileops::newUuidText();
}

// Puts the quarantined files back; with `installed`, first moves what now lies at the store's
// place aside. Errors are collected, not stopped at, so as much as possible comes back.
bool rollBack(const Journal& j, bool installed) {
    bool complete = true;
    if (installed && fileops::exists(j.store)) {
        if (!fileops::moveItem(j.store, failedRestoreName(j.quarantine, j.store))) complete = false;
    }
    // Backwards, so the store file, moved first, returns last, after its side files.
    for (auto it = j.moves.rbegin(); it != j.moves.rend(); ++it) {
        // A move that never happened has nothing at `to` and is skipped, and an occupied `from` is
        // never overwritten. Cut short after two of three moves, only those two are reversed.
        if (fileops::exists(it->to) && !fileops::exists(it->from)) {
            if (!fileops::moveItem(it->to, it->from)) complete = false;
        }
    }
    if (!j.staged.isEmpty()) removeDatabaseFile(j.staged);
    return complete;
}

}  // namespace

void removeItemQuietly(const QString& path) { fileops::removeItem(path); }

std::vector<std::pair<QString, QDateTime>> listFullSnapshots(const QString& backupsFolder) {
    std::vector<std::pair<QString, QDateTime>> result;
    auto entries = fileops::folderEntries(backupsFolder);
    if (!entries) return result;
    for (const QString& name : *entries) {
        const QString path = joined(backupsFolder, name);
        if (!name.startsWith(QLatin1String(kFullSnapshotPrefix)) || fileops::extension(name) != QLatin1String("sqlite")) continue;
        if (!fileops::exists(path) || !fileops::isRegularFile(path)) continue;
        const auto date = fileops::modificationDate(path);
        // A snapshot whose date cannot be read stays in the list but sorts last.
        result.emplace_back(path, date.value_or(QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, Qt::UTC)));
    }
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return result;
}


// Goes from newest to oldest and stops at the first backup that is sound and holds at least one
// recording; older ones are then not inspected.
std::optional<BackupCandidate> findBestBackup(const QString& folder) {
    auto candidates = listFullSnapshots(folder);
    for (auto& entry : listBackupsByDate(folder)) candidates.push_back(entry);
    // The sort is stable, so on equal dates the entries of listFullSnapshots stay ahead.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

    for (const auto& [file, date] : candidates) {
        Q_UNUSED(date);
        if (fileops::extension(file) != QLatin1String("delta")) {
            const StoreState state = inspect(file);
            if (state.isHealthyWithAtLeast(1)) return BackupCandidate{file, state.inspection()};
            continue;
        }
        // A delta cannot be inspected by itself, so its chain is rebuilt into a temporary
        // database. The candidate returned still names the delta, and restoreFromBackup rebuilds
        // it again.
        const QString rebuilt = joined(folder, QStringLiteral(".inspect-") + fileops::newUuidText() + QStringLiteral(".sqlite"));
        auto s = restoreChain(file, folder, rebuilt);
        if (!s) {
            qCWarning(lcBackup, "Incremental database backup is not usable: %s (%s)", qUtf8Printable(fileops::fileName(file)),
                      qUtf8Printable(s.error().description()));
            removeDatabaseFile(rebuilt);
            continue;
        }
        const StoreState state = inspect(rebuilt);
        removeDatabaseFile(rebuilt);
        if (state.isHealthyWithAtLeast(1)) return BackupCandidate{file, state.inspection()};
    }
    return std::nullopt;
}

std::optional<BackupCandidate> findBestBackup() { return findBestBackup(backupsFolder()); }

// The name depends on the store alone, so a later start finds it: /data/default.store gives
// /data/.default.store-restore-journal.json. A second restore would overwrite it, so an
// interrupted one has to be rolled back first.
QString restoreJournalPath(const QString& store) {
    return joined(fileops::parentFolder(store), QLatin1Char('.') + fileops::fileName(store) + QStringLiteral("-restore-journal.json"));
}

// No connection may have the store open, since its files are moved away. Errors up to the first
// journal write leave the store untouched; later ones go through failWith. After success the old
// files stay in the quarantine folder.
Status restoreFromBackup(const QString& backup, const QString& store, const QString& folder, const RestoreStepHook& hook) {
    if (auto s = fileops::makePrivateFolder(folder, 0700, true); !s) return s;
    const QString quarantine =
        joined(folder, QStringLiteral("Quarantine-") + backupTimestamp() + QLatin1Char('-') + fileops::newUuidText());
    if (auto s = fileops::makeFolderOnly(quarantine, 0700); !s) return s;

    // Staged in the store's own folder, so the slow copying is over before the store is touched
    // and installing is a move within one folder.
    const QString staged =
        joined(fileops::parentFolder(store), QLatin1Char('.') + fileops::fileName(store) + QStringLiteral("-restore-") + fileops::newUuidText());
    Status stagedOk = fileops::extension(backup) == QLatin1String("delta") ? restoreChain(backup, folder, staged)
                                                                             : fileops::copyFile(backup, staged);
    // Inspecting a copy in write-ahead-log mode leaves side files next to it; they go with it.
    if (!stagedOk) {
        removeDatabaseFile(staged);
        return stagedOk;
    }
    const StoreState stagedState = inspect(staged);
    if (!stagedState.isHealthyWithAtLeast(1)) {
        removeDatabaseFile(staged);
        return ProtectionError::snapshotVerificationFailed();
    }
    const qint64 count = stagedState.recordingCount();
    if (hook) hook(RestoreStep::staged);

    // The store and every side file go, a stale rollback journal included: left next to the
    // restored store, SQLite would roll it into the new database.
    Journal journal{QStringLiteral("quarantining"), store, staged, quarantine, {}};
    // Only files that exist are listed. Without an old store or side files the list is empty, and
    // a rollback leaves the store's place empty again.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString item = store + QLatin1String(suffix);
        if (fileops::exists(item)) journal.moves.push_back({item, joined(quarantine, fileops::fileName(item))});
    }
    const QString journalFile = restoreJournalPath(store);
    // Nothing has moved yet, so a failure here needs no rollback, only the staged copy removed.
    if (auto s = writeJournal(journalFile, journal); !s) {
        removeDatabaseFile(staged);
        return s;
    }

    // `installed` tells whether a file at the store's place may be the restored one, which is then
    // set aside before the old files return.
    auto failWith = [&](const ProtectionError& error, bool installed) -> Status {
        rollBack(journal, installed);
        removeJournal(journalFile);
        return error;
    };

    for (const Move& m : journal.moves) {
        // Passes false: if the first move fails, the old store is still in its place and must not
        // be set aside as a failed restore.
        if (auto s = fileops::moveItem(m.from, m.to); !s) return failWith(s.error(), false);
    }
    if (hook) hook(RestoreStep::quarantined);

    // The phase changes after the last old file has left and before the new one arrives. If the
    // copy were installed first, an interruption in between would leave it under "quarantining",
    // and rollBack would find the place occupied and keep the old store in quarantine.
    journal.phase = QStringLiteral("installing");
    if (auto s = writeJournal(journalFile, journal); !s) return failWith(s.error(), false);
    if (auto s = fileops::moveItem(staged, store); !s) return failWith(s.error(), true);
    if (auto s = fileops::setPermissions(store, 0600); !s) return failWith(s.error(), true);
    if (hook) hook(RestoreStep::installed);

    // The installed store must hold the same number of recordings as the staged copy: 12 before
    // and 11 now counts as failed, and the old files are put back.
    if (!inspect(store).isHealthyWithExactly(count)) return failWith(ProtectionError::restorationVerificationFailed(), true);
    // The staged file itself has moved; this clears what its inspection left under the staged
    // name.
    removeDatabaseFile(staged);
    // The restore counts as done only from here; an interruption before this is still rolled back.
    removeJournal(journalFile);
    return {};
}

// False means there was no journal and nothing to do, true that the old files are back. On an
// error the journal stays, so the next call meets it again.
Result<bool> rollBackInterruptedRestore(const QString& store) {
    const QString journalFile = restoreJournalPath(store);
    if (!fileops::exists(journalFile)) return false;
    auto data = platform::files::readAll(journalFile, 1 << 20);
    std::optional<Journal> journal = data ? decode(*data) : std::nullopt;
    // Without a readable list of moves no file is touched.
    if (!journal) {
        return ProtectionError::fileSystem(
            QStringLiteral("Das Protokoll einer unterbrochenen Wiederherstellung ist nicht lesbar: ") + journalFile);
    }
    if (!rollBack(*journal, journal->phase == QLatin1String("installing"))) {
        return ProtectionError::fileSystem(
            QStringLiteral("Eine unterbrochene Wiederherstellung konnte nicht vollständig zurückgenommen werden. "
                           "Die vorherigen Dateien liegen in: ") +
            journal->quarantine);
    }
    removeJournal(journalFile);
    qCWarning(lcBackup, "An interrupted database restore was rolled back; the previous files are back in place.");
    return true;
}

}  // namespace backup
