// The local pairing claim: a phone that scanned the QR code of a local offer proves it knows the
// offer's secret and gets a session id and, sealed, the bearer token.

#include "server/api_server.h"

#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/uuid.h"

using server::ApiServer;

namespace {
constexpr QLatin1StringView kRefused{"invalid_or_expired_local_pairing"};
}

platform::Expected<QString> ApiServer::sealBootstrap(const server::direct::DirectPairingBootstrap& bootstrap, const QString& secret) const {
    if (!m_offerKeys) return platform::fail(QStringLiteral("no offer keys installed"));
    auto json = coding::encodeBytes(bootstrap);
    if (!json) return json.error();
    auto sealed = m_offerKeys->sealBootstrap(*json, secret);
    if (!sealed) return sealed.error();
    return platform::crypto::base64url(*sealed);
}

platform::Expected<server::direct::DirectLocalPairingClaim> ApiServer::openLocalClaim(const QString& ciphertext, const QString& secret) const {
    if (!m_offerKeys) return platform::fail(QStringLiteral("no offer keys installed"));
    const auto box = platform::crypto::fromBase64url(ciphertext);
    if (!box) return platform::fail(QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden."));
    auto plaintext = m_offerKeys->openClaim(*box, secret);
    if (!plaintext) return plaintext.error();
    return coding::decodeBytes<server::direct::DirectLocalPairingClaim>(*plaintext);
}

void ApiServer::handleLocalPairingClaim(const server::HTTPRequest& request, server::ConnectionID connection) {
    // Every refusal gives the same answer, so the phone cannot tell which check failed.
    if (!pendingLocalPairing || pendingLocalPairing->expiresAt <= now()) return sendError(401, kRefused, connection);
    const auto packet = coding::decodeBytes<server::direct::ClaimPacket>(request.body);
    if (!packet || packet->offerID != pendingLocalPairing->offerID) return sendError(401, kRefused, connection);
    const auto claim = openLocalClaim(packet->ciphertext, pendingLocalPairing->secret);
    if (!claim || claim->offerID != pendingLocalPairing->offerID) return sendError(401, kRefused, connection);
    const qsizetype nameLength = platform::text::graphemeCount(claim->deviceName);
    if (nameLength < 1 || nameLength > server::direct::kLongestDeviceName) return sendError(401, kRefused, connection);

    // An offer is claimed once.
    const server::direct::PendingLocalPairing offer = *pendingLocalPairing;
    pendingLocalPairing.reset();
    const QString sessionID = server::direct::lowerUUID(platform::uuid::make());
    localPairingClaim = server::direct::LocalPairingClaim{offer.offerID, sessionID, claim->deviceName, offer.serverName};

    const server::direct::DirectPairingBootstrap bootstrap{server::direct::kBootstrapProtocolVersion, offer.accessToken, offer.serverName};
    const auto sealed = sealBootstrap(bootstrap, offer.secret);
    if (!sealed) {
        // The offer stays spent: the phone scans a new code.
        localPairingClaim.reset();
        return sendError(500, QStringLiteral("local_pairing_failed"), connection);
    }
    sendEncodable(200, server::direct::DirectLocalPairingClaimResponse{sessionID, offer.serverName, *sealed}, connection);
}
