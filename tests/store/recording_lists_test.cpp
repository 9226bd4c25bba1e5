/*
 * Checks how recordings and lists are ordered, filtered, grouped into sessions and cached by the
 * store. The SortOrders tests call the sorting functions on plain payloads; the RecordingLists
 * tests add entities through the fixture, change them through their handles, and call save()
 * before they query. Several tests also damage columns or make the database refuse, to pin down
 * that a failed change leaves nothing pending. The longest test runs the same listings from kept
 * entries and from fresh fetches after each kind of change and demands equal results.
 */
#include "store_fixture.h"

#include "store/sort_orders.h"

#include "platform/coding.h"

#include <functional>

using store::LibraryStore;
using store::RecordingEntity;

using records::ListRulesPayload;
using records::RecordingPayload;

using namespace store_testing;

namespace {
// Fixed ids of the system lists, so tests can address them without looking up a name. The numbers
// do not give the display order: the list ending in 6 is listed third.
const QUuid kAll = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));
const QUuid kInbox = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002"));
const QUuid kUnopened = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000003"));
const QUuid kArchive = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000004"));
const QUuid kTrash = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000005"));
const QUuid kProcessing = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000006"));

// Builds a payload without a store. A missing start or end leaves the field unset, which the
// sorting cases need for undated and unfinished entries.
RecordingPayload entry(std::optional<qint64> start, std::optional<qint64> end, const QString& title) {
    RecordingPayload p;
    p.id = QUuid::createUuid();
    if (start) p.startedAt = at(*start);
    if (end) p.endedAt = at(*end);
    p.title = title;
    return p;
}
}  // namespace

class RecordingLists : public StoreTest {};

// Recordings without a start stay last for newest and for oldest alike, so reversing the date
// order must not move them to the front. Titles compare numbers by value, which puts b2 before
// b10.
TEST(SortOrders, RecordsSortByKeyWithUndatedLastAndTiesInInputOrder) {
    using store::order::RecordingSort;
    const QList<RecordingPayload> input{entry(100, 160, "b10"), entry(std::nullopt, std::nullopt, "undated"), entry(300, 200, "b2"),
                                           entry(200, 500, "a"), entry(50, std::nullopt, "")};
    // The key is optional because no key and an empty key are separate inputs, although both must
    // lead to newest first.
    struct Case {
        std::optional<QString> key;
        QStringList expected;
    };
    // Keys are matched exactly: "Oldest" with a capital is unknown and falls back to newest first.
    // For duration, a lasts 300 and b10 lasts 60. The undated entry, b2 (which ends 100 before it
    // starts) and the untitled one without an end all rank equal after them, in input order.
    for (const Case& c : {Case{std::nullopt, {"b2", "a", "b10", "", "undated"}}, Case{QStringLiteral("newest"), {"b2", "a", "b10", "", "undated"}},
                          Case{QStringLiteral("Oldest"), {"b2", "a", "b10", "", "undated"}}, Case{QString(), {"b2", "a", "b10", "", "undated"}},
                          Case{QStringLiteral("oldest"), {"", "b10", "a", "b2", "undated"}},
                          Case{QStringLiteral("title"), {"", "a", "b2", "b10", "undated"}},
                          Case{QStringLiteral("duration"), {"a", "b10", "undated", "b2", ""}}}) {
        // Sorting works in place, so each case starts from a fresh copy; otherwise the order of
        // ties would depend on the case before.
        QList<RecordingPayload> items = input;
        store::order::sortRecordings(items, store::order::recordingSort(c.key));
        QStringList got;
        for (const auto& e : items) got << *e.title;
        EXPECT_EQ(got, c.expected) << (c.key ? c.key->toStdString() : "<none>");
    }
}

TEST(SortOrders, ListsKindsAndChatMessages) {
    // Builds a list payload with just the fields that the ordering is tested on.
    const auto list = [](const char* name, qint64 order, bool protect, const char* kind) {
        records::RecordingListPayload l;
        l.name = QString::fromUtf8(name);
        l.sortOrder = order;
        l.isProtected = protect;
        l.kind = QString::fromLatin1(kind);
        return l;
    };
    QList<records::RecordingListPayload> lists{list("Zeta", 0, false, "manual"), list("beta", 7, false, "manual"), list("Beta", 7, false, "manual"),
                                         list("Ungeschützt", 1, false, "system"), list("Geschützt", 0, true, "smart"), list("Alpha", 6, false, "smart")};
    // The protected list leads, then the system list, even though Zeta has the lower sort order (0
    // against 1). The rest follow by sort order: 0, 6, 7, 7. The two lists at 7 differ only in
    // case and come out in the order they went in.
    records::lists::sortLists(lists);
    QStringList names;
    for (const auto& l : lists) names << l.name;
    EXPECT_EQ(names, (QStringList{"Geschützt", "Ungeschützt", "Zeta", "Alpha", "beta", "Beta"}));

    // Kinds whose fourth field is true come first and are sorted by title among themselves, so
    // Meeting precedes Zeta and Alpha ends up last despite its title.
    QList<store::RecordingKind> kinds{{"u1", "Alpha", "", false, true}, {"b", "Zeta", "", true, true}, {"b2", "Meeting", "", true, true}};
    std::stable_sort(kinds.begin(), kinds.end(), store::order::kindOrder);
    EXPECT_EQ(kinds[0].title, QStringLiteral("Meeting"));
    EXPECT_EQ(kinds[2].title, QStringLiteral("Alpha"));
}

// The three recordings start at 100, 300 and 200, so newest first is b, c, a. That order also
// shows when a sort key was not recognised.
TEST_F(RecordingLists, SortedEntriesFilterByTrimmedSearchAndExactTagAndSortByKey) {
    RecordingEntity a = add(QStringLiteral("Besprechung 10"), 100, 400);
    a.setTagsJSON(QStringLiteral("[\"team\"]"));
    RecordingEntity b = add(QStringLiteral("Besprechung 2"), 300, 250);
    b.setTagsJSON(QStringLiteral("[\"Team\"]"));
    RecordingEntity c = add(QStringLiteral("Telefonat"), 200);
    // Valid JSON, but an object instead of an array. It yields no tags, so this recording must not
    // turn up under "team".
    c.setTagsJSON(QStringLiteral("{\"team\":1}"));
    save();
    // A search of nothing but spaces is empty after trimming and filters nothing.
    EXPECT_EQ(titles(store->sortedRecordingPayloads(QStringLiteral("   "), std::nullopt, std::nullopt)),
              (QStringList{"Besprechung 2", "Telefonat", "Besprechung 10"}));
    // The listing above has filled the recordings cache, so the queries that follow must filter
    // correctly with it in place.
    EXPECT_TRUE(store->cacheState().recordings);
    EXPECT_EQ(titles(store->sortedRecordingPayloads(QStringLiteral(" BESPRECHUNG "), std::nullopt, QStringLiteral("title"))),
              (QStringList{"Besprechung 2", "Besprechung 10"}));
    // The tag is trimmed like the search text, but its case counts: "team" finds only a and "Team"
    // only b.
    EXPECT_EQ(titles(store->sortedRecordingPayloads(std::nullopt, QStringLiteral(" team "), std::nullopt)), QStringList{"Besprechung 10"});
    EXPECT_EQ(titles(store->sortedRecordingPayloads(std::nullopt, QStringLiteral("Team"), std::nullopt)), QStringList{"Besprechung 2"});
    // Only a has a positive length (300). The one that ends before it starts and the one without
    // an end come after it.
    EXPECT_EQ(titles(store->sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("duration"))),
              (QStringList{"Besprechung 10", "Besprechung 2", "Telefonat"}));
    // An unknown key is no error; "Title" with a capital gives the default order, newest first.
    EXPECT_EQ(titles(store->sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("Title"))),
              (QStringList{"Besprechung 2", "Telefonat", "Besprechung 10"}));
}

TEST_F(RecordingLists, SessionsListOneEntryPerCaptureAndPendingProcessingIgnoresTheTrash) {
    RecordingEntity lone = add(QStringLiteral("Allein"), 10);
    // The track names the other recording's own id as its session, so that recording belongs to
    // the session without carrying a session id itself.
    RecordingEntity track = add(QStringLiteral("Spur"), 11, std::nullopt, lone.id());
    add(QStringLiteral("Fremd"), 12);
    lone.setStatus(QStringLiteral("completed"));
    save();
    QStringList session;
    for (const auto& r : store->sessionRecordings(lone.id())) session << *r.title();
    // Sorted here because the test checks who belongs to the session, not in which order they are
    // returned.
    session.sort();
    EXPECT_EQ(session, (QStringList{"Allein", "Spur"}));
    // Asking with the id of a track leads to its whole session, so callers need not know which
    // recording the session is named after.
    EXPECT_EQ(store->sessionRecordings(track.id()).size(), 2);
    EXPECT_TRUE(store->sessionRecordings(QUuid::createUuid()).isEmpty());
    EXPECT_EQ(store->recordingPayloads(lone.id()).size(), 2);
    // Three recordings are stored, but the two tracks of one session share an entry: one for the
    // session plus "Fremd" makes two.
    EXPECT_EQ(store->displayRecordings(std::nullopt, std::nullopt, std::nullopt).size(), 2);

    // "uploaded" counts as pending unless the recording is in the trash; archived ones count.
    for (auto& r : store->allRecordings()) {
        // Everything is completed first, so that the single queued track below decides the answer
        // alone.
        r.setStatus(QStringLiteral("completed"));
    }
    save();
    EXPECT_FALSE(store->hasPendingProcessing());
    track.setStatus(QStringLiteral("queued"));
    track.setLifecycleState(QStringLiteral("trashed"));
    save();
    EXPECT_FALSE(store->hasPendingProcessing());
    // Only the lifecycle state changes here. The status is still queued, so the answer turns to
    // true because the track left the trash.
    track.setLifecycleState(QStringLiteral("archived"));
    save();
    EXPECT_TRUE(store->hasPendingProcessing());
}

TEST_F(RecordingLists, ListsPayloadHasTheSystemListsFirstAndOneMembershipPerSession) {
    const auto manual = store->createList(QStringLiteral("Kunden"), QStringLiteral("manual"), ListRulesPayload::empty());
    ASSERT_TRUE(manual);
    // Six system lists stand before it, and the first list a user creates gets sort order 6.
    EXPECT_EQ(manual->sortOrder, 6);
    EXPECT_EQ(manual->slug, QString());
    const auto second = store->createList(QStringLiteral("Archiv alt"), QStringLiteral("manual"), ListRulesPayload::empty());
    ASSERT_TRUE(second);
    // An id that belongs to no list. It is used both as a membership and as the start list, and in
    // both places it has to survive unchanged.
    const QUuid nowhere = QUuid::createUuid();
    RecordingEntity a = add(QStringLiteral("A"), 1);
    RecordingEntity b = add(QStringLiteral("B"), 2, std::nullopt, a.id());
    RecordingEntity c = add(QStringLiteral("C"), 3);
    // Both tracks of the session carry the same two ids. Counted per recording, the manual list
    // would have three members (a, b, c); counted per session it has two.
    const QString ids = LibraryStore::encodeUUIDArrayJSON({manual->id, nowhere});
    a.setListIDsJSON(ids);
    b.setListIDsJSON(ids);
    c.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({manual->id}));
    save();
    store->setStartListID(nowhere);
    const records::ListsPayload payload = store->listsPayload();
    QStringList names;
    for (const auto& l : payload.lists) names << l.name;
    EXPECT_EQ(names, (QStringList{"Alle", "Eingang", "In Bearbeitung", "Ungeöffnet", "Archiv", "Papierkorb", "Kunden", "Archiv alt"}));
    EXPECT_EQ(payload.lists[2].id, kProcessing);
    // The start list id is handed back as it was set, without a check that such a list exists.
    EXPECT_EQ(payload.startListID, nowhere);
    int forManual = 0, forNowhere = 0;
    for (const auto& m : payload.memberships) {
        if (m.listID == manual->id) ++forManual;
        if (m.listID == nowhere) ++forNowhere;
    }
    EXPECT_EQ(forManual, 2);  // the two tracks of one session count once
    EXPECT_EQ(forNowhere, 1);  // a list id that names no list still counts
    EXPECT_TRUE(store->cacheState().lists);
    // Changing the start list must drop the cached payload, which contains the old id; otherwise
    // the next call would still return it.
    store->setStartListID(std::nullopt);
    EXPECT_FALSE(store->cacheState().lists);
    EXPECT_FALSE(store->listsPayload().startListID.has_value());
}

TEST_F(RecordingLists, SystemAndSmartListsSelectByStateAndRules) {
    // Shorthand for tag rules; everything else keeps the values of empty rules, so only tags
    // decide.
    const auto rules = [](QStringList include, QStringList exclude, const char* mode) {
        ListRulesPayload r = ListRulesPayload::empty();
        r.tags.include = include;
        r.tags.exclude = exclude;
        r.tags.mode = QString::fromLatin1(mode);
        return r;
    };
    const auto anyTeam = store->createList(QStringLiteral("Team"), QStringLiteral("smart"), rules({"team", "kunde"}, {}, "any"));
    // The mode is read without regard to case: "ALL" requires both tags, which only "neu" has,
    // while "any" also lets in "gelesen".
    const auto allTeam = store->createList(QStringLiteral("Beide"), QStringLiteral("smart"), rules({"team", "kunde"}, {}, "ALL"));
    // An unknown mode is accepted. With a single included tag, any and all select the same
    // recordings, so the result here rests on the excluded tag.
    const auto notPrivate = store->createList(QStringLiteral("Ohne privat"), QStringLiteral("smart"), rules({"team"}, {"privat"}, "whatever"));
    const auto everything = store->createList(QStringLiteral("Alles"), QStringLiteral("smart"), ListRulesPayload::empty());
    ASSERT_TRUE(anyTeam && allTeam && notPrivate && everything);

    // Adds one recording and leaves it unsaved; the save after the last call writes them together.
    // All of them start at 0.
    const auto make = [&](const char* title, const char* status, const char* state, bool opened, const char* tags) {
        RecordingEntity r = add(QString::fromUtf8(title), 0);
        r.setStatus(QString::fromLatin1(status));
        r.setLifecycleState(QString::fromLatin1(state));
        if (opened) r.setOpenedAt(at(5));
        r.setTagsJSON(QString::fromLatin1(tags));
        return r;
    };
    make("neu", "completed", "active", false, "[\"team\",\"kunde\"]");
    make("gelesen", "completed", "active", true, "[\"team\",\"privat\"]");
    make("läuft", "processing", "active", false, "[]");
    make("archiviert", "completed", "archived", false, "[\"team\"]");
    make("gelöscht", "queued", "trashed", false, "[\"team\"]");
    save();
    store->ensureSystemLists();  // brings the inbox memberships in line with the states

    // Sorted by title because every recording has the same start, so the order of the listing
    // would say nothing.
    const auto shown = [&](const QUuid& list) {
        QStringList t = titles(store->filterRecordingsForList(list, std::nullopt, std::nullopt));
        t.sort();
        return t;
    };
    EXPECT_EQ(shown(kAll), (QStringList{"gelesen", "läuft", "neu"}));
    EXPECT_EQ(shown(kInbox), (QStringList{"gelesen", "läuft", "neu"}));
    // "gelöscht" is still queued but lies in the trash, so it does not count as being processed.
    EXPECT_EQ(shown(kProcessing), QStringList{"läuft"});
    // "läuft" has not been opened either, but a recording still being processed is not offered as
    // unopened.
    EXPECT_EQ(shown(kUnopened), QStringList{"neu"});
    EXPECT_EQ(shown(kArchive), QStringList{"archiviert"});
    EXPECT_EQ(shown(kTrash), QStringList{"gelöscht"});
    // "archiviert" carries the tag team as well and is still left out: smart lists choose among
    // active recordings only. The list with empty rules below shows the same, with three of five.
    EXPECT_EQ(shown(anyTeam->id), (QStringList{"gelesen", "neu"}));
    EXPECT_EQ(shown(allTeam->id), QStringList{"neu"});
    EXPECT_EQ(shown(notPrivate->id), QStringList{"neu"});
    EXPECT_EQ(shown(everything->id), (QStringList{"gelesen", "läuft", "neu"}));
    // An unknown list id gives an empty result, not the unfiltered recordings.
    EXPECT_TRUE(shown(QUuid::createUuid()).isEmpty());

    // A rule naming a list in lower case never matches: list ids are compared as upper-case text.
    ListRulesPayload byList = ListRulesPayload::empty();
    // The rules are checked against tags and list ids alone, so a payload that was never stored is
    // enough.
    RecordingPayload member;
    member.listIDs = {anyTeam->id};
    byList.lists.include = {anyTeam->id.toString(QUuid::WithoutBraces).toLower()};
    EXPECT_FALSE(byList.matches(member.tags, member.listIDs));
    byList.lists.include = {platform::uuid::toText(anyTeam->id)};
    EXPECT_TRUE(byList.matches(member.tags, member.listIDs));
}

TEST_F(RecordingLists, ProtectedListsStayAndDeletingAListKeepsDamagedColumns) {
    EXPECT_FALSE(store->updateList(kTrash, QStringLiteral("Müll"), std::nullopt, std::nullopt));
    // The rename is tried before and after this first listing, because the system list has to be
    // protected in both situations.
    store->listsPayload();
    EXPECT_FALSE(store->updateList(kTrash, QStringLiteral("Müll"), std::nullopt, std::nullopt));
    EXPECT_FALSE(store->deleteList(kTrash));
    const auto doomed = store->createList(QStringLiteral("Weg"), QStringLiteral("manual"), ListRulesPayload::empty());
    const auto kept = store->createList(QStringLiteral("Bleibt"), QStringLiteral("manual"), ListRulesPayload::empty());
    ASSERT_TRUE(doomed && kept);
    // An absent argument means "leave as it is", so a call without any values succeeds and returns
    // the list unchanged.
    auto unchanged = store->updateList(kept->id, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->name, QStringLiteral("Bleibt"));

    RecordingEntity healthy = add(QStringLiteral("gesund"), 1);
    healthy.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({doomed->id, kept->id}));
    RecordingEntity damaged = add(QStringLiteral("beschädigt"), 2);
    // A well-formed JSON array holding both real ids and one entry that is not an id, so it cannot
    // be read as a whole.
    const QString broken = QStringLiteral("[\"") + platform::uuid::toText(doomed->id) + QStringLiteral("\",\"") +
                           platform::uuid::toText(kept->id) + QStringLiteral("\",\"kaputt\"]");
    damaged.setListIDsJSON(broken);
    save();
    ASSERT_TRUE(store->deleteList(doomed->id));
    // The handle fetched before the deletion already shows the cleaned column, without being read
    // again.
    EXPECT_EQ(healthy.listIDsJSON(), LibraryStore::encodeUUIDArrayJSON({kept->id}));
    // The text stays exactly as it was, including the deleted id. Rewriting it from what could be
    // read would risk losing the id of the list that still exists.
    EXPECT_EQ(damaged.listIDsJSON(), broken);
    EXPECT_FALSE(store->list(doomed->id).has_value());
}

TEST_F(RecordingLists, CreatingAListWhoseSaveFailsReturnsNothingAndKeepsNothing) {
    add(QStringLiteral("eins"), 1);
    save();
    // Called before the trigger is in place, so that anything this call writes is stored before
    // inserts are refused.
    store->listsPayload();
    sql("CREATE TRIGGER refuse BEFORE INSERT ON ZMACBACKENDLIST BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->createList(QStringLiteral("Neu"), QStringLiteral("manual"), ListRulesPayload::empty()).has_value());
    EXPECT_FALSE(store->context().hasChanges());
    // With the trigger still there, a leftover list could not be written by the next save either,
    // and the count of 0 would prove nothing.
    sql("DROP TRIGGER refuse");
    // Nothing of it is left to be written by a later save.
    add(QStringLiteral("zwei"), 2);
    save();
    // Counted in the file with SQL first, then looked for in the store's own listing, because a
    // leftover could sit in either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDLIST WHERE ZNAME = 'Neu'"), 0);
    for (const auto& l : store->listsPayload().lists) EXPECT_NE(l.name, QStringLiteral("Neu"));
}

TEST_F(RecordingLists, PhoneSyncRecordsAreNewestFirstAndTrackDetailChanges) {
    RecordingEntity older = add(QStringLiteral("älter"), 10);
    RecordingEntity newer = add(QStringLiteral("neuer"), 20);
    save();
    auto before = store->clientSyncRecordings();
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(before[0].id, newer.id());
    // Only the action items change. Start times stay at 20 and 10, so the positions in both
    // results match and can be compared by index.
    newer.setActionItemsJSON(QStringLiteral(R"([{"id":"%1","itemType":"todo","title":"Bericht","notes":"","allDay":false,"priority":1,)"
                                            R"("confidence":"high","needsReview":false,"evidence":"","status":"saved"}])")
                                 .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    save();
    auto after = store->clientSyncRecordings();
    EXPECT_NE(after[0].detailRevision, before[0].detailRevision);
    // The revision belongs to one recording: an edit to the newer one must not make the older one
    // look changed.
    EXPECT_EQ(after[1].detailRevision, before[1].detailRevision);
}

// The entries of the stored recordings are kept across saves and mended row by row. After every
// kind of change, each listing (every sort key, searches, tags, display lists) must give the same
// bytes as the same listing fetched and built from the file, which is what a store with a change
// pending does (its fetches see the pending change, so the lists come from them).
TEST_F(RecordingLists, EntriesKeptAcrossSavesListExactlyAsFreshlyFetchedOnes) {
    const QUuid session = QUuid::createUuid();
    // Handles to the recordings, addressed by position in the steps below. New ones are appended,
    // so earlier positions stay valid.
    std::vector<RecordingEntity> rs;
    rs.push_back(add(QStringLiteral("Projekt 10"), 100, 400));
    rs.push_back(add(QStringLiteral("Projekt 9"), 100, 250, std::nullopt, session));  // same start, other length
    rs.push_back(add(QStringLiteral("projekt 9"), 300, 400));                         // same length as the first
    rs.push_back(add(QStringLiteral("Äpfel"), 200));
    rs.push_back(add(QString(), 50, 60));
    rs.push_back(add(QStringLiteral("Zweite Spur"), 120, 300, session));
    rs[0].setTagsJSON(QStringLiteral(R"(["team","kunde"])"));
    rs[2].setTagsJSON(QStringLiteral(R"(["Team"])"));
    rs[3].setTagsJSON(QStringLiteral(R"({"team":1})"));
    // The searched word stands in this summary but not in the title, so both ways of listing must
    // also agree on how the summary is treated.
    rs[3].setSummary(QStringLiteral("Über das Projekt gesprochen"));
    rs[4].setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({kInbox}));
    add(QStringLiteral("Unbeobachtet"), 400);  // no handle kept: another connection's write shows
    save();

    using Listing = std::function<QList<RecordingPayload>()>;
    // Each listing is a function so that the same call can be repeated in different cache states.
    // The functions look up store when called, which lets them work after reopen() too.
    const std::vector<std::pair<const char*, Listing>> listings{
        {"all", [&] { return store->allRecordingPayloads(); }},
        {"newest", [&] { return store->sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("newest")); }},
        {"oldest", [&] { return store->sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("oldest")); }},
        {"title", [&] { return store->sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("title")); }},
        {"duration", [&] { return store->sortedRecordingPayloads(std::nullopt, std::nullopt, QStringLiteral("duration")); }},
        {"empty sort key", [&] { return store->sortedRecordingPayloads(std::nullopt, std::nullopt, QString()); }},
        {"search", [&] { return store->sortedRecordingPayloads(QStringLiteral(" projekt "), std::nullopt, std::nullopt); }},
        {"search by title", [&] { return store->sortedRecordingPayloads(QStringLiteral("projekt"), std::nullopt, QStringLiteral("title")); }},
        {"search found nowhere", [&] { return store->sortedRecordingPayloads(QStringLiteral("xylophon"), std::nullopt, std::nullopt); }},
        {"tag", [&] { return store->sortedRecordingPayloads(std::nullopt, QStringLiteral(" team "), std::nullopt); }},
        {"empty tag", [&] { return store->sortedRecordingPayloads(std::nullopt, QStringLiteral(" "), std::nullopt); }},
        {"search, tag and sort", [&] { return store->sortedRecordingPayloads(QStringLiteral("p"), QStringLiteral("kunde"), QStringLiteral("duration")); }},
        {"display list", [&] { return store->displayRecordings(std::nullopt, std::nullopt, std::nullopt); }},
        {"display list by title", [&] { return store->displayRecordings(std::nullopt, std::nullopt, QStringLiteral("title")); }},
        {"display list searched", [&] { return store->displayRecordings(std::nullopt, QStringLiteral("spur"), QStringLiteral("oldest")); }},
        {"inbox", [&] { return store->displayRecordings(kInbox, std::nullopt, QStringLiteral("title")); }},
        {"trash", [&] { return store->displayRecordings(kTrash, std::nullopt, std::nullopt); }},
    };
    // Comparing the encoded form covers every encoded field of every entry and their order, where
    // comparing titles would miss a stale tag or start.
    const auto bytes = [](const QList<RecordingPayload>& entries) { 
        auto encoded = coding::encodeBytes(entries);
        return encoded ? QString::fromUtf8(*encoded) : QStringLiteral("failed");
    };
    const auto compare = [&](const char* step) {
        // Listed with a change pending, which makes every listing fetch ...
        std::vector<QString> kept, again, fetched;
        store->listsPayload();  // first: the list columns are put into their normal form (and saved)
        // A note and not a recording, so the context has a pending change while no listing is
        // affected by its content.
        store::StandaloneNoteEntity pending(QUuid::createUuid(), at(), at(), QStringLiteral("offen"));
        // A failing ASSERT leaves only this lambda; the remaining steps of the test still run.
        ASSERT_TRUE(store->context().insert(pending));
        for (const auto& [name, list] : listings) fetched.push_back(bytes(list()));
        // Taking back the unsaved insert must leave the context clean, or the save below would
        // write something and no longer be the empty one this comparison needs.
        store->context().remove(pending);
        ASSERT_FALSE(store->context().hasChanges());
        // ... then, after a save that writes nothing but empties the caches, twice from the kept
        // entries (the second time from the caches).
        save();
        for (const auto& [name, list] : listings) kept.push_back(bytes(list()));
        for (const auto& [name, list] : listings) again.push_back(bytes(list()));
        for (size_t i = 0; i < listings.size(); ++i) {
            EXPECT_EQ(kept[i], fetched[i]) << step << ": " << listings[i].first;
            EXPECT_EQ(again[i], fetched[i]) << step << ": " << listings[i].first << " (cached)";
        }
    };

    // A change only edits; the loop does the saving. The text names the step in failure messages.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The steps run in order on the same library and build on each other. The tie, for example,
    // needs rs[2] still present at 300, and rs[2] must not be used again after the step that
    // deletes it.
    const std::vector<Step> steps{
        {"nothing changed", [] {}},
        {"a title", [&] { rs[3].setTitle(QStringLiteral("Birnen Projekt")); }},
        {"a start that moves it to the top", [&] { rs[4].setStartedAt(at(1000)); }},
        {"a start that ties with another", [&] { rs[3].setStartedAt(at(300)); }},
        {"tags and lists", [&] {
             rs[1].setTagsJSON(QStringLiteral(R"(["kunde"])"));
             rs[2].setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({kInbox}));
         }},
        {"to the trash", [&] { rs[0].setLifecycleState(QStringLiteral("trashed")); }},
        {"a new recording", [&] { rs.push_back(add(QStringLiteral("Neues Projekt"), 150, 160)); }},
        {"a new track of the session", [&] { rs.push_back(add(QStringLiteral("Dritte Spur"), 130, 131, session)); }},
        {"a deleted recording", [&] { store->context().remove(rs[2]); }},
        {"the newest row deleted and its id inserted again", [&] {
             // The handle is copied first because its id is needed after the removal. The new row
             // has that id but another title and start and no session, so an entry kept for the
             // old row would show up as a difference.
             const RecordingEntity last = rs.back();
             store->context().remove(last);
             rs.back() = add(QStringLiteral("Wieder da"), 10, 20, std::nullopt, last.id());
         }},
        {"another connection's write", [&] { sql("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'Von außen' WHERE ZTITLE = 'Unbeobachtet'"); }},
    };
    for (const Step& step : steps) {
        step.change();
        save();
        compare(step.what);
    }
    // Equal listings could still both miss a change, so the two most delicate steps are also
    // checked by their titles.
    EXPECT_TRUE(titles(store->allRecordingPayloads()).contains(QStringLiteral("Von außen")));
    EXPECT_TRUE(titles(store->allRecordingPayloads()).contains(QStringLiteral("Wieder da")));
    // A failed save changes nothing in the entries either.
    rs[1].setTitle(QStringLiteral("Nie gespeichert"));
    ASSERT_FALSE(failingSave(rs[5].id()).ok());
    EXPECT_FALSE(titles(store->allRecordingPayloads()).contains(QStringLiteral("Nie gespeichert")));
    // The comparison also asserts a context without changes, so the failed save must have
    // discarded the new title and not just kept it out of the listings.
    compare("a failed save");
    // A store opened anew over the file lists the same.
    std::vector<QString> before;
    // Taken from the running store, with its kept entries. After reopen() the same listings have
    // to be built from the file alone.
    for (const auto& [name, list] : listings) before.push_back(bytes(list()));
    reopen();
    for (size_t i = 0; i < listings.size(); ++i) EXPECT_EQ(bytes(listings[i].second()), before[i]) << "reopened: " << listings[i].first;
}

TEST_F(RecordingLists, TagsReadFromTheColumnsAreThoseOfTheEntries) {
    const auto sorted = [](QStringList tags) {
        tags.sort();
        return tags;
    };
    // Collects the tags the slow way, from the full entries, as the reference for the direct
    // reading of the columns. Tags are compared exactly, so case variants and different spellings
    // stay separate.
    const auto fromEntries = [&] {
        QStringList tags;
        for (const auto& e : store->allRecordingPayloads()) {
            for (const auto& t : e.tags) {
                if (!tags.contains(t)) tags << t;
            }
        }
        return sorted(tags);
    };
    // A library as people keep one: repeated tag lists, the trash, a deleted audio, a merged
    // session, composed and decomposed spellings, case variants, an empty list and unreadable text.
    const QUuid session = QUuid::createUuid();
    // Each row holds the raw column text, a lifecycle state (null keeps the default) and whether
    // the recording belongs to the shared session.
    const struct {
        const char* tags;
        const char* state;
        bool inSession;
    } rows[] = {{R"(["team","kunde"])", nullptr, false},  {R"(["team","kunde"])", nullptr, false}, {R"(["Team"])", "archived", false},
                {R"(["müll"])", "trashed", false},         {"[]", nullptr, false},                 {R"(["mu\u0308ll","neu"])", nullptr, true},
                {R"(["neu"])", nullptr, true},             {R"(["kaputt",1])", nullptr, false},    {"kein json", nullptr, false},
                {R"([" leer ",""])", "trashed", false}};
    int n = 0;
    for (const auto& row : rows) {
        RecordingEntity r = add(QStringLiteral("r%1").arg(n), n, std::nullopt, row.inSession ? std::optional<QUuid>(session) : std::nullopt);
        ++n;
        r.setTagsJSON(QString::fromUtf8(row.tags));
        if (row.state) r.setLifecycleState(QString::fromLatin1(row.state));
        // The counter has already been raised, so 3 means the third row: the archived one tagged
        // "Team". Its tag must still be found.
        if (n == 3) r.setAudioPermanentlyDeleted(true);
    }
    save();
    reopen();
    const QStringList expected = fromEntries();
    // Tags of archived and trashed recordings count, and so do the tag with spaces around it and
    // the empty one, since nothing is trimmed. "kaputt" is absent because the number beside it
    // makes the whole list unreadable.
    EXPECT_EQ(expected, sorted({"team", "kunde", "Team", "müll", QString::fromUtf8("mu\xcc\x88ll"), "neu", " leer ", ""}));
    // Opened again so that the tags are read from the columns and cannot come from the entries
    // loaded just before.
    reopen();
    EXPECT_EQ(sorted(store->allRecordingTags()), expected);

    // A saved change is seen at once.
    RecordingEntity r = *store->recording(store->allRecordingPayloads().first().id);
    // This time the entries are already loaded, so a tag list remembered from before the save
    // would be noticed here.
    r.setTagsJSON(QStringLiteral(R"(["frisch"])"));
    save();
    EXPECT_EQ(sorted(store->allRecordingTags()), fromEntries());
    EXPECT_TRUE(store->allRecordingTags().contains(QStringLiteral("frisch")));
}

// Lists that cannot be read make no list, change none and delete none: each says so with the
// reason, which the API answers as a library that cannot be read, never as an unknown list.
TEST_F(RecordingLists, ListsThatCannotBeReadAreAFailureNotAMissingList) {
    const auto kept = store->createList(QStringLiteral("Bleibt"), QStringLiteral("manual"), ListRulesPayload::empty());
    ASSERT_TRUE(kept);
    sql("ALTER TABLE ZMACBACKENDLIST RENAME TO ZHIDDEN");
    // These three calls return an error with a code and a message, where createList in the earlier
    // test just gives no value.
    const auto made = store->saveNewList(QStringLiteral("Neu"), QStringLiteral("manual"), ListRulesPayload::empty());
    const auto changed = store->saveListChange(kept->id, QStringLiteral("Anders"), std::nullopt, std::nullopt);
    const auto deleted = store->saveListDeletion(kept->id);
    ASSERT_FALSE(made);
    ASSERT_FALSE(changed);
    ASSERT_FALSE(deleted);
    for (const platform::Error& error : {made.error(), changed.error(), deleted.error()}) {
        EXPECT_EQ(error.code, QString::fromLatin1(store::kLibraryUnreadable));
        EXPECT_TRUE(error.message.startsWith(QStringLiteral("Die Aufnahmebibliothek kann nicht gelesen werden: "))) << error.message.toStdString();
    }
    // A change left pending here would be written by the next save once the table has its name
    // back.
    EXPECT_FALSE(store->context().hasChanges());
    sql("ALTER TABLE ZHIDDEN RENAME TO ZMACBACKENDLIST");
    QStringList names;
    for (const auto& l : store->listsPayload().lists) {
        // System lists are skipped so that a single name can settle all three cases: "Neu" was not
        // made, "Bleibt" was not renamed to "Anders", and it was not deleted.
        if (l.kind != QLatin1String("system")) names << l.name;
    }
    EXPECT_EQ(names, QStringList{QStringLiteral("Bleibt")});
}
