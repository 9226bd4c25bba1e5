/*
 * Checks which lists a recording belongs to, given its status, lifecycle state and whether it was
 * opened, and how the store keeps the stored list ids in that normal form. setMemberships computes
 * the form from a wanted set and the recording's current fields, and its callers encode the result
 * into the column. ensureSystemLists applies the same form to saved rows and restores the six
 * protected lists. The tests change rows through entities or raw SQL, run that pass, then compare
 * columns, row counts and save signals.
 */
#include "store_fixture.h"

#include <QSignalSpy>

using store::LibraryStore;
using store::RecordingEntity;

using records::ListRulesPayload;

using namespace store_testing;

namespace {
// Takes a single digit: it completes the last group of twelve, so a two-digit number would make
// the text malformed and give a null id.
QUuid system(int last) { return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(last)); }
}  // namespace

class Memberships : public StoreTest {};

TEST_F(Memberships, NormalFormFollowsTheRecordingsState) {
    // The two manual ids are chosen so that sorted order differs from the given order: F0… sorts
    // behind 10… and behind the system ids.
    const QUuid manual = QUuid::fromString(QStringLiteral("F0000000-0000-0000-0000-000000000000"));
    const QUuid lowerSorted = QUuid::fromString(QStringLiteral("10000000-0000-0000-0000-000000000000"));
    struct Case {
        const char* status;
        const char* state;
        bool opened;
        QList<QUuid> given;
        QList<QUuid> expected;
    };
    // An active recording without a manual list falls back to system(2); a manual list takes its
    // place. system(3) goes once the recording is opened, and trashed or archived leaves only
    // system(5) or system(4). In the last case system(6) is dropped, the duplicate collapses and
    // the rest is sorted.
    for (const Case& c : {
             Case{"completed", "active", false, {}, {system(2), system(3)}},
             Case{"completed", "active", true, {}, {system(2)}},
             Case{"processing", "active", false, {manual, system(1)}, {system(1), manual}},
             Case{"queued", "active", false, {system(1)}, {system(1), system(2)}},
             Case{"completed", "trashed", false, {system(2), system(5)}, {system(5)}},
             Case{"completed", "archived", false, {system(4), system(3)}, {system(4)}},
             Case{"uploaded", "active", false, {system(6), manual, manual, lowerSorted}, {lowerSorted, manual}},
         }) {
        RecordingEntity r = add(QStringLiteral("r"));
        r.setStatus(QString::fromLatin1(c.status));
        r.setLifecycleState(QString::fromLatin1(c.state));
        if (c.opened) r.setOpenedAt(at(1));
        EXPECT_EQ(LibraryStore::setMemberships(c.given, r), c.expected) << c.status << " " << c.state;
    }
}

TEST_F(Memberships, SystemListsAreCreatedRepairedAndOnlyNameAndOrderAreReset) {
    EXPECT_EQ(store->nextListSortOrder(), 1);
    store->ensureSystemLists();
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDLIST WHERE ZKIND = 'system' AND ZISPROTECTED = 1"), 6);
    EXPECT_EQ(count("SELECT ZSORTORDER FROM ZMACBACKENDLIST WHERE ZSLUG = 'processing'"), 2);
    EXPECT_EQ(store->nextListSortOrder(), 6);
    // The new slug shows that the row is recognised without it: the total stays at six instead of
    // a second inbox appearing. Name and order 9 return to "Eingang" and 1, while slug and rules
    // survive, even rules that are not valid JSON.
    sql("UPDATE ZMACBACKENDLIST SET ZNAME = 'Inbox', ZSORTORDER = 9, ZSLUG = 'eingang', ZRULESJSON = 'x' WHERE ZSLUG = 'inbox'");
    reopen();
    store->ensureSystemLists();
    auto inbox = store->list(system(2));
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->name(), QStringLiteral("Eingang"));
    EXPECT_EQ(inbox->sortOrder(), 1);
    EXPECT_EQ(inbox->slug(), QStringLiteral("eingang"));
    EXPECT_EQ(inbox->rulesJSON(), QStringLiteral("x"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ZMACBACKENDLIST"), 6);
    EXPECT_FALSE(store->list(QUuid::createUuid()).has_value());
}

TEST_F(Memberships, StoredIdsAreNormalisedButDamagedColumnsAreLeftAlone) {
    RecordingEntity fresh = add(QStringLiteral("neu"));
    fresh.setStatus(QStringLiteral("completed"));
    RecordingEntity reordered = add(QStringLiteral("umgestellt"));
    reordered.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({system(2), system(1)}));
    RecordingEntity damaged = add(QStringLiteral("kaputt"));
    // The 42 is not an id string, so the whole column must stay as it is, including its readable
    // first id.
    damaged.setListIDsJSON(QStringLiteral("[\"00000000-0000-0000-0000-000000000001\",42]"));
    save();
    store->ensureSystemLists();
    EXPECT_EQ(fresh.listIDsJSON(), LibraryStore::encodeUUIDArrayJSON({system(2), system(3)}));
    EXPECT_EQ(reordered.listIDsJSON(), LibraryStore::encodeUUIDArrayJSON({system(1), system(2)}));
    EXPECT_EQ(damaged.listIDsJSON(), QStringLiteral("[\"00000000-0000-0000-0000-000000000001\",42]"));
    // The repairs were already saved by ensureSystemLists, not left pending for a later save.
    EXPECT_FALSE(store->context().hasChanges());
}

TEST_F(Memberships, AStoreInNormalFormIsNotWrittenAgainAtTheNextStart) {
    const auto manual = store->createList(QStringLiteral("Kunden"), QStringLiteral("manual"), ListRulesPayload::empty());
    ASSERT_TRUE(manual);
    for (const char* status : {"completed", "processing", "failed", "queued"}) {
        RecordingEntity r = add(QString::fromLatin1(status));
        r.setStatus(QString::fromLatin1(status));
        // The status has to be set before this, because the memberships are computed from it.
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships({manual->id}, r)));
    }
    save();
    store->ensureSystemLists();
    reopen();
    // Attached after reopening, so only saves made by the second ensureSystemLists call are
    // counted.
    QSignalSpy saves(store.get(), &LibraryStore::saved);
    store->ensureSystemLists();
    EXPECT_FALSE(store->context().hasChanges());
    EXPECT_EQ(saves.size(), 0) << "a start rewrites nothing the program wrote itself";
}

TEST_F(Memberships, ManualListIdsAreThoseOfExistingUnprotectedManualLists) {
    const auto manual = store->createList(QStringLiteral("Kunden"), QStringLiteral("manual"), ListRulesPayload::empty());
    const auto smart = store->createList(QStringLiteral("Klug"), QStringLiteral("smart"), ListRulesPayload::empty());
    ASSERT_TRUE(manual && smart);
    // Of the five ids, the protected, unknown and smart ones drop out and the repeated manual id
    // is returned once.
    EXPECT_EQ(store->existingManualListIDs({system(2), QUuid::createUuid(), manual->id, manual->id, smart->id}), QList<QUuid>{manual->id});
}
