#pragma once
// Tests of the capture: a sound server of their own, the application data folder in a fresh
// temporary folder, and helpers to wait with the event loop running.

#include "capture/capture_draft.h"
#include "capture/recording_controller.h"
#include "capture/sound_server_fixture.h"
#include "common/testing.h"

#include <QString>
#include <gtest/gtest.h>
#include <optional>

namespace testing_support {

// Keeps the event loop turning for `ms`, while the capture records.
inline void spin(int ms) { pumpUntil([] { return false; }, ms); }

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The recordings folder of this test's application data folder.
    QString recordings() const;
    QString inRecordings(const QString& name) const { return recordings() + QLatin1Char('/') + name; }
    // The application with this name as the capture lists it, once it plays.
    std::optional<capture::AudioCaptureApplication> applicationNamed(const QString& name);
    static capture::RecordingController::StartOptions sources(bool microphone, bool systemAudio,
                                                     std::optional<capture::AudioCaptureApplication> application = std::nullopt);
    // Paths of a track's segment files.
    QStringList segmentPaths(const capture::CaptureTrackDraft& track) const;

    SoundServerFixture sound;
    TempFolder data;
    TempFolder media;  // test sounds
};

}  // namespace testing_support
