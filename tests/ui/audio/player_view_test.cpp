/*
 * Checks the arithmetic behind the player's waveform and then the player view itself, with a fake
 * player and mostly hand-fed waveforms. Two kinds of time are at work: the controller's ticks come
 * from a manual clock and move when a test advances it, while waveform loads run in the background
 * and are awaited by pumping events. Host bundles the clock, the player log and the controller,
 * and each view test connects a view to it and to a waveform service. The last test computes a
 * real waveform from a WAV file and compares the drawn view with a stored picture.
 */
#include "common/testing.h"
#include "common/wav_writer.h"
#include "fake_player.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform_service.h"
#include "ui/audio/audio_geometry.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/audio/audio_player_view.h"
#include "ui/common/ui_testing.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace std::chrono_literals;
using namespace ui::audio;
using audio_testing::FakePlayer;
using audio_testing::FakePlayerLog;
using platform::audio::Waveform;
using platform::audio::WaveformService;
using testing_support::TempFolder;
using ui_testing::findByName;

namespace {

// Speech-like: bursts of a tone whose loudness swells and falls.
std::vector<float> speech(double seconds, int rate) {
    // Calculated from the frame number alone, with no randomness, so the picture test gets the
    // same waveform on each run. Ten seconds at 22,050 Hz give 220,500 frames.
    const auto frames = static_cast<qint64>(seconds * rate);
    std::vector<float> out(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Stays between 0.15 and 1, and with the factor 0.8 below the samples keep within -0.8 and
        // 0.8, so nothing clips. The absolute value is needed because a negative number raised to
        // 1.5 would be NaN.
        const double envelope = 0.15 + 0.85 * std::pow(std::abs(std::sin(t * 2.1) * std::sin(t * 5.3 + 1)), 1.5);
        out[static_cast<size_t>(i)] = static_cast<float>(envelope * 0.8 * std::sin(2 * std::numbers::pi * 220 * t));
    }
    return out;
}

// The tests care about the two times, which playSequence works with; the text is filler.
records::TranscriptSegmentPayload segment(double start, double end) {
    records::TranscriptSegmentPayload s;
    s.start = start;
    s.end = end;
    s.text = QStringLiteral("Hallo");
    return s;
}

// A waveform computation the test answers by hand.
struct ManualCompute {
    // Counts the computations that have begun, so a test can wait until one is really running
    // before it interferes.
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // The returned function points back to this object, which therefore has to outlive the service
    // that runs it. The tests declare the gate before the service for that reason.
    WaveformService::Compute compute(double duration) {
        return [this, duration](const QString&, const platform::audio::WaveformProgress& progress, platform::CancellationToken token) {
            ++runs;
            // Reported before the wait, so the view has a percentage to show for as long as the
            // gate is shut.
            progress(0.125);
            while (!release && !token.isCancelled()) QThread::msleep(1);
            Waveform w;
            w.duration = duration;
            // A cancelled run returns a duration but no samples, so its result can be told from a
            // finished one.
            if (!token.isCancelled()) w.samples = QList<double>(220, 0.5);
            return w;
        };
    }
};

// The clock comes first so that it is in place before the controller is built, and the log comes
// before the controller whose factory hands it out.
struct Host {
    ui_testing::ScopedManualClock clock;
    std::shared_ptr<FakePlayerLog> log = std::make_shared<FakePlayerLog>();
    // Read each time the factory makes a player, so a change affects the next player and not one
    // that already exists.
    double playerDuration = 10;
    AudioPlayerController controller{[this] { return std::make_unique<FakePlayer>(log, playerDuration); }};
    FakePlayer* player() { return static_cast<FakePlayer*>(controller.player()); }
};

// A missing label gives a text of its own, so it can't pass for an empty one and shows up plainly
// in a failed comparison.
QString labelText(QWidget* root, const QString& name) {
    auto* label = findByName<QLabel>(root, name);
    return label ? label->text() : QStringLiteral("<none>");
}

}  // namespace

TEST(AudioGeometry, BarsMarkersClockAndPercent) {
    const QList<double> samples(220, 0.5);
    // 220 bars across 440 leave 2 for each: bar 7 starts at 14, and a bar fills 1.24 of its 2.
    const auto bars = playerBars(samples, 440, 54);
    ASSERT_EQ(bars.size(), 220);
    EXPECT_NEAR(bars[0].width(), 1.24, 1e-9);
    EXPECT_NEAR(bars[7].left(), 14, 1e-9);
    // With a width of 100 each bar has about 0.45 of room, yet is still drawn 1 wide, so bars may
    // overlap but don't vanish.
    EXPECT_NEAR(playerBars(samples, 100, 54)[3].width(), 1, 1e-9);
    const auto quiet = playerBars(QList<double>{0.04}, 100, 54);
    EXPECT_NEAR(quiet[0].height(), 2, 1e-9);
    // Bars are centred on the height: (54 - 2) / 2 = 26.
    EXPECT_NEAR(quiet[0].top(), 26, 1e-9);

    // The time axis covers at least one second. This also keeps an empty file from leading to a
    // division by zero.
    EXPECT_EQ(playerSpan(0.5), 1);
    EXPECT_EQ(playerSpan(0), 1);
    // Times outside the audio are held at the edges, while 0.5 s on the one-second axis lands in
    // the middle, at 150 of 300.
    EXPECT_EQ(playerX(-3, 10, 300), 0);
    EXPECT_EQ(playerX(15, 10, 300), 300);
    EXPECT_EQ(playerX(0.5, playerSpan(0.5), 300), 150);

    struct Clock {
        double seconds;
        const char* player;
        const char* sheet;
    };
    // Seconds are cut off, not rounded (5.9 gives 00:05), and minutes run on past the hour (4500 /
    // 60 = 75). Negative times and NaN show as zero.
    for (const Clock& c : {Clock{0, "00:00", "00:00"}, Clock{5.9, "00:05", "00:05"}, Clock{75.9, "01:15", "01:15"},
                           Clock{4500, "75:00", "75:00"}, Clock{3600, "60:00", "60:00"}, Clock{-2.5, "00:00", "00:00"},
                           Clock{NAN, "00:00", "00:00"}}) {
        EXPECT_EQ(formatPlayerTime(c.seconds), QString::fromUtf8(c.player)) << c.seconds;
        EXPECT_EQ(formatClock(c.seconds), QString::fromUtf8(c.sheet)) << c.seconds;
    }
    // Percentages are rounded, unlike the clock: 12.5 goes up to 13, 12.4 down to 12.
    EXPECT_EQ(percentText(0.125), QStringLiteral("13 %"));
    EXPECT_EQ(percentText(0.124), QStringLiteral("12 %"));
    EXPECT_EQ(percentText(1), QStringLiteral("100 %"));
}

TEST(AudioPlayerView, LoadsTheWaveformAndShowsItsProgressMeanwhile) {
    Host host;
    ManualCompute gate;
    WaveformService service(gate.compute(8));
    AudioPlayerView view(&host.controller, &service);
    view.resize(600, 120);
    view.show();
    // No such file is needed, since the replaced computation ignores the path.
    view.setPath(QStringLiteral("/rec/a.m4a"));
    EXPECT_TRUE(view.isLoadingWaveform());
    EXPECT_NE(ui_testing::findByName<QLabel>(&view, QStringLiteral("Waveform wird geladen …")), nullptr);
    // The gate reports 0.125 and then holds, so the label stays at 13 % until it is released.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return labelText(&view, QStringLiteral("Fortschritt der Waveform")) == QStringLiteral("13 %"); }));
    gate.release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !view.isLoadingWaveform(); }));
    EXPECT_EQ(view.waveform().size(), 220);
    EXPECT_EQ(findByName<QLabel>(&view, QStringLiteral("Waveform wird geladen …")), nullptr);
    // Before the player is loaded the slider and the duration follow the waveform's duration.
    EXPECT_EQ(labelText(&view, QStringLiteral("Dauer")), QStringLiteral("00:08"));
    // The slider counts milliseconds. The waveform says 8 seconds and Host's player would say 10,
    // so 8000 shows which of the two was used.
    EXPECT_EQ(findByName<QSlider>(&view, QStringLiteral("Wiedergabeposition"))->maximum(), 8000);
}

TEST(AudioPlayerView, AnotherFileWhileLoadingDropsTheLateResult) {
    Host host;
    ManualCompute gate;
    WaveformService service(gate.compute(8));
    AudioPlayerView view(&host.controller, &service);
    view.show();
    view.setPath(QStringLiteral("/rec/a.m4a"));
    // Waits for a's computation to start, so that the change of path hits a load that is truly
    // under way.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return gate.runs == 1; }));
    view.setPath(QStringLiteral("/rec/b.m4a"));
    EXPECT_TRUE(view.isLoadingWaveform());
    EXPECT_TRUE(view.waveform().isEmpty());
    // a's load had no other waiter, so it ends; b's waits.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !service.isComputing(QStringLiteral("/rec/a.m4a")); }));
    EXPECT_TRUE(view.isLoadingWaveform());
    EXPECT_TRUE(view.waveform().isEmpty());
    gate.release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !view.isLoadingWaveform(); }));
    EXPECT_EQ(view.path(), QStringLiteral("/rec/b.m4a"));
}

// Covers the difference between a position that the user sets and one that the ticks set. The
// first seeks and ends a sequence; the second must do neither, or playing a sequence would break
// itself off at the first tick.
TEST(AudioPlayerView, PlaysSeeksByTapAndSliderAndKeepsASequenceThroughTicks) {
    Host host;
    host.playerDuration = 0.5;
    WaveformService service([](const QString&, const platform::audio::WaveformProgress&, platform::CancellationToken) {
        return Waveform{QList<double>(220, 0.5), 0.5};
    });
    AudioPlayerView view(&host.controller, &service);
    view.resize(400, 120);
    view.show();
    view.setPath(QStringLiteral("/rec/a.m4a"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !view.isLoadingWaveform(); }));
    auto* play = findByName<QToolButton>(&view, QStringLiteral("Wiedergabe"));
    ASSERT_NE(play, nullptr);
    play->click();
    EXPECT_TRUE(host.controller.isPlaying());
    EXPECT_NE(findByName<QToolButton>(&view, QStringLiteral("Pause")), nullptr);
    // 0.5 s of audio spans 1 s: a tap at the right edge seeks to 1 s, and playback goes on.
    auto* canvas = findByName<PlayerWaveformCanvas>(&view, QStringLiteral("Waveform"));
    ASSERT_NE(canvas, nullptr);
    // A click at x = width is the full fraction, 1 of the one-second axis. The position may
    // therefore lie past the 0.5 s of audio.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(canvas->width(), 20));
    EXPECT_DOUBLE_EQ(host.controller.currentTime(), 1.0 * canvas->width() / std::max(1, canvas->width()));
    EXPECT_TRUE(host.controller.isPlaying());

    // Counts for a player made from here on. The segments reach to 40 s, far beyond the half
    // second used so far.
    host.playerDuration = 60;
    host.controller.stop();
    host.controller.playSequence(QStringLiteral("/rec/a.m4a"), {segment(1, 20), segment(30, 40)});
    ASSERT_TRUE(host.controller.sequenceID());
    host.clock.clock.advance(1000ms);  // ten ticks set the slider; none of them seeks
    EXPECT_TRUE(host.controller.sequenceID());
    auto* slider = findByName<QSlider>(&view, QStringLiteral("Wiedergabeposition"));
    // triggerAction acts like a user's page step and emits actionTriggered, which a plain setValue
    // from a tick doesn't. The sequence ends, but playback goes on from the new place.
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_FALSE(host.controller.sequenceID());
    EXPECT_TRUE(host.controller.isPlaying());
}

TEST(AudioPlayerView, TheMarkerButtonAndAMissingOutput) {
    Host host;
    WaveformService service([](const QString&, const platform::audio::WaveformProgress&, platform::CancellationToken) {
        return Waveform{QList<double>(220, 0.5), 4};
    });
    AudioPlayerView view(&host.controller, &service);
    view.show();
    view.setPath(QStringLiteral("/rec/a.m4a"));
    // The button doesn't exist until there is an action for it to call.
    EXPECT_EQ(findByName<QToolButton>(&view, QStringLiteral("Markierung an aktueller Position setzen")), nullptr);
    int added = 0;
    view.setAddMarkerAction([&] { ++added; });
    findByName<QToolButton>(&view, QStringLiteral("Markierung an aktueller Position setzen"))->click();
    EXPECT_EQ(added, 1);

    // Set on the shared log, so it also holds for a player that is created by the click below.
    host.log->refuseStart = true;
    findByName<QToolButton>(&view, QStringLiteral("Wiedergabe"))->click();
    // One tick passes before the message is read. The fake refused to start, so the button must
    // still offer playback and not a pause.
    host.clock.clock.advance(100ms);
    EXPECT_EQ(labelText(&view, QStringLiteral("Audioausgabe")), QStringLiteral("Keine Audioausgabe verfügbar"));
    EXPECT_NE(findByName<QToolButton>(&view, QStringLiteral("Wiedergabe")), nullptr);
    // The waveform still shows.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !view.isLoadingWaveform(); }));
    EXPECT_EQ(view.waveform().size(), 220);
}

// Host's player length of 10 seconds matches the WAV, so the start at 5 s puts the cursor in the
// middle.
TEST(AudioPlayerView, PictureOfTheCardHalfPlayed) {
    TempFolder folder;
    const QString path = folder.file(QStringLiteral("gespraech.wav"));
    ASSERT_TRUE(testing_support::writeWav(path, speech(10, 22050), 22050, 1));
    Host host;
    WaveformService service;
    AudioPlayerView view(&host.controller, &service);
    QList<records::MarkerPayload> markers(2);
    markers[0].relativeSeconds = 2.5;
    markers[1].relativeSeconds = 7.8;
    view.setMarkers(markers);
    view.setAddMarkerAction([] {});
    view.resize(600, 120);
    view.show();
    view.setPath(path);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !view.isLoadingWaveform(); }));
    ASSERT_EQ(view.waveform().size(), 220);
    host.controller.play(path, 5);
    // The tick refreshes the labels, but the fake's position moves only through its own advance(),
    // which isn't called here. It stays at exactly 5 s and the picture is repeatable.
    host.clock.clock.advance(100ms);
    EXPECT_EQ(labelText(&view, QStringLiteral("Position")), QStringLiteral("00:05"));
    EXPECT_EQ(labelText(&view, QStringLiteral("Dauer")), QStringLiteral("00:10"));
    // A screen reader hears what the labels are and what they say.
    for (const auto& [name, value] : {std::pair{QStringLiteral("Position"), QStringLiteral("00:05")}, std::pair{QStringLiteral("Dauer"), QStringLiteral("00:10")}}) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(ui_testing::findByName<QLabel>(&view, name));
        ASSERT_TRUE(iface);
        // The name says which label it is and the description carries the value, so both have to
        // follow when the text changes.
        EXPECT_EQ(iface->text(QAccessible::Name), name);
        EXPECT_EQ(iface->text(QAccessible::Description), value) << name.toStdString();
    }
    const QImage picture = ui_testing::render(view, QSize(600, 120));
    const QString reference = testing_support::sourcePath(QStringLiteral("docs/audio-player.png"));
    const auto compared = ui_testing::compareWithReference(picture, reference, 0.03);
    using Outcome = ui_testing::PictureComparison::Outcome;
    // A run that has just written the reference has nothing to compare with, so it counts as
    // skipped and not as passed.
    if (compared.outcome == Outcome::referenceWritten) GTEST_SKIP() << "reference written to " << reference.toStdString();
    // Checked apart from a mismatch, so a missing reference is reported as such with its path.
    ASSERT_NE(compared.outcome, Outcome::missingReference) << reference.toStdString();
    EXPECT_EQ(compared.outcome, Outcome::matches) << compared.share << " differ; see " << compared.freshPicture.toStdString();
}
