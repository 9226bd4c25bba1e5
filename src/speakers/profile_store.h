#pragma once
// The voice profiles: one encrypted store per speaker-embedding model, a JSON map from a
// person's name key to the profile, sealed with AES-256-GCM under a key kept in the keychain.
//
//   <data>/SpeakerProfiles/rudore-macclient/<model>/profiles.enc   nonce (12) | cipher text | tag (16)
//
// Nothing is cached: every operation reads the file again and every change writes it whole.
// The program runs these on the profile service (profile_service.h), one at a time; callers that
// change stores count the change with bumpProfileGeneration().

#include "platform/coding_fields.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QUuid>
#include <QVector>
#include <charconv>
#include <optional>

namespace coding {
// Vectors are 32-bit floats; each is written as the shortest text that reads back as it.
template <>
struct Codec<float> {
    static bool encode(const float& v, QJsonValue& out, Context& c) {
        if (!std::isfinite(v)) return c.fail(QStringLiteral("a non-finite number cannot be written"));
        char buffer[32];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        out = QByteArray(buffer, int(r.ptr - buffer)).toDouble();
        return true;
    }
    static bool decode(const QJsonValue& in, float& out, Context& c) {
        if (!in.isDouble()) return c.fail(QStringLiteral("expected a number"));
        out = static_cast<float>(in.toDouble());
        return true;
    }
};
}  // namespace coding

namespace speakers {

using VoiceVector = QVector<float>;

struct StoredVoiceProfile {
    QUuid id;
    QString name;
    VoiceVector embedding;
    int sampleCount = 0;
    QDateTime updatedAt;
    std::optional<QMap<QString, VoiceVector>> evidence;
    std::optional<VoiceVector> legacyEmbedding;
    std::optional<int> legacySampleCount;

    static constexpr auto codingFields() {
        using S = StoredVoiceProfile;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("name", &S::name),
                          coding::field("embedding", &S::embedding),
                          coding::field("sampleCount", &S::sampleCount),
                          coding::field("updatedAt", &S::updatedAt),
                          coding::field("evidence", &S::evidence),
                          coding::field("legacyEmbedding", &S::legacyEmbedding),
                          coding::field("legacySampleCount", &S::legacySampleCount)};
    }
    bool operator==(const StoredVoiceProfile& o) const { return coding::fieldsEqual(*this, o); }
};

// Name key → profile.
using ProfileStore = QMap<QString, StoredVoiceProfile>;

// Error codes beside the engine's `modelUnavailable` and `embeddingFailed`.
inline constexpr const char* kKeychainError = "keychain";
inline constexpr const char* kEncryptionFailed = "encryptionFailed";
inline constexpr const char* kAuthenticationFailure = "authenticationFailure";
inline constexpr const char* kIncorrectParameterSize = "incorrectParameterSize";
// "Der Schlüssel für lokale Sprecherprofile konnte nicht im Schlüsselbund gespeichert werden (<status>)."
platform::Error keychainError(int status);
platform::Error encryptionFailed();

// The store's JSON as written and read (dates as seconds since 2001, vectors as numbers).
QByteArray encodeProfileStore(const ProfileStore& store);
platform::Expected<ProfileStore> decodeProfileStore(const QByteArray& json);

// The model's folder (created 0700) and "profiles.enc" in it.
QString profileStoreFolder(const QString& model);
platform::Expected<QString> profileStorePath(const QString& model);
// "<app id>.Mac.speaker-profiles.rudore-macclient.<model>"; account "oikxzbk-rbors-oni".
QString profileKeyService(const QString& model);
QString legacyProfileKeyService();
inline constexpr const char* kProfileKeyAccount = "oikxzbk-rbors-oni";

// The model's 32-byte key, made (and read back) when there is none. A stored key of another
// length is an error: nothing is sealed or opened with it.
platform::Expected<QByteArray> profileVaultKey(const QString& model);
void deleteProfileVaultKey(const QString& model);
void deleteLegacyProfileVaultKey();

// Seals and opens the combined form.
platform::Expected<QByteArray> sealProfiles(const QByteArray& plain, const QByteArray& key);
platform::Expected<QByteArray> openProfiles(const QByteArray& sealed, const QByteArray& key);

// The model's profiles, empty when it has none. The "campplus" store takes the single store of
// earlier versions over once, when it has no file of its own.
platform::Expected<ProfileStore> loadProfiles(const QString& model);
// Encodes, seals and writes the store atomically (0600).
platform::Status saveProfiles(const ProfileStore& store, const QString& path, const QByteArray& key);
// The three steps of a save to a model's own file.
platform::Status saveModelProfiles(const QString& model, const ProfileStore& store);

// Removes what killed writes left in every model's folder (their temporary files, backups
// included); the names removed, each after its model. Only while no profile write can run: the
// profile service does it as its first piece of work.
QStringList removeLeftoverProfileTemporaries();

// "<data home>/QuillbergcastMac/SpeakerProfiles/rudore-macclient.profiles.enc".
QString legacyProfileStorePath();

}  // namespace speakers
