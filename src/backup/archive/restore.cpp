#include "backup/archive/restore.h"

#include "backup/archive/speaker_profiles.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/guard.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "speakers/profile_store.h"

#include <QDir>
#include <QLocale>
#include <QTimeZone>
#include <cerrno>

namespace backup::archive {

namespace {

using Kind = ArchiveError::Kind;

RestoreStepHook& stepHook() {
    static RestoreStepHook hook;
    return hook;
}

Status step(const QString& name) {
    if (const auto& hook = stepHook()) {
        if (auto s = hook(name); !s) return ArchiveError::from(s.error());
    }
    return {};
}

Status passed(const backup::Status& s) {
    if (!s) return ArchiveError::passed(s.error().description());
    return {};
}

constexpr QLatin1StringView kJournalName{"database-archive-transaction.json"};
constexpr QLatin1StringView kPendingName{"pending-database-archive.json"};

void removeQuietly(const QString& path) { (void)fileops::removeItem(path); }

constexpr QLatin1StringView kSettingsName{"speaker-settings.json"};

// A quarantine folder that holds nothing of the data set (only the speaker settings kept for a
// rollback, or nothing at all): the attempt that made it changed nothing in the end, so the folder
// goes; every restore that did change the data set keeps its own.
void removeQuarantineOfNothing(const QString& quarantine) {
    const auto entries = fileops::folderEntries(quarantine);
    if (!entries) return;
    for (const QString& name : *entries) {
        if (name != kSettingsName) return;
    }
    removeQuietly(quarantine);
}

// The speaker profiles' keys live in the desktop's keychain (the Secret Service); without one that
// is installed and unlocked their installation cannot go on, which its status number alone does
// not tell a person.
QString keychainUnreachableText() {
    return QStringLiteral(
        "Die Sprecherprofile des Archivs konnten nicht eingerichtet werden, weil der Schlüsselbund nicht erreichbar ist. "
        "Entsperre den Schlüsselbund deiner Sitzung oder installiere einen (zum Beispiel den GNOME-Schlüsselbund) und stelle "
        "das Archiv danach in den Einstellungen erneut wieder her. Der bisherige Bestand ist unverändert.");
}

ArchiveError speakerProfilesFailed(const platform::Error& e) {
    if (e.code == QLatin1String(speakers::kKeychainError)) return ArchiveError::passed(keychainUnreachableText());
    return ArchiveError::from(e);
}

Status makeParent(const QString& path) { return passed(fileops::makePrivateFolder(fileops::parentFolder(path), 0700, false)); }

bool isQuarantineName(const QString& name) {
    // "Quarantine-" + 19-character timestamp + "-" + UUID
    if (!name.startsWith(QLatin1String("Quarantine-")) || name.size() != 11 + 19 + 1 + 36) return false;
    const QString stamp = name.mid(11, 19);
    if (!QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd-HHmmss-zzz")).isValid()) return false;
    return name.at(30) == QLatin1Char('-') && platform::uuid::parse(name.mid(31)).has_value();
}

bool isStagingName(const QString& name) {
    return name.startsWith(QLatin1String("Staging-")) && name.size() == 8 + 36 && platform::uuid::parse(name.mid(8)).has_value();
}

// Shown, not waited for: the start opens the library and serves the phone while it stands.
void showRestoredAlert(AlertPresenter& presenter, qint64 count) {
    presenter.show({Alert::Style::informational, QStringLiteral("Datenbank wiederhergestellt"),
                       QString::number(count) +
                           (count == 1 ? QStringLiteral(" Aufnahme wurde aus dem Sicherungsarchiv übernommen.")
                                       : QStringLiteral(" Aufnahmen wurden aus dem Sicherungsarchiv übernommen.")) +
                           QStringLiteral(" Der vorherige Bestand liegt weiterhin im Datenbank-Quarantäneordner."),
                       {QStringLiteral("OK")}});
}

}  // namespace

void setRestoreStepHook(RestoreStepHook hook) { stepHook() = std::move(hook); }

std::vector<ManagedItem> managedItems() {
    const QString store = storePath();
    return {{QStringLiteral("store"), store, false},
            {QStringLiteral("store-wal"), store + QStringLiteral("-wal"), false},
            {QStringLiteral("store-shm"), store + QStringLiteral("-shm"), false},
            {QStringLiteral("store-journal"), store + QStringLiteral("-journal"), false},
            {QStringLiteral("recordings"), appDataDirectory(QStringLiteral("Recordings")), true},
            {QStringLiteral("speaker-profiles"), appDataDirectory(QStringLiteral("SpeakerProfiles")), true}};
}

QString quarantineTimestamp() {
    return QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

Status writeJournal(const RestoreJournal& journal, const QString& path) {
    auto text = encodeJSON(journal);
    if (!text) return text.error();
    // The program's one form of a temporary file, which the start's sweep knows; one rename
    // replaces the old journal, so there is never a moment without one.
    auto temporary = platform::files::createTemporaryBeside(path, 0600);
    if (!temporary) return ArchiveError::from(temporary.error());
    if (!platform::files::writeAll(temporary->fd, text->constData(), text->size())) {
        const QString reason = platform::failures::systemText(errno);
        platform::files::discardTemporary(*temporary);
        return ArchiveError::from(platform::fail(QStringLiteral("Datei nicht geschrieben %1: %2").arg(path, reason)));
    }
    const auto& phases = coding::StringEnum<RestoreJournal::Phase>::values();
    if (auto s = step(QStringLiteral("journal:written:") + phases.at(static_cast<qsizetype>(journal.phase)).second); !s) {
        platform::files::discardTemporary(*temporary);
        return s;
    }
    if (auto s = platform::files::commitTemporary(*temporary, path); !s) return ArchiveError::from(s.error());
    return {};
}

Status rollBack(const RestoreJournal& journal) {
    if (!isQuarantineName(journal.quarantineDirectory)) return ArchiveError(Kind::invalidArchive);
    const QString quarantine = archivesFolder() + QLatin1Char('/') + journal.quarantineDirectory;
    for (const ManagedItem& item : managedItems()) {
        if (auto s = step(QStringLiteral("rollback:") + item.key); !s) return s;
        const QString q = quarantine + QLatin1Char('/') + item.key;
        if (fileops::exists(q)) {
            if (fileops::exists(item.path)) {
                if (auto s = passed(fileops::removeItem(item.path)); !s) return s;
            }
            if (auto s = makeParent(item.path); !s) return s;
            if (auto s = passed(fileops::moveItem(q, item.path)); !s) return s;
        } else if (journal.phase != RestoreJournal::Phase::movingPrevious && !journal.previousItems.value(item.key, false) &&
                   fileops::exists(item.path)) {
            if (auto s = passed(fileops::removeItem(item.path)); !s) return s;
        }
    }
    const QString settings = quarantine + QLatin1Char('/') + kSettingsName;
    if (fileops::exists(settings)) {
        auto data = platform::files::readAll(settings);
        if (!data) return ArchiveError::from(data.error());
        if (auto s = speakerProfiles().importSettings(*data); !s) return speakerProfilesFailed(s.error());
    }
    return {};
}

Result<std::optional<ArchiveSummary>> applyPendingRestore(AlertPresenter& presenter) {
    const QString archives = archivesFolder();
    const QString journalPath = archives + QLatin1Char('/') + kJournalName;
    const QString pendingPath = archives + QLatin1Char('/') + kPendingName;
    if (auto s = createPrivateDirectory(archives); !s) return s.error();

    // An interrupted restore is undone first.
    if (fileops::exists(journalPath)) {
        auto text = platform::files::readAll(journalPath, kMaxManifestBytes);
        if (!text) return ArchiveError::from(text.error());
        auto journal = decodeJSON<RestoreJournal>(*text);
        if (!journal) return journal.error();
        if (auto s = rollBack(*journal); !s) return s.error();
        // The journal goes last but one: once it is gone, the rollback is complete.
        removeQuietly(journalPath);
        removeQuietly(pendingPath);
        (void)fileops::syncFolder(archives);
        removeQuarantineOfNothing(archives + QLatin1Char('/') + journal->quarantineDirectory);
        qCWarning(lcBackup, "An interrupted database archive restore was rolled back");
        return ArchiveError(Kind::interruptedRestoreRolledBack);
    }
    if (!fileops::exists(pendingPath)) return std::optional<ArchiveSummary>();

    // Steps that change nothing of the live data set. When one of them fails, the pending file
    // is set aside under a ".failed-" name, so the next launch starts normally.
    QString quarantineMade;  // by this attempt, before anything moved
    const auto setAside = [&](ArchiveError e) -> Result<std::optional<ArchiveSummary>> {
        const QString failed = pendingPath + QStringLiteral(".failed-") + quarantineTimestamp();
        (void)fileops::moveItem(pendingPath, failed);
        if (!quarantineMade.isEmpty()) removeQuarantineOfNothing(quarantineMade);
        return e;
    };
    auto pendingText = platform::files::readAll(pendingPath, kMaxManifestBytes);
    if (!pendingText) return setAside(ArchiveError::from(pendingText.error()));
    auto pending = decodeJSON<PendingRestore>(*pendingText);
    if (!pending) return setAside(pending.error());
    if (pending->stagedDirectory != stagingFolderName(pending->id)) return setAside(ArchiveError(Kind::invalidArchive));
    const QString staging = archives + QLatin1Char('/') + pending->stagedDirectory;
    const QString stagedStore = staging + QStringLiteral("/payload/") + QString::fromLatin1(kStorePath);
    const qint64 count = pending->recordingCount;
    if (!inspect(stagedStore).isHealthyWithExactly(count)) return setAside(ArchiveError(Kind::databaseVerificationFailed));

    RestoreJournal journal;
    journal.id = pending->id;
    journal.recordingCount = count;
    journal.stagedDirectory = pending->stagedDirectory;
    journal.quarantineDirectory = QStringLiteral("Quarantine-") + quarantineTimestamp() + QLatin1Char('-') + fileops::newUuidText();
    const QString quarantine = archives + QLatin1Char('/') + journal.quarantineDirectory;
    if (auto s = createPrivateDirectory(quarantine); !s) return setAside(s.error());
    quarantineMade = quarantine;
    {
        auto settings = speakerProfiles().exportSettings();
        if (!settings) return setAside(speakerProfilesFailed(settings.error()));
        if (auto s = platform::files::writeAtomically(quarantine + QLatin1Char('/') + kSettingsName, *settings, 0600); !s) {
            return setAside(ArchiveError::from(s.error()));
        }
    }
    const auto items = managedItems();
    for (const ManagedItem& item : items) journal.previousItems.insert(item.key, fileops::exists(item.path));
    if (auto s = writeJournal(journal, journalPath); !s) return setAside(s.error());

    // From here on every failure rolls back with the journal as it stands.
    const auto rollBackAfter = [&](ArchiveError e) -> Result<std::optional<ArchiveSummary>> {
        if (auto r = rollBack(journal); !r) return ArchiveError(Kind::rollbackFailed, r.error().description());
        removeQuietly(journalPath);
        removeQuietly(pendingPath);
        removeQuietly(staging);
        (void)fileops::syncFolder(archives);
        // Everything is back in its place: the folder holds only the settings applied again.
        removeQuarantineOfNothing(quarantine);
        return e;
    };
    for (const ManagedItem& item : items) {
        if (!journal.previousItems.value(item.key)) continue;
        const QString q = quarantine + QLatin1Char('/') + item.key;
        if (auto s = makeParent(q); !s) return rollBackAfter(s.error());
        if (auto s = passed(fileops::moveItem(item.path, q)); !s) return rollBackAfter(s.error());
        if (auto s = step(QStringLiteral("moved:") + item.key); !s) return rollBackAfter(s.error());
    }
    journal.phase = RestoreJournal::Phase::installing;
    if (auto s = writeJournal(journal, journalPath); !s) return rollBackAfter(s.error());
    if (auto s = step(QStringLiteral("journal:installing")); !s) return rollBackAfter(s.error());

    const QString liveStore = storePath();
    const QString liveRecordings = appDataDirectory(QStringLiteral("Recordings"));
    if (auto s = makeParent(liveStore); !s) return rollBackAfter(s.error());
    if (auto s = makeParent(liveRecordings); !s) return rollBackAfter(s.error());
    if (auto s = passed(fileops::moveItem(stagedStore, liveStore)); !s) return rollBackAfter(s.error());
    if (auto s = step(QStringLiteral("installed:store")); !s) return rollBackAfter(s.error());
    const QString stagedRecordings = staging + QStringLiteral("/payload/recordings");
    if (fileops::exists(stagedRecordings)) {
        if (auto s = passed(fileops::moveItem(stagedRecordings, liveRecordings)); !s) return rollBackAfter(s.error());
    } else if (auto s = createPrivateDirectory(liveRecordings); !s) {
        return rollBackAfter(s.error());
    }
    (void)platform::files::removeFile(liveRecordings + QStringLiteral("/.tavlo-empty"));
    if (auto s = step(QStringLiteral("installed:recordings")); !s) return rollBackAfter(s.error());

    journal.phase = RestoreJournal::Phase::validating;
    if (auto s = writeJournal(journal, journalPath); !s) return rollBackAfter(s.error());
    if (auto s = step(QStringLiteral("journal:validating")); !s) return rollBackAfter(s.error());

    {
        auto state = platform::files::readAll(staging + QStringLiteral("/payload/") + QString::fromLatin1(kSpeakerStatePath));
        if (!state) return rollBackAfter(ArchiveError::from(state.error()));
        if (auto s = speakerProfiles().verifyArchive(*state); !s) return rollBackAfter(ArchiveError::passed(kSpeakerStateRefused + s.error().message));
        if (auto s = speakerProfiles().installArchive(*state); !s) return rollBackAfter(speakerProfilesFailed(s.error()));
        if (auto s = step(QStringLiteral("installed:speaker-profiles")); !s) return rollBackAfter(s.error());
    }
    if (!inspect(liveStore).isHealthyWithExactly(count)) return rollBackAfter(ArchiveError(Kind::databaseVerificationFailed));

    // The commit point is the journal's removal, after the pending file has gone: a crash before
    // it rolls back, a crash after it keeps the new data set and starts normally.
    if (auto s = passed(fileops::removeItem(pendingPath)); !s) return rollBackAfter(s.error());
    if (auto s = step(QStringLiteral("removed:pending")); !s) return rollBackAfter(s.error());
    if (auto s = passed(fileops::removeItem(journalPath)); !s) return rollBackAfter(s.error());
    (void)fileops::syncFolder(archives);
    if (auto s = step(QStringLiteral("removed:journal")); !s) qCWarning(lcBackup, "%s", qUtf8Printable(s.error().description()));
    removeQuietly(staging);
    qCInfo(lcBackup, "Database archive installed: %lld recordings", static_cast<long long>(count));
    showRestoredAlert(presenter, count);
    return std::optional<ArchiveSummary>(ArchiveSummary{count, 0});
}

void removeStaleArchiveFolders() {
    const QString temp = platform::paths::privateTempFolder();
    const QStringList workPrefixes{QStringLiteral("tavlo-db-export-"), QStringLiteral("rec-import-"), QStringLiteral("rec-archive-"),
                                   QStringLiteral("macclient-session-export-")};
    if (auto names = fileops::folderEntries(temp)) {
        for (const QString& name : *names) {
            for (const QString& prefix : workPrefixes) {
                if (name.startsWith(prefix)) removeQuietly(temp + QLatin1Char('/') + name);
            }
        }
    }
    const QString archives = archivesFolder();
    QString scheduled;
    if (auto text = platform::files::readAll(archives + QLatin1Char('/') + kPendingName, kMaxManifestBytes)) {
        if (auto pending = decodeJSON<PendingRestore>(*text)) scheduled = pending->stagedDirectory;
    }
    if (auto names = fileops::folderEntries(archives)) {
        for (const QString& name : *names) {
            if (isStagingName(name) && name != scheduled) removeQuietly(archives + QLatin1Char('/') + name);
        }
    }
    // No restore runs now: a temporary file here or in a quarantine folder is what a write that
    // ended with its process left (a journal never renamed into place, say).
    (void)platform::files::removeLeftoverTemporaries(archives);
    if (auto names = fileops::folderEntries(archives)) {
        for (const QString& name : *names) {
            if (isQuarantineName(name)) (void)platform::files::removeLeftoverTemporaries(archives + QLatin1Char('/') + name);
        }
    }
}

void installPendingRestoreHandler() {
    setPendingRestoreHandler([](AlertPresenter& presenter) -> backup::Result<std::optional<qint64>> {
        auto applied = applyPendingRestore(presenter);
        removeStaleArchiveFolders();
        if (!applied) return ProtectionError::fileSystem(applied.error().description());
        if (!applied->has_value()) return std::optional<qint64>();
        return std::optional<qint64>((*applied)->recordingCount);
    });
}

}  // namespace backup::archive
