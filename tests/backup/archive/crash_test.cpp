#include "data_set.h"

#include "backup/archive/export.h"
#include "backup/archive/restore.h"
#include "backup/archive/verify.h"
#include "backup/protection/file_ops.h"
#include "backup/protection/guard.h"
#include "backup/protection/locations.h"
#include "common/testing.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <random>

using namespace backup::archive;
using namespace archive_test;
using testing_support::TempFolder;

namespace {

const QString kInterrupted =
    QStringLiteral("Eine unterbrochene Wiederherstellung wurde zurückgerollt. Der bisherige Datenbestand wurde wiederhergestellt.");

// One archive of data set A, verified once; every trial copies its staging folder into a fresh
// data set B and schedules it.
class RestoreCrash : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new TempFolder;
        useDataFolder(root->file("A"));
        populate({3, "A", 0});
        pictureA = new Picture(picture());
        ASSERT_TRUE(exportArchive(root->file("a.zip"), kPassphrase).ok());
        auto staged = importArchive(root->file("a.zip"), kPassphrase);
        ASSERT_TRUE(staged.ok());
        stagingID = staged->stagingID;
        stagingTemplate = archivesFolder() + "/" + stagingFolderName(stagingID);
    }
    static void TearDownTestSuite() {
        delete pictureA;
        delete root;
    }
    void TearDown() override {
        setRestoreStepHook({});
        backup::setPendingRestoreHandler({});
    }

    // A fresh B with A scheduled; its picture.
    Picture prepareB(const QString& name) {
        const QString folder = root->file(name);
        useDataFolder(folder);
        populate({2, "B", 0});
        Picture b = picture();
        EXPECT_TRUE(createPrivateDirectory(archivesFolder()).ok());
        EXPECT_TRUE(backup::fileops::copyTree(stagingTemplate, archivesFolder() + "/" + stagingFolderName(stagingID)).ok());
        EXPECT_TRUE(schedulePendingRestore(stagingID).ok());
        return b;
    }

    // The next launch through the guard, then the one after it.
    void expectOneWholeSet(const Picture& b, const QString& trial) {
        installPendingRestoreHandler();
        backup::RecordingAlertPresenter presenter;
        auto launched = backup::prepareStoreForLaunch(backup::storePath(), std::nullopt, presenter);
        const Picture now = picture();
        if (!launched.ok()) {
            EXPECT_EQ(launched.error().description(), kInterrupted) << qPrintable(trial);
            EXPECT_EQ(now, b) << qPrintable(trial);
        } else {
            EXPECT_EQ(now, *pictureA) << qPrintable(trial);
        }
        backup::RecordingAlertPresenter second;
        EXPECT_TRUE(backup::prepareStoreForLaunch(backup::storePath(), std::nullopt, second).ok()) << qPrintable(trial);
        EXPECT_EQ(picture(), now) << qPrintable(trial);
        EXPECT_FALSE(QFile::exists(archivesFolder() + "/database-archive-transaction.json")) << qPrintable(trial);
    }

    static inline TempFolder* root = nullptr;
    static inline Picture* pictureA = nullptr;
    static inline QUuid stagingID;
    static inline QString stagingTemplate;
};

QString childPath() { return QStringLiteral(QBC_ARCHIVE_RESTORE_CHILD); }

}  // namespace

TEST_F(RestoreCrash, KilledAfterEachMoveTheNextLaunchHasOneWholeSet) {
    const QStringList steps{"moved:store",       "moved:recordings",     "moved:speaker-profiles",     "journal:installing",
                            "installed:store",   "installed:recordings", "journal:validating",         "installed:speaker-profiles",
                            "removed:pending",   "removed:journal"};
    int n = 0;
    for (const QString& step : steps) {
        const Picture b = prepareB(QStringLiteral("B%1").arg(n++));
        QProcess child;
        child.start(childPath(), {backup::appDataDirectory(), step});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (!out.contains("at ") && !out.contains("done") && child.waitForReadyRead(20000)) out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains(QByteArray("at " + step.toUtf8()))) << out.constData();
        child.kill();  // SIGKILL
        child.waitForFinished();
        expectOneWholeSet(b, step);
        if (step == QLatin1String("removed:journal")) EXPECT_EQ(picture(), *pictureA);
        else EXPECT_EQ(picture(), b) << qPrintable(step);
    }
}

// Hidden files in the archives folder and in its quarantine folders (not in what they hold of a
// data set): what a write of the restore's own that never reached its name left.
QStringList hiddenFilesUnder(const QString& folder) {
    QStringList found;
    QStringList folders{folder};
    for (const QString& name : QDir(folder).entryList({QStringLiteral("Quarantine-*")}, QDir::Dirs)) folders << folder + '/' + name;
    for (const QString& f : folders) {
        for (const QString& name : QDir(f).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (name.startsWith(QLatin1Char('.'))) found << f + '/' + name;
        }
    }
    return found;
}

TEST_F(RestoreCrash, KilledBetweenItsJournalsWriteAndRenameTheNextLaunchSweepsTheWrite) {
    // Each of the three journal writes: the first before anything moved (the next launch installs
    // the restore anew), the others with the journal before them in place (rolled back).
    const QStringList steps{"journal:written:movingPrevious", "journal:written:installing", "journal:written:validating"};
    int n = 0;
    for (const QString& step : steps) {
        const Picture b = prepareB(QStringLiteral("J%1").arg(n++));
        QProcess child;
        child.start(childPath(), {backup::appDataDirectory(), step});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (!out.contains("at ") && !out.contains("done") && child.waitForReadyRead(20000)) out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains(QByteArray("at " + step.toUtf8()))) << out.constData();
        const QStringList written = hiddenFilesUnder(archivesFolder());
        ASSERT_EQ(written.size(), 1) << qPrintable(written.join(' '));
        EXPECT_TRUE(platform::files::isTemporaryName(QFileInfo(written.first()).fileName())) << qPrintable(written.first());
        child.kill();  // SIGKILL
        child.waitForFinished();
        expectOneWholeSet(b, step);
        EXPECT_EQ(picture(), step.endsWith(QLatin1String("movingPrevious")) ? *pictureA : b) << qPrintable(step);
        const QStringList left = hiddenFilesUnder(archivesFolder());
        EXPECT_TRUE(left.isEmpty()) << qPrintable(step) << ": " << qPrintable(left.join(' '));
    }
}

TEST_F(RestoreCrash, KilledAtRandomMomentsTheNextLaunchHasOneWholeSet) {
    std::mt19937 rng(20240607);
    for (int i = 0; i < 8; ++i) {
        const Picture b = prepareB(QStringLiteral("R%1").arg(i));
        QProcess child;
        child.start(childPath(), {backup::appDataDirectory(), QStringLiteral("random")});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForReadyRead(20000));
        ::usleep(static_cast<useconds_t>(rng() % 40000));
        child.kill();
        child.waitForFinished();
        expectOneWholeSet(b, QStringLiteral("random %1").arg(i));
    }
}

// A failure in the middle rolls back; a rollback that fails itself leaves the journal for the
// next launch, which rolls back then.
TEST_F(RestoreCrash, AFailedRollbackIsReportedAndFinishedAtTheNextLaunch) {
    const Picture b = prepareB(QStringLiteral("F"));
    setRestoreStepHook([](const QString& step) -> platform::Status {
        if (step == QLatin1String("installed:recordings") || step == QLatin1String("rollback:recordings")) {
            return platform::fail(QStringLiteral("eingespeister Fehler bei ") + step);
        }
        return {};
    });
    backup::RecordingAlertPresenter presenter;
    auto r = applyPendingRestore(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ArchiveError::Kind::rollbackFailed);
    EXPECT_EQ(r.error().description(), QStringLiteral("Die Wiederherstellung ist fehlgeschlagen und die automatische Rücksicherung konnte "
                                                      "nicht abgeschlossen werden: eingespeister Fehler bei rollback:recordings"));
    EXPECT_TRUE(QFile::exists(archivesFolder() + "/database-archive-transaction.json"));
    setRestoreStepHook({});
    expectOneWholeSet(b, QStringLiteral("rollback failed"));
    EXPECT_EQ(picture(), b);

    // A failure with a working rollback reports the failure itself and leaves no journal.
    const Picture c = prepareB(QStringLiteral("G"));
    setRestoreStepHook([](const QString& step) -> platform::Status {
        if (step == QLatin1String("installed:store")) return platform::fail(QStringLiteral("Platte voll"));
        return {};
    });
    auto failed = applyPendingRestore(presenter);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().description(), QStringLiteral("Platte voll"));
    EXPECT_EQ(picture(), c);
    EXPECT_FALSE(hasStagingFolder());
    EXPECT_FALSE(QFile::exists(archivesFolder() + "/database-archive-transaction.json"));
}

// A pending file that fails the checks before anything moves is set aside, so that the next
// launch is not locked out.
TEST_F(RestoreCrash, AFailedPendingRestoreDoesNotLockTheNextLaunchOut) {
    const Picture b = prepareB(QStringLiteral("H"));
    ASSERT_TRUE(platform::files::writeAtomically(archivesFolder() + "/pending-database-archive.json",
                                                 "{\"id\":\"" + stagingID.toString(QUuid::WithoutBraces).toUpper().toLatin1() +
                                                     "\",\"recordingCount\":3,\"stagedDirectory\":\"Staging-..\"}")
                    .ok());
    backup::RecordingAlertPresenter presenter;
    auto r = applyPendingRestore(presenter);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ArchiveError::Kind::invalidArchive);
    EXPECT_EQ(picture(), b);
    EXPECT_TRUE(QDir(archivesFolder()).entryList({QStringLiteral("Quarantine-*")}, QDir::Dirs).isEmpty());
    auto next = applyPendingRestore(presenter);
    ASSERT_TRUE(next.ok());
    EXPECT_FALSE(next->has_value());
    // At launch the unscheduled staging folder and stale work folders go.
    removeStaleArchiveFolders();
    EXPECT_FALSE(hasStagingFolder());
}
