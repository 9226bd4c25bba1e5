// Relay offers: the offer is published on the relay service under the relay account, shown as a
// QR code, and the service is asked every 3 s whether a phone has claimed it.
//
// The QR code and the stored pairing carry this computer's own identity keys; an answer of the
// service that names other keys ends the offer, since a phone would otherwise pin keys that are
// not ours. A relay pairing stores the pending token its own offer issued, and it is connected only
// once the stored pairing reads back.

#include "pairing/controller.h"

#include "pairing/controller_parts.h"
#include "pairing/handshake.h"
#include "pairing/keys.h"
#include "platform/host_name.h"
#include "server/api_server.h"
#include "server/relay/handshake_client.h"
#include "server/relay/relay_account.h"
#include "server/relay/timing.h"

#include <QJsonObject>

namespace pairing {

namespace {

// Used both for the answer to the posted offer and for each polled answer, so a key mismatch reads
// the same to the user at either point.
QString otherKeysText() { return QStringLiteral("Der Relay-Server meldet andere Schlüssel dieses Computers."); }

QString deviceName() { return platform::host::localizedName().value_or(QStringLiteral("Mac")); }

// Both keys have to match; an answer with the right agreement key but another signing key is
// refused as well.
bool namesOurKeys(const DirectPairingRudoreDevice& mac, const DirectPairingIdentity& identity) {
    return mac.rudoreKey == identity.agreementPublicText() && mac.identityKey == identity.signingPublicText();
}

}  // namespace

// Carries one offer from the health check to the shown QR code, then awaits awaitRelayClaim, so it
// finishes only when that wait has ended. Either object can be destroyed and the offer cancelled
// during any co_await. That is why each await before the code is shown is followed by stillWanted,
// ahead of the look at the result: an abandoned offer is released quietly instead of reporting an
// error nobody is waiting for.
QCoro::Task<void> DirectPairingController::createRelayOffer(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server, QString macName,
                                                            std::shared_ptr<Offer> offer) {
    const auto failed = [&](const QString& message) { failOffer(self, server, *offer, message); };
    const auto stillWanted = [&] { return self && server && !offer->isCancelled(); };

    const auto relayBaseURL = server::relay::relayBaseURL();
    if (!relayBaseURL) co_return failed(relayBaseURL.error().errorDescription());
    QCoro::Task<RelayResult<void>> checking = server::relay::checkRelayHealth(*relayBaseURL);
    const auto healthy = co_await checking;
    if (!stillWanted()) co_return releaseOffer(server, *offer);
    if (!healthy) co_return failed(healthy.error().description());

    // Issued after the health check, so an unreachable service ends the offer before a new pending
    // token exists.
    const QString token = server->security().issuePendingToken();
    // Remembered on the offer because awaitRelayClaim later compares it with the server's pending
    // token and stores it with the pairing.
    offer->accessToken = token;
    const server::direct::DirectPairingBootstrap bootstrap{2, token, macName};

    QCoro::Task<RelayResult<QString>> authorizing = server::relay::validAccessToken(*relayBaseURL);
    const auto accountToken = co_await authorizing;
    if (!stillWanted()) co_return releaseOffer(server, *offer);
    if (!accountToken) co_return failed(accountToken.error().description());

    QCoro::Task<platform::Expected<DirectPairingIdentity>> loading = self->loadIdentity();
    const auto identity = co_await loading;
    if (!stillWanted()) co_return releaseOffer(server, *offer);
    if (!identity) co_return failed(identity.error().message);

    const QString name = deviceName();
    // The secret itself goes into the QR payload. The request below carries its SHA-256 hash and
    // the bootstrap sealed under it, so the access token inside the bootstrap is not posted in the
    // clear.
    const auto secret = makePairingSecret();
    if (!secret) co_return failed(secret.error().message);
    const auto sealed = server->sealBootstrap(bootstrap, *secret);
    if (!sealed) co_return failed(sealed.error().message);
    const QJsonObject request{{QStringLiteral("protocolVersion"), 2},
                              {QStringLiteral("secretHash"), sha256HexOfString(*secret)},
                              {QStringLiteral("rudoreKey"), identity->agreementPublicText()},
                              {QStringLiteral("identityKey"), identity->signingPublicText()},
                              {QStringLiteral("deviceName"), name},
                              {QStringLiteral("bootstrap"), *sealed}};
    QCoro::Task<RelayResult<QByteArray>> posting = server::relay::sendJSON(
        server::relay::appendingPath(*relayBaseURL, QStringLiteral("api/v1/pairing/offers")), "POST", request, *accountToken);
    const auto body = co_await posting;
    if (!stillWanted()) co_return releaseOffer(server, *offer);
    if (!body) co_return failed(body.error().description());
    const auto answer = decodeHandshakeAnswer<DirectPairingOfferResponse>(*body);
    if (!answer) co_return failed(answer.error().message);
    // Checked before the QR payload is built, so no code is ever shown for an offer registered
    // under other keys.
    if (!namesOurKeys(answer->rudore.mac, *identity)) co_return failed(DirectPairingError::server(otherKeysText()).errorDescription());
    offer->offerID = answer->id;

    // The keys come from the local identity, while the offer id and the expiry come from the
    // service's answer. awaitRelayClaim works from this same payload, so what it compares and
    // stores is what the phone scanned.
    DirectPairingQRPayload payload;
    payload.version = 2;
    payload.rendezvousURL = relayBaseURL->toString(QUrl::FullyEncoded);
    payload.offerID = answer->id;
    payload.secret = *secret;
    payload.macRudoreKey = identity->agreementPublicText();
    payload.macIdentityKey = identity->signingPublicText();
    // Milliseconds since the epoch; awaitRelayClaim turns them back into a UTC time with the
    // matching call.
    payload.expiresAt = answer->expiresAt.toMSecsSinceEpoch();
    payload.macName = name;
    payload.transportMode = QStringLiteral("relay");
    if (auto shown = self->showOffer(payload); !shown) co_return failed(shown.errorMessage());
    QCoro::Task<void> waiting = awaitRelayClaim(self, server, payload, offer);
    co_await waiting;
}

// Polls until the offer is claimed, cancelled, expired or found to name other keys, then turns the
// claim into the stored and active pairing. Cancellation matters only inside the loop. After it,
// self is checked again following each await because the controller may be gone by then.
QCoro::Task<void> DirectPairingController::awaitRelayClaim(QPointer<DirectPairingController> self, QPointer<server::ApiServer> server,
                                                           DirectPairingQRPayload payload, std::shared_ptr<Offer> offer) {
    const QDateTime expiry = QDateTime::fromMSecsSinceEpoch(payload.expiresAt, Qt::UTC);
    std::optional<DirectPairingOfferResponse> claimed;
    for (;;) {
        // Without the controller or the server there is nothing left to update, so the wait just
        // ends; this has to come before the release, which is handed the server.
        if (!self || !server) co_return;
        if (offer->isCancelled()) co_return releaseOffer(server, *offer);
        if (expiry <= server::relay::now()) {
            // The service's offer is over; the pending token stays until the next offer replaces it.
            self->setQR(std::nullopt, std::nullopt);
            co_return self->setState(State::error(kExpiredText));
        }
        QCoro::Task<RelayResult<DirectPairingOfferResponse>> fetching = handshake::fetchOffer(payload);
        const auto answer = co_await fetching;
        // Repeats the checks from the top of the loop, since a cancel or a destroyed object during
        // the request must not let a late claim through.
        if (!self || !server) co_return;
        if (offer->isCancelled()) co_return releaseOffer(server, *offer);
        // A failed request does not end the offer by itself: before the expiry it falls through to
        // the sleep and is asked again, so a short network loss costs one round.
        if (!answer) {
            if (expiry <= server::relay::now()) co_return self->setState(State::error(QStringLiteral("Der Pairing-Code ist abgelaufen.")));
        } else if (answer->rudore.mac.rudoreKey != payload.macRudoreKey || answer->rudore.mac.identityKey != payload.macIdentityKey) {
            self->setQR(std::nullopt, std::nullopt);
            co_return failOffer(self, server, *offer, DirectPairingError::server(otherKeysText()).errorDescription());
        } else if (answer->sessionID && answer->sessionToken && answer->relayToken && answer->rudore.client) {
            claimed = *answer;
            break;
        }
        // The result is not looked at: if the offer was cancelled during the sleep, the check at
        // the top of the loop releases it.
        QCoro::Task<bool> sleeping = platform::sleepFor(server::relay::pairingTiming().relayPollInterval, offer->cancellation.token());
        co_await sleeping;
    }

    // The phone has claimed the code: it is used up and no longer shown.
    self->setQR(std::nullopt, std::nullopt);
    // From here on the pairing is stored and published even if the offer is cancelled meanwhile.
    DirectPairingMetadata metadata;
    metadata.protocolVersion = 2;
    metadata.rendezvousURL = payload.rendezvousURL;
    metadata.sessionID = *claimed->sessionID;
    metadata.macName = claimed->rudore.mac.name;
    // Taken from the payload, thus from this computer's identity; the loop has already established
    // that the answer names the same keys.
    metadata.macRudoreKey = payload.macRudoreKey;
    metadata.macIdentityKey = payload.macIdentityKey;
    metadata.peerName = claimed->rudore.client->name;
    // Cut to whole seconds: 12:00:05.750 is stored as 12:00:05.
    metadata.pairedAt = QDateTime::fromSecsSinceEpoch(server::relay::now().toSecsSinceEpoch(), Qt::UTC);
    // The token this offer issued, and only while the server still holds it as the pending one.
    if (!offer->accessToken || server->security().pendingAccessToken != offer->accessToken) {
        co_return self->setState(State::error(QStringLiteral("Der temporäre Zugriffsschlüssel ist abgelaufen. Bitte einen neuen QR-Code erzeugen.")));
    }
    // Filled by position: session token, pairing secret, access token, relay token. Swapping two
    // would still compile wherever their types agree.
    const DirectPairingSecrets secrets{*claimed->sessionToken, payload.secret, *offer->accessToken, *claimed->relayToken};
    QCoro::Task<platform::Status> persisting = persistPairing(self, metadata, secrets);
    const platform::Status persisted = co_await persisting;
    if (!self) co_return;
    if (!persisted) co_return self->setState(State::error(persisted.errorMessage()));

    // The configuration used from here on is the one read back, not the values in memory, so the
    // running state matches what a later load will find.
    QCoro::Task<std::optional<DirectPairingConfiguration>> loading = loadStoredPairing(self);
    const std::optional<DirectPairingConfiguration> stored = co_await loading;
    if (!self) co_return;
    if (!stored) {
        co_return self->setState(State::error(DirectPairingError::server(QStringLiteral("Pairing konnte nicht gespeichert werden.")).errorDescription()));
    }
    self->setConfiguration(stored);
    // The server may have gone while the pairing was being stored; the configuration and the
    // connected state are set regardless. With a server, the token moves from pending to active,
    // so it stops counting as an open offer's token.
    if (server) {
        server->security().activeAccessToken = stored->accessToken;
        server->security().pendingAccessToken.reset();
    }
    self->setState(State::connected(claimed->rudore.client->name));
    self->startHeartbeatMonitoring();
}

}  // namespace pairing
