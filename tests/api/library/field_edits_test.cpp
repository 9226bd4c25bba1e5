// Field edits of one recording: bodies that would erase a stored value by accident are refused
// and change nothing; explicit clearing still works.

#include "api/library/harness.h"

#include "platform/uuid.h"

using namespace testing_support;

namespace {

// Drives the field routes of one recording over HTTP and reads the stored result back through
// detail(). SetUp() gives every test a running program and a recording that already holds a tag, a
// list, a location and one marker, so an accidental erase has something to destroy. The tests then
// send refused bodies, explicit clears and values at their limits, comparing both the reply and
// the record afterwards. The steps in SetUp() build on each other: the upload must come before the
// edits, and the list must exist before it can be assigned.
class FieldEdits : public HarnessTest {
protected:
    void SetUp() override {
        start();
        id = platform::uuid::make();
        // The id is chosen here and sent as a form field. The tags travel as JSON text inside
        // another field, hence the raw string.
        ASSERT_EQ(upload(id, "?process=false", {FormPart::field("tags", R"(["Kunde"])")}).status, 202);
        // The server makes the list's id, so it has to be read from the reply before the next
        // request can use it.
        listID = json("POST", "/api/v1/lists", QJsonObject{{"name", "Kunden"}}).object().value("id").toString();
        base = "/api/v1/recordings/" + text(id);
        // The extra parentheses around QJsonObject are needed: the preprocessor splits macro
        // arguments at commas inside braces, but not inside parentheses.
        ASSERT_EQ(json("PATCH", base + "/lists", (QJsonObject{{"listIDs", QJsonArray{listID}}})).status, 200);
        ASSERT_EQ(json("PATCH", base + "/location", (QJsonObject{{"latitude", 48.1}, {"longitude", 11.5}, {"locationName", "Büro"}})).status, 200);
        // The default WAV holds 1600 samples at 16000 Hz, which is 0.1 s, so a marker at 0.02 s
        // lies within the audio.
        ASSERT_EQ(json("PUT", base + "/markers",
                       (QJsonObject{{"markers", QJsonArray{QJsonObject{{"relativeSeconds", 0.02}, {"absoluteDate", "2025-03-01T09:30:00Z"}}}}}))
                      .status,
                  200);
    }

    QUuid id;
    QString listID;
    // Path of the recording without a trailing slash; the routes appended to it bring their own.
    QString base;
};

}  // namespace

TEST_F(FieldEdits, MalformedBodiesChangeNothing) {
    const QJsonObject before = detail(id);
    struct Case {
        QString route;
        QByteArray body;
        const char* error;
    };
    // Two stages of refusal show here. A body that is not a JSON object gives invalid_body, even
    // when it is valid JSON such as ["Kunde"]. An object whose field is missing or has the wrong
    // type gives the field's own code, so {} on /tags is invalid_tags and does not count as an
    // empty list.
    const Case cases[] = {
        {"/tags", "", "invalid_body"},
        {"/tags", "Kunde", "invalid_body"},
        {"/tags", R"(["Kunde"])", "invalid_body"},
        {"/tags", "{}", "invalid_tags"},
        {"/tags", R"({"tags": "Kunde"})", "invalid_tags"},
        {"/tags", R"({"tags": ["Kunde", 3]})", "invalid_tags"},
        {"/lists", "", "invalid_body"},
        {"/lists", "{}", "invalid_list_ids"},
        {"/lists", R"({"listIDs": "x"})", "invalid_list_ids"},
        {"/lists", R"({"listIDs": ["x"]})", "invalid_list_ids"},
        {"/lists", R"({"listIDs": [null]})", "invalid_list_ids"},
        {"/location", "Berlin", "invalid_body"},
        {"/location", "[]", "invalid_body"},
        {"/location", "{}", "invalid_location"},
        {"/location", R"({"clear": false})", "invalid_location"},
        {"/location", R"({"clear": "true"})", "invalid_location"},
        {"/location", R"({"latitude": "52.5", "longitude": "13.4"})", "invalid_location"},
        {"/location", R"({"latitude": 52.5, "longitude": 13.4, "locationCapturedAt": "gestern"})", "invalid_location"},
        {"/location", R"({"locationName": 7})", "invalid_location"},
        {"/markers", "", "invalid_body"},
        {"/markers", "{}", "invalid_markers"},
        {"/markers", R"({"markers": {"relativeSeconds": 1}})", "invalid_markers"},
        {"/markers", R"({"markers": [{"relativeSeconds": 1}]})", "invalid_markers"},
        {"/markers", R"({"markers": [{"relativeSeconds": 1, "absoluteDate": "2025-03-01T09:30:00.5Z"}]})", "invalid_markers"},
        {"/capture-settings", "kein JSON", "invalid_body"},
    };
    for (const Case& c : cases) {
        const QByteArray method = c.route == "/markers" ? "PUT" : "PATCH";
        // raw() sends the bytes as they stand; json() could not, since it serialises a parsed
        // value and so produces only well-formed bodies.
        const Reply reply = raw(method, base + c.route, c.body);
        EXPECT_EQ(reply.status, 400) << c.route.toStdString() << ' ' << c.body.toStdString();
        EXPECT_EQ(reply.error(), QString::fromUtf8(c.error)) << c.route.toStdString() << ' ' << c.body.toStdString();
        // A missing key reads as undefined, which does not equal false, so the reply must really
        // carry "updated".
        EXPECT_EQ(reply.object().value("updated"), false);
        EXPECT_FALSE(reply.object().value("message").toString().isEmpty());
    }
    const QJsonObject after = detail(id);
    // The comparison runs once after all cases, so a failure names the changed key but not the
    // body that changed it.
    for (const char* key : {"tags", "listIDs", "latitude", "longitude", "location_name", "markers", "transcription_models"}) {
        EXPECT_EQ(after.value(key), before.value(key)) << key;
    }
    // Two records that both lack a key would also compare equal above. These checks pin the values
    // from SetUp() themselves.
    EXPECT_EQ(after.value("tags").toArray(), QJsonArray{"Kunde"});
    EXPECT_TRUE(after.value("listIDs").toArray().contains(listID));
    EXPECT_EQ(after.value("markers").toArray().size(), 1);
}

// Counterpart to the refused {} bodies: an empty array that is present clears the field, while a
// missing one is an error. Location has no array to empty, so it needs "clear" set to true.
TEST_F(FieldEdits, ExplicitClearingStillClears) {
    EXPECT_EQ(json("PATCH", base + "/tags", (QJsonObject{{"tags", QJsonArray()}})).object(), (QJsonObject{{"updated", true}}));
    EXPECT_EQ(json("PATCH", base + "/lists", (QJsonObject{{"listIDs", QJsonArray()}})).object(), (QJsonObject{{"updated", true}}));
    EXPECT_EQ(json("PUT", base + "/markers", (QJsonObject{{"markers", QJsonArray()}})).object(), (QJsonObject{{"updated", true}}));
    EXPECT_EQ(json("PATCH", base + "/location", (QJsonObject{{"clear", true}})).object(), (QJsonObject{{"updated", true}}));
    const QJsonObject record = detail(id);
    EXPECT_TRUE(record.value("tags").toArray().isEmpty());
    EXPECT_FALSE(record.value("listIDs").toArray().contains(listID));
    EXPECT_TRUE(record.value("markers").toArray().isEmpty());
    // Cleared location fields must be absent from the record; a null value would still make
    // contains() true.
    EXPECT_FALSE(record.contains("latitude"));
    EXPECT_FALSE(record.contains("location_name"));
}

TEST_F(FieldEdits, LocationValuesAndTheirLimits) {
    // Only a name: the coordinates go, the name stays.
    EXPECT_EQ(json("PATCH", base + "/location", (QJsonObject{{"locationName", "Zuhause"}})).status, 200);
    QJsonObject record = detail(id);
    EXPECT_FALSE(record.contains("latitude"));
    EXPECT_EQ(record.value("location_name"), "Zuhause");
    // Coordinates the store refuses: 404 with the constant body, nothing changed.
    for (const QJsonObject& body : {QJsonObject{{"latitude", 91}, {"longitude", 0}}, QJsonObject{{"latitude", 45}}}) {
        // Latitude 91 is outside the range of -90 to 90, and latitude 45 comes without a
        // longitude. Since the body says "updated": true here as well, only the status tells a
        // refusal from a success.
        const Reply reply = json("PATCH", base + "/location", body);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.object(), (QJsonObject{{"updated", true}}));
    }
    EXPECT_EQ(detail(id).value("location_name"), "Zuhause");
    // "clear": false is refused when it stands alone, but beside coordinates it is accepted and
    // the values are stored.
    EXPECT_EQ(json("PATCH", base + "/location",
                   (QJsonObject{{"clear", false}, {"latitude", 52}, {"longitude", 13}, {"locationCapturedAt", "2025-03-01T09:31:00Z"}}))
                  .status,
              200);
    record = detail(id);
    EXPECT_EQ(record.value("latitude").toDouble(), 52.0);
    EXPECT_EQ(record.value("location_captured_at"), "2025-03-01T09:31:00Z");
}

// The rows run in order against the same recording, so what an accepted row stores is still there
// for later rows and for the checks at the end.
TEST_F(FieldEdits, DateNotesMarkersAndCaptureSettings) {
    // Never uploaded, so it stands for a recording that does not exist.
    const QUuid unknown = platform::uuid::make();
    struct Case {
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        QJsonObject reply;
    };
    // Exactly the longest accepted text: the row with one more character, 100001, expects 400 and
    // this one expects 200.
    const QString notes100k = QString(100000, 'n');
    // Routes answer differently for the unknown recording: /date gives 400 with invalid_date even
    // for a well-formed date, /notes gives 404 with the id. Capture settings refuse an unknown
    // kind with 404, yet accept an empty object as a successful edit.
    const Case cases[] = {
        {"PATCH", base + "/date", R"({"startedAt": "2025-03-01T09:30:00.250Z"})", 400, {{"error", "invalid_date"}}},
        {"PATCH", base + "/date", R"({"startedAt": 5})", 400, {{"error", "invalid_date"}}},
        {"PATCH", base + "/date", "kein JSON", 400, {{"error", "invalid_date"}}},
        {"PATCH", "/api/v1/recordings/" + text(unknown) + "/date", R"({"startedAt": "2025-03-01T09:30:00Z"})", 400, {{"error", "invalid_date"}}},
        {"PUT", base + "/notes", R"({"notes": "x"})", 400, {{"error", "invalid_notes"}}},
        {"PUT", base + "/notes", R"({"notes": 3, "includeInSummary": true})", 400, {{"error", "invalid_notes"}}},
        {"PUT", base + "/notes", QJsonDocument(QJsonObject{{"notes", QString(notes100k + "n")}, {"includeInSummary", true}}).toJson(), 400,
         {{"error", "invalid_notes"}}},
        {"PUT", base + "/notes", QJsonDocument(QJsonObject{{"notes", notes100k}, {"includeInSummary", true}}).toJson(), 200,
         {{"id", text(id)}, {"updated", true}}},
        {"PUT", "/api/v1/recordings/" + text(unknown) + "/notes", R"({"notes": "x", "includeInSummary": true})", 404,
         {{"id", text(unknown)}, {"updated", false}}},
        {"PUT", base + "/markers",
         R"({"markers": [{"relativeSeconds": 1, "absoluteDate": "2025-03-01T09:30:01Z"}, {"relativeSeconds": 1.2, "absoluteDate": "2025-03-01T09:30:01Z"}]})",
         400, {{"updated", false}}},
        {"PATCH", base + "/capture-settings", R"({"recordingKind": "gibtsnicht", "summaryLanguage": "en"})", 404, {{"updated", false}}},
        {"PATCH", base + "/capture-settings", "{}", 200, {{"updated", true}}},
        {"PATCH", base + "/capture-settings", R"({"summaryLanguage": "en", "recordingKind": "meeting"})", 200, {{"updated", true}}},
    };
    for (const Case& c : cases) {
        const Reply reply = raw(c.method, c.path, c.body);
        // One body is over 100000 bytes long, so only its first 120 go into the failure message.
        EXPECT_EQ(reply.status, c.status) << c.method.toStdString() << ' ' << c.path.toStdString() << ' ' << c.body.left(120).toStdString();
        EXPECT_EQ(reply.object(), c.reply) << c.method.toStdString() << ' ' << c.path.toStdString();
    }
    const QJsonObject record = detail(id);
    EXPECT_EQ(record.value("notes").toString().size(), 100000);
    EXPECT_EQ(record.value("summary_output_language"), "en");
    EXPECT_EQ(record.value("recording_kind"), "meeting");
    // Still the marker from SetUp(); had the refused pair been stored, there would be two.
    EXPECT_EQ(record.value("markers").toArray().size(), 1);
}
