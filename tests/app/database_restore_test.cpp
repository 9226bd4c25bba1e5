// A restore chosen on the page "Datenbank & Sicherung" is installed by the program's own start:
// the launch guard with the handler the start installs runs it before the store opens, and the
// library comes back as it was exported, its audio files byte for byte.

#include "ui/settings/database_fixture.h"

#include "app/startup.h"
#include "backup/protection/guard.h"
#include "store/library_store.h"

namespace {

using namespace settings_testing;

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST_F(DatabaseTest, TheNextStartInstallsTheScheduledRestoreAudioIncluded) {
    const QUuid kept = add({QStringLiteral("Vor der Sicherung"), 0});
    save();
    const QString audio = store::recordingsDirectory() + QLatin1Char('/') + store->recording(kept)->audioFilename();
    QByteArray original;
    for (int i = 0; i < 5000; ++i) original.append(static_cast<char>((i * 31 + 7) % 251));
    writeBytes(audio, original);
    openPage(services());
    exportOnce(files.file(QStringLiteral("Sicherung.zip")));

    // After the export: a new recording, and the kept one's audio replaced.
    add({QStringLiteral("Nach der Sicherung"), 60});
    save();
    writeBytes(audio, QByteArray("edited afterwards"));

    archiveToOpen = files.file(QStringLiteral("Sicherung.zip"));
    click(QStringLiteral("Aus ZIP wiederherstellen …"));
    enterPassphrase(kPassphrase, std::nullopt, QStringLiteral("Entschlüsseln"));
    waitForRun();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return alertTitle() == QStringLiteral("Gesamte Datenbank ersetzen?"); }));
    answerAlert(QStringLiteral("Ersetzen und neu starten"));
    ASSERT_EQ(quitRequests, 1);

    // The program ends, and starts again.
    window.reset();
    store.reset();
    backup::RecordingAlertPresenter presenter;
    const app::LaunchOutcome launch = app::openStoreForLaunch(presenter);
    backup::finishLaunchBackup();
    ASSERT_FALSE(launch.exitStatus.has_value()) << *launch.exitStatus;
    ASSERT_TRUE(launch.container);
    ASSERT_FALSE(presenter.alerts().empty());
    EXPECT_EQ(presenter.alerts().front().title, QStringLiteral("Datenbank wiederhergestellt"));
    store = std::make_unique<store::LibraryStore>(launch.container);
    QStringList titles;
    for (const auto& r : store->allRecordingPayloads()) titles << r.title.value_or(QString());
    EXPECT_EQ(titles, QStringList{QStringLiteral("Vor der Sicherung")});
    EXPECT_EQ(bytesOf(store::recordingsDirectory() + QLatin1Char('/') + store->recording(kept)->audioFilename()), original);
    EXPECT_FALSE(QFile::exists(backup::archive::archivesFolder() + QStringLiteral("/pending-database-archive.json")));
}

}  // namespace
