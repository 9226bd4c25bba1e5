// The value helpers and body builders that the route families share.

#include "api/reply_bodies.h"
#include "api/request_values.h"

#include "platform/dates.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"

#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using records::ListRulesPayload;
using records::RecordingListPayload;

namespace {
// The text must be a valid identifier, because the parse result is dereferenced without a check.
// It is meant for the constants below.
QUuid uuid(const char* text) { return *platform::uuid::parse(QString::fromLatin1(text)); }
// Upper case without braces, which is also the form the body builders are expected to write.
const char* kA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
const char* kB = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
}  // namespace

TEST(RouteValues, UUIDsDatesNumbers) {
    // Letter case does not matter on input: the lower-case text gives the same identifier.
    EXPECT_EQ(api::parseUUID(QString(kA).toLower()), uuid(kA));
    EXPECT_FALSE(api::parseUUID(std::nullopt));
    // Braces are refused here, although QUuid's own constructor accepts them.
    EXPECT_FALSE(api::parseUUID(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}")));
    // One malformed and one valid text give one id: callers that need all compare the counts.
    EXPECT_EQ(api::parseUUIDList({"nope", kB}), QList<QUuid>{uuid(kB)});

    // Whole seconds and a zone are required, as "Z" or as an offset. A fraction, a missing zone
    // and a bare date are each refused.
    EXPECT_TRUE(api::parseDate(QStringLiteral("2024-05-01T09:30:00Z")));
    EXPECT_TRUE(api::parseDate(QStringLiteral("2024-05-01T11:30:00+02:00")));
    EXPECT_FALSE(api::parseDate(QStringLiteral("2024-05-01T09:30:00.5Z")));
    EXPECT_FALSE(api::parseDate(QStringLiteral("2024-05-01T09:30:00")));
    EXPECT_FALSE(api::parseDate(QStringLiteral("2024-05-01")));

    // The entire text has to be a number with a decimal point: "12.5x" is not cut down to 12.5.
    EXPECT_EQ(api::parseDouble(QStringLiteral("12.5")), 12.5);
    EXPECT_FALSE(api::parseDouble(QStringLiteral("12,5")));
    EXPECT_FALSE(api::parseDouble(QStringLiteral("12.5x")));
}

TEST(RouteValues, QueryValue) {
    // Percent escapes are decoded as UTF-8, but "+" stays a plus. With tag=x&tag=y the first value
    // wins, and a fragment is cut off the value.
    const std::tuple<QString, QString, std::optional<QString>> cases[] = {
        {"/api/v1/recordings?search=a%20b&tag=x", "search", "a b"},
        {"/api/v1/recordings?search=a+b", "search", "a+b"},
        {"/api/v1/recordings?tag=x&tag=y", "tag", "x"},
        {"/api/v1/recordings?Search=a", "search", std::nullopt},  // names compare exactly
        {"/api/v1/recordings?search", "search", std::nullopt},    // no "=": no value
        {"/api/v1/recordings?search=", "search", ""},
        {"/api/v1/recordings", "search", std::nullopt},
        {"/api/v1/recordings?q=%C3%BC", "q", "ü"},
        {"/api/v1/recordings?q=a#frag", "q", "a"},
    };
    for (const auto& [target, name, expected] : cases) {
        // Comparing optionals keeps "search=" (present, empty text) apart from "search" (no
        // value).
        EXPECT_EQ(api::queryValue(target, name), expected) << target.toStdString();
    }
}

TEST(RouteValues, LooselyTypedRoundTrips) {
    const ListRulesPayload defaults = ListRulesPayload::empty();
    EXPECT_EQ(api::parseListRules({}).tags.mode, "any");
    // A "rules" member of the wrong type counts as missing and gives the defaults instead of an
    // error.
    EXPECT_EQ(api::parseListRules({{"rules", "text"}}).lists.mode, defaults.lists.mode);
    const QJsonObject rules{{"tags", QJsonObject{{"include", QJsonArray{"a"}}, {"exclude", QJsonArray{}}, {"mode", "all"}}},
                            {"lists", QJsonObject{{"include", QJsonArray{}}, {"exclude", QJsonArray{}}, {"mode", "any"}}}};
    const ListRulesPayload parsed = api::parseListRules({{"rules", rules}});
    EXPECT_EQ(parsed.tags.include, QStringList{"a"});
    EXPECT_EQ(parsed.tags.mode, "all");
    // Unlike parseListRules, this one reports a wrong type or a missing value as no result, so the
    // caller can tell it from default rules.
    EXPECT_FALSE(api::listRulesValue(QJsonValue(3)));
    EXPECT_FALSE(api::listRulesValue(std::nullopt));

    const auto selection = api::transcriptionModelSelection(
        QJsonArray{QJsonObject{{"modelID", "whisper:small"}, {"language", "de"}, {"enabled", true}}});
    ASSERT_TRUE(selection);
    ASSERT_EQ(selection->size(), 1);
    EXPECT_EQ(selection->first().modelID, "whisper:small");
    EXPECT_FALSE(api::transcriptionModelSelection(QJsonValue("whisper")));
    // An entry whose modelID is not text makes the result absent; it is not skipped to leave an
    // empty selection.
    EXPECT_FALSE(api::transcriptionModelSelection(QJsonArray{QJsonObject{{"modelID", 5}}}));
}

TEST(RouteValues, ListNamesAndKinds) {
    RecordingListPayload list;
    list.id = uuid(kA);
    list.name = "Arbeit";
    // Names match as a whole and without regard to case, so "ARBEIT" is taken while "Arbeiten",
    // which merely begins the same, is free.
    EXPECT_TRUE(api::listNameExists({list}, "ARBEIT"));
    EXPECT_FALSE(api::listNameExists({list}, "Arbeiten"));
    // The identifier is the list being renamed. Its own entry never conflicts, so a list with the
    // identifier kA can change just the case of its name.
    EXPECT_TRUE(api::listNameConflicts(list, uuid(kB), "arbeit"));
    EXPECT_FALSE(api::listNameConflicts(list, uuid(kA), "arbeit"));

    // A type with nothing but an id is enough, which shows that the helper works on any element
    // with that member. Kind identifiers compare with exact case.
    struct Kind {
        QString id;
    };
    EXPECT_TRUE(api::containsRecordingKindID(QList<Kind>{{"general"}}, "general"));
    EXPECT_FALSE(api::containsRecordingKindID(QList<Kind>{{"general"}}, "General"));
}

TEST(RouteValues, LocationRules) {
    RecordingListPayload manual, smart, protectedList;
    manual.id = uuid(kA);
    manual.kind = "manual";
    smart.id = uuid(kB);
    smart.kind = "smart";
    protectedList.id = QUuid::createUuid();
    protectedList.kind = "manual";
    protectedList.isProtected = true;
    const QList<RecordingListPayload> lists{manual, smart, protectedList};
    // The defaults form a valid rule apart from the coordinates, so each case below changes one
    // aspect and a failure points to it.
    const auto valid = [&](double lat, double lon, double radius, QList<QUuid> ids = {}, QStringList tags = {"a"},
                           QSet<QUuid> extra = {}, bool allowEmpty = false, QString name = "Büro") {
        return api::isValidLocationRule(name, tags, ids, lists, extra, lat, lon, radius, allowEmpty);
    };
    // The limits themselves are allowed: latitude ±90, longitude ±180 and a radius from 10 to
    // 100000.
    EXPECT_TRUE(valid(90, -180, 10));
    EXPECT_TRUE(valid(-90, 180, 100000));
    EXPECT_FALSE(valid(90.0001, 0, 100));
    EXPECT_FALSE(valid(0, 180.5, 100));
    EXPECT_FALSE(valid(0, 0, 9.99));
    EXPECT_FALSE(valid(0, 0, 100000.01));
    // NaN compares false with everything, so a check written only as "below the minimum or above
    // the maximum" would let it through.
    EXPECT_FALSE(valid(std::nan(""), 0, 100));
    EXPECT_FALSE(valid(0, 0, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(valid(0, 0, 100, {}, {"  "}));            // assigns nothing
    EXPECT_TRUE(valid(0, 0, 100, {}, {}, {}, true));       // unless that is allowed
    // A list alone is enough of an assignment; tags are not needed as well.
    EXPECT_TRUE(valid(0, 0, 100, {manual.id}, {}));
    EXPECT_FALSE(valid(0, 0, 100, {smart.id}, {}));
    // A smart list is normally refused as a target, but passes when its identifier is in the extra
    // set.
    EXPECT_TRUE(valid(0, 0, 100, {smart.id}, {}, {smart.id}));
    // This list is manual like the accepted one, so its protection alone causes the refusal.
    EXPECT_FALSE(valid(0, 0, 100, {protectedList.id}, {}));
    EXPECT_FALSE(valid(0, 0, 100, {}, {"a"}, {}, false, "   "));
    // The name may have 160 characters, and 161 is one too many. A name of blanks counts as empty.
    EXPECT_FALSE(valid(0, 0, 100, {}, {"a"}, {}, false, QString(161, 'n')));
    EXPECT_TRUE(valid(0, 0, 100, {}, {"a"}, {}, false, QString(160, 'n')));
}

TEST(RouteBodies, StatusObjectsAndAudit) {
    records::RecordingPayload r;
    r.id = uuid(kA);
    r.status = "queued";
    r.processingPhase = "queued";
    const QJsonObject status = api::recordingStatusObject(r);
    // Missing texts appear as null instead of being left out, so a client finds the same members
    // in every status.
    EXPECT_EQ(status, QJsonObject({{"id", kA}, {"status", "queued"}, {"errorMessage", QJsonValue::Null}, {"processingPhase", "queued"},
                                   {"processingCurrent", 0}, {"processingTotal", 0}, {"processingModel", QJsonValue::Null}}));
    EXPECT_TRUE(api::recordingStatusList({}).isEmpty());
}

TEST(RouteBodies, TagsAndIds) {
    QStringList tags{"a", "B", "a", "b"};
    // Removes both exact matches, keeps the order of the rest and leaves "B" and "b" alone, since
    // case counts here.
    api::removeTag(tags, "a");
    EXPECT_EQ(tags, (QStringList{"B", "b"}));
    EXPECT_EQ(api::uuidStrings({uuid(kB)}), QStringList{kB});

}

TEST(RouteBodies, AudioVersionHeader) {
    // Without a version there is no header at all, not one with an empty value.
    EXPECT_FALSE(api::audioVersionHeader(std::nullopt));
    const auto h = api::audioVersionHeader(QUuid("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    ASSERT_TRUE(h);
    // The identifier was built from lower-case text in braces; the header carries it in upper case
    // without them.
    EXPECT_EQ(*h, (server::ResponseHeaders{{"X-Audio-Version-ID", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}));
}

TEST(RouteBodiesStore, DetailsOfKnownIdsInOrder) {
    auto container = store::openContainer();
    ASSERT_TRUE(container.ok());
    // The library works on the container, which therefore has to outlive it; declaring it first
    // ensures that.
    store::LibraryStore library(*container);
    const QUuid known = QUuid::createUuid();
    store::RecordingEntity r(known, std::nullopt, QDateTime::currentDateTimeUtc(), std::nullopt, platform::uuid::toText(known) + ".m4a",
                          std::nullopt, "iphone", QString("Eins"));
    ASSERT_TRUE(library.context().insert(r));
    ASSERT_TRUE(library.save().ok());
    // The unknown identifier comes first on purpose: it must be passed over without an error and
    // without ending the lookup, so one entry remains.
    const auto details = api::recordingDetails(library, {QUuid::createUuid(), known});
    ASSERT_TRUE(details.ok());
    ASSERT_EQ(details->size(), 1);
    EXPECT_EQ(details->first().id, known);
}
