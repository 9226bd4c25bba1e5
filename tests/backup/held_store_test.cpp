// A store held still and read in place by a backup run: when it can be held, that its state stays
// as it was while the store is written, and that a run's delta of it is the store byte for byte.

#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/held_store.h"
#include "backup/protection/inspection.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <vector>

namespace MDP = backup;
using Outcome = MDP::BackupOutcome::Kind;
using namespace backup_test;

namespace {

// The bytes a snapshot (SQLite's online backup) makes of the store as it is now.
QByteArray snapshotBytes(const QString& store, const QString& into) {
    EXPECT_TRUE(MDP::snapshot(store, into).ok());
    const QByteArray bytes = readBytes(into);
    MDP::removeDatabaseFile(into);
    return bytes;
}

QByteArray heldBytes(const MDP::HeldStore& held) {
    QByteArray bytes(static_cast<qsizetype>(held.size()), '\0');
    EXPECT_TRUE(held.read(bytes.data(), held.size(), 0).ok());
    return bytes;
}

QStringList workingCopies(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral(".current-*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

// Whatever the log holds (frames still to be copied back, all copied back, a store grown in the
// log, no log at all), the held state is byte for byte the snapshot SQLite's online backup makes.
TEST(HeldStore, HoldsAStoreInWhateverStateItsLogIsAndGivesTheSnapshotsBytes) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString snap = dir.file(QStringLiteral("snapshot.sqlite"));
    const auto heldIsSnapshot = [&](int recordings) {
        auto held = MDP::HeldStore::hold(store);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(heldBytes(*held), snapshotBytes(store, snap));
        EXPECT_TRUE(held->inspect().isHealthyWithExactly(recordings));
    };
    {
        StoreFile live(store);
        live.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        live.addRecordings(30, 3000);
        {
            SCOPED_TRACE("frames still in the log, the store grown in it");
            heldIsSnapshot(30);
        }
        live.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        ASSERT_GT(QFile(store + QStringLiteral("-wal")).size(), 0);
        {
            SCOPED_TRACE("every frame copied back, the log as long as before");
            heldIsSnapshot(30);
        }
        live.exec(QStringLiteral("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'Neu' WHERE Z_PK % 3 = 0"));
        live.removeRecordings(4);
        {
            SCOPED_TRACE("later frames of pages the file and earlier frames hold");
            heldIsSnapshot(26);
        }
    }
    {
        SCOPED_TRACE("closed by its last connection, the log gone");
        heldIsSnapshot(26);
    }

    // A store in rollback-journal mode, a file that is no database, a missing file: not held.
    const QString journal = dir.file(QStringLiteral("journal.store"));
    makeStore(journal, 3, StoreFile::Options{false, 4096});
    EXPECT_EQ(MDP::HeldStore::hold(journal), nullptr);
    const QString junk = dir.file(QStringLiteral("junk.store"));
    writeBytes(junk, QByteArray(8192, 'x'));
    EXPECT_EQ(MDP::HeldStore::hold(junk), nullptr);
    EXPECT_EQ(MDP::HeldStore::hold(dir.file(QStringLiteral("missing.store"))), nullptr);
}

TEST(HeldStore, TheHeldStateStaysAsItWasWhileTheStoreIsWrittenAndCheckpointed) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    makeStore(store, 5);
    const QByteArray before = readBytes(store);
    const QByteArray copied = snapshotBytes(store, dir.file(QStringLiteral("snapshot.sqlite")));
    auto held = MDP::HeldStore::hold(store);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->size(), before.size());
    // The held state in the very bytes a snapshot makes of it.
    EXPECT_EQ(heldBytes(*held), copied);

    StoreFile live(store);
    live.addRecordings(40, 3000);
    // A checkpoint copies nothing back while the state is held; the file keeps its bytes.
    int logFrames = -1, copiedBack = -1;
    sqlite3_wal_checkpoint_v2(live.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedBack);
    EXPECT_GT(logFrames, 0);
    EXPECT_EQ(copiedBack, 0);
    EXPECT_EQ(readBytes(store), before);
    EXPECT_EQ(heldBytes(*held), copied);
    EXPECT_TRUE(held->inspect().isHealthyWithExactly(5));
    EXPECT_EQ(live.recordingCount(), 45);

    // A copy of the held state is that state, and opens without side files.
    const QString copy = dir.file(QStringLiteral("copy.sqlite"));
    ASSERT_TRUE(held->copyTo(copy, false).ok());
    EXPECT_EQ(readBytes(copy), copied);
    EXPECT_TRUE(MDP::inspect(copy).isHealthyWithExactly(5));
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-wal")));

    // Let go, the checkpoint goes on.
    held.reset();
    sqlite3_wal_checkpoint_v2(live.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedBack);
    EXPECT_EQ(copiedBack, logFrames);
    EXPECT_NE(readBytes(store), before);
}

// A run on a store that can be held writes its delta from the store in place, with no working
// copy, and lets the store be used as soon as its checks passed: what is committed then is not in
// that backup, and the chain is the store as it was, byte for byte.
TEST(HeldStore, ARunReadsAHeldStoreInPlaceAndBacksUpTheStateItFound) {
    IsolatedData data;
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    const QString folder = dir.file(QStringLiteral("DatabaseBackups"));
    makeStore(store, 5);
    auto base = MDP::writeBackup(store, folder, false);
    ASSERT_TRUE(base.ok());
    ASSERT_EQ(base->kind, Outcome::base);
    {
        StoreFile live(store);
        live.addRecordings(7, 2000);
    }
    const QByteArray found = snapshotBytes(store, dir.file(QStringLiteral("snapshot.sqlite")));

    StoreFile later(store);
    QStringList copiesWhenTold;
    bool told = false;
    const auto run = MDP::writeBackup(store, folder, false, MDP::BackupRun{MDP::WorkingCopyRemoval::withinRun, {}, [&] {
                                          told = true;
                                          copiesWhenTold = workingCopies(folder);
                                          later.addRecordings(3, 2000);  // the program opens the store and saves
                                      }});
    ASSERT_TRUE(run.ok()) << run.error().description().toStdString();
    ASSERT_EQ(run->kind, Outcome::delta);
    EXPECT_TRUE(told);
    EXPECT_TRUE(copiesWhenTold.isEmpty()) << copiesWhenTold.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(workingCopies(folder).isEmpty());

    const QString rebuilt = dir.file(QStringLiteral("rebuilt.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(run->file, folder, rebuilt).ok());
    EXPECT_EQ(readBytes(rebuilt), found);
    EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(12));
    EXPECT_EQ(later.recordingCount(), 15);

    // The saves made meanwhile are in the next run's delta.
    later.close();
    auto next = MDP::writeBackup(store, folder, false);
    ASSERT_TRUE(next.ok());
    ASSERT_EQ(next->kind, Outcome::delta);
    const QString rebuiltNext = dir.file(QStringLiteral("rebuilt-next.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(next->file, folder, rebuiltNext).ok());
    EXPECT_TRUE(MDP::inspect(rebuiltNext).isHealthyWithExactly(15));
}

// Whoever waits to begin its own work until the run's inspection reads (the launch: what it loads
// would hold up the start of the inspection's thread) is told once, on the inspection's thread,
// before the verdict, whether the store is held still or copied first.
TEST(HeldStore, TheInspectionsBeginningIsToldOnceBeforeItsVerdict) {
    for (const bool wal : {true, false}) {
        SCOPED_TRACE(wal ? "held still" : "rollback journal, copied");
        IsolatedData data;
        testing_support::TempFolder dir;
        const QString store = dir.file(QStringLiteral("default.store"));
        makeStore(store, 3, StoreFile::Options{wal, 4096});
        std::vector<std::string> events;
        std::thread::id begunOn, judgedOn;
        MDP::BackupRun run{MDP::WorkingCopyRemoval::withinRun, {}, {}, [&](const MDP::StoreState& s) {
                               judgedOn = std::this_thread::get_id();
                               events.push_back(s.isHealthyWithExactly(3) ? "verdict" : "wrong verdict");
                           }};
        run.inspectionBegun = [&] {
            begunOn = std::this_thread::get_id();
            events.push_back("begun");
        };
        ASSERT_TRUE(MDP::writeBackup(store, dir.file(QStringLiteral("DatabaseBackups")), false, run).ok());
        EXPECT_EQ(events, (std::vector<std::string>{"begun", "verdict"}));
        EXPECT_EQ(begunOn, judgedOn);
    }
}
