#include "backup/archive/speaker_profiles.h"

#include "speakers/profile_management.h"

#include <mutex>

namespace backup::archive {

namespace {

std::mutex providerMutex;
std::shared_ptr<SpeakerProfileArchive>& provider() {
    static std::shared_ptr<SpeakerProfileArchive> p = std::make_shared<ServiceSpeakerProfiles>();
    return p;
}

}  // namespace

SpeakerProfileArchive& speakerProfiles() {
    std::lock_guard lock(providerMutex);
    return *provider();
}

void setSpeakerProfiles(std::shared_ptr<SpeakerProfileArchive> p) {
    std::lock_guard lock(providerMutex);
    provider() = p ? std::move(p) : std::make_shared<ServiceSpeakerProfiles>();
}

platform::Expected<QByteArray> ServiceSpeakerProfiles::exportArchive() { return speakers::exportProfileArchive(); }
platform::Expected<QByteArray> ServiceSpeakerProfiles::exportSettings() { return speakers::profileSettingsSnapshot(); }
platform::Status ServiceSpeakerProfiles::importSettings(const QByteArray& data) { return speakers::restoreProfileSettings(data); }
platform::Status ServiceSpeakerProfiles::verifyArchive(const QByteArray& data) { return speakers::verifyProfileArchive(data); }
platform::Status ServiceSpeakerProfiles::installArchive(const QByteArray& data) { return speakers::restoreProfileArchive(data); }

}  // namespace backup::archive
