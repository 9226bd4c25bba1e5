// System and application audio against a real sound server: which applications are listed,
// that one application's track holds only its sound, and the ways a capture cannot start or
// breaks off.

#include "capture/capture_fixture.h"
#include "capture/system_audio_capture.h"
#include "store/library_store.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <numbers>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/prctl.h>
#include <csignal>
#include <thread>

using capture::AudioCaptureApplication;
using capture::RecordingController;
using capture::SystemAudioCapture;

using namespace testing_support;

namespace {

class ApplicationAudio : public CaptureTest {};

// This test process playing a tone of its own, as the application itself would.
class OwnPlayback {
public:
    // Opens a mono float stream at 44,100 Hz and lets one thread feed it. When the server refuses
    // the stream, the expectation records the failure and the constructor returns before any
    // thread exists, so the destructor then has nothing to join or free.
    explicit OwnPlayback(double frequency) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 44100, 1};
        int error = 0;
        m_stream = pa_simple_new(nullptr, "Eigene Wiedergabe", PA_STREAM_PLAYBACK, nullptr, "Ton", &spec, nullptr, nullptr, &error);
        EXPECT_TRUE(m_stream) << pa_strerror(error);
        if (!m_stream) return;
        m_thread = std::thread([this, frequency] {
            // 441 samples are 10 ms at 44,100 Hz. The blocking write paces the loop, and m_stop is
            // looked at once per block, so a stop takes effect after a block at the latest.
            std::vector<float> block(441);
            qint64 n = 0;
            while (!m_stop) {
                // The sample counter runs on from block to block, which keeps the phase
                // continuous. Starting each block at zero would click at the borders for
                // frequencies that have no whole number of periods in 10 ms; 500 Hz happens to
                // have exactly five.
                for (float& s : block) s = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n++) / 44100));
                if (pa_simple_write(m_stream, block.data(), block.size() * sizeof(float), nullptr) < 0) break;
            }
        });
    }
    // The order matters: the thread writes to m_stream until it has been joined, so the stream may
    // be freed only after that. Without the join the std::thread member would also end the program
    // when it is destroyed while joinable.
    ~OwnPlayback() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_stream) pa_simple_free(m_stream);
    }

private:
    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Depends on the data folder that SetUp redirects, so it gives the test's own path only from
// inside a running test.
QString trackPath(const QUuid& id) {
    return store::recordingsDirectory() + QLatin1Char('/') + capture::trackFileName(id);
}

}  // namespace

// "Sprecher 10" is started first, yet "Sprecher 2" must be listed first. The order is by name with
// numbers read as numbers; a plain character comparison would put "10" before "2". The tone of
// this process plays throughout, so its absence from the list means something.
TEST_F(ApplicationAudio, ListsPlayingApplicationsByNameWithoutThisProcess) {
    OwnPlayback own(500);
    QProcess* ten = sound.playAsApplication(sineWav(media.path(), "sine", 1000, 60), QStringLiteral("Sprecher 10"));
    QProcess* two = sound.playAsApplication(speechWav(media.path(), "speech", 60), QStringLiteral("Sprecher 2"));
    // Both waits are needed before the list is taken: a player's process exists before its stream
    // is known to the server, and an early list could be short.
    ASSERT_TRUE(applicationNamed(QStringLiteral("Sprecher 2")));
    ASSERT_TRUE(applicationNamed(QStringLiteral("Sprecher 10")));
    const auto listed = run(SystemAudioCapture::availableApplications());
    ASSERT_TRUE(listed.ok()) << listed.errorMessage().toStdString();
    ASSERT_EQ(listed->size(), 2) << "only the two players, never this process";
    EXPECT_EQ(listed->at(0), (AudioCaptureApplication{static_cast<qint32>(two->processId()), QStringLiteral("pacat"), QStringLiteral("Sprecher 2")}));
    EXPECT_EQ(listed->at(1), (AudioCaptureApplication{static_cast<qint32>(ten->processId()), QStringLiteral("pacat"), QStringLiteral("Sprecher 10")}));
}

// The three sounds can be told apart in a recording: a player's tone at 1000 Hz, this process's
// tone at 500 Hz, and the speech of the one chosen application.
TEST_F(ApplicationAudio, OneApplicationsTrackHoldsOnlyItsSoundAndTheSystemTrackHoldsAll) {
    sound.playAsApplication(sineWav(media.path(), "sine", 1000, 60), QStringLiteral("Sprecher 10"));
    sound.playAsApplication(speechWav(media.path(), "speech", 60), QStringLiteral("Sprecher 2"));
    const auto speaker = applicationNamed(QStringLiteral("Sprecher 2"));
    ASSERT_TRUE(speaker);
    ASSERT_TRUE(applicationNamed(QStringLiteral("Sprecher 10")));
    OwnPlayback own(500);  // the system track hears this process too: a monitor cannot leave one client out

    RecordingController controller;
    run(controller.startCapture(sources(false, true, speaker)));
    ASSERT_TRUE(controller.isRecording()) << controller.errorMessageText().toStdString();
    spin(4000);
    const auto result = run(controller.finishDraft());
    ASSERT_TRUE(result) << controller.errorMessageText().toStdString();
    ASSERT_EQ(result->tracks.size(), 2);
    EXPECT_EQ(result->tracks[1].label, "Sprecher 2");

    const auto system = decodedMono(trackPath(result->tracks[0].id));
    const auto application = decodedMono(trackPath(result->tracks[1].id));
    // Of the 4 s waited at least 3 s, or 132,300 samples, must have arrived; the rest is margin
    // for a slow start.
    ASSERT_GT(application.size(), 44100u * 3);
    const double speech = rms(application);
    EXPECT_GT(speech, 0.02);
    const double systemTone = tonePower(system, 1000);
    EXPECT_GT(decibels(systemTone), -30);
    // The limit is relative to the same tone in the system track, so the level at which the server
    // mixes does not decide the outcome.
    EXPECT_LT(decibels(tonePower(application, 1000)), decibels(systemTone) - 40);
    EXPECT_GT(decibels(tonePower(system, 500)), -30);
    EXPECT_LT(decibels(tonePower(application, 500)), decibels(tonePower(system, 500)) - 40);
    // Beside the two tones the system track carries the speech as well.
    const double rest = rms(system) * rms(system) - systemTone / 2 - tonePower(system, 500) / 2;
    // A sine of amplitude a has the mean square a²/2, which is why half of each tone power is
    // taken from the system track's mean square. What is left is compared with the speech's own:
    // at an rms of 0.1 that is 0.01, so the rest must exceed 0.003.
    EXPECT_GT(rest, 0.3 * speech * speech);
}

// A chosen application is bound to its process, not to its name: the restarted player has the same
// name and binary but another process id, and the old choice must not slip over to it.
TEST_F(ApplicationAudio, AnApplicationThatWasRestartedIsUnavailable) {
    const QString wav = speechWav(media.path(), "speech", 60);
    QProcess* first = sound.playAsApplication(wav, QStringLiteral("Sprecher 2"));
    const auto chosen = applicationNamed(QStringLiteral("Sprecher 2"));
    ASSERT_TRUE(chosen);
    sound.stopPlayer(first);
    sound.playAsApplication(wav, QStringLiteral("Sprecher 2"));
    // Waits until the new process is listed. Otherwise the start below could fail just because
    // nothing of that name is playing, which would prove nothing about the changed id.
    ASSERT_TRUE(pumpUntil([&] {
        const auto again = applicationNamed(QStringLiteral("Sprecher 2"));
        return again && again->processIdentifier != chosen->processIdentifier;
    }));

    SystemAudioCapture direct;
    const auto started = run(direct.start(inRecordings("direct.m4a"), chosen));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, "applicationUnavailable");
    EXPECT_EQ(started.errorMessage(), capture::applicationUnavailableText());

    // Its only source gone, the capture does not exist: nothing waits to be resumed or finished.
    RecordingController controller;
    run(controller.startCapture(sources(false, false, chosen)));
    EXPECT_FALSE(controller.isRecording());
    EXPECT_FALSE(controller.isPaused());
    EXPECT_FALSE(controller.hasRecoverableCapture());
    EXPECT_FALSE(controller.draft());
    EXPECT_FALSE(QFileInfo::exists(inRecordings(capture::kDraftFileName)));
    EXPECT_EQ(controller.errorMessageText(), "Die Aufnahme konnte nicht gestartet werden: " + capture::applicationUnavailableText());
}

// The cases take the sound server apart step by step, first its output and then the server itself,
// so they cannot be reordered.
TEST_F(ApplicationAudio, WithoutSoundWithoutOutputAndWithoutServerTheCaptureSaysWhy) {
    // A client that plays nothing: the capture starts, and its stop finds no audio and no file.
    QProcess listener;
    // Runs in the child before the program is executed. The kernel then kills the listener when
    // its parent dies, so a crashed test leaves no process behind.
    listener.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    listener.start(QStringLiteral("pactl"), {QStringLiteral("--server=") + sound.address(), QStringLiteral("subscribe")});
    ASSERT_TRUE(listener.waitForStarted());
    // Put together by hand from the process id, because applicationNamed waits for an application
    // that plays.
    const AudioCaptureApplication silent{static_cast<qint32>(listener.processId()), QStringLiteral("pactl"), QStringLiteral("pactl")};
    SystemAudioCapture quiet;
    const QString path = inRecordings("quiet.m4a");
    // waitForStarted tells only that the program runs, not that it has reached the sound server.
    // Until it is a client there the start fails, so it is tried again.
    ASSERT_TRUE(pumpUntil([&] { return run(quiet.start(path, silent)).ok(); }));
    spin(500);
    auto stopped = run(quiet.stop());
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code, "noAudioSamples");
    EXPECT_EQ(stopped.errorMessage(), capture::noAudioSamplesText());
    EXPECT_FALSE(QFileInfo::exists(path));
    listener.kill();
    listener.waitForFinished();

    SystemAudioCapture never;
    // Stopping a capture that was not started gives the same error as one that heard nothing, so
    // callers need no case of their own for it.
    EXPECT_EQ(run(never.stop()).error().code, "noAudioSamples");

    // No output device at all.
    sound.pactl({"unload-module", "module-loopback"});
    // Given a name instead of an index, pactl unloads each instance of the module, however many
    // were loaded.
    sound.pactl({"unload-module", "module-null-sink"});
    SystemAudioCapture noOutput;
    const auto started = run(noOutput.start(inRecordings("none.m4a"), std::nullopt));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, "noDisplay");
    EXPECT_EQ(started.errorMessage(), "Für die Systemaudio-Aufnahme wurde kein Audioausgang gefunden.");

    // No sound server.
    sound.kill();
    const auto listed = run(SystemAudioCapture::availableApplications());
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.errorMessage(), "Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar.");
    RecordingController controller;
    run(controller.startCapture(sources(true, true)));
    EXPECT_FALSE(controller.isRecording());
    EXPECT_FALSE(controller.draft());
    // The segment names begin with a dot. Without QDir::Hidden the listing would leave them out
    // and the check would pass whatever lay there.
    EXPECT_TRUE(QDir(recordings()).entryList({".capture-*", capture::kDraftFileName}, QDir::Files | QDir::Hidden).isEmpty());
    // Two sources with one reason: said once, with what to do.
    EXPECT_EQ(controller.errorMessageText(),
              "Die Aufnahme konnte nicht gestartet werden: Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar. "
              "Starte PulseAudio oder PipeWire (etwa durch eine neue Anmeldung) und starte die Aufnahme dann noch einmal.");
}

TEST_F(ApplicationAudio, AKilledSoundServerPausesTheCaptureAndKeepsWhatWasRecorded) {
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 90));
    sound.playAsApplication(speechWav(media.path(), "app", 90), QStringLiteral("Sprecher 2"));
    const auto speaker = applicationNamed(QStringLiteral("Sprecher 2"));
    ASSERT_TRUE(speaker);
    RecordingController controller;
    run(controller.startCapture(sources(true, true, speaker)));
    ASSERT_TRUE(controller.isRecording()) << controller.errorMessageText().toStdString();
    spin(2500);

    sound.kill();
    // Nobody asks for this pause; the controller reaches it by itself through the event loop. The
    // wait also covers the stopping, because the segment files are read right afterwards.
    ASSERT_TRUE(pumpUntil([&] { return controller.isPaused() && !controller.isStopping(); }));
    EXPECT_FALSE(controller.isRecording());
    EXPECT_TRUE(controller.hasRecoverableCapture());
    EXPECT_EQ(controller.errorMessageText(), "Die Audioaufnahme wurde unterbrochen und pausiert. Du kannst sie fortsetzen. "
                                             "Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar.");
    for (const auto& track : controller.draft()->tracks) {
        SCOPED_TRACE(track.label.toStdString());
        // 66,150 frames are 1.5 s of the 2.5 s waited, which leaves a second for starting and for
        // what was still on its way when the server died.
        EXPECT_GT(decodedFrames(segmentPaths(track).last(), true), 44100 * 3 / 2);
    }

    // Resuming needs the server; finishing does not.
    run(controller.resume());
    // A failed resume must fall back to the pause it came from, with the capture still there to
    // finish.
    EXPECT_TRUE(controller.isPaused());
    EXPECT_EQ(controller.errorMessageText(), "Die Aufnahme konnte nicht fortgesetzt werden: "
                                             "Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar. Starte PulseAudio oder "
                                             "PipeWire (etwa durch eine neue Anmeldung) und starte die Aufnahme dann noch einmal.");
    // Finishing works on the segment files already on disk, so it succeeds for the three tracks
    // with the server gone.
    const auto result = run(controller.finishDraft());
    ASSERT_TRUE(result) << controller.errorMessageText().toStdString();
    EXPECT_EQ(result->tracks.size(), 3);
}
