// The pairing controller through the relay service, against the relay double over TLS: the relay
// offer and its request, the phone's claim picked up by polling, storing and activating the
// pairing, the offer's failures and expiry, cancellation, the server-side deletion on unpairing,
// and the keep-alive with its heartbeats, rate limits, dropped sessions and the name back-fill.

#include "common/memory_keychain.h"
#include "pairing/controller.h"
#include "pairing/identity.h"
#include "pairing/keys.h"
#include "platform/crypto.h"
#include "server/api_server.h"
#include "server/relay/relay_account.h"
#include "server/relay_fixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

using namespace testing_support;
using namespace pairing;
using Kind = DirectPairingController::StateKind;
using State = DirectPairingController::State;

namespace {

// Shown when the wait itself finds the offer past its time. A poll that fails after that time ends
// with another sentence, so the two texts tell the tests which way the offer ended.
const QString kExpired = QStringLiteral("Der QR-Code ist abgelaufen. Bitte einen neuen erzeugen.");
// Expected both when the answer to a new offer names foreign keys and when a later poll does.
const QString kOtherKeys = QStringLiteral("Handshake-Server: Der Relay-Server meldet andere Schlüssel dieses Computers.");

// A keychain whose reads of one service fail, to see a pairing that is written but not read back.
class FlakyKeychain final : public platform::Keychain {
public:
    testing_support::InMemoryKeychain items;
    // Until a test names a service here, reads go through to the items. It is set late, so that
    // the login and the offer still work with this keychain.
    QString unreadableService;
    platform::Expected<std::optional<QByteArray>> get(const QString& service, const QString& account) override {
        // A failed read, not an empty result: "nothing stored" would be a successful answer
        // holding nullopt.
        if (service == unreadableService) return platform::Keychain::failedError();
        return items.get(service, account);
    }
    // Writes always go through, also for the unreadable service. Saving thus succeeds and only
    // reading back shows that something is wrong.
    platform::Status set(const QString& service, const QString& account, const QByteArray& secret) override {
        return items.set(service, account, secret);
    }
    platform::Status remove(const QString& service, const QString& account) override { return items.remove(service, account); }
};

// Puts the controller between a running API server and the relay double. A test stores a pairing
// if it needs one, calls attach, and then drives the controller by pumping events and moving the
// clock by hand: polls and heartbeats follow real milliseconds, while expiry and rate limits
// follow the clock.
class RelayController : public RelayFixture {
protected:
    void SetUp() override {
        RelayFixture::SetUp();
        server::relay::PairingTiming timing;
        // The waits in the tests are measured against these values: 400 ms of quiet span ten polls
        // or more than two heartbeats. Raising an interval without raising the waits would let a
        // check that nothing happens pass without having watched anything.
        timing.relayPollInterval = std::chrono::milliseconds(40);
        timing.heartbeatInterval = std::chrono::milliseconds(150);
        timing.pathChangeSettling = std::chrono::milliseconds(20);
        // The controller already exists at this point, as it is made with the fixture. The timings
        // must therefore be read when its work starts and not in its constructor; the namespace
        // test relies on the same when it sets its own.
        server::relay::setPairingTiming(timing);
        server = std::make_unique<server::ApiServer>(&tokens, 0);
        server->start();
        // A fatal failure in SetUp keeps googletest from running the test body, so no test works
        // with a server that did not start.
        ASSERT_TRUE(server->isRunning());
        // In seconds. Moving the clock by 121 takes an offer just past its end.
        relay.setOfferLifetime(120);
    }
    void TearDown() override {
        // The controller goes first, while the server it was attached to is still there, and both
        // go before the base class takes down its own part.
        controller.reset();
        server.reset();
        RelayFixture::TearDown();
    }

    // Adds the account at the double and logs in to it. An ASSERT in a helper like this one leaves
    // only the helper: the test is marked as failed but runs on.
    void signIn() {
        relay.addAccount(QStringLiteral("anna"), QStringLiteral("pw"), QStringLiteral("admin"));
        ASSERT_TRUE(run(server::relay::login(base(), QStringLiteral("anna"), QStringLiteral("pw"))).ok());
    }
    // The stored pairing is restored during attach, and not necessarily before it returns, hence
    // the wait. What is to be restored must be in the store by then, so storePairing comes before
    // this call.
    void attach() {
        controller->attach(*server);
        ASSERT_TRUE(pumpUntil([&] { return controller->pairingRestoreCompleted(); }));
    }
    // Waits for the given state but also stops at an error, so an unexpected failure shows at once
    // and not after the whole timeout. It returns false in that case. Only the present state is
    // looked at: one left over from an earlier step counts as well.
    bool settles(Kind kind) {
        return pumpUntil([&] { return controller->state().kind == kind || controller->state().kind == Kind::error; }) &&
               controller->state().kind == kind;
    }
    // Starts a relay offer and waits for its QR code.
    void offer() {
        controller->startPairing(*server);
        ASSERT_TRUE(settles(Kind::waiting)) << controller->state().statusText().toStdString();
    }
    // Usable only while a QR code is shown; without one there is no payload to dereference.
    QString offerID() const { return controller->qrPayload()->offerID; }
    // Counts from the last clearLog on, or from the start of the test if there was none.
    qsizetype beats() const { return count("POST /api/v1/pairing/sessions/{id}/heartbeat"); }
    // The condition never holds, so the full time passes while events are still handled. Late
    // answers and timers get their chance, which gives a following "nothing happened" its meaning.
    void quietly(int ms) { pumpUntil([] { return false; }, ms); }

    // A pairing as the offers store it, with its session at the double.
    DirectPairingConfiguration storePairing(int protocolVersion, std::optional<QString> peerName = std::nullopt) {
        RelayDouble::Offer offer{QStringLiteral("o-1"), clock.addSecs(60), "h", "b", "Mac", "k", "i", "anna", QStringLiteral("s-1"),
                                 QStringLiteral("Bens iPhone")};
        relay.offers().insert(offer.id, offer);
        // The session points to its offer by ID and the offer back to "s-1". A test can cut this
        // link to make the service forget the phone. One day of validity outlasts the two minutes
        // by which tests move the clock.
        relay.sessions().insert("s-1", RelayDouble::Session{"s-1", "session-token", "relay-token", offer.id, clock.addDays(1)});
        DirectPairingMetadata metadata;
        metadata.protocolVersion = protocolVersion;
        metadata.rendezvousURL = protocolVersion == 2 ? relay.baseText() : QString();
        metadata.sessionID = QStringLiteral("s-1");
        metadata.macName = QStringLiteral("Mac");
        metadata.peerName = peerName;
        metadata.pairedAt = clock;
        DirectPairingStore::saveMetadata(metadata);
        const DirectPairingSecrets secrets{protocolVersion == 2 ? QStringLiteral("session-token") : QStringLiteral("local-x"),
                                           makePairingSecret().value(), QStringLiteral("phone-token"),
                                           protocolVersion == 2 ? std::optional<QString>(QStringLiteral("relay-token")) : std::nullopt};
        // EXPECT, because an ASSERT returns without a value and so does not compile in a function
        // that returns one.
        EXPECT_TRUE(DirectPairingStore::saveSecrets(secrets).ok());
        return DirectPairingConfiguration::make(metadata, secrets);
    }

    // Declared before the server, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the tokens outlive the server even if TearDown is not reached.
    server::ApiTokens tokens;
    std::unique_ptr<server::ApiServer> server;
    std::unique_ptr<DirectPairingController> controller = std::make_unique<DirectPairingController>();
};

// Holds the answer back and changes nothing else about it. That leaves a window in which a test
// can act while a request is known to be on its way.
RelayDouble::Fault delayed(int ms) {
    RelayDouble::Fault f;
    f.delayMs = ms;
    return f;
}

}  // namespace

TEST_F(RelayController, ARelayOfferIsPublishedClaimedStoredAndActivated) {
    signIn();
    attach();
    offer();
    // Payload and token are copied now because they are compared after the claim, when the token
    // is no longer pending.
    const DirectPairingQRPayload payload = *controller->qrPayload();
    const auto identity = DirectPairingIdentity::loadOrCreate().value();
    const QString token = *tokens.pendingAccessToken;

    // The request: exactly six keys, the version as a number, the secret only as its hash.
    const auto posted = relay.requests("POST /api/v1/pairing/offers");
    ASSERT_EQ(posted.size(), 1);
    const QJsonObject request = QJsonDocument::fromJson(posted[0].body).object();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing whole lists
    // makes an additional field fail too, so nothing new reaches the relay unnoticed.
    EXPECT_EQ(request.keys(), (QStringList{"bootstrap", "deviceName", "identityKey", "protocolVersion", "rudoreKey", "secretHash"}));
    EXPECT_TRUE(request.value("protocolVersion").isDouble());
    EXPECT_EQ(request.value("protocolVersion").toInt(), 2);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(request.value("secretHash").toString()).hasMatch());
    EXPECT_EQ(request.value("secretHash").toString(), sha256HexOfString(payload.secret));
    EXPECT_EQ(request.value("rudoreKey").toString(), identity.agreementPublicText());
    EXPECT_EQ(request.value("identityKey").toString(), identity.signingPublicText());
    EXPECT_EQ(posted[0].header("authorization"), "Bearer " + server::relay::RelayAccountCredentials::load()->accessToken.toUtf8());
    // Searches the raw body and not single fields, so the secret would be found wherever it stood.
    EXPECT_FALSE(posted[0].body.contains(payload.secret.toUtf8()));
    // The access token travels to the phone inside this sealed bootstrap. Its key comes from the
    // secret in the QR code and the salt "offer"; the relay is given just the hash of that secret.
    const auto opened = openWithBootstrapKey(platform::crypto::fromBase64url(request.value("bootstrap").toString()).value(), payload.secret,
                                             QByteArrayView("offer"));
    ASSERT_TRUE(opened.ok());
    const QJsonObject bootstrap = QJsonDocument::fromJson(*opened).object();
    EXPECT_EQ(bootstrap.value("protocolVersion").toInt(), 2);
    EXPECT_EQ(bootstrap.value("accessToken").toString(), token);

    // The QR code.
    EXPECT_EQ(payload.version, 2);
    EXPECT_EQ(payload.transportMode, QStringLiteral("relay"));
    EXPECT_EQ(payload.rendezvousURL, relay.baseText());
    EXPECT_TRUE(relay.offers().contains(payload.offerID));
    // The relay sets the end of the offer, and the QR code repeats it in milliseconds since 1970.
    // A time worked out on this computer could differ from the one the relay goes by.
    EXPECT_EQ(payload.expiresAt, relay.offers().value(payload.offerID).expiresAt.toMSecsSinceEpoch());
    EXPECT_EQ(payload.macRudoreKey, identity.agreementPublicText());
    EXPECT_EQ(payload.macIdentityKey, identity.signingPublicText());
    EXPECT_TRUE(controller->qrImage().has_value());

    // Polled until the phone claims.
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") >= 2; }));
    // At least two polls have been made without a claim, and they change nothing in the state.
    EXPECT_EQ(controller->state().kind, Kind::waiting);
    const auto session = relay.claimOffer(payload.offerID, QStringLiteral("Annas iPhone"));
    ASSERT_TRUE(session.has_value());
    ASSERT_TRUE(settles(Kind::connected)) << controller->state().statusText().toStdString();
    EXPECT_EQ(controller->state(), State::connected(QStringLiteral("Annas iPhone")));
    const auto stored = DirectPairingStore::load().value();
    EXPECT_EQ(stored.metadata.protocolVersion, 2);
    EXPECT_EQ(stored.metadata.rendezvousURL, relay.baseText());
    EXPECT_EQ(stored.metadata.sessionID, session->id);
    EXPECT_EQ(stored.metadata.peerName, QStringLiteral("Annas iPhone"));
    EXPECT_EQ(stored.metadata.macIdentityKey, identity.signingPublicText());
    EXPECT_EQ(stored.sessionToken, session->sessionToken);
    EXPECT_EQ(stored.relayToken, session->relayToken);
    EXPECT_EQ(stored.pairingSecret, payload.secret);
    EXPECT_EQ(stored.accessToken, token);
    // The token announced in the bootstrap moves from pending to active. The phone already has it,
    // so activating a different one would lock the phone out.
    EXPECT_EQ(tokens.activeAccessToken, token);
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());
    EXPECT_EQ(controller->pairingConfiguration(), stored);
    EXPECT_TRUE(controller->isHeartbeatMonitoring());
    ASSERT_TRUE(pumpUntil([&] { return beats() >= 1; }));
    // Heartbeats start without a further call and carry the token of the new session, not that of
    // the relay account used for the offer.
    EXPECT_EQ(relay.requests("POST /api/v1/pairing/sessions/{id}/heartbeat")[0].header("authorization"), "Bearer " + session->sessionToken.toUtf8());
}

TEST_F(RelayController, FailuresBeforeTheWaitEndTheOfferAndLeaveNoPendingToken) {
    // A well-formed answer whose only flaw is the two keys. The controller compares them with its
    // own and gives up, since a phone would otherwise be pairing with some other computer.
    const QByteArray otherKeys = R"({"id":"x","expiresAt":"2031-01-01T00:00:00Z","rudore":{"id":"x","expiresAt":"2031-01-01T00:00:00Z",)"
                                 R"("mac":{"name":"Mac","rudoreKey":"not ours","identityKey":"not ours","candidates":[]},"directEndpoints":[]}})";
    const struct {
        const char* what;
        bool signedIn;
        // nullopt means the address of the double. A QString that is present but empty is stored
        // as it is and stands for a missing address.
        std::optional<QString> relayURL;
        const char* route;
        RelayDouble::Fault fault;
        QString text;
    } cases[] = {
        {"no relay address", true, QString(), nullptr, {},
         QStringLiteral("Handshake-Server: Trage eine gültige HTTPS-Relay-Adresse ohne Zugangsdaten oder Query-Parameter ein.")},
        {"an unhealthy relay", true, std::nullopt, "GET /health", answer(503, R"({"error":"maintenance"})"), QStringLiteral("Handshake-Server: maintenance")},
        {"no relay account", false, std::nullopt, nullptr, {},
         QStringLiteral("Handshake-Server: Melde dich in den Relay-Kontoeinstellungen an, bevor du ein Pairing startest.")},
        {"a refused offer", true, std::nullopt, "POST /api/v1/pairing/offers", answer(429, R"({"error":"too_many_offers"})", {{"Retry-After", "30"}}),
         QStringLiteral("Handshake-Server: too_many_offers")},
        {"another computer's keys", true, std::nullopt, "POST /api/v1/pairing/offers", answer(200, otherKeys), kOtherKeys},
    };
    // The account is added once and each case logs in for itself, which is why signIn, doing both,
    // is not used here.
    relay.addAccount(QStringLiteral("anna"), QStringLiteral("pw"));
    attach();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        relay.clearFaults();
        // Drops the login of the case before. Without this "no relay account" would still find the
        // credentials and get past the check it is meant to fail at.
        keychain->clear();
        if (c.signedIn) {
            ASSERT_TRUE(run(server::relay::login(base(), QStringLiteral("anna"), QStringLiteral("pw"))).ok());
        }
        platform::Settings::shared().setString(QString::fromLatin1(server::relay::kRelayURLKey), c.relayURL.value_or(relay.baseText()));
        // Set after the login, so that only the pairing meets the fault. Cases without a route
        // fail before or without an answer from the relay.
        if (c.route) fault(c.route, c.fault);
        controller->startPairing(*server);
        ASSERT_TRUE(settles(Kind::error));
        // From the second case on the state was already an error before startPairing. The text,
        // different in each case, shows that this error belongs to the present one.
        EXPECT_EQ(controller->state().text, c.text);
        EXPECT_FALSE(tokens.pendingAccessToken.has_value());
        EXPECT_FALSE(controller->qrImage().has_value());
    }
}

TEST_F(RelayController, AnOfferWithoutAFullClaimWaitsUntilItExpires) {
    signIn();
    attach();
    offer();
    // A claim without its relay token is no claim.
    relay.claimOffer(offerID(), QStringLiteral("Phone"));
    // Has session ID and session token but no relayToken. The two keys are spliced in from the QR
    // payload, so they match, and what holds the claim back is the missing token alone.
    const QByteArray partial = QJsonDocument(QJsonObject{{"id", offerID()}, {"expiresAt", "2031-01-01T00:00:00Z"}, {"sessionID", "s"},
                                                          {"sessionToken", "t"},
                                                          {"rudore", QJsonDocument::fromJson(R"({"id":"x","expiresAt":"2031-01-01T00:00:00Z",
                                                              "mac":{"name":"Mac","rudoreKey":")" + controller->qrPayload()->macRudoreKey.toUtf8() +
                                                              R"(","identityKey":")" + controller->qrPayload()->macIdentityKey.toUtf8() +
                                                              R"(","candidates":[]},"client":{"name":"P","rudoreKey":"","identityKey":"","candidates":[]},"directEndpoints":[]})").object()}})
                                   .toJson();
    fault("GET /api/v1/pairing/offers/{id}", answer(200, partial));
    // A rate limit before the expiry is not shown either.
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") >= 3; }));
    // Polling does not follow Retry-After: with 120 seconds asked for, further polls still come at
    // 40 ms. Heartbeats behave differently and do pause.
    fault("GET /api/v1/pairing/offers/{id}", answer(429, "", {{"Retry-After", "120"}}));
    const auto asked = count("GET /api/v1/pairing/offers/{id}");
    // Two more than before, as one may have been on its way when the count was taken. The second
    // was sent after a 429 had been answered.
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") >= asked + 2; })) << "the next poll follows the interval";
    EXPECT_EQ(controller->state().kind, Kind::waiting);
    EXPECT_FALSE(controller->isPaired());

    // Once a poll has been answered without the fault (polls go one at a time), none that fails
    // is still on its way: the offer runs out at the top of a poll.
    fault("GET /api/v1/pairing/offers/{id}", answer(200, partial));
    const auto before = count("GET /api/v1/pairing/offers/{id}");
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") > before; }));
    clock = clock.addSecs(121);
    ASSERT_TRUE(settles(Kind::error));
    EXPECT_EQ(controller->state().text, kExpired);
    EXPECT_FALSE(controller->qrPayload().has_value());
    EXPECT_FALSE(controller->qrImage().has_value());

    // A poll that fails once the offer has run out says so.
    offer();
    // The 300 ms leave time to move the clock while the request is still out. The failure then
    // arrives after the end of the offer.
    RelayDouble::Fault slowFailure = answer(500, "");
    slowFailure.delayMs = 300;
    fault("GET /api/v1/pairing/offers/{id}", slowFailure);
    // Starts the count anew, so that the first poll seen from here can be waited for with "== 1".
    relay.clearLog();
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") == 1; }));
    clock = clock.addSecs(121);
    ASSERT_TRUE(settles(Kind::error));
    // Here the failed request ends the offer, not the check before a poll, and so the sentence
    // differs from kExpired.
    EXPECT_EQ(controller->state().text, QStringLiteral("Der Pairing-Code ist abgelaufen."));
}

TEST_F(RelayController, AClaimNamingOtherKeysEndsTheOffer) {
    signIn();
    attach();
    offer();
    // Changed at the double after the offer was accepted. No phone claims anything here: the next
    // poll that names the other key is enough to end the offer.
    relay.offers()[offerID()].macIdentityKey = QStringLiteral("someone else");
    // settles(connected) returns false when it stops at an error, and the second half lets that
    // pass. Either end is accepted here, and the exact state is checked on the next line, where a
    // wrong one is printed.
    ASSERT_TRUE(settles(Kind::connected) || controller->state().kind == Kind::error);
    EXPECT_EQ(controller->state(), State::error(kOtherKeys));
    EXPECT_FALSE(controller->qrPayload().has_value());
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());
    EXPECT_FALSE(DirectPairingStore::loadMetadata().has_value());
}

TEST_F(RelayController, ACancelledOfferLeavesNoPendingTokenAndANewOneKeepsItsOwn) {
    signIn();
    attach();
    // Cancelled while the health check is under way: no token is issued.
    fault("GET /health", delayed(300));
    controller->startPairing(*server);
    // The health check must have reached the relay before the cancellation; cancelled earlier, the
    // test would not cover an answer that comes too late.
    ASSERT_TRUE(pumpUntil([&] { return count("GET /health") == 1; }));
    controller->cancelPairingOffer();
    EXPECT_EQ(controller->state(), State::idle());
    // Longer than the 300 ms delay, so the late answer has arrived by now. It must neither issue a
    // token nor lead to an offer being posted.
    quietly(500);
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());
    EXPECT_EQ(count("POST /api/v1/pairing/offers"), 0);
    relay.clearFaults();

    // Cancelled during the wait.
    offer();
    controller->cancelPairingOffer();
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(controller->qrPayload().has_value());
    // The state is idle as soon as the call returns, but the token may be withdrawn a little
    // later. This check therefore waits where the ones before it do not.
    ASSERT_TRUE(pumpUntil([&] { return !tokens.pendingAccessToken.has_value(); }));

    // A new offer started while the old one is still answering keeps its own token; the old one's
    // late clean-up does not take it, and a claim of the old offer is not picked up.
    offer();
    const QString oldOffer = offerID();
    // The order matters. First a poll of the old offer is held at the relay, then the phone claims
    // it, then the fault is lifted so that the new offer's requests are answered at once. The old
    // poll comes back while the new offer is already waiting.
    fault("GET /api/v1/pairing/offers/{id}", delayed(300));
    relay.clearLog();
    ASSERT_TRUE(pumpUntil([&] { return count("GET /api/v1/pairing/offers/{id}") == 1; }));
    relay.claimOffer(oldOffer, QStringLiteral("Old"));
    relay.clearFaults();
    controller->startPairing(*server);
    ASSERT_TRUE(settles(Kind::waiting));
    const QString token = *tokens.pendingAccessToken;
    // Twice the delay, enough for the old poll to come back and for its clean-up to run.
    quietly(600);
    EXPECT_EQ(tokens.pendingAccessToken, token);
    EXPECT_EQ(controller->state().kind, Kind::waiting);
    EXPECT_FALSE(controller->isPaired());
    relay.claimOffer(offerID(), QStringLiteral("New"));
    ASSERT_TRUE(settles(Kind::connected));
    EXPECT_EQ(controller->state(), State::connected(QStringLiteral("New")));
    EXPECT_EQ(DirectPairingStore::load()->accessToken, token);
}

TEST_F(RelayController, AClaimWhoseTokenIsNoLongerPendingIsRefused) {
    signIn();
    attach();
    offer();
    // A claim may activate only the token its own offer issued. With another one pending the
    // pairing is refused, although the claim itself is complete.
    tokens.pendingAccessToken = QStringLiteral("someone else's");
    relay.claimOffer(offerID(), QStringLiteral("Phone"));
    ASSERT_TRUE(settles(Kind::connected) || controller->state().kind == Kind::error);
    EXPECT_EQ(controller->state().text, QStringLiteral("Der temporäre Zugriffsschlüssel ist abgelaufen. Bitte einen neuen QR-Code erzeugen."));
    EXPECT_FALSE(controller->isPaired());
}

TEST_F(RelayController, APairingThatDoesNotReadBackIsAnErrorNotAConnection) {
    auto flaky = std::make_shared<FlakyKeychain>();
    // In place before the login, so that credentials, identity and pairing all go through this one
    // keychain.
    platform::Keychain::setShared(flaky);
    relay.addAccount(QStringLiteral("anna"), QStringLiteral("pw"));
    ASSERT_TRUE(run(server::relay::login(base(), QStringLiteral("anna"), QStringLiteral("pw"))).ok());
    attach();
    offer();
    // Set only now, with the QR code already shown. From here on the secrets of a pairing can be
    // written but not read.
    flaky->unreadableService = keychainService(kSessionServiceSuffix);
    relay.claimOffer(offerID(), QStringLiteral("Phone"));
    ASSERT_TRUE(settles(Kind::connected) || controller->state().kind == Kind::error);
    EXPECT_EQ(controller->state(), State::error(QStringLiteral("Handshake-Server: Pairing konnte nicht gespeichert werden.")));
    EXPECT_FALSE(controller->isPaired());
    // The token becomes active only after the pairing has been read back. Otherwise a phone could
    // use a pairing that would be gone after the next start.
    EXPECT_FALSE(tokens.activeAccessToken.has_value());
    EXPECT_FALSE(controller->isHeartbeatMonitoring());
}

TEST_F(RelayController, UnpairingARelayPairingEndsItAtTheServiceToo) {
    const struct {
        const char* what;
        int protocolVersion;
        bool localMode;
        bool deleted;
    } cases[] = {
        {"a relay pairing", 2, false, true},
        {"a local pairing", 3, false, false},
        {"a relay pairing in the local mode", 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new controller, because a stored pairing is picked up when a controller
        // is attached.
        controller = std::make_unique<DirectPairingController>();
        storePairing(c.protocolVersion, QStringLiteral("Phone"));
        attach();
        ASSERT_TRUE(controller->isPaired());
        // Set after attaching and right before unpairing: the mode at that moment decides whether
        // the service is told. The other branch removes what an earlier case may have left.
        if (c.localMode) platform::Settings::shared().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("local"));
        else platform::Settings::shared().remove(QString::fromLatin1(server::relay::kConnectionModeKey));
        relay.clearLog();
        controller->unpair(*server);
        EXPECT_EQ(controller->state(), State::idle());
        const auto deletions = [&] {
            QStringList routes;
            for (const auto& logged : relay.log()) {
                if (logged.route.startsWith(QLatin1String("DELETE"))) routes.append(logged.route);
            }
            return routes;
        };
        if (c.deleted) {
            // Unpairing does not wait for the service. The state is idle at once, and the two
            // deletions arrive afterwards.
            ASSERT_TRUE(pumpUntil([&] { return deletions().size() >= 2; }));
            // The order is part of the check: the relay session goes first, the pairing session
            // second.
            EXPECT_EQ(deletions(), (QStringList{"DELETE /api/v1/relay/sessions/{id}", "DELETE /api/v1/pairing/sessions/{id}"}));
        } else {
            quietly(300);
            EXPECT_TRUE(deletions().isEmpty());
        }
        // The store is cleared behind the call to unpair. Reading it before the pending writes are
        // done could still find the old pairing.
        controller->finishPendingWrites();
        EXPECT_FALSE(DirectPairingStore::loadMetadata().has_value());
        EXPECT_FALSE(tokens.activeAccessToken.has_value());
    }
}

TEST_F(RelayController, HeartbeatsGoOutAtOnceAndThenAtTheInterval) {
    storePairing(2, QStringLiteral("Phone"));
    attach();
    ASSERT_TRUE(pumpUntil([&] { return beats() >= 3; }));
    EXPECT_EQ(controller->lastHeartbeat(), std::optional(clock));
    EXPECT_FALSE(controller->lastHeartbeatError().has_value());
    // A second start leaves one loop: beats never come faster than one per interval (a loaded
    // machine only makes them slower), besides the one each start sends at once and one that was
    // already on its way. Two loops would give about twice as many.
    QElapsedTimer elapsed;
    elapsed.start();
    relay.clearLog();
    controller->startHeartbeatMonitoring();
    controller->startHeartbeatMonitoring();
    ASSERT_TRUE(pumpUntil([&] { return beats() >= 8; }));
    // With one loop the two starts send two beats and six intervals bring the other six: 900 ms /
    // 150 = 6, and 8 is within 6 + 3. Two loops would reach 8 after three intervals, and 8 is more
    // than 3 + 3.
    const qint64 intervals = elapsed.elapsed() / server::relay::pairingTiming().heartbeatInterval.count();
    EXPECT_LE(beats(), intervals + 3);
    controller->stopHeartbeatMonitoring();
    quietly(400);  // a beat already on its way lands
    relay.clearLog();
    quietly(400);
    EXPECT_EQ(beats(), 0);
}

TEST_F(RelayController, ARateLimitPausesHeartbeatsPathChangesIncluded) {
    storePairing(2, QStringLiteral("Phone"));
    attach();
    ASSERT_TRUE(pumpUntil([&] { return beats() >= 1; }));
    RelayDouble::Fault limit = answer(429, R"({"error":"slow_down"})", {{"Retry-After", "120"}});
    // The relay refuses just once and answers normally after that. If beats stay away, it is the
    // controller that holds them back.
    limit.times = 1;
    fault("POST /api/v1/pairing/sessions/{id}/heartbeat", limit);
    ASSERT_TRUE(pumpUntil([&] { return controller->lastHeartbeatError().has_value(); }));
    EXPECT_EQ(controller->lastHeartbeatError(),
              QStringLiteral("Der Handshake-Server drosselt gerade Anfragen. Die Verbindung wird nach der angegebenen Wartezeit erneut geprüft."));
    // An absolute time on the test's clock, which stands still until the test moves it. However
    // long the test really takes, the pause does not end by itself.
    EXPECT_EQ(controller->heartbeatRetryAfter(), std::optional(clock.addSecs(120)));
    const auto sent = beats();
    // Four heartbeat intervals, so the loop has come round several times without sending.
    quietly(600);
    run(controller->heartbeatOnce());  // what a change of the network path does
    EXPECT_EQ(beats(), sent) << "nothing within the 120 s";
    EXPECT_EQ(controller->state().kind, Kind::connected);

    // Lands exactly on the retry time. The pause includes no further second: at 120 the next beat
    // may go out.
    clock = clock.addSecs(120);
    ASSERT_TRUE(pumpUntil([&] { return beats() > sent; }));
    ASSERT_TRUE(pumpUntil([&] { return !controller->lastHeartbeatError().has_value(); }));
    EXPECT_FALSE(controller->heartbeatRetryAfter().has_value());
}

TEST_F(RelayController, ASessionTheServiceNoLongerKnowsOrAccepts) {
    // Status and message decide together, and the message is compared letter by letter.
    // "Unauthorized" with a capital is thus an ordinary failed check: text, but no expired flag.
    const struct {
        const char* what;
        int status;
        const char* message;
        bool expired;
        QString text;
    } cases[] = {
        {"unknown", 404, "pairing_session_not_found", true,
         QStringLiteral("Die Handshake-Sitzung ist abgelaufen. Bitte ein neues Pairing per QR-Code durchführen.")},
        {"refused", 401, "unauthorized", true, QStringLiteral("Der Handshake-Server akzeptiert diese Kopplung nicht mehr. Bitte neu koppeln.")},
        {"refused in other letters", 401, "Unauthorized", false, QStringLiteral("Handshake-Prüfung fehlgeschlagen: Handshake-Server: Unauthorized")},
    };
    // Only the heartbeats this test sends, after the one each start sends at once.
    server::relay::PairingTiming timing = server::relay::pairingTiming();
    timing.heartbeatInterval = std::chrono::hours(1);
    server::relay::setPairingTiming(timing);
    // Needed for the runs that show a QR code, as a relay offer takes an account.
    signIn();
    for (const auto& c : cases) {
        for (const bool qrShown : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (qrShown ? " with a QR code shown" : ""));
            relay.clearFaults();
            controller = std::make_unique<DirectPairingController>();
            storePairing(2, QStringLiteral("Phone"));
            attach();
            // Lets the beat sent at the start finish before the fault is set. With an interval of
            // one hour the calls to heartbeatOnce below are then the only ones.
            ASSERT_TRUE(pumpUntil([&] { return controller->lastHeartbeat().has_value(); }));
            if (qrShown) offer();
            fault("POST /api/v1/pairing/sessions/{id}/heartbeat",
                  answer(c.status, QJsonDocument(QJsonObject{{"error", c.message}}).toJson()));
            run(controller->heartbeatOnce());
            EXPECT_EQ(controller->pairingSessionExpired(), c.expired);
            EXPECT_EQ(controller->lastHeartbeatError(), c.text);
            // An expired session takes over the state only if no offer is shown. With a QR code on
            // screen the state stays waiting, so the user can finish the new pairing; flag and
            // text are set all the same.
            if (c.expired && !qrShown) {
                EXPECT_EQ(controller->state(), State::error(c.text));
            } else {
                EXPECT_EQ(controller->state().kind, qrShown ? Kind::waiting : Kind::connected);
            }
            EXPECT_TRUE(controller->isPaired()) << "a failed heartbeat never removes the pairing";

            // A later success clears the flag and the text, not the state.
            relay.clearFaults();
            run(controller->heartbeatOnce());
            EXPECT_FALSE(controller->pairingSessionExpired());
            EXPECT_FALSE(controller->lastHeartbeatError().has_value());
            // After an expiry the state stays an error even though the service answers again.
            // Whoever reads only the state does not see the recovery; the flag and the error text
            // do show it.
            if (c.expired && !qrShown) {
                EXPECT_EQ(controller->state().kind, Kind::error);
            }
        }
    }
}

TEST_F(RelayController, AServiceThatIsGoneAndBack) {
    storePairing(2, QStringLiteral("Phone"));
    attach();
    ASSERT_TRUE(pumpUntil([&] { return controller->lastHeartbeat().has_value(); }));
    // Nothing listens any more, so this beat fails at the connection and not with an answer. The
    // text names the host, and only its beginning is compared.
    relay.stop();
    run(controller->heartbeatOnce());
    ASSERT_TRUE(controller->lastHeartbeatError().has_value());
    EXPECT_TRUE(controller->lastHeartbeatError()->startsWith(QStringLiteral("Handshake-Prüfung fehlgeschlagen: Die Verbindung zu 127.0.0.1")))
        << controller->lastHeartbeatError()->toStdString();
    ASSERT_TRUE(relay.restart());
    // No call from the test is needed here: the loop went on while the relay was gone, and its
    // next successful beat clears the error.
    ASSERT_TRUE(pumpUntil([&] { return !controller->lastHeartbeatError().has_value(); }));
}

TEST_F(RelayController, ALocalPairingSendsNoHeartbeatInAnyMode) {
    storePairing(3, QStringLiteral("Phone"));
    attach();
    EXPECT_TRUE(controller->isHeartbeatMonitoring());
    // The loop runs and records a time for a local pairing too, without a request. lastHeartbeat
    // being set is therefore no proof that the service was reached.
    ASSERT_TRUE(pumpUntil([&] { return controller->lastHeartbeat().has_value(); }));
    quietly(400);
    EXPECT_EQ(beats(), 0);
    EXPECT_FALSE(controller->lastHeartbeatError().has_value());
    // In the local mode a relay pairing sends none either.
    controller.reset();
    controller = std::make_unique<DirectPairingController>();
    storePairing(2, QStringLiteral("Phone"));
    // Set before attaching, so that even the beat sent at once at the start already finds the
    // local mode.
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("local"));
    attach();
    ASSERT_TRUE(pumpUntil([&] { return controller->lastHeartbeat().has_value(); }));
    quietly(400);
    EXPECT_EQ(beats(), 0);
}

TEST_F(RelayController, ThePhonesNameIsLearnedOnceForAPairingStoredWithoutIt) {
    // Stored without a peer name, which is what makes the controller ask the service for the
    // status.
    storePairing(2);
    attach();
    ASSERT_TRUE(pumpUntil([&] { return controller->state() == State::connected(QStringLiteral("Bens iPhone")); }));
    EXPECT_EQ(DirectPairingStore::loadMetadata()->peerName, QStringLiteral("Bens iPhone"));
    EXPECT_EQ(controller->pairingConfiguration()->metadata.peerName, QStringLiteral("Bens iPhone"));
    EXPECT_EQ(relay.requests("GET /api/v1/pairing/sessions/{id}/status").size(), 1);
    EXPECT_EQ(relay.requests("GET /api/v1/pairing/sessions/{id}/status")[0].query, "since=0");

    // A status without the phone leaves "iPhone" and stores nothing.
    controller = std::make_unique<DirectPairingController>();
    storePairing(2);
    // Cuts the link from the offer to session "s-1". The double then has a session but no phone to
    // name for it.
    relay.offers()["o-1"].sessionID.reset();
    attach();
    // The log is not cleared in this test, so the counts run on: one request from the first part,
    // the second here, the third below.
    ASSERT_TRUE(pumpUntil([&] { return relay.requests("GET /api/v1/pairing/sessions/{id}/status").size() == 2; }));
    // The request is logged before its answer has been dealt with. The pause gives the answer time
    // to do harm, if it were going to.
    quietly(200);
    EXPECT_EQ(controller->state(), State::connected(QStringLiteral("iPhone")));
    EXPECT_FALSE(DirectPairingStore::loadMetadata()->peerName.has_value());

    // A pairing removed while the name is asked for stays removed.
    controller = std::make_unique<DirectPairingController>();
    // Also inserts the offer anew and so restores the link cut above. The answer held back below
    // does carry a name, and the controller must not write it into a pairing that no longer
    // exists.
    storePairing(2);
    fault("GET /api/v1/pairing/sessions/{id}/status", delayed(300));
    attach();
    ASSERT_TRUE(pumpUntil([&] { return relay.requests("GET /api/v1/pairing/sessions/{id}/status").size() == 3; }));
    controller->unpair(*server);
    // Outlasts the delay of 300 ms. Storing the late name would bring the metadata back, which the
    // last check would find.
    quietly(600);
    controller->finishPendingWrites();
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(controller->isPaired());
    EXPECT_FALSE(DirectPairingStore::loadMetadata().has_value());
}

// Run by path_change.sh inside a network namespace of its own (skipped anywhere else): an address
// added there is a change of the network path, and one heartbeat follows it.
TEST_F(RelayController, PathChangeInANamespaceSendsOneHeartbeat) {
    // The test adds an address to the loopback interface. That must not happen on the machine
    // itself, so it runs only where the script has set this variable.
    if (qEnvironmentVariable("QBC_IN_NAMESPACE") != QLatin1String("1")) GTEST_SKIP() << "runs only inside tests/pairing/path_change.sh";
    server::relay::PairingTiming timing = server::relay::pairingTiming();
    // With an hour between beats the second one can come only from the change of path. The longer
    // settling time gathers the several reports of one change.
    timing.heartbeatInterval = std::chrono::hours(1);
    timing.pathChangeSettling = std::chrono::milliseconds(300);
    server::relay::setPairingTiming(timing);
    storePairing(2, QStringLiteral("Phone"));
    attach();
    ASSERT_TRUE(pumpUntil([&] { return beats() == 1; }));
    // Any beat set off by the start itself would show here, before the address is added, and could
    // not be mistaken for the answer to it.
    quietly(500);
    ASSERT_EQ(beats(), 1);
    QProcess ip;
    ip.start(QStringLiteral("ip"), {QStringLiteral("address"), QStringLiteral("add"), QStringLiteral("10.77.0.1/24"), QStringLiteral("dev"),
                                    QStringLiteral("lo")});
    ASSERT_TRUE(ip.waitForFinished(10000));
    ASSERT_EQ(ip.exitCode(), 0) << ip.readAllStandardError().constData();
    ASSERT_TRUE(pumpUntil([&] { return beats() == 2; }));
    // More than three settling times: a second beat from a later report of the same change would
    // have come by now.
    quietly(1000);
    EXPECT_EQ(beats(), 2) << "the burst of reports is one change";
}

// The program quits with a pairing request under way: the controller and the server go while the
// relay holds the offer's first request back, then the application object, while the network's
// thread has to ask the main thread to rewind a request's body to send it again. The end does not
// wait for that thread in vain (it used to for five seconds, after which the thread ran on while
// the process ended, into freed memory), the thread is gone, and nothing is connected to what is.
TEST(ProgramEnd, APairingRequestUnderWayEndsWithTheApplication) {
    testing_support::TempFolder folder;
    // A process of its own, since the end of an application object and the threads left after it
    // cannot be watched from a test program that has to go on running. The probe gets a folder to
    // work in and the path of the relay double.
    QProcess probe;
    probe.start(QStringLiteral(QBC_QUIT_PROBE), {folder.path(), QStringLiteral(QBC_RELAY_DOUBLE)});
    ASSERT_TRUE(probe.waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    // The first line tells how long the end took, each further line names a thread still there.
    const QStringList threads = QString::fromLocal8Bit(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << errors.toStdString();
    // At least one thread must be listed besides the time. With an empty list the loop below would
    // check nothing and pass.
    ASSERT_GE(threads.size(), 2);
    // The end waited for nothing in vain: the network's thread, blocked on a report to the main
    // thread that was waiting for it, used to hold it until a wait of five seconds gave up.
    ASSERT_TRUE(threads.first().startsWith(QLatin1String("ended in "))) << threads.first().toStdString();
    // Words are counted from 0, so section 2 is the third: "ended in 120 ms" gives 120. The limit
    // of 3000 lies well below the wait of five seconds and still leaves room for a slow machine.
    EXPECT_LT(threads.first().section(QLatin1Char(' '), 2, 2).toInt(), 3000) << threads.first().toStdString();
    for (const QString& thread : threads.mid(1)) EXPECT_FALSE(thread.startsWith(QLatin1String("QNetworkAccess"))) << thread.toStdString();
    // Qt prints this warning when connect is given a null object, for example an application
    // object that is already gone.
    EXPECT_FALSE(errors.contains(QLatin1String("invalid nullptr parameter"))) << errors.toStdString();
}
