#pragma once
// A stand-in for the speaker profiles in the archive tests: it carries the profile files below
// "SpeakerProfiles/rudore-macclient" by file name and the settings under "speakerProfiling." as
// opaque values, so that a test can compare them byte for byte after a round trip.

#include "backup/archive/speaker_profiles.h"

namespace archive_test {

using backup::archive::SpeakerProfileArchive;

// The speaker profiles' state as one record. The archive carries its JSON as opaque bytes
// (dates as seconds since 2001-01-01, the form the speaker service writes).
struct SpeakerProfileArchivePayload {
    QMap<QString, QByteArray> profilesByModel;  // embedding model id -> that model's profiles
    QJsonValue configuration;
    QJsonValue people;
    QMap<QString, double> thresholds;
    std::optional<QDateTime> lastRunAt;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("profilesByModel", &SpeakerProfileArchivePayload::profilesByModel),
                          coding::field("configuration", &SpeakerProfileArchivePayload::configuration),
                          coding::field("people", &SpeakerProfileArchivePayload::people),
                          coding::field("thresholds", &SpeakerProfileArchivePayload::thresholds),
                          coding::field("lastRunAt", &SpeakerProfileArchivePayload::lastRunAt)};
    }
};
inline constexpr coding::Options kSpeakerPayloadCoding{coding::DateStrategy::ReferenceSeconds, false};

// The profile files of "SpeakerProfiles/rudore-macclient" (by file name) and the settings under
// "speakerProfiling.", taken and put back unchanged.
class FolderSpeakerProfiles final : public SpeakerProfileArchive {
public:
    static QString profilesFolder();
    platform::Expected<QByteArray> exportArchive() override;
    platform::Expected<QByteArray> exportSettings() override;
    platform::Status importSettings(const QByteArray& data) override;
    platform::Status verifyArchive(const QByteArray& data) override;
    platform::Status installArchive(const QByteArray& data) override;

    static constexpr const char* kConfigurationKey = "speakerProfiling.configuration";
    static constexpr const char* kPeopleKey = "speakerProfiling.people";
    static constexpr const char* kThresholdPrefix = "speakerProfiling.threshold.rudore-macclient.";
    static constexpr const char* kLastRunKey = "speakerProfiling.lastRun.rudore-macclient";

private:
    SpeakerProfileArchivePayload settingsPayload();
};


// Makes the stand-in the archives' provider.
void useFolderSpeakerProfiles();

}  // namespace archive_test
