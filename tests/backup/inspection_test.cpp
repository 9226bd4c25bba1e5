// Inspection and snapshots of store files, with real SQLite files.

#include "backup/protection/gathered_writes.h"
#include "backup/protection/inspection.h"
#include "backup/protection/locations.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>

namespace MDP = backup;
using namespace backup_test;

namespace {

struct Damage {
    const char* name;
    std::function<void(const QString&)> make;
    MDP::StoreState expected;
};

}  // namespace

TEST(Inspection, VerdictOnEveryKindOfFile) {
    testing_support::TempFolder dir;
    const auto withTableless = [](const QString& p) {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(p).constData(), &db);
        sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    const auto truncated = [](const QString& p) {
        {
            StoreFile s(p, {.wal = false});
            s.addRecordings(200, 400);
        }
        QByteArray bytes = readBytes(p);
        writeBytes(p, bytes.left(bytes.size() / 2 + 100));
    };
    const std::vector<Damage> cases = {
        {"missing", [](const QString&) {}, MDP::StoreState::missing()},
        {"empty library", [](const QString& p) { makeStore(p, 0); }, MDP::StoreState::healthy({0})},
        {"three recordings", [](const QString& p) { makeStore(p, 3); }, MDP::StoreState::healthy({3})},
        {"garbage bytes", [](const QString& p) { writeBytes(p, QByteArray(8192, 'x')); },
         MDP::StoreState::invalid(QStringLiteral("SQLite integrity_check meldet einen Fehler."))},
        {"zero-length file", [](const QString& p) { writeBytes(p, {}); },
         MDP::StoreState::invalid(QStringLiteral("Die Tabelle für Aufnahmen fehlt oder ist nicht lesbar."))},
        {"truncated store", truncated, MDP::StoreState::invalid(QStringLiteral("SQLite integrity_check meldet einen Fehler."))},
        // A place that cannot be read as a file, told in German.
        {"a folder in its place", [](const QString& p) { QDir().mkpath(p); }, MDP::StoreState::invalid(QStringLiteral("An dieser Stelle liegt ein Ordner, keine Datei."), MDP::StoreState::Cause::folder)},
        {"no recordings table", withTableless,
         MDP::StoreState::invalid(QStringLiteral("Die Tabelle für Aufnahmen fehlt oder ist nicht lesbar."))},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QString path = dir.file(QStringLiteral("case%1.store").arg(i++));
        c.make(path);
        const MDP::StoreState state = MDP::inspect(path);
        EXPECT_EQ(state.kind(), c.expected.kind()) << c.name;
        EXPECT_EQ(state.reason(), c.expected.reason()) << c.name << ": " << state.reason().toStdString();
        EXPECT_EQ(state.cause(), c.expected.cause()) << c.name;
        if (c.expected.isHealthy()) {
            EXPECT_EQ(state.recordingCount(), c.expected.recordingCount()) << c.name;
        }
    }
}

TEST(Inspection, NeverWritesTheInspectedFile) {
    testing_support::TempFolder dir;
    const QString path = dir.file(QStringLiteral("default.store"));
    makeStore(path, 5);
    const QByteArray before = readBytes(path);
    ASSERT_TRUE(MDP::inspect(path).isHealthyWithExactly(5));
    EXPECT_EQ(readBytes(path), before);
}

TEST(Snapshot, CopiesCommittedPagesOfTheWriteAheadLogIntoOneFile) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    StoreFile live(store);
    live.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    live.addRecordings(7);
    ASSERT_TRUE(QFile::exists(store + QStringLiteral("-wal")));
    ASSERT_GT(QFileInfo(store + QStringLiteral("-wal")).size(), 0);

    const QString copy = dir.file(QStringLiteral("copy.sqlite"));
    ASSERT_TRUE(MDP::snapshot(store, copy).ok());
    MDP::removeSidecarFiles(copy);
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("-wal")));
    EXPECT_TRUE(MDP::inspect(copy).isHealthyWithExactly(7));
    // Rollback-journal mode: header bytes 18 and 19 are 1, not 2 as in WAL mode.
    const QByteArray header = readBytes(copy).left(20);
    EXPECT_EQ(header.at(18), 1);
    EXPECT_EQ(header.at(19), 1);

    // Copies written ahead, or not forced to the disk at all, have the same bytes.
    for (const auto durability : {MDP::SnapshotDurability::writtenAhead, MDP::SnapshotDurability::temporary}) {
        const QString other = dir.file(QStringLiteral("other%1.sqlite").arg(static_cast<int>(durability)));
        ASSERT_TRUE(MDP::snapshot(store, other, durability).ok());
        MDP::removeSidecarFiles(other);
        EXPECT_EQ(readBytes(other), readBytes(copy));
    }
}

namespace {

// SQLite's own online backup, without this program's file layer: the copy to compare with.
QByteArray plainCopy(const QString& source, const QString& destination) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    sqlite3_open_v2(QFile::encodeName(source).constData(), &src, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open(QFile::encodeName(destination).constData(), &dst);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    EXPECT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
    sqlite3_backup_finish(b);
    sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(dst);
    sqlite3_close(src);
    return readBytes(destination);
}

}  // namespace

TEST(Snapshot, CopiesAreThoseOfSqlitesOwnBackupForEveryPageSize) {
    testing_support::TempFolder dir;
    struct Case {
        int pageSize;
        int recordings;
        int textBytes;
    };
    // Small pages, pages of the common size, the largest pages; stores of a few pages and of
    // many runs of gathered writes.
    const std::vector<Case> cases = {{1024, 3, 100}, {1024, 300, 2000}, {4096, 2, 50}, {4096, 400, 5000}, {65536, 40, 70000}};
    int i = 0;
    for (const Case& c : cases) {
        const QString store = dir.file(QStringLiteral("store%1.store").arg(i));
        {
            StoreFile live(store, {.wal = true, .pageSize = c.pageSize});
            live.addRecordings(c.recordings, c.textBytes);
            live.addNotes(c.recordings / 3, c.textBytes / 2);
            live.removeRecordings(c.recordings / 4);
        }
        const QString copy = dir.file(QStringLiteral("copy%1.sqlite").arg(i));
        ASSERT_TRUE(MDP::snapshot(store, copy, MDP::SnapshotDurability::temporary).ok()) << c.pageSize;
        MDP::removeSidecarFiles(copy);
        EXPECT_EQ(readBytes(copy), plainCopy(store, dir.file(QStringLiteral("plain%1.sqlite").arg(i)))) << c.pageSize << " " << c.recordings;
        EXPECT_TRUE(MDP::inspect(copy).isHealthy());
        ++i;
    }
}

// The fallback copy of a store that cannot be held still, through the file layer it is given
// (the snapshot's gathering one, SQLite's default one as the benchmark compares), is SQLite's
// own backup either way, private, and fails on a layer that does not exist.
TEST(Snapshot, TheOnlineCopyIsTheSameThroughEitherFileLayer) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    {
        StoreFile live(store, {.wal = true});
        live.addRecordings(120, 3000);
    }
    const QByteArray expected = plainCopy(store, dir.file(QStringLiteral("plain.sqlite")));
    struct Case {
        const char* vfs;
        MDP::SnapshotDurability durability;
    };
    const char* gathered = MDP::gatheredWritesVfs();
    ASSERT_NE(gathered, nullptr);
    const std::vector<Case> cases = {{gathered, MDP::SnapshotDurability::temporary},
                                     {gathered, MDP::SnapshotDurability::synced},
                                     {nullptr, MDP::SnapshotDurability::temporary},
                                     {nullptr, MDP::SnapshotDurability::synced}};
    int i = 0;
    for (const Case& c : cases) {
        const QString copy = dir.file(QStringLiteral("copy%1.sqlite").arg(i++));
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(c.vfs ? c.vfs : "default")).arg(static_cast<int>(c.durability));
        ASSERT_TRUE(MDP::onlineSnapshot(store, copy, c.durability, std::chrono::seconds(5), c.vfs).ok()) << qPrintable(label);
        MDP::removeSidecarFiles(copy);
        EXPECT_EQ(readBytes(copy), expected) << qPrintable(label);
        EXPECT_EQ(QFileInfo(copy).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFile::Permissions()) << qPrintable(label);
        EXPECT_TRUE(MDP::inspect(copy).isHealthyWithExactly(120)) << qPrintable(label);
    }

    const auto result = MDP::onlineSnapshot(store, dir.file(QStringLiteral("none.sqlite")), MDP::SnapshotDurability::temporary,
                                            std::chrono::seconds(5), "no-such-layer");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MDP::ProtectionError::Kind::sqlite);
}

TEST(Snapshot, AWriteThatFailsFailsTheCopy) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    {
        StoreFile live(store, {.wal = false});
        live.addRecordings(200, 4000);
    }
    // Files of this process may not grow past 256 KiB for a moment: every write beyond fails.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = MDP::snapshot(store, dir.file(QStringLiteral("copy.sqlite")), MDP::SnapshotDurability::temporary);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MDP::ProtectionError::Kind::sqlite);
}

TEST(Snapshot, ReplacesAnExistingDestinationCompletely) {
    testing_support::TempFolder dir;
    const QString source = dir.file(QStringLiteral("a.store"));
    const QString destination = dir.file(QStringLiteral("b.sqlite"));
    makeStore(source, 2);
    {
        StoreFile other(destination, {.wal = false});
        other.addRecordings(40, 2000);
        other.addNotes(10, 100);
    }
    ASSERT_TRUE(MDP::snapshot(source, destination).ok());
    EXPECT_TRUE(MDP::inspect(destination).isHealthyWithExactly(2));
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(destination).constData(), &db);
    EXPECT_EQ(MDP::queryInteger("SELECT COUNT(*) FROM ZMACBACKENDSTANDALONENOTE", db), 0);
    sqlite3_close(db);
}

TEST(Snapshot, GivesUpOnASourceThatStaysLocked) {
    testing_support::TempFolder dir;
    const QString source = dir.file(QStringLiteral("locked.store"));
    StoreFile writer(source, {.wal = false});
    writer.addRecordings(3);
    writer.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    writer.exec(QStringLiteral("INSERT INTO ZMACBACKENDRECORDING (ZTITLE) VALUES ('offen')"));

    const auto result = MDP::snapshot(source, dir.file(QStringLiteral("copy.sqlite")), std::chrono::milliseconds(200));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MDP::ProtectionError::Kind::snapshotTimedOut);
    EXPECT_EQ(result.error().description(),
              QStringLiteral("Die Datenbanksicherung konnte innerhalb von 30 Sekunden nicht abgeschlossen werden."));
    writer.exec(QStringLiteral("ROLLBACK"));
    EXPECT_TRUE(MDP::inspect(source).isHealthyWithExactly(3));
}

TEST(Snapshot, ReportsSourcesThatCannotBeOpened) {
    testing_support::TempFolder dir;
    const auto result = MDP::snapshot(dir.file(QStringLiteral("nothing.store")), dir.file(QStringLiteral("copy.sqlite")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, MDP::ProtectionError::Kind::sqlite);
    EXPECT_TRUE(result.error().description().startsWith(QStringLiteral("SQLite-Fehler: ")));
}

TEST(VerifiedSnapshot, CopyIsPrivateAndCounted) {
    testing_support::TempFolder dir;
    const QString store = dir.file(QStringLiteral("default.store"));
    makeStore(store, 4);
    const QString destination = dir.file(QStringLiteral("work/inner/copy.sqlite"));
    auto count = MDP::verifiedSnapshot(store, destination);
    ASSERT_TRUE(count.ok()) << count.error().description().toStdString();
    EXPECT_EQ(*count, 4);
    EXPECT_EQ(permissionsOf(destination), 0600);
    EXPECT_EQ(permissionsOf(dir.file(QStringLiteral("work/inner"))), 0700);

    writeBytes(dir.file(QStringLiteral("broken.store")), QByteArray(4096, '\1'));
    auto broken = MDP::verifiedSnapshot(dir.file(QStringLiteral("broken.store")), dir.file(QStringLiteral("x.sqlite")));
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind, MDP::ProtectionError::Kind::snapshotVerificationFailed);
}

TEST(Locations, FormPathsAndCreateNothing) {
    IsolatedData data;
    const QString folder = MDP::appDataDirectory(QStringLiteral("SpeakerProfiles"));
    EXPECT_TRUE(folder.startsWith(data.root()));
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/org.quillbergcast.app/SpeakerProfiles")));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(MDP::storePath(), MDP::appDataDirectory() + QStringLiteral("/default.store"));
    EXPECT_EQ(MDP::legacyStorePath(), data.root() + QStringLiteral("/Tavlo/default.store"));
    EXPECT_EQ(MDP::resetMarkerPath(), data.root() + QStringLiteral("/.org.quillbergcast.app-reset-authorized"));
    MDP::removeResetMarker();  // no marker: quietly nothing
    writeBytes(MDP::resetMarkerPath(), "x");
    MDP::removeResetMarker();
    EXPECT_FALSE(QFileInfo::exists(MDP::resetMarkerPath()));
}
