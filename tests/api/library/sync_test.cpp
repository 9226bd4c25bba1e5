// The phone's synchronisation through the real program: its offline edits posted to
// POST /api/v1/sync are applied one by one with a result each, the snapshot shows what they
// changed, and a request that cannot be read as a whole applies nothing. Its activity report
// goes to POST /api/v1/activities/sync.

#include "api/library/harness.h"

#include "platform/uuid.h"
#include "store/library_store.h"

using namespace testing_support;

namespace {

// Sends batches of edits to the sync route and checks both halves of the reply: one result per
// edit, in the order sent, and the snapshot of the library after the batch. The static builders
// give each edit a fresh id, sync() wraps the edits into one request, and results() pairs the
// answers with them by index. Each test starts from one uploaded but unprocessed recording, whose
// route is the prefix for the edits to it. Edits of a batch act on shared state one after another,
// so their order in a list is part of what is tested.
struct Mutation {
    QUuid id;
    QString method;
    QString path;
    QByteArray body;
};

// The body travels as Base64 text inside the JSON: "{}" becomes "e30=", and an edit without a body
// sends an empty string. Base64 is plain ASCII, so the Latin-1 conversion loses nothing.
QJsonObject mutationJSON(const Mutation& m) {
    return QJsonObject{{"id", platform::uuid::toText(m.id)},
                       {"method", m.method},
                       {"path", m.path},
                       {"body", QString::fromLatin1(m.body.toBase64())}};
}

QByteArray bodyOf(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

class PhoneSync : public HarnessTest {
protected:
    // The program must be running before the upload, and the route is built from the new id. The
    // tag "Alt" is a known starting value that the refusal test expects to find unchanged. If the
    // upload fails, GoogleTest does not run the test body, so no test works with an empty base.
    void SetUp() override {
        start();
        recording = platform::uuid::make();
        ASSERT_EQ(upload(recording, "?process=false", {FormPart::field("tags", R"(["Alt"])")}).status, 202);
        base = "/api/v1/recordings/" + text(recording);
    }

    // Posts the mutations; the reply's snapshot.
    Reply sync(const QList<Mutation>& mutations) {
        QJsonArray list;
        // The order of appending is the order in which the edits are applied and answered.
        for (const Mutation& m : mutations) list.append(mutationJSON(m));
        return json("POST", "/api/v1/sync", QJsonObject{{"mutations", list}});
    }

    // Checks that the results keep the order and ids of the mutations; the results.
    QJsonArray results(const Reply& reply, const QList<Mutation>& mutations) {
        // EXPECT_ and not ASSERT_, which cannot be used in a function that returns a value. A
        // wrong status or count is recorded here, but the caller goes on.
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        const QJsonArray results = reply.object().value("mutationResults").toArray();
        EXPECT_EQ(results.size(), mutations.size());
        // Bounded by the shorter list, so a wrong number of results is reported above without
        // reading past either end. Ids are compared as QUuid values, so upper or lower case in the
        // reply does not matter.
        for (int i = 0; i < std::min<int>(results.size(), mutations.size()); ++i) {
            EXPECT_EQ(platform::uuid::parse(results[i].toObject().value("id").toString()), mutations[i].id) << "result " << i;
        }
        return results;
    }

    // A missing recording fails the test and yields an empty object. The caller's checks that a
    // key is absent would pass on that object, so the recorded failure is what keeps the test from
    // succeeding.
    QJsonObject syncedRecording(const Reply& reply, const QUuid& id) {
        for (const QJsonValue& r : reply.object().value("recordings").toArray()) {
            if (platform::uuid::parse(r.toObject().value("id").toString()) == id) return r.toObject();
        }
        ADD_FAILURE() << "recording missing from the snapshot";
        return {};
    }

    // The status is not checked here: a reply without an id gives an empty string, which callers
    // have to test for themselves where it matters.
    QString createList(const QString& name) {
        return json("POST", "/api/v1/lists", QJsonObject{{"name", name}}).object().value("id").toString();
    }

    // Gives the recording the state that the opened route asks for; on an unprocessed one that
    // route answers 404. The program is stopped while the store is edited directly and started
    // again for the requests that follow.
    void markCompleted() {
        ASSERT_EQ(stop(), 0);
        withStore([&](store::LibraryStore& store) {
            auto r = store.recording(recording);
            // This leaves the lambda alone, so the program is started again even when the
            // recording is not found.
            ASSERT_TRUE(r);
            r->setStatus(QStringLiteral("completed"));
            r->setProcessingPhase(QStringLiteral("completed"));
        });
        start();
    }

    // An empty object means no body at all, not "{}". That is the form used for DELETE and for the
    // opened route.
    static Mutation m(const char* method, const QString& path, const QJsonObject& body = {}) {
        return {platform::uuid::make(), QString::fromLatin1(method), path, body.isEmpty() ? QByteArray() : bodyOf(body)};
    }
    // Takes the bytes as they are, so that a body which is not JSON can be put into a well-formed
    // mutation.
    static Mutation rawMutation(const char* method, const QString& path, const QByteArray& body) {
        return {platform::uuid::make(), QString::fromLatin1(method), path, body};
    }

    QUuid recording;
    // Has no trailing slash; the parts of a recording are reached by appending, as in base +
    // "/tags".
    QString base;
};

}  // namespace

TEST_F(PhoneSync, EveryKindIsAppliedAndShownInTheSnapshot) {
    // Has to come before the batch, or the opened edit in it would be refused.
    markCompleted();
    const QString listID = createList("Kunden");
    const QUuid note = platform::uuid::make(), gone = platform::uuid::make();
    // The second id is written in lower case for both its PUT and its DELETE, so the route has to
    // accept that spelling.
    const QString notePath = "/api/v1/notes/" + text(note), gonePath = "/api/v1/notes/" + text(gone).toLower();
    const QJsonObject noteBody{{"text", "Einkaufen"}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T10:05:00+02:00"}};
    // The order matters for the notes: the second one is created and then deleted in the same
    // batch, which leaves one in the snapshot. Padded values such as "  Neuer Titel\n" and "
    // Projekt " are sent on purpose and must come back trimmed.
    const QList<Mutation> mutations = {
        m("PATCH", base, {{"title", "  Neuer Titel\n"}}),
        m("PATCH", base, {{"recordingKind", "meeting"}}),
        m("PATCH", base, {{"startedAt", "2025-04-02T08:00:00Z"}}),
        m("PATCH", base + "/tags", {{"tags", QJsonArray{"Kunde", " Projekt "}}}),
        m("PATCH", base + "/lists", {{"listIDs", QJsonArray{listID}}}),
        m("PATCH", base + "/location",
          {{"latitude", 52.5}, {"longitude", 13.4}, {"locationName", "Berlin"}, {"locationCapturedAt", "2025-04-02T08:01:00Z"}}),
        m("PUT", base + "/notes", {{"notes", "Notiz vom Telefon"}}),
        m("PUT", base + "/markers", {{"markers", QJsonArray{QJsonObject{{"relativeSeconds", 1.5}, {"absoluteDate", "2025-04-02T08:00:01Z"}}}}}),
        m("PUT", base + "/speaker-names", {{"speakerNames", QJsonObject{{" SPEAKER_00 ", " Anna\n"}, {"SPEAKER_00", "Bernd"}, {"SPEAKER_01", "   "}}}}),
        m("PATCH", base + "/chat-configuration", {{"chatCodexModel", "gpt-5"}, {"chatCodexReasoningEffort", "high"}}),
        m("POST", base + "/opened"),
        m("PUT", notePath, noteBody),
        m("PUT", gonePath, noteBody),
        m("DELETE", gonePath),
    };
    const Reply reply = sync(mutations);
    const QJsonArray r = results(reply, mutations);
    for (const QJsonValue& result : r) {
        EXPECT_EQ(result.toObject().value("status"), 200) << QJsonDocument(result.toObject()).toJson().toStdString();
        EXPECT_FALSE(result.toObject().contains("error"));
    }

    const QJsonObject synced = syncedRecording(reply, recording);
    EXPECT_EQ(synced.value("title"), "Neuer Titel");
    EXPECT_EQ(synced.value("recordingKind"), "meeting");
    EXPECT_EQ(synced.value("startedAt"), "2025-04-02T08:00:00Z");
    EXPECT_EQ(synced.value("tags"), (QJsonArray{"Kunde", "Projekt"}));
    // Membership is enough here; further list ids in the array do not fail the test.
    EXPECT_TRUE(synced.value("listIDs").toArray().contains(listID));
    EXPECT_EQ(synced.value("latitude"), 52.5);
    EXPECT_EQ(synced.value("longitude"), 13.4);
    EXPECT_EQ(synced.value("locationName"), "Berlin");
    EXPECT_EQ(synced.value("locationCapturedAt"), "2025-04-02T08:01:00Z");
    EXPECT_EQ(synced.value("notes"), "Notiz vom Telefon");
    // No edit sent this key, yet the snapshot must carry it as true.
    EXPECT_EQ(synced.value("includeNotesInSummary"), true);
    // Two keys that trim to one keep the first (in key order); a blank name is dropped.
    EXPECT_EQ(synced.value("speakerNames"), (QJsonObject{{"SPEAKER_00", "Anna"}}));
    EXPECT_EQ(synced.value("chatCodexModel"), "gpt-5");
    EXPECT_EQ(synced.value("chatCodexReasoningEffort"), "high");
    // Its value is not known in advance, so the key's presence is checked, together with the
    // unread count that opening brings to 0.
    EXPECT_TRUE(synced.contains("openedAt"));
    EXPECT_EQ(reply.object().value("unreadCount"), 0);
    EXPECT_EQ(reply.object().value("lists").toObject().value("lists").toArray().isEmpty(), false);

    const QJsonArray notes = reply.object().value("notes").toArray();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(platform::uuid::parse(notes[0].toObject().value("id").toString()), note);
    EXPECT_EQ(notes[0].toObject().value("text"), "Einkaufen");
    // 10:05 at +02:00 is 08:05 in UTC, and dates come back in UTC with a "Z". This lies before the
    // note's createdAt of 10:00 UTC, which is no reason for refusal.
    EXPECT_EQ(notes[0].toObject().value("updatedAt"), "2025-04-01T08:05:00Z");

    // Markers are read from the recording's detail reply and not from the snapshot.
    const QJsonArray markers = detail(recording).value("markers").toArray();
    ASSERT_EQ(markers.size(), 1);
    EXPECT_EQ(markers[0].toObject().value("relativeSeconds").toDouble(), 1.5);

    // The second forms of location and chat configuration: clearing wins over everything else;
    // "clear" false with a name alone empties the coordinates and keeps the name.
    const QList<Mutation> second = {
        m("PATCH", base + "/chat-configuration", {{"useGlobalDefault", true}, {"chatCodexModel", "anderes"}}),
        m("PATCH", base + "/location", {{"clear", true}, {"latitude", 1.0}, {"longitude", 2.0}}),
    };
    Reply cleared = sync(second);
    for (const QJsonValue& result : results(cleared, second)) EXPECT_EQ(result.toObject().value("status"), 200);
    QJsonObject after = syncedRecording(cleared, recording);
    // Cleared values are left out of the snapshot altogether, not sent as null. The model name
    // sent along with "useGlobalDefault" must not survive either.
    for (const char* key : {"chatCodexModel", "chatCodexReasoningEffort", "latitude", "longitude", "locationName", "locationCapturedAt"}) {
        EXPECT_FALSE(after.contains(key)) << key;
    }
    // The first edit sets coordinates again because the clearing above removed them. Without it
    // the second edit would have nothing to empty, and the checks below would pass whatever it
    // did.
    const QList<Mutation> third = {
        m("PATCH", base + "/location", {{"latitude", 48.1}, {"longitude", 11.5}}),
        m("PATCH", base + "/location", {{"clear", false}, {"locationName", "Zuhause"}}),
    };
    const Reply named = sync(third);
    for (const QJsonValue& result : results(named, third)) EXPECT_EQ(result.toObject().value("status"), 200);
    after = syncedRecording(named, recording);
    EXPECT_FALSE(after.contains("latitude"));
    EXPECT_FALSE(after.contains("longitude"));
    EXPECT_EQ(after.value("locationName"), "Zuhause");
}

TEST_F(PhoneSync, EachRefusalHasItsCodeAndTheBatchGoesOn) {
    // The hundred lists really exist, so the edit with all of them can succeed. The 101st id
    // belongs to no list, but the expected answer is 400 and not 404: the count is checked before
    // the ids are looked up.
    QJsonArray hundredLists, hundredOneIDs;
    for (int i = 0; i < 100; ++i) {
        const QString id = createList(QStringLiteral("Liste %1").arg(i));
        ASSERT_FALSE(id.isEmpty());
        hundredLists.append(id);
        hundredOneIDs.append(id);
    }
    hundredOneIDs.append(text(platform::uuid::make()));
    QJsonArray manyTags, manyMarkers;
    // The entries of these three collections are well formed one by one, so it is their number
    // that gets them refused: 501 tags, 10'001 markers and 501 speakers.
    for (int i = 0; i < 501; ++i) manyTags.append(QStringLiteral("t%1").arg(i));
    const QJsonObject marker{{"relativeSeconds", 1}, {"absoluteDate", "2025-04-02T08:00:01Z"}};
    for (int i = 0; i < 10'001; ++i) manyMarkers.append(marker);
    QJsonObject manySpeakers;
    for (int i = 0; i < 501; ++i) manySpeakers.insert(QStringLiteral("S%1").arg(i), "Name");

    // A well-formed id that no recording has, to tell an unknown recording from an unreadable id,
    // which gets 400.
    const QString missing = "/api/v1/recordings/" + text(platform::uuid::make());
    const QUuid note = platform::uuid::make();
    const QString notePath = "/api/v1/notes/" + text(note);
    const QString key80 = QString(80, u'k'), key81 = QString(81, u'k');

    // The status is that of the single result; the request as a whole still answers 200.
    struct Case {
        Mutation mutation;
        int status;
        const char* error;  // nullptr: success
    };
    // The title limit counts characters as a reader sees them: 199 "a" plus an "e" with a
    // combining accent are 201 code points but 200 characters, while 201 "b" are refused. Some
    // answers are easy to mistake: a latitude of 90.0001, or one without a longitude, gives 404
    // and not 400; a new startedAt for an unknown recording gives 400 where a title gives 404. The
    // older note text is answered with 200 although it is ignored. It has to follow the newer one,
    // or it would not be older than what is stored.
    const QList<Case> cases = {
        // 200 characters, the last one of two code points.
        {m("PATCH", base, {{"title", QString(QString(199, u'a') + QStringLiteral("e\u0301"))}}), 200, nullptr},
        {m("PATCH", base, {{"title", QString(201, u'b')}}), 400, "invalid_title"},
        {m("PATCH", base, {{"title", " \n\t "}}), 400, "invalid_title"},
        {m("PATCH", base, {{"title", 7}}), 400, "invalid_recording_metadata"},
        {m("PATCH", base, {{"title", "x"}, {"startedAt", "2025-04-02T08:00:00Z"}}), 400, "unsupported_sync_mutation"},
        {rawMutation("PATCH", base, "kein JSON"), 400, "unsupported_sync_mutation"},
        {m("PATCH", missing, {{"title", "Fehlt"}}), 404, "recording_or_update_not_found"},
        {m("PATCH", base, {{"recordingKind", "Meeting"}}), 400, "invalid_recording_kind"},
        {m("PATCH", base, {{"startedAt", "2025-04-02 08:00:00"}}), 400, "invalid_recording_metadata"},
        {m("PATCH", missing, {{"startedAt", "2025-04-02T08:00:00Z"}}), 400, "invalid_recording_metadata"},
        {m("PATCH", base + "/tags", {{"tags", manyTags}}), 400, "invalid_tags"},
        {m("PATCH", base + "/tags", {{"tags", "Kunde"}}), 400, "invalid_tags"},
        {m("PATCH", base + "/lists", {{"listIDs", hundredLists}}), 200, nullptr},
        {m("PATCH", base + "/lists", {{"listIDs", hundredOneIDs}}), 400, "invalid_lists"},
        {m("PATCH", base + "/lists", {{"listIDs", QJsonArray{hundredLists[0], "keine-id"}}}), 400, "invalid_lists"},
        {m("PATCH", base + "/lists", {{"listIDs", QJsonArray{text(platform::uuid::make())}}}), 404, "recording_or_update_not_found"},
        {m("PATCH", base + "/location", {{"latitude", 90}, {"longitude", -180}}), 200, nullptr},
        {m("PATCH", base + "/location", {{"latitude", 90.0001}, {"longitude", -180}}), 404, "recording_or_update_not_found"},
        {m("PATCH", base + "/location", {{"latitude", 10}}), 404, "recording_or_update_not_found"},
        {m("PATCH", missing + "/location", {{"clear", true}}), 404, "recording_or_update_not_found"},
        {m("PUT", base + "/notes", {{"notes", QString(100'001, u'n')}}), 400, "invalid_notes"},
        {m("PUT", base + "/notes", {{"notes", 5}}), 400, "invalid_notes"},
        {m("PUT", base + "/markers", {{"markers", marker}}), 400, "invalid_markers"},
        {m("PUT", base + "/markers", {{"markers", manyMarkers}}), 400, "invalid_markers"},
        {m("PUT", base + "/markers", {{"markers", QJsonArray{QJsonObject{{"relativeSeconds", -1}, {"absoluteDate", "2025-04-02T08:00:01Z"}}}}}),
         404, "recording_or_update_not_found"},
        {m("PUT", base + "/speaker-names", {{"speakerNames", manySpeakers}}), 400, "invalid_speaker_names"},
        {m("PUT", base + "/speaker-names", {{"speakerNames", QJsonObject{{"S", 1}}}}), 400, "invalid_speaker_names"},
        {m("PUT", base + "/speaker-names", {{"speakerNames", QJsonObject{{key80, "Anna"}, {key81, "Bernd"}, {"S2", QString(121, u'x')}}}}),
         200, nullptr},
        {m("PATCH", base + "/chat-configuration", {{"useGlobalDefault", false}}), 400, "invalid_chat_configuration"},
        {m("POST", base + "/opened"), 404, "recording_or_update_not_found"},  // not processed yet
        {m("PUT", notePath, {{"text", "neu"}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T12:00:00Z"}}), 200, nullptr},
        {m("PUT", notePath, {{"text", "älter"}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T11:00:00Z"}}), 200, nullptr},
        {m("PUT", notePath, {{"text", "x"}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T13:00:00"}}), 400, "invalid_note"},
        {m("PUT", notePath, {{"text", "x"}, {"updatedAt", "2025-04-01T13:00:00Z"}}), 400, "invalid_note"},
        {m("PUT", notePath, {{"text", QString(100'001, u'n')}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T13:00:00Z"}}),
         400, "invalid_note"},
        {m("PATCH", notePath, {{"text", "x"}}), 400, "unsupported_note_mutation"},
        {m("PUT", "/api/v1/notes/keine-id"), 400, "invalid_note_id"},
        {m("DELETE", notePath + "?force=1"), 400, "invalid_sync_mutation"},
        {m("PATCH", base + "/tags?x=1", {{"tags", QJsonArray{"a"}}}), 400, "invalid_sync_mutation"},
        {m("PATCH", "/api/v1/lists", {{"name", "x"}}), 400, "invalid_sync_mutation"},
        {m("PATCH", "/api/v1/recordings/keine-id/tags", {{"tags", QJsonArray{"a"}}}), 400, "invalid_recording_id"},
        {m("PUT", base + "/tags", {{"tags", QJsonArray{"a"}}}), 400, "unsupported_sync_mutation"},
        {m("PATCH", base + "/audio", {{"tags", QJsonArray{"a"}}}), 400, "unsupported_sync_mutation"},
    };
    // All cases go out in one request, so a refusal that ended the batch or undid earlier edits
    // would show in the results or in the snapshot.
    QList<Mutation> mutations;
    for (const Case& c : cases) mutations.append(c.mutation);
    const Reply reply = sync(mutations);
    const QJsonArray r = results(reply, mutations);
    // The loop indexes the results by case number, so a short list has to end the test here.
    ASSERT_EQ(r.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        const QJsonObject result = r[i].toObject();
        // The index and the shortened path name the case in a failure, since several cases share
        // method and path.
        const std::string what = cases[i].mutation.method.toStdString() + " " + cases[i].mutation.path.left(60).toStdString();
        EXPECT_EQ(result.value("status").toInt(), cases[i].status) << i << ' ' << what;
        if (cases[i].error) {
            EXPECT_EQ(result.value("error").toString(), QString::fromLatin1(cases[i].error)) << i << ' ' << what;
        } else {
            EXPECT_FALSE(result.contains("error")) << i << ' ' << what;
        }
    }

    // What the accepted mutations left, untouched by the refused ones after them.
    const QJsonObject synced = syncedRecording(reply, recording);
    EXPECT_EQ(synced.value("title"), QString(QString(199, u'a') + QStringLiteral("e\u0301")));
    // The tag from the set-up: each tag edit in the batch was refused, so none may have replaced
    // it.
    EXPECT_EQ(synced.value("tags"), QJsonArray{"Alt"});
    // Both values lie on the edge of their range and are accepted; the refused coordinates that
    // follow must not replace them.
    EXPECT_EQ(synced.value("latitude"), 90);
    EXPECT_EQ(synced.value("longitude"), -180);
    // Entries that are too long are dropped singly while the edit succeeds: the key of 81
    // characters and the name of 121 are gone, the key of 80 stays.
    EXPECT_EQ(synced.value("speakerNames"), (QJsonObject{{key80, "Anna"}}));
    int userLists = 0;
    // Counts the lists made by this test and passes over other ids in the array. The refused list
    // edits after the accepted one must leave the count at 100.
    for (const QJsonValue& id : synced.value("listIDs").toArray()) userLists += hundredLists.contains(id) ? 1 : 0;
    EXPECT_EQ(userLists, 100);
    const QJsonArray notes = reply.object().value("notes").toArray();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].toObject().value("text"), "neu");  // the older update changed nothing
    EXPECT_EQ(notes[0].toObject().value("updatedAt"), "2025-04-01T12:00:00Z");
}

TEST_F(PhoneSync, WholeRequestsAreReadOrRefused) {
    // An empty queue gives the current snapshot.
    Reply empty = json("POST", "/api/v1/sync", QJsonObject{{"mutations", QJsonArray{}}});
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.object().value("mutationResults"), QJsonArray{});
    // The one from the set-up. It has not been opened, yet the unread count below is 0 while it is
    // unprocessed.
    EXPECT_EQ(empty.object().value("recordings").toArray().size(), 1);
    EXPECT_TRUE(empty.object().value("notes").isArray());
    EXPECT_TRUE(empty.object().value("lists").isObject());
    EXPECT_EQ(empty.object().value("unreadCount"), 0);

    // Each note gets its own id, so a count of 500 makes 500 separate notes and not updates of
    // one. The lambda needs no capture because the builder it calls is static.
    auto notes = [](int count) {
        QList<Mutation> list;
        for (int i = 0; i < count; ++i) {
            list.append(m("PUT", "/api/v1/notes/" + text(platform::uuid::make()),
                          {{"text", QStringLiteral("Notiz %1").arg(i)}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T10:00:00Z"}}));
        }
        return list;
    };
    // Stops at the array, so that single entries can be damaged below before it is wrapped into a
    // request.
    auto body = [](const QList<Mutation>& list) {
        QJsonArray array;
        for (const Mutation& mu : list) array.append(mutationJSON(mu));
        return array;
    };

    // Refused as a whole, nothing applied: too many, bad Base64 in one of them, and every shape
    // that is not an object with an array of complete mutations.
    QJsonArray badBase64 = body(notes(2));
    // toObject() gives a copy, so the changed entry has to be written back into the array. The
    // entry before it stays intact: if edits were applied while the request is still being read,
    // it would turn up as a note.
    QJsonObject broken = badBase64[1].toObject();
    broken["body"] = "not base64!";
    badBase64[1] = broken;
    QJsonArray unpadded = body(notes(1));
    QJsonObject shortened = unpadded[0].toObject();
    // Three characters are not a full Base64 group of four, and the route must refuse this and not
    // fill it up.
    shortened["body"] = "e30";  // "{}" without its "="
    unpadded[0] = shortened;
    QJsonArray withoutPath = body(notes(1));
    QJsonObject pathless = withoutPath[0].toObject();
    pathless.remove("path");
    withoutPath[0] = pathless;
    QJsonArray badID = body(notes(1));
    QJsonObject renamed = badID[0].toObject();
    renamed["id"] = "keine-id";
    badID[0] = renamed;

    struct Case {
        const char* what;
        QByteArray body;
    };
    // The first case is one over the accepted 500. The array case holds a complete mutation and
    // lacks just the object around it, so applying it anyway would leave a note behind.
    const Case cases[] = {
        {"501 mutations", bodyOf(QJsonObject{{"mutations", body(notes(501))}})},
        {"bad Base64", bodyOf(QJsonObject{{"mutations", badBase64}})},
        {"Base64 without padding", bodyOf(QJsonObject{{"mutations", unpadded}})},
        {"missing path", bodyOf(QJsonObject{{"mutations", withoutPath}})},
        {"id no UUID", bodyOf(QJsonObject{{"mutations", badID}})},
        {"array body", QJsonDocument(body(notes(1))).toJson()},
        {"no JSON", "mutations"},
        {"empty", ""},
        {"no key", "{}"},
        {"string", R"({"mutations": "x"})"},
        {"number", R"({"mutations": 3})"},
        {"null", R"({"mutations": null})"},
    };
    for (const Case& c : cases) {
        // Sent as raw bytes, since several of these bodies are not JSON.
        const Reply reply = raw("POST", "/api/v1/sync", c.body);
        EXPECT_EQ(reply.status, 400) << c.what;
        // The whole object is compared, so neither a partial result nor a snapshot may come with
        // the refusal.
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", "invalid_sync_request"}})) << c.what;
    }
    // An empty queue reads the state without changing it. No note may exist now, not even from the
    // well-formed entries among the refused requests.
    EXPECT_EQ(json("POST", "/api/v1/sync", QJsonObject{{"mutations", QJsonArray{}}}).object().value("notes"), QJsonArray{});

    // 500 are the most one request carries.
    const QList<Mutation> five = notes(500);
    const Reply full = sync(five);
    const QJsonArray r = results(full, five);
    for (const QJsonValue& result : r) EXPECT_EQ(result.toObject().value("status"), 200);
    // Exactly 500, which relies on the refused requests above having left no notes.
    EXPECT_EQ(full.object().value("notes").toArray().size(), 500);
}

TEST_F(PhoneSync, ActivityReports) {
    // Whole seconds in UTC, in the form the reply uses, so that updatedAt can be compared as text
    // below.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QJsonObject item{{"id", "upload-1"},    {"title", "Upload"},   {"kind", "upload"}, {"state", "running"},
                           {"phase", "uploading"}, {"startedAt", now},   {"updatedAt", now}, {"sourceDevice", "iphone"},
                           {"progressCurrent", 3}, {"progressTotal", 10}};
    const Reply merged = json("POST", "/api/v1/activities/sync", QJsonObject{{"activities", QJsonArray{item}}});
    ASSERT_EQ(merged.status, 200) << merged.body.toStdString();
    bool found = false;
    // The reply is a bare array that may hold other activities too, so the reported one is
    // searched for by id. Without the flag an empty array would pass unnoticed.
    for (const QJsonValue& v : merged.array()) {
        if (v.toObject().value("id") == "upload-1") {
            found = true;
            EXPECT_EQ(v.toObject().value("progressCurrent"), 3);
            EXPECT_EQ(v.toObject().value("updatedAt"), now);
        }
    }
    EXPECT_TRUE(found) << merged.body.toStdString();

    // Has a space for the "T" and no time zone. It is sent behind a valid item, and the single bad
    // date must refuse the whole report.
    QJsonObject badDate = item;
    badDate["updatedAt"] = "2025-04-01 10:00";
    QJsonArray tooMany;
    for (int i = 0; i < 501; ++i) {
        QJsonObject one = item;
        // Distinct ids with a prefix of their own, so the last check can tell these items from the
        // one merged above.
        one["id"] = QStringLiteral("item-%1").arg(i);
        tooMany.append(one);
    }
    struct Case {
        const char* what;
        QByteArray body;
    };
    const Case cases[] = {
        {"date not ISO 8601", bodyOf(QJsonObject{{"activities", QJsonArray{item, badDate}}})},
        {"501 items", bodyOf(QJsonObject{{"activities", tooMany}})},
        {"array body", QJsonDocument(QJsonArray{item}).toJson()},
        {"no JSON", "activities"},
        {"no key", "{}"},
        {"string", R"({"activities": "x"})"},
        {"number", R"({"activities": 3})"},
        {"null", R"({"activities": null})"},
    };
    for (const Case& c : cases) {
        const Reply reply = raw("POST", "/api/v1/activities/sync", c.body);
        EXPECT_EQ(reply.status, 400) << c.what;
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", "invalid_activity_snapshot"}})) << c.what;
    }
    // Nothing of the refused reports was merged.
    const Reply after = json("POST", "/api/v1/activities/sync", QJsonObject{{"activities", QJsonArray{}}});
    ASSERT_EQ(after.status, 200);
    // An empty report returns the current list, in which no item of the refused 501 may appear.
    for (const QJsonValue& v : after.array()) EXPECT_FALSE(v.toObject().value("id").toString().startsWith("item-"));
}

TEST_F(PhoneSync, AStoreThatRefusesToWriteFailsOnlyItsMutations) {
    const QUuid kept = platform::uuid::make();
    const QString keptPath = "/api/v1/notes/" + text(kept);
    const QJsonObject noteBody{{"text", "bleibt"}, {"createdAt", "2025-04-01T10:00:00Z"}, {"updatedAt", "2025-04-01T10:00:00Z"}};
    // Stored before the triggers exist, because the update and the deletion below need a row to
    // work on.
    const QList<Mutation> first = {m("PUT", keptPath, noteBody)};
    ASSERT_EQ(results(sync(first), first)[0].toObject().value("status"), 200);

    // The notes table refuses every write; the recordings table does not.
    storeSQL("CREATE TRIGGER refuseNoteInsert BEFORE INSERT ON ZMACBACKENDSTANDALONENOTE BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // A SQLite trigger names one kind of event, hence one for each. RAISE(ABORT) undoes the
    // statement and hands the error to the program.
    storeSQL("CREATE TRIGGER refuseNoteUpdate BEFORE UPDATE ON ZMACBACKENDSTANDALONENOTE BEGIN SELECT RAISE(ABORT, 'refused'); END");
    storeSQL("CREATE TRIGGER refuseNoteDelete BEFORE DELETE ON ZMACBACKENDSTANDALONENOTE BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QJsonObject newer = noteBody;
    newer["text"] = "geändert";
    // Must be later than the stored date: an older update is answered with 200 and changes
    // nothing, which would not put the trigger to the test.
    newer["updatedAt"] = "2025-04-01T11:00:00Z";
    // The title edit comes last on purpose: it has to be saved after three failures in the notes
    // table.
    const QList<Mutation> batch = {
        m("PUT", "/api/v1/notes/" + text(platform::uuid::make()), noteBody),
        m("PUT", keptPath, newer),
        m("DELETE", keptPath),
        m("PATCH", base, {{"title", "Trotzdem gespeichert"}}),
    };
    const Reply reply = sync(batch);
    const QJsonArray r = results(reply, batch);
    ASSERT_EQ(r.size(), 4);
    // Each failure carries the store's German reason for the phone to show.
    const QString refused = r[0].toObject().value("message").toString();
    // Just the beginning is fixed, as the rest depends on the error underneath. The full text is
    // then compared with the other two failures.
    EXPECT_TRUE(refused.startsWith("Die Änderungen konnten nicht gespeichert werden: ")) << refused.toStdString();
    // The id is taken from the reply itself, since results() has already matched it; the
    // comparison pins the remaining keys and allows no others.
    EXPECT_EQ(r[0].toObject(), (QJsonObject{{"id", r[0].toObject().value("id")}, {"status", 500}, {"error", "note_save_failed"}, {"message", refused}}));
    EXPECT_EQ(r[1].toObject().value("error"), "note_save_failed");
    EXPECT_EQ(r[1].toObject().value("message"), refused);
    EXPECT_EQ(r[2].toObject().value("status"), 500);
    // A deletion has its own error code, while the message is the same as for saving.
    EXPECT_EQ(r[2].toObject().value("error"), "note_delete_failed");
    EXPECT_EQ(r[2].toObject().value("message"), refused);
    EXPECT_EQ(r[3].toObject().value("status"), 200);
    EXPECT_EQ(syncedRecording(reply, recording).value("title"), "Trotzdem gespeichert");
    const QJsonArray notes = reply.object().value("notes").toArray();
    // One note with its old text shows that all three refused edits left nothing: no new note, no
    // changed text and no deletion.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].toObject().value("text"), "bleibt");
}
