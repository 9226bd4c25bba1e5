// The quit handling: deferring for speaker-profile work, the final backup and the signals.

#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/guard.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "backup/protection/quit.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>
#include <future>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using backup::QuitHandler;

namespace MDP = backup;
using Decision = QuitHandler::QuitDecision;
using namespace backup_test;

namespace {

class FakeWork : public backup::SpeakerProfileWork {
public:
    explicit FakeWork(int tasks) : m_promises(static_cast<size_t>(tasks)) {
        for (auto& p : m_promises) p.start();
    }
    void setTerminating() override { terminating = true; }
    std::vector<backup::CancellableTask> speakerProfileTasks() const override {
        std::vector<backup::CancellableTask> tasks;
        for (size_t i = 0; i < m_promises.size(); ++i) {
            if (m_promises[i].future().isFinished()) continue;
            auto* self = const_cast<FakeWork*>(this);
            QFuture<void> done = m_promises[i].future();
            tasks.push_back({[self, i] { ++self->cancels[i]; }, [done] { return done.isFinished(); }});
        }
        return tasks;
    }
    void finish(size_t i) { m_promises[i].finish(); }

    bool terminating = false;
    std::map<size_t, int> cancels;

private:
    mutable std::vector<QPromise<void>> m_promises;
};

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) { captured << message; }

// The log of a final backup of `store` into `folder`, with the run's account of its stages (at
// debug level), which tells what it read.
QString finalSnapshotLog(const QString& store, const QString& folder) {
    backup::QuitHandler delegate;
    delegate.setLocations(store, folder);
    captured.clear();
    QLoggingCategory::setFilterRules(QStringLiteral("org.quillbergcast.app.backup.debug=true"));
    auto previous = qInstallMessageHandler(capture);
    delegate.finalSnapshot();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    return captured.join(QLatin1Char('\n'));
}

}  // namespace

TEST(QuitHandling, WithoutAStoreTerminationGoesAheadAtOnce) {
    backup::QuitHandler delegate;
    EXPECT_EQ(delegate.requestQuit(), Decision::now);
    QObject owner;
    FakeWork work(0);
    delegate.setBackendStore(&owner, &work);
    EXPECT_EQ(delegate.requestQuit(), Decision::now);
    EXPECT_TRUE(work.terminating);
}

TEST(QuitHandling, RunningSpeakerProfileTasksDeferTerminationUntilTheyEnd) {
    backup::QuitHandler delegate;
    QObject owner;
    FakeWork work(2);
    delegate.setBackendStore(&owner, &work);
    int replies = 0;
    QObject::connect(&delegate, &backup::QuitHandler::laterQuitDecided, [&](bool go) {
        EXPECT_TRUE(go);
        ++replies;
    });

    EXPECT_EQ(delegate.requestQuit(), Decision::later);
    EXPECT_TRUE(work.terminating);
    EXPECT_EQ(work.cancels[0], 1);
    EXPECT_EQ(work.cancels[1], 1);
    EXPECT_TRUE(delegate.isWaitingForSpeakerProfiling());
    // A second request while waiting cancels again but starts no second waiter.
    EXPECT_EQ(delegate.requestQuit(), Decision::later);

    work.finish(1);
    spin(60);
    EXPECT_EQ(replies, 0);  // the first task is still running
    work.finish(0);
    spin(60);
    EXPECT_EQ(replies, 1);
    EXPECT_FALSE(delegate.isWaitingForSpeakerProfiling());
}

TEST(QuitHandling, AStoreThatWentAwayCountsAsNone) {
    backup::QuitHandler delegate;
    FakeWork work(1);
    {
        QObject owner;
        delegate.setBackendStore(&owner, &work);
    }
    EXPECT_EQ(delegate.requestQuit(), Decision::now);
    EXPECT_FALSE(work.terminating);
}

TEST(FinalSnapshot, WrittenOnlyForASoundStoreWithRecordings) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    backup::QuitHandler delegate;
    delegate.setLocations(store, folder);

    delegate.aboutToQuit();  // no store at all
    makeStore(store, 0);
    delegate.aboutToQuit();
    EXPECT_FALSE(QFileInfo::exists(folder));

    StoreFile(store).addRecordings(2);
    delegate.aboutToQuit();
    EXPECT_EQ(MDP::listBackupsByDate(folder).size(), 1u);
}

TEST(FinalSnapshot, AFailureIsLoggedAndDoesNotStopTheEnd) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    makeStore(store, 2);
    writeBytes(dir.file(QStringLiteral("blocked")), "a file where the folder should be");
    backup::QuitHandler delegate;
    delegate.setLocations(store, dir.file(QStringLiteral("blocked")));
    captured.clear();
    auto previous = qInstallMessageHandler(capture);
    delegate.finalSnapshot();
    qInstallMessageHandler(previous);
    ASSERT_EQ(captured.size(), 1);
    EXPECT_TRUE(captured[0].startsWith(QStringLiteral("Final database snapshot could not be created: "))) << captured[0].toStdString();
    // The next start is told why (the note beside the store).
    QFile note(MDP::finalBackupFailureNotePath(store));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(captured[0].endsWith(QString::fromUtf8(note.readAll()))) << captured[0].toStdString();
}

// The quit finds the store as a run of its own process last read it (the launch backup, say):
// there is no backup to write of it, and it is not read again. Any other run reads it, and so
// finds damage that kept the file's look.
TEST(FinalSnapshot, AStoreAsThisProcessLastReadItIsNotReadAgainAtQuit) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    makeStore(store, 3);
    const auto settle = [&] {
        for (const char* suffix : {"", "-wal", "-journal"}) {
            if (QFileInfo::exists(store + QLatin1String(suffix))) setModificationTime(store + QLatin1String(suffix), -10);
        }
    };
    settle();
    auto first = MDP::writeBackup(store, folder, false);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->kind, MDP::BackupOutcome::Kind::base);

    // Pages of zeros over the tables, the file's time put back: the same look.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(store).constData(), &before), 0);
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(4096));
        ASSERT_EQ(f.write(QByteArray(4096 * 2, '\0')), 4096 * 2);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(store).constData(), times, 0), 0);
    const QStringList names = visibleNames(folder);

    const QString log = finalSnapshotLog(store, folder);
    EXPECT_TRUE(log.contains(QStringLiteral("unchanged since this process's last run"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral(" inspection "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Final database snapshot"))) << log.toStdString();
    EXPECT_EQ(visibleNames(folder), names);

    auto checked = MDP::writeBackup(store, folder, false);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().kind, MDP::ProtectionError::Kind::snapshotVerificationFailed);
    EXPECT_EQ(visibleNames(folder), names);
}

// After a change made while the program ran, the final backup writes its delta from the digests
// its process's launch backup left, and the chain it ends rebuilds the store as it is.
TEST(FinalSnapshot, AfterAnOutsideChangeTheDeltaComesFromTheLaunchBackupsDigests) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    makeStore(store, 30);
    const auto change = [&](int recordings) {
        {
            StoreFile live(store);
            live.addRecordings(recordings, 2000);
        }
        for (const char* suffix : {"", "-wal", "-journal"}) {
            if (QFileInfo::exists(store + QLatin1String(suffix))) setModificationTime(store + QLatin1String(suffix), -10);
        }
    };
    change(0);
    ASSERT_EQ(MDP::writeBackup(store, folder, false)->kind, MDP::BackupOutcome::Kind::base);
    change(2);
    MDP::BackupRun launch;
    launch.keepsPageDigests = true;
    ASSERT_EQ(MDP::writeBackup(store, folder, false, launch)->kind, MDP::BackupOutcome::Kind::delta);
    change(3);
    const QStringList before = visibleNames(folder);

    const QString log = finalSnapshotLog(store, folder);
    EXPECT_TRUE(log.contains(QStringLiteral("delta written from the digests"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("written again"))) << log.toStdString();

    QStringList added = visibleNames(folder);
    for (const QString& name : before) added.removeAll(name);
    ASSERT_EQ(added.size(), 1);
    const QString rebuilt = dir.file(QStringLiteral("rebuilt.sqlite"));
    const QString now = dir.file(QStringLiteral("now.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(QDir(folder).filePath(added.front()), folder, rebuilt).ok());
    ASSERT_TRUE(MDP::snapshot(store, now).ok());
    EXPECT_EQ(readBytes(rebuilt), readBytes(now));
}

namespace {

struct ChildRun {
    QString output;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
};

ChildRun runUntilSignalled(const QString& store, const QString& folder, int taskMs, std::vector<int> toSend) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_BACKUP_CHILD), {QStringLiteral("quit-on-signal"), store, folder, QString::number(taskMs)});
    EXPECT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("ready") && child.waitForReadyRead(10000)) out += child.readAll();
    for (int s : toSend) {
        testing_support::signalProcess(child, s);
        QThread::msleep(30);
    }
    EXPECT_TRUE(child.waitForFinished(15000));
    out += child.readAll();
    return {QString::fromUtf8(out), child.exitCode(), child.exitStatus()};
}

}  // namespace

TEST(QuitSignals, SigtermEndsTheLoopCleanlyWithAFinalBackup) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    makeStore(store, 3);
    const ChildRun run = runUntilSignalled(store, folder, -1, {SIGTERM});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("final snapshot")));
    EXPECT_EQ(MDP::listBackupsByDate(folder).size(), 1u);
}

TEST(QuitSignals, SigintWaitsForSpeakerProfilingBeforeTheFinalBackup) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    makeStore(store, 3);
    // A second signal while waiting changes nothing.
    const ChildRun run = runUntilSignalled(store, folder, 300, {SIGINT, SIGTERM});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QStringList lines = run.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const auto at = [&](const char* line) { return lines.indexOf(QString::fromLatin1(line)); };
    ASSERT_GE(at("cancelled"), 0) << run.output.toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("cancelled")), 1);
    EXPECT_LT(at("cancelled"), at("task ended"));
    EXPECT_LT(at("task ended"), at("final snapshot"));
    EXPECT_EQ(lines.count(QStringLiteral("final snapshot")), 1);
    EXPECT_EQ(MDP::listBackupsByDate(folder).size(), 1u);
}

namespace {

// The hidden working files of backup runs in a folder, with their permission bits.
std::map<QString, int> workingFiles(const QString& folder) {
    static const QRegularExpression working(QStringLiteral("^\\.(current|parent|verify|inspect|delta)-"));
    std::map<QString, int> found;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return found;
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!working.match(name).hasMatch()) continue;
        struct stat st;
        if (::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0) found[name] = st.st_mode & 0777;
    }
    ::closedir(dir);
    return found;
}

// Starts the quit handling in a child, asks it to quit and kills it as soon as a working file
// whose name starts with `stage` shows: true when it was killed there (the run may also have
// ended first). `modes` gets the working files seen at that moment.
bool killDuringTheFinalBackup(const QString& store, const QString& folder, const QString& stage, std::map<QString, int>& modes) {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(QBC_BACKUP_CHILD), {QStringLiteral("quit-on-signal"), store, folder, QStringLiteral("-1")});
    EXPECT_TRUE(child.waitForStarted());
    QByteArray out;
    while (!out.contains("ready") && child.waitForReadyRead(10000)) out += child.readAll();
    testing_support::signalProcess(child, SIGTERM);
    bool killed = false;
    QElapsedTimer waited;
    waited.start();
    while (!killed && child.state() == QProcess::Running && waited.elapsed() < 20000) {
        const auto now = workingFiles(folder);
        if (std::any_of(now.begin(), now.end(), [&](const auto& f) { return f.first.startsWith(stage); })) {
            testing_support::signalProcess(child, SIGKILL);
            killed = true;
            modes.insert(now.begin(), now.end());
            break;
        }
        ::usleep(200);
        child.waitForFinished(0);
    }
    if (child.state() != QProcess::NotRunning) {
        EXPECT_TRUE(child.waitForFinished(15000));
    }
    return killed && child.exitStatus() == QProcess::CrashExit;
}

}  // namespace

TEST(QuitSignals, AKillDuringTheFinalBackupLeavesPrivateWorkingFilesThatTheNextStartRemoves) {
    IsolatedData data;
    QDir().mkpath(MDP::appDataDirectory());
    const QString store = MDP::storePath();
    const QString folder = MDP::backupsFolder();
    {
        StoreFile live(store);
        live.addRecordings(3000, 6000);
    }
    // Today's base: the final backups below write deltas.
    ASSERT_TRUE(MDP::writeBackup(store, folder, false).ok());

    // Killed while the delta is written or checked (a run reads a store it can hold in place, so
    // it makes no copy of it first); every run finds a change to back up.
    std::map<QString, int> seen;
    int kills = 0;
    // Two rounds, each killing a run at the same stage: the second finds the first one's leavings.
    for (const QString& stage : {QStringLiteral(".delta-"), QStringLiteral(".delta-")}) {
        bool killed = false;
        for (int attempt = 0; attempt < 10 && !killed; ++attempt) {
            StoreFile(store).addRecordings(20, 6000);
            killed = killDuringTheFinalBackup(store, folder, stage, seen);
        }
        EXPECT_TRUE(killed) << stage.toStdString();
        kills += killed;
    }
    ASSERT_GT(kills, 0);
    // What the kills left behind: deltas in the making, none of them readable by anyone but the
    // owner (the sweep of copies of the store is shown by the table below).
    const auto left = workingFiles(folder);
    ASSERT_FALSE(left.empty());
    EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const auto& f) { return f.first.startsWith(QLatin1String(".delta-")); }));
    for (const auto& [name, mode] : seen) EXPECT_EQ(mode, 0600) << name.toStdString();
    for (const auto& [name, mode] : left) EXPECT_EQ(mode, 0600) << name.toStdString();
    const size_t backupsBefore = MDP::listBackupsByDate(folder).size();

    // A start sweeps them away and keeps every backup; the store is sound and backed up again.
    backup::RecordingAlertPresenter presenter;
    ASSERT_TRUE(MDP::prepareStoreForLaunch(store, std::nullopt, presenter).ok());
    MDP::finishWorkingCopyRemoval();
    EXPECT_TRUE(presenter.alerts().empty());
    EXPECT_TRUE(workingFiles(folder).empty());
    EXPECT_EQ(MDP::listBackupsByDate(folder).size(), backupsBefore + 1);
    EXPECT_TRUE(MDP::inspect(store).isHealthyWithAtLeast(3000));
}

TEST(QuitSignals, TheSweepLeavesBackupsAndOtherFilesAlone) {
    testing_support::TempFolder dir;
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    QDir().mkpath(folder);
    const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    const QStringList doomed{".current-" + id + ".sqlite", ".current-" + id + ".sqlite-journal", ".parent-" + id + ".sqlite",
                             ".verify-" + id + ".sqlite-wal", ".inspect-" + id + ".sqlite", ".delta-" + id + ".delta",
                             ".parent-" + id.toLower() + ".sqlite-shm", ".last-run.tmp-ab12cd"};
    const QStringList kept{".last-run", "QuillbergcastMacBase-20250301-093000-000.sqlite",
                           "QuillbergcastMacDelta-20250301-094500-000-" + id + ".delta", ".current-" + id + ".sqlite.bak",
                           ".current-not-a-uuid.sqlite", "current-" + id + ".sqlite", ".delta-" + id + ".delta.keep",
                           ".inspect-" + id + ".sqlite-wal2", ".verify-" + id.left(35) + ".sqlite", ".delta-" + id + ".sqlite"};
    for (const QString& name : doomed + kept) writeBytes(folder + QLatin1Char('/') + name, "x");
    // A folder of a working file's name is nothing a run left.
    QDir().mkpath(folder + "/.current-" + id.toLower() + ".sqlite");
    QStringList removed = MDP::removeLeftoverWorkingFiles(folder);
    removed.sort();
    QStringList expected = doomed;
    expected.sort();
    EXPECT_EQ(removed, expected);
    QStringList remaining = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    remaining.sort();
    QStringList expectedRemaining = kept;
    expectedRemaining << ".current-" + id.toLower() + ".sqlite";
    expectedRemaining.sort();
    EXPECT_EQ(remaining, expectedRemaining);
}

// A start right after a quit meets the ending program's final backup still going: its guard waits
// for it before it takes the folder's working files for what ended runs left, and the final
// backup holds the folder from before its start returns (the program lets a later start take
// over right after), letting go as it ends. The test holds the folder as the other process would.
TEST(QuitSignals, AStartRightAfterAQuitWaitsForTheFinalBackup) {
    IsolatedData data;
    QDir().mkpath(MDP::appDataDirectory());
    const QString store = MDP::storePath();
    const QString folder = MDP::backupsFolder();
    StoreFile(store).addRecordings(3);
    ASSERT_TRUE(MDP::writeBackup(store, folder, false).ok());
    const QString going = folder + QStringLiteral("/.delta-0F8FAD5B-D9CB-469F-A165-70867728950E.delta");
    writeBytes(going, "a delta the ending program is writing");

    auto ending = std::make_unique<MDP::BackupFolderLock>(folder);
    ASSERT_TRUE(ending->held());
    backup::RecordingAlertPresenter presenter;
    auto start = std::async(std::launch::async, [&] { return MDP::prepareStoreForLaunch(store, std::nullopt, presenter).ok(); });
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(QFileInfo::exists(going));
    ending.reset();
    EXPECT_TRUE(start.get());
    MDP::finishWorkingCopyRemoval();
    EXPECT_FALSE(QFileInfo::exists(going));
    EXPECT_TRUE(presenter.alerts().empty());

    // The quit's side: its final backup takes the folder before it returns, and writes nothing
    // while another process holds it.
    StoreFile(store).addRecordings(2, 100);
    const size_t before = MDP::listBackupsByDate(folder).size();
    backup::QuitHandler delegate;
    delegate.setLocations(store, folder);
    ending = std::make_unique<MDP::BackupFolderLock>(folder);
    auto quit = std::async(std::launch::async, [&] { delegate.beginFinalSnapshot(); });
    EXPECT_EQ(quit.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(MDP::listBackupsByDate(folder).size(), before);
    ending.reset();
    quit.get();
    delegate.finishFinalSnapshot();
    EXPECT_EQ(MDP::listBackupsByDate(folder).size(), before + 1);
    // Let go of at its end: a start finds the folder free.
    EXPECT_TRUE(MDP::BackupFolderLock(folder).held());
}
