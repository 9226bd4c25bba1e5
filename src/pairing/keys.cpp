#include "pairing/keys.h"

#include "pairing/protocol_constants.h"
#include "platform/crypto.h"
#include "server/direct/packets.h"

namespace pairing {

namespace {

platform::Error invalidPayload() { return DirectPairingError::invalidEncryptedPayload().error(); }

QByteArray chunkData(const DirectPairingConfiguration& configuration, const QUuid& identifier, qint64 index) {
    return configuration.metadata.sessionID.toUtf8() + ':' + server::direct::lowerUUID(identifier).toLatin1() + ':' + QByteArray::number(index);
}

std::optional<QByteArray> rpcData(const DirectPairingConfiguration& configuration, const QUuid& messageID, const QString& direction) {
    if (direction != QLatin1String(protocol::kRequestWord) && direction != QLatin1String(protocol::kResponseWord)) return std::nullopt;
    return configuration.metadata.sessionID.toUtf8() + ':' + protocol::kRPCTag + ':' + direction.toLatin1() + ':' +
           server::direct::lowerUUID(messageID).toLatin1();
}

class ConfigurationKeys final : public server::direct::PairingKeys {
public:
    explicit ConfigurationKeys(DirectPairingConfiguration configuration) : m_configuration(std::move(configuration)) {}

    platform::Expected<QByteArray> openRequest(QByteArrayView sealed, const QUuid& messageID) const override {
        return openRelayRPC(sealed, m_configuration, messageID, QString::fromLatin1(protocol::kRequestWord));
    }
    platform::Expected<QByteArray> sealResponse(QByteArrayView plaintext, const QUuid& messageID) const override {
        return sealRelayRPC(plaintext, m_configuration, messageID, QString::fromLatin1(protocol::kResponseWord));
    }
    platform::Expected<qsizetype> openChunkInPlace(char* sealed, qsizetype size, const QUuid& id, qint64 index) const override {
        return openRelayChunkInPlace(sealed, size, m_configuration, id, index);
    }
    platform::Expected<platform::crypto::Sealer> chunkSealer(const QUuid& id, qint64 index) const override {
        return relayChunkSealer(m_configuration, id, index);
    }

private:
    DirectPairingConfiguration m_configuration;
};

class LocalOfferKeys final : public server::direct::OfferKeys {
public:
    platform::Expected<QByteArray> openClaim(QByteArrayView sealed, const QString& secret) const override {
        return openWithBootstrapKey(sealed, secret, protocol::kClaimSalt);
    }
    platform::Expected<QByteArray> sealBootstrap(QByteArrayView plaintext, const QString& secret) const override {
        return sealWithBootstrapKey(plaintext, secret, protocol::kOfferSalt);
    }
};

}  // namespace

platform::Expected<QString> makePairingSecret() {
    auto bytes = platform::crypto::randomBytes(32);
    if (!bytes) return bytes.error();
    return platform::crypto::base64url(*bytes);
}

QString sha256HexOfString(const QString& text) { return pairingSHA256Hex(platform::crypto::sha256(text.toUtf8())).join(QString()); }

QStringList pairingSHA256Hex(const QByteArray& digest) {
    QStringList pieces;
    for (const char byte : digest) pieces.append(QStringLiteral("%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')));
    return pieces;
}

platform::Expected<QByteArray> deriveBootstrapKey(const QString& secret, QByteArrayView salt) {
    const auto bytes = platform::crypto::fromBase64url(secret);
    if (!bytes || bytes->size() != 32) return invalidPayload();
    return platform::crypto::hkdfSha256(*bytes, salt, protocol::kBootstrapLabel);
}

platform::Expected<QByteArray> deriveRelayKey(const DirectPairingConfiguration& configuration, const QUuid& identifier) {
    const auto bytes = platform::crypto::fromBase64url(configuration.pairingSecret);
    if (!bytes) return invalidPayload();
    const QByteArray salt = configuration.metadata.sessionID.toUtf8() + ':' + server::direct::lowerUUID(identifier).toLatin1();
    return platform::crypto::hkdfSha256(*bytes, salt, protocol::kRelayLabel);
}

platform::Expected<QByteArray> sealRelayChunk(QByteArrayView plaintext, const DirectPairingConfiguration& configuration, const QUuid& identifier,
                                              qint64 index) {
    auto key = deriveRelayKey(configuration, identifier);
    if (!key) return key.error();
    return platform::crypto::seal(*key, plaintext, chunkData(configuration, identifier, index));
}

platform::Expected<platform::crypto::Sealer> relayChunkSealer(const DirectPairingConfiguration& configuration, const QUuid& identifier,
                                                              qint64 index) {
    auto key = deriveRelayKey(configuration, identifier);
    if (!key) return key.error();
    return platform::crypto::Sealer::start(*key, chunkData(configuration, identifier, index));
}

platform::Expected<QByteArray> openRelayChunk(QByteArrayView sealed, const DirectPairingConfiguration& configuration, const QUuid& identifier,
                                              qint64 index) {
    auto key = deriveRelayKey(configuration, identifier);
    if (!key) return key.error();
    return platform::crypto::open(*key, sealed, chunkData(configuration, identifier, index));
}

platform::Expected<qsizetype> openRelayChunkInPlace(char* sealed, qsizetype size, const DirectPairingConfiguration& configuration,
                                                    const QUuid& identifier, qint64 index) {
    auto key = deriveRelayKey(configuration, identifier);
    if (!key) return key.error();
    return platform::crypto::openInPlace(*key, sealed, size, chunkData(configuration, identifier, index));
}

platform::Expected<QByteArray> sealRelayRPC(QByteArrayView plaintext, const DirectPairingConfiguration& configuration, const QUuid& messageID,
                                            const QString& direction) {
    const auto data = rpcData(configuration, messageID, direction);
    if (!data) return invalidPayload();
    auto key = deriveRelayKey(configuration, messageID);
    if (!key) return key.error();
    return platform::crypto::seal(*key, plaintext, *data);
}

platform::Expected<QByteArray> openRelayRPC(QByteArrayView sealed, const DirectPairingConfiguration& configuration, const QUuid& messageID,
                                            const QString& direction) {
    const auto data = rpcData(configuration, messageID, direction);
    if (!data) return invalidPayload();
    auto key = deriveRelayKey(configuration, messageID);
    if (!key) return key.error();
    return platform::crypto::open(*key, sealed, *data);
}

platform::Expected<QByteArray> sealWithBootstrapKey(QByteArrayView plaintext, const QString& secret, QByteArrayView salt) {
    auto key = deriveBootstrapKey(secret, salt);
    if (!key) return key.error();
    return platform::crypto::seal(*key, plaintext);
}

platform::Expected<QByteArray> openWithBootstrapKey(QByteArrayView sealed, const QString& secret, QByteArrayView salt) {
    auto key = deriveBootstrapKey(secret, salt);
    if (!key) return key.error();
    return platform::crypto::open(*key, sealed);
}

std::shared_ptr<const server::direct::PairingKeys> channelKeys(const DirectPairingConfiguration& configuration) {
    return std::make_shared<ConfigurationKeys>(configuration);
}

std::shared_ptr<const server::direct::OfferKeys> offerKeys() {
    static const auto keys = std::make_shared<LocalOfferKeys>();
    return keys;
}

}  // namespace pairing
