#pragma once
// The value records of a pairing: the QR payload and its pairing link, the stored pairing (public
// metadata and secret tokens); the errors of the pairing code are server/relay/errors.h's.

#include "platform/coding_fields.h"
#include "platform/result.h"
#include "server/relay/errors.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <tuple>

class QJsonValue;

namespace pairing {

// The content of the pairing QR code.
struct DirectPairingQRPayload {
    int version = 0;         // 3: an offer on the local network, 2: through the relay
    QString rendezvousURL;   // empty for a local offer
    QString offerID;
    QString secret;          // 32 random bytes, base64url
    QString macRudoreKey;    // the identity's key-agreement public key, base64url
    QString macIdentityKey;  // the identity's signing public key, base64url
    qint64 expiresAt = 0;    // milliseconds since 1970
    QString macName;
    std::optional<QString> transportMode;  // "local" or "relay"; read as "relay" when missing
    static constexpr auto codingFields() {
        return std::tuple{coding::field("version", &DirectPairingQRPayload::version),
                          coding::field("rendezvousURL", &DirectPairingQRPayload::rendezvousURL),
                          coding::field("offerID", &DirectPairingQRPayload::offerID),
                          coding::field("secret", &DirectPairingQRPayload::secret),
                          coding::field("macRudoreKey", &DirectPairingQRPayload::macRudoreKey),
                          coding::field("macIdentityKey", &DirectPairingQRPayload::macIdentityKey),
                          coding::field("expiresAt", &DirectPairingQRPayload::expiresAt),
                          coding::field("macName", &DirectPairingQRPayload::macName),
                          coding::field("transportMode", &DirectPairingQRPayload::transportMode)};
    }
    bool operator==(const DirectPairingQRPayload& o) const { return coding::fieldsEqual(*this, o); }

    // "quillbergcast://pair?payload=" and the payload's JSON (keys sorted, compact) as base64url.
    platform::Expected<QString> pairingURL() const;
};

// The public half of a stored pairing.
struct DirectPairingMetadata {
    int protocolVersion = 1;  // 2 relay, 3 local; 1 when the key is missing
    QString rendezvousURL;
    QString sessionID;
    QString macName;
    QString macRudoreKey;
    QString macIdentityKey;
    QStringList directEndpoints;  // always stored empty
    std::optional<QString> peerName;
    QDateTime pairedAt;
    bool operator==(const DirectPairingMetadata& o) const;
};

// The secret half, kept in the keychain.
struct DirectPairingSecrets {
    QString sessionToken;
    QString pairingSecret;
    QString accessToken;
    std::optional<QString> relayToken;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("sessionToken", &DirectPairingSecrets::sessionToken),
                          coding::field("pairingSecret", &DirectPairingSecrets::pairingSecret),
                          coding::field("accessToken", &DirectPairingSecrets::accessToken),
                          coding::field("relayToken", &DirectPairingSecrets::relayToken)};
    }
    bool operator==(const DirectPairingSecrets& o) const { return coding::fieldsEqual(*this, o); }
};

// One complete stored pairing.
struct DirectPairingConfiguration {
    DirectPairingMetadata metadata;
    QString sessionToken;
    QString pairingSecret;  // the offer's secret, base64url: the input of every relay key
    QString accessToken;    // the bearer token the phone calls the API with
    std::optional<QString> relayToken;

    DirectPairingSecrets secrets() const { return {sessionToken, pairingSecret, accessToken, relayToken}; }
    static DirectPairingConfiguration make(const DirectPairingMetadata& metadata, const DirectPairingSecrets& secrets) {
        return {metadata, secrets.sessionToken, secrets.pairingSecret, secrets.accessToken, secrets.relayToken};
    }
    bool operator==(const DirectPairingConfiguration& o) const {
        return metadata == o.metadata && secrets() == o.secrets();
    }
};

// The errors of the pairing code, shared with the service client below it.
using server::relay::DirectPairingError;
using server::relay::kInvalidEncryptedPayloadCode;
using server::relay::RelayError;
using server::relay::RelayResult;

}  // namespace pairing

namespace coding {

// Missing "protocolVersion" reads as 1 and missing "directEndpoints" as an empty list; both are
// always written.
template <>
struct Codec<pairing::DirectPairingMetadata> {
    static bool encode(const pairing::DirectPairingMetadata& v, QJsonValue& out, Context& c);
    static bool decode(const QJsonValue& in, pairing::DirectPairingMetadata& out, Context& c);
};

}  // namespace coding
