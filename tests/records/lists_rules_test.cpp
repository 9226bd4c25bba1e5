/*
 * Pins the rules for recording lists, for location rules and for the summary instructions. List
 * tests cover the fixed system lists, which JSON members are required, how include and exclude
 * entries decide a match, and how lists are sorted and memberships flattened. Location tests
 * measure distances on a sphere and use the measured distance itself as a radius to probe the
 * boundary. Summary tests cover both directions of one setting: make() turns a stored text into
 * effective instructions, and storedSummaryRules() decides whether a text needs storing at all.
 */
#include "platform/coding.h"
#include "records/lists.h"
#include "records/rules.h"

#include "support.h"

using records::ListRuleGroupPayload;
using records::ListRulesPayload;
using records::LocationRulePayload;
using records::RecordingListPayload;
using records::SystemSummaryRulesPayload;

using namespace records_test;
using testing_support::json;

TEST(Lists, SystemLists) {
    const auto& lists = systemListPayloads();
    // The loop below indexes up to 5, so a wrong size has to end the test here.
    ASSERT_EQ(lists.size(), 6);
    // Rows stand in display order, not in id order: the id ending in 6 comes third, at index 2,
    // and sortOrder must equal that index.
    const std::tuple<const char*, const char*, const char*> table[] = {
        {"00000000-0000-0000-0000-000000000001", "Alle", "all"},
        {"00000000-0000-0000-0000-000000000002", "Eingang", "inbox"},
        {"00000000-0000-0000-0000-000000000006", "In Bearbeitung", "processing"},
        {"00000000-0000-0000-0000-000000000003", "Ungeöffnet", "unopened"},
        {"00000000-0000-0000-0000-000000000004", "Archiv", "archive"},
        {"00000000-0000-0000-0000-000000000005", "Papierkorb", "trash"},
    };
    for (qsizetype i = 0; i < 6; ++i) {
        const auto& [id, name, slug] = table[i];
        EXPECT_EQ(lists[i].id, uuid(id));
        EXPECT_EQ(lists[i].name, QString::fromUtf8(name));
        EXPECT_EQ(lists[i].slug, QString::fromLatin1(slug));
        EXPECT_EQ(lists[i].sortOrder, i);
        EXPECT_EQ(lists[i].kind, QStringLiteral("system"));
        EXPECT_TRUE(lists[i].isProtected);
        // Rules are compared in their encoded form, so a difference in any written member shows
        // up.
        EXPECT_EQ(encodeObject(lists[i].rules), encodeObject(ListRulesPayload::empty()));
    }
    EXPECT_EQ(RecordingListPayload::processingListID, uuid("00000000-0000-0000-0000-000000000006"));
    EXPECT_EQ(RecordingListPayload::trashListID, uuid("00000000-0000-0000-0000-000000000005"));
    EXPECT_EQ(encodeObject(ListRulesPayload::empty()),
              json(R"({"tags":{"include":[],"exclude":[],"mode":"any"},"lists":{"include":[],"exclude":[],"mode":"any"}})").toObject());
}

TEST(Lists, CodingRules) {
    const char* list = R"({"id":"00000000-0000-0000-0000-0000000000A1","name":"Kunden","kind":"manual","isProtected":false,
        "sortOrder":7,"rules":{"tags":{"include":[],"exclude":[],"mode":"any"},"lists":{"include":[],"exclude":[],"mode":"any"}}})";
    EXPECT_FALSE(decodeOk<RecordingListPayload>(list).slug.has_value());
    expectRoundTrip<RecordingListPayload>(list);
    // Taking one member out of a text that is otherwise accepted shows that rules itself is
    // required, while the missing slug above is fine.
    QJsonObject noRules = json(list).toObject();
    noRules.remove("rules");
    EXPECT_FALSE(coding::decode<RecordingListPayload>(noRules).ok());
    // The first group has no mode and is refused, but the next line accepts an unknown mode: the
    // member must be there, its text is not checked while decoding.
    EXPECT_FALSE(decodes<ListRulesPayload>(R"({"tags":{"include":[],"exclude":[]},"lists":{"include":[],"exclude":[],"mode":"any"}})"));
    EXPECT_TRUE(decodes<ListRuleGroupPayload>(R"({"include":[],"exclude":[],"mode":"whatever"})"));
    EXPECT_FALSE(decodeOk<records::ListsPayload>(R"({"lists":[],"memberships":[]})").startListID.has_value());
}

TEST(Lists, RuleGroups) {
    auto group = [](QStringList include, QStringList exclude, const char* mode) {
        return ListRuleGroupPayload{std::move(include), std::move(exclude), QString::fromLatin1(mode)};
    };
    struct Case { ListRuleGroupPayload g; QStringList values; bool match; };
    // An empty include list accepts any values, and an excluded value rejects even when an include
    // entry hits, as in the last row. The mode ignores case, so "ALL" needs both a and b, and an
    // empty mode behaves like "any", where b alone is enough.
    const Case cases[] = {
        {group({}, {}, "any"), {"x"}, true},
        {group({}, {"x"}, "any"), {"x"}, false},
        {group({}, {"x"}, "any"), {"y"}, true},
        {group({"a", "b"}, {}, "all"), {"a"}, false},
        {group({"a", "b"}, {}, "ALL"), {"a", "b"}, true},
        {group({"a", "b"}, {}, "any"), {"b"}, true},
        {group({"a", "b"}, {}, ""), {"b"}, true},
        {group({"a", "b"}, {}, "most"), {"c"}, false},
        {group({"A"}, {}, "any"), {"a"}, false},  // entries are exact texts
        {group({"a"}, {"b"}, "any"), {"a", "b"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.g.matches(c.values), c.match) << c.g.include.join(',').toStdString() << " / " << c.g.mode.toStdString();
    }
    // The id contains hex letters on purpose, because with digits alone the upper and lower case
    // texts below would be the same. Rule entries are compared as text with the upper case form of
    // the id.
    const QUuid list = uuid("0000000a-0000-0000-0000-00000000000b");
    ListRulesPayload rules = ListRulesPayload::empty();
    rules.lists.include = {QStringLiteral("0000000a-0000-0000-0000-00000000000b")};  // lower case matches nothing
    EXPECT_FALSE(rules.matches({}, {list}));
    rules.lists.include = {QStringLiteral("0000000A-0000-0000-0000-00000000000B")};
    EXPECT_TRUE(rules.matches({}, {list}));
}

TEST(Lists, OrderMembershipsAndStartList) {
    QList<RecordingListPayload> lists;
    auto make = [](const char* name, const char* kind, qint64 order, bool protectedList = false) {
        RecordingListPayload l;
        l.id = platform::uuid::make();
        l.name = QString::fromUtf8(name);
        l.kind = QString::fromLatin1(kind);
        l.sortOrder = order;
        l.isProtected = protectedList;
        l.rules = ListRulesPayload::empty();
        return l;
    };
    // Protected and system lists come first, so orders 3 and 9 stand before beta with -1. The rest
    // follow by sortOrder, and the tie at 0 puts Alpha before zeta although zeta was added first.
    lists << make("zeta", "manual", 0) << make("Alpha", "smart", 0) << make("beta", "manual", -1) << make("Sys", "system", 9)
          << make("Geschützt", "manual", 3, true);
    records::lists::sortLists(lists);
    QStringList names;
    for (const auto& l : lists) names << l.name;
    EXPECT_EQ(names, (QStringList{"Geschützt", "Sys", "beta", "Alpha", "zeta"}));

    const QUuid session = platform::uuid::make(), list = platform::uuid::make(), other = platform::uuid::make();
    // The input names the pair of session and list twice, and it is kept once at its first
    // position: three pairs in, two memberships out.
    const auto m = records::lists::memberships({{session, {list}}, {session, {list, other}}});
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].listID, list);
    EXPECT_EQ(m[0].sessionID, session);

    // A text that is no UUID is treated like an absent setting and gives no start list instead of
    // an error.
    EXPECT_FALSE(records::lists::startListID(QStringLiteral("kein Bezeichner")).has_value());
    EXPECT_FALSE(records::lists::startListID(std::nullopt).has_value());
    EXPECT_EQ(records::lists::startListID(QStringLiteral("00000000-0000-0000-0000-000000000002")), RecordingListPayload::inboxListID);
}

TEST(LocationRules, CodingEqualityAndRadius) {
    const char* text = R"({"id":"00000000-0000-0000-0000-000000000041","name":"Büro","latitude":0,"longitude":0,
        "radiusMeters":1000,"tags":["a","b"],"listIDs":[],"createdAt":"2025-01-01T00:00:00Z","updatedAt":"2025-01-02T00:00:00Z"})";
    const auto rule = decodeOk<LocationRulePayload>(text);
    QJsonObject noUpdate = json(text).toObject();
    noUpdate.remove("updatedAt");
    EXPECT_FALSE(coding::decode<LocationRulePayload>(noUpdate).ok());
    // Tags are compared as a sequence, so the same tags in another order make a different rule.
    LocationRulePayload reordered = rule;
    reordered.tags = {"b", "a"};
    EXPECT_NE(rule, reordered);
    EXPECT_EQ(qHash(rule), qHash(decodeOk<LocationRulePayload>(text)));
    // NaN is unequal to itself, and the rule's equality follows that, so a rule with a NaN
    // coordinate does not even equal itself.
    LocationRulePayload nan = rule;
    nan.latitude = std::nan("");
    EXPECT_NE(nan, nan);

    // One degree of longitude at the equator on this sphere.
    const double oneDegree = records::rules::kEarthRadiusMeters * M_PI / 180.0;
    EXPECT_NEAR(records::rules::distanceMeters(0, 0, 0, 1), oneDegree, 1e-6);
    LocationRulePayload exact = rule;
    // The radius comes from the same function and arguments that contains() has to measure, so
    // both sides are the same double and the inclusive boundary can be tested exactly. 0.005
    // degrees are about 556 m, 0.0051 about 567 m.
    exact.radiusMeters = records::rules::distanceMeters(0, 0, 0, 0.005);
    EXPECT_TRUE(exact.contains(0, 0.005));  // the radius itself still applies
    EXPECT_FALSE(exact.contains(0, 0.0051));
    // The points differ by 0.001 degrees of latitude, a thousandth of the roughly 111.19 km per
    // degree.
    EXPECT_NEAR(records::rules::distanceMeters(52.521, 13.405, 52.52, 13.405), 111.19, 0.01);
    EXPECT_EQ(records::rules::distanceMeters(10, 20, 10, 20), 0.0);
    // Antipodes: half the circumference.
    EXPECT_NEAR(records::rules::distanceMeters(0, 0, 0, 180), records::rules::kEarthRadiusMeters * M_PI, 1.0);
    // 1e9 m is far more than half the circumference, so no real distance could fail here and the
    // refusal must come from the NaN.
    LocationRulePayload everywhere = rule;
    everywhere.radiusMeters = 1e9;
    EXPECT_FALSE(everywhere.contains(std::nan(""), 0));
}

TEST(SummaryRules, FromSettingAndSaving) {
    const QString def = QStringLiteral("Fasse sachlich zusammen.");
    // U+2028 is the Unicode line separator; it is trimmed like the blanks, so nothing remains and
    // the default takes over.
    const auto blank = SystemSummaryRulesPayload::make(QStringLiteral("  \n\u2028 "), def);
    EXPECT_FALSE(blank.isCustomized);
    EXPECT_EQ(blank.instructions, def);
    EXPECT_EQ(blank.defaultInstructions, def);
    const auto custom = SystemSummaryRulesPayload::make(QStringLiteral("  Kurz bitte.\n"), def);
    EXPECT_TRUE(custom.isCustomized);
    EXPECT_EQ(custom.instructions, QStringLiteral("Kurz bitte."));
    EXPECT_FALSE(SystemSummaryRulesPayload::make(std::nullopt, def).isCustomized);

    // The text is trimmed before it is compared with the default. Equal or blank text yields
    // nothing to store, and make() then falls back to the default for an absent value.
    EXPECT_FALSE(records::rules::storedSummaryRules(QStringLiteral(" ") + def + QStringLiteral("\n"), def).has_value());
    EXPECT_FALSE(records::rules::storedSummaryRules(QStringLiteral("   "), def).has_value());
    EXPECT_EQ(records::rules::storedSummaryRules(QStringLiteral(" Kurz. "), def), QStringLiteral("Kurz."));
    // isCustomized is missing here, and decoding does not derive it from the two differing texts.
    EXPECT_FALSE(decodes<SystemSummaryRulesPayload>(R"({"instructions":"a","defaultInstructions":"b"})"));
}
