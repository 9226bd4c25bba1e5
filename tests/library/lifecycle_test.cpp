/*
 * These tests move recordings between the active, archived and trashed states and check the dates,
 * list memberships and session links that go with each move. A state change made through one track
 * applies to its whole session, while trashAudioTrack takes out a single track and remembers where
 * it belongs. User lists are set aside while a recording is archived or trashed, and return when
 * it becomes active. Checks through stored() reopen the store and so prove what was written to the
 * file.
 */
#include "library_fixture.h"
#include "store/processing_state.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"

using store::LibraryStore;
using store::RecordingEntity;

using namespace library_testing;

namespace {

// Read when used: the list ids are themselves namespace-scope constants of another library.
#define kInbox records::RecordingListPayload::inboxListID
#define kUnopened records::RecordingListPayload::unopenedListID
#define kArchive records::RecordingListPayload::archiveListID
#define kTrash records::RecordingListPayload::trashListID

// An absent column counts as no lists. A column that is present must be decodable, since the
// result is dereferenced without a check.
QList<QUuid> lists(const RecordingEntity& r) { return *LibraryStore::decodeUUIDArrayJSON(r.listIDsJSON().value_or(QStringLiteral("[]"))); }

// Orders ids by their text form. Only the expected lists are passed through it, so the comparisons
// also require that the store keeps memberships in this order.
QList<QUuid> sorted(QList<QUuid> ids) {
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return platform::uuid::toText(a) < platform::uuid::toText(b); });
    return ids;
}

}  // namespace

class Lifecycle : public library_testing::LibraryTest {
protected:
    QUuid manualList(const QString& name) {
        auto l = store->createList(name, QStringLiteral("manual"), records::ListRulesPayload{});
        EXPECT_TRUE(l.has_value());
        return l->id;
    }
    // Replaces the recording's user lists rather than adding to them. A failed assertion in here
    // ends only this helper; the calling test goes on.
    void putInto(const QUuid& recordingID, const QList<QUuid>& listIDs) {
        ASSERT_TRUE(library::setManualLists(*store, recordingID, listIDs));
    }
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
};

TEST_F(Lifecycle, TrashingTwiceKeepsTheFirstDatesAndRestoringClearsThem) {
    RecordingEntity r = add();
    const QUuid team = manualList(QStringLiteral("Team"));
    putInto(r.id(), {team});
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("trashed")));
    const RecordingEntity trashed = stored(r.id());
    ASSERT_TRUE(trashed.deletedAt() && trashed.purgeAt());
    // 2,592,000 seconds are 30 days of 86,400 seconds, the time between trashing and the purge
    // date.
    EXPECT_NEAR(platform::dates::secondsBetween(*trashed.deletedAt(), *trashed.purgeAt()), 2'592'000, 0.001);
    EXPECT_EQ(lists(trashed), QList<QUuid>{kTrash});
    // Only the user's own list is remembered. The unopened list is missing here and yet comes back
    // on restoring, because the recording has still not been opened.
    EXPECT_EQ(*LibraryStore::decodeUUIDArrayJSON(*trashed.previousListIDsJSON()), QList<QUuid>{team});

    // At this point the recording is only in the trash list. If the second call saved the
    // memberships again, it would overwrite the remembered list, and restoring would lose it.
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("trashed")));
    EXPECT_EQ(now(r.id()).deletedAt(), trashed.deletedAt());
    EXPECT_EQ(now(r.id()).purgeAt(), trashed.purgeAt());
    EXPECT_EQ(*LibraryStore::decodeUUIDArrayJSON(*now(r.id()).previousListIDsJSON()), QList<QUuid>{team});

    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("active")));
    const RecordingEntity restored = stored(r.id());
    EXPECT_EQ(restored.deletedAt(), std::nullopt);
    EXPECT_EQ(restored.purgeAt(), std::nullopt);
    EXPECT_EQ(restored.previousListIDsJSON(), std::nullopt);
    EXPECT_EQ(lists(restored), sorted({team, kUnopened}));
    // A trashed recording cannot be archived; an unknown state is refused.
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("trashed")));
    // The refusal must leave the state as it was, which the next check confirms.
    EXPECT_FALSE(library::setLifecycleState(*store, r.id(), QStringLiteral("archived")));
    EXPECT_EQ(now(r.id()).lifecycleState(), QStringLiteral("trashed"));
    EXPECT_FALSE(library::setLifecycleState(*store, r.id(), QStringLiteral("deleted")));
    EXPECT_FALSE(library::setLifecycleState(*store, QUuid::createUuid(), QStringLiteral("active")));
}

TEST_F(Lifecycle, TheArchiveKeepsItsDateAndListsThroughTheTrash) {
    RecordingEntity r = add();
    const QUuid team = manualList(QStringLiteral("Team"));
    putInto(r.id(), {team});
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("archived")));
    const auto archivedAt = now(r.id()).archivedAt();
    ASSERT_TRUE(archivedAt.has_value());
    EXPECT_EQ(lists(now(r.id())), QList<QUuid>{kArchive});
    // Goes from the archive into the trash. The remembered lists must still be the user's and not
    // the archive list, and the archive date stays.
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("trashed")));
    EXPECT_EQ(now(r.id()).archivedAt(), archivedAt);
    EXPECT_EQ(*LibraryStore::decodeUUIDArrayJSON(*now(r.id()).previousListIDsJSON()), QList<QUuid>{team});
    // Restoring leads straight to active and not back to the archive, so the archive date is
    // cleared as well.
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("active")));
    EXPECT_EQ(now(r.id()).archivedAt(), std::nullopt);
    EXPECT_EQ(lists(now(r.id())), sorted({team, kUnopened}));

    // Without user lists the inbox comes back, and "Ungeöffnet" while it is not opened.
    RecordingEntity plain = add();
    ASSERT_TRUE(library::setLifecycleState(*store, plain.id(), QStringLiteral("archived")));
    ASSERT_TRUE(library::setLifecycleState(*store, plain.id(), QStringLiteral("active")));
    // The inbox stands in only when there is no user list; once the recording is put into a list
    // below, the inbox is gone.
    EXPECT_EQ(lists(stored(plain.id())), sorted({kInbox, kUnopened}));
    // Restoring an active session keeps its user lists.
    putInto(plain.id(), {team});
    ASSERT_TRUE(library::setLifecycleState(*store, plain.id(), QStringLiteral("active")));
    EXPECT_EQ(lists(now(plain.id())), sorted({team, kUnopened}));
}

TEST_F(Lifecycle, OneTrackLeavesItsSessionAndComesBack) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = add(QStringLiteral("completed"), session);
    RecordingEntity second = add(QStringLiteral("completed"), session);
    const QUuid team = manualList(QStringLiteral("Team"));
    // Set through the first track only. The second one later remembers the same list, which shows
    // that memberships are shared by the session.
    putInto(first.id(), {team});
    RecordingEntity alone = add();

    // Returns just the message, so each refusal can be matched to its reason: unknown id, last
    // remaining track, or a session that is not active.
    auto refused = [&](const QUuid& id) { return library::trashAudioTrack(*store, id).errorMessage(); };
    EXPECT_EQ(refused(QUuid::createUuid()), QStringLiteral("Die Audiospur wurde nicht gefunden."));
    EXPECT_EQ(refused(alone.id()), QStringLiteral("Die letzte Audiospur einer Aufnahme kann nicht einzeln in den Papierkorb verschoben werden."));
    // Archives through the first track and then asks about the second: the refusal shows that the
    // state covers both.
    ASSERT_TRUE(library::setLifecycleState(*store, first.id(), QStringLiteral("archived")));
    EXPECT_EQ(refused(second.id()), QStringLiteral("Audiospuren können nur aus einer aktiven Aufnahme entfernt werden."));
    ASSERT_TRUE(library::setLifecycleState(*store, first.id(), QStringLiteral("active")));

    auto remaining = library::trashAudioTrack(*store, second.id());
    ASSERT_TRUE(remaining.ok()) << remaining.errorMessage().toStdString();
    EXPECT_EQ(*remaining, QList<QUuid>{first.id()});
    const RecordingEntity track = stored(second.id());
    // The track no longer counts as part of the session, but the session's id moves to
    // deletedFromSessionID, which is what lets a restore put it back.
    EXPECT_EQ(track.sessionID(), std::nullopt);
    EXPECT_EQ(track.deletedFromSessionID(), session);
    EXPECT_EQ(track.lifecycleState(), QStringLiteral("trashed"));
    EXPECT_EQ(lists(track), QList<QUuid>{kTrash});
    EXPECT_EQ(*LibraryStore::decodeUUIDArrayJSON(*track.previousListIDsJSON()), QList<QUuid>{team});
    EXPECT_EQ(store->recording(first.id())->summaryOutdated(), true);
    EXPECT_EQ(store->sessionRecordings(first.id()).size(), 1);

    // Trashing the track has already marked the summary as outdated. The flag is reset so that the
    // check after the restore proves that coming back marks it again.
    store->recording(first.id())->setSummaryOutdated(false);
    save();
    ASSERT_TRUE(library::setLifecycleState(*store, second.id(), QStringLiteral("active")));
    EXPECT_EQ(store->recording(second.id())->sessionID(), session);
    EXPECT_EQ(store->recording(second.id())->deletedFromSessionID(), std::nullopt);
    EXPECT_EQ(store->sessionRecordings(first.id()).size(), 2);
    EXPECT_EQ(store->recording(first.id())->summaryOutdated(), true);
    EXPECT_EQ(store->recording(second.id())->summaryOutdated(), true);
}

TEST_F(Lifecycle, ASessionIsOpenedOnlyWhenAllItsTracksAreDone) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity done = add(QStringLiteral("completed"), session);
    RecordingEntity busy = add(QStringLiteral("processing"), session);
    // Asked about the finished track, the call still fails because the other track is processing,
    // and nothing is changed on either the date or the lists.
    EXPECT_FALSE(library::markSessionOpened(*store, done.id()));
    EXPECT_EQ(now(done.id()).openedAt(), std::nullopt);
    EXPECT_TRUE(lists(now(done.id())).contains(kUnopened));
    now(busy.id()).setStatus(QStringLiteral("completed"));
    save();
    // Takes the session's id, whereas markSessionOpened takes the id of one of its recordings.
    EXPECT_TRUE(library::markSessionRecordsOpened(*store, session));
    const RecordingEntity opened = stored(done.id());
    ASSERT_TRUE(opened.openedAt().has_value());
    EXPECT_FALSE(lists(opened).contains(kUnopened));
    // Opening again keeps the first date.
    EXPECT_TRUE(library::markSessionOpened(*store, done.id()));
    EXPECT_EQ(now(done.id()).openedAt(), opened.openedAt());
    EXPECT_FALSE(library::markSessionOpened(*store, QUuid::createUuid()));
}

TEST_F(Lifecycle, ArchivingASessionWhoseFirstTrackIsTrashedChangesNothing) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = add(QStringLiteral("completed"), session);
    RecordingEntity second = add(QStringLiteral("completed"), session);
    // Trashing the first track trashes the whole session, so the second is in the trash too,
    // although only the first was named. Archiving through the second must then fail without
    // leaving an archive date behind.
    ASSERT_TRUE(library::setLifecycleState(*store, first.id(), QStringLiteral("trashed")));
    EXPECT_FALSE(library::setLifecycleState(*store, second.id(), QStringLiteral("archived")));
    EXPECT_EQ(stored(second.id()).lifecycleState(), QStringLiteral("trashed"));
    EXPECT_EQ(store->recording(second.id())->archivedAt(), std::nullopt);
}
