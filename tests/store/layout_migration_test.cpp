// Store files of schema 1.0.0, which kept a recording's long texts inline in its row: opened, they
// are moved to the tables of their own and read the same; a process killed in the middle of the
// move leaves the old file, which the next opening moves whole.
#include "common/testing.h"
#include "store/library_store.h"
#include "store_testing.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>
#include <sqlite3.h>

using testing_support::TempFolder;
using Rec = store::RecordingEntity;

namespace {

// The recordings table as schema 1.0.0 created it.
const char* const kInlineRecordingsTable =
    "CREATE TABLE ZMACBACKENDRECORDING (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZID BLOB NOT NULL UNIQUE, ZSESSIONID BLOB, "
    "ZCREATEDAT TIMESTAMP NOT NULL, ZSTARTEDAT TIMESTAMP NOT NULL, ZENDEDAT TIMESTAMP, ZAUDIOFILENAME VARCHAR NOT NULL, ZMARKERFILENAME VARCHAR, "
    "ZSTATUS VARCHAR NOT NULL, ZPROCESSINGPHASE VARCHAR NOT NULL, ZPROCESSINGCURRENT INTEGER NOT NULL, ZPROCESSINGTOTAL INTEGER NOT NULL, "
    "ZPROCESSINGMODEL VARCHAR, ZPROCESSINGRUNID BLOB, ZPROCESSINGSTARTEDAT TIMESTAMP, ZPROCESSINGENDEDAT TIMESTAMP, ZERRORMESSAGE VARCHAR, "
    "ZINTERRUPTIONREASON VARCHAR, ZCODEXMODEL VARCHAR, ZCODEXREASONINGEFFORT VARCHAR, ZSUMMARYMODELOVERRIDE VARCHAR, "
    "ZSUMMARYREASONINGEFFORTOVERRIDE VARCHAR, ZSUMMARYCONFIGURATIONMIGRATED INTEGER, ZCHATCODEXMODEL VARCHAR, ZCHATCODEXREASONINGEFFORT VARCHAR, "
    "ZDEVICESTARTEDAT TIMESTAMP, ZTRANSFERID BLOB, ZTITLE VARCHAR, ZSUMMARY VARCHAR, ZDETAILEDSUMMARY VARCHAR, ZNOTES VARCHAR, "
    "ZINCLUDENOTESINSUMMARY INTEGER, ZSOURCE VARCHAR NOT NULL, ZAUDIOTRACKLABEL VARCHAR, ZSOURCEURL VARCHAR, ZTAGSJSON VARCHAR NOT NULL, "
    "ZLIFECYCLESTATE VARCHAR NOT NULL, ZDELETEDFROMSESSIONID BLOB, ZSUMMARYOUTDATED INTEGER, ZARCHIVEDAT TIMESTAMP, ZDELETEDAT TIMESTAMP, "
    "ZPURGEAT TIMESTAMP, ZPREVIOUSLISTIDSJSON VARCHAR, ZOPENEDAT TIMESTAMP, ZMARKERTOPICSERROR VARCHAR, ZSPEAKERNAMESJSON VARCHAR, "
    "ZTRANSCRIPTIONMODELSJSON VARCHAR, ZPRIMARYTRANSCRIPTIONMODEL VARCHAR, ZSUMMARYCONTEXTRECORDINGIDSJSON VARCHAR, ZLISTIDSJSON VARCHAR, "
    "ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZLOCATIONNAME VARCHAR, ZLOCATIONCAPTUREDAT TIMESTAMP, ZSUMMARYINSTRUCTIONS VARCHAR, "
    "ZRECORDINGKINDRAWVALUE VARCHAR, ZSUMMARYOUTPUTLANGUAGE VARCHAR, ZAUDIOSIZEBYTES INTEGER, ZACTIVEAUDIOVERSIONID BLOB, "
    "ZDELETEAUDIOAFTERPROCESSING INTEGER, ZAUDIOPERMANENTLYDELETED INTEGER, ZIMPORTEDFROMASSISTANT INTEGER, ZVERSIONSJSON VARCHAR, "
    "ZAUDIOVERSIONSJSON VARCHAR, ZMARKERTOPICSJSON VARCHAR, ZSUMMARYBLOCKSOURCESJSON VARCHAR, ZACTIONITEMSJSON VARCHAR, "
    "ZCONTEXTDOCUMENTSJSON VARCHAR, ZCHATMESSAGESJSON VARCHAR, ZPROCESSINGLOGJSON VARCHAR, ZTRANSCRIPT VARCHAR, ZTRANSCRIPTSJSON VARCHAR, "
    "ZSEGMENTSJSON VARCHAR);"
    "CREATE INDEX ZMACBACKENDRECORDING_ZSESSIONID ON ZMACBACKENDRECORDING(ZSESSIONID);";

// Runs several statements separated by semicolons in one call. SQLite allocates the error text, so
// it must be freed here; freeing a null pointer does nothing.
void exec(sqlite3* db, const QByteArray& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
}

// A 1.0.0 file with `count` recordings, written with plain SQL: every third with segments, a
// transcript and context documents of about `textBytes` each, the others with some or none.
void writeInlineStore(const QString& path, int count, int textBytes) {
    sqlite3* db = nullptr;
    // ASSERT only leaves this helper, not the test that called it; two of the callers therefore
    // check the number of rows next.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // The journal mode has to be set before BEGIN, as SQLite cannot switch to WAL inside a
    // transaction. The one transaction covers the tables and all rows.
    exec(db, "PRAGMA journal_mode=WAL; BEGIN;");
    // The schema version is a member of a JSON object in Z_PLIST; recordedVersion below reads it
    // from there.
    exec(db, "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);"
             "INSERT INTO Z_METADATA VALUES (1, 'C0FFEE', '{\"schemaVersion\":\"1.0.0\"}');");
    exec(db, kInlineRecordingsTable);
    sqlite3_stmt* s = nullptr;
    // ?1 is used twice, for the change counter and as an offset to the start date. Z_PK is left
    // out, so SQLite numbers the rows from 1. The creation date has a half second, which shows
    // whether fractions survive the move.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO ZMACBACKENDRECORDING (Z_ENT, Z_OPT, ZID, ZCREATEDAT, ZSTARTEDAT, ZAUDIOFILENAME, ZSTATUS, "
                                 "ZPROCESSINGPHASE, ZPROCESSINGCURRENT, ZPROCESSINGTOTAL, ZSOURCE, ZTAGSJSON, ZLIFECYCLESTATE, ZLISTIDSJSON, ZTITLE, "
                                 "ZNOTES, ZTRANSCRIPT, ZSEGMENTSJSON, ZTRANSCRIPTSJSON, ZCONTEXTDOCUMENTSJSON, ZVERSIONSJSON, ZCHATMESSAGESJSON, "
                                 "ZPROCESSINGLOGJSON) VALUES (1, ?1, ?2, 700000000.5, 700000000 + ?1, ?3, 'completed', 'completed', 3, 3, 'mac', "
                                 "'[\"team\"]', 'active', '[]', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                 -1, &s, nullptr),
              SQLITE_OK);
    // Keeps NULL and an empty text apart: no value binds NULL, while an empty QString binds a text
    // of length 0. SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is
    // gone when the lambda returns.
    const auto bindText = [&](int index, const std::optional<QString>& v) {
        if (!v) {
            sqlite3_bind_null(s, index);
            return;
        }
        const QByteArray utf8 = v->toUtf8();
        sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    };
    for (int i = 0; i < count; ++i) {
        const QUuid id = QUuid::createUuid();
        const QByteArray raw = id.toRfc4122();
        // Rows 0, 3, 6 and so on carry the long texts; the test that reads through the store picks
        // recording 3 for that reason.
        const bool full = i % 3 == 0;
        QJsonArray segments;
        QString transcript;
        // For the other rows the condition fails at once, leaving both empty. Otherwise sentences
        // of some 40 characters are added until the length is reached, so 20000 gives well over
        // 400 segments. The size counts UTF-16 units; with the umlauts the UTF-8 text is somewhat
        // longer.
        for (int n = 0; full && transcript.size() < textBytes; ++n) {
            const QString text = QStringLiteral("Satz %1 der Aufnahme %2, mit Umlauten äöü.").arg(n).arg(i);
            segments.append(QJsonObject{{"start", n * 2.5}, {"end", n * 2.5 + 2}, {"text", text}, {"speaker", QStringLiteral("S%1").arg(n % 2 + 1)}});
            transcript += text + QLatin1Char(' ');
        }
        // Built for each row but bound only for the full ones; the extracted text is the first
        // half of the transcript.
        const QJsonArray documents{QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                               {"originalName", "Unterlage.pdf"},
                                               {"status", "ready"},
                                               {"extractedText", transcript.left(textBytes / 2)}}};
        // Values from 1 to 4, so a move that reset or raised the change counter would show in the
        // comparison.
        sqlite3_bind_int(s, 1, i % 4 + 1);
        sqlite3_bind_blob(s, 2, raw.constData(), static_cast<int>(raw.size()), SQLITE_TRANSIENT);
        bindText(3, id.toString(QUuid::WithoutBraces) + QStringLiteral(".m4a"));
        bindText(4, QStringLiteral("Aufnahme %1").arg(i));
        // The optional columns follow different divisors (2, 3, 5 and 7), so rows with different
        // mixtures of present and missing texts occur.
        bindText(5, i % 2 ? std::optional<QString>(QStringLiteral("Notiz %1").arg(i)) : std::nullopt);
        bindText(6, full ? std::optional<QString>(transcript) : std::nullopt);
        bindText(7, full ? std::optional<QString>(QString::fromUtf8(QJsonDocument(segments).toJson(QJsonDocument::Compact))) : std::nullopt);
        bindText(8, full ? std::optional<QString>(QStringLiteral("[]")) : std::nullopt);
        bindText(9, full ? std::optional<QString>(QString::fromUtf8(QJsonDocument(documents).toJson(QJsonDocument::Compact))) : std::nullopt);
        bindText(10, i % 5 == 0 ? std::optional<QString>(QStringLiteral("[]")) : std::nullopt);
        bindText(11, i % 7 == 0 ? std::optional<QString>(QString()) : std::nullopt);  // present and empty
        bindText(12, std::nullopt);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        // A reset keeps the old bindings, so each of the twelve parameters has to be bound anew
        // for the next row, the missing ones as NULL.
        sqlite3_reset(s);
    }
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one. Closing the last connection also folds the WAL into the main file, which is why copying
    // that one file is enough later.
    sqlite3_finalize(s);
    exec(db, "COMMIT;");
    sqlite3_close(db);
}

// Every value of every recording as the file holds it, each attribute read where the layout keeps
// it (inline: its column; apart: its value table), with the row number, change counter and kind.
QStringList picture(const QString& path, bool apart) {
    const auto& e = Rec::entitySpec();
    // Three fixed columns come first, so attribute i stands in cell 3 + i of a row; the test that
    // blanks cells relies on this.
    QByteArray sql = "SELECT Z_PK, Z_OPT, Z_ENT";
    for (int i = 0; i < e.attributeCount(); ++i) sql += ", " + (apart ? e.valueExpression(i) : e.table() + '.' + e.column(i));
    sql += " FROM " + e.table() + " ORDER BY Z_PK";
    sqlite3* db = nullptr;
    // Opened for writing although it only reads, since a WAL database may need its log recovered
    // after a killed process. Without the create flag a missing file is an error and not a new
    // empty one.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    QStringList out;
    // A query that does not fit the layout puts its error message in the list, so the comparison
    // fails and shows why.
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) != SQLITE_OK) out << QString::fromUtf8(sqlite3_errmsg(db));
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        QString row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            // Numbers and texts get their SQLite type code in front: an empty text becomes "3:",
            // which cannot be taken for NULL, and the integer 1 gives "1:1" while the text 1 gives
            // "3:1". A value that changed its type in the move would therefore be noticed.
            switch (sqlite3_column_type(s, c)) {
            case SQLITE_NULL: row += QStringLiteral("NULL"); break;
            case SQLITE_BLOB: row += QString::fromLatin1(QByteArray(static_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c)).toHex()); break;
            default: row += QStringLiteral("%1:").arg(sqlite3_column_type(s, c)) + QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)));
            }
            // The bar follows the last cell too, so splitting a row gives one empty cell at the
            // end, and joining restores the row exactly.
            row += QLatin1Char('|');
        }
        out << row;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// Gives an empty string when the table, the row or the JSON cannot be read, which matches no
// version. The bytes are copied before the statement is finalized, because SQLite's pointer does
// not outlive it.
QString recordedVersion(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    QString version;
    if (sqlite3_prepare_v2(db, "SELECT Z_PLIST FROM Z_METADATA", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        const QByteArray plist(static_cast<const char*>(sqlite3_column_blob(s, 0)), sqlite3_column_bytes(s, 0));
        version = QJsonDocument::fromJson(plist).object().value(QStringLiteral("schemaVersion")).toString();
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return version;
}

bool copyFile(const QString& from, const QString& to) {
    // QFile::copy does not overwrite, so an older copy has to be removed first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

}  // namespace

TEST(LayoutMigration, AnInlineFileOpensWithEveryValueInItsPlaceAndTheStoreReadsIt) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    writeInlineStore(path, 12, 20'000);
    const QStringList before = picture(path, false);
    ASSERT_EQ(before.size(), 12);
    {
        // The block ends the container's life before the next picture is taken through a
        // connection of its own.
        auto c = store::openContainer(path);
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        EXPECT_EQ(*(*c)->recordedVersion(), QStringLiteral("1.1.0"));
    }
    // The picture includes Z_OPT, so this also shows that the move leaves the change counters
    // alone.
    EXPECT_EQ(picture(path, true), before);
    // The rows keep no long text of their own.
    const auto& e = Rec::entitySpec();
    QStringList emptied = before;
    for (QString& row : emptied) {
        QStringList cells = row.split(QLatin1Char('|'));
        // Only the large attributes are blanked in the expected rows; the remaining cells must
        // still be exactly as before. The offset skips the row number, change counter and kind.
        for (int i : e.largeAttributes()) cells[3 + i] = QStringLiteral("NULL");
        row = cells.join(QLatin1Char('|'));
    }
    EXPECT_EQ(picture(path, false), emptied);

    // Through the store: the detail and a lazily read transcript, then a title saved and read back.
    auto c = store::openContainer(path);
    ASSERT_TRUE(c.ok());
    store::LibraryStore store(*c);
    // Only the id is named for the fetch, so the transcript asked of this same object further down
    // was not among the requested attributes.
    auto rows = store.context().fetch<Rec>({persistence::Predicate::equals(Rec::A::title, QStringLiteral("Aufnahme 3")), {}, {}, {Rec::A::id}});
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1);
    const QUuid id = rows->first().id();
    const auto detail = store.recordingDetail(id);
    ASSERT_TRUE(detail);
    // A recording without segments counts as an empty list here and fails the check; the full row
    // has several hundred.
    EXPECT_GT(detail->segments.value_or(QList<records::TranscriptSegmentPayload>{}).size(), 100);
    EXPECT_TRUE(store.recording(id)->contextDocumentsJSON()->contains(QStringLiteral("\"Unterlage.pdf\"")));
    EXPECT_TRUE(rows->first().transcript()->startsWith(QStringLiteral("Satz 0 der Aufnahme 3,")));
    store.recording(id)->setTitle(QStringLiteral("Umbenannt"));
    ASSERT_TRUE(store.save());
    // Read through a second connection while the store is open, so the new title must have been
    // committed. One occurrence means that no other row was given it.
    EXPECT_EQ(picture(path, true).join('\n').count(QStringLiteral("Umbenannt")), 1);
}

#ifdef QBC_MIGRATION_CHILD
TEST(LayoutMigration, AProcessKilledInTheMiddleOfTheMoveLeavesTheOldFileAndTheNextOpeningMovesIt) {
    TempFolder t;
    const QString original = t.file(QStringLiteral("original.store"));
    writeInlineStore(original, 150, 30'000);
    const QStringList before = picture(original, false);
    ASSERT_EQ(before.size(), 150);
    // Starts the helper program on a file with the point at which it is to be killed, 0 for an
    // undisturbed run. The exit status comes back through the pointer, the number printed by the
    // child as the result. Output that is not a number gives 0.
    const auto runChild = [&](const QString& path, qint64 killAt, QProcess::ExitStatus* status) {
        QProcess child;
        child.start(QStringLiteral(QBC_MIGRATION_CHILD), {path, QString::number(killAt)});
        EXPECT_TRUE(child.waitForFinished(120'000));
        *status = child.exitStatus();
        return QString::fromUtf8(child.readAllStandardOutput()).trimmed().toLongLong();
    };
    // How far an undisturbed opening gets: the kill points are spread over it.
    const QString counted = t.file(QStringLiteral("counted.store"));
    ASSERT_TRUE(copyFile(original, counted));
    QProcess::ExitStatus status;
    // Run on a copy, so the original stays in the old layout for the rounds below.
    const qint64 total = runChild(counted, 0, &status);
    ASSERT_EQ(status, QProcess::NormalExit);
    // Rules out a child that printed nothing, and leaves enough room for the shares below to give
    // different kill points and file names.
    ASSERT_GT(total, 100);
    EXPECT_EQ(picture(counted, true), before);

    for (const double share : {0.0, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99}) {
        // With a total of 1000, the share 0.5 gives 500. The share 0.0 is raised to 1, because 0
        // would tell the child to run undisturbed.
        const qint64 at = std::max<qint64>(1, static_cast<qint64>(share * static_cast<double>(total)));
        SCOPED_TRACE(at);
        const QString path = t.file(QStringLiteral("killed-%1.store").arg(at));
        ASSERT_TRUE(copyFile(original, path));
        runChild(path, at, &status);
        // Without this check a child that finished before its kill point would go unnoticed.
        EXPECT_EQ(status, QProcess::CrashExit);
        // Nothing of the move is in the file: the old layout, the old version, the old values.
        EXPECT_EQ(recordedVersion(path), QStringLiteral("1.0.0"));
        // The version and the rows have to be read before the store opens the file, since that
        // opening performs the move.
        EXPECT_EQ(picture(path, false), before);
        auto c = store::openContainer(path);
        ASSERT_TRUE(c.ok()) << c.errorMessage().toStdString();
        // The same file is moved in one go after the kill, and the values match those taken before
        // any opening.
        EXPECT_EQ(picture(path, true), before);
    }
}
#endif

TEST(LayoutMigration, AFileOfANewerVersionIsRefusedAndLeftAsItWas) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    writeInlineStore(path, 3, 1000);
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        // The checkpoint brings the new version from the log into the main file and empties the
        // log, so the bytes read below already contain it.
        exec(db, "UPDATE Z_METADATA SET Z_PLIST = '{\"schemaVersion\":\"1.2.0\"}'; PRAGMA wal_checkpoint(TRUNCATE);");
        sqlite3_close(db);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Closed and opened again further down, so that the second reading starts at the beginning of
    // the file.
    f.close();
    auto c = store::openContainer(path);
    ASSERT_FALSE(c.ok());
    // The message has to name the version that was found.
    EXPECT_TRUE(c.errorMessage().contains(QStringLiteral("1.2.0")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compares the main file byte for byte, which is stricter than comparing rows: a refused
    // opening may not even rewrite a page of it.
    EXPECT_EQ(f.readAll(), bytes);
}
