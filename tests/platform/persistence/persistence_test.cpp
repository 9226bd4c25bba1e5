/*
 * Checks the persistence layer end to end against real store files in temporary folders. A test
 * opens a container on a path, works on Item objects through a context, saves, and then compares
 * what fetches return with what the file holds. Fetches go through the context and so include
 * unsaved work, while row counts come from a second SQLite connection that sees committed data
 * alone. Where a test must prove that values come from the file, it closes the first store and
 * opens another on the same path.
 */
#include "common/testing.h"
#include "platform/persistence/context.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace persistence;
using testing_support::TempFolder;

namespace {

// A small entity with one attribute of every kind.
class Item : public Object {
public:
    // These are positions in the attribute list of entitySpec(), kId being 0 and kGroup 7. They
    // serve as keys for get, set, predicates, sorting and change notices, so a new attribute must
    // be added at the same place in both lists.
    enum : int { kId, kName, kNote, kWhen, kCount, kRatio, kFlag, kGroup };
    static const EntitySpec& entitySpec() {
        // One static instance, because testSchema() hands out its address. The first flag marks
        // the attributes that may be absent, and these are the ones whose getters return
        // std::optional. The second is set for id alone, the key on which a repeated value makes a
        // save fail.
        static const EntitySpec spec("Item", "ZITEM",
                                     {{"id", AttributeType::Uuid, false, true},
                                      {"name", AttributeType::String},
                                      {"note", AttributeType::String, true},
                                      {"when", AttributeType::Date},
                                      {"count", AttributeType::Integer},
                                      {"ratio", AttributeType::Double, true},
                                      {"flag", AttributeType::Boolean, true},
                                      {"group", AttributeType::Uuid, true}});
        return spec;
    }
    // QList::value() needs a default constructor, as it returns a default Item when the index is
    // out of range.
    Item() = default;
    // Takes over existing storage and sets no attribute, unlike the constructor below.
    Item(Materialize m, std::shared_ptr<ObjectData> d) : Object(m, std::move(d)) {}
    // Fills the four required attributes so that a new item can be saved as it is. The optional
    // ones stay untouched and read back as absent.
    Item(const QUuid& id, const QString& name) : Object(entitySpec()) {
        setId(id);
        setName(name);
        // The odd 123 milliseconds make a loss of sub-second precision show up when the date is
        // compared after reopening.
        setWhen(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC));
        setCount(0);
    }
    QUuid id() const { return get<QUuid>(kId); }
    void setId(const QUuid& v) { set(kId, v); }
    QString name() const { return get<QString>(kName); }
    void setName(const QString& v) { set(kName, v); }
    // std::nullopt means no value at all. A present but empty string is a different state, and
    // both must survive a save.
    std::optional<QString> note() const { return get<std::optional<QString>>(kNote); }
    void setNote(const std::optional<QString>& v) { set(kNote, v); }
    QDateTime when() const { return get<QDateTime>(kWhen); }
    void setWhen(const QDateTime& v) { set(kWhen, v); }
    qint64 count() const { return get<qint64>(kCount); }
    void setCount(qint64 v) { set(kCount, v); }
    std::optional<double> ratio() const { return get<std::optional<double>>(kRatio); }
    void setRatio(std::optional<double> v) { set(kRatio, v); }
    std::optional<bool> flag() const { return get<std::optional<bool>>(kFlag); }
    void setFlag(std::optional<bool> v) { set(kFlag, v); }
    std::optional<QUuid> group() const { return get<std::optional<QUuid>>(kGroup); }
    void setGroup(const std::optional<QUuid>& v) { set(kGroup, v); }
};

// The schema holds a pointer to the spec, which stays valid because the spec is static.
Schema testSchema(const QString& version = QStringLiteral("1.0.0")) { return Schema{version, {&Item::entitySpec()}}; }

// Members are destroyed in reverse order, so the context goes before the local reference to its
// container. Keep the container declared first.
struct Store {
    std::shared_ptr<Container> container;
    std::unique_ptr<Context> context;
    explicit Store(const QString& path, const Schema& schema = testSchema()) {
        auto c = Container::open(path, schema);
        EXPECT_TRUE(c.ok()) << c.errorMessage().toStdString();
        container = *c;
        context = std::make_unique<Context>(container);
    }
    // A failed fetch is recorded as a test failure and yields an empty list, so callers that index
    // into the result check its size first. The default descriptor sets no condition and no limit.
    QList<Item> fetch(FetchDescriptor d = {}) {
        auto r = context->fetch<Item>(d);
        EXPECT_TRUE(r.ok()) << r.errorMessage().toStdString();
        return r.ok() ? *r : QList<Item>{};
    }
    // The descriptor's members are condition, sort order, limit and the attributes to read at
    // once. The limit of 1 means that with several rows of the same name one of them is returned,
    // in no stated order.
    std::optional<Item> byName(const QString& name) {
        auto r = fetch({Predicate::equals(Item::kName, name), {}, 1, {}});
        if (r.isEmpty()) return std::nullopt;
        return r.first();
    }
};

// Rows as the file holds them, read over a connection of its own.
qint64 rowsInFile(const QString& path, const char* where = "1") {
    // The where text is pasted into the statement as SQL, so pass fixed conditions written in the
    // tests, not values.
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    const QByteArray sql = QByteArray("SELECT COUNT(*) FROM ZITEM WHERE ") + where;
    // Stays -1 if the file can't be opened or the query fails, which keeps an error apart from a
    // table with 0 rows.
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
    // The statement must be finalized before the close, since sqlite3_close refuses a connection
    // that still has open statements. Finalizing a null statement does nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

QByteArray pragma(Container& c, const char* sql) {
    sqlite3_stmt* s = nullptr;
    QByteArray out;
    if (sqlite3_prepare_v2(c.handle(), sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
        // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied
        // here.
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return out;
}

}  // namespace

TEST(Persistence, EveryKindOfValueSurvivesTheFileAndAbsentStaysApartFromEmpty) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), group = QUuid::createUuid();
    {
        Store s(path);
        EXPECT_EQ(pragma(*s.container, "PRAGMA journal_mode"), "wal");
        Item full(a, QStringLiteral("Ärzte \"quoted\" ' ; DROP TABLE ZITEM; --"));
        full.setNote(QString());  // present but empty
        // Far outside the 32-bit range, so a count narrowed to int on the way would not come back
        // equal. It also puts this item ahead of the other, whose count is 0, in the ascending
        // fetch below.
        full.setCount(-9'000'000'000'000LL);
        full.setRatio(0.1);
        // False must come back as a present value, not as an absent one.
        full.setFlag(false);
        full.setGroup(group);
        // The name is required, so a null QString is stored as an empty string and the save still
        // succeeds.
        Item bare(b, QString());
        ASSERT_TRUE(s.context->insert(full));
        ASSERT_TRUE(s.context->insert(bare));
        ASSERT_TRUE(s.context->save());
    }
    Store s(path);
    auto version = s.container->recordedVersion();
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(*version, QStringLiteral("1.0.0"));
    auto items = s.fetch({Predicate::all(), SortDescriptor{Item::kCount, true}, {}, {}});
    ASSERT_EQ(items.size(), 2);
    const Item& full = items[0];
    EXPECT_EQ(full.id(), a);
    EXPECT_EQ(full.name(), QStringLiteral("Ärzte \"quoted\" ' ; DROP TABLE ZITEM; --"));
    ASSERT_TRUE(full.note().has_value());
    EXPECT_TRUE(full.note()->isEmpty());
    EXPECT_EQ(full.when().toMSecsSinceEpoch(), 1'700'000'000'123);
    EXPECT_EQ(full.count(), -9'000'000'000'000LL);
    // Exact comparison is right here: SQLite keeps a REAL as the same 8-byte double, so nothing is
    // rounded.
    EXPECT_EQ(full.ratio(), 0.1);
    EXPECT_EQ(full.flag(), false);
    EXPECT_EQ(full.group(), group);
    const Item& bare = items[1];
    EXPECT_EQ(bare.id(), b);
    EXPECT_TRUE(bare.name().isEmpty());
    EXPECT_FALSE(bare.note().has_value());
    EXPECT_FALSE(bare.ratio().has_value());
    EXPECT_FALSE(bare.flag().has_value());
    EXPECT_FALSE(bare.group().has_value());
}

TEST(Persistence, OneStoragePerRowAcrossFetches) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("one"))));
    ASSERT_TRUE(s.context->save());
    // The same row is fetched by two different routes. A write through one handle then shows in
    // the other without a save, so both must share one storage.
    auto first = s.byName(QStringLiteral("one"));
    auto second = s.fetch().value(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first == second);
    first->setCount(7);
    EXPECT_EQ(second.count(), 7);
}

TEST(Persistence, FetchesSeePendingInsertsChangesAndDeletions) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    const QUuid session = QUuid::createUuid();
    // Saves counts 0, 10, 20 and 30, with saved0 and saved1 in the session. The unsaved edits
    // below add fresh with 15 to it, take saved0 out, bring saved3 in and delete saved1, so the
    // file and the context now disagree on every one of these points.
    for (int i = 0; i < 4; ++i) {
        Item it(QUuid::createUuid(), QStringLiteral("saved%1").arg(i));
        it.setCount(i * 10);
        it.setGroup(i < 2 ? std::optional<QUuid>(session) : std::nullopt);
        ASSERT_TRUE(s.context->insert(it));
    }
    ASSERT_TRUE(s.context->save());

    Item fresh(QUuid::createUuid(), QStringLiteral("fresh"));
    fresh.setCount(15);
    fresh.setGroup(session);
    ASSERT_TRUE(s.context->insert(fresh));
    auto moved = s.byName(QStringLiteral("saved0"));
    moved->setGroup(std::nullopt);          // leaves the session in memory only
    auto joined = s.byName(QStringLiteral("saved3"));
    joined->setGroup(session);              // joins it in memory only
    s.context->remove(*s.byName(QStringLiteral("saved1")));

    const auto names = [&](const FetchDescriptor& d) {
        QStringList out;
        for (const Item& i : s.fetch(d)) out << i.name();
        return out;
    };
    const auto inSession = Predicate::equals(Item::kGroup, session);
    // The file alone would answer saved0 and saved1. With the pending work merged in, the members
    // are fresh (15) and saved3 (30).
    EXPECT_EQ(names({inSession, SortDescriptor{Item::kCount, true}, {}, {}}), (QStringList{"fresh", "saved3"}));
    EXPECT_EQ(names({Predicate::isPresent(Item::kGroup), SortDescriptor{Item::kCount, false}, {}, {}}), (QStringList{"saved3", "fresh"}));
    EXPECT_EQ(names({Predicate::all(), SortDescriptor{Item::kCount, false}, 2, {}}), (QStringList{"saved3", "saved2"}));
    // The limit has to count merged rows. The two lowest in the file are saved0 (0) and saved1
    // (10); dropping the deleted saved1 afterwards would leave one row, whereas the right answer
    // goes on to fresh (15).
    EXPECT_EQ(names({Predicate::all(), SortDescriptor{Item::kCount, true}, 2, {}}), (QStringList{"saved0", "fresh"}));
    // One side names the deleted row and the other an unsaved one, so just the latter may match.
    EXPECT_EQ(names({Predicate::eitherEquals(Item::kName, QStringLiteral("saved1"), Item::kId, fresh.id()), {}, {}, {}}),
              (QStringList{"fresh"}));
    EXPECT_TRUE(names({Predicate::equals(Item::kName, QStringLiteral("saved1")), {}, {}, {}}).isEmpty());

    ASSERT_TRUE(s.context->save());
    // The same question after the save must give the same answer, now that the file holds the
    // edits.
    EXPECT_EQ(names({inSession, SortDescriptor{Item::kCount, true}, {}, {}}), (QStringList{"fresh", "saved3"}));
    // Four saved rows, plus fresh, minus saved1.
    EXPECT_EQ(rowsInFile(s.container->path()), 4);
}

TEST(Persistence, ConditionValuesAreBoundNeverSpliced) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("plain"))));
    ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("x' OR '1'='1"))));
    ASSERT_TRUE(s.context->save());
    // Pasted into the SQL, this value would read ZNAME = 'x' OR '1'='1' and match both rows. One
    // hit shows it was compared as a plain string.
    auto hits = s.fetch({Predicate::equals(Item::kName, QStringLiteral("x' OR '1'='1")), {}, {}, {}});
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].name(), QStringLiteral("x' OR '1'='1"));
    EXPECT_TRUE(s.fetch({Predicate::equals(Item::kName, QStringLiteral("' OR 1=1 --")), {}, {}, {}}).isEmpty());
}

TEST(Persistence, FailedSaveLeavesTheFileAndRollsTheContextBack) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    Store s(path);
    const QUuid taken = QUuid::createUuid();
    ASSERT_TRUE(s.context->insert(Item(taken, QStringLiteral("kept"))));
    ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("doomed"))));
    ASSERT_TRUE(s.context->save());

    // One save with a changed row, a deletion, a harmless insert and an insert with a taken id.
    auto kept = *s.byName(QStringLiteral("kept"));
    kept.setNote(QStringLiteral("changed"));
    kept.setCount(5);
    s.context->remove(*s.byName(QStringLiteral("doomed")));
    Item harmless(QUuid::createUuid(), QStringLiteral("harmless"));
    ASSERT_TRUE(s.context->insert(harmless));
    Item duplicate(taken, QStringLiteral("duplicate"));
    ASSERT_TRUE(s.context->insert(duplicate));
    // Created after the edits above, so it counts just the notices that the rollback sends.
    QSignalSpy changes(s.context.get(), &Context::attributeChanged);

    auto result = s.context->save();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, QStringLiteral("constraint"));
    // In German; SQLite's own "UNIQUE constraint failed: …" is for the log.
    EXPECT_EQ(result.errorMessage(),
              QStringLiteral("Die Änderungen konnten nicht gespeichert werden: Einen Eintrag mit diesem Schlüssel gibt es in der Datenbank schon."));

    // The file is as before.
    EXPECT_EQ(rowsInFile(path), 2);
    // Count 0 is the value set by Item's constructor, so this row shows neither of the two edits.
    EXPECT_EQ(rowsInFile(path, "ZNAME = 'kept' AND ZNOTE IS NULL AND ZCOUNT = 0"), 1);
    EXPECT_EQ(rowsInFile(path, "ZNAME = 'doomed'"), 1);
    // So is the context: the change is undone (and announced), the deleted row is back, the
    // inserts have left it.
    EXPECT_FALSE(kept.note().has_value());
    EXPECT_EQ(kept.count(), 0);
    // One notice for note and one for count, the two attributes changed on the kept row.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(s.context->hasChanges());
    EXPECT_TRUE(s.byName(QStringLiteral("doomed")).has_value());
    EXPECT_FALSE(s.byName(QStringLiteral("harmless")).has_value());
    EXPECT_FALSE(s.byName(QStringLiteral("duplicate")).has_value());
    // The rejected object is back in the state it had before insert, though the caller's handle
    // still exists.
    EXPECT_EQ(harmless.state(), ObjectData::State::New);

    // The next, unrelated save succeeds and writes only its own change.
    ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("later"))));
    ASSERT_TRUE(s.context->save());
    // The rows are kept, doomed and later.
    EXPECT_EQ(rowsInFile(path), 3);
    EXPECT_EQ(rowsInFile(path, "ZNAME = 'harmless' OR ZNAME = 'duplicate'"), 0);
}

TEST(Persistence, RequiredAttributeWithoutAStoredFormFailsTheSave) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    // An invalid date has no stored form; for a required attribute the save reports it rather
    // than writing a row the reader would have to invent a value for.
    Item item(QUuid::createUuid(), QStringLiteral("when"));
    item.setWhen(QDateTime());
    // The insert itself succeeds; a missing required value is found at save time.
    ASSERT_TRUE(s.context->insert(item));
    EXPECT_FALSE(s.context->save().ok());
    EXPECT_EQ(rowsInFile(s.container->path()), 0);
}

TEST(Persistence, EveryWriteIsAnnouncedAlsoWithAnUnchangedValue) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    Item item(QUuid::createUuid(), QStringLiteral("same"));
    ASSERT_TRUE(s.context->insert(item));
    ASSERT_TRUE(s.context->save());
    // Starts after the insert and save, so writes made by the constructor are not counted.
    QSignalSpy changes(s.context.get(), &Context::attributeChanged);
    item.setName(QStringLiteral("same"));
    item.setName(QStringLiteral("same"));
    item.setCount(item.count());
    ASSERT_EQ(changes.count(), 3);
    // In each recorded signal, argument 0 is the object and argument 1 the attribute's position.
    EXPECT_EQ(changes[0][1].toInt(), Item::kName);
    EXPECT_EQ(changes[2][1].toInt(), Item::kCount);
    EXPECT_TRUE(changes[0][0].value<Object>() == item);
    // An unchanged value still makes the row pending and the save writes it.
    EXPECT_TRUE(s.context->hasChanges());
    EXPECT_TRUE(s.context->save());
}

TEST(Persistence, AttributesNotReadWithTheRowsAreReadWhenUsed) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    {
        Store s(path);
        Item item(QUuid::createUuid(), QStringLiteral("lazy"));
        item.setNote(QStringLiteral("long text"));
        ASSERT_TRUE(s.context->insert(item));
        ASSERT_TRUE(s.context->save());
    }
    // A new container and context, so nothing read or written above is still in memory.
    Store s(path);
    // The last member limits which attributes are read with the rows; note, count and ratio are
    // left for later.
    auto items = s.fetch({Predicate::all(), {}, {}, {Item::kId, Item::kName}});
    ASSERT_EQ(items.size(), 1);
    EXPECT_FALSE(items[0].data()->isLoaded(Item::kNote));
    // Must exist before the read it is to record. The name was loaded by the fetch, but loading is
    // not a read, so it isn't reported below.
    AccessTracker tracker;
    EXPECT_EQ(items[0].note(), QStringLiteral("long text"));
    EXPECT_TRUE(tracker.didRead(items[0], Item::kNote));
    EXPECT_FALSE(tracker.didRead(items[0], Item::kName));
    // A change to an attribute that was never read is rolled back to "not read", then reads the file.
    items[0].setCount(3);
    items[0].setRatio(1.5);
    s.context->rollback();
    // Neither attribute had been read, so there was no old value in memory to restore. The 0 and
    // the absent ratio come from the file.
    EXPECT_EQ(items[0].count(), 0);
    EXPECT_FALSE(items[0].ratio().has_value());
}

TEST(Persistence, RowsNobodyHoldsAreReleasedAndReadAgain) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("a"))));
    ASSERT_TRUE(s.context->save());
    // A weak pointer observes the storage without keeping it alive. It expires once the list is
    // gone, which shows that the context holds no owning reference to an unchanged row.
    std::weak_ptr<ObjectData> weak;
    {
        auto items = s.fetch();
        weak = items[0].data();
    }
    EXPECT_TRUE(weak.expired());
    auto again = s.fetch();
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].name(), QStringLiteral("a"));
}

TEST(Persistence, AFullStoreAndARefusedStatementAreToldInGerman) {
    TempFolder t;
    Store s(t.file(QStringLiteral("default.store")));
    // The table has to exist before the page cap below, as creating it may need a new page.
    ASSERT_TRUE(s.container->execute("CREATE TABLE filler (b BLOB)"));
    // A store that may not grow beyond its pages gets SQLite's answer for a full disk.
    ASSERT_TRUE(s.container->execute("PRAGMA max_page_count = 1"));
    const QString full = QStringLiteral("Auf dem Datenträger ist nicht genug Platz frei.");
    // SQLite won't set the cap below the current size, so the file is simply frozen. The 200000
    // bytes need more than three pages even at the largest page size of 65536, so they can't fit
    // in the space left.
    EXPECT_EQ(s.container->execute("INSERT INTO filler VALUES (zeroblob(200000))").errorMessage(), full);
    Item big(QUuid::createUuid(), QStringLiteral("groß"));
    big.setNote(QString(200000, QLatin1Char('x')));
    ASSERT_TRUE(s.context->insert(big));
    // The same condition reached through the context, where the save puts its own sentence in
    // front of the reason.
    EXPECT_EQ(s.context->save().errorMessage(), QStringLiteral("Die Änderungen konnten nicht gespeichert werden: ") + full);
    // A statement SQLite refuses names no table nor SQLite's words.
    const auto refused = s.container->execute("SELECT nothing FROM missing");
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Die Datenbank hat einen Vorgang des Programms zurückgewiesen."));
    EXPECT_EQ(refused.error().code, QStringLiteral("sqlite"));
}

TEST(Persistence, OpeningRefusesOtherSchemaVersionsAndOtherFiles) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    { Store s(path); }
    auto other = Container::open(path, testSchema(QStringLiteral("2.0.0")));
    ASSERT_FALSE(other.ok());
    // The message must name the version recorded in the file, not just the one asked for.
    EXPECT_TRUE(other.errorMessage().contains(QStringLiteral("1.0.0")));
    { Store s(path); }  // still opens with its own version

    const QString junk = t.file(QStringLiteral("junk.store"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The content must not be empty, because SQLite accepts an empty file as a new database.
    const QByteArray garbage(8192, 'x');
    f.write(garbage);
    f.close();
    EXPECT_FALSE(Container::open(junk, testSchema()).ok());
    QFile back(junk);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    // Being refused is not enough: the attempt to open must also leave the foreign file's bytes
    // unchanged.
    EXPECT_EQ(back.readAll(), garbage);
}

TEST(Persistence, ColumnsMissingFromAnOlderFileAreAdded) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("default.store"));
    {
        sqlite3* db = nullptr;
        sqlite3_open(QFile::encodeName(path).constData(), &db);
        // Builds a table without the columns for note, ratio, flag and group, the four optional
        // attributes. Existing rows can take null there, so the columns can be added without
        // inventing values. The file also has no record of a schema version, and opening must
        // still succeed.
        sqlite3_exec(db,
                     "CREATE TABLE ZITEM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZID BLOB NOT NULL UNIQUE, "
                     "ZNAME VARCHAR NOT NULL, ZWHEN TIMESTAMP NOT NULL, ZCOUNT INTEGER NOT NULL);"
                     "INSERT INTO ZITEM (Z_ENT, Z_OPT, ZID, ZNAME, ZWHEN, ZCOUNT) VALUES (1, 1, randomblob(16), 'old', 0, 1);",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    Store s(path);
    auto items = s.fetch();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].name(), QStringLiteral("old"));
    EXPECT_FALSE(items[0].group().has_value());
    // A stored 0 reads as 2001-01-01 00:00 UTC: 11323 days after 1970 times 86400 seconds is
    // 978307200 seconds, here in milliseconds.
    EXPECT_EQ(items[0].when().toMSecsSinceEpoch(), 978307200000LL);
    items[0].setGroup(QUuid::createUuid());
    // Writing group proves that the added column can be stored to, not just read as absent.
    EXPECT_TRUE(s.context->save());
}

// The store and its side files are private whatever the umask, also when an older build left
// them readable for others.
TEST(Persistence, StoreFilesAre0600) {
    // With this mask a file created with mode 0666 ends up as 0644, so 0600 can't come from the
    // environment. The mask belongs to the whole process, hence the restore at the end.
    const mode_t previousMask = ::umask(022);
    struct Case {
        const char* name;
        bool existsAt0644;
    };
    for (const Case& c : {Case{"new store", false}, Case{"store left at 0644", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        const QString path = t.file(QStringLiteral("default.store"));
        if (c.existsAt0644) {
            { Store s(path); }
            // The first store is already closed here, so it is the next opening that has to
            // tighten the mode.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        }
        // Must stay open during the checks below: in WAL mode the -wal and -shm files appear with
        // use, and SQLite normally removes them when the last connection closes.
        Store s(path);
        ASSERT_TRUE(s.context->insert(Item(QUuid::createUuid(), QStringLiteral("x"))));
        ASSERT_TRUE(s.context->save());
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(path + suffix).constData(), &st), 0) << suffix.toStdString();
            // The mask drops the file type bits that st_mode also carries and keeps the permission
            // and special bits.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << suffix.toStdString();
        }
    }
    ::umask(previousMask);
}
