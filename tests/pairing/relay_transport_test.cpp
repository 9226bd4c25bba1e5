// The relay queues as this computer uses them, against the relay double's queue routes over TLS,
// and the envelope's size rule for attachments.

#include "common/relay_queues.h"
#include "pairing/relay_transport.h"
#include "platform/coding.h"
#include "server/direct/packets.h"
#include "server/relay_fixture.h"
#include "pairing/relay_session.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

using namespace testing_support;
using namespace pairing;
using server::direct::DirectRelayAttachment;
using server::direct::DirectRelayRPCEnvelope;

namespace {

// Upper case on purpose of comparison: the relay's paths and queues use the lower-case form, while
// QUuid compares equal for both.
const QString kMessage = QStringLiteral("0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E");

// Fixture for the queue calls. The pairing starts out on a server that is not the default one,
// which the message and upload calls accept. Tests that need the push calls to go out switch with
// makeDefaultHandshakeServer.
class RelayTransport : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        const RelayPairing made = addRelayPairing(relay, clock.addDays(1));
        session = made.session;
        configuration = made.configuration;
    }
    // Sets the shared default address to the text already stored as the pairing's rendezvousURL,
    // so that the two match. The configuration itself stays unchanged.
    void makeDefaultHandshakeServer() {
        platform::Settings::shared().setString(QString::fromLatin1(server::relay::kDefaultHandshakeURLKey), relay.baseText());
    }
    // Path and query of the newest request. The log is checked first because last() must not be
    // called on an empty list.
    QByteArray lastTarget() const { return relay.log().isEmpty() ? QByteArray() : relay.log().last().request.target; }
    QString prefix() const { return QStringLiteral("/api/v1/relay/sessions/") + session.id; }

    RelayQueues queues{relay};
    RelayDouble::Session session;
    DirectPairingConfiguration configuration;
};

}  // namespace

TEST_F(RelayTransport, AMessageIsListedFetchedAnsweredAndAcknowledged) {
    const QString id = kMessage.toLower();
    // The sizes matter below: "first chunk" has 11 bytes and "second" has 6, so the listing must
    // report 17 bytes in 2 chunks.
    queues.addMessage(session.id, id, QStringLiteral("request"), {"first chunk", "second"});
    // A message in the other direction, which the listing of requests has to leave out.
    queues.addMessage(session.id, QStringLiteral("11111111-2222-4333-8444-555555555555"), QStringLiteral("response"), {"mine"});

    // The fixture's member relay and the namespace relay share a name. Before "::" the compiler
    // looks up namespaces and types but no variables, so both can be used side by side.
    auto listed = run(relay::listMessages(configuration, QStringLiteral("request"), 0));
    ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
    ASSERT_EQ(listed->messages.size(), 1);
    EXPECT_EQ(listed->messages[0].id, QUuid(kMessage));
    EXPECT_EQ(listed->messages[0].chunkCount, 2);
    EXPECT_EQ(listed->messages[0].size, 17);
    EXPECT_EQ(lastTarget(), (prefix() + QStringLiteral("/messages?direction=request&wait=0")).toUtf8());

    const QUuid messageID(kMessage);
    // Chunk indexes count from zero, so 1 is the second chunk. Fetching passes the index in the
    // query, whereas putting a chunk has it in the path.
    EXPECT_EQ(*run(relay::fetchMessageChunk(configuration, messageID, 1)), QByteArray("second"));
    EXPECT_EQ(lastTarget(), (prefix() + QStringLiteral("/messages/") + id + QStringLiteral("/chunks?index=1")).toUtf8());

    // An answer: announced, then its chunks; a second manifest tells where to resume.
    const QUuid answerID = QUuid::createUuid();
    // Announces 40 bytes in two chunks. Nothing has been stored under this new ID, so received
    // starts at 0.
    auto manifest = run(relay::postMessageManifest(configuration, answerID, QStringLiteral("response"), 40, 2));
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->received, 0);
    const QJsonObject announced = QJsonDocument::fromJson(relay.log().last().request.body).object();
    // The whole object is compared, so an added or renamed field fails here. The ID must be in
    // lower case and without braces.
    EXPECT_EQ(announced, (QJsonObject{{QStringLiteral("id"), answerID.toString(QUuid::WithoutBraces)},
                                      {QStringLiteral("direction"), QStringLiteral("response")},
                                      {QStringLiteral("size"), 40},
                                      {QStringLiteral("chunkCount"), 2}}));
    // Chunk 0 of the 2 announced, so the answer stays incomplete and can be resumed.
    ASSERT_TRUE(run(relay::putMessageChunk(configuration, answerID, 0, "sealed bytes")).ok());
    EXPECT_EQ(relay.log().last().request.header("content-type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(relay.log().last().request.target,
              (prefix() + QStringLiteral("/messages/") + answerID.toString(QUuid::WithoutBraces) + QStringLiteral("/chunks/0")).toUtf8());
    // Announcing the same ID again keeps what was stored: received is now 1, which is also the
    // index of the next chunk to send.
    EXPECT_EQ(run(relay::postMessageManifest(configuration, answerID, QStringLiteral("response"), 40, 2))->received, 1);
    EXPECT_EQ(queues.message(session.id, answerID.toString(QUuid::WithoutBraces))->chunks.value(0), QByteArray("sealed bytes"));

    ASSERT_TRUE(run(relay::ackMessage(configuration, messageID)).ok());
    EXPECT_EQ(relay.log().last().request.body, QByteArray("{}"));
    // The acknowledged ID is recorded in lower case although messageID was built from upper-case
    // text.
    EXPECT_EQ(queues.session(session.id).acknowledged, QStringList{id});
    // Acknowledging takes the request off the queue, so it is not handed out a second time.
    EXPECT_TRUE(run(relay::listMessages(configuration, QStringLiteral("request"), 0))->messages.isEmpty());
    // Every request carried the relay token.
    for (const auto& logged : relay.log()) EXPECT_EQ(logged.request.header("authorization"), QByteArray("Bearer relay-token"));
}

TEST_F(RelayTransport, WaitsAreClampedAndTheUploadPollHasNoQueryWithoutAWait) {
    // Work is waiting, so the relay answers the requests that may wait at once.
    queues.addMessage(session.id, QStringLiteral("cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee"), QStringLiteral("request"), {"sealed"});
    // A listing names its wait in each of these cases, held to the range 0 to 25: -5 becomes 0 and
    // 100 becomes 25.
    const struct {
        int wait;
        const char* query;
    } listings[] = {{-5, "direction=request&wait=0"}, {0, "direction=request&wait=0"}, {25, "direction=request&wait=25"},
                    {100, "direction=request&wait=25"}};
    for (const auto& c : listings) {
        ASSERT_TRUE(run(relay::listMessages(configuration, QStringLiteral("request"), c.wait)).ok());
        EXPECT_EQ(relay.log().last().request.query, QByteArray(c.query)) << c.wait;
    }
    // The poll uses the same upper limit, so 40 becomes 25 and 7 stays 7. With 0 or less it drops
    // the query altogether and asks for the bare session path, hence the empty target.
    const struct {
        int wait;
        const char* target;  // after the session prefix
    } polls[] = {{0, ""}, {-3, ""}, {25, "?queue=mac&wait=25"}, {40, "?queue=mac&wait=25"}, {7, "?queue=mac&wait=7"}};
    for (const auto& c : polls) {
        ASSERT_TRUE(run(relay::pollUploadQueue(configuration, c.wait)).ok());
        EXPECT_EQ(lastTarget(), (prefix() + QString::fromLatin1(c.target)).toUtf8()) << c.wait;
    }
}

TEST_F(RelayTransport, AWaitingPollIsHeldUntilWorkArrivesOrItsWaitEnds) {
    // Nothing to do: the relay answers when the wait is over, with nothing.
    QElapsedTimer clock;
    // This local clock hides the fixture's clock. It measures real elapsed time, which is what a
    // held request uses up.
    clock.start();
    auto idle = run(relay::pollUploadQueue(configuration, 1));
    ASSERT_TRUE(idle.ok()) << idle.error().description().toStdString();
    EXPECT_TRUE(idle->uploads.isEmpty());
    // The bound lies 100 ms below the one second asked for, so a timer that fires slightly early
    // does not fail the test.
    EXPECT_GE(clock.elapsed(), 900);

    // A request of the phone's arriving meanwhile ends the computer's poll early, and a listing
    // that waits for answers ends with the answer.
    QTimer::singleShot(200, &relay, [&] { queues.addMessage(session.id, QStringLiteral("dddddddd-bbbb-4ccc-8ddd-eeeeeeeeeeee"), QStringLiteral("request"), {"x"}); });
    // The timer above is armed before the blocking call and fires while run waits. Restarting here
    // leaves the idle poll's second out of the measurement.
    clock.restart();
    ASSERT_TRUE(run(relay::pollUploadQueue(configuration, 25)).ok());
    // The wait asked for is 25 seconds, so finishing in under 20 means that the new request ended
    // the poll and not the timeout.
    EXPECT_LT(clock.elapsed(), 20'000);
    QTimer::singleShot(200, &relay, [&] { queues.addMessage(session.id, QStringLiteral("eeeeeeee-bbbb-4ccc-8ddd-eeeeeeeeeeee"), QStringLiteral("response"), {"y"}); });
    clock.restart();
    // The phone's request from the previous step is still queued, but this listing asks for
    // responses and so has to wait for the second timer.
    auto answers = run(relay::listMessages(configuration, QStringLiteral("response"), 25));
    ASSERT_TRUE(answers.ok());
    ASSERT_EQ(answers->messages.size(), 1);
    EXPECT_EQ(answers->messages[0].id, QUuid(QStringLiteral("eeeeeeee-bbbb-4ccc-8ddd-eeeeeeeeeeee")));
    EXPECT_LT(clock.elapsed(), 20'000);
    // No request may stay parked in the double once its caller has been answered.
    EXPECT_EQ(relay.heldCount(), 0);
}

TEST_F(RelayTransport, UploadsAreListedWithTheirRequestFetchedAndAcknowledged) {
    const QString correlation = QStringLiteral("9b2f0c1e-3a4d-4e5f-8a6b-7c8d9e0f1a2b");
    // Three chunks of two bytes make the 6 given as size. The correlation ID goes in as upper case
    // and is compared as a QUuid below, so its case must not matter.
    queues.addUpload(session.id, QStringLiteral("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"), {"c0", "c1", "c2"}, 6,
                     {{QStringLiteral("method"), QStringLiteral("POST")},
                      {QStringLiteral("path"), QStringLiteral("/api/v1/recordings")},
                      {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("multipart/form-data; boundary=x")}}},
                      {QStringLiteral("correlationID"), correlation.toUpper()}});
    // An upload without request details. Its optional fields must come back unset, not as empty
    // values.
    queues.addUpload(session.id, QStringLiteral("bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee"), {"only"}, 4);
    auto polled = run(relay::pollUploadQueue(configuration, 0));
    ASSERT_TRUE(polled.ok()) << polled.error().description().toStdString();
    ASSERT_EQ(polled->uploads.size(), 2);
    const DirectRelayUpload& first = polled->uploads[0];
    EXPECT_EQ(first.chunkCount, 3);
    EXPECT_EQ(first.method, QStringLiteral("POST"));
    EXPECT_EQ(first.headers->value(QStringLiteral("Content-Type")), QStringLiteral("multipart/form-data; boundary=x"));
    EXPECT_EQ(first.correlationID, QUuid(correlation));
    EXPECT_FALSE(polled->uploads[1].method || polled->uploads[1].path || polled->uploads[1].headers || polled->uploads[1].correlationID);

    EXPECT_EQ(*run(relay::fetchUploadChunk(configuration, first.id, 2)), QByteArray("c2"));
    EXPECT_EQ(lastTarget(), (prefix() + QStringLiteral("/uploads/aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee/chunks?index=2")).toUtf8());
    ASSERT_TRUE(run(relay::ackUpload(configuration, first.id)).ok());
    // One of two uploads was acknowledged, so the other one must still be listed.
    EXPECT_EQ(run(relay::pollUploadQueue(configuration, 0))->uploads.size(), 1);

    // One bad element fails the whole listing.
    fault("GET /api/v1/relay/sessions/{id}/messages",
          answer(200, R"({"messages":[{"id":"0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e","direction":"request","size":1,"chunkCount":1},)"
                      R"({"id":"0a1b2c3d-4e5f-4061-8728-394a5b6c7d8f","direction":"request","size":1}]})"));
    // The second element has no chunkCount while the first is complete. The caller gets an error
    // and not a list of one, so a malformed message cannot go unnoticed.
    EXPECT_FALSE(run(relay::listMessages(configuration, QStringLiteral("request"), 0)).ok());
}

TEST_F(RelayTransport, FailuresNameWhatFailed) {
    const QUuid id(kMessage);
    // The call is stored as a function because it must run after the fault for its route has been
    // set.
    struct Case {
        const char* what;
        const char* route;
        int status;
        std::function<RelayResult<void>()> call;
        QString expected;
    };
    // Reduces results of different value types to RelayResult<void> so that one table can hold
    // them. The error is passed on unchanged, and the value is dropped.
    const auto drop = [](auto result) -> RelayResult<void> {
        if (!result) return result.error();
        return {};
    };
    // The German text names the kind of transfer, and it follows from the route: upload chunks
    // give "Audio-Upload", message routes give "Nachrichtenübertragung", and the bare session path
    // gives the general "Relay-Anfrage".
    const std::vector<Case> cases = {
        {"an upload chunk that is gone", "GET /api/v1/relay/sessions/{id}/uploads/{uid}/chunks", 404,
         [&] { return drop(run(relay::fetchUploadChunk(configuration, id, 0))); },
         QStringLiteral("Handshake-Server: HTTPS-Relay antwortete mit HTTP 404 bei der Audio-Upload.")},
        {"the upload poll", "GET /api/v1/relay/sessions/{id}", 500, [&] { return drop(run(relay::pollUploadQueue(configuration, 0))); },
         QStringLiteral("Handshake-Server: HTTPS-Relay antwortete mit HTTP 500 bei der Relay-Anfrage.")},
        {"a message chunk put", "PUT /api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}", 503,
         [&] { return run(relay::putMessageChunk(configuration, id, 0, "x")); },
         QStringLiteral("Handshake-Server: HTTPS-Relay antwortete mit HTTP 503 bei der Nachrichtenübertragung.")},
        {"the listing", "GET /api/v1/relay/sessions/{id}/messages", 502,
         [&] { return drop(run(relay::listMessages(configuration, QStringLiteral("request"), 0))); },
         QStringLiteral("Handshake-Server: HTTPS-Relay antwortete mit HTTP 502 bei der Nachrichtenübertragung.")},
    };
    for (const Case& c : cases) {
        // Removes the previous case's fault, so each call meets the one set for it.
        relay.clearFaults();
        RelayDouble::Fault f = answer(c.status, R"({"error":"nope"})");
        fault(c.route, f);
        const RelayResult<void> result = c.call();
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().description(), c.expected) << c.what;
    }
    // Called directly, since the double is not needed to check a status of -1. The message field
    // lacks the "Handshake-Server: " prefix that description() shows in the table above.
    EXPECT_EQ(relay::validateRelayResponse(-1, QUrl(QStringLiteral("https://r.example/api/v1/relay/sessions/s/uploads/u/chunks")))
                  .error()
                  .message,
              QStringLiteral("HTTPS-Relay antwortete mit HTTP -1 bei der Audio-Upload."));

    // A rate limit: the JSON calls know it by its kind, the transfers by their text.
    relay.clearFaults();
    fault("POST /api/v1/relay/sessions/{id}/messages/{mid}/ack", answer(429, R"({"error":"slow down"})", {{"Retry-After", "7"}}));
    auto acked = run(relay::ackMessage(configuration, id));
    ASSERT_FALSE(acked.ok());
    // The acknowledgement is a JSON call, so its error carries a pairing error with a kind that
    // can be tested directly.
    EXPECT_EQ(acked.error().pairingError()->kind, DirectPairingError::Kind::rateLimited);
    EXPECT_TRUE(relay::isRateLimited(acked.error()));
    fault("GET /api/v1/relay/sessions/{id}/messages", answer(429, "{}"));
    auto listed = run(relay::listMessages(configuration, QStringLiteral("request"), 0));
    ASSERT_FALSE(listed.ok());
    // isRateLimited covers both forms, so callers need not know which sort of call failed.
    EXPECT_TRUE(relay::isRateLimited(listed.error()));
    relay.clearFaults();
    fault("GET /api/v1/relay/sessions/{id}/messages", answer(500, "{}"));
    // The counter-check: the same route failing with 500 must not be taken for a rate limit.
    EXPECT_FALSE(relay::isRateLimited(run(relay::listMessages(configuration, QStringLiteral("request"), 0)).error()));
}

TEST_F(RelayTransport, WithoutARelayTokenNothingIsSent) {
    configuration.relayToken.reset();
    // Needed for the two push calls below. On another service they return success before the token
    // is looked at, and the missing token would go unreported.
    makeDefaultHandshakeServer();
    const QUuid id(kMessage);
    const QString missing = QStringLiteral("Handshake-Server: Relay-Zugang fehlt.");
    EXPECT_EQ(run(relay::listMessages(configuration, QStringLiteral("request"), 0)).error().description(), missing);
    EXPECT_EQ(run(relay::fetchMessageChunk(configuration, id, 0)).error().description(), missing);
    EXPECT_EQ(run(relay::putMessageChunk(configuration, id, 0, "x")).error().description(), missing);
    EXPECT_EQ(run(relay::ackMessage(configuration, id)).error().description(), missing);
    EXPECT_EQ(run(relay::fetchUploadChunk(configuration, id, 0)).error().description(), missing);
    EXPECT_EQ(run(relay::ackUpload(configuration, id)).error().description(), missing);
    EXPECT_EQ(run(relay::pushStatus(configuration)).error().description(), missing);
    EXPECT_EQ(run(relay::sendNotification(configuration, std::nullopt, QStringLiteral("test"))).error().description(), missing);
    // Announcing an answer fails with a text of its own, which says that this pairing does not
    // support the relay and asks the user to pair again.
    EXPECT_EQ(run(relay::postMessageManifest(configuration, id, QStringLiteral("response"), 1, 1)).error().description(),
              QStringLiteral("Handshake-Server: Diese Kopplung unterstützt keinen HTTPS-Relay. Bitte erneut koppeln."));
    // The poll treats a missing token as nothing to do: it succeeds with an empty list, and the
    // wait of 25 seconds is not used because no request is made.
    auto polled = run(relay::pollUploadQueue(configuration, 25));
    ASSERT_TRUE(polled.ok());
    EXPECT_TRUE(polled->uploads.isEmpty());
    EXPECT_TRUE(relay.log().isEmpty());
}

TEST_F(RelayTransport, PushCallsGoOnlyToTheDefaultHandshakeServer) {
    // Another service: no request, not configured, and a notification that silently goes nowhere.
    EXPECT_EQ(*run(relay::pushStatus(configuration)), (DirectRelayPushStatus{false, 0}));
    EXPECT_TRUE(run(relay::sendNotification(configuration, QUuid(kMessage), QStringLiteral("completed"))).ok());
    // Even without a token the status is "not configured" and not an error, so the check for the
    // default server comes before the one for the token.
    configuration.relayToken.reset();
    EXPECT_EQ(*run(relay::pushStatus(configuration)), (DirectRelayPushStatus{false, 0}));
    EXPECT_TRUE(relay.log().isEmpty());
    // Put back for the calls below, which do reach the relay.
    configuration.relayToken = session.relayToken;

    makeDefaultHandshakeServer();
    // session() gives access to the double's own state, so these two values are what the relay
    // reports in the next status answer.
    queues.session(session.id).pushConfigured = true;
    queues.session(session.id).pushRegistered = 2;
    EXPECT_EQ(*run(relay::pushStatus(configuration)), (DirectRelayPushStatus{true, 2}));

    const QUuid recording = QUuid::createUuid();
    ASSERT_TRUE(run(relay::sendNotification(configuration, recording, QStringLiteral("completed"))).ok());
    // Sent twice with the same arguments, so the comparison at the end can show that eventID is
    // made anew per call.
    ASSERT_TRUE(run(relay::sendNotification(configuration, std::nullopt, QStringLiteral("test"))).ok());
    ASSERT_TRUE(run(relay::sendNotification(configuration, std::nullopt, QStringLiteral("test"))).ok());
    const auto& sent = queues.session(session.id).notifications;
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].value(QStringLiteral("recordingID")).toString(), recording.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(sent[0].value(QStringLiteral("eventType")).toString(), QStringLiteral("completed"));
    EXPECT_EQ(sent[1].keys(), (QStringList{QStringLiteral("eventID"), QStringLiteral("eventType")}));
    // eventID is sent in lower case, unlike recordingID, which is checked in upper case above.
    static const QRegularExpression lowerUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    for (const QJsonObject& n : sent) EXPECT_TRUE(lowerUuid.match(n.value(QStringLiteral("eventID")).toString()).hasMatch());
    EXPECT_NE(sent[1].value(QStringLiteral("eventID")), sent[2].value(QStringLiteral("eventID")));
}

TEST(RelayEnvelope, SealedSizeOfAttachments) {
    // The sealed size is the plain size plus 16 bytes per chunk, with at most 3,145,728 plain
    // bytes in a chunk. So 3,145,729 bytes need 2 chunks and give 3,145,729 + 32 = 3,145,761. The
    // count must be exact: 7,000,000 bytes fit in 3 chunks, and 4 are refused. Zero and negative
    // sizes give no value, nor does anything above 524,288,000 bytes, even when 167 chunks would
    // hold it.
    const struct {
        qint64 bytes, chunks;
        std::optional<qint64> expected;
    } cases[] = {
        {0, 1, std::nullopt},         {1, 1, 17},          {3'145'728, 1, 3'145'744},       {3'145'729, 2, 3'145'761},
        {6'291'457, 3, 6'291'505},    {524'288'000, 167, 524'290'672}, {524'288'001, 167, std::nullopt}, {524'288'001, 168, std::nullopt},
        {3'145'729, 1, std::nullopt}, {-1, 0, std::nullopt}, {7'000'000, 3, 7'000'048},      {7'000'000, 4, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectRelayAttachment::sealedSize(c.bytes, c.chunks), c.expected) << c.bytes << "/" << c.chunks;
}

TEST(RelayEnvelope, DecodingRules) {
    // Besides the required fields this text has a null status and an unknown key, and neither may
    // stop it from decoding.
    const QByteArray sound = R"({"correlationID":"0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e","method":"GET","path":"/api/v1/recordings?x=1",)"
                             R"("headers":{},"body":"aGVsbG8=","status":null,"extra":[1]})";
    auto envelope = coding::decodeBytes<DirectRelayRPCEnvelope>(sound);
    ASSERT_TRUE(envelope.ok());
    EXPECT_EQ(envelope->body, QByteArray("hello"));
    EXPECT_FALSE(envelope->status);
    // Encoding is not a copy of the input: an unset status is left out instead of written as null,
    // and the correlation ID turns to upper case.
    const QByteArray again = *coding::encodeBytes(*envelope);
    EXPECT_FALSE(again.contains("status"));
    EXPECT_TRUE(again.contains("0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E"));

    // Each case swaps one piece of the sound text, so the outcome depends on that piece alone. In
    // the line-break case the raw string keeps backslash and n as two characters, which JSON then
    // reads as a newline inside the Base64 text.
    const struct {
        const char* what;
        QByteArray from, to;
        bool decodes;
    } cases[] = {
        {"without headers", R"("headers":{},)", "", false},
        {"an empty body", R"("aGVsbG8=")", R"("")", true},
        {"a body with a line break", R"("aGVsbG8=")", R"("aGVs\nbG8=")", false},
        {"a body without its padding", R"("aGVsbG8=")", R"("aGVsbG8")", false},
        {"a body that is not Base64", R"("aGVsbG8=")", R"("a*b=")", false},
        {"a correlation id that is not one", R"("0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e")", R"("0a1b2c3d")", false},
        {"an attachment without its extension",
         R"("status":null)",
         R"("attachment":{"id":"0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e","byteCount":1,"chunkCount":1,"contentType":"audio/mp4"})", false},
        {"an attachment with everything",
         R"("status":null)",
         R"("attachment":{"id":"0a1b2c3d-4e5f-4061-8728-394a5b6c7d8e","byteCount":1,"chunkCount":1,"contentType":"audio/mp4","fileExtension":"m4a"})",
         true},
    };
    for (const auto& c : cases) {
        QByteArray text = sound;
        // replace does nothing when from is not found, so the from texts must match the sound text
        // exactly. Otherwise a case expected to decode would pass without testing its change.
        text.replace(c.from, c.to);
        EXPECT_EQ(coding::decodeBytes<DirectRelayRPCEnvelope>(text).ok(), c.decodes) << c.what;
    }
}
