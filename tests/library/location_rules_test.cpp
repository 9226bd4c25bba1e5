/*
 * Checks how location rules hand tags and lists to recordings that lie within a radius. The tests
 * place recordings with the fixture helpers, create rules in the same store, and then trigger
 * matching in one of three ways: for one recording, for one rule over all recordings, or by
 * setting a position. The outcome is read back from the store as decoded tag and list arrays.
 * Tracks that share a session id are matched and changed together, so several tests look at two
 * tracks at once.
 */
#include "library_fixture.h"
#include "library/location_rules.h"

#include <QThread>

using store::LibraryStore;
using store::RecordingEntity;

using records::RecordingListPayload;

using namespace library_testing;

namespace {

// The decode result is dereferenced unchecked, so the recording must hold a valid string array.
QStringList tags(const RecordingEntity& r) { return *LibraryStore::decodeStringArrayJSON(r.tagsJSON()); }
// A recording without any list value counts as having an empty array instead of failing to decode.
QList<QUuid> lists(const RecordingEntity& r) { return *LibraryStore::decodeUUIDArrayJSON(r.listIDsJSON().value_or(QStringLiteral("[]"))); }

}  // namespace

class LocationRules : public library_testing::LibraryTest {
protected:
    // Saves before returning, so the position is already stored when a test creates or applies
    // rules.
    RecordingEntity placed(double latitude, double longitude, std::optional<QUuid> session = std::nullopt) {
        RecordingEntity r = add(QStringLiteral("completed"), session);
        r.setLatitude(latitude);
        r.setLongitude(longitude);
        save();
        return r;
    }
    // Uses EXPECT_TRUE because a fatal ASSERT cannot be used in a function that returns a value.
    QUuid list(const QString& name, const QString& kind = QStringLiteral("manual")) {
        auto l = store->createList(name, kind, records::ListRulesPayload{});
        EXPECT_TRUE(l.has_value());
        return l->id;
    }
    // Fetches the recording by id again, which must exist, because the result is dereferenced
    // without a check.
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
};

TEST_F(LocationRules, TheRadiusMustReachTheHaversineDistance) {
    // 52.52/13.405 and 52.521/13.405 lie about 111.19 m apart.
    RecordingEntity r = placed(52.521, 13.405);
    // A thousandth of a degree of latitude is about 111.19 m, so radius 111 falls just short and
    // 112 just reaches.
    const auto narrow = library::createLocationRule(*store, QStringLiteral("Eng"), 52.52, 13.405, 111, {QStringLiteral("eng")}, {});
    const auto wide = library::createLocationRule(*store, QStringLiteral("Weit"), 52.52, 13.405, 112, {QStringLiteral("weit")}, {});
    EXPECT_EQ(*library::applyLocationRules(*store, r.id()), 1);
    EXPECT_EQ(tags(now(r.id())), QStringList{QStringLiteral("weit")});
    // The result has two layers: the outer one tells whether the call worked, the inner one
    // whether the rule exists. Both must be checked before the counts are read.
    const auto none = library::applyLocationRulesToAll(*store, narrow->id);
    ASSERT_TRUE(none && none->has_value());
    // A rule that exists but reaches nothing gives zero counts, not an empty inner value.
    EXPECT_EQ((*none)->recordingCount, 0);
    EXPECT_EQ((*none)->sessionCount, 0);
    const auto one = library::applyLocationRulesToAll(*store, wide->id);
    EXPECT_EQ((*one)->recordingCount, 1);
    // A recording placed without a session id still counts as one session.
    EXPECT_EQ((*one)->sessionCount, 1);
    // For an unknown rule id the call itself succeeds and the inner value is empty.
    EXPECT_FALSE(library::applyLocationRulesToAll(*store, QUuid::createUuid())->has_value());

    // At the centre any radius matches, zero included.
    RecordingEntity centre = placed(10, 20);
    // Distance 0 against radius 0 matches, so the comparison includes the boundary. The two
    // earlier rules lie far away and add nothing to the count of 1.
    library::createLocationRule(*store, QStringLiteral("Punkt"), 10, 20, 0, {QStringLiteral("punkt")}, {});
    EXPECT_EQ(*library::applyLocationRules(*store, centre.id()), 1);
}

TEST_F(LocationRules, ASessionMatchesByTheFirstTrackWithAPositionAndAllTracksReceive) {
    const QUuid session = QUuid::createUuid();
    // This track has no position of its own, so a match can come only from the second one.
    RecordingEntity first = add(QStringLiteral("completed"), session);
    RecordingEntity second = placed(48.1, 11.5, session);
    first.setTagsJSON(LibraryStore::encodeStringArrayJSON({QStringLiteral("nur-eins")}));
    save();
    const QUuid office = list(QStringLiteral("Büro"));
    const auto rule = library::createLocationRule(*store, QStringLiteral("Büro"), 48.1, 11.5, 50, {QStringLiteral("  Büro ")}, {office});
    const auto applied = library::applyLocationRulesToAll(*store, rule->id);
    // Both tracks are counted, including the one without a position.
    EXPECT_EQ((*applied)->recordingCount, 2);
    EXPECT_EQ((*applied)->sessionCount, 1);
    for (const QUuid& id : {first.id(), second.id()}) {
        const RecordingEntity r = stored(id);
        // The tags of the session are brought together: the second track had none, yet it ends
        // with the first track's tag followed by the trimmed tag of the rule.
        EXPECT_EQ(tags(r), (QStringList{QStringLiteral("nur-eins"), QStringLiteral("Büro")}));
        // Joining a manual list takes the recording out of the inbox.
        EXPECT_TRUE(lists(r).contains(office));
        EXPECT_FALSE(lists(r).contains(RecordingListPayload::inboxListID));
    }
}

TEST_F(LocationRules, SettingAPosition) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = add(QStringLiteral("completed"), session);
    RecordingEntity second = placed(1, 1, session);
    library::createLocationRule(*store, QStringLiteral("Ort"), 1, 1, 10, {QStringLiteral("ort")}, {});
    // Clearing the first track's position still applies the rules through the second.
    EXPECT_TRUE(library::setLocation(*store, first.id(), std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(tags(stored(first.id())), QStringList{QStringLiteral("ort")});
    // Positions belong to single tracks, so clearing the first leaves the second's in place.
    EXPECT_EQ(store->recording(second.id())->latitude(), 1);

    // Covers values beyond either range, half a pair, and NaN. NaN needs its own case because each
    // ordered comparison with it is false, so a check of the form "below -90 or above 90" would
    // let it pass.
    const struct {
        std::optional<double> latitude, longitude;
    } refused[] = {{91, 0}, {-90.0001, 0}, {0, 180.5}, {45, std::nullopt}, {std::nullopt, 45}, {std::nan(""), 0}};
    for (const auto& c : refused) {
        // The name X goes along with each refused position, so that the checks below can show that
        // a refusal does not store the name either.
        EXPECT_FALSE(library::setLocation(*store, first.id(), c.latitude, c.longitude, QStringLiteral("X"), std::nullopt));
    }
    EXPECT_EQ(store->recording(first.id())->latitude(), std::nullopt);
    EXPECT_EQ(store->recording(first.id())->locationName(), std::nullopt);
    // The ends of both ranges are valid: 90 for latitude and -180 for longitude.
    EXPECT_TRUE(library::setLocation(*store, first.id(), 90, -180, QStringLiteral("Pol"), library_testing::at(0)));
    EXPECT_EQ(stored(first.id()).locationName(), QStringLiteral("Pol"));
    EXPECT_FALSE(library::setLocation(*store, QUuid::createUuid(), 1, 1, std::nullopt, std::nullopt));
}

TEST_F(LocationRules, RuleTagsArriveTrimmedAndCompareExactly) {
    RecordingEntity lower = placed(5, 5);
    lower.setTagsJSON(LibraryStore::encodeStringArrayJSON({QStringLiteral("team")}));
    RecordingEntity exact = placed(5, 5);
    exact.setTagsJSON(LibraryStore::encodeStringArrayJSON({QStringLiteral("Team")}));
    save();
    const auto rule = library::createLocationRule(*store, QStringLiteral("R"), 5, 5, 10, {QStringLiteral(" Team\n")}, {});
    library::applyLocationRulesToAll(*store, rule->id);
    // Case matters, so "team" does not stand in for "Team" and the rule's tag is added after it.
    EXPECT_EQ(tags(now(lower.id())), (QStringList{QStringLiteral("team"), QStringLiteral("Team")}));
    // Here the trimmed tag equals the existing one and is not added twice.
    EXPECT_EQ(tags(now(exact.id())), QStringList{QStringLiteral("Team")});
    // The stored rule keeps what it was given.
    EXPECT_EQ(library::locationRulesPayload(*store).first().tags, QStringList{QStringLiteral(" Team\n")});
}

TEST_F(LocationRules, OnlyListsThatStillAreManualAreJoined) {
    RecordingEntity r = placed(5, 5);
    const QUuid deleted = list(QStringLiteral("Weg"));
    const QUuid smart = list(QStringLiteral("Schlau"), QStringLiteral("smart"));
    const QUuid manual = list(QStringLiteral("Hand"));
    const auto rule = library::createLocationRule(*store, QStringLiteral("R"), 5, 5, 10, {},
                                                  {deleted, smart, manual, RecordingListPayload::archiveListID});
    // Deleting after the rule was created leaves the rule holding the id of a list that is gone.
    ASSERT_TRUE(store->deleteList(deleted));
    EXPECT_EQ(*library::applyLocationRules(*store, r.id()), 1);
    const QList<QUuid> joined = lists(stored(r.id()));
    EXPECT_TRUE(joined.contains(manual));
    EXPECT_FALSE(joined.contains(deleted));
    EXPECT_FALSE(joined.contains(smart));
    EXPECT_FALSE(joined.contains(RecordingListPayload::archiveListID));
    // Unsuitable lists are passed over when the rule is applied; the rule itself keeps all four
    // ids.
    EXPECT_EQ(library::locationRulesPayload(*store).first().listIDs.size(), 4);
    (void)rule;
}

TEST_F(LocationRules, RulesAreStoredUpdatedAndDeleted) {
    const auto a = library::createLocationRule(*store, QStringLiteral("A"), 1, 2, 3, {QStringLiteral("t")}, {});
    QThread::msleep(5);  // oldest first: the two get different creation times
    const auto b = library::createLocationRule(*store, QStringLiteral("B"), 4, 5, 6, {}, {});
    // Reopening the store makes the following reads come from what was saved.
    reopen();
    auto rules = library::locationRulesPayload(*store);
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules.at(0).name, QStringLiteral("A"));
    EXPECT_EQ(rules.at(0).radiusMeters, 3);
    // The list id passed here is really the id of rule b. It is stored as given, without a check
    // that such a list exists.
    const auto updated = library::updateLocationRule(*store, a->id, QStringLiteral("A2"), 7, 8, 9, {QStringLiteral("u")}, {b->id});
    ASSERT_TRUE(updated && updated->has_value());
    // The creation time survives an update, which also keeps the rule in first place in the
    // oldest-first order.
    EXPECT_EQ((*updated)->createdAt, rules.at(0).createdAt);
    // Not strictly greater, since both times may fall on the same clock tick.
    EXPECT_GE((*updated)->updatedAt, rules.at(0).updatedAt);
    EXPECT_FALSE(library::updateLocationRule(*store, QUuid::createUuid(), QStringLiteral("X"), 0, 0, 0, {}, {})->has_value());
    reopen();
    EXPECT_EQ(library::locationRulesPayload(*store).at(0).name, QStringLiteral("A2"));
    EXPECT_EQ(library::locationRulesPayload(*store).at(0).listIDs, QList<QUuid>{b->id});
    EXPECT_TRUE(*library::deleteLocationRule(*store, b->id));
    // Deleting a rule that is already gone is no error: the call succeeds and reports false.
    EXPECT_FALSE(*library::deleteLocationRule(*store, b->id));
    EXPECT_EQ(library::locationRulesPayload(*store).size(), 1);
}
