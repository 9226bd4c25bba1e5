// Location rules: their limits, changes, deletion and applying one to existing recordings.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

using namespace testing_support;

namespace {

class LocationRules : public HarnessTest {
protected:
    void SetUp() override { start(); }

    // The plain rule with `changes` applied; keys in `removed` are left out.
    static QJsonObject rule(const QJsonObject& changes = {}, const QStringList& removed = {}) {
        QJsonObject body{{"name", "Büro"}, {"latitude", 52.5}, {"longitude", 13.4}, {"radiusMeters", 150}, {"tags", QJsonArray{"arbeit"}}};
        for (auto it = changes.begin(); it != changes.end(); ++it) body.insert(it.key(), it.value());
        for (const QString& key : removed) body.remove(key);
        return body;
    }
    QString manualList(const QString& name, const QString& kind = QStringLiteral("manual")) {
        return json("POST", "/api/v1/lists", QJsonObject{{"name", name}, {"kind", kind}}).object().value("id").toString();
    }
};

}  // namespace

TEST_F(LocationRules, CreationLimits) {
    const QString smart = manualList("Schlau", "smart");
    QString systemID;
    for (const QJsonValue& list : get("/api/v1/lists").object().value("lists").toArray()) {
        if (list.toObject().value("kind") == "system") systemID = list.toObject().value("id").toString();
    }
    struct Case {
        const char* name;
        QJsonObject body;
        bool valid;
    };
    const Case cases[] = {
        {"plain", rule(), true},
        {"radius 10", rule({{"radiusMeters", 10}}), true},
        {"radius 100000", rule({{"radiusMeters", 100000}}), true},
        {"radius 9.5", rule({{"radiusMeters", 9.5}}), false},
        {"radius 100001", rule({{"radiusMeters", 100001}}), false},
        {"radius as text", rule({{"radiusMeters", "150"}}), false},
        {"no radius", rule({}, {"radiusMeters"}), false},
        {"latitude 90, longitude -180", rule({{"latitude", 90}, {"longitude", -180}}), true},
        {"latitude 90.0001", rule({{"latitude", 90.0001}}), false},
        {"longitude 180.5", rule({{"longitude", 180.5}}), false},
        {"no latitude", rule({}, {"latitude"}), false},
        {"blank name", rule({{"name", "   "}}), false},
        {"161 characters", rule({{"name", QString(161, 'o')}}), false},
        {"160 characters", rule({{"name", QString(160, 'o')}}), true},
        {"no target", rule({}, {"tags"}), false},
        {"blank tag only", rule({{"tags", QJsonArray{"  "}}}), false},
        {"smart list", rule({{"listIDs", QJsonArray{smart}}}, {"tags"}), false},
        {"system list", rule({{"listIDs", QJsonArray{systemID}}}), false},
        {"unknown list", rule({{"listIDs", QJsonArray{text(platform::uuid::make())}}}), false},
        {"list id that is no UUID is dropped", rule({{"listIDs", QJsonArray{"x"}}}), true},
    };
    for (const Case& c : cases) {
        const Reply reply = json("POST", "/api/v1/location-rules", c.body);
        if (c.valid) {
            EXPECT_EQ(reply.status, 201) << c.name << ' ' << reply.body.toStdString();
        } else {
            EXPECT_EQ(reply.status, 400) << c.name;
            EXPECT_EQ(reply.object(), (QJsonObject{{"error", "invalid_location_rule"}})) << c.name;
        }
    }
    const QJsonArray rules = get("/api/v1/location-rules").array();
    ASSERT_EQ(rules.size(), 6);
    EXPECT_EQ(rules[0].toObject().value("name"), "Büro");
    EXPECT_TRUE(rules[5].toObject().value("listIDs").toArray().isEmpty());
}

TEST_F(LocationRules, ChangesDeletionAndApplying) {
    const QString kunden = manualList("Kunden");
    const Reply created = json("POST", "/api/v1/location-rules",
                               rule({{"name", " Büro "}, {"tags", QJsonArray{"b", " a", "a"}}, {"listIDs", QJsonArray{kunden}}}));
    ASSERT_EQ(created.status, 201);
    const QJsonObject stored = created.object();
    EXPECT_EQ(stored.value("name"), "Büro");
    EXPECT_EQ(stored.value("tags").toArray(), (QJsonArray{"a", "b"}));
    const QString path = "/api/v1/location-rules/" + stored.value("id").toString();

    // Only the radius changes; the rest stays.
    const Reply radius = json("PATCH", path, QJsonObject{{"radiusMeters", 500}});
    ASSERT_EQ(radius.status, 200);
    QJsonObject changed = radius.object();
    EXPECT_EQ(changed.value("radiusMeters").toDouble(), 500.0);
    for (const char* key : {"name", "latitude", "longitude", "tags", "listIDs", "createdAt"}) EXPECT_EQ(changed.value(key), stored.value(key)) << key;

    for (const QJsonObject& body : {QJsonObject{{"listIDs", QJsonArray{"x"}}}, QJsonObject{{"listIDs", "x"}},
                                    QJsonObject{{"radiusMeters", 5}}, QJsonObject{{"name", ""}}}) {
        const Reply refused = json("PATCH", path, body);
        EXPECT_EQ(refused.status, 400) << QJsonDocument(body).toJson().toStdString();
        EXPECT_EQ(refused.object(), (QJsonObject{{"error", "invalid_location_rule"}}));
    }

    // A list that has since become smart may stay on the rule.
    ASSERT_EQ(stop(), 0);
    withStore([&](store::LibraryStore& store) {
        auto list = store.list(*platform::uuid::parse(kunden));
        ASSERT_TRUE(list);
        list->setKind(QStringLiteral("smart"));
    });
    start();
    EXPECT_EQ(json("PATCH", path, (QJsonObject{{"name", "Hauptbüro"}})).status, 200);
    EXPECT_EQ(json("POST", "/api/v1/location-rules", rule({{"listIDs", QJsonArray{kunden}}})).status, 400);

    // Applying: a recording inside the circle gets the tags, one outside does not.
    const QUuid inside = platform::uuid::make();
    const QUuid outside = platform::uuid::make();
    ASSERT_EQ(upload(inside, "?process=false", {FormPart::field("latitude", "52.5005"), FormPart::field("longitude", "13.4")}).status, 202);
    ASSERT_EQ(upload(outside, "?process=false", {FormPart::field("latitude", "48.1"), FormPart::field("longitude", "11.5")}).status, 202);
    ASSERT_EQ(json("PATCH", "/api/v1/recordings/" + text(inside) + "/tags", (QJsonObject{{"tags", QJsonArray()}})).status, 200);
    const Reply applied = send("POST", path + "/apply-existing");
    EXPECT_EQ(applied.status, 200);
    EXPECT_EQ(applied.object(),
              (QJsonObject{{"ruleID", stored.value("id")}, {"recordingCount", 1}, {"sessionCount", 1}}));
    EXPECT_TRUE(detail(inside).value("tags").toArray().contains("a"));
    EXPECT_TRUE(detail(outside).value("tags").toArray().isEmpty());

    // Deleting, and the unknown ids.
    EXPECT_EQ(del(path).object(), (QJsonObject{{"deleted", true}}));
    const Reply again = del(path);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.object(), (QJsonObject{{"deleted", true}}));
    EXPECT_EQ(json("PATCH", path, (QJsonObject{{"radiusMeters", 500}})).object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_EQ(send("POST", path + "/apply-existing").object(), (QJsonObject{{"error", "not_found"}}));
    EXPECT_EQ(send("POST", path + "/apply-existing").status, 404);
}

TEST_F(LocationRules, ApplyingARuleThatCoversNothing) {
    const Reply created = json("POST", "/api/v1/location-rules", rule());
    const QString id = created.object().value("id").toString();
    EXPECT_EQ(send("POST", "/api/v1/location-rules/" + id + "/apply-existing").object(),
              (QJsonObject{{"ruleID", id}, {"recordingCount", 0}, {"sessionCount", 0}}));
}

// A save the store refuses is a server error with the store's message, and nothing it would have
// changed is kept or counted.
TEST_F(LocationRules, RefusedSavesAreServerErrorsAndChangeNothing) {
    const Reply created = json("POST", "/api/v1/location-rules", rule());
    ASSERT_EQ(created.status, 201);
    const QString path = "/api/v1/location-rules/" + created.object().value("id").toString();
    const QUuid inside = platform::uuid::make();
    ASSERT_EQ(upload(inside, "?process=false", {FormPart::field("latitude", "52.5"), FormPart::field("longitude", "13.4")}).status, 202);
    ASSERT_EQ(json("PATCH", "/api/v1/recordings/" + text(inside) + "/tags", (QJsonObject{{"tags", QJsonArray()}})).status, 200);
    const QJsonArray rulesBefore = get("/api/v1/location-rules").array();

    struct Case {
        const char* name;
        const char* trigger;
        std::function<Reply()> request;
    };
    const Case cases[] = {
        {"create", "CREATE TRIGGER refuse BEFORE INSERT ON ZMACBACKENDLOCATIONRULE BEGIN SELECT RAISE(ABORT, 'Regel abgelehnt'); END",
         [&] { return json("POST", "/api/v1/location-rules", rule({{"name", "Neu"}})); }},
        {"change", "CREATE TRIGGER refuse BEFORE UPDATE ON ZMACBACKENDLOCATIONRULE BEGIN SELECT RAISE(ABORT, 'Regel abgelehnt'); END",
         [&] { return json("PATCH", path, QJsonObject{{"radiusMeters", 900}}); }},
        {"delete", "CREATE TRIGGER refuse BEFORE DELETE ON ZMACBACKENDLOCATIONRULE BEGIN SELECT RAISE(ABORT, 'Regel abgelehnt'); END",
         [&] { return del(path); }},
        {"apply", "CREATE TRIGGER refuse BEFORE UPDATE ON ZMACBACKENDRECORDING BEGIN SELECT RAISE(ABORT, 'Regel abgelehnt'); END",
         [&] { return send("POST", path + "/apply-existing"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSQL(c.trigger);
        const Reply failed = c.request();
        storeSQL("DROP TRIGGER refuse");
        EXPECT_EQ(failed.status, 500) << failed.body.toStdString();
        EXPECT_EQ(failed.error(), "location_rule_save_failed");
        EXPECT_TRUE(failed.object().value("message").toString().contains("Regel abgelehnt")) << failed.body.toStdString();
        EXPECT_EQ(get("/api/v1/location-rules").array(), rulesBefore);
        EXPECT_TRUE(detail(inside).value("tags").toArray().isEmpty());
    }
}
