// What a capture holds from the moment of the press: beeps played at known times after "start"
// and "resume" sit in the segment files at those times, each segment is as long as the time it
// ran, and the markers and the shown time agree with the audio; also while the program's shared
// pool for blocking work is taken up by other work (waveforms of a large library, say).

#include "capture/capture_fixture.h"
#include "platform/async.h"

#include <QThread>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <thread>
#include <vector>

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 44100;
constexpr double kTolerance = 0.1;

class StartTime : public CaptureTest {};

double secondsBetween(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Silence played into one sink without a break, and a short beep wherever one is asked for: the
// player knows how far ahead of the sink it writes, so a beep asked for a moment of the clock is
// heard at that moment.
class BeepPlayer {
public:
    explicit BeepPlayer(const char* sink) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(40000, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec));
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        m_stream = pa_simple_new(nullptr, "Signal", PA_STREAM_PLAYBACK, sink, "Signal", &spec, nullptr, &attr, &error);
        EXPECT_TRUE(m_stream) << pa_strerror(error);
        if (!m_stream) return;
        m_thread = std::thread([this] { play(); });
    }
    ~BeepPlayer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_stream) pa_simple_free(m_stream);
    }
    BeepPlayer(const BeepPlayer&) = delete;
    BeepPlayer& operator=(const BeepPlayer&) = delete;

    void beepAt(Clock::time_point when) {
        std::lock_guard lock(m_mutex);
        m_beeps.push_back(when);
    }

private:
    static constexpr int kBlock = 441;
    static constexpr double kBeepSeconds = 0.1;

    void play() {
        std::vector<float> block(kBlock);
        qint64 beepLeft = 0;  // frames of the running beep still to write
        qint64 beepDone = 0;
        while (!m_stop) {
            std::fill(block.begin(), block.end(), 0.0f);
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
            // The block's first frame is heard once what is queued before it has been played.
            const Clock::time_point heard = Clock::now() + std::chrono::microseconds(latency);
            {
                std::lock_guard lock(m_mutex);
                for (auto it = m_beeps.begin(); it != m_beeps.end();) {
                    const double in = secondsBetween(heard, *it);
                    if (in < static_cast<double>(kBlock) / kRate) {
                        const qint64 offset = std::max<qint64>(0, std::llround(in * kRate));
                        beepLeft = static_cast<qint64>(kBeepSeconds * kRate) + offset;
                        beepDone = -offset;
                        it = m_beeps.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (int i = 0; i < kBlock && beepLeft > 0; ++i, --beepLeft, ++beepDone) {
                if (beepDone >= 0) block[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * beepDone / kRate));
            }
            if (pa_simple_write(m_stream, block.data(), block.size() * sizeof(float), &error) < 0) break;
        }
    }

    pa_simple* m_stream = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_beeps;
};

// Where the audio first rises above the silence, in seconds; negative when it never does.
double onset(const std::vector<float>& samples, size_t from = 0) {
    for (size_t i = from; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 0.1f) return static_cast<double>(i) / kRate;
    }
    return -1;
}

// Spins the event loop until `when`.
void spinUntil(Clock::time_point when) {
    pumpUntil([&] { return Clock::now() >= when; }, 60000);
}

}  // namespace

TEST_F(StartTime, BeepsSitWhereTheyWereHeardAndSegmentsLastAsLongAsTheyRan) {
    // Both tracks hear their own player: the microphone through its sink, the system through
    // the default output.
    BeepPlayer microphone("microphone_in");
    BeepPlayer speakers("speakers");
    spin(300);
    const auto beep = [&](Clock::time_point when) {
        microphone.beepAt(when);
        speakers.beepAt(when);
    };

    // Every thread of the shared pool busy for longer than the first beep takes to come.
    for (int i = 0; i < platform::workPool()->maxThreadCount(); ++i) platform::workPool()->start([] { QThread::msleep(1800); });

    capture::RecordingController controller;
    const Clock::time_point pressed = Clock::now();
    beep(pressed + std::chrono::milliseconds(1500));
    run(controller.startCapture(sources(true, true)));
    ASSERT_TRUE(controller.isRecording()) << controller.errorMessageText().toStdString();
    const double opened = secondsBetween(pressed, Clock::now());
    spinUntil(pressed + std::chrono::milliseconds(1500));
    // The marker takes its time as it is asked for, before the draft is written.
    const double markedAt = secondsBetween(pressed, Clock::now());
    controller.addMarker(QDateTime::currentDateTimeUtc());
    spinUntil(pressed + std::chrono::milliseconds(2500));
    const Clock::time_point paused = Clock::now();
    run(controller.pause());
    const double firstSegment = secondsBetween(pressed, paused);
    const double shownAtPause = controller.elapsed();
    ASSERT_TRUE(controller.isPaused());
    spin(700);

    const Clock::time_point resumed = Clock::now();
    beep(resumed + std::chrono::milliseconds(1000));
    run(controller.resume());
    ASSERT_TRUE(controller.isRecording()) << controller.errorMessageText().toStdString();
    spinUntil(resumed + std::chrono::milliseconds(1800));
    const Clock::time_point finished = Clock::now();
    const auto result = run(controller.finishDraft());
    ASSERT_TRUE(result) << controller.errorMessageText().toStdString();
    const double secondSegment = secondsBetween(resumed, finished);
    std::printf("started within %.3f s of the press\n", opened);
    platform::workPool()->waitForDone();

    // The shown time is the time the segments ran.
    EXPECT_NEAR(shownAtPause, firstSegment, kTolerance);
    EXPECT_NEAR(controller.draft()->elapsedBeforeCurrentSegment, firstSegment + secondSegment, kTolerance);
    ASSERT_EQ(controller.draft()->markers.size(), 1);

    ASSERT_EQ(result->tracks.size(), 2);
    for (const capture::CaptureTrackDraft& track : controller.draft()->tracks) {
        SCOPED_TRACE(track.label.toStdString());
        const QStringList segments = segmentPaths(track);
        ASSERT_EQ(segments.size(), 2);
        const std::vector<float> first = decodedMono(segments[0]);
        const std::vector<float> second = decodedMono(segments[1]);
        EXPECT_NEAR(static_cast<double>(first.size()) / kRate, firstSegment, kTolerance);
        EXPECT_NEAR(static_cast<double>(second.size()) / kRate, secondSegment, kTolerance);
        EXPECT_NEAR(onset(first), 1.5, kTolerance);
        EXPECT_NEAR(onset(second), 1.0, kTolerance);
        // The marker sits in the audio where its moment is: as far from the beep as it was set
        // after the beep was heard.
        if (track.microphone) {
            EXPECT_NEAR(controller.draft()->markers[0].relativeSeconds, onset(first) + (markedAt - 1.5), kTolerance);
        }
        // The track joins the segments: the second beep follows the first segment's length.
        const std::vector<float> joined = decodedMono(inRecordings(capture::trackFileName(track.id)));
        EXPECT_NEAR(static_cast<double>(joined.size()) / kRate, firstSegment + secondSegment, 2 * kTolerance);
        EXPECT_NEAR(onset(joined, static_cast<size_t>((1.5 + 0.5) * kRate)), firstSegment + 1.0, kTolerance);
    }
}
