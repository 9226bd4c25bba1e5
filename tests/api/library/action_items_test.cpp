// Editing one action item of a recording: only the fields a patch carries with their type
// change, the item is found on any track of the session and changed on every track holding it.

#include "api/library/harness.h"

#include "platform/dates.h"
#include "platform/uuid.h"
#include "store/library_store.h"

using store::LibraryStore;

using records::ActionItemPayload;

using namespace testing_support;

namespace {

// Builds the stored form of an item; two calls with the same id and title give equal items, which
// lets one expected object serve both tracks. Fields not set here (allDay, needsReview, endAt,
// externalIdentifier) keep the payload's defaults: kOriginal expects the two flags as false and
// has no key for the other two.
ActionItemPayload item(const QUuid& id, const QString& title) {
    ActionItemPayload a;
    a.id = id;
    a.itemType = ActionItemPayload::todoType;
    a.title = title;
    a.notes = QStringLiteral("Aus der Besprechung");
    // The parse result is dereferenced without a check, so the literal has to stay a valid ISO
    // 8601 time.
    a.startAt = *platform::dates::parseIso8601(QStringLiteral("2025-03-03T08:00:00Z"));
    a.priority = 1;
    a.confidence = QStringLiteral("high");
    a.sourceModel = QStringLiteral("whisper-small");
    a.sourceStartSeconds = 12.5;
    a.evidence = QStringLiteral("„Schick mir das Angebot bis Montag.“");
    a.status = QStringLiteral("suggested");
    return a;
}

// Two uploads joined by one sessionID, with action items written straight into the store: `both`
// sits on each track, `onlyOther` on otherTrack alone. The tests address `track` and look at what
// happens on the two.
class ActionItems : public HarnessTest {
protected:
    void SetUp() override {
        start();
        const QString session = text(platform::uuid::make());
        track = platform::uuid::make();
        otherTrack = platform::uuid::make();
        // Both uploads carry the same sessionID field, which makes them tracks of one session.
        // Without it the item lookup across tracks would have nothing to cross.
        ASSERT_EQ(upload(track, "?process=false", {FormPart::field("sessionID", session)}).status, 202);
        ASSERT_EQ(upload(otherTrack, "?process=false", {FormPart::field("sessionID", session)}).status, 202);
        ASSERT_EQ(stop(), 0);
        both = platform::uuid::make();
        onlyOther = platform::uuid::make();
        // Runs between stop() and start(), so the items served later come from the saved store. A
        // failing ASSERT in the lambda leaves just the lambda; SetUp itself carries on to start().
        withStore([&](LibraryStore& store) {
            auto a = store.recording(track);
            auto b = store.recording(otherTrack);
            ASSERT_TRUE(a && b);
            // The same id is written to both tracks, so a patch through one of them has a second
            // copy to keep in step.
            ASSERT_TRUE(LibraryStore::writeJSONColumn(*a, &store::RecordingEntity::setActionItemsJSON,
                                                      LibraryStore::encodeActionItemsJSON({item(both, "Angebot schicken")})));
            ASSERT_TRUE(LibraryStore::writeJSONColumn(
                *b, &store::RecordingEntity::setActionItemsJSON,
                LibraryStore::encodeActionItemsJSON({item(both, "Angebot schicken"), item(onlyOther, "Raum buchen")})));
        });
        start();
    }

    // Recording and item are passed separately because a test may pair a recording with an item
    // that another track holds.
    QString path(const QUuid& recording, const QUuid& itemID) const {
        return "/api/v1/recordings/" + text(recording) + "/action-items/" + text(itemID);
    }
    // Reads through the API's detail reply rather than the store, so it sees what a client would
    // see. An empty object means that this recording does not hold the item.
    QJsonObject stored(const QUuid& recording, const QUuid& itemID) {
        for (const QJsonValue v : detail(recording).value("actionItems").toArray()) {
            if (v.toObject().value("id").toString() == text(itemID)) return v.toObject();
        }
        return {};
    }

    QUuid track, otherTrack, both, onlyOther;
};

// The item as the API should report it right after SetUp. The id is left empty because it is made
// anew for each test and filled in through with(). A date or identifier that is not set has no key
// at all, hence no endAt here.
const QJsonObject kOriginal{{"id", ""},
                            {"itemType", "todo"},
                            {"title", "Angebot schicken"},
                            {"notes", "Aus der Besprechung"},
                            {"startAt", "2025-03-03T08:00:00Z"},
                            {"allDay", false},
                            {"priority", 1},
                            {"confidence", "high"},
                            {"needsReview", false},
                            {"sourceModel", "whisper-small"},
                            {"sourceStartSeconds", 12.5},
                            {"evidence", "„Schick mir das Angebot bis Montag.“"},
                            {"status", "suggested"}};

// The object with `changes` applied; a null in `changes` removes that key (a cleared date).
QJsonObject with(QJsonObject object, const QJsonObject& changes) {
    // `object` is a copy, so the caller's original stays as it was while keys are replaced, added
    // or removed.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull()) object.remove(it.key());
        else object.insert(it.key(), it.value());
    }
    return object;
}

}  // namespace

// Sends a row of patches to one item and keeps the expected item alongside, comparing the reply
// and both stored copies after each patch.
TEST_F(ActionItems, PatchesChangeOnlyTheFieldsTheyCarryWithTheirType) {
    const QJsonObject original = with(kOriginal, {{"id", text(both)}});
    struct Case {
        const char* name;
        QByteArray body;
        QJsonObject changes;  // against the original item
    };
    // Rows with empty changes still expect 200: a body or value that cannot be used leaves the
    // item alone instead of failing. The order matters for the dates: "date null" takes startAt
    // away and "date" puts it back, with 09:00 at +01:00 reported as 08:00 UTC.
    const Case cases[] = {
        {"empty object", "{}", {}},
        {"no JSON", "erledigt", {}},
        {"an array", R"(["saved"])", {}},
        {"status outside the three", R"({"status": "done"})", {}},
        {"status saved", R"({"status": "saved"})", {{"status", "saved"}}},
        {"status dismissed", R"({"status": "dismissed"})", {{"status", "dismissed"}}},
        {"date without time", R"({"startAt": "2025-03-04"})", {}},
        {"date with fraction", R"({"startAt": "2025-03-04T09:00:00.5Z"})", {}},
        // An explicit null removes the date, so a person can take a date off an item.
        {"date null", R"({"startAt": null})", {{"startAt", QJsonValue::Null}}},
        {"date", R"({"startAt": "2025-03-04T09:00:00+01:00", "endAt": "2025-03-04T09:30:00Z"})",
         {{"startAt", "2025-03-04T08:00:00Z"}, {"endAt", "2025-03-04T09:30:00Z"}}},
        {"priority as text", R"({"priority": "3"})", {}},
        {"priority", R"({"priority": 3})", {{"priority", 3}}},
        {"flags as text", R"({"allDay": "true", "needsReview": 1})", {}},
        {"flags", R"({"allDay": true, "needsReview": true})", {{"allDay", true}, {"needsReview", true}}},
        {"texts unchanged, untrimmed",
         R"({"itemType": "call", "title": "  Anrufen ", "notes": "", "externalIdentifier": "cal-7"})",
         {{"itemType", "call"}, {"title", "  Anrufen "}, {"notes", ""}, {"externalIdentifier", "cal-7"}}},
        {"fields that never change",
         R"({"id": "00000000-0000-0000-0000-000000000001", "confidence": "low", "evidence": "x", "sourceModel": "y", "sourceStartSeconds": 1})",
         {}},
    };
    // The cases run one after the other; each is compared with the item as the previous left it.
    QJsonObject current = original;
    // Checks the starting point first; if the seeded item differed from kOriginal, each later
    // comparison would fail for that reason alone.
    ASSERT_EQ(stored(track, both), current);
    for (const Case& c : cases) {
        // The body goes out as raw bytes because some rows, such as "erledigt", are not JSON.
        const Reply reply = raw("PATCH", path(track, both), c.body);
        // A wrong status ends the test, since the later rows build on the state this one leaves.
        ASSERT_EQ(reply.status, 200) << c.name;
        current = with(current, c.changes);
        EXPECT_EQ(reply.object(), current) << c.name << ": " << reply.body.toStdString();
        EXPECT_EQ(stored(track, both), current) << c.name;
        // The request named `track`, so an equal copy here shows that the change was carried over
        // to the other track.
        EXPECT_EQ(stored(otherTrack, both), current) << c.name;
    }
}

TEST_F(ActionItems, TheItemOfAnotherTrackIsFound) {
    // The path names `track`, but the item is stored on otherTrack alone; it has to be found
    // through the shared session.
    const Reply reply = json("PATCH", path(track, onlyOther), QJsonObject{{"status", "saved"}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_EQ(reply.object().value("title").toString(), "Raum buchen");
    EXPECT_EQ(reply.object().value("status").toString(), "saved");
    EXPECT_EQ(stored(otherTrack, onlyOther).value("status").toString(), "saved");
    // The patch must change the item where it lives and not leave a copy on the track named in the
    // path.
    EXPECT_TRUE(stored(track, onlyOther).isEmpty());
    // The change survives a restart.
    ASSERT_EQ(stop(), 0);
    start();
    EXPECT_EQ(stored(otherTrack, onlyOther).value("status").toString(), "saved");
}

// Each row departs from a valid patch in one respect: the token, one of the ids, the path's shape
// or the method.
TEST_F(ActionItems, UnknownIdsMethodsAndTokens) {
    struct Case {
        QByteArray method;
        QString target;
        bool withToken;
        int status;
        const char* error;
    };
    const QString unknownRecording = text(platform::uuid::make()), unknownItem = text(platform::uuid::make());
    const Case cases[] = {
        {"PATCH", path(track, both), false, 401, "unauthorized"},
        {"PATCH", "/api/v1/recordings/" + unknownRecording + "/action-items/" + text(both), true, 404, "not_found"},
        {"PATCH", "/api/v1/recordings/" + text(track) + "/action-items/" + unknownItem, true, 404, "not_found"},
        {"PATCH", "/api/v1/recordings/" + text(track) + "/action-items/kein-uuid", true, 404, "not_found"},
        {"PATCH", "/api/v1/recordings/kein-uuid/action-items/" + text(both), true, 404, "not_found"},
        {"PATCH", path(track, both) + "/extra", true, 404, "not_found"},
        {"PUT", path(track, both), true, 404, "not_found"},
        {"GET", path(track, both), true, 404, "not_found"},
    };
    for (const Case& c : cases) {
        // The body would be accepted by itself, so a refusal comes from the method, path or token
        // and not from the content.
        const Reply reply = send(c.method, c.target, R"({"status": "saved"})", "application/json", c.withToken);
        EXPECT_EQ(reply.status, c.status) << c.method.toStdString() << ' ' << c.target.toStdString();
        // The parentheses around QJsonObject keep the macro from splitting its argument at the
        // comma inside the braces.
        EXPECT_EQ(reply.object(), (QJsonObject{{"error", c.error}})) << c.target.toStdString();
    }
    // None of the refused requests may have got through; a patch that did would have left the
    // status at "saved".
    EXPECT_EQ(stored(track, both).value("status").toString(), "suggested");
}
