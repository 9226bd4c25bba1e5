// The launch guard's scenarios, answered by a recording presenter.

#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/guard.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "backup/protection/restore.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace MDP = backup;
using Kind = MDP::ProtectionError::Kind;
using backup::RecordingAlertPresenter;
using namespace backup_test;

namespace {

class Guard : public ::testing::Test {
protected:
    void SetUp() override {
        store = MDP::storePath();
        QDir().mkpath(MDP::appDataDirectory());
    }
    void TearDown() override { MDP::setPendingRestoreHandler({}); }

    // A verified backup with `count` recordings in the backups folder.
    void backupWith(int count) {
        const QString source = data.root() + QStringLiteral("/source.store");
        makeStore(source, count);
        ASSERT_TRUE(MDP::writeBackup(source, MDP::backupsFolder(), true).ok());
        QFile::remove(source);
    }
    MDP::Status launch(RecordingAlertPresenter& presenter) { return MDP::prepareStoreForLaunch(store, std::nullopt, presenter); }
    QStringList quarantines() const { return QDir(MDP::backupsFolder()).entryList({QStringLiteral("Quarantine-*")}, QDir::Dirs); }

    IsolatedData data;
    QString store;
};

}  // namespace

TEST_F(Guard, FreshInstallationStartsWithoutAlert) {
    QDir(MDP::appDataDirectory()).removeRecursively();
    RecordingAlertPresenter presenter;
    EXPECT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(presenter.alerts().empty());
    EXPECT_EQ(permissionsOf(MDP::appDataDirectory()), 0700);
    EXPECT_FALSE(QFileInfo::exists(store));
}

TEST_F(Guard, EmptyLibraryWithoutBackupsStartsWithoutAlert) {
    makeStore(store, 0);
    RecordingAlertPresenter presenter;
    EXPECT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(presenter.alerts().empty());
}

TEST_F(Guard, HealthyStoreGetsALaunchBackup) {
    makeStore(store, 4);
    RecordingAlertPresenter presenter;
    EXPECT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(presenter.alerts().empty());
    const auto backups = MDP::listBackupsByDate();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(MDP::inspect(backups[0].first).isHealthyWithExactly(4));
}

TEST_F(Guard, EmptyLibraryWithABackupAsksAndCanContinueEmpty) {
    backupWith(12);
    makeStore(store, 0);
    RecordingAlertPresenter presenter({1});
    EXPECT_TRUE(launch(presenter).ok());
    ASSERT_EQ(presenter.alerts().size(), 1u);
    const auto& a = presenter.alerts()[0];
    EXPECT_EQ(a.title, QStringLiteral("Die Aufnahmedatenbank ist leer"));
    EXPECT_TRUE(a.informativeText.endsWith(
        QStringLiteral("Eine geprüfte Sicherung enthält 12 Aufnahmen. Die Sicherung wird nicht automatisch verworfen.")));
    EXPECT_EQ(a.buttons, (QStringList{QStringLiteral("Sicherung wiederherstellen"), QStringLiteral("Leer weiterverwenden"),
                                      QStringLiteral("App beenden")}));
    EXPECT_TRUE(MDP::inspect(store).isHealthyWithExactly(0));
}

TEST_F(Guard, EmptyLibraryWithABackupCanBeRestored) {
    backupWith(12);
    makeStore(store, 0);
    RecordingAlertPresenter presenter({0});
    EXPECT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(MDP::inspect(store).isHealthyWithExactly(12));
    EXPECT_EQ(quarantines().size(), 1);
}

TEST_F(Guard, AnArchiveOfNoRecordingsJustInstalledIsNotQuestioned) {
    backupWith(3);
    makeStore(store, 0);
    MDP::setPendingRestoreHandler([](MDP::AlertPresenter&) { return MDP::Result<std::optional<qint64>>(std::optional<qint64>(0)); });
    RecordingAlertPresenter presenter;
    EXPECT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(presenter.alerts().empty());
}

TEST_F(Guard, PendingRestoreErrorsEndTheGuard) {
    MDP::setPendingRestoreHandler(
        [](MDP::AlertPresenter&) { return MDP::Result<std::optional<qint64>>(MDP::ProtectionError::fileSystem(QStringLiteral("kaputt"))); });
    RecordingAlertPresenter presenter;
    auto r = launch(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(), QStringLiteral("kaputt"));
}

TEST_F(Guard, DeletedStoreWithABackupAsksAndQuitsWithoutCreatingAnything) {
    backupWith(7);
    RecordingAlertPresenter presenter({1});
    auto r = launch(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::launchCancelled);
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].title, QStringLiteral("Die Aufnahmedatenbank fehlt"));
    EXPECT_TRUE(presenter.alerts()[0].informativeText.startsWith(QStringLiteral("Eine geprüfte Sicherung mit 7 Aufnahmen ist verfügbar.")));
    EXPECT_FALSE(QFileInfo::exists(store));
    EXPECT_TRUE(quarantines().isEmpty());
}

// Damaged stores: garbage, a truncated file and a folder in the store's place.
struct DamageCase {
    const char* name;
    void (*damage)(const QString& store);
    const char* title = "Die Aufnahmedatenbank ist beschädigt";  // of alert A2
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedStore : public Guard, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStore, WithoutBackupTheLaunchEndsAfterAlertA1) {
    GetParam().damage(store);
    const MDP::StoreState before = MDP::inspect(store);
    ASSERT_TRUE(before.isInvalid());
    RecordingAlertPresenter presenter;
    auto r = launch(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::noUsableBackup);
    EXPECT_EQ(r.error().description(), QStringLiteral("Keine gültige Datenbanksicherung verfügbar: ") + before.reason());
    ASSERT_EQ(presenter.alerts().size(), 1u);
    const auto& a = presenter.alerts()[0];
    EXPECT_EQ(a.title, QStringLiteral("Die Aufnahmedatenbank kann nicht sicher geöffnet werden"));
    EXPECT_EQ(a.style, backup::Alert::Style::critical);
    EXPECT_TRUE(a.informativeText.endsWith(QStringLiteral("Details: ") + before.reason()));
    EXPECT_EQ(a.buttons, QStringList{QStringLiteral("App beenden")});
    EXPECT_EQ(MDP::inspect(store).kind(), MDP::StoreState::Kind::invalid);  // left as it was
}

TEST_P(DamagedStore, WithABackupAlertA2RestoresIt) {
    backupWith(5);
    GetParam().damage(store);
    RecordingAlertPresenter presenter({0});
    ASSERT_TRUE(launch(presenter).ok());
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].title, QString::fromUtf8(GetParam().title));
    EXPECT_TRUE(presenter.alerts()[0].informativeText.contains(QStringLiteral("Eine geprüfte Sicherung mit 5 Aufnahmen ist verfügbar.")));
    EXPECT_TRUE(MDP::inspect(store).isHealthyWithExactly(5));
    ASSERT_EQ(quarantines().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(MDP::backupsFolder() + QLatin1Char('/') + quarantines()[0] + QStringLiteral("/default.store")));
}

TEST_P(DamagedStore, WithABackupQuittingLeavesEverything) {
    backupWith(5);
    GetParam().damage(store);
    RecordingAlertPresenter presenter({1});
    auto r = launch(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::launchCancelled);
    EXPECT_TRUE(MDP::inspect(store).isInvalid());
    EXPECT_TRUE(quarantines().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Guard, DamagedStore,
    ::testing::Values(DamageCase{"garbage", [](const QString& s) { writeBytes(s, QByteArray(10000, '\x17')); }},
                      DamageCase{"truncated",
                                 [](const QString& s) {
                                     {
                                         StoreFile f(s, {.wal = false});
                                         f.addRecordings(300, 500);
                                     }
                                     const QByteArray b = readBytes(s);
                                     writeBytes(s, b.left(b.size() / 3 + 7));
                                 }},
                      DamageCase{"folder", [](const QString& s) { QDir().mkpath(s + QStringLiteral("/inside")); },
                                 "An der Stelle der Aufnahmedatenbank liegt ein Ordner"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, ResetMarkerAuthorisesOnlyAnEmptyStart) {
    writeBytes(MDP::resetMarkerPath(), {});
    backupWith(3);
    RecordingAlertPresenter presenter;
    EXPECT_TRUE(launch(presenter).ok());  // missing store: no question despite the backup
    makeStore(store, 0);
    EXPECT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(presenter.alerts().empty());
    StoreFile(store).addRecordings(1);
    auto r = launch(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().description(), QStringLiteral("Keine gültige Datenbanksicherung verfügbar: Der autorisierte "
                                                      "Neuinstallations-Reset trifft auf einen nicht leeren Ziel-Store."));
}

TEST_F(Guard, LegacyFoldersAreCopiedOnlyWhereNothingExists) {
    const QString legacy = data.root() + QStringLiteral("/Quillbergcast/Recordings");
    QDir().mkpath(legacy + QStringLiteral("/sub"));
    writeBytes(legacy + QStringLiteral("/a.m4a"), "audio");
    writeBytes(legacy + QStringLiteral("/sub/b.txt"), "text");
    const QString models = data.root() + QStringLiteral("/QuillbergcastMac/Models");
    QDir().mkpath(models);
    writeBytes(models + QStringLiteral("/m.bin"), "legacy model");
    QDir().mkpath(MDP::appDataDirectory(QStringLiteral("Models")));
    writeBytes(MDP::appDataDirectory(QStringLiteral("Models/current.bin")), "current");

    RecordingAlertPresenter presenter;
    ASSERT_TRUE(launch(presenter).ok());
    const QString recordings = MDP::appDataDirectory(QStringLiteral("Recordings"));
    EXPECT_EQ(readBytes(recordings + QStringLiteral("/a.m4a")), QByteArray("audio"));
    EXPECT_EQ(readBytes(recordings + QStringLiteral("/sub/b.txt")), QByteArray("text"));
    EXPECT_EQ(permissionsOf(recordings), 0700);
    EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/a.m4a")));  // the legacy data stays
    // An existing folder is never merged or overwritten.
    EXPECT_FALSE(QFileInfo::exists(MDP::appDataDirectory(QStringLiteral("Models/m.bin"))));
    EXPECT_TRUE(QFileInfo::exists(MDP::appDataDirectory(QStringLiteral("Models/current.bin"))));
    EXPECT_TRUE(QDir(MDP::appDataDirectory()).entryList({QStringLiteral(".*-migration-*")}, QDir::Hidden | QDir::AllEntries).isEmpty());
}

TEST_F(Guard, LegacyStoreIsBackedUpThenCopiedIntoPlace) {
    const QString legacy = MDP::legacyStorePath();
    QDir().mkpath(QFileInfo(legacy).absolutePath());
    makeStore(legacy, 5);
    const QByteArray legacyBytes = readBytes(legacy);

    RecordingAlertPresenter presenter;
    ASSERT_TRUE(launch(presenter).ok());
    EXPECT_TRUE(presenter.alerts().empty());
    EXPECT_TRUE(MDP::inspect(store).isHealthyWithExactly(5));
    EXPECT_EQ(permissionsOf(store), 0600);
    EXPECT_EQ(readBytes(legacy), legacyBytes);
    // The legacy file's own base, then the launch backup of the migrated store (a delta of it
    // or nothing, since the content is the same).
    const auto bases = MDP::listBackupFiles(MDP::backupsFolder(), QLatin1String(MDP::kBasePrefix), QStringLiteral(".sqlite"));
    ASSERT_GE(bases.size(), 1);
    EXPECT_TRUE(MDP::inspect(bases.last()).isHealthyWithExactly(5));
}

TEST_F(Guard, AnIncompatibleLegacyStoreAsksBeforeStartingEmpty) {
    const QString legacy = MDP::legacyStorePath();
    QDir().mkpath(QFileInfo(legacy).absolutePath());
    writeBytes(legacy, QByteArray(4096, 'L'));
    {
        RecordingAlertPresenter presenter({0});
        ASSERT_TRUE(launch(presenter).ok());
        ASSERT_EQ(presenter.alerts().size(), 1u);
        const auto& a = presenter.alerts()[0];
        EXPECT_EQ(a.title, QStringLiteral("Frühere Tavlo-Datenbank ist inkompatibel"));
        EXPECT_EQ(a.style, backup::Alert::Style::warning);
        EXPECT_TRUE(a.informativeText.endsWith(QStringLiteral("Details: SQLite integrity_check meldet einen Fehler.")));
    }
    RecordingAlertPresenter quitting({1});
    EXPECT_EQ(launch(quitting).error().kind, Kind::launchCancelled);
    EXPECT_EQ(readBytes(legacy), QByteArray(4096, 'L'));
}

TEST_F(Guard, AnotherStoreLocationMigratesNothing) {
    const QString legacy = MDP::legacyStorePath();
    QDir().mkpath(QFileInfo(legacy).absolutePath());
    makeStore(legacy, 5);
    QDir().mkpath(data.root() + QStringLiteral("/Quillbergcast/Recordings"));
    const QString other = data.root() + QStringLiteral("/elsewhere/default.store");
    RecordingAlertPresenter presenter;
    ASSERT_TRUE(MDP::prepareStoreForLaunch(other, std::nullopt, presenter).ok());
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_FALSE(QFileInfo::exists(MDP::appDataDirectory(QStringLiteral("Recordings"))));
}

// A launch backup whose last steps go on beside the start-up holds the store as the guard found
// it, whatever is written once the guard has returned; the next run of the writer (the quit's)
// waits for it and records those writes as a delta of it. A store without its log beside it is
// read one reader after the other, and its backup is done when the guard returns.
TEST_F(Guard, ALaunchBackupEndingAfterwardsHoldsTheStoreAsTheGuardFoundIt) {
    for (const bool logLeftBeside : {true, false}) {
        SCOPED_TRACE(logLeftBeside ? "log and index left beside the store" : "no log beside the store");
        QDir(MDP::appDataDirectory()).removeRecursively();
        QDir().mkpath(MDP::appDataDirectory());
        {
            StoreFile s(store);
            int persist = logLeftBeside ? 1 : 0;
            sqlite3_file_control(s.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            s.addRecordings(4, 20000);
        }
        ASSERT_EQ(QFileInfo::exists(store + QStringLiteral("-wal")), logLeftBeside);
        RecordingAlertPresenter presenter;
        ASSERT_TRUE(MDP::prepareStoreForLaunch(store, std::nullopt, presenter, MDP::LaunchBackupEnd::afterwards).ok());
        StoreFile(store).addRecordings(1, 300);  // the program at work while the backup ends
        auto next = MDP::writeBackup(store, MDP::backupsFolder(), false);
        MDP::finishLaunchBackup();
        ASSERT_TRUE(next.ok()) << next.error().description().toStdString();
        ASSERT_EQ(next->kind, MDP::BackupOutcome::Kind::delta);
        const QStringList bases = MDP::listBackupFiles(MDP::backupsFolder(), QLatin1String(MDP::kBasePrefix), QStringLiteral(".sqlite"));
        ASSERT_EQ(bases.size(), 1);
        EXPECT_TRUE(MDP::inspect(bases[0]).isHealthyWithExactly(4));
        const QString rebuilt = data.root() + QStringLiteral("/rebuilt-%1.sqlite").arg(logLeftBeside);
        ASSERT_TRUE(MDP::restoreChain(next->file, MDP::backupsFolder(), rebuilt).ok());
        EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(5));
        EXPECT_TRUE(presenter.alerts().empty());
    }
}
