#pragma once
// What the pairing keeps across restarts: the Mac's long-lived device identity (a key-agreement and
// a signing private key in the keychain), the stored pairing (its metadata in the settings, its
// secrets in the keychain) and the keychain items both are kept in.

#include "pairing/records.h"
#include "platform/result.h"
#include "server/relay/keychain_items.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace pairing {

// ---- Keychain items ------------------------------------------------------------------------------

// The service names of the pairing's keychain items: keychainService(suffix).
using server::relay::keychainDelete;
using server::relay::keychainError;
using server::relay::keychainReadData;
using server::relay::keychainSaveData;
using server::relay::keychainService;
inline constexpr const char* kAgreementServiceSuffix = ".direct-pairing.agreement";
inline constexpr const char* kSigningServiceSuffix = ".direct-pairing.signing";
inline constexpr const char* kSessionServiceSuffix = ".direct-pairing.session";
inline constexpr const char* kIdentityAccount = "device-identity";
inline constexpr const char* kSessionAccount = "session";
inline constexpr const char* kMetadataSettingsKey = "directPairing.metadata";

// ---- Device identity -------------------------------------------------------------------------------

class DirectPairingIdentity {
public:
    // From the raw 32-byte private keys, the key-agreement key first.
    static platform::Expected<DirectPairingIdentity> make(const QByteArray& agreement, const QByteArray& signing);
    // A new random identity (not stored).
    static platform::Expected<DirectPairingIdentity> generate();

    // The stored identity; a new one is made and stored only when neither item exists. A keychain
    // that cannot be read or written, or an identity of which one item is missing or damaged, is
    // an error: an identity a phone has pinned is never replaced behind its back.
    static platform::Expected<DirectPairingIdentity> loadOrCreate();

    const QByteArray& agreementPrivateKey() const { return m_agreement; }
    const QByteArray& signingPrivateKey() const { return m_signing; }
    const QByteArray& agreementPublicKey() const { return m_agreementPublic; }
    const QByteArray& signingPublicKey() const { return m_signingPublic; }
    // The public keys as base64url text (43 characters), as the QR code and the advertisement carry them.
    QString agreementPublicText() const;
    QString signingPublicText() const;

private:
    QByteArray m_agreement, m_signing, m_agreementPublic, m_signingPublic;
};

// ---- Stored pairing --------------------------------------------------------------------------------

namespace DirectPairingStore {

// The metadata in the settings; none when absent or undecodable.
std::optional<DirectPairingMetadata> loadMetadata();
// The secrets in the keychain; none when absent or undecodable.
std::optional<DirectPairingSecrets> loadSecrets();
// Both halves. Metadata of a protocol version other than 2 or 3 deletes the stored pairing.
std::optional<DirectPairingConfiguration> load();
// Writes a new phone name into the stored pairing of that session (and empties its endpoints);
// false when no pairing or another one is stored, so that one removed meanwhile stays removed.
bool updatePeerName(const QString& sessionID, const std::optional<QString>& peerName);

// The stored forms: metadata with ISO 8601 dates, secrets with the default coder.
QByteArray encodedMetadata(const DirectPairingMetadata& metadata);
QByteArray encodedSecrets(const DirectPairingSecrets& secrets);
platform::Status saveSecrets(const DirectPairingSecrets& secrets);
void saveMetadata(const DirectPairingMetadata& metadata);
void deleteMetadata();
void deleteSecrets();

}  // namespace DirectPairingStore

}  // namespace pairing
