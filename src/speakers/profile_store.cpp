/*
 * Keeps each model's voice profiles in one encrypted file, with the key in the keychain. Saving
 * turns the store into JSON, seals it and replaces the file atomically; loading takes the same
 * steps backwards. A model's key is made when it is first asked for, be it by a save or a load.
 * For campplus, a missing file is filled once from an older store that has a key of its own.
 */
#include "speakers/profile_store.h"

#include "platform/cipher.h"
#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/keychain/keychain.h"
#include "platform/paths.h"
#include "speakers/profiler_settings.h"
#include "speakers/speaker_logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <cstring>

namespace speakers {

namespace {

// Used for writing and reading alike: files already on disk have to be read with the options they
// were written with.
const coding::Options kStoreCoding{coding::DateStrategy::ReferenceSeconds, true};
// Keychain statuses of the errors, in the numbering the profile texts have always shown.
constexpr qsizetype kKeyBytes = 32;
constexpr int kStatusNotAvailable = -25291;
constexpr int kStatusDuplicateItem = -25299;
constexpr int kStatusParameter = -50;

platform::Expected<ProfileStore> readStore(const QString& path, const QByteArray& key) {
    auto bytes = platform::files::readAll(path);
    if (!bytes) return bytes.error();
    auto plain = openProfiles(*bytes, key);
    if (!plain) return plain.error();
    return decodeProfileStore(*plain);
}

}  // namespace

platform::Error keychainError(int status) {
    return platform::Error(QStringLiteral("Der Schlüssel für lokale Sprecherprofile konnte nicht im Schlüsselbund gespeichert werden (") +
                               QString::number(status) + QStringLiteral(")."),
                           QString::fromLatin1(kKeychainError));
}

platform::Error encryptionFailed() {
    return platform::Error(QStringLiteral("Die Sprecherprofile konnten nicht sicher verschlüsselt werden."), QString::fromLatin1(kEncryptionFailed));
}

// An encoding failure comes back as an empty array, not as an error; saveProfiles therefore
// encodes for itself and reports the message.
QByteArray encodeProfileStore(const ProfileStore& store) {
    auto json = coding::encode(store, kStoreCoding);
    return json ? coding::serialize(*json) : QByteArray();
}

platform::Expected<ProfileStore> decodeProfileStore(const QByteArray& json) {
    auto parsed = coding::parse(json);
    if (!parsed) return platform::Error(QStringLiteral("Die Sprecherprofile sind beschädigt: ") + parsed.errorMessage(), QStringLiteral("decoding"));
    // The store is a map, so its JSON root has to be an object; an array or a number is refused
    // before decoding.
    if (!parsed->isObject()) return platform::Error(QStringLiteral("Die Sprecherprofile sind beschädigt."), QStringLiteral("decoding"));
    auto store = coding::decode<ProfileStore>(*parsed, kStoreCoding);
    if (!store) return platform::Error(QStringLiteral("Die Sprecherprofile sind beschädigt: ") + store.errorMessage(), QStringLiteral("decoding"));
    return *store;
}

QString profileStoreFolder(const QString& model) {
    return platform::paths::appDataFolder() + QStringLiteral("/SpeakerProfiles/rudore-macclient/") + model;
}

// Asking for the path also creates the folder, open to its owner only, so a caller can write there
// at once. Even a mere load can therefore fail on the folder.
platform::Expected<QString> profileStorePath(const QString& model) {
    const QString folder = profileStoreFolder(model);
    if (auto made = platform::files::makeFolder(folder, 0700, true); !made) return made.error();
    return QString(folder + QStringLiteral("/profiles.enc"));
}

QStringList removeLeftoverProfileTemporaries() {
    QStringList removed;
    // Uses profileStoreFolder rather than profileStorePath, so that cleaning up creates no
    // folders.
    for (const QString& model : knownSpeakerEmbeddingModels()) {
        for (const QString& name : platform::files::removeLeftoverTemporaries(profileStoreFolder(model))) removed << model + QLatin1Char('/') + name;
    }
    return removed;
}

QString profileKeyService(const QString& model) { return legacyProfileKeyService() + QLatin1Char('.') + model; }
QString legacyProfileKeyService() { return QString::fromLatin1(platform::paths::kAppId) + QStringLiteral(".Mac.speaker-profiles.rudore-macclient"); }

// The older store lies beside the application's data folder, not in it: dir() gives the parent, so
// /x/share/App leads to /x/share/QuillbergcastMac.
QString legacyProfileStorePath() {
    QDir dataHome = QFileInfo(platform::paths::appDataFolder()).dir();
    return dataHome.filePath(QStringLiteral("QuillbergcastMac/SpeakerProfiles/rudore-macclient.profiles.enc"));
}

platform::Expected<QByteArray> profileVaultKey(const QString& model) {
    auto& keychain = platform::Keychain::shared();
    const QString service = profileKeyService(model), account = QString::fromLatin1(kProfileKeyAccount);
    auto stored = keychain.get(service, account);
    if (stored && stored->has_value()) {
        // A key of the wrong length is reported and left in place; a new one in its stead could
        // not open the file sealed earlier.
        if ((*stored)->size() != kKeyBytes) return keychainError(kStatusParameter);
        return **stored;
    }
    auto fresh = platform::crypto::randomBytes(kKeyBytes);
    if (!fresh) return encryptionFailed();
    if (auto set = keychain.set(service, account, *fresh); !set) {
        qCWarning(lcSpeakerProfiles, "profile key not stored: %s", qUtf8Printable(set.errorMessage()));
        return keychainError(kStatusNotAvailable);
    }
    // The keychain replaces rather than adds: read the key back, so two writers cannot each seal
    // with a key of their own.
    auto back = keychain.get(service, account);
    if (!back || !back->has_value() || **back != *fresh) return keychainError(kStatusDuplicateItem);
    return *fresh;
}

void deleteProfileVaultKey(const QString& model) {
    (void)platform::Keychain::shared().remove(profileKeyService(model), QString::fromLatin1(kProfileKeyAccount));
}

void deleteLegacyProfileVaultKey() {
    (void)platform::Keychain::shared().remove(legacyProfileKeyService(), QString::fromLatin1(kProfileKeyAccount));
}

// The sealed form is the nonce followed by ciphertext and tag, which openProfiles takes apart by
// the same sizes. With a 12-byte nonce and a 16-byte tag, 100 bytes of JSON become 128.
platform::Expected<QByteArray> sealProfiles(const QByteArray& plain, const QByteArray& key) {
    if (key.size() != kKeyBytes) return encryptionFailed();
    // Drawn anew for each seal, because GCM loses its protection when a nonce is used twice with
    // the same key.
    auto nonce = platform::crypto::randomBytes(platform::crypto::kGcmNonceBytes);
    if (!nonce) return encryptionFailed();
    platform::crypto::SecretBytes secret(key.size());
    std::memcpy(secret.data(), key.constData(), size_t(key.size()));
    QByteArray out = *nonce;
    out.resize(nonce->size() + plain.size() + platform::crypto::kGcmTagBytes);
    if (!platform::crypto::aes256GcmSeal(secret, *nonce, {}, plain, out.data() + nonce->size())) return encryptionFailed();
    return out;
}

platform::Expected<QByteArray> openProfiles(const QByteArray& sealed, const QByteArray& key) {
    const qsizetype overhead = platform::crypto::kGcmNonceBytes + platform::crypto::kGcmTagBytes;
    // Checked first, as the size of the plain text below would otherwise turn negative. Exactly
    // nonce plus tag is accepted and stands for an empty plain text.
    if (sealed.size() < overhead)
        return platform::Error(QStringLiteral("Die Sprecherprofil-Datei ist zu kurz, um verschlüsselte Daten zu enthalten."),
                               QString::fromLatin1(kIncorrectParameterSize));
    if (key.size() != kKeyBytes) return keychainError(kStatusParameter);
    platform::crypto::SecretBytes secret(key.size());
    std::memcpy(secret.data(), key.constData(), size_t(key.size()));
    QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
    // Both views point into `sealed` without copying, so it has to outlive the call that opens
    // them.
    const QByteArrayView nonce(sealed.constData(), platform::crypto::kGcmNonceBytes);
    const QByteArrayView body(sealed.constData() + platform::crypto::kGcmNonceBytes, sealed.size() - platform::crypto::kGcmNonceBytes);
    // Opening fails for a wrong key as well as for a changed or cut file; the tag check cannot
    // tell them apart, and the buffer is dropped rather than returned.
    if (!platform::crypto::aes256GcmOpen(secret, nonce, {}, body, plain.data()))
        return platform::Error(QStringLiteral("Die Sprecherprofile konnten nicht entschlüsselt werden (Authentifizierung fehlgeschlagen)."),
                               QString::fromLatin1(kAuthenticationFailure));
    return plain;
}

// The file is touched only after encoding and sealing succeeded, and then replaced atomically, so
// a failure on the way leaves the previous store readable.
platform::Status saveProfiles(const ProfileStore& store, const QString& path, const QByteArray& key) {
    auto json = coding::encode(store, kStoreCoding);
    if (!json) return platform::Error(json.errorMessage(), QStringLiteral("encoding"));
    auto sealed = sealProfiles(coding::serialize(*json), key);
    if (!sealed) return sealed.error();
    if (auto made = platform::files::makeFolder(QFileInfo(path).absolutePath(), 0700, true); !made) return made.error();
    return platform::files::writeAtomically(path, *sealed, 0600);
}

// Does not raise the profile generation; a caller that changes profiles has to do so after the
// save, as saveAndCount does.
platform::Status saveModelProfiles(const QString& model, const ProfileStore& store) {
    auto path = profileStorePath(model);
    if (!path) return path.error();
    auto key = profileVaultKey(model);
    if (!key) return key.error();
    return saveProfiles(store, *path, *key);
}

platform::Expected<ProfileStore> loadProfiles(const QString& model) {
    auto path = profileStorePath(model);
    if (!path) return path.error();
    if (QFileInfo::exists(*path)) {
        auto key = profileVaultKey(model);
        if (!key) return key.error();
        // The file is looked for again because it may have gone while the key was being fetched;
        // that counts as no profiles, not as a read error.
        if (!QFileInfo::exists(*path)) return ProfileStore();
        return readStore(*path, *key);
    }
    // Only campplus has an older store to take over; for other models a missing file simply means
    // no profiles yet.
    if (model != QLatin1String("campplus")) return ProfileStore();
    const QString legacy = legacyProfileStorePath();
    auto legacyKey = platform::Keychain::shared().get(legacyProfileKeyService(), QString::fromLatin1(kProfileKeyAccount));
    // Without both the older key and the older file there is nothing to take over, and the result
    // is an empty store.
    if (!legacyKey || !legacyKey->has_value() || !QFileInfo::exists(legacy)) return ProfileStore();
    auto migrated = readStore(legacy, **legacyKey);
    if (!migrated) return migrated.error();
    auto key = profileVaultKey(model);
    if (!key) return key.error();
    // The profiles are sealed again under the model's own key. The older file and key stay, but
    // from now on the new file is found first, so this happens once. If the save fails, the next
    // load tries again.
    if (auto saved = saveProfiles(*migrated, *path, *key); !saved) return saved.error();
    // Taking the profiles over changes the stored state although the caller only asked to load.
    bumpProfileGeneration();
    return migrated;
}

}  // namespace speakers
