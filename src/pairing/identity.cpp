#include "pairing/identity.h"

#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/keychain/keychain.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace pairing {

// ---- Device identity -------------------------------------------------------------------------------

platform::Expected<DirectPairingIdentity> DirectPairingIdentity::make(const QByteArray& agreement, const QByteArray& signing) {
    auto agreementPublic = platform::crypto::x25519PublicKey(agreement);
    if (!agreementPublic) return agreementPublic.error();
    auto signingPublic = platform::crypto::ed25519PublicKey(signing);
    if (!signingPublic) return signingPublic.error();
    DirectPairingIdentity identity;
    identity.m_agreement = agreement;
    identity.m_signing = signing;
    identity.m_agreementPublic = *agreementPublic;
    identity.m_signingPublic = *signingPublic;
    return identity;
}

platform::Expected<DirectPairingIdentity> DirectPairingIdentity::generate() {
    auto agreement = platform::crypto::generateX25519();
    if (!agreement) return agreement.error();
    auto signing = platform::crypto::generateEd25519();
    if (!signing) return signing.error();
    return make(agreement->privateKey, signing->privateKey);
}

QString DirectPairingIdentity::agreementPublicText() const { return platform::crypto::base64url(m_agreementPublic); }
QString DirectPairingIdentity::signingPublicText() const { return platform::crypto::base64url(m_signingPublic); }

platform::Expected<DirectPairingIdentity> DirectPairingIdentity::loadOrCreate() {
    platform::Keychain& keychain = platform::Keychain::shared();
    const QString account = QString::fromLatin1(kIdentityAccount);
    const QString agreementService = keychainService(kAgreementServiceSuffix);
    const QString signingService = keychainService(kSigningServiceSuffix);
    const auto unreadable = [](const platform::Error& error) {
        return platform::Error(QStringLiteral("Die Geräteidentität konnte nicht aus dem sicheren Speicher gelesen werden (%1).")
                                   .arg(platform::Keychain::shortReason(error)),
                               error.code);
    };
    auto agreement = keychain.get(agreementService, account);
    if (!agreement) return unreadable(agreement.error());
    auto signing = keychain.get(signingService, account);
    if (!signing) return unreadable(signing.error());

    if (agreement->has_value() && signing->has_value()) {
        auto identity = make(**agreement, **signing);
        if (identity) return identity;
    }
    if (agreement->has_value() || signing->has_value()) {
        return platform::fail(QStringLiteral("Die Geräteidentität im sicheren Speicher ist unvollständig oder beschädigt; sie wird nicht ersetzt."));
    }

    auto identity = generate();
    if (!identity) return identity.error();
    const auto unwritable = [](const platform::Error& error) {
        return platform::Error(QStringLiteral("Die Geräteidentität konnte nicht im sicheren Speicher abgelegt werden (%1).")
                                   .arg(platform::Keychain::shortReason(error)),
                               error.code);
    };
    if (auto saved = keychain.set(agreementService, account, identity->agreementPrivateKey()); !saved) return unwritable(saved.error());
    if (auto saved = keychain.set(signingService, account, identity->signingPrivateKey()); !saved) {
        // Half an identity would block every later attempt; none was published yet.
        (void)keychain.remove(agreementService, account);
        return unwritable(saved.error());
    }
    return identity;
}

// ---- Stored pairing --------------------------------------------------------------------------------

namespace DirectPairingStore {

QByteArray encodedMetadata(const DirectPairingMetadata& metadata) { return coding::encodeBytes(metadata).value(); }

QByteArray encodedSecrets(const DirectPairingSecrets& secrets) { return coding::encodeBytes(secrets).value(); }

std::optional<DirectPairingMetadata> loadMetadata() {
    const auto data = platform::Settings::shared().data(QString::fromLatin1(kMetadataSettingsKey));
    if (!data) return std::nullopt;
    auto metadata = coding::decodeBytes<DirectPairingMetadata>(*data);
    if (!metadata) return std::nullopt;
    return *metadata;
}

std::optional<DirectPairingSecrets> loadSecrets() {
    const auto data = keychainReadData(keychainService(kSessionServiceSuffix), QString::fromLatin1(kSessionAccount));
    if (!data) return std::nullopt;
    auto secrets = coding::decodeBytes<DirectPairingSecrets>(*data);
    if (!secrets) return std::nullopt;
    return *secrets;
}

void deleteMetadata() { platform::Settings::shared().remove(QString::fromLatin1(kMetadataSettingsKey)); }

void deleteSecrets() { keychainDelete(keychainService(kSessionServiceSuffix), QString::fromLatin1(kSessionAccount)); }

platform::Status saveSecrets(const DirectPairingSecrets& secrets) {
    return keychainSaveData(encodedSecrets(secrets), keychainService(kSessionServiceSuffix), QString::fromLatin1(kSessionAccount));
}

void saveMetadata(const DirectPairingMetadata& metadata) {
    auto& settings = platform::Settings::shared();
    settings.setData(QString::fromLatin1(kMetadataSettingsKey), encodedMetadata(metadata));
    settings.sync();
}

std::optional<DirectPairingConfiguration> load() {
    const auto metadata = loadMetadata();
    if (!metadata) return std::nullopt;
    if (metadata->protocolVersion != 2 && metadata->protocolVersion != 3) {
        deleteMetadata();
        deleteSecrets();
        return std::nullopt;
    }
    const auto secrets = loadSecrets();
    if (!secrets) return std::nullopt;
    return DirectPairingConfiguration::make(*metadata, *secrets);
}

bool updatePeerName(const QString& sessionID, const std::optional<QString>& peerName) {
    auto metadata = loadMetadata();
    if (!metadata || metadata->sessionID != sessionID) return false;
    metadata->peerName = peerName;
    metadata->directEndpoints.clear();
    saveMetadata(*metadata);
    return true;
}

}  // namespace DirectPairingStore

}  // namespace pairing
