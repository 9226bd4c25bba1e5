// A recording's life through the API, on the real program: upload, list, detail, audio,
// field edits, trash, restore and deletion.

#include "api/library/harness.h"

#include "platform/uuid.h"

#include <QDir>
#include <QFile>

using namespace testing_support;

namespace {

// Sends recording requests to a running server and checks the replies, then reads the result back
// through detail records, the list or the files in the recordings folder. The fixture starts the
// server before each test body, so the tests upload straight away and count on an empty library.
// Most uploads carry process=false, which keeps a recording at "uploaded" and makes the later
// state checks predictable. Steps within a test build on each other: an edit or a lifecycle change
// is judged by the record that the steps before it left.
class RecordingLife : public HarnessTest {
protected:
    void SetUp() override { start(); }
};

// Keeps the order and any duplicates of the reply, so comparing the result with a one-element list
// also proves that nothing else is listed. A record without an id adds an empty string instead of
// being skipped.
QStringList ids(const QJsonArray& records) {
    QStringList out;
    for (const QJsonValue& record : records) out << record.toObject().value(QStringLiteral("id")).toString();
    return out;
}

}  // namespace

TEST_F(RecordingLife, UploadListFetchEditTrashRestoreAndDelete) {
    const QUuid id = platform::uuid::make();
    const Reply uploaded = upload(id, QStringLiteral("?process=false"),
                                  {FormPart::field(QStringLiteral("title"), QStringLiteral("Teamrunde")),
                                   FormPart::field(QStringLiteral("tags"), QStringLiteral("[\"Kunde\"]"))});
    ASSERT_EQ(uploaded.status, 202) << uploaded.body.toStdString();
    // The extra parentheses around the QJsonObject are needed: the preprocessor does not treat
    // braces as grouping, so the commas inside would otherwise split the macro's arguments.
    EXPECT_EQ(uploaded.object(), (QJsonObject{{"id", text(id)}, {"status", "uploaded"}}));

    // In the list, in the status list, and as a detail record that stays "uploaded".
    const Reply list = get(QStringLiteral("/api/v1/recordings"));
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(ids(list.array()), QStringList{text(id)});
    // The tag filter is case-sensitive: the recording is tagged "Kunde", so "Kunde" finds one
    // record and "kunde" none.
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings?tag=Kunde")).array().size(), 1);
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings?tag=kunde")).array().size(), 0);
    const QJsonArray statuses = get(QStringLiteral("/api/v1/recordings/status")).array();
    // An assertion that stops the test, because the next lines index the first element.
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].toObject().value("status"), "uploaded");
    // isNull() is false for a missing key, which reads as undefined, so this demands an
    // errorMessage that is present and explicitly null.
    EXPECT_TRUE(statuses[0].toObject().value("errorMessage").isNull());
    QJsonObject record = detail(id);
    EXPECT_EQ(record.value("status"), "uploaded");
    EXPECT_EQ(record.value("title"), "Teamrunde");
    EXPECT_EQ(record.value("lifecycleState"), "active");

    // The audio: GET streams the file, HEAD gives the same head without a body.
    const QByteArray wav = wavBytes();
    const Reply audio = get(QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)));
    ASSERT_EQ(audio.status, 200);
    EXPECT_EQ(audio.body, wav);
    EXPECT_EQ(audio.header("Content-Type"), "audio/wav");
    EXPECT_EQ(audio.header("X-Audio-File-Extension"), "wav");
    EXPECT_FALSE(audio.hasHeader("X-Audio-Version-ID"));
    const Reply audioHead = head(QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)));
    ASSERT_EQ(audioHead.status, 200);
    EXPECT_TRUE(audioHead.body.isEmpty());
    // The length is that of the whole file although no body follows, so a client can learn the
    // size before it fetches the audio.
    EXPECT_EQ(audioHead.header("Content-Length"), QByteArray::number(wav.size()));
    EXPECT_EQ(audioHead.header("Content-Type"), "audio/wav");
    EXPECT_EQ(audioHead.header("X-Audio-File-Extension"), "wav");

    // Field edits.
    const QString base = QStringLiteral("/api/v1/recordings/") + text(id);
    // The spaces and the line break around the title are there to be trimmed; the detail record
    // read after the edits must hold just "Wochenplanung".
    EXPECT_EQ(json("PATCH", base, (QJsonObject{{"title", "  Wochenplanung \n"}})).object(),
              (QJsonObject{{"id", text(id)}, {"updated", true}}));
    EXPECT_EQ(json("PUT", base + "/notes", (QJsonObject{{"notes", "Zu klären: Budget"}, {"includeInSummary", false}})).status, 200);
    // Tags are trimmed, emptied of blanks, freed of duplicates and sorted: " Projekt " and
    // "Projekt" become one entry, "" is dropped, and the record later shows Alpha before Projekt.
    EXPECT_EQ(json("PATCH", base + "/tags", (QJsonObject{{"tags", QJsonArray{" Projekt ", "Projekt", "", "Alpha"}}})).status, 200);
    const Reply manualList = json("POST", QStringLiteral("/api/v1/lists"), QJsonObject{{"name", "Kunden"}});
    ASSERT_EQ(manualList.status, 201);
    // The server assigns the list's id, so it has to be taken from this reply before the recording
    // can be put on the list.
    const QString listID = manualList.object().value("id").toString();
    EXPECT_EQ(json("PATCH", base + "/lists", (QJsonObject{{"listIDs", QJsonArray{listID}}})).status, 200);
    EXPECT_EQ(json("PUT", base + "/markers",
                   (QJsonObject{{"markers", QJsonArray{QJsonObject{{"relativeSeconds", 0.05}, {"absoluteDate", "2025-03-01T09:30:00Z"}}}}}))
                  .object(),
              (QJsonObject{{"updated", true}}));
    EXPECT_EQ(json("PATCH", base + "/location",
                   (QJsonObject{{"latitude", 48}, {"longitude", 11.5}, {"locationName", "Büro"}, {"locationCapturedAt", "2025-03-01T09:31:00Z"}}))
                  .status,
              200);
    EXPECT_EQ(json("PATCH", base + "/date", (QJsonObject{{"startedAt", "2025-03-02T09:30:00Z"}})).status, 200);
    // One read after all the edits also shows that a later edit does not undo an earlier one, such
    // as the date change leaving title and tags alone.
    record = detail(id);
    EXPECT_EQ(record.value("title"), "Wochenplanung");
    EXPECT_EQ(record.value("notes"), "Zu klären: Budget");
    EXPECT_EQ(record.value("includeNotesInSummary"), true);
    EXPECT_EQ(record.value("tags").toArray(), (QJsonArray{"Alpha", "Projekt"}));
    EXPECT_TRUE(record.value("listIDs").toArray().contains(listID));
    EXPECT_EQ(record.value("markers").toArray().size(), 1);
    EXPECT_EQ(record.value("latitude").toDouble(), 48.0);
    EXPECT_EQ(record.value("location_name"), "Büro");
    EXPECT_EQ(record.value("started_at"), "2025-03-02T09:30:00Z");

    // The place goes only when asked for.
    EXPECT_EQ(json("PATCH", base + "/location", (QJsonObject{{"clear", true}, {"latitude", 1}})).status, 200);
    // A clear request wins over coordinates sent along with it: the latitude 1 in the same body
    // must not be stored, and the key disappears instead of turning null.
    EXPECT_FALSE(detail(id).contains("latitude"));

    // Trash, refused permanent deletion of an active one, restore, trash again, delete.
    EXPECT_EQ(del(base + "/permanent").object(), (QJsonObject{{"error", "recording_must_be_in_trash"}}));
    // The request is sent a second time just to look at the status. That is possible because a
    // refused deletion leaves the recording as it was.
    EXPECT_EQ(del(base + "/permanent").status, 409);
    const Reply trashed = send("POST", base + "/trash");
    EXPECT_EQ(trashed.status, 200);
    EXPECT_EQ(trashed.object(), (QJsonObject{{"id", text(id)}, {"status", "trash"}}));
    EXPECT_EQ(detail(id).value("lifecycleState"), "trashed");
    // A trashed recording cannot be archived directly; the route answers as if it did not exist
    // until the recording is restored.
    EXPECT_EQ(send("POST", base + "/archive").object(), (QJsonObject{{"error", "not_found"}}));
    // The status in this reply names the action, "restore", not the resulting state. The state is
    // read from the detail record, which says "active".
    EXPECT_EQ(send("POST", base + "/restore").object(), (QJsonObject{{"id", text(id)}, {"status", "restore"}}));
    EXPECT_EQ(detail(id).value("lifecycleState"), "active");
    EXPECT_EQ(send("POST", base + "/archive").object(), (QJsonObject{{"id", text(id)}, {"status", "archive"}}));
    EXPECT_EQ(detail(id).value("lifecycleState"), "archived");
    // A plain DELETE moves the recording to the trash, here from the archived state, and destroys
    // nothing. This is what allows the permanent deletion that follows. Its reply says "trashed",
    // while the /trash route says "trash".
    const Reply deleted = del(base);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.object(), (QJsonObject{{"id", text(id)}, {"status", "trashed"}}));
    const Reply gone = del(base + "/permanent");
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.object(), (QJsonObject{{"id", text(id)}, {"deleted", true}}));
    EXPECT_EQ(get(base).status, 404);
    EXPECT_EQ(get(base + "/audio").object(), (QJsonObject{{"error", "not_found"}}));
    // Permanent deletion has to take the audio file along with the database record; a file left
    // behind would show up here.
    EXPECT_TRUE(QDir(recordingsFolder()).entryList(QDir::Files).isEmpty());
    // Gone for good: a second permanent deletion finds nothing in the trash.
    EXPECT_EQ(del(base + "/permanent").status, 409);
}

// Every refusal uses up nothing: the same id is sent with the broken forms first and accepted at
// the end. The list and the folder are checked between the two halves, so the final count of one
// recording comes from the accepted uploads alone.
TEST_F(RecordingLife, UploadsAndTheirRefusals) {
    const QUuid id = platform::uuid::make();
    struct Case {
        // Names the row in failure output, since several rows share one error text.
        const char* name;
        QList<FormPart> parts;
        const char* error;
    };
    const FormPart audio = FormPart::file(QStringLiteral("audio"), QStringLiteral("take.wav"), wavBytes());
    const FormPart idField = FormPart::field(QStringLiteral("id"), text(id));
    const FormPart start = FormPart::field(QStringLiteral("startedAt"), QStringLiteral("2025-03-01T09:30:00Z"));
    // Each row leaves out or spoils one thing in an otherwise good form, so the expected text
    // points at a single check. The last row ends at 09:29:59, one second before the start at
    // 09:30:00. An audio part sent as a plain field counts as missing, because it is no file.
    const Case cases[] = {
        {"no id", {start, audio}, "Die Upload-ID ist ungültig."},
        {"id no UUID", {FormPart::field("id", "x"), start, audio}, "Die Upload-ID ist ungültig."},
        {"no audio part", {idField, start}, "Die Audiodatei fehlt."},
        {"audio as a field", {idField, start, FormPart::field("audio", "RIFF")}, "Die Audiodatei fehlt."},
        {"fractional seconds", {idField, FormPart::field("startedAt", "2025-03-01T09:30:00.250Z"), audio},
         "Das Aufnahmedatum fehlt oder ist ungültig."},
        {"bad startedAt beats a good started_at",
         {idField, FormPart::field("startedAt", "gestern"), FormPart::field("started_at", "2025-03-01T09:30:00Z"), audio},
         "Das Aufnahmedatum fehlt oder ist ungültig."},
        {"no date", {idField, audio}, "Das Aufnahmedatum fehlt oder ist ungültig."},
        {"an end before the start", {idField, start, FormPart::field("endedAt", "2025-03-01T09:29:59Z"), audio},
         "Das Aufnahmeende liegt vor dem Aufnahmebeginn."},
    };
    for (const Case& c : cases) {
        const Reply reply = form("POST", QStringLiteral("/api/v1/recordings"), c.parts);
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", QString::fromUtf8(c.error)}})) << c.name;
    }
    // Bodies the multipart parser refuses, staged (multipart) or held in memory (other types).
    struct Malformed {
        // The content type is sent as written, boundary included, because these bodies are built
        // by hand and not by the form helper.
        QByteArray contentType;
        QByteArray body;
        const char* error;
    };
    // Opens a part with boundary "b" and ends its headers with the blank line, so whatever is
    // appended becomes the field's value. With "x" alone the closing "--b--" never comes, which
    // makes the upload incomplete.
    const QByteArray partHead = "--b\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n";
    // The oversized field holds 1048577 bytes, one more than 1024 * 1024, and is closed properly,
    // so its size is the only thing wrong with it.
    const Malformed malformed[] = {
        {"application/json", "{}", "Der Multipart-Upload hat keinen Boundary-Wert."},
        {"multipart/form-data; boundary=", "--\r\n", "Der Multipart-Upload hat einen leeren Boundary-Wert."},
        {"multipart/form-data; boundary=b", partHead + "x", "Der Multipart-Upload ist unvollständig."},
        {"multipart/form-data; boundary=b", "--b\r\nkein Header\r\n--b--\r\n", "Der Multipart-Upload enthält ungültige Part-Header."},
        {"multipart/form-data; boundary=b", partHead + QByteArray(1048577, 'x') + "\r\n--b--\r\n", "Ein Upload-Metadatenfeld ist zu groß."},
    };
    for (const Malformed& m : malformed) {
        const Reply reply = send("POST", QStringLiteral("/api/v1/recordings"), m.body, m.contentType);
        EXPECT_EQ(reply.status, 400) << m.error;
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", QString::fromUtf8(m.error)}})) << reply.body.left(200).toStdString();
    }
    // A refused upload must leave neither a record nor an audio file behind, including uploads
    // whose audio part was itself good.
    EXPECT_TRUE(get(QStringLiteral("/api/v1/recordings")).array().isEmpty());
    EXPECT_TRUE(QDir(recordingsFolder()).entryList(QDir::Files).isEmpty());

    // "started_at" alone is accepted; the same id again is one recording.
    const QList<FormPart> legacy{idField, FormPart::field("started_at", "2025-03-01T09:30:00+01:00"), audio};
    EXPECT_EQ(form("POST", QStringLiteral("/api/v1/recordings?process=false"), legacy).status, 202);
    // Here process=false is the second query item, so the flag must be found by its name and not
    // by its position in the query.
    const Reply again = form("POST", QStringLiteral("/api/v1/recordings?x=1&process=false"), legacy);
    EXPECT_EQ(again.status, 202);
    EXPECT_EQ(again.object(), (QJsonObject{{"id", text(id)}, {"status", "uploaded"}}));
    EXPECT_EQ(get(QStringLiteral("/api/v1/recordings")).array().size(), 1);
    EXPECT_EQ(detail(id).value("started_at"), "2025-03-01T08:30:00Z");
}

// The sniffed type wins over the file name; an unknown type keeps the name's extension.
TEST_F(RecordingLife, AudioTypeFromContentThenName) {
    // The file is named voice.bin but holds WAV data, so the stored file name and both audio
    // headers must say wav.
    const QUuid wavID = platform::uuid::make();
    ASSERT_EQ(form("POST", "/api/v1/recordings?process=false",
                   {FormPart::field("id", text(wavID)), FormPart::field("startedAt", "2025-03-01T09:30:00Z"),
                    FormPart::file("audio", "voice.bin", wavBytes())})
                  .status,
              202);
    EXPECT_TRUE(QFile::exists(recordingsFolder() + "/" + text(wavID) + ".wav"));
    const Reply wav = head("/api/v1/recordings/" + text(wavID) + "/audio");
    EXPECT_EQ(wav.header("Content-Type"), "audio/wav");
    EXPECT_EQ(wav.header("X-Audio-File-Extension"), "wav");

    // The text content matches no audio type, so the name decides, in upper case too. "take.AAC"
    // is served as audio/mp4 with the extension m4a, and the bytes come back unchanged.
    const QUuid aacID = platform::uuid::make();
    ASSERT_EQ(form("POST", "/api/v1/recordings?process=false",
                   {FormPart::field("id", text(aacID)), FormPart::field("startedAt", "2025-03-01T09:30:00Z"),
                    FormPart::file("audio", "take.AAC", QByteArray("not audio at all"))})
                  .status,
              202);
    const Reply aac = get("/api/v1/recordings/" + text(aacID) + "/audio");
    EXPECT_EQ(aac.header("Content-Type"), "audio/mp4");
    EXPECT_EQ(aac.header("X-Audio-File-Extension"), "m4a");
    EXPECT_EQ(aac.body, "not audio at all");
}

// Pins how each route answers for an id that is unknown or malformed. The answers differ in status
// and shape from route to route, so a change to shared lookup code shows up here row by row.
TEST_F(RecordingLife, PathsThatNameNoRecording) {
    const QString unknown = text(platform::uuid::make());
    struct Case {
        QByteArray method;
        QString path;
        int status;
        // An empty object means that the body is not compared, as for HEAD, which has none, and
        // for context-documents, which answers 200.
        QJsonObject body;
    };
    const Case cases[] = {
        {"GET", "/api/v1/recordings/not-a-uuid", 404, {{"error", "not_found"}}},
        {"GET", "/api/v1/recordings/" + unknown, 404, {{"error", "not_found"}}},
        {"PATCH", "/api/v1/recordings/" + unknown, 404, {{"id", unknown}, {"updated", false}}},
        {"DELETE", "/api/v1/recordings/" + unknown, 404, {{"id", unknown}, {"status", "trashed"}}},
        {"POST", "/api/v1/recordings/" + unknown + "/trash", 404, {{"error", "not_found"}}},
        {"POST", "/api/v1/recordings/" + unknown + "/opened", 404, {{"error", "not_found"}}},
        {"POST", "/api/v1/recordings/" + unknown + "/archived", 404, {{"error", "not_found"}}},
        {"GET", "/api/v1/recordings/" + unknown + "/trash", 404, {{"error", "not_found"}}},
        {"DELETE", "/api/v1/recordings/" + unknown + "/permanent", 409, {{"error", "recording_must_be_in_trash"}}},
        {"POST", "/api/v1/recordings/" + unknown + "/trash-track", 409, {{"error", "Die Audiospur wurde nicht gefunden."}}},
        {"GET", "/api/v1/recordings/" + unknown + "/audio", 404, {{"error", "not_found"}}},
        {"HEAD", "/api/v1/recordings/" + unknown + "/audio", 404, {}},
        {"POST", "/api/v1/recordings/" + unknown + "/audio", 404, {{"error", "not_found"}}},
        {"GET", "/api/v1/recordings/" + unknown + "/audio-versions", 404, {{"error", "not_found"}}},
        {"DELETE", "/api/v1/recordings/" + unknown + "/audio-versions", 405, {{"error", "method_not_allowed"}}},
        {"POST", "/api/v1/recordings/" + unknown + "/audio-retention", 404, {{"error", "not_found"}}},
        {"PATCH", "/api/v1/recordings/" + unknown + "/tags", 404, {{"updated", true}}},
        {"PATCH", "/api/v1/recordings/" + unknown + "/date", 400, {{"error", "invalid_date"}}},
        {"PATCH", "/api/v1/recordings/" + unknown + "/lists", 404, {{"updated", true}}},
        {"PATCH", "/api/v1/recordings/" + unknown + "/capture-settings", 404, {{"updated", false}}},
        {"PUT", "/api/v1/recordings/" + unknown + "/markers", 400, {{"updated", false}}},
        {"GET", "/api/v1/recordings/" + unknown + "/tags", 404, {{"error", "not_found"}}},
        {"GET", "/api/v1/recordings/" + unknown + "/context-documents", 200, {}},
    };
    // Bodies for routes that read JSON, keyed by the last path component. They are well-formed, so
    // that a refusal does not come from unreadable JSON.
    const QHash<QString, QByteArray> bodies{{"/tags", R"({"tags": []})"},
                                            {"/date", R"({"startedAt": "2025-03-01T09:30:00Z"})"},
                                            {"/lists", R"({"listIDs": []})"},
                                            {"/capture-settings", "{}"},
                                            {"/markers", R"({"markers": []})"}};
    for (const Case& c : cases) {
        // A path ending in "/tags" yields "/tags" and gets its body. A path ending in the id
        // yields "/" plus the id, finds no entry, and is sent without body or content type. The
        // method plays no part, so GET on /tags carries the body as well.
        const QString suffix = c.path.mid(c.path.lastIndexOf('/'));
        const Reply reply = send(c.method, c.path, bodies.value(suffix), bodies.contains(suffix) ? "application/json" : QByteArray());
        EXPECT_EQ(reply.status, c.status) << c.method.toStdString() << ' ' << c.path.toStdString();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(reply.object(), c.body) << c.method.toStdString() << ' ' << c.path.toStdString();
        }
    }
}

// The large-upload limit is chosen by the route's path: "?process=false" does not make a 20 MiB
// upload a small request.
TEST_F(RecordingLife, ALargeUploadWithAQueryIsTakenLikeOneWithout) {
    const QUuid id = platform::uuid::make();
    const QByteArray wav = wavBytes(10 * 1024 * 1024);
    // Guards the test's premise: with a file of 16 MiB (16777216 bytes) or less, the upload could
    // pass without ever needing the larger limit.
    ASSERT_GT(wav.size(), 16 * 1024 * 1024);
    const Reply uploaded = form("POST", QStringLiteral("/api/v1/recordings?process=false"),
                                {FormPart::field(QStringLiteral("id"), text(id)), FormPart::field(QStringLiteral("startedAt"), "2025-03-01T09:30:00Z"),
                                 FormPart::file(QStringLiteral("audio"), QStringLiteral("long.wav"), wav, QStringLiteral("audio/wav"))});
    ASSERT_EQ(uploaded.status, 202) << uploaded.body.toStdString();
    EXPECT_EQ(detail(id).value("status"), "uploaded");
    const Reply audio = get(QStringLiteral("/api/v1/recordings/%1/audio").arg(text(id)));
    // Compared inside EXPECT_TRUE so that a mismatch does not make the test framework print two
    // bodies of this size.
    EXPECT_TRUE(audio.body == wav);
}
