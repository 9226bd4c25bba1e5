#pragma once
// The cryptography of a pairing: the per-offer secret, SHA-256 hex texts, the two HKDF key
// derivations (the bootstrap key of an offer, the relay key of every message and upload of a
// pairing) and the ChaCha20-Poly1305 sealing of chunks and envelopes with their additional data.
// Pure functions: keys are derived anew for every seal and open and never kept.

#include "pairing/records.h"
#include "platform/result.h"
#include "server/direct/channel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>

namespace pairing {

// 32 secure random bytes as base64url text (43 characters).
platform::Expected<QString> makePairingSecret();
// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString sha256HexOfString(const QString& text);
// One two-digit lower-case hex text per digest byte.
QStringList pairingSHA256Hex(const QByteArray& digest);

// HKDF-SHA256 of the offer's secret (which must decode to exactly 32 bytes) with `salt`.
platform::Expected<QByteArray> deriveBootstrapKey(const QString& secret, QByteArrayView salt);
// HKDF-SHA256 of the pairing secret, salted with the session id and the lower-case identifier.
platform::Expected<QByteArray> deriveRelayKey(const DirectPairingConfiguration& configuration, const QUuid& identifier);

platform::Expected<QByteArray> sealRelayChunk(QByteArrayView plaintext, const DirectPairingConfiguration& configuration, const QUuid& identifier,
                                              qint64 index);
platform::Expected<QByteArray> openRelayChunk(QByteArrayView sealed, const DirectPairingConfiguration& configuration, const QUuid& identifier,
                                              qint64 index);
// The same, opened where the box lies (platform::crypto::openInPlace): the plaintext's length.
platform::Expected<qsizetype> openRelayChunkInPlace(char* sealed, qsizetype size, const DirectPairingConfiguration& configuration,
                                                    const QUuid& identifier, qint64 index);
// The same box as sealRelayChunk, sealed in pieces as it is encoded.
platform::Expected<platform::crypto::Sealer> relayChunkSealer(const DirectPairingConfiguration& configuration, const QUuid& identifier,
                                                              qint64 index);
// `direction` is "request" or "response"; any other word is refused before a key is derived.
platform::Expected<QByteArray> sealRelayRPC(QByteArrayView plaintext, const DirectPairingConfiguration& configuration, const QUuid& messageID,
                                            const QString& direction);
platform::Expected<QByteArray> openRelayRPC(QByteArrayView sealed, const DirectPairingConfiguration& configuration, const QUuid& messageID,
                                            const QString& direction);

// Sealing with the bootstrap key of `secret` and `salt`, without additional data.
platform::Expected<QByteArray> sealWithBootstrapKey(QByteArrayView plaintext, const QString& secret, QByteArrayView salt);
platform::Expected<QByteArray> openWithBootstrapKey(QByteArrayView sealed, const QString& secret, QByteArrayView salt);

// What the direct channel seals and opens with, for one pairing and for local offers.
std::shared_ptr<const server::direct::PairingKeys> channelKeys(const DirectPairingConfiguration& configuration);
std::shared_ptr<const server::direct::OfferKeys> offerKeys();

}  // namespace pairing
