// Pushes to the paired phone through the relay double: the unpaired refusal, a pairing with
// another service, the exact bodies and the relay's own refusals.

#include "common/relay_queues.h"
#include "pairing/relay_push.h"
#include "server/relay_fixture.h"
#include "pairing/relay_session.h"

#include <QJsonObject>

using namespace testing_support;
using namespace pairing;

namespace {

// Fixture that puts a claimed pairing on the double before each test. Base classes are built
// before members, so relay already exists when queues binds to it.
class RelayPush : public RelayFixture {
protected:
    void SetUp() override {
        // The base goes first: the pairing below is registered in relay and expires one day after
        // clock.
        RelayFixture::SetUp();
        const RelayPairing made = addRelayPairing(relay, clock.addDays(1));
        session = made.session;
        configuration = made.configuration;
    }
    // Wraps a fixed pairing in the callback that RelayProcessingPush is built from. The lambda
    // holds its own copy, so a later change to configuration does not reach a push made earlier.
    RelayProcessingPush pushWith(std::optional<DirectPairingConfiguration> pairing) {
        return RelayProcessingPush([pairing] { return pairing; });
    }
    RelayQueues queues{relay};
    RelayDouble::Session session;
    DirectPairingConfiguration configuration;
};

}  // namespace

TEST_F(RelayPush, WithoutAPairingNothingIsSent) {
    auto push = pushWith(std::nullopt);
    for (const char* event : {"completed", "failed"}) {
        auto sent = run(push.send(QUuid::createUuid(), QString::fromLatin1(event)));
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message, QStringLiteral("Es ist kein iPhone mit diesem Computer gekoppelt.")) << event;
    }
    EXPECT_EQ(run(push.sendTest()).error().message, QStringLiteral("Es ist kein iPhone mit diesem Computer gekoppelt."));
    // An empty log shows that the refusal is decided on this computer, before a request goes out.
    EXPECT_TRUE(relay.log().isEmpty());
}

TEST_F(RelayPush, EventsReachTheDefaultHandshakeServerOnly) {
    // A service of the user's own: success, and nothing sent.
    auto push = pushWith(configuration);
    EXPECT_TRUE(run(push.send(QUuid::createUuid(), QStringLiteral("completed"))).ok());
    EXPECT_TRUE(relay.log().isEmpty());

    // The pairing's rendezvousURL is this same baseText, so from here on it counts as the default
    // server. The push made above is reused, which shows that the setting takes effect on an
    // existing object.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kDefaultHandshakeURLKey), relay.baseText());
    const QUuid recording = QUuid::createUuid();
    ASSERT_TRUE(run(push.send(recording, QStringLiteral("completed"))).ok());
    ASSERT_TRUE(run(push.send(recording, QStringLiteral("failed"))).ok());
    ASSERT_TRUE(run(push.sendTest()).ok());
    const auto& sent = queues.session(session.id).notifications;
    // A count of three also shows that the first send, made before the setting changed, was not
    // queued for later.
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].value(QStringLiteral("eventType")).toString(), QStringLiteral("completed"));
    EXPECT_EQ(sent[1].value(QStringLiteral("eventType")).toString(), QStringLiteral("failed"));
    // toString gives lower case, whereas the body carries the recording's ID in upper case.
    EXPECT_EQ(sent[0].value(QStringLiteral("recordingID")).toString(), recording.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_NE(sent[0].value(QStringLiteral("eventID")), sent[1].value(QStringLiteral("eventID")));
    // keys() comes back sorted. A test push names no recording, so recordingID is left out and not
    // sent empty.
    EXPECT_EQ(sent[2].keys(), (QStringList{QStringLiteral("eventID"), QStringLiteral("eventType")}));
    for (const auto& logged : relay.log()) EXPECT_EQ(logged.request.header("authorization"), QByteArray("Bearer relay-token"));

    // The relay's refusals come back as they are.
    fault("POST /api/v1/relay/sessions/{id}/notifications", answer(429, R"({"error":"rate_limited"})", {{"Retry-After", "9"}}));
    auto limited = run(push.sendTest());
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().code, QStringLiteral("rateLimited"));
    configuration.relayToken.reset();
    // The first push still holds a copy with the token, so the missing token needs a new one.
    auto withoutToken = pushWith(configuration);
    EXPECT_EQ(run(withoutToken.sendTest()).error().message, QStringLiteral("Handshake-Server: Relay-Zugang fehlt."));
}
