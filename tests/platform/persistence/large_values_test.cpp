// Large attributes kept apart from their row: what each kind of save writes, what a restart reads
// back, fetches that look at them, and files of the earlier inline layout moved when opened.
#include "common/testing.h"
#include "platform/persistence/context.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sqlite3.h>

using namespace persistence;
using testing_support::TempFolder;

namespace {

class Doc : public Object {
public:
    // These numbers index the attribute list in entitySpec, so both must keep the same order.
    enum : int { kId, kTitle, kBody, kCount, kParts };
    static const EntitySpec& entitySpec() {
        // The last list names the attributes kept apart: body goes to ZDOC_VALUE_ZBODY and parts
        // to ZDOC_VALUE_ZPARTS. The title is a string too, but stays in the row.
        static const EntitySpec spec("Doc", "ZDOC",
                                     {{"id", AttributeType::Uuid, false, true},
                                      {"title", AttributeType::String, true},
                                      {"body", AttributeType::String, true},
                                      {"count", AttributeType::Integer},
                                      {"parts", AttributeType::String, true}},
                                     {"body", "parts"});
        return spec;
    }
    Doc() = default;
    Doc(Materialize m, std::shared_ptr<ObjectData> d) : Object(m, std::move(d)) {}
    Doc(const QUuid& id, const QString& title, const std::optional<QString>& body, const std::optional<QString>& parts) : Object(entitySpec()) {
        set(kId, id);
        set(kTitle, std::optional<QString>(title));
        set(kBody, body);
        set(kCount, qint64(0));
        set(kParts, parts);
    }
    QUuid id() const { return get<QUuid>(kId); }
    std::optional<QString> title() const { return get<std::optional<QString>>(kTitle); }
    void setTitle(const QString& v) { set(kTitle, std::optional<QString>(v)); }
    std::optional<QString> body() const { return get<std::optional<QString>>(kBody); }
    void setBody(const std::optional<QString>& v) { set(kBody, v); }
    qint64 count() const { return get<qint64>(kCount); }
    void setCount(qint64 v) { set(kCount, v); }
    std::optional<QString> parts() const { return get<std::optional<QString>>(kParts); }
    void setParts(const std::optional<QString>& v) { set(kParts, v); }
};

// The last list holds the earlier versions that may be opened and moved. A file of 1.0.0 is
// brought to 2.0.0, while 1.0.1 is refused although it lies between the two.
Schema docSchema(const QString& version = QStringLiteral("2.0.0")) { return Schema{version, {&Doc::entitySpec()}, {QStringLiteral("1.0.0")}}; }

// One opening of the file. Tests end a Store's scope and create another to imitate a restart, so
// that values come from the file and not from objects still in memory. The context is declared
// last and therefore destroyed before the container.
struct Store {
    std::shared_ptr<Container> container;
    std::unique_ptr<Context> context;
    explicit Store(const QString& path) {
        auto c = Container::open(path, docSchema());
        EXPECT_TRUE(c.ok()) << c.errorMessage().toStdString();
        if (!c) return;
        container = *c;
        context = std::make_unique<Context>(container);
    }
    QList<Doc> fetch(FetchDescriptor d = {}) {
        auto r = context->fetch<Doc>(d);
        EXPECT_TRUE(r.ok()) << r.errorMessage().toStdString();
        return r.ok() ? *r : QList<Doc>{};
    }
    // The Doc shares its state with the context: a change made on the returned temporary is still
    // found by the next save, which the cases below rely on. The limit of 1 means that a missing
    // title fails here but a duplicate one goes unnoticed.
    Doc byTitle(const QString& title) {
        const auto r = fetch({Predicate::equals(Doc::kTitle, Value(title)), {}, 1, {}});
        EXPECT_EQ(r.size(), 1) << title.toStdString();
        return r.value(0);
    }
};

// One row as read back: its number, change counter and every value.
struct Row {
    qint64 pk = 0;
    qint64 opt = 0;
    QString title;
    std::optional<QString> body;
    qint64 count = 0;
    std::optional<QString> parts;
    // Compares every field, so an absent text and an empty one count as different.
    bool operator==(const Row&) const = default;
};

std::optional<QString> text(sqlite3_stmt* s, int column) {
    // Has to come before the text is read: a NULL column would otherwise turn into a present but
    // empty string.
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)));
}

// Gives -1 when the statement fails or has no row. A count is never negative, so a missing table
// cannot pass for a count of 0.
qint64 scalar(sqlite3* db, const QByteArray& sql) {
    sqlite3_stmt* s = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
}

// Works on a connection of its own, behind the back of Container and Context. The callers have no
// Store open on the file at that point. The create flag lets writeInlineFile start from nothing.
void exec(const QString& path, const QByteArray& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Every row through a fresh container and context (as after a restart), by title.
std::map<QString, Row> readBack(const QString& path) {
    Store s(path);
    std::map<QString, Row> out;
    for (const Doc& d : s.fetch()) {
        // Doc has no accessor for the change counter, so Z_OPT is read with SQL over the
        // container's own connection.
        Row r{d.data()->rowId, scalar(s.container->handle(), "SELECT Z_OPT FROM ZDOC WHERE Z_PK = " + QByteArray::number(d.data()->rowId)),
              d.title().value_or(QString()), d.body(), d.count(), d.parts()};
        out[r.title] = r;
    }
    return out;
}

// Different letters and lengths, so that a body and parts swapped or cut short would show.
const QString kLongBody = QString(200'000, QLatin1Char('b'));
const QString kLongParts = QString(150'000, QLatin1Char('p'));

// The tables each statement of a save wrote to.
struct WriteLog {
    std::set<std::string> tables;
    // SQLite calls this for each row inserted, updated or deleted, so clearing a value counts as a
    // write to its table. The set keeps each table once, however many rows were touched.
    static void hook(void* self, int, const char*, const char* table, sqlite3_int64) { static_cast<WriteLog*>(self)->tables.insert(table); }
};

}  // namespace

// Each case starts from a new file with the same three rows. Its expect function edits the rows
// read before the change into those wanted afterwards, so the comparison also catches a row that
// should not have changed.
TEST(LargeValues, EachKindOfSaveWritesOnlyWhatChangedAndReadsBackExactlyAfterARestart) {
    struct Case {
        const char* name;
        std::function<void(Store&)> change;
        std::set<std::string> written;  // the tables the save writes to
        std::function<void(std::map<QString, Row>&)> expect;  // from the rows before the change
    };
    // One save raises the counter by one, however many fields changed. It does so for a change to
    // a large value alone as well, which is why ZDOC is in every written set.
    const auto bump = [](Row& r) { ++r.opt; };
    const std::vector<Case> cases{
        {"small field", [](Store& s) { s.byTitle("a").setCount(7); }, {"ZDOC"},
         [&](auto& rows) {
             rows["a"].count = 7;
             bump(rows["a"]);
         }},
        {"large field", [](Store& s) { s.byTitle("a").setBody(QStringLiteral("kurz")); }, {"ZDOC", "ZDOC_VALUE_ZBODY"},
         [&](auto& rows) {
             rows["a"].body = QStringLiteral("kurz");
             bump(rows["a"]);
         }},
        {"large field made absent", [](Store& s) { s.byTitle("a").setParts(std::nullopt); }, {"ZDOC", "ZDOC_VALUE_ZPARTS"},
         [&](auto& rows) {
             rows["a"].parts = std::nullopt;
             bump(rows["a"]);
         }},
        {"large field made present", [](Store& s) { s.byTitle("b").setBody(QStringLiteral("neu")); }, {"ZDOC", "ZDOC_VALUE_ZBODY"},
         [&](auto& rows) {
             rows["b"].body = QStringLiteral("neu");
             bump(rows["b"]);
         }},
        {"small and large field",
         [](Store& s) {
             Doc a = s.byTitle("a");
             a.setTitle(QStringLiteral("a2"));
             a.setParts(QStringLiteral("teile"));
         },
         {"ZDOC", "ZDOC_VALUE_ZPARTS"},
         [&](auto& rows) {
             // Copied out first, because erasing the old key destroys the row; the map is keyed by
             // title, and the title changes here.
             Row r = rows["a"];
             rows.erase("a");
             r.title = QStringLiteral("a2");
             r.parts = QStringLiteral("teile");
             bump(r);
             rows["a2"] = r;
         }},
        {"deletion", [](Store& s) { s.context->remove(s.byTitle("a")); }, {"ZDOC", "ZDOC_VALUE_ZBODY", "ZDOC_VALUE_ZPARTS"},
         [&](auto& rows) { rows.erase("a"); }},
        // "c" has the highest number: the new row gets it again in the same save.
        {"deletion and a new row with the same number",
         [](Store& s) {
             // Row c has a body and no parts, d has parts and no body. Both value tables are
             // therefore written, and a body left behind by c would appear in d.
             s.context->remove(s.byTitle("c"));
             // A failed ASSERT leaves only this lambda; the test itself carries on.
             ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("d"), std::nullopt, QStringLiteral("eigene"))));
         },
         {"ZDOC", "ZDOC_VALUE_ZBODY", "ZDOC_VALUE_ZPARTS"},
         [&](auto& rows) {
             const qint64 pk = rows["c"].pk;
             rows.erase("c");
             // A new row starts with counter 1, not with the count of the row whose number it
             // takes.
             rows["d"] = Row{pk, 1, QStringLiteral("d"), std::nullopt, 0, QStringLiteral("eigene")};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const QString path = t.file(QStringLiteral("default.store"));
        {
            Store s(path);
            ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("a"), kLongBody, kLongParts)));
            ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("b"), std::nullopt, std::nullopt)));
            ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("c"), QStringLiteral("body c"), std::nullopt)));
            ASSERT_TRUE(s.context->save());
        }
        std::map<QString, Row> expected = readBack(path);
        ASSERT_EQ(expected.size(), 3u);
        // Checks the starting point itself: a text damaged by the first save would otherwise only
        // be compared with its own damaged copy.
        EXPECT_EQ(expected["a"].body, kLongBody);
        c.expect(expected);
        {
            Store s(path);
            c.change(s);
            WriteLog log;
            // The hook belongs to one connection, so it must be set on the one the context saves
            // through. It is set after the change, so that only the save is logged.
            sqlite3_update_hook(s.container->handle(), &WriteLog::hook, &log);
            ASSERT_TRUE(s.context->save());
            // The log is declared after the Store and destroyed before it, so the hook must not
            // outlive this block.
            sqlite3_update_hook(s.container->handle(), nullptr, nullptr);
            EXPECT_EQ(log.tables, c.written);
        }
        EXPECT_EQ(readBack(path), expected);
        // No value outlives its row.
        Store s(path);
        for (const char* table : {"ZDOC_VALUE_ZBODY", "ZDOC_VALUE_ZPARTS"}) {
            EXPECT_EQ(scalar(s.container->handle(), QByteArray("SELECT COUNT(*) FROM ") + table + " WHERE Z_PK NOT IN (SELECT Z_PK FROM ZDOC)"), 0);
        }
    }
}

// The leftover values keep number 1 in their tables, and the next row inserted into the empty ZDOC
// gets number 1 too. The insert must clear them even where the new row has no value of its own to
// write.
TEST(LargeValues, ARowNumberUsedAgainAfterADeletionOutsideTheContextShowsNoOldValue) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    {
        Store s(path);
        ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("alt"), QStringLiteral("alter Text"), QStringLiteral("alte Teile"))));
        ASSERT_TRUE(s.context->save());
    }
    // Only the row goes; its values are left behind.
    exec(path, "DELETE FROM ZDOC");
    {
        Store s(path);
        ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("neu"), std::nullopt, QStringLiteral("neue Teile"))));
        ASSERT_TRUE(s.context->save());
    }
    const auto rows = readBack(path);
    ASSERT_EQ(rows.size(), 1u);
    // Confirms that the number really was used again; without that, the checks below would prove
    // nothing.
    EXPECT_EQ(rows.at("neu").pk, 1);
    // The new row has no body, so anything found here would be the old text.
    EXPECT_EQ(rows.at("neu").body, std::nullopt);
    EXPECT_EQ(rows.at("neu").parts, QStringLiteral("neue Teile"));
}

TEST(LargeValues, ConditionsSortOrdersAndLaterReadsSeeTheValuesApart) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    {
        Store s(path);
        for (const auto& [title, body] : std::vector<std::pair<QString, std::optional<QString>>>{
                 {"x", QStringLiteral("mitte")}, {"y", std::nullopt}, {"z", QStringLiteral("anfang")}, {"w", QStringLiteral("zuletzt")}}) {
            ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), title, body, std::nullopt)));
        }
        ASSERT_TRUE(s.context->save());
    }
    Store s(path);
    const auto titles = [](const QList<Doc>& docs) {
        QStringList out;
        for (const Doc& d : docs) out << d.title().value_or(QString());
        return out;
    };
    EXPECT_EQ(titles(s.fetch({Predicate::equals(Doc::kBody, Value(QStringLiteral("mitte"))), {}, {}, {}})), QStringList{"x"});
    // An empty Value matches the rows whose body is absent.
    EXPECT_EQ(titles(s.fetch({Predicate::equals(Doc::kBody, Value()), {}, {}, {}})), QStringList{"y"});
    // In rising order, anfang, mitte and zuletzt belong to z, x and w; y has no body and is
    // filtered out.
    EXPECT_EQ(titles(s.fetch({Predicate::isPresent(Doc::kBody), SortDescriptor{Doc::kBody, true}, {}, {}})), (QStringList{"z", "x", "w"}));
    // Without the filter, y takes part as well, but an absent body comes after the present ones in
    // falling order and so misses the first two.
    EXPECT_EQ(titles(s.fetch({Predicate::all(), SortDescriptor{Doc::kBody, false}, 2, {}})), (QStringList{"w", "x"}));
    // A pending change is judged by its current value, in the file's order of the others.
    s.byTitle("y").setBody(QStringLiteral("mitte"));
    EXPECT_EQ(titles(s.fetch({Predicate::equals(Doc::kBody, Value(QStringLiteral("mitte"))), {}, {}, {}})), (QStringList{"x", "y"}));
    // Drops the pending body of y, so that the reads below start from what the file holds.
    s.context->rollback();

    // Read without the long text, which is read from its table when first used.
    const auto light = s.fetch({Predicate::equals(Doc::kTitle, Value(QStringLiteral("w"))), {}, {}, {Doc::kId, Doc::kTitle}});
    ASSERT_EQ(light.size(), 1);
    EXPECT_FALSE(light.first().data()->isLoaded(Doc::kBody));
    EXPECT_EQ(light.first().body(), QStringLiteral("zuletzt"));
    Doc z = s.byTitle("z");
    // Takes out a body already in memory, so that load has to bring it back from its table. Parts
    // has no stored value, and loading it must give absent and not an error.
    s.context->unload(z, {Doc::kBody});
    s.context->load(z, {Doc::kBody, Doc::kParts});
    EXPECT_TRUE(z.data()->isLoaded(Doc::kBody));
    EXPECT_EQ(z.body(), QStringLiteral("anfang"));
    EXPECT_EQ(z.parts(), std::nullopt);
}

TEST(LargeValues, ARefusedSaveOfALargeValueLeavesTheFileAsItWas) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    {
        Store s(path);
        ASSERT_TRUE(s.context->insert(Doc(QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("vorher"), std::nullopt)));
        ASSERT_TRUE(s.context->save());
    }
    const auto before = readBack(path);
    // Any change reaches the row, whose writing is refused.
    exec(path, "CREATE TRIGGER refuse BEFORE UPDATE ON ZDOC BEGIN SELECT RAISE(ABORT, 'refused'); END");
    {
        Store s(path);
        Doc a = s.byTitle("a");
        a.setBody(QStringLiteral("nachher"));
        a.setParts(QStringLiteral("neu"));
        EXPECT_FALSE(s.context->save());
        // A refused save also puts the object back to its stored value, so memory and file agree
        // again.
        EXPECT_EQ(a.body(), QStringLiteral("vorher"));
    }
    // The trigger is still in the file, but reading updates nothing and is not hindered by it.
    EXPECT_EQ(readBack(path), before);
}

namespace {

// A file of the inline layout: the long texts in the entity's own table, version 1.0.0.
void writeInlineFile(const QString& path, const QString& version, int rows) {
    QByteArray sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY, Z_UUID VARCHAR(255), Z_PLIST BLOB);"
        "INSERT INTO Z_METADATA VALUES (1, 'A-B', '{\"schemaVersion\":\"" +
        version.toUtf8() +
        "\"}');"
        "CREATE TABLE ZDOC (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZID BLOB NOT NULL UNIQUE, ZTITLE VARCHAR, "
        "ZCOUNT INTEGER NOT NULL, ZBODY VARCHAR, ZPARTS VARCHAR);";
    for (int i = 1; i <= rows; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Every third body is absent and every fourth parts is an empty text, the others being
        // NULL. Counters run from 1 to 5, so a move that reset them would show. Bodies grow with
        // the row number: row 1 has 6 characters and 100 hex digits, row 29 has 7 and 2,900.
        sql += "INSERT INTO ZDOC VALUES (" + n + ", 1, " + QByteArray::number(i % 5 + 1) + ", randomblob(16), 'd" + n + "', " + n + ", " +
               (i % 3 == 0 ? QByteArray("NULL") : "'body " + n + "' || hex(randomblob(" + QByteArray::number(i * 50) + "))") + ", " +
               (i % 4 == 0 ? QByteArray("''") : QByteArray("NULL")) + ");";
    }
    exec(path, sql);
}

// A file that is missing or cannot be opened gives an empty array, so a check for size 0 also
// accepts a log that does not exist.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(LargeValues, AFileOfTheInlineLayoutIsMovedWhenOpenedAndReadsTheSame) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    writeInlineFile(path, QStringLiteral("1.0.0"), 30);
    // What the rows held, read with plain SQL.
    std::map<QString, Row> before;
    {
        // Opened read-only and without Container, so that taking this record cannot itself start
        // the move.
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT Z_PK, Z_OPT, ZTITLE, ZBODY, ZCOUNT, ZPARTS FROM ZDOC", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            Row r{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), *text(s, 2), text(s, 3), sqlite3_column_int64(s, 4), text(s, 5)};
            before[r.title] = r;
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    ASSERT_EQ(before.size(), 30u);
    EXPECT_EQ(before["d4"].parts, QString());  // empty is not absent
    // The first opening through Container, so the move happens here. Numbers and counters must
    // match as well: moving a value is not a change to its row.
    EXPECT_EQ(readBack(path), before);
    Store s(path);
    EXPECT_EQ(*s.container->recordedVersion(), QStringLiteral("2.0.0"));
    sqlite3* db = s.container->handle();
    // The columns of the inline layout may remain, but must hold nothing once the values are in
    // their own tables.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ZDOC WHERE ZBODY IS NOT NULL OR ZPARTS IS NOT NULL"), 0);
    // Of the 30 rows, the 10 divisible by three had no body, and an absent value gets no row in
    // the value table.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ZDOC_VALUE_ZBODY"), 20);
    // Rows 4, 8 and so on up to 28 held an empty text, which is a value and therefore gets a row.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM ZDOC_VALUE_ZPARTS"), 7);
    // The move keeps the store's identifier instead of creating a new metadata row.
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM Z_METADATA WHERE Z_UUID = 'A-B'"), 1);
    // Moved once: the next opening finds the new layout and writes nothing.
    s.context.reset();
    // Closes the file before readBack opens it again, the context first because it works on the
    // container.
    s.container.reset();
    EXPECT_EQ(readBack(path), before);
}

TEST(LargeValues, AFileOfAnUnknownVersionIsRefusedAndLeftUntouched) {
    TempFolder t;
    // One version is newer than the schema, the other older but not in its list of earlier ones.
    // Both must be refused.
    for (const char* version : {"3.0.0", "1.0.1"}) {
        SCOPED_TRACE(version);
        const QString path = t.file(QStringLiteral("v%1.store").arg(QLatin1String(version)));
        writeInlineFile(path, QString::fromLatin1(version), 5);
        // Copies the log into the main file and empties it, so that the bytes taken next hold the
        // whole content and any later write shows in one of the two files.
        exec(path, "PRAGMA wal_checkpoint(TRUNCATE)");
        const QByteArray bytes = fileBytes(path);
        // Opened directly, because Store would record the expected refusal as a failure.
        auto c = Container::open(path, docSchema());
        ASSERT_FALSE(c.ok());
        EXPECT_TRUE(c.errorMessage().contains(QLatin1String(version)));
        EXPECT_EQ(fileBytes(path), bytes);
        EXPECT_EQ(fileBytes(path + QStringLiteral("-wal")).size(), 0);
    }
}
