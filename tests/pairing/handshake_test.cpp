// The handshake server's answers as the pairing decodes them, and the pairing's session calls,
// against the relay double over TLS.

#include "pairing/handshake.h"
#include "pairing/keys.h"
#include "server/relay_fixture.h"
#include "pairing/relay_session.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace testing_support;
using namespace pairing;

namespace {

const QByteArray kDevice = R"({"name":"Mac","rudoreKey":"k","identityKey":"i","candidates":[]})";
const QByteArray kRudore = R"({"id":"o","expiresAt":"2030-01-01T00:00:00Z","mac":)" + kDevice + R"(,"directEndpoints":[]})";

QByteArray with(QByteArray text, const QByteArray& from, const QByteArray& to) { return text.replace(from, to); }

class Handshake : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        const RelayPairing made = addRelayPairing(relay, clock.addDays(1));
        session = made.session;
        configuration = made.configuration;
    }
    RelayDouble::Session session;
    DirectPairingConfiguration configuration;
};

}  // namespace

TEST_F(Handshake, AnswersDecodeByTheirRules) {
    const QByteArray status = R"({"sessionID":"s","expiresAt":"2030-01-01T00:00:00Z","rudore":)" + kRudore +
                              R"(,"signals":[],"lastMacHeartbeat":1,"lastClientHeartbeat":2})";
    const QByteArray signal = R"({"id":1,"protocolVersion":2,"generationID":"g","messageID":"m","authenticator":"a","side":"mac",)"
                              R"("description":null,"candidates":[{"sdpMLineIndex":0,"sdp":"x"}],"createdAt":5})";
    const QByteArray beat = R"({"ok":true,"expiresAt":"2030-01-01T00:00:00Z","directEndpoints":[],"lastMacHeartbeat":1,"lastClientHeartbeat":2})";
    const QByteArray offer = R"({"id":"o","expiresAt":"2030-01-01T00:00:00Z","rudore":)" + kRudore + "}";
    const struct {
        const char* what;
        const char* route;  // which answer
        QByteArray body;
        bool decodes;
    } cases[] = {
        {"a status answer", "status", status, true},
        {"without signals", "status", with(status, R"("signals":[],)", ""), false},
        {"with signals null", "status", with(status, R"("signals":[])", R"("signals":null)"), false},
        {"with one signal", "status", with(status, R"("signals":[])", R"("signals":[)" + signal + "]"), true},
        {"with a signal that lacks its time", "status", with(status, R"("signals":[])", R"("signals":[)" + with(signal, R"(,"createdAt":5)", "") + "]"), false},
        {"without the phone's heartbeat", "status", with(status, R"(,"lastClientHeartbeat":2)", ""), false},
        {"a date as a number", "status", with(status, R"("expiresAt":"2030-01-01T00:00:00Z","rudore")", R"("expiresAt":1893456000,"rudore")"), false},
        {"a date with fractions", "status", with(status, R"("s","expiresAt":"2030-01-01T00:00:00Z")", R"("s","expiresAt":"2030-01-01T00:00:00.250+01:00")"), true},
        {"a date with a small t", "status", with(status, R"("s","expiresAt":"2030-01-01T00:00:00Z")", R"("s","expiresAt":"2030-01-01t00:00:00Z")"), false},
        {"keys nobody declared, at every level", "status",
         with(with(status, R"({"name":"Mac")", R"({"extra":{"deep":[1]},"name":"Mac")"), R"({"sessionID")", R"({"more":null,"sessionID")"), true},
        {"a heartbeat answer", "heartbeat", beat, true},
        {"ok false still counts", "heartbeat", with(beat, R"("ok":true)", R"("ok":false)"), true},
        {"without both heartbeat times", "heartbeat", with(beat, R"(,"lastMacHeartbeat":1,"lastClientHeartbeat":2)", ""), true},
        {"without endpoints", "heartbeat", with(beat, R"("directEndpoints":[],)", ""), false},
        {"ok as text", "heartbeat", with(beat, R"("ok":true)", R"("ok":"yes")"), false},
        {"an offer without a client", "offer", offer, true},
        {"a session id without a relay token", "offer", with(offer, R"("id":"o","expiresAt")", R"("id":"o","sessionID":"s","expiresAt")"), true},
        {"a device without candidates", "offer", with(offer, R"(,"candidates":[])", ""), false},
        {"a description of null", "offer", with(offer, R"("candidates":[])", R"("description":null,"candidates":[])"), true},
        {"a candidate index of 2147483647", "offer", with(offer, R"("candidates":[])", R"("candidates":[{"sdpMLineIndex":2147483647,"sdp":"x"}])"), true},
        {"a candidate index of 2147483648", "offer", with(offer, R"("candidates":[])", R"("candidates":[{"sdpMLineIndex":2147483648,"sdp":"x"}])"), false},
        {"an offer that is a list", "offer", "[" + offer + "]", false},
    };
    DirectPairingQRPayload payload;
    payload.rendezvousURL = relay.baseText();
    payload.offerID = QStringLiteral("o");
    payload.secret = QStringLiteral("secret");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString route = QString::fromLatin1(c.route);
        bool ok = false;
        if (route == QLatin1String("status")) {
            fault("GET /api/v1/pairing/sessions/{id}/status", answer(200, c.body));
            ok = run(handshake::sessionStatus(configuration, 0)).ok();
        } else if (route == QLatin1String("heartbeat")) {
            fault("POST /api/v1/pairing/sessions/{id}/heartbeat", answer(200, c.body));
            ok = run(handshake::heartbeat(configuration, QStringLiteral("mac"))).ok();
        } else {
            fault("GET /api/v1/pairing/offers/{id}", answer(200, c.body));
            ok = run(handshake::fetchOffer(payload)).ok();
        }
        EXPECT_EQ(ok, c.decodes);
    }

    fault("GET /api/v1/pairing/sessions/{id}/status",
          answer(200, with(status, R"("directEndpoints":[]})", R"("directEndpoints":[],"client":{"name":"Annas iPhone","rudoreKey":"","identityKey":"","candidates":[]}})")));
    auto named = run(handshake::sessionStatus(configuration, 0));
    ASSERT_TRUE(named.ok());
    ASSERT_TRUE(named->rudore.client.has_value());
    EXPECT_EQ(named->rudore.client->name, QStringLiteral("Annas iPhone"));
}

TEST_F(Handshake, SessionCallsCarryTheirTokensToTheirRoutes) {
    relay.offers().insert("o", RelayDouble::Offer{"o", clock.addSecs(60), sha256HexOfString("the secret"), "b", "Mac", "k", "i", "anna"});
    ASSERT_TRUE(run(handshake::heartbeat(configuration, QStringLiteral("mac"))).ok());
    const auto beat = relay.requests("POST /api/v1/pairing/sessions/{id}/heartbeat");
    ASSERT_EQ(beat.size(), 1);
    EXPECT_EQ(beat[0].header("authorization"), "Bearer session-token");
    EXPECT_EQ(QJsonDocument::fromJson(beat[0].body).object(), (QJsonObject{{"side", "mac"}, {"protocolVersion", 2}}));
    EXPECT_TRUE(QJsonDocument::fromJson(beat[0].body).object().value("protocolVersion").isDouble());

    ASSERT_TRUE(run(handshake::sessionStatus(configuration, 0)).ok());
    EXPECT_EQ(relay.requests("GET /api/v1/pairing/sessions/{id}/status").last().query, "since=0");

    // The offer is fetched with the hash of its secret, never the secret.
    DirectPairingQRPayload payload;
    payload.rendezvousURL = relay.baseText();
    payload.offerID = QStringLiteral("o");
    payload.secret = QStringLiteral("the secret");
    auto fetched = run(handshake::fetchOffer(payload));
    ASSERT_TRUE(fetched.ok()) << fetched.error().description().toStdString();
    const QByteArray bearer = relay.requests("GET /api/v1/pairing/offers/{id}").last().header("authorization");
    EXPECT_TRUE(QRegularExpression("^Bearer [0-9a-f]{64}$").match(QString::fromLatin1(bearer)).hasMatch()) << bearer.constData();
    EXPECT_FALSE(relay.log().last().request.target.contains("secret"));

    // An unknown session is the server's message.
    configuration.metadata.sessionID = QStringLiteral("gone");
    auto unknown = run(handshake::heartbeat(configuration, QStringLiteral("mac")));
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().isServer(QStringLiteral("pairing_session_not_found")));
}

TEST_F(Handshake, TokensGoOnlyToAnHttpsRendezvousAndIdentifiersStayOneSegment) {
    const struct {
        const char* what;
        QString rendezvous;
        QString sessionID;
        DirectPairingError error;
    } refusals[] = {
        {"http", QStringLiteral("http://127.0.0.1:%1").arg(relay.port()), session.id, DirectPairingError::invalidQRCode()},
        {"no address", QString(), session.id, DirectPairingError::invalidQRCode()},
        {"a session id of ..", relay.baseText(), QStringLiteral(".."), DirectPairingError::server(QStringLiteral("Ungültige Kennung."))},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        DirectPairingConfiguration c = configuration;
        c.metadata.rendezvousURL = r.rendezvous;
        c.metadata.sessionID = r.sessionID;
        auto beat = run(handshake::heartbeat(c, QStringLiteral("mac")));
        ASSERT_FALSE(beat.ok());
        ASSERT_NE(beat.error().pairingError(), nullptr);
        EXPECT_EQ(*beat.error().pairingError(), r.error);
        run(handshake::deletePairing(c));
    }
    EXPECT_TRUE(relay.log().isEmpty());

    configuration.metadata.sessionID = QStringLiteral("a/b");
    run(handshake::heartbeat(configuration, QStringLiteral("mac")));
    EXPECT_EQ(relay.log().last().request.path, "/api/v1/pairing/sessions/a%2Fb/heartbeat");
}

TEST_F(Handshake, DeletingAPairingIsBestEffort) {
    run(handshake::deletePairing(configuration));
    ASSERT_EQ(relay.log().size(), 2);
    EXPECT_EQ(relay.log()[0].route, QStringLiteral("DELETE /api/v1/relay/sessions/{id}"));
    EXPECT_EQ(relay.log()[0].request.header("authorization"), "Bearer relay-token");
    EXPECT_EQ(relay.log()[1].route, QStringLiteral("DELETE /api/v1/pairing/sessions/{id}"));
    EXPECT_EQ(relay.log()[1].request.header("authorization"), "Bearer session-token");
    EXPECT_FALSE(relay.sessions().contains(session.id));

    relay.clearLog();
    configuration.relayToken.reset();
    run(handshake::deletePairing(configuration));
    EXPECT_EQ(relay.log().size(), 1) << "without a relay token only the pairing session";

    // The first deletion failing does not stop the second; an unreachable server ends quietly.
    relay.clearLog();
    configuration.relayToken = QStringLiteral("relay-token");
    RelayDouble::Fault drop;
    drop.drop = true;
    fault("DELETE /api/v1/relay/sessions/{id}", drop);
    run(handshake::deletePairing(configuration));
    EXPECT_EQ(relay.requests("DELETE /api/v1/pairing/sessions/{id}").size(), 1);
    relay.stop();
    run(handshake::deletePairing(configuration));
}
