#include "backup/archive/speaker_profiles.h"

#include "speakers/profile_management.h"
#include "speakers/profile_service.h"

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

// The archives run on a worker of the shared pool (export, staging) or at start-up before the
// window opens (restore): they wait for their turn on the profile service.
platform::Expected<QByteArray> ServiceSpeakerProfiles::exportArchive() {
    return speakers::ProfileService::shared().runAndWait([] { return speakers::exportProfileArchive(); });
}
platform::Expected<QByteArray> ServiceSpeakerProfiles::exportSettings() {
    return speakers::ProfileService::shared().runAndWait([] { return speakers::profileSettingsSnapshot(); });
}
platform::Status ServiceSpeakerProfiles::importSettings(const QByteArray& data) {
    return speakers::ProfileService::shared().runAndWait([data] { return speakers::restoreProfileSettings(data); });
}
// Decoding alone: it reads no file.
platform::Status ServiceSpeakerProfiles::verifyArchive(const QByteArray& data) { return speakers::verifyProfileArchive(data); }
platform::Status ServiceSpeakerProfiles::installArchive(const QByteArray& data) {
    return speakers::ProfileService::shared().runAndWait([data] { return speakers::restoreProfileArchive(data); });
}

}  // namespace backup::archive
