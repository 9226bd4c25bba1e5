#pragma once
// The handshake server's answers to a pairing's offer and session requests, and those requests:
// fetching an offer (authorised with the hash of its secret, so the secret never travels), the
// session's heartbeat and status (authorised with the session token) and the best-effort deletion
// of a pairing. They go to the pairing's rendezvous address, which must be https.
//
// The session-description, candidate and signal records belong to a direct-connection scheme
// between the phone and the service; they are decoded only because they are nested in the answers
// read here, and a required key missing in them fails the whole answer. Dates read with or
// without fractional seconds.

#include "pairing/records.h"
#include "platform/coding.h"
#include "server/relay/errors.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>

namespace pairing {

struct DirectPairingSDP {
    QString type;
    QString sdp;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("type", &DirectPairingSDP::type), coding::field("sdp", &DirectPairingSDP::sdp)};
    }
};

struct DirectPairingCandidate {
    std::optional<QString> sdpMid;
    qint32 sdpMLineIndex = 0;
    QString sdp;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sdpMid", &DirectPairingCandidate::sdpMid),
                          coding::field("sdpMLineIndex", &DirectPairingCandidate::sdpMLineIndex),
                          coding::field("sdp", &DirectPairingCandidate::sdp)};
    }
};

struct DirectPairingSignal {
    qint64 id = 0;
    qint64 protocolVersion = 0;
    QString generationID;
    QString messageID;
    QString authenticator;
    QString side;
    std::optional<DirectPairingSDP> description;
    QList<DirectPairingCandidate> candidates;
    qint64 createdAt = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &DirectPairingSignal::id),
                          coding::field("protocolVersion", &DirectPairingSignal::protocolVersion),
                          coding::field("generationID", &DirectPairingSignal::generationID),
                          coding::field("messageID", &DirectPairingSignal::messageID),
                          coding::field("authenticator", &DirectPairingSignal::authenticator),
                          coding::field("side", &DirectPairingSignal::side),
                          coding::field("description", &DirectPairingSignal::description),
                          coding::field("candidates", &DirectPairingSignal::candidates),
                          coding::field("createdAt", &DirectPairingSignal::createdAt)};
    }
};

// One device of an offer as the service shows it.
struct DirectPairingRudoreDevice {
    QString name;
    QString rudoreKey;
    QString identityKey;
    std::optional<DirectPairingSDP> description;
    QList<DirectPairingCandidate> candidates;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("name", &DirectPairingRudoreDevice::name),
                          coding::field("rudoreKey", &DirectPairingRudoreDevice::rudoreKey),
                          coding::field("identityKey", &DirectPairingRudoreDevice::identityKey),
                          coding::field("description", &DirectPairingRudoreDevice::description),
                          coding::field("candidates", &DirectPairingRudoreDevice::candidates)};
    }
};

// The public part of an offer; "client" once the phone has claimed it.
struct DirectPairingRudoreOffer {
    QString id;
    QDateTime expiresAt;
    DirectPairingRudoreDevice mac;
    std::optional<DirectPairingRudoreDevice> client;
    std::optional<QString> bootstrap;
    QStringList directEndpoints;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &DirectPairingRudoreOffer::id),
                          coding::field("expiresAt", &DirectPairingRudoreOffer::expiresAt),
                          coding::field("mac", &DirectPairingRudoreOffer::mac),
                          coding::field("client", &DirectPairingRudoreOffer::client),
                          coding::field("bootstrap", &DirectPairingRudoreOffer::bootstrap),
                          coding::field("directEndpoints", &DirectPairingRudoreOffer::directEndpoints)};
    }
};

// The answer to creating and to fetching an offer; the claim's three tokens once claimed.
struct DirectPairingOfferResponse {
    QString id;
    QDateTime expiresAt;
    DirectPairingRudoreOffer rudore;
    std::optional<QString> sessionID;
    std::optional<QString> sessionToken;
    std::optional<QString> relayToken;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &DirectPairingOfferResponse::id),
                          coding::field("expiresAt", &DirectPairingOfferResponse::expiresAt),
                          coding::field("rudore", &DirectPairingOfferResponse::rudore),
                          coding::field("sessionID", &DirectPairingOfferResponse::sessionID),
                          coding::field("sessionToken", &DirectPairingOfferResponse::sessionToken),
                          coding::field("relayToken", &DirectPairingOfferResponse::relayToken)};
    }
};

struct DirectPairingStatusResponse {
    QString sessionID;
    QDateTime expiresAt;
    std::optional<QString> generationID;
    DirectPairingRudoreOffer rudore;
    QList<DirectPairingSignal> signalList;  // "signals"
    qint64 lastMacHeartbeat = 0;
    qint64 lastClientHeartbeat = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sessionID", &DirectPairingStatusResponse::sessionID),
                          coding::field("expiresAt", &DirectPairingStatusResponse::expiresAt),
                          coding::field("generationID", &DirectPairingStatusResponse::generationID),
                          coding::field("rudore", &DirectPairingStatusResponse::rudore),
                          coding::field("signals", &DirectPairingStatusResponse::signalList),
                          coding::field("lastMacHeartbeat", &DirectPairingStatusResponse::lastMacHeartbeat),
                          coding::field("lastClientHeartbeat", &DirectPairingStatusResponse::lastClientHeartbeat)};
    }
};

// Its content is not used: an answer that decodes is a successful heartbeat, "ok": false too.
struct DirectPairingHeartbeatResponse {
    bool ok = false;
    QDateTime expiresAt;
    QStringList directEndpoints;
    std::optional<qint64> lastMacHeartbeat;
    std::optional<qint64> lastClientHeartbeat;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("ok", &DirectPairingHeartbeatResponse::ok),
                          coding::field("expiresAt", &DirectPairingHeartbeatResponse::expiresAt),
                          coding::field("directEndpoints", &DirectPairingHeartbeatResponse::directEndpoints),
                          coding::field("lastMacHeartbeat", &DirectPairingHeartbeatResponse::lastMacHeartbeat),
                          coding::field("lastClientHeartbeat", &DirectPairingHeartbeatResponse::lastClientHeartbeat)};
    }
};

// One of the three answers from an HTTP body (dates with or without fractional seconds).
template <class Answer>
platform::Expected<Answer> decodeHandshakeAnswer(const QByteArray& body) {
    coding::Options options;
    options.acceptFractionalSeconds = true;
    return coding::decodeBytes<Answer>(body, options);
}

namespace handshake {

// The side a heartbeat of this computer names.
inline constexpr const char* kMacSide = "mac";

// The pairing's rendezvous address for a call that carries a token: an https address, else
// invalidQRCode and nothing is sent.
platform::Expected<QUrl, DirectPairingError> rendezvousURL(const QString& text);

// POST "api/v1/pairing/sessions/{sessionID}/heartbeat" {"side", "protocolVersion": 2}.
QCoro::Task<RelayResult<DirectPairingHeartbeatResponse>> heartbeat(DirectPairingConfiguration configuration, QString side);
// GET "api/v1/pairing/sessions/{sessionID}/status?since=…".
QCoro::Task<RelayResult<DirectPairingStatusResponse>> sessionStatus(DirectPairingConfiguration configuration, qint64 since);
// GET "api/v1/pairing/offers/{offerID}" at the payload's rendezvous address.
QCoro::Task<RelayResult<DirectPairingOfferResponse>> fetchOffer(DirectPairingQRPayload payload);
// Best effort: DELETE of the relay session (when there is a relay token), then of the pairing
// session, each with its own token; nothing is reported.
QCoro::Task<void> deletePairing(DirectPairingConfiguration configuration);

}  // namespace handshake

}  // namespace pairing
