// The list overview against the store's own display lists: the same rows in the same order, the
// same merged entries, counts, tags and statuses, for every list and sort, after saves and after
// another connection's write; and nothing while changes are pending.

#include "store_fixture.h"

#include "platform/coding.h"
#include "store/list_overview.h"

#include <QTest>

using store::LibraryStore;
using store::RecordingEntity;

using records::ListRulesPayload;
using records::RecordingListPayload;

using namespace store_testing;

namespace {

const QUuid kInbox = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002"));

QStringList ids(const QList<records::RecordingPayload>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.id.toString();
    return out;
}

QStringList ids(const QList<store::ListOverview::Row>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.keys.id.toString();
    return out;
}

}  // namespace

class ListOverviewTest : public StoreTest {
public:
    RecordingEntity make(const QString& title, qint64 start, std::optional<qint64> end, std::optional<QUuid> session = std::nullopt) {
        return add(title, start, end, session);
    }
    void setLists(RecordingEntity& r, const QList<QUuid>& lists) {
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(lists, r)));
    }

    // A library with what the lists tell apart: sessions of several tracks (one trashed, one
    // untitled, statuses that merge), ties of start, unknown statuses, tags in two Unicode forms,
    // places given by halves, archive and trash, read and unread.
    void seed() {
        team = *store->createList(QStringLiteral("Team"), QStringLiteral("manual"), ListRulesPayload::empty());
        ListRulesPayload rules = ListRulesPayload::empty();
        rules.tags.include = {QStringLiteral("kunde"), QStringLiteral("café")};
        rules.tags.exclude = {QStringLiteral("privat")};
        customers = *store->createList(QStringLiteral("Kunden"), QStringLiteral("smart"), rules);
        ListRulesPayload byList = ListRulesPayload::empty();
        byList.lists.include = {platform::uuid::toText(team.id)};
        inTeam = *store->createList(QStringLiteral("Im Team"), QStringLiteral("smart"), byList);

        const QUuid session = QUuid::createUuid();
        RecordingEntity a = make(QStringLiteral("b10 Sitzung"), 500, 900, session);
        a.setTagsJSON(QStringLiteral("[\"kunde\"]"));
        a.setOpenedAt(at(1000));
        RecordingEntity b = make(QString(), 400, 1200, session);
        b.setStatus(QStringLiteral("uploaded"));
        b.setLatitude(52.5);
        RecordingEntity c = make(QStringLiteral("Spur drei"), 450, 460, session);
        c.setLifecycleState(QStringLiteral("trashed"));
        c.setLatitude(48.1);
        c.setLongitude(11.6);
        for (RecordingEntity* r : {&a, &b, &c}) setLists(*r, {team.id});

        RecordingEntity d = make(QStringLiteral("B2 gleichzeitig"), 300, 330);
        d.setTagsJSON(QStringLiteral("[\"caf\\u00e9\",\"privat\"]"));
        RecordingEntity e = make(QStringLiteral("a gleichzeitig"), 300, std::nullopt);
        e.setTagsJSON(QStringLiteral("[\"cafe\\u0301\"]"));
        e.setStatus(QStringLiteral("cancelled"));
        setLists(e, {team.id});
        RecordingEntity f = make(QStringLiteral("läuft"), 200, 800);
        f.setStatus(QStringLiteral("processing"));
        f.setProcessingEndedAt(at(210));
        RecordingEntity g = make(QStringLiteral("Fehler"), 100, 130);
        g.setStatus(QStringLiteral("failed"));
        g.setLatitude(1.0);
        g.setLongitude(2.0);
        RecordingEntity h = make(QStringLiteral("archiviert"), 50, 60);
        h.setLifecycleState(QStringLiteral("archived"));
        RecordingEntity i = make(QStringLiteral("weg"), 40, 70);
        i.setLifecycleState(QStringLiteral("trashed"));
        i.setTagsJSON(QStringLiteral("[\"kunde\"]"));
        RecordingEntity j = make(QStringLiteral("ungelesen"), 20, 25);
        j.setStatus(QStringLiteral("queued"));
        for (RecordingEntity* r : {&d, &f, &g, &h, &i, &j}) setLists(*r, {});
        save();
    }

    // Every list and sort: the overview gives what displayRecordings gives.
    void expectSameAsStore(const char* when) {
        const QList<RecordingListPayload> lists = store->listsPayload().lists;
        const auto stored = store::storedLists(*store);
        ASSERT_TRUE(stored) << when;
        QStringList names, storedNames;
        for (const auto& l : lists) names << l.name;
        for (const auto& l : *stored) storedNames << l.name;
        EXPECT_EQ(storedNames, names) << when;

        const auto counts = overview->counts(lists);
        ASSERT_TRUE(counts) << when;
        for (const auto& list : lists) {
            EXPECT_EQ(counts->value(list.id), store->displayRecordings(list.id, std::nullopt, std::nullopt).size()) << when << " " << list.name.toStdString();
            for (const std::optional<QString>& sort : {std::optional<QString>(), std::optional<QString>(QStringLiteral("newest")),
                                                       std::optional<QString>(QStringLiteral("oldest")), std::optional<QString>(QStringLiteral("title")),
                                                       std::optional<QString>(QStringLiteral("duration"))}) {
                const auto expected = store->displayRecordings(list.id, std::nullopt, sort);
                const auto rows = overview->displayRows(list.id, *stored, sort);
                ASSERT_TRUE(rows) << when;
                const std::string what = std::string(when) + " " + list.name.toStdString() + " " + sort.value_or(QStringLiteral("-")).toStdString();
                // A list without a sort is listed newest first too, only the order of ties may
                // differ there (by row instead of by start in the file).
                if (sort) {
                    EXPECT_EQ(ids(*rows), ids(expected)) << what;
                }
                ASSERT_EQ(rows->size(), expected.size()) << what;
                for (qsizetype k = 0; sort && k < rows->size(); ++k) {
                    const auto& row = (*rows)[k];
                    const auto& full = expected[k];
                    EXPECT_EQ(row.keys.startedAt, full.startedAt) << what;
                    EXPECT_EQ(row.keys.endedAt, full.endedAt) << what;
                    EXPECT_EQ(row.keys.title, full.title) << what;
                    EXPECT_EQ(row.keys.status, full.status) << what;
                    EXPECT_EQ(row.keys.latitude, full.latitude) << what;
                    EXPECT_EQ(row.keys.longitude, full.longitude) << what;
                    EXPECT_EQ(row.keys.tags.isEmpty(), full.tags.isEmpty()) << what;
                    const auto entry = overview->entry(row);
                    ASSERT_TRUE(entry) << what;
                    EXPECT_TRUE(coding::fieldsEqual(*entry, full)) << what << " row " << k;
                }
            }
        }
        EXPECT_EQ(overview->displayRows(QUuid::createUuid(), *stored, QStringLiteral("newest"))->size(), 0) << when;

        auto tags = overview->allTags();
        ASSERT_TRUE(tags) << when;
        auto expectedTags = store->allRecordingTags();
        tags->sort();
        expectedTags.sort();
        EXPECT_EQ(*tags, expectedTags) << when;

        QStringList lines;
        for (const RecordingEntity& r : store->allRecordings()) lines << platform::uuid::toText(r.id()) + QLatin1Char('|') + r.status();
        lines.sort();
        EXPECT_EQ(overview->statusLines(), lines) << when;
    }

    RecordingListPayload team, customers, inTeam;
    std::unique_ptr<store::ListOverview> overview;
};

TEST_F(ListOverviewTest, RowsCountsTagsAndStatusesAreThoseOfTheDisplayLists) {
    seed();
    overview = std::make_unique<store::ListOverview>(*store);
    expectSameAsStore("seeded");

    // Saved changes: the overview reads the rows again.
    auto rows = store->allRecordings();
    for (RecordingEntity& r : rows) {
        if (r.title() == QStringLiteral("B2 gleichzeitig")) {
            r.setTitle(QStringLiteral("Zuletzt umbenannt"));
            setLists(r, {team.id});
        }
        if (r.title() == QStringLiteral("läuft")) r.setStatus(QStringLiteral("completed"));
        if (r.title() == QStringLiteral("weg")) r.setLifecycleState(QStringLiteral("active"));
        if (r.title() == QStringLiteral("ungelesen")) r.setOpenedAt(at(30));
    }
    save();
    expectSameAsStore("after a save");

    // Another connection's write is seen by the file's count of commits, before any save here.
    const QUuid archive = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000004"));
    const auto lists = *store::storedLists(*store);
    EXPECT_EQ(overview->counts(lists)->value(archive), 1);
    sql("UPDATE ZMACBACKENDRECORDING SET ZLIFECYCLESTATE = 'archived' WHERE ZTITLE = 'Fehler'");
    EXPECT_EQ(overview->counts(lists)->value(archive), 2);
    sql("UPDATE ZMACBACKENDRECORDING SET ZTAGSJSON = '[\"kunde\",\"neu\"]' WHERE ZTITLE = 'Spur drei'");
    EXPECT_TRUE(overview->allTags()->contains(QStringLiteral("neu")));

    // A list column another writer left out of its normal form counts where the store's repair
    // of the columns puts it: a recording taken out of "Team" by an empty column is in "Eingang"
    // again and still unopened.
    const auto before = *overview->counts(lists);
    sql("UPDATE ZMACBACKENDRECORDING SET ZLISTIDSJSON = '[]' WHERE ZTITLE = 'Zuletzt umbenannt'");
    const auto after = *overview->counts(lists);
    EXPECT_EQ(after.value(kInbox), before.value(kInbox) + 1);
    EXPECT_EQ(after.value(team.id), before.value(team.id) - 1);
    const QUuid unopened = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000003"));
    EXPECT_EQ(after.value(unopened), before.value(unopened));
    EXPECT_GT(after.value(unopened), 0);
}

TEST_F(ListOverviewTest, NothingWhileChangesArePendingOrASystemListIsMissing) {
    seed();
    overview = std::make_unique<store::ListOverview>(*store);
    const auto lists = *store::storedLists(*store);
    ASSERT_TRUE(overview->counts(lists));
    RecordingEntity pending = add(QStringLiteral("ungespeichert"), 5000);
    EXPECT_FALSE(overview->counts(lists));
    EXPECT_FALSE(overview->displayRows(std::nullopt, lists, QStringLiteral("newest")));
    EXPECT_FALSE(overview->statusLines());
    EXPECT_FALSE(overview->anyRecordingActivity(at(0)));
    save();
    EXPECT_EQ(overview->counts(lists)->value(RecordingListPayload::allListID),
              store->displayRecordings(RecordingListPayload::allListID, std::nullopt, std::nullopt).size());

    // A system list gone from the file: the lists payload has to put it back first.
    ASSERT_TRUE(overview->lists());
    EXPECT_EQ(overview->lists()->size(), lists.size());
    sql("DELETE FROM ZMACBACKENDLIST WHERE ZNAME = 'Archiv'");
    EXPECT_FALSE(store::storedLists(*store));
    EXPECT_FALSE(overview->lists()) << "the lists kept are those before the other connection's commit";
    store->listsPayload();
    ASSERT_TRUE(store::storedLists(*store));
    EXPECT_EQ(store::storedLists(*store)->size(), store->listsPayload().lists.size());
}

TEST_F(ListOverviewTest, ActivityIsSeenOnlyForPendingOrRecentRuns) {
    RecordingEntity r = add(QStringLiteral("fertig"), 0, 60);
    r.setProcessingEndedAt(at(100));
    save();
    overview = std::make_unique<store::ListOverview>(*store);
    struct Case {
        QString status, lifecycle;
        qint64 now;
        bool activity;
    } cases[] = {
        {QStringLiteral("completed"), QStringLiteral("active"), 100 + 3600, true},
        {QStringLiteral("completed"), QStringLiteral("active"), 100 + 2 * 86'400, false},
        {QStringLiteral("queued"), QStringLiteral("active"), 100 + 2 * 86'400, true},
        {QStringLiteral("queued"), QStringLiteral("trashed"), 100, false},
    };
    for (const Case& c : cases) {
        for (RecordingEntity& e : store->allRecordings()) {
            e.setStatus(c.status);
            e.setLifecycleState(c.lifecycle);
        }
        save();
        EXPECT_EQ(overview->anyRecordingActivity(at(c.now)), c.activity) << c.status.toStdString() << " " << c.lifecycle.toStdString() << " " << c.now;
    }
}

TEST_F(ListOverviewTest, RowsReadAheadAreTakenOnlyWhenNothingWasCommittedSince) {
    seed();
    const QUuid archive = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000004"));
    const auto lists = *store::storedLists(*store);
    const auto archived = [&] { return store->displayRecordings(archive, std::nullopt, std::nullopt).size(); };

    // Read ahead and asked later: the same counts as the store's.
    overview = std::make_unique<store::ListOverview>(*store);
    overview->readAhead();
    EXPECT_EQ(overview->counts(lists)->value(archive), archived());

    // A save after the read began: the rows are read again.
    overview = std::make_unique<store::ListOverview>(*store);
    overview->readAhead();
    for (RecordingEntity& r : store->allRecordings())
        if (r.title() == QStringLiteral("Fehler")) r.setLifecycleState(QStringLiteral("archived"));
    save();
    EXPECT_EQ(overview->counts(lists)->value(archive), 2);
    EXPECT_EQ(archived(), 2);

    // Another connection's commit after the read began: read again too.
    overview = std::make_unique<store::ListOverview>(*store);
    overview->readAhead();
    sql("UPDATE ZMACBACKENDRECORDING SET ZLIFECYCLESTATE = 'archived' WHERE ZTITLE = 'ungelesen'");
    EXPECT_EQ(overview->counts(lists)->value(archive), 3);
}

// Whoever waits for the rows read ahead (the program's window, to be shown with them) is told
// once they are there, and then finds them read; at once when nothing is being read or the rows
// are there already; never once it is gone.
TEST_F(ListOverviewTest, AWaiterIsToldOnceTheRowsReadAheadAreThere) {
    seed();
    const auto lists = *store::storedLists(*store);
    QObject waiter;
    int told = 0;
    const auto tell = [&told] { ++told; };

    overview = std::make_unique<store::ListOverview>(*store);
    overview->whenReadAhead(&waiter, tell);
    EXPECT_EQ(told, 1) << "nothing read ahead";

    overview->readAhead();
    overview->whenReadAhead(&waiter, tell);
    EXPECT_EQ(told, 1) << "told before the rows came";
    ASSERT_TRUE(QTest::qWaitFor([&] { return told == 2; }, 5000));
    EXPECT_TRUE(overview->counts(lists));
    overview->whenReadAhead(&waiter, tell);
    EXPECT_EQ(told, 3) << "the rows are there already";

    overview = std::make_unique<store::ListOverview>(*store);
    {
        QObject gone;
        overview->readAhead();
        overview->whenReadAhead(&gone, tell);
    }
    overview.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 3);
}

// A library large enough to be read ahead in parts, with gaps in its row numbers (deleted
// recordings) and the combinations of list column, state, status and opening the memberships are
// repaired by: the rows read ahead are the rows read on the store's own connection, in the same
// order, for every list.
TEST_F(ListOverviewTest, RowsReadAheadInPartsAreTheRowsReadAtOnce) {
    seed();
    const QStringList statuses{QStringLiteral("completed"), QStringLiteral("queued"), QStringLiteral("failed"), QStringLiteral("uploaded")};
    const QStringList states{QStringLiteral("active"), QStringLiteral("active"), QStringLiteral("archived"), QStringLiteral("trashed")};
    QUuid session;
    for (int i = 0; i < 7600; ++i) {
        if (i % 7 == 0) session = QUuid::createUuid();
        RecordingEntity r = make(QStringLiteral("Aufnahme %1").arg(i), 2000 + (i * 37) % 5000, 2000 + (i * 37) % 5000 + 60,
                                 i % 3 == 0 ? std::optional<QUuid>(session) : std::nullopt);
        r.setStatus(statuses[i % statuses.size()]);
        r.setLifecycleState(states[(i / 5) % states.size()]);
        if (i % 4 == 1) r.setOpenedAt(at(9000));
        if (i % 6 == 2) r.setTagsJSON(QStringLiteral("[\"kunde\"]"));
        // Normal list columns, and ones a writer left out of their normal form.
        if (i % 5 == 0) setLists(r, {team.id});
        else if (i % 5 == 1) r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({team.id, team.id, kInbox}));
        else if (i % 5 == 2) r.setListIDsJSON(std::nullopt);
    }
    save();
    sql("DELETE FROM ZMACBACKENDRECORDING WHERE ZTITLE LIKE 'Aufnahme %3' OR ZTITLE LIKE 'Aufnahme 40__'");
    reopen();
    const auto lists = *store::storedLists(*store);

    store::ListOverview atOnce(*store);
    overview = std::make_unique<store::ListOverview>(*store);
    overview->readAhead();
    const auto counts = overview->counts(lists);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, *atOnce.counts(lists));
    for (const auto& list : lists) {
        for (const auto& sort : {std::optional<QString>(), std::optional<QString>(QStringLiteral("oldest"))}) {
            const auto ahead = overview->displayRows(list.id, lists, sort);
            const auto read = atOnce.displayRows(list.id, lists, sort);
            ASSERT_TRUE(ahead && read);
            ASSERT_EQ(ids(*ahead), ids(*read)) << list.name.toStdString();
            for (qsizetype k = 0; k < ahead->size(); ++k) {
                EXPECT_EQ((*ahead)[k].entryIDs, (*read)[k].entryIDs);
                EXPECT_EQ((*ahead)[k].keys.listIDs, (*read)[k].keys.listIDs);
                EXPECT_EQ((*ahead)[k].keys.status, (*read)[k].keys.status);
            }
        }
    }
    EXPECT_GT(counts->value(RecordingListPayload::allListID), 2000);
    // And both are the store's own display lists.
    expectSameAsStore("large library");
}

// A store that reads its rows ahead from its opening on, while one of its checks at opening
// rewrites recordings (the tags of imported videos put into their normal form, once the start
// takes the verdict those rows gave): what the window is then shown is the rewritten state, not
// the rows read before it.
TEST_F(ListOverviewTest, RowsReadAheadAtTheOpeningFollowAChangeTheOpeningMade) {
    seed();
    RecordingEntity video = make(QStringLiteral("Video"), 3000, 3100);
    video.setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    save();
    sql("UPDATE ZMACBACKENDRECORDING SET ZTAGSJSON = '[\"Interview\"]' WHERE ZTITLE = 'Video'");
    LibraryStore::setReadListsAheadAtOpening(true);
    reopen();
    LibraryStore::setReadListsAheadAtOpening(false);
    store->finishOpeningChecks();
    QStringList tags = *store->listOverview().allTags();
    tags.sort();
    QStringList expected = store->allRecordingTags();
    expected.sort();
    EXPECT_EQ(tags, expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("youtube"))) << expected.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(expected.contains(QStringLiteral("Interview")));
}
