// The pairing controller: its states, the local offer, the claim picked up from the server,
// storing, removing and revoking a pairing.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "pairing/controller.h"
#include "pairing/identity.h"
#include "platform/settings.h"
#include "server/api_server.h"
#include "server/raw_client.h"

#include <gtest/gtest.h>

using namespace pairing;
using Kind = DirectPairingController::StateKind;
using State = DirectPairingController::State;
using testing_support::pumpUntil;

namespace {

// Runs the pairing controller against a real server on the loopback address, with settings in a
// temporary folder and secrets in an in-memory keychain. startPairing places an offer at the
// server and a pending token in the shared tokens; claim() plays the phone's part, and the
// controller picks the claim up, stores the pairing and makes the token active. Much of this
// happens in the event loop, so tests wait with pumpUntil before they check. Time comes from the
// fixture's clock, which stands still until a test moves it.
class ControllerTest : public ::testing::Test {
protected:
    // Keychain and settings are swapped before the server exists, so nothing here touches the
    // user's own. A failed ASSERT in SetUp keeps the test body from running, so no test goes on
    // with a server that did not start.
    void SetUp() override {
        keychain = testing_support::useInMemoryKeychain();
        platform::Settings::useFile(folder.file(QStringLiteral("settings.ini")));
        // Puts offers in local mode, which the payload later shows as its transportMode, along
        // with an empty rendezvousURL.
        platform::Settings::shared().setString(QStringLiteral("macClient.connectionMode"), QStringLiteral("local"));
        server = std::make_unique<server::ApiServer>(&tokens, 0);
        server::direct::ListenerSettings settings;
        settings.address = QHostAddress(QHostAddress::LocalHost);
        // Port 0 lets the system choose a free port, so the test does not collide with a server
        // already running on the machine.
        settings.port = 0;
        settings.advertise = false;
        server->setDirectListenerSettings(settings);
        // The lambda reads the member anew at each call, so assigning to clock in a test moves the
        // server's time at once.
        server->setClock([this] { return clock; });
        server->start();
        ASSERT_TRUE(server->isRunning());
    }

    void TearDown() override {
        // The controller goes first because it was handed the server by reference; the server goes
        // before the tokens it points to.
        controller.reset();
        server.reset();
        testing_support::useInMemoryKeychain();
    }

    // Starts a local offer and waits until its QR code is shown.
    void offer() {
        controller->startPairing(*server);
        // Waiting for error as well ends the wait early when an offer fails, and the next line
        // then prints the state's text. A failed ASSERT returns from this helper alone, and the
        // calling test carries on.
        ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::waiting || controller->state().kind == Kind::error; }));
        ASSERT_EQ(controller->state().kind, Kind::waiting) << controller->state().statusText().toStdString();
    }

    // What the server's claim route does once a phone has claimed the pending offer.
    void claim(const QString& deviceName) {
        // Copied before the reset, which destroys the original. An offer must be pending, as an
        // empty optional may not be dereferenced.
        const auto offer = *server->pendingLocalPairing;
        server->pendingLocalPairing.reset();
        // The fixed id turns up later as the stored sessionID and the device name as peerName.
        // Carrying the pending offer's own id is what makes the controller accept the claim.
        server->localPairingClaim = server::direct::LocalPairingClaim{offer.offerID, QStringLiteral("9d1c0b2a-3e4f-4a5b-8c6d-7e8f9a0b1c2d"),
                                                                      deviceName, offer.serverName};
    }

    // A pairing is kept in two places, metadata in the settings and secrets in the keychain. This
    // and the next helper look at one place each, so a test can tell when half of it is left.
    bool metadataStored() { return platform::Settings::shared().contains(QString::fromLatin1(kMetadataSettingsKey)); }
    bool sessionItemStored() { return keychainReadData(keychainService(kSessionServiceSuffix), QString::fromLatin1(kSessionAccount)).has_value(); }

    testing_support::TempFolder folder;
    std::shared_ptr<testing_support::InMemoryKeychain> keychain;
    // The server holds a pointer to this, so it is declared before the server and outlives it.
    server::ApiTokens tokens;
    std::unique_ptr<server::ApiServer> server;
    // Built together with the fixture, so before SetUp has swapped the keychain and settings. It
    // gets to know the server later, through attach or startPairing.
    std::unique_ptr<DirectPairingController> controller = std::make_unique<DirectPairingController>();
    // A fixed start makes expiry exact: an offer made now ends at second 1'750'000'300.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
};

}  // namespace

TEST(PairingControllerState, StatusTextsAndEquality) {
    EXPECT_EQ(State::idle().statusText(), QStringLiteral("Kein iPhone gekoppelt"));
    EXPECT_EQ(State::generating().statusText(), QStringLiteral("QR-Code wird erzeugt \u2026"));
    EXPECT_EQ(State::waiting(QDateTime::currentDateTimeUtc()).statusText(), QStringLiteral("Warte auf iPhone \u2026"));
    EXPECT_EQ(State::connecting(QStringLiteral("iPhone")).statusText(), QStringLiteral("Relay-Verbindung mit iPhone wird aufgebaut \u2026"));
    EXPECT_EQ(State::connected(QStringLiteral("iPhone")).statusText(), QStringLiteral("Verbunden mit iPhone"));
    EXPECT_EQ(State::error(QString()).statusText(), QString());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Two waiting states are equal only if their expiry is equal too, and the next line shows that
    // the same text under another kind is not enough.
    EXPECT_NE(State::waiting(now), State::waiting(now.addSecs(1)));
    EXPECT_NE(State::error(QStringLiteral("x")), State::connected(QStringLiteral("x")));
    EXPECT_EQ(State::idle(), State::idle());
}

TEST_F(ControllerTest, ALocalOfferIsClaimedStoredAndActivated) {
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_TRUE(controller->pairingRestoreCompleted());
    controller->attach(*server);
    // attach starts the restore and returns before it is done. The flag is true beforehand, turns
    // false here and comes back once the event loop has run.
    EXPECT_FALSE(controller->pairingRestoreCompleted());
    ASSERT_TRUE(pumpUntil([&] { return controller->pairingRestoreCompleted(); }));
    EXPECT_EQ(controller->state(), State::idle()) << "nothing stored";
    EXPECT_FALSE(controller->isPaired());

    offer();
    // A copy, since the controller drops its payload once the code is claimed, and the secret is
    // compared again after that.
    const DirectPairingQRPayload payload = *controller->qrPayload();
    EXPECT_TRUE(controller->qrImage().has_value());
    EXPECT_EQ(payload.version, 3);
    EXPECT_EQ(payload.rendezvousURL, QString());
    EXPECT_EQ(payload.transportMode, QStringLiteral("local"));
    EXPECT_EQ(payload.offerID, payload.offerID.toLower());
    // An offer lasts 300,000 milliseconds, five minutes, counted on the server's clock and not on
    // the machine's.
    EXPECT_EQ(payload.expiresAt - clock.toMSecsSinceEpoch(), 300'000);
    EXPECT_EQ(controller->state(), State::waiting(QDateTime::fromMSecsSinceEpoch(payload.expiresAt, Qt::UTC)));
    ASSERT_TRUE(server->pendingLocalPairing.has_value());
    EXPECT_EQ(server->pendingLocalPairing->offerID, payload.offerID);
    EXPECT_EQ(server->pendingLocalPairing->secret, payload.secret);
    EXPECT_EQ(server->pendingLocalPairing->accessToken, tokens.pendingAccessToken);
    // Taken now because the claim empties the pending token; the same value must then reappear as
    // the active one.
    const QString token = *tokens.pendingAccessToken;
    const auto identity = DirectPairingIdentity::loadOrCreate().value();
    EXPECT_EQ(payload.macIdentityKey, identity.signingPublicText());
    EXPECT_EQ(payload.macRudoreKey, identity.agreementPublicText());

    // A claim for another offer is not taken.
    server->localPairingClaim = server::direct::LocalPairingClaim{QStringLiteral("other"), QStringLiteral("s"), QStringLiteral("x"), QStringLiteral("y")};
    // The condition is never true, so this runs the event loop for the full 700 milliseconds and
    // gives the controller time to notice the foreign claim.
    pumpUntil([] { return false; }, 700);
    EXPECT_EQ(controller->state().kind, Kind::waiting);

    claim(QStringLiteral("Annas iPhone"));
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::connected; }));
    EXPECT_EQ(controller->state(), State::connected(QStringLiteral("Annas iPhone")));
    EXPECT_EQ(tokens.activeAccessToken, token);
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());
    EXPECT_FALSE(server->localPairingClaim.has_value());
    const auto stored = DirectPairingStore::load().value();
    EXPECT_EQ(stored.metadata.sessionID, QStringLiteral("9d1c0b2a-3e4f-4a5b-8c6d-7e8f9a0b1c2d"));
    EXPECT_EQ(stored.metadata.peerName, QStringLiteral("Annas iPhone"));
    EXPECT_EQ(stored.metadata.protocolVersion, 3);
    // A local pairing has no relay token, and its session token is marked by the prefix.
    EXPECT_TRUE(stored.sessionToken.startsWith(QLatin1String("local-")));
    EXPECT_FALSE(stored.relayToken.has_value());
    EXPECT_EQ(stored.pairingSecret, payload.secret);
    EXPECT_EQ(stored.accessToken, token);
    EXPECT_EQ(controller->pairingConfiguration(), stored);
    // The server learns of the pairing through this provider, which must return the stored session
    // now and nothing after unpair.
    EXPECT_EQ(server->pairingConfigurationProvider()->sessionID, stored.metadata.sessionID);

    // Ending the offer while connected keeps the state and clears only the offer's traces.
    controller->cancelPairingOffer();
    EXPECT_EQ(controller->state().kind, Kind::connected);
    EXPECT_FALSE(controller->qrPayload().has_value());

    controller->unpair(*server);
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(tokens.activeAccessToken.has_value());
    EXPECT_FALSE(controller->isPaired());
    EXPECT_FALSE(server->pairingConfigurationProvider().has_value());
    // unpair changes state and tokens at once but leaves the stored data to be removed later.
    // Without this call the two checks below could run too early.
    controller->finishPendingWrites();
    EXPECT_FALSE(metadataStored());
    EXPECT_FALSE(sessionItemStored());
    EXPECT_TRUE(DirectPairingIdentity::loadOrCreate().ok()) << "the identity stays";
    // loadOrCreate would also succeed by making a new identity, so only the equal key proves that
    // the old one was kept.
    EXPECT_EQ(DirectPairingIdentity::loadOrCreate().value().signingPublicKey(), identity.signingPublicKey());
}

// A claimed code is used up: it is no longer shown once the phone has paired, and when the phone
// revokes the pairing a fresh code takes its place.
TEST_F(ControllerTest, AClaimedCodeIsNeverShownAgainAndARevocationMakesAFreshOffer) {
    controller->attach(*server);
    ASSERT_TRUE(pumpUntil([&] { return controller->pairingRestoreCompleted(); }));
    offer();
    // Kept as a copy to compare with the fresh offer, whose id and secret must both be new.
    const DirectPairingQRPayload used = *controller->qrPayload();
    claim(QStringLiteral("Annas iPhone"));
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::connected; }));
    EXPECT_FALSE(controller->qrImage().has_value()) << "the claimed code is used up";
    EXPECT_FALSE(controller->qrPayload().has_value());

    // The phone unpairs over the direct channel.
    ASSERT_TRUE(server->onLocalPairingRevoked);
    // Calls the handler directly in place of a phone's request. The pairing is gone when it
    // returns, while the fresh offer needs the event loop.
    server->onLocalPairingRevoked();
    EXPECT_FALSE(controller->isPaired());
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::waiting; }));
    ASSERT_TRUE(controller->qrPayload().has_value());
    ASSERT_TRUE(controller->qrImage().has_value());
    EXPECT_NE(controller->qrPayload()->offerID, used.offerID);
    EXPECT_NE(controller->qrPayload()->secret, used.secret);
    ASSERT_TRUE(server->pendingLocalPairing.has_value());
    EXPECT_EQ(server->pendingLocalPairing->offerID, controller->qrPayload()->offerID);
}

TEST_F(ControllerTest, AnOfferThatExpiresOrIsCancelledLeavesNothingAtTheServer) {
    controller->attach(*server);
    offer();
    // Exactly the lifetime of the offer, so the clock stands on the expiry and not past it. That
    // instant must already count as expired.
    clock = clock.addSecs(300);
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::error; }));
    EXPECT_EQ(controller->state().text, QStringLiteral("Der QR-Code ist abgelaufen. Bitte einen neuen erzeugen."));
    EXPECT_FALSE(server->pendingLocalPairing.has_value());
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());

    // Starts out from the error state. startPairing has to leave that state before it returns, or
    // the wait in offer() could stop at the old error.
    offer();
    controller->cancelPairingOffer();
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_FALSE(server->pendingLocalPairing.has_value());
    EXPECT_FALSE(controller->qrImage().has_value());
    // Cancelling takes the offer from the server at once, but the pending token may go a little
    // later, hence the wait.
    ASSERT_TRUE(pumpUntil([&] { return !tokens.pendingAccessToken.has_value(); }));

    // A new offer right after a cancelled one keeps its own token and offer.
    offer();
    const QString offerID = server->pendingLocalPairing->offerID;
    controller->startPairing(*server);
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::waiting; }));
    // Leaves time for late clean-up of the replaced offer, which must not take the new offer or
    // its token with it.
    pumpUntil([] { return false; }, 700);
    ASSERT_TRUE(server->pendingLocalPairing.has_value());
    EXPECT_NE(server->pendingLocalPairing->offerID, offerID);
    EXPECT_EQ(server->pendingLocalPairing->accessToken, tokens.pendingAccessToken);

    server->stop();
    controller->startPairing(*server);
    // Checked without pumping: with the server stopped, the error is there as soon as startPairing
    // returns.
    EXPECT_EQ(controller->state(), State::error(QStringLiteral("Der Server auf diesem Computer ist nicht aktiv. Bitte zuerst den Server starten.")));
}

TEST_F(ControllerTest, TheSecretsAreStoredBeforeTheMetadataAndAFailureShowsTheKeychainsText) {
    controller->attach(*server);
    offer();
    // Switched off after the offer is up, so the identity could still be created and the failure
    // falls on storing the claimed pairing.
    keychain->setWritable(false);
    claim(QStringLiteral("Phone"));
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::error; }));
    EXPECT_EQ(controller->state().text, QStringLiteral("Der sichere Speicher des Geräts konnte nicht aktualisiert werden."));
    EXPECT_FALSE(metadataStored()) << "no metadata without its secrets";
    EXPECT_FALSE(controller->isPaired());
    EXPECT_FALSE(tokens.activeAccessToken.has_value());
}

TEST_F(ControllerTest, AnIdentityThatCannotBeLoadedEndsTheOfferWithAnError) {
    controller->attach(*server);
    // Lets the restore finish while the keychain still works, so the error can only come from the
    // offer.
    ASSERT_TRUE(pumpUntil([&] { return controller->pairingRestoreCompleted(); }));
    keychain->setAvailable(false);
    controller->startPairing(*server);
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::error; }));
    EXPECT_TRUE(controller->state().text.contains(QStringLiteral("Geräteidentität"))) << controller->state().text.toStdString();
    EXPECT_FALSE(server->pendingLocalPairing.has_value());
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());
}

TEST_F(ControllerTest, TheRestoreAndARevocationByThePhone) {
    DirectPairingMetadata metadata;
    metadata.protocolVersion = 3;
    metadata.sessionID = QStringLiteral("s-1");
    metadata.macName = QStringLiteral("Mac");
    metadata.pairedAt = QDateTime::fromSecsSinceEpoch(1'740'000'000, Qt::UTC);
    // Metadata and secrets must both be in place before attach, which starts the restore. No
    // peerName is set, so the state falls back to "iPhone".
    DirectPairingStore::saveMetadata(metadata);
    ASSERT_TRUE(DirectPairingStore::saveSecrets({QStringLiteral("local-1"), QString(43, QLatin1Char('A')), QStringLiteral("tok"), std::nullopt}));
    // A pending token from before must not survive the restore, which activates the stored "tok"
    // instead.
    tokens.pendingAccessToken = QStringLiteral("left over");
    controller->attach(*server);
    ASSERT_TRUE(pumpUntil([&] { return controller->pairingRestoreCompleted(); }));
    EXPECT_EQ(controller->state(), State::connected(QStringLiteral("iPhone"))) << "a pairing stored without the phone's name";
    EXPECT_EQ(tokens.activeAccessToken, QStringLiteral("tok"));
    EXPECT_FALSE(tokens.pendingAccessToken.has_value());

    // An offer can be opened while a pairing exists. The revocation then has to end both, the
    // stored pairing and the open code.
    offer();
    const QString earlier = controller->qrPayload()->offerID;
    server->onLocalPairingRevoked();
    EXPECT_FALSE(controller->isPaired());
    // A fresh offer takes the place of the open one.
    ASSERT_TRUE(pumpUntil([&] { return controller->state().kind == Kind::waiting; }));
    ASSERT_TRUE(controller->qrPayload().has_value());
    EXPECT_NE(controller->qrPayload()->offerID, earlier);
    ASSERT_TRUE(server->pendingLocalPairing.has_value());
    EXPECT_EQ(server->pendingLocalPairing->offerID, controller->qrPayload()->offerID);
    // Waits for the removal to reach settings and keychain; the fresh offer itself must store
    // nothing there before it is claimed.
    controller->finishPendingWrites();
    EXPECT_FALSE(metadataStored());
    EXPECT_FALSE(sessionItemStored());
}
