/*
 * Drives AudioPlayerController with a fake player and a manual clock, so playback and ticks
 * advance when a test says so. Fixture::playOn moves the player and then the clock; the
 * controller's tick reads the new position and pauses, goes on to the next segment or ends the
 * sequence. The log is shared between the test and the players it creates: it counts opened files
 * and sets failures before a player exists. Tests build their own Fixture, so no playback state
 * passes from one to another.
 */
#include "fake_player.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/common/ui_testing.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using audio_testing::FakePlayer;
using audio_testing::FakePlayerLog;
using ui::audio::AudioPlayerController;

namespace {

// The speaker is fixed, so start and text are what tells two segments' ids apart.
records::TranscriptSegmentPayload segment(double start, std::optional<double> end, const QString& text = QStringLiteral("x")) {
    records::TranscriptSegmentPayload s;
    s.start = start;
    s.end = end;
    s.text = text;
    s.speaker = QStringLiteral("A");
    return s;
}

// The member order matters: the clock exists before the controller and outlives it, and the player
// factory reads log and duration. The factory captures this, so a Fixture must not be copied or
// moved.
struct Fixture {
    ui_testing::ScopedManualClock clock;
    std::shared_ptr<FakePlayerLog> log = std::make_shared<FakePlayerLog>();
    // Read when a player is created, so a test may still change it before the first playback.
    double duration = 60;
    AudioPlayerController controller{[this] { return std::make_unique<FakePlayer>(log, duration); }};
    // Null before the first load, after stop() and when a file does not open. Fetch it again after
    // such calls instead of keeping the pointer. The cast holds because the factory creates
    // nothing but FakePlayer.
    FakePlayer* player() { return static_cast<FakePlayer*>(controller.player()); }
    // Plays on and lets the tick see it.
    void playOn(double seconds) {
        // The player moves first; otherwise the tick fired by the clock would still see the old
        // position.
        if (player()) player()->advance(seconds);
        // 100 ms is one tick, however many seconds the player moved.
        clock.clock.advance(100ms);
    }
};

const QString kFile = QStringLiteral("/rec/a.m4a");
const QString kOther = QStringLiteral("/rec/b.m4a");

}  // namespace

TEST(AudioPlayerController, ToggleLoadsPausesAndResumesAtThePosition) {
    Fixture f;
    f.controller.togglePlayback(kFile);
    ASSERT_NE(f.player(), nullptr);
    EXPECT_TRUE(f.controller.isPlaying());
    EXPECT_TRUE(f.controller.tickRunning());
    EXPECT_EQ(f.controller.playbackSegmentEnd(), std::nullopt);
    f.playOn(3);
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 3);
    f.controller.togglePlayback(kFile);
    EXPECT_FALSE(f.controller.isPlaying());
    f.controller.togglePlayback(kFile);
    EXPECT_TRUE(f.controller.isPlaying());
    EXPECT_DOUBLE_EQ(f.player()->position(), 3);
    // Pausing and resuming kept the loaded player; the file was not opened a second time.
    EXPECT_EQ(f.log->opened, 1);
    // Another file: loaded anew and played from 0 without an end.
    f.controller.togglePlayback(kOther);
    EXPECT_EQ(f.player()->path(), kOther);
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 0);
    EXPECT_EQ(f.log->opened, 2);
}

TEST(AudioPlayerController, PlayTakesTheStartAndAnEndOnlyAfterIt) {
    struct Case {
        double start;
        std::optional<double> end;
        double position;
        std::optional<double> segmentEnd;
    };
    // The NaN row matters because NaN fails every ordered comparison: a plain test for a negative
    // start would let it through as a position.
    const Case cases[] = {
        {5, 8, 5, 8},
        {5, 5, 5, std::nullopt},   // an end not after the start plays to the end of the file
        {5, 4, 5, std::nullopt},
        {-2, 3, 0, 3},             // a negative start plays from 0; the end is kept as given
        {std::nan(""), std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.controller.play(kFile, c.start, c.end);
        EXPECT_DOUBLE_EQ(f.controller.currentTime(), c.position) << c.start;
        EXPECT_EQ(f.controller.playbackSegmentEnd(), c.segmentEnd) << c.start;
        EXPECT_TRUE(f.controller.isPlaying());
    }
}

TEST(AudioPlayerController, ASingleRangePausesAtItsEnd) {
    Fixture f;
    f.controller.play(kFile, 10, 12);
    // The end is handed to the player as well. Ticks come 100 ms apart, so the tick alone could
    // notice the end too late.
    EXPECT_EQ(f.player()->stopPosition(), std::optional<double>(12));
    f.playOn(1);
    EXPECT_TRUE(f.controller.isPlaying());
    // 11 + 1.5 would be 12.5, yet the position checked below is exactly 12.
    f.playOn(1.5);  // the player stops at 12 and the tick sees the end
    EXPECT_FALSE(f.controller.isPlaying());
    EXPECT_EQ(f.controller.playbackSegmentEnd(), std::nullopt);
    EXPECT_TRUE(f.controller.queuedSegments().isEmpty());
    EXPECT_DOUBLE_EQ(f.player()->position(), 12);
}

TEST(AudioPlayerController, ASequencePlaysItsSegmentsByStartAndForgetsItselfAtTheEnd) {
    Fixture f;
    // Out of order; one without an end and one whose end is not after its start are skipped.
    f.controller.playSequence(kFile, {segment(20, 22, QStringLiteral("c")), segment(5, 7, QStringLiteral("a")),
                                      segment(8, std::nullopt), segment(9, 9), segment(12, 13, QStringLiteral("b"))});
    ASSERT_TRUE(f.controller.sequenceID());
    // The three playable segments are left, ordered as 5–7, 12–13 and 20–22.
    EXPECT_EQ(f.controller.sequenceSegments().size(), 3);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(0));
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 5);
    // 5 + 2 reaches the end at 7, and the tick jumps over the gap to 12.
    f.playOn(2);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(1));
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 12);
    EXPECT_TRUE(f.controller.isPlaying());
    f.playOn(1);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(2));
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 20);
    // 20 + 2 ends the last segment, so the id, index, segments and queue are all cleared.
    f.playOn(2);
    EXPECT_FALSE(f.controller.isPlaying());
    EXPECT_FALSE(f.controller.sequenceID());
    EXPECT_FALSE(f.controller.sequenceIndex());
    EXPECT_TRUE(f.controller.sequenceSegments().isEmpty());
    EXPECT_TRUE(f.controller.queuedSegments().isEmpty());
}

TEST(AudioPlayerController, ASequenceWithoutPlayableSegmentsChangesNothing) {
    Fixture f;
    f.controller.playSequence(kFile, {segment(1, 3)});
    const auto running = f.controller.sequenceID();
    // Neither segment is playable: one has no end, the other ends before it starts. The call must
    // leave the running sequence as it is, down to its id.
    f.controller.playSequence(kFile, {segment(4, std::nullopt), segment(6, 5)});
    EXPECT_EQ(f.controller.sequenceID(), running);
    EXPECT_EQ(f.controller.sequenceSegments().size(), 1);
}

TEST(AudioPlayerController, StepsStayInsideTheSequence) {
    Fixture f;
    f.controller.playSequence(kFile, {segment(1, 2), segment(3, 4), segment(5, 6)});
    // Stepping back from the first segment keeps index 0.
    f.controller.stepSequence(-1);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(0));
    f.controller.stepSequence(+1);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(1));
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 3);
    f.controller.stepSequence(+1);
    // The step before this one reached index 2, the last. A further step neither ends the sequence
    // nor moves past it.
    f.controller.stepSequence(+1);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(2));
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 5);
    EXPECT_TRUE(f.controller.queuedSegments().isEmpty());
}

TEST(AudioPlayerController, TwoSegmentsWithOneIdPointAtTheFirst) {
    Fixture f;
    // Same model, start, speaker and text: the same id, whatever their ends.
    f.controller.playSequence(kFile, {segment(1, 2, QStringLiteral("gleich")), segment(1, 3, QStringLiteral("gleich"))});
    // The first segment ends at 2, so the second one now plays, as its end of 3 shows. The index
    // is looked up by id and finds the first match, so it stays 0.
    f.playOn(1);
    EXPECT_EQ(f.controller.sequenceIndex(), std::optional<int>(0));
    EXPECT_EQ(f.controller.playbackSegmentEnd(), std::optional<double>(3));
}

TEST(AudioPlayerController, SeeksTogglesAndStopsEndASequence) {
    // Each lambda has a type of its own, so std::function gives the table one element type. The
    // calls differ in what they do to playback but must leave the same cleared sequence state.
    const std::function<void(AudioPlayerController&)> endings[] = {
        [](AudioPlayerController& c) { c.seek(30); },
        [](AudioPlayerController& c) { c.togglePlayback(kFile); },
        [](AudioPlayerController& c) { c.stopSequence(); },
        [](AudioPlayerController& c) { c.resetSequence(); },
        [](AudioPlayerController& c) { c.stop(); },
    };
    for (const auto& end : endings) {
        Fixture f;
        f.controller.playSequence(kFile, {segment(1, 2), segment(3, 4)});
        ASSERT_TRUE(f.controller.sequenceID());
        end(f.controller);
        EXPECT_FALSE(f.controller.sequenceID());
        EXPECT_FALSE(f.controller.sequenceIndex());
        EXPECT_TRUE(f.controller.queuedSegments().isEmpty());
    }
}

TEST(AudioPlayerController, TheEndOfTheFileEndsASequenceAndShowsZero) {
    Fixture f;
    // Set before playSequence, because the factory passes the duration on when it creates the
    // player.
    f.duration = 10;
    f.controller.playSequence(kFile, {segment(9, 12), segment(20, 21)});
    f.playOn(2);  // the file ends at 10, before the segment's end
    EXPECT_FALSE(f.controller.isPlaying());
    EXPECT_DOUBLE_EQ(f.controller.currentTime(), 0);
    // The segment at 20 lies beyond the end of the file and is not tried.
    EXPECT_FALSE(f.controller.sequenceID());
    // Unlike after stop(), the player stays loaded and the tick goes on.
    EXPECT_NE(f.controller.player(), nullptr);
    EXPECT_TRUE(f.controller.tickRunning());
}

TEST(AudioPlayerController, StopUnloadsAndAToggleLoadsAgain) {
    Fixture f;
    f.controller.togglePlayback(kFile);
    f.controller.stop();
    EXPECT_EQ(f.controller.player(), nullptr);
    EXPECT_FALSE(f.controller.tickRunning());
    // No timer may be left on the clock once the player is unloaded.
    EXPECT_EQ(f.clock.clock.activeTimers(), 0);
    f.controller.togglePlayback(kFile);
    EXPECT_NE(f.controller.player(), nullptr);
    EXPECT_TRUE(f.controller.tickRunning());
    EXPECT_EQ(f.log->opened, 2);
}

TEST(AudioPlayerController, AFileThatDoesNotOpenLeavesNoPlayerAndNoSequence) {
    Fixture f;
    // Set through the log, since the player that will refuse the path does not exist yet.
    f.log->unopenable.insert(kOther);
    f.controller.playSequence(kOther, {segment(1, 2), segment(3, 4)});
    EXPECT_EQ(f.controller.player(), nullptr);
    EXPECT_FALSE(f.controller.isPlaying());
    // Nothing plays, so no speaker row may say it does.
    EXPECT_FALSE(f.controller.sequenceID());
    EXPECT_FALSE(f.controller.sequenceIndex());
}

TEST(AudioPlayerController, NoOutputIsToldAndLosingItStopsPlaying) {
    Fixture f;
    // Here the file opens but playback cannot start, so the controller has to keep a message for
    // the user.
    f.log->refuseStart = true;
    f.controller.play(kFile, 0);
    EXPECT_FALSE(f.controller.isPlaying());
    EXPECT_EQ(f.controller.outputProblem(), platform::audio::noAudioOutputText());
    f.log->refuseStart = false;
    f.controller.play(kFile, 0);
    EXPECT_TRUE(f.controller.isPlaying());
    // A successful start clears the earlier message.
    EXPECT_TRUE(f.controller.outputProblem().isEmpty());
    // The output is lost during playback this time; no tick is needed for the controller to stop
    // and show the problem.
    f.player()->loseOutput(QStringLiteral("Der Audiodienst (PulseAudio oder PipeWire) ist nicht erreichbar."));
    EXPECT_FALSE(f.controller.isPlaying());
    EXPECT_FALSE(f.controller.outputProblem().isEmpty());
}

TEST(AudioPlayerController, TheTickPublishesTenTimesASecondAlsoWhilePaused) {
    Fixture f;
    f.controller.togglePlayback(kFile);
    f.controller.togglePlayback(kFile);  // paused
    int published = 0;
    // Connected after both toggles, so their own signals are not counted.
    QObject::connect(&f.controller, &AudioPlayerController::changed, [&] { ++published; });
    f.clock.clock.advance(1000ms);
    // 1000 ms at 100 ms per tick gives 10 signals, although the position does not change while
    // paused.
    EXPECT_EQ(published, 10);
}
