/*
 * Gives a capture test a sound server and an application data folder of its own, and helps it to
 * choose sources and find files. SetUp redirects the data folder before creating it, so the
 * recordings folder and the paths built on it lie in the test's temporary folder. A failed step
 * there ends the test before its body runs.
 */
#include "capture/capture_fixture.h"

#include "capture/system_audio_capture.h"
#include "platform/paths.h"
#include "store/library_store.h"

using capture::AudioCaptureApplication;


namespace testing_support {

void CaptureTest::SetUp() {
    ASSERT_TRUE(sound.start()) << sound.error.toStdString();
    platform::paths::overrideAppDataFolder(data.path());
    ASSERT_TRUE(platform::paths::ensureAppDataFolder());
}

QString CaptureTest::recordings() const { return store::recordingsDirectory(); }

std::optional<AudioCaptureApplication> CaptureTest::applicationNamed(const QString& name) {
    std::optional<AudioCaptureApplication> found;
    // The result of the wait is dropped: after a timeout `found` is still empty, which tells the
    // caller. A failed listing counts as not there yet and is tried again.
    pumpUntil([&] {
        const auto listed = run(capture::SystemAudioCapture::availableApplications());
        if (listed) {
            for (const auto& application : *listed) {
                if (application.name == name) found = application;
            }
        }
        if (!found) spin(50);
        return found.has_value();
    });
    return found;
}

capture::RecordingController::StartOptions CaptureTest::sources(bool microphone, bool systemAudio,
                                                       std::optional<AudioCaptureApplication> application) {
    capture::RecordingController::StartOptions options;
    options.microphone = microphone;
    options.systemAudio = systemAudio;
    options.application = std::move(application);
    return options;
}

QStringList CaptureTest::segmentPaths(const capture::CaptureTrackDraft& track) const {
    QStringList paths;
    for (const QString& name : track.segmentFilenames) paths << inRecordings(name);
    return paths;
}

}  // namespace testing_support
