#include "pairing/records.h"

#include "pairing/protocol_constants.h"
#include "platform/coding.h"
#include "platform/crypto.h"

#include <QJsonDocument>
#include <QUrl>

namespace pairing {

namespace {

// The stored form of the metadata, with the keys that may be missing as optionals.
struct MetadataWire {
    std::optional<int> protocolVersion;
    QString rendezvousURL;
    QString sessionID;
    QString macName;
    QString macRudoreKey;
    QString macIdentityKey;
    std::optional<QStringList> directEndpoints;
    std::optional<QString> peerName;
    QDateTime pairedAt;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("protocolVersion", &MetadataWire::protocolVersion),
                          coding::field("rendezvousURL", &MetadataWire::rendezvousURL),
                          coding::field("sessionID", &MetadataWire::sessionID), coding::field("macName", &MetadataWire::macName),
                          coding::field("macRudoreKey", &MetadataWire::macRudoreKey),
                          coding::field("macIdentityKey", &MetadataWire::macIdentityKey),
                          coding::field("directEndpoints", &MetadataWire::directEndpoints),
                          coding::field("peerName", &MetadataWire::peerName), coding::field("pairedAt", &MetadataWire::pairedAt)};
    }
};

}  // namespace

bool DirectPairingMetadata::operator==(const DirectPairingMetadata& o) const {
    return protocolVersion == o.protocolVersion && coding::valueEqual(rendezvousURL, o.rendezvousURL) &&
           coding::valueEqual(sessionID, o.sessionID) && coding::valueEqual(macName, o.macName) &&
           coding::valueEqual(macRudoreKey, o.macRudoreKey) && coding::valueEqual(macIdentityKey, o.macIdentityKey) &&
           directEndpoints == o.directEndpoints && coding::valueEqual(peerName, o.peerName) && pairedAt == o.pairedAt;
}

platform::Expected<QString> DirectPairingQRPayload::pairingURL() const {
    auto json = coding::encode(*this);
    if (!json) return json.error();
    // QJsonObject keeps its keys sorted, so the text is compact with sorted keys.
    const QByteArray text = QJsonDocument(json->toObject()).toJson(QJsonDocument::Compact);
    const QString link = QString::fromLatin1(protocol::kPairingLinkPrefix) + platform::crypto::base64url(text);
    if (!QUrl(link, QUrl::StrictMode).isValid()) return DirectPairingError::invalidQRCode().error();
    return link;
}

}  // namespace pairing

namespace coding {

bool Codec<pairing::DirectPairingMetadata>::encode(const pairing::DirectPairingMetadata& v, QJsonValue& out, Context& c) {
    const pairing::MetadataWire wire{v.protocolVersion, v.rendezvousURL, v.sessionID,  v.macName, v.macRudoreKey,
                                     v.macIdentityKey,  v.directEndpoints, v.peerName, v.pairedAt};
    return Codec<pairing::MetadataWire>::encode(wire, out, c);
}

bool Codec<pairing::DirectPairingMetadata>::decode(const QJsonValue& in, pairing::DirectPairingMetadata& out, Context& c) {
    pairing::MetadataWire wire;
    if (!Codec<pairing::MetadataWire>::decode(in, wire, c)) return false;
    out = pairing::DirectPairingMetadata{wire.protocolVersion.value_or(1), wire.rendezvousURL,  wire.sessionID,
                                         wire.macName,                      wire.macRudoreKey,   wire.macIdentityKey,
                                         wire.directEndpoints.value_or(QStringList()), wire.peerName, wire.pairedAt};
    return true;
}

}  // namespace coding
