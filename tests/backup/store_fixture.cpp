/*
 * Creates SQLite library files with known tables for the backup tests and offers small helpers to
 * inspect and prepare files around them. A StoreFile keeps its connection open from construction
 * until close() or destruction, and its methods send their SQL through exec(), which turns an
 * error into a test failure; the row count alone uses its own statement. IsolatedData redirects
 * the user data folder for as long as the object lives.
 */
#include "store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace backup_test {

StoreFile::StoreFile(const QString& path, Options options) : m_path(path) {
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(m_db);
    // The page size has to be set before the tables exist and before WAL is switched on, because
    // SQLite fixes it at that point.
    exec(QStringLiteral("PRAGMA page_size=%1").arg(options.pageSize));
    if (options.wal) exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS ZMACBACKENDRECORDING (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZID BLOB, ZTITLE VARCHAR, ZTRANSCRIPT VARCHAR);"
        "CREATE TABLE IF NOT EXISTS ZMACBACKENDLIST (Z_PK INTEGER PRIMARY KEY, ZID BLOB, ZNAME VARCHAR);"
        "CREATE TABLE IF NOT EXISTS ZMACBACKENDLOCATIONRULE (Z_PK INTEGER PRIMARY KEY, ZID BLOB, ZNAME VARCHAR);"
        "CREATE TABLE IF NOT EXISTS ZMACBACKENDRECORDINGKIND (Z_PK INTEGER PRIMARY KEY, ZID VARCHAR, ZNAME VARCHAR);"
        "CREATE TABLE IF NOT EXISTS ZMACBACKENDSTANDALONENOTE (Z_PK INTEGER PRIMARY KEY, ZID BLOB, ZTEXT VARCHAR);"));
    // Continues the numbering when an existing file is opened: with 3 rows present, the next title
    // is "Aufnahme 4".
    m_serial = static_cast<int>(recordingCount());
}

StoreFile::~StoreFile() { close(); }

// May be called before the destructor, since the cleared pointer makes a second call do nothing.
// Closing the last connection of a WAL store normally also moves the log into the main file, so a
// test that needs the log on disk must keep the object open.
void StoreFile::close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
}

void StoreFile::exec(const QString& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql.toStdString();
    sqlite3_free(error);
}

void StoreFile::addRecordings(int count, int textBytes) {
    // One transaction for the whole batch, as SQLite would otherwise commit each row separately.
    exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < count; ++i) {
        ++m_serial;
        // hex() writes two characters per byte, so half the length is requested: 100 gives 50
        // random bytes and 100 characters. The minimum of 1 leaves two characters even for 0.
        exec(QStringLiteral("INSERT INTO ZMACBACKENDRECORDING (Z_ENT, Z_OPT, ZID, ZTITLE, ZTRANSCRIPT) "
                            "VALUES (1, 1, randomblob(16), 'Aufnahme %1', hex(randomblob(%2)))")
                 .arg(m_serial)
                 .arg(std::max(1, textBytes / 2)));
    }
    exec(QStringLiteral("COMMIT"));
}

void StoreFile::removeRecordings(int count) {
    // Removes the rows with the lowest keys. `m_serial` is not lowered, so later titles from this
    // object do not repeat.
    exec(QStringLiteral("DELETE FROM ZMACBACKENDRECORDING WHERE Z_PK IN "
                        "(SELECT Z_PK FROM ZMACBACKENDRECORDING ORDER BY Z_PK LIMIT %1)")
             .arg(count));
}

void StoreFile::addNotes(int count, int textBytes) {
    exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < count; ++i) {
        exec(QStringLiteral("INSERT INTO ZMACBACKENDSTANDALONENOTE (ZID, ZTEXT) VALUES (randomblob(16), hex(randomblob(%1)))")
                 .arg(std::max(1, textBytes / 2)));
    }
    exec(QStringLiteral("COMMIT"));
}

qint64 StoreFile::recordingCount() {
    sqlite3_stmt* stmt = nullptr;
    // Stays -1 if the query fails, which keeps an error apart from an empty table.
    qint64 n = -1;
    if (sqlite3_prepare_v2(m_db, "SELECT COUNT(*) FROM ZMACBACKENDRECORDING", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        n = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return n;
}

void makeStore(const QString& path, int recordings, StoreFile::Options options) {
    // The local object closes the connection on return, so the caller gets a file that this helper
    // no longer holds open.
    StoreFile store(path, options);
    if (recordings > 0) store.addRecordings(recordings);
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

int permissionsOf(const QString& path) {
    struct stat st;
    // lstat looks at a symbolic link itself, not at its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

void setModificationTime(const QString& path, qint64 secondsFromNow) {
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    struct timeval times[2];
    times[0] = now;
    times[1] = now;
    // Moves the modification time alone; -3600 makes the file look an hour old.
    times[1].tv_sec += secondsFromNow;
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

QStringList visibleNames(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    return names;
}

QStringList temporaries(const QString& folder) {
    // Keeps names that start with a dot, except the .last-run marker, which is meant to stay.
    QStringList copies = QDir(folder).entryList(QDir::Hidden | QDir::Files, QDir::Name).filter(QRegularExpression(QStringLiteral("^\\.")));
    copies.removeAll(QStringLiteral(".last-run"));
    return copies;
}

IsolatedData::IsolatedData() : m_previous(qgetenv("XDG_DATA_HOME")) {
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_folder.path()));
}

// A variable that was unset before comes back as an empty one, which the XDG rules treat alike.
IsolatedData::~IsolatedData() { qputenv("XDG_DATA_HOME", m_previous); }

}  // namespace backup_test
