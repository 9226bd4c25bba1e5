// Sealed requests of the paired phone: opening them, and the one route that is nothing else, the
// revocation of a local pairing.

#include "server/direct/sealed_request.h"

#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/uuid.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

using server::ApiServer;

// Opens a sealed request in steps, each of which ends in nothing on failure, so a caller cannot
// tell a missing pairing from a bad packet. It does not spend the message id: the caller passes
// the returned id to acceptDirectRequestID before acting on the plaintext. The pairing is read
// once and returned with the plaintext, so the caller goes on with the same pairing that opened
// the request.
std::optional<ApiServer::DirectRequest> ApiServer::openSealedRequest(const server::HTTPRequest& request, bool checkSize) const {
    if (checkSize && request.body.size() > maximumJSONBodyBytes) return std::nullopt;
    const std::optional<server::direct::Pairing> pairing = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
    if (!pairing || !pairing->keys) return std::nullopt;
    const auto packet = coding::decodeBytes<server::direct::RequestPacket>(request.body);
    // The session id is compared exactly, without case folding.
    if (!packet || packet->sessionID != pairing->sessionID) return std::nullopt;
    const auto messageID = platform::uuid::parse(packet->messageID);
    if (!messageID) return std::nullopt;
    const auto box = platform::crypto::fromBase64url(packet->ciphertext);
    if (!box) return std::nullopt;
    auto plaintext = pairing->keys->openRequest(*box, *messageID);
    if (!plaintext) return std::nullopt;
    return DirectRequest{*pairing, *messageID, std::move(*plaintext)};
}

QCoro::Task<void> ApiServer::handleDirectRequest(server::HTTPRequest request, server::ConnectionID connection) {
    const auto refuse = [&] { sendError(401, QStringLiteral("unauthorized"), connection); };
    const auto opened = openSealedRequest(request, false);
    if (!opened) co_return refuse();
    const QJsonDocument document = QJsonDocument::fromJson(opened->plaintext);
    if (!document.isObject()) co_return refuse();
    const QJsonObject payload = document.object();
    // Checked before the id is spent: {"revoke":1} is refused here and leaves no entry in the
    // replay list. An empty object passes the loop.
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (!it.value().isBool()) co_return refuse();
    }
    // From here on the message id is spent, whatever follows.
    QPointer<ApiServer> self(this);
    const bool accepted = co_await acceptDirectRequestID(opened->messageID, opened->pairing.sessionID);
    if (!self) co_return;
    if (!accepted) co_return refuse();
    rememberPairedPeer(connection, opened->pairing.sessionID);
    // Both {} and {"revoke":false} get this far, so they use up their message id and are still
    // answered with 401.
    if (!payload.value(QStringLiteral("revoke")).toBool(false)) co_return refuse();

    // Tokens, pending pairing and claim are cleared first, so the callback already finds the
    // server without them; the answer goes out last.
    security().activeAccessToken.reset();
    security().pendingAccessToken.reset();
    pendingLocalPairing.reset();
    localPairingClaim.reset();
    if (onLocalPairingRevoked) onLocalPairingRevoked();
    sendJSONObject(200, QJsonObject{{QStringLiteral("revoked"), true}}, connection);
}
