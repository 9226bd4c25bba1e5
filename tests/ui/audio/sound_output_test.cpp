// The program's player on a private PulseAudio daemon with a paced null sink: positions as
// the server plays them, a stop at a given frame, the end of the file, a daemon that goes away
// during playback, and no daemon at all.

#include "capture/pulse_daemon.h"
#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/file_player.h"
#include "ui/audio/audio_player_controller.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <csignal>
#include <gtest/gtest.h>

using platform::audio::FilePlayer;
using testing_support::TempFolder;

namespace {

// Writes a mono file of constant samples at 44100 Hz; 3 s make 132300 samples. The name is fixed,
// so a second call in the same folder writes to the same path.
QString toneFile(TempFolder& folder, double seconds) {
    const QString path = folder.file(QStringLiteral("ton.wav"));
    std::vector<float> samples(static_cast<size_t>(seconds * 44100), 0.1f);
    EXPECT_TRUE(testing_support::writeWav(path, samples, 44100, 1).ok());
    return path;
}

// Gives each test its own sound server. The folder is declared before the process, so members are
// destroyed in the order that keeps the folder until the process object is gone.
class SoundOutput : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = testing_support::startPulseDaemon(daemonFolder.path());
        ASSERT_TRUE(started.ok()) << started.errorMessage().toStdString();
        daemon = std::move(*started);
    }
    void TearDown() override {
        // The pointer is null when the start failed, and the process may already be dead when a
        // test has killed it. Otherwise it is killed and waited for, so it does not run on into
        // the next test.
        if (daemon && daemon->state() != QProcess::NotRunning) {
            testing_support::signalProcess(*daemon, SIGKILL);
            daemon->waitForFinished(5000);
        }
    }
    TempFolder daemonFolder;
    TempFolder files;
    std::unique_ptr<QProcess> daemon;
};

}  // namespace

TEST_F(SoundOutput, PlaysPausesSeeksAndStopsAtAFrame) {
    const QString path = toneFile(files, 3);
    auto player = platform::audio::makeSoundServerPlayer();
    ASSERT_TRUE(player->open(path).ok());
    EXPECT_NEAR(player->duration(), 3, 1e-6);
    ASSERT_TRUE(player->play()) << player->outputProblem().toStdString();
    EXPECT_TRUE(player->isPlaying());
    // Waits on the reported position rather than on a fixed time, since the server may start
    // slowly.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return player->position() >= 0.5; }, 5000));
    player->pause();
    const double paused = player->position();
    EXPECT_GE(paused, 0.5);
    EXPECT_LT(paused, 1.5);
    // A condition that stays false makes this a plain wait of 300 ms with events handled; its
    // result is ignored on purpose.
    testing_support::pumpUntil([] { return false; }, 300);
    EXPECT_DOUBLE_EQ(player->position(), paused);  // the server played nothing more
    EXPECT_FALSE(player->isPlaying());

    player->setPosition(2.0);
    EXPECT_DOUBLE_EQ(player->position(), 2.0);
    EXPECT_FALSE(player->isPlaying());  // seeking does not start playback

    // A stop position: playback pauses at that very frame.
    player->setPosition(0.25);
    // At 44100 Hz, 0.75 s is exactly frame 33075, so the position can be compared without a
    // tolerance.
    player->setStopPosition(0.75);
    // The spy must exist before playback starts, or an early signal would be missed.
    QSignalSpy boundary(player.get(), &FilePlayer::boundaryReached);
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return boundary.count() == 1; }, 5000));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_DOUBLE_EQ(player->position(), 0.75);

    // The file's last second plays to its end.
    player->setStopPosition(std::nullopt);
    // With the stop position cleared, one second of the three is left to play.
    player->setPosition(2.0);
    QSignalSpy finished(player.get(), &FilePlayer::finished);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(player->play());
    ASSERT_TRUE(testing_support::pumpUntil([&] { return finished.count() == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 800);  // paced: a second of audio takes about a second
    EXPECT_FALSE(player->isPlaying());
    // Reaching the end of the file rewinds to 0, whereas a stop position leaves the player where
    // it stopped.
    EXPECT_DOUBLE_EQ(player->position(), 0);
}

// Half a second is played, from 1.0 to 1.5. Afterwards the position stays at the segment's end and
// the segment itself is forgotten, so it cannot limit a later playback.
TEST_F(SoundOutput, TheControllerPlaysASegmentToItsEnd) {
    const QString path = toneFile(files, 3);
    ui::audio::AudioPlayerController controller;
    controller.play(path, 1.0, 1.5);
    ASSERT_TRUE(controller.isPlaying()) << controller.outputProblem().toStdString();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !controller.isPlaying(); }, 5000));
    EXPECT_DOUBLE_EQ(controller.player()->position(), 1.5);
    EXPECT_EQ(controller.playbackSegmentEnd(), std::nullopt);
}

TEST_F(SoundOutput, ADaemonThatGoesAwayIsToldAndNothingHangs) {
    // 30 s is longer than all the waits before and after the kill together, so playback cannot end
    // simply because the file did.
    const QString path = toneFile(files, 30);
    auto controller = std::make_unique<ui::audio::AudioPlayerController>();
    controller->togglePlayback(path);
    ASSERT_TRUE(controller->isPlaying()) << controller->outputProblem().toStdString();
    // Sound must really be flowing before the server is killed; otherwise this would test a failed
    // start.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return controller->currentTime() > 0.2; }, 5000));
    testing_support::signalProcess(*daemon, SIGKILL);
    QElapsedTimer clock;
    clock.start();
    // Both signs are required: a problem is reported and the controller no longer counts as
    // playing.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !controller->outputProblem().isEmpty() && !controller->isPlaying(); }, 2000));
    EXPECT_LT(clock.elapsed(), 2000);
    // Going away (as on quitting) takes no time either.
    clock.restart();
    // Destroys the controller while its server is dead, which must not wait for an answer that
    // cannot come.
    controller.reset();
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(SoundOutputMissing, NoDaemonNoPlaybackAndASentence) {
    TempFolder nowhere;
    // The variable belongs to the whole process, so its old value is kept and put back at the end.
    // A null value means it was not set, which differs from set but empty.
    const QByteArray before = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", testing_support::pulseAddress(nowhere.path()).toUtf8());
    TempFolder files;
    const QString path = toneFile(files, 1);
    ui::audio::AudioPlayerController controller;
    controller.togglePlayback(path);
    // Called by hand because this test runs no event loop.
    controller.tick();
    EXPECT_FALSE(controller.isPlaying());
    EXPECT_TRUE(controller.outputProblem().startsWith(QStringLiteral("Keine Audioausgabe verfügbar")))
        << controller.outputProblem().toStdString();
    ASSERT_NE(controller.player(), nullptr);
    // The file is opened even without a sound output, so its length is known and seeking works.
    EXPECT_NEAR(controller.player()->duration(), 1, 1e-6);
    controller.seek(0.5);
    EXPECT_DOUBLE_EQ(controller.currentTime(), 0.5);
    if (before.isNull()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", before);
}
