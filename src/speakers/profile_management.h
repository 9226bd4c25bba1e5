#pragma once
// What the user does with the voice profiles as a whole: the profiler status, deleting and
// renaming people, resetting the profiles with a backup, deleting everything, and the archive
// document that carries the whole speaker-profile state in the database archives. Each runs on
// the profile service (profile_service.h), which the screens, the API and the archives go through.

#include "platform/coding_fields.h"
#include "platform/result.h"
#include "speakers/profile_store.h"
#include "speakers/profiler_settings.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace speakers {

// The whole state: each model's store as plain JSON, the configuration, people, thresholds and
// the last run.
struct ProfileArchivePayload {
    QMap<QString, QByteArray> profilesByModel;
    SpeakerProfilerConfiguration configuration;
    QStringList people;
    QMap<QString, float> thresholds;
    std::optional<QDateTime> lastRunAt;

    static constexpr auto codingFields() {
        using S = ProfileArchivePayload;
        return std::tuple{coding::field("profilesByModel", &S::profilesByModel), coding::field("configuration", &S::configuration),
                          coding::field("people", &S::people), coding::field("thresholds", &S::thresholds),
                          coding::field("lastRunAt", &S::lastRunAt)};
    }
};

// Of the given model, or of the configured one. Never fails (an unreadable store is empty).
SpeakerProfilerStatus profilerStatus(const std::optional<QString>& model = std::nullopt);

// Removes the person's profiles (names compared without case and accents) from one model's
// store or from all; true when a store changed.
platform::Expected<bool> deletePerson(const QString& name, const std::optional<QString>& model = std::nullopt);
// Renames the person in every store, merging into an existing person of the new name (whose
// entries win a clash), and in the people list. Blank names change nothing.
platform::Status addOrRenamePerson(const QString& oldName, const QString& newName);
// The count-weighted sum of two vectors, normalised; b when a is empty or of another length.
VoiceVector mergeProfileEmbeddings(const VoiceVector& a, int m, const VoiceVector& b, int n);
// Backs every store up ("profiles-backup-<seconds>.enc", "-2" before the extension for a second
// one in the same second), empties it and removes the thresholds.
platform::Status resetProfilesWithBackup();
// Deletes every store, backup and key, the older store and its key, the thresholds and people.
platform::Status deleteAllProfiles();

platform::Expected<QByteArray> exportProfileArchive();
platform::Status restoreProfileArchive(const QByteArray& document);
// Whether restoreProfileArchive would take the document: decoded as it decodes it, with every
// model's store checked. Changes nothing.
platform::Status verifyProfileArchive(const QByteArray& document);
platform::Status restoreProfileSettings(const QByteArray& document);
platform::Expected<QByteArray> profileSettingsSnapshot();

}  // namespace speakers
