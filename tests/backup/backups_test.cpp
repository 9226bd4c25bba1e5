// The backup writer, the checkpoint rule, the listings and the pruning, on real store files.

#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "backup/protection/delta.h"
#include "backup/protection/inspection.h"
#include "backup/protection/restore.h"
#include "store_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <future>
#include <memory>
#include <thread>

namespace MDP = backup;
using Kind = MDP::ProtectionError::Kind;
using Outcome = MDP::BackupOutcome::Kind;
using namespace backup_test;

namespace {

class Backups : public ::testing::Test {
protected:
    void SetUp() override {
        store = dir.file(QStringLiteral("default.store"));
        folder = dir.file(QStringLiteral("app/DatabaseBackups"));
    }
    MDP::BackupOutcome backup(bool forceBase = false) {
        auto r = MDP::writeBackup(store, folder, forceBase);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description().toStdString());
        return r.ok() ? *r : MDP::BackupOutcome{};
    }
    QStringList bases() const { return MDP::listBackupFiles(folder, QLatin1String(MDP::kBasePrefix), QStringLiteral(".sqlite")); }
    QStringList deltas() const { return MDP::listBackupFiles(folder, QLatin1String(MDP::kDeltaPrefix), QStringLiteral(".delta")); }
    QString baseOf(const QString& delta) const { return MDP::readDeltaHeader(delta)->baseName; }

    IsolatedData data;
    testing_support::TempFolder dir;
    QString store;
    QString folder;
};

QString today() { return MDP::backupTimestamp().left(8); }

}  // namespace

TEST_F(Backups, ABaseThenDeltasThatChainInTime) {
    StoreFile live(store);
    live.addRecordings(5);
    const auto first = backup();
    EXPECT_EQ(first.kind, Outcome::base);
    EXPECT_EQ(permissionsOf(folder), 0700);
    EXPECT_EQ(permissionsOf(first.file), 0600);
    EXPECT_TRUE(QFileInfo(first.file).fileName().startsWith(QStringLiteral("QuillbergcastMacBase-") + today()));

    live.addRecordings(2);
    const auto second = backup();
    ASSERT_EQ(second.kind, Outcome::delta);
    EXPECT_GT(second.changedPages, 0u);
    EXPECT_EQ(permissionsOf(second.file), 0600);
    auto h2 = MDP::readDeltaHeader(second.file);
    EXPECT_EQ(h2->baseName, QFileInfo(first.file).fileName());
    EXPECT_EQ(h2->parentName, QFileInfo(first.file).fileName());

    live.addRecordings(1);
    const auto third = backup();
    ASSERT_EQ(third.kind, Outcome::delta);
    EXPECT_EQ(MDP::readDeltaHeader(third.file)->parentName, QFileInfo(second.file).fileName());

    const QString rebuilt = dir.file(QStringLiteral("rebuilt.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(third.file, folder, rebuilt).ok());
    EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(8));
    // Only published files are visible; every temporary is gone.
    EXPECT_EQ(visibleNames(folder).size(), 3);
    EXPECT_TRUE(temporaries(folder).isEmpty()) << temporaries(folder).join(QLatin1Char(' ')).toStdString();
}

// Whether a run may trust the store's look depends on how long ago the store was written (a look
// taken within moments of a write is never trusted). Both sides are set here by the file's time,
// not left to how fast the machine runs the test: a store written long ago (the run leaves its
// account, ".last-run", and the next run trusts it) and one written just now (every run compares
// in full). Neither writes a backup or leaves a working file when nothing changed.
TEST_F(Backups, NothingIsWrittenWhenNothingChanged) {
    const auto setTime = [&](qint64 secondsAgo) {
        const struct timespec when = secondsAgo > 0 ? timespec{QDateTime::currentSecsSinceEpoch() - secondsAgo, 0} : timespec{0, UTIME_NOW};
        const struct timespec times[2] = {when, when};
        for (const QString& f : QStringList{store, store + QStringLiteral("-wal")}) {
            if (QFileInfo::exists(f)) {
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(f).constData(), times, 0), 0);
            }
        }
    };
    const auto everything = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); };
    for (const bool settled : {true, false}) {
        SCOPED_TRACE(settled ? "written long ago" : "written just now");
        QDir(folder).removeRecursively();
        QFile::remove(store);
        makeStore(store, 3);
        setTime(settled ? 60 : 0);
        ASSERT_EQ(backup().kind, Outcome::base);
        const auto before = everything();
        EXPECT_EQ(before.contains(QStringLiteral(".last-run")), settled);
        for (int run = 0; run < 2; ++run) {
            if (!settled) setTime(0);
            const auto again = backup();
            EXPECT_EQ(again.kind, Outcome::unchanged);
            EXPECT_TRUE(again.file.isEmpty());
            EXPECT_EQ(everything(), before);
        }
    }
}

TEST_F(Backups, AnEmptyOrUnsoundStoreIsNeverBackedUp) {
    makeStore(store, 0);
    auto r = MDP::writeBackup(store, folder, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::snapshotVerificationFailed);
    EXPECT_FALSE(QFileInfo::exists(folder));
    auto due = MDP::checkpointIfDue(store, folder);
    ASSERT_TRUE(due.ok());
    EXPECT_FALSE(*due);

    writeBytes(store, QByteArray(5000, 'z'));
    EXPECT_EQ(MDP::writeBackup(store, folder, false).error().kind, Kind::snapshotVerificationFailed);
}

TEST_F(Backups, ForcedBaseGetsTheLaterDeltas) {
    StoreFile live(store);
    live.addRecordings(2);
    const auto first = backup();
    const auto forced = backup(true);
    ASSERT_EQ(forced.kind, Outcome::base);
    EXPECT_NE(forced.file, first.file);
    EXPECT_EQ(bases().size(), 2);
    live.addRecordings(1);
    const auto delta = backup();
    ASSERT_EQ(delta.kind, Outcome::delta);
    EXPECT_EQ(baseOf(delta.file), QFileInfo(forced.file).fileName());
}

TEST_F(Backups, TheFirstBackupOfAUtcDayStartsANewBase) {
    makeStore(store, 2);
    QDir().mkpath(folder);
    // Yesterday's chain, intact.
    const QString yesterday = QStringLiteral("%1/QuillbergcastMacBase-%2.sqlite")
                                  .arg(folder, MDP::backupTimestamp(QDateTime::currentDateTimeUtc().addDays(-1)));
    ASSERT_TRUE(MDP::snapshot(store, yesterday).ok());
    EXPECT_EQ(backup().kind, Outcome::base);
    EXPECT_EQ(bases().size(), 2);
}

TEST_F(Backups, AChangedPageSizeStartsANewBase) {
    {
        StoreFile live(store, {.wal = true, .pageSize = 4096});
        live.addRecordings(3);
    }
    backup();
    {
        StoreFile live(store);
        live.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
        live.exec(QStringLiteral("PRAGMA page_size=1024"));
        live.exec(QStringLiteral("VACUUM"));
    }
    ASSERT_EQ(*MDP::sqlitePageSize(store), 1024);
    EXPECT_EQ(backup().kind, Outcome::base);
    EXPECT_EQ(bases().size(), 2);
}

TEST_F(Backups, ABrokenChainStartsANewBaseInsteadOfStoppingBackups) {
    StoreFile live(store);
    live.addRecordings(2);
    const auto base = backup();
    live.addRecordings(2);
    const auto delta = backup();
    ASSERT_EQ(delta.kind, Outcome::delta);
    // The newest delta loses its last byte: its chain can no longer be rebuilt.
    QByteArray bytes = readBytes(delta.file);
    bytes.chop(1);
    writeBytes(delta.file, bytes);

    live.addRecordings(1);
    const auto next = backup();
    ASSERT_EQ(next.kind, Outcome::base);
    live.addRecordings(1);
    const auto after = backup();
    ASSERT_EQ(after.kind, Outcome::delta);
    EXPECT_EQ(baseOf(after.file), QFileInfo(next.file).fileName());
    Q_UNUSED(base);
}

TEST_F(Backups, BadlyNamedBasesAreNeverChosenOrPruned) {
    makeStore(store, 2);
    QDir().mkpath(folder);
    const QStringList odd = {QStringLiteral("QuillbergcastMacBase-%1.sqlite").arg(today()),
                             QStringLiteral("QuillbergcastMacBase-%1x010203-000.sqlite").arg(today())};
    for (const QString& name : odd) ASSERT_TRUE(MDP::snapshot(store, folder + QLatin1Char('/') + name).ok());
    // Nine older days of proper bases, so pruning runs and would reach the odd names.
    for (int d = 20; d < 29; ++d) {
        ASSERT_TRUE(QFile::copy(folder + QLatin1Char('/') + odd[0], QStringLiteral("%1/QuillbergcastMacBase-201001%2-000000-000.sqlite").arg(folder).arg(d)));
    }
    const auto outcome = backup();
    EXPECT_EQ(outcome.kind, Outcome::base);  // neither odd name counted as today's base
    for (const QString& name : odd) EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();
}

TEST_F(Backups, PruningKeepsTheNewestEightDays) {
    QDir().mkpath(folder);
    const QString sourceStore = dir.file(QStringLiteral("template.store"));
    makeStore(sourceStore, 1);
    auto base = [&](const QString& stamp) {
        const QString path = QStringLiteral("%1/QuillbergcastMacBase-%2.sqlite").arg(folder, stamp);
        EXPECT_TRUE(QFile::copy(sourceStore, path));
        return path;
    };
    auto deltaOf = [&](const QString& basePath, const QString& stamp) {
        const QString path = QStringLiteral("%1/QuillbergcastMacDelta-%2-X.delta").arg(folder, stamp);
        const QString name = QFileInfo(basePath).fileName();
        EXPECT_TRUE(MDP::writeDelta(basePath, basePath, name, name, path).ok());
        return path;
    };

    // Nine days with one base each; the oldest day goes with its readable deltas.
    QStringList all;
    for (int day = 1; day <= 9; ++day) all << base(QStringLiteral("202403%1-120000-000").arg(day, 2, 10, QLatin1Char('0')));
    const QString oldDelta = deltaOf(all[0], QStringLiteral("20240301-130000-000"));
    const QString keptDelta = deltaOf(all[1], QStringLiteral("20240302-130000-000"));
    const QString unreadable = QStringLiteral("%1/QuillbergcastMacDelta-20240301-140000-000-Y.delta").arg(folder);
    writeBytes(unreadable, "not a delta");
    MDP::pruneBackups(folder);
    EXPECT_FALSE(QFileInfo::exists(all[0]));
    EXPECT_FALSE(QFileInfo::exists(oldDelta));
    EXPECT_TRUE(QFileInfo::exists(keptDelta));
    EXPECT_TRUE(QFileInfo::exists(unreadable));
    for (int i = 1; i < 9; ++i) EXPECT_TRUE(QFileInfo::exists(all[i]));

    // Two bases on each of the newest four days and one on each of four older days: each base
    // takes one of the eight places, so only the newest four days survive.
    for (const QString& f : visibleNames(folder)) QFile::remove(folder + QLatin1Char('/') + f);
    QStringList newer, older;
    for (int day = 11; day <= 14; ++day) {
        newer << base(QStringLiteral("202404%1-010000-000").arg(day)) << base(QStringLiteral("202404%1-020000-000").arg(day));
    }
    for (int day = 1; day <= 4; ++day) older << base(QStringLiteral("2024040%1-010000-000").arg(day));
    MDP::pruneBackups(folder);
    for (const QString& f : newer) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    for (const QString& f : older) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
}

TEST_F(Backups, CheckpointRunsOnlyWhenTheNewestBackupIsOldEnough) {
    StoreFile live(store);
    live.addRecordings(2);
    ASSERT_TRUE(*MDP::checkpointIfDue(store, folder));  // no backups yet
    const QString base = bases().front();
    live.addRecordings(1);

    struct Case {
        const char* name;
        qint64 newestAge;  // seconds from now of the newest backup's modification time
        bool due;
    };
    for (const Case c : {Case{"just written", 0, false}, Case{"899 s old", -899, false}, Case{"901 s old", -901, true},
                         Case{"dated 600 s ahead", 600, false}, Case{"dated a day ahead", 86400, true}}) {
        for (const QString& f : bases() + deltas()) setModificationTime(f, c.newestAge);
        auto due = MDP::checkpointIfDue(store, folder);
        ASSERT_TRUE(due.ok()) << c.name;
        EXPECT_EQ(*due, c.due) << c.name;
        live.addRecordings(1);
    }
    Q_UNUSED(base);
}

TEST_F(Backups, ListingsSortByNameAndByDate) {
    QDir().mkpath(folder);
    const QStringList names = {QStringLiteral("QuillbergcastMacBase-20240101-000000-000.sqlite"),
                               QStringLiteral("QuillbergcastMacBase-20240103-000000-000.sqlite"),
                               QStringLiteral("QuillbergcastMacDelta-20240102-000000-000-A.delta")};
    for (const QString& n : names) writeBytes(folder + QLatin1Char('/') + n, "x");
    QDir().mkpath(folder + QStringLiteral("/QuillbergcastMacBase-20249999-000000-000.sqlite"));  // a folder: not a backup
    writeBytes(folder + QStringLiteral("/.current-X.sqlite"), "x");
    setModificationTime(folder + QLatin1Char('/') + names[0], -10);
    setModificationTime(folder + QLatin1Char('/') + names[1], -30);
    setModificationTime(folder + QLatin1Char('/') + names[2], -20);

    const QStringList listed = bases();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed[0].endsWith(names[1]));
    const auto byDate = MDP::listBackupsByDate(folder);
    ASSERT_EQ(byDate.size(), 3u);
    EXPECT_TRUE(byDate[0].first.endsWith(names[0]));
    EXPECT_TRUE(byDate[1].first.endsWith(names[2]));
    EXPECT_TRUE(byDate[2].first.endsWith(names[1]));
    EXPECT_TRUE(MDP::listBackupFiles(dir.file(QStringLiteral("nowhere")), QStringLiteral("a"), QStringLiteral("b")).isEmpty());
}

TEST_F(Backups, ConcurrentRunsTakeTurns) {
    StoreFile live(store);
    live.addRecordings(4);
    std::vector<MDP::Result<MDP::BackupOutcome>> results;
    std::mutex m;
    std::thread a([&] {
        auto r = MDP::writeBackup(store, folder, false);
        std::lock_guard<std::mutex> l(m);
        results.push_back(r);
    });
    std::thread b([&] {
        auto r = MDP::writeBackup(store, folder, false);
        std::lock_guard<std::mutex> l(m);
        results.push_back(r);
    });
    a.join();
    b.join();
    ASSERT_EQ(results.size(), 2u);
    for (const auto& r : results) EXPECT_TRUE(r.ok());
    // One base, the other run found it and had nothing to add.
    EXPECT_EQ(bases().size(), 1);
    EXPECT_EQ(deltas().size(), 0);
}

TEST_F(Backups, AWorkingCopyDeletedAfterTheRunIsGoneBeforeTheNextRun) {
    StoreFile live(store);
    live.addRecordings(4, 3000);
    // Base, delta and a run with nothing changed, each leaving its working copy to the thread.
    for (const Outcome expected : {Outcome::base, Outcome::delta, Outcome::unchanged}) {
        if (expected == Outcome::delta) live.addRecordings(2, 3000);
        auto r = MDP::writeBackup(store, folder, false, MDP::WorkingCopyRemoval::afterwards);
        ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
        EXPECT_EQ(r->kind, expected);
        // The next run starts only once the last working copy is gone.
        MDP::finishWorkingCopyRemoval();
        EXPECT_TRUE(temporaries(folder).isEmpty()) << temporaries(folder).join(QLatin1Char(' ')).toStdString();
    }
    ASSERT_EQ(deltas().size(), 1);
    const QString rebuilt = dir.file(QStringLiteral("rebuilt.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(deltas().front(), folder, rebuilt).ok());
    EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(6));
}

// A run that finds the store as the previous run of the process left it (nothing written to the
// store since, the chain's newest backup still the file that run wrote) ends after its snapshot
// check. Every write, a store put in the place of the old one, and a newest backup that is gone
// or another file make the run compare again, and the chain then ends in the store's state.
TEST_F(Backups, NothingChangedIsTrustedOnlyWhileStoreAndNewestBackupStayAsTheyWere) {
    struct Case {
        const char* name;
        bool wal;
        std::function<void(StoreFile&, const QString& newestDelta)> change;
        Outcome expected;
    };
    const auto rewriteTitles = [](StoreFile& s, const QString&) { s.exec(QStringLiteral("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'Neu'")); };
    const Case cases[] = {
        {"nothing written", true, [](StoreFile&, const QString&) {}, Outcome::unchanged},
        {"a commit to the log", true, [](StoreFile& s, const QString&) { s.addRecordings(1, 300); }, Outcome::delta},
        {"a commit with a rollback journal", false, rewriteTitles, Outcome::delta},
        {"a commit checkpointed into the file", true,
         [&](StoreFile& s, const QString& d) {
             rewriteTitles(s, d);
             s.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
         },
         Outcome::delta},
        {"another store in its place", true,
         [this](StoreFile& s, const QString&) {
             s.close();
             const QString other = dir.file(QStringLiteral("other.store"));
             makeStore(other, 31);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(store).constData()), 0);
         },
         Outcome::delta},
        {"the newest delta gone", true, [](StoreFile&, const QString& d) { ASSERT_TRUE(QFile::remove(d)); }, Outcome::delta},
        {"the newest delta another file", true,
         [](StoreFile&, const QString& d) {
             const QByteArray bytes = readBytes(d);
             ASSERT_TRUE(QFile::remove(d));
             writeBytes(d, QByteArray(bytes.size(), 'x'));
         },
         Outcome::delta},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = dir.file(QStringLiteral("case%1/default.store").arg(i));
        folder = dir.file(QStringLiteral("case%1/DatabaseBackups").arg(i++));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
        // The files as the store leaves them a while after its last write.
        const auto settle = [&] {
            for (const char* suffix : {"", "-wal", "-journal"}) {
                if (QFileInfo::exists(store + QLatin1String(suffix))) setModificationTime(store + QLatin1String(suffix), -10);
            }
        };
        StoreFile writer(store, {.wal = c.wal});
        writer.addRecordings(20, 3000);
        settle();
        ASSERT_EQ(backup().kind, Outcome::base);
        writer.addRecordings(5, 3000);
        settle();
        const auto first = backup();
        ASSERT_EQ(first.kind, Outcome::delta);
        ASSERT_EQ(backup().kind, Outcome::unchanged);

        c.change(writer, first.file);
        if (c.expected != Outcome::unchanged) settle();
        const auto names = visibleNames(folder);
        const auto run = backup();
        EXPECT_EQ(run.kind, c.expected);
        if (c.expected == Outcome::unchanged) {
            EXPECT_EQ(visibleNames(folder), names);
            continue;
        }
        // The chain's newest backup is the store as it is now, byte for byte.
        const QString rebuilt = dir.file(QStringLiteral("rebuilt%1.sqlite").arg(i));
        const QString now = dir.file(QStringLiteral("now%1.sqlite").arg(i));
        ASSERT_TRUE(MDP::restoreChain(run.file, folder, rebuilt).ok());
        ASSERT_TRUE(MDP::snapshot(store, now).ok());
        EXPECT_EQ(readBytes(rebuilt), readBytes(now));
        EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(MDP::inspect(store).recordingCount()));
    }
}

// A caller's own check handed to the run: the run reads the store beside it, but a check that
// fails leaves nothing, a backups folder that did not exist included, and remembers nothing.
TEST_F(Backups, ARunWhoseCallersCheckFailsWritesNothing) {
    makeStore(store, 5);
    const auto hidden = [this] {
        return QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression(QStringLiteral("^\\.")));
    };
    const auto failing = [] { return std::async(std::launch::deferred, [] { return false; }).share(); };

    auto r = MDP::writeBackup(store, folder, false, MDP::BackupRun{MDP::WorkingCopyRemoval::withinRun, failing()});
    ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
    EXPECT_EQ(r->kind, Outcome::declined);
    EXPECT_FALSE(QFileInfo::exists(folder)) << "no folder for a run that writes nothing";

    ASSERT_EQ(backup().kind, Outcome::base);
    const QStringList before = visibleNames(folder);
    for (const auto removal : {MDP::WorkingCopyRemoval::withinRun, MDP::WorkingCopyRemoval::afterwards}) {
        StoreFile(store).addRecordings(1);  // a change the declined run would otherwise record
        r = MDP::writeBackup(store, folder, false, MDP::BackupRun{removal, failing()});
        MDP::finishWorkingCopyRemoval();
        ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
        EXPECT_EQ(r->kind, Outcome::declined);
        EXPECT_EQ(visibleNames(folder), before);
        EXPECT_TRUE(hidden().isEmpty()) << hidden().join(QLatin1Char(' ')).toStdString();
    }
    // A check that passes lets the run go on as without one.
    const auto passing = std::async(std::launch::deferred, [] { return true; }).share();
    r = MDP::writeBackup(store, folder, false, MDP::BackupRun{MDP::WorkingCopyRemoval::withinRun, passing});
    ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
    EXPECT_EQ(r->kind, Outcome::delta);
    const QString rebuilt = dir.file(QStringLiteral("rebuilt.sqlite"));
    ASSERT_TRUE(MDP::restoreChain(r->file, folder, rebuilt).ok());
    EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(7));
}

// A state damaged where only the inspection sees it (pages of zeros over the tables, after a
// change) gives a delta that the chain's comparison finds equal to it: whether the delta is
// written from the chain or from the digests of the last run, the run publishes nothing of it and
// leaves no working file.
TEST_F(Backups, ADeltaOfAStateThatFailsItsInspectionIsNeverPublished) {
    for (const bool fromDigests : {false, true}) {
        SCOPED_TRACE(fromDigests ? "from the digests" : "from the chain");
        QDir(folder).removeRecursively();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(store + QLatin1String(suffix));
        makeStore(store, 40);
        ASSERT_EQ(backup().kind, Outcome::base);
        StoreFile(store).addRecordings(3, 2000);
        MDP::BackupRun run;
        run.keepsPageDigests = fromDigests;
        ASSERT_EQ(MDP::writeBackup(store, folder, false, run)->kind, Outcome::delta);
        StoreFile(store).addRecordings(3, 2000);
        {
            QFile f(store);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(4096));
            ASSERT_EQ(f.write(QByteArray(4096 * 2, '\0')), 4096 * 2);
        }
        const QStringList names = visibleNames(folder);
        auto r = MDP::writeBackup(store, folder, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, Kind::snapshotVerificationFailed);
        EXPECT_EQ(visibleNames(folder), names);
        EXPECT_TRUE(temporaries(folder).isEmpty()) << temporaries(folder).join(QLatin1Char(' ')).toStdString();
    }
}

// A run that trusts the store to be unchanged still inspects it: a store damaged in place behind
// the same name, size and time fails the run. A log that a connection opened and left empty is
// no change; one that holds a commit is.
TEST_F(Backups, TheNothingChangedStopStillInspectsTheStoreAndSeesThroughTheLog) {
    const auto settle = [this] {
        for (const char* suffix : {"", "-wal", "-journal"}) {
            if (QFileInfo::exists(store + QLatin1String(suffix))) setModificationTime(store + QLatin1String(suffix), -10);
        }
    };
    struct Case {
        const char* name;
        std::function<void()> between;
        Outcome expected;
    };
    std::unique_ptr<StoreFile> reader;
    const Case cases[] = {
        {"a connection opened, nothing written", [&] { reader = std::make_unique<StoreFile>(store); reader->recordingCount(); }, Outcome::unchanged},
        {"a commit to the log", [&] { reader->addRecordings(1, 300); }, Outcome::delta},
        {"the connection closed again", [&] { reader.reset(); }, Outcome::unchanged},
    };
    makeStore(store, 12);  // closed: no log beside it
    settle();
    ASSERT_EQ(backup().kind, Outcome::base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.between();
        settle();
        const auto run = backup();
        EXPECT_EQ(run.kind, c.expected);
        if (c.expected == Outcome::delta) {
            const QString rebuilt = dir.file(QStringLiteral("rebuilt-%1.sqlite").arg(deltas().size()));
            ASSERT_TRUE(MDP::restoreChain(run.file, folder, rebuilt).ok());
            EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(13));
        }
    }

    // Damage behind the same look: pages of zeros over the tables, the time put back.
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
    auto r = MDP::writeBackup(store, folder, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::snapshotVerificationFailed);
    EXPECT_EQ(visibleNames(folder), names);
}

// Inspections and the snapshot read a store side by side: one nobody has open, whose log index
// the first reader must rebuild (its log left beside it, or removed as a last connection that
// closes removes it), and one a writer has open. None of them may take the other readers' busy
// moments for a damaged store or a failed copy.
TEST_F(Backups, ReadersSideBySideNeverTakeEachOthersBusyMomentsForFailures) {
    struct Case {
        const char* name;
        bool writerOpen;
        int persistLog;
    };
    for (const Case c : {Case{"nobody has it open, log and index left", false, 1}, Case{"nobody has it open, log removed", false, 0},
                         Case{"a writer has it open", true, 1}}) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("%1-%2").arg(c.writerOpen).arg(c.persistLog);
        store = dir.file(name + QStringLiteral("/default.store"));
        folder = dir.file(name + QStringLiteral("/DatabaseBackups"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
        std::unique_ptr<StoreFile> writer = std::make_unique<StoreFile>(store);
        int persist = c.persistLog;
        sqlite3_file_control(writer->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        for (int round = 0; round < 12; ++round) {
            if (!writer) writer = std::make_unique<StoreFile>(store);
            sqlite3_file_control(writer->handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            writer->addRecordings(3, 2000);
            if (!c.writerOpen) writer.reset();
            if (!c.writerOpen && !c.persistLog) {
                ASSERT_FALSE(QFileInfo::exists(store + QStringLiteral("-wal")));
            }
            ASSERT_TRUE(MDP::SideBySideReaders::open(store)) << "a reader makes the index and holds it";
            const qint64 expected = 3 * (round + 1);
            const auto check = std::async(std::launch::async, [this, expected] { return MDP::inspect(store).isHealthyWithExactly(expected); }).share();
            auto r = MDP::writeBackup(store, folder, false, MDP::BackupRun{MDP::WorkingCopyRemoval::withinRun, check});
            ASSERT_TRUE(r.ok()) << "round " << round << ": " << r.error().description().toStdString();
            ASSERT_TRUE(check.get()) << "round " << round;
            ASSERT_EQ(r->kind, round == 0 ? Outcome::base : Outcome::delta) << "round " << round;
        }
        const QString rebuilt = dir.file(QStringLiteral("rebuilt-%1.sqlite").arg(name));
        ASSERT_TRUE(MDP::restoreChain(deltas().front(), folder, rebuilt).ok());
        EXPECT_TRUE(MDP::inspect(rebuilt).isHealthyWithExactly(36));
    }
}

// What a run leaves for the next process: a later process (the next start after a quit) trusts
// the store to be unchanged only while it and the chain's newest backup look as that run left
// them; every change, another store in its place, and an account that is damaged or names
// another store make it compare in full, and the chain then ends in the store's state.
TEST_F(Backups, TheNextProcessTrustsTheLastRunOnlyWhileNothingChanged) {
    const auto runInChild = [this] {
        QProcess child;
        child.start(QStringLiteral(QBC_BACKUP_CHILD), {QStringLiteral("backup-once"), store, folder});
        EXPECT_TRUE(child.waitForFinished(60000));
        const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
        return std::make_pair(QString::fromUtf8(words.value(0)), QString::fromUtf8(words.value(1)));
    };
    const auto settle = [this] {
        for (const char* suffix : {"", "-wal", "-journal"}) {
            if (QFileInfo::exists(store + QLatin1String(suffix))) setModificationTime(store + QLatin1String(suffix), -10);
        }
    };
    const QString account = [this]() -> QString { return folder + QStringLiteral("/.last-run"); }();
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing written", [] {}, "unchanged"},
        {"a commit", [this] { StoreFile(store).addRecordings(2, 500); }, "delta"},
        {"another store in its place",
         [this] {
             const QString other = dir.file(QStringLiteral("other.store"));
             makeStore(other, 17);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(store).constData()), 0);
         },
         "delta"},
        {"a damaged account and a commit",
         [&] {
             writeBytes(account, "database x\nfile 1 2 3\n");
             StoreFile(store).addRecordings(1, 500);
         },
         "delta"},
        {"an account of another store and a commit",
         [&] {
             QByteArray text = readBytes(account);
             text.replace(QByteArray("database " + store.toUtf8().toBase64()), QByteArray("database " + QByteArray("/elsewhere").toBase64()));
             writeBytes(account, text);
             StoreFile(store).addRecordings(1, 500);
         },
         "delta"},
    };
    makeStore(store, 9);
    settle();
    ASSERT_EQ(runInChild().first, QStringLiteral("base"));
    ASSERT_TRUE(QFileInfo::exists(account));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        settle();
        const QStringList names = visibleNames(folder);
        const auto [kind, file] = runInChild();
        ASSERT_EQ(kind, QLatin1String(c.expected));
        if (kind == QLatin1String("unchanged")) {
            EXPECT_EQ(visibleNames(folder), names);
            continue;
        }
        const QString rebuilt = dir.file(QStringLiteral("rebuilt-%1.sqlite").arg(names.size()));
        const QString now = dir.file(QStringLiteral("now-%1.sqlite").arg(names.size()));
        ASSERT_TRUE(MDP::restoreChain(file, folder, rebuilt).ok());
        ASSERT_TRUE(MDP::snapshot(store, now).ok());
        EXPECT_EQ(readBytes(rebuilt), readBytes(now));
    }
    // Hidden from every listing.
    EXPECT_FALSE(visibleNames(folder).contains(QStringLiteral(".last-run")));
}

namespace {
QStringList* g_warnings = nullptr;
QStringList* g_stages = nullptr;
void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (g_warnings && type == QtWarningMsg) g_warnings->append(message);
    if (g_stages && message.startsWith(QLatin1String("Backup run stages"))) g_stages->append(message);
}
}  // namespace

// A process that keeps the digests of its runs' pages writes every later delta from them, and
// every chain rebuilds the store byte for byte, through growth, removal, a vacuum and large
// texts. A page of the base changed on the disk behind the digests (one that no later delta
// brings) is noticed by the comparison of the new chain: the delta is written again from the
// chain, and its rebuild is still the store.
TEST_F(Backups, DeltasWrittenFromTheDigestsOfTheLastRunRebuildTheStore) {
    MDP::BackupRun keep;
    keep.keepsPageDigests = true;
    const auto run = [&] {
        auto r = MDP::writeBackup(store, folder, false, keep);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description().toStdString());
        return r.ok() ? *r : MDP::BackupOutcome{};
    };
    const auto rebuildsTheStore = [&](const MDP::BackupOutcome& o) {
        const QString rebuilt = dir.file(QStringLiteral("rebuilt-") + QFileInfo(o.file).fileName());
        const QString now = dir.file(QStringLiteral("now-") + QFileInfo(o.file).fileName());
        return MDP::restoreChain(o.file, folder, rebuilt).ok() && MDP::snapshot(store, now).ok() &&
               readBytes(rebuilt) == readBytes(now);
    };
    makeStore(store, 60);
    ASSERT_EQ(run().kind, Outcome::base);

    // Each change made through a connection that is closed again: the file is then the whole state.
    const std::function<void(StoreFile&)> changes[] = {
        [](StoreFile& s) { s.addRecordings(3, 3000); },  // from the digests the base was read back for
        [](StoreFile& s) { s.addRecordings(2, 3000); },
        [](StoreFile& s) { s.removeRecordings(10); },
        [](StoreFile& s) { s.exec(QStringLiteral("VACUUM")); },
        [](StoreFile& s) { s.addNotes(5, 20000); },
    };
    MDP::BackupOutcome last;
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        {
            StoreFile live(store);
            changes[i](live);
        }
        QStringList stages;
        g_stages = &stages;
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        last = run();
        qInstallMessageHandler(previous);
        g_stages = nullptr;
        ASSERT_EQ(last.kind, Outcome::delta);
        EXPECT_TRUE(rebuildsTheStore(last));
        ASSERT_EQ(stages.size(), 1);
        EXPECT_TRUE(stages.front().contains(QLatin1String("from the digests"))) << stages.front().toStdString();
    }

    // A page of the base that the chain's state still takes from it, changed on the disk.
    const qint64 ps = 4096;
    const QString baseFile = bases().front();
    QByteArray baseBytes = readBytes(baseFile);
    const QByteArray stored = readBytes(store);
    qint64 page = -1;
    {
        auto chain = MDP::ChainReader::open(last.file, folder);
        ASSERT_TRUE(chain.ok());
        QByteArray read(ps, Qt::Uninitialized);
        for (qint64 p = 1; p < std::min<qint64>(baseBytes.size(), stored.size()) / ps && page < 0; ++p) {
            ASSERT_TRUE((*chain)->readPages(p, 1, read.data()).ok());
            if (read == baseBytes.mid(p * ps, ps)) page = p;
        }
    }
    ASSERT_GE(page, 0);
    baseBytes[page * ps + 200] = static_cast<char>(baseBytes[page * ps + 200] ^ 0x10);
    writeBytes(baseFile, baseBytes);
    {
        StoreFile live(store);
        live.addRecordings(1, 3000);
    }
    QStringList warnings;
    g_warnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    const auto again = run();
    qInstallMessageHandler(previous);
    g_warnings = nullptr;
    ASSERT_EQ(again.kind, Outcome::delta);
    EXPECT_TRUE(rebuildsTheStore(again));
    EXPECT_EQ(warnings.filter(QStringLiteral("written again")).size(), 1) << warnings.join(QLatin1Char('\n')).toStdString();
}
