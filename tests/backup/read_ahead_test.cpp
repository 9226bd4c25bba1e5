// The file layer that reads database files in runs: what it serves belongs to the reader's own
// transaction, and a read error of the disk reaches SQLite as an error of the page asked for.

#include "backup/protection/inspection.h"
#include "backup/protection/read_ahead.h"
#include "store_fixture.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace backup_test;

namespace {

struct Reader {
    sqlite3* db = nullptr;
    int opened;
    Reader(const QString& path, const char* vfs)
        : opened(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, vfs)) {}
    ~Reader() { sqlite3_close(db); }
    std::optional<QString> text(const char* sql) { return backup::queryText(sql, db); }
    std::optional<qint64> integer(const char* sql) { return backup::queryInteger(sql, db); }
    // What a caller may ask of SQLite: the layer reads without a map all the same.
    void askForMemoryMap() { sqlite3_exec(db, "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr); }
};

// The system's layer with one byte of the main database file that cannot be read: every read
// that covers it fails as a damaged disk's would. It counts the bytes asked of it.
sqlite3_int64 g_unreadableByte = -1;
qint64 g_bytesRead = 0;
const sqlite3_io_methods* g_systemMethods = nullptr;
sqlite3_io_methods g_failingMethods;

int failingRead(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset) {
    g_bytesRead += amount;
    if (g_unreadableByte >= offset && g_unreadableByte < offset + amount) return SQLITE_IOERR_READ;
    return g_systemMethods->xRead(file, into, amount, offset);
}

int failingOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* system = static_cast<sqlite3_vfs*>(vfs->pAppData);
    const int rc = system->xOpen(system, name, file, flags, outFlags);
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && file->pMethods) {
        if (!g_systemMethods) {
            g_systemMethods = file->pMethods;
            g_failingMethods = *file->pMethods;
            g_failingMethods.xRead = failingRead;
        }
        if (file->pMethods == g_systemMethods) file->pMethods = &g_failingMethods;
    }
    return rc;
}

sqlite3_vfs* failingDisk() {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        sqlite3_vfs v = *system;
        v.pNext = nullptr;
        v.zName = "test-failing-disk";
        v.pAppData = system;
        v.xOpen = failingOpen;
        return v;
    }();
    return &vfs;
}

}  // namespace

// A reader that keeps its connection open sees what another connection wrote (and, in log mode,
// checkpointed into the file it reads) from its next transaction on, never a run of before.
TEST(ReadAhead, ReaderSeesOtherWritersFromItsNextTransaction) {
    for (const bool wal : {true, false})
    for (const bool mapAskedFor : {false, true}) {
        SCOPED_TRACE(wal ? "write-ahead log" : "rollback journal");
        SCOPED_TRACE(mapAskedFor ? "a memory map asked for" : "plain");
        testing_support::TempFolder dir;
        const QString path = dir.file(QStringLiteral("default.store"));
        StoreFile writer(path, {.wal = wal});
        writer.addRecordings(300, 3000);

        Reader reader(path, backup::readAheadVfs());
        ASSERT_EQ(reader.opened, SQLITE_OK);
        if (mapAskedFor) reader.askForMemoryMap();
        EXPECT_EQ(reader.text("PRAGMA integrity_check"), QStringLiteral("ok"));
        EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), 300);

        writer.removeRecordings(120);
        writer.addRecordings(70, 5000);
        if (wal) writer.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));

        EXPECT_EQ(reader.text("PRAGMA integrity_check"), QStringLiteral("ok"));
        EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), 250);
        EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), writer.recordingCount());
    }
}

// A store cut short while it is checked (the pages behind its new end are gone, as a disk's
// lost blocks would be) is a damaged store, and the program goes on: even with a memory map
// asked for, no page is read through one, where a page of a map behind the file's end would be a
// bus error.
TEST(ReadAhead, AStoreCutShortWhileCheckedIsADamagedStore) {
    testing_support::TempFolder dir;
    const QString path = dir.file(QStringLiteral("default.store"));
    {
        StoreFile store(path, {.wal = false});
        store.addRecordings(400, 2000);
    }
    const qint64 size = QFile(path).size();
    for (const bool cutShort : {false, true}) {
        SCOPED_TRACE(cutShort ? "cut short while checked" : "sound");
        Reader reader(path, backup::readAheadVfs());
        ASSERT_EQ(reader.opened, SQLITE_OK);
        reader.askForMemoryMap();
        // Read once while the file has its whole length (a map would be made here).
        ASSERT_EQ(reader.integer("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), 400);
        struct Cut {
            sqlite3* db;
            QByteArray path;
            qint64 to;
            bool done;
        } cut{reader.db, QFile::encodeName(path), size / 3, false};
        if (cutShort) {
            // Once the check itself runs and its read transaction has begun (it counted the
            // file's pages).
            sqlite3_progress_handler(
                reader.db, 1,
                [](void* p) {
                    auto* c = static_cast<Cut*>(p);
                    bool checking = false;
                    for (sqlite3_stmt* s = sqlite3_next_stmt(c->db, nullptr); s; s = sqlite3_next_stmt(c->db, s)) {
                        checking = checking || (sqlite3_stmt_busy(s) && std::strstr(sqlite3_sql(s), "integrity_check"));
                    }
                    if (checking && !c->done) c->done = ::truncate(c->path.constData(), c->to) == 0;
                    return 0;
                },
                &cut);
        }
        const backup::StoreState state = backup::checkedState(reader.db);
        EXPECT_EQ(cut.done, cutShort);
        if (cutShort) {
            EXPECT_TRUE(state.isInvalid());
        } else {
            EXPECT_TRUE(state.isHealthyWithExactly(400)) << qPrintable(state.reason());
        }
    }
}

// A byte that cannot be read fails the read of its page with the disk's error, whether the page
// is read alone or as part of a run, and whether or not the connection asked for a memory map
// (which would read the page around the failing read); all other pages are served as they are.
TEST(ReadAhead, UnreadablePageReachesSqliteAsReadError) {
    const char* layer = backup::readAheadVfsOver(failingDisk(), "test-read-ahead-over-failing-disk");
    ASSERT_NE(layer, nullptr);
    testing_support::TempFolder dir;
    const QString path = dir.file(QStringLiteral("default.store"));
    {
        StoreFile store(path, {.wal = false});
        store.addRecordings(400, 2000);
    }
    const qint64 size = QFile(path).size();
    ASSERT_GT(size, 4 * 65536);

    struct Case {
        const char* name;
        sqlite3_int64 unreadable;
        bool healthy;
    };
    const Case cases[] = {
        {"every byte readable", -1, true},
        {"in the file's header page", 20, false},
        {"inside the first run", 5 * 4096 + 17, false},
        {"in the file's last page", size - 1, false},
    };
    for (const bool mapAskedFor : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(mapAskedFor ? "a memory map asked for" : "plain");
        g_unreadableByte = c.unreadable;
        Reader reader(path, layer);
        if (mapAskedFor && reader.opened == SQLITE_OK) reader.askForMemoryMap();
        if (c.healthy) {
            ASSERT_EQ(reader.opened, SQLITE_OK);
            EXPECT_EQ(reader.text("PRAGMA integrity_check"), QStringLiteral("ok"));
            EXPECT_EQ(reader.integer("SELECT COUNT(*) FROM ZMACBACKENDRECORDING"), 400);
            continue;
        }
        // SQLite reads the header as it opens; a later page's error is the check's own finding.
        const auto check = reader.opened == SQLITE_OK ? reader.text("PRAGMA integrity_check") : std::nullopt;
        const bool readError = (reader.opened & 0xff) == SQLITE_IOERR || sqlite3_extended_errcode(reader.db) == SQLITE_IOERR_READ ||
                               (check && check->contains(QStringLiteral("error code=%1").arg(SQLITE_IOERR_READ)));
        EXPECT_NE(check, QStringLiteral("ok"));
        EXPECT_TRUE(readError) << qPrintable(check.value_or(QStringLiteral("(no row)"))) << " / " << reader.opened;
    }
    g_unreadableByte = -1;
}


// Runs pay only for a reader that uses most of each: a reader jumping about the file would read
// every run many times over. It is read page by page then, with the same answers; a reader that
// walks the file in order keeps its runs.
TEST(ReadAhead, AReaderOfScatteredPagesIsReadPageByPageWithTheSameAnswers) {
    const char* layer = backup::readAheadVfsOver(failingDisk(), "test-read-ahead-over-counted-disk");
    ASSERT_NE(layer, nullptr);
    testing_support::TempFolder dir;
    const QString path = dir.file(QStringLiteral("default.store"));
    {
        StoreFile store(path, {.wal = false});
        store.addRecordings(6000, 1500);
    }
    const qint64 size = QFile(path).size();
    // Rows looked up in an order that jumps over the whole file, with a small page cache.
    const char* scattered =
        "WITH RECURSIVE r(i, k) AS (SELECT 1, 7 UNION ALL SELECT i + 1, (k * 7919 + 104729) % 6000 + 1 FROM r WHERE i < 40000) "
        "SELECT sum(length(ZTRANSCRIPT)) + sum(Z_PK) FROM r JOIN ZMACBACKENDRECORDING ON Z_PK = k";
    const char* inOrder = "SELECT sum(length(ZTRANSCRIPT)) + sum(Z_PK) FROM ZMACBACKENDRECORDING";
    // The same layer without runs underneath, as the measure of what the reader itself needs.
    static const bool registered = sqlite3_vfs_register(failingDisk(), 0) == SQLITE_OK;
    ASSERT_TRUE(registered);
    for (const char* sql : {scattered, inOrder}) {
        SCOPED_TRACE(sql);
        Reader plain(path, "test-failing-disk");
        Reader layered(path, layer);
        ASSERT_EQ(plain.opened, SQLITE_OK);
        ASSERT_EQ(layered.opened, SQLITE_OK);
        for (Reader* r : {&plain, &layered}) ASSERT_EQ(sqlite3_exec(r->db, "PRAGMA cache_size = 50", nullptr, nullptr, nullptr), SQLITE_OK);
        g_bytesRead = 0;
        const auto expected = plain.integer(sql);
        const qint64 needed = g_bytesRead;
        ASSERT_TRUE(expected);
        g_bytesRead = 0;
        EXPECT_EQ(layered.integer(sql), expected);
        // Runs kept for the scattered walk would ask for about 16 times what it needs.
        EXPECT_LT(double(g_bytesRead), 1.5 * double(needed)) << g_bytesRead << " against " << needed << ", file " << size;
    }
}
