// Capturing on a machine whose processors are busy: a writer that gets no processor time for
// seconds loses nothing of what the sound server recorded, the reading thread runs at the
// raised priority of sound clients, and opening a reading connection while threads are cut
// short at every turn never trips the sound library.

#include "capture/capture_fixture.h"
#include "capture/stream_capture.h"
#include "platform/audio/sound_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <atomic>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/prctl.h>
#include <csignal>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

class BusyMachine : public CaptureTest {};

// The kernel ids of this process's threads that carry this name.
QList<pid_t> threadsNamed(const QByteArray& name) {
    QList<pid_t> out;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + entry + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) out << static_cast<pid_t>(entry.toInt());
    }
    return out;
}

// Whether this process may move a thread to `policy` and back to the ordinary one.
bool mayUsePolicy(int policy, int priority) {
    bool allowed = false;
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = priority;
        allowed = ::sched_setscheduler(0, policy, &p) == 0;
        p.sched_priority = 0;
        allowed = allowed && ::sched_setscheduler(0, SCHED_OTHER, &p) == 0;
    });
    probe.join();
    return allowed;
}

// The highest-numbered processor in `set`, and a set of that one alone.
int lastProcessorOf(const cpu_set_t& set) {
    int cpu = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) cpu = i;
    }
    return cpu;
}
cpu_set_t onlyProcessor(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

// Programs that keep `cpu` busy, each one of them, until this object goes.
class Spinners {
public:
    Spinners(int cpu, int count) {
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setChildProcessModifier([cpu] {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
            });
            p->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (p->waitForStarted()) m_programs.push_back(std::move(p));
        }
    }
    ~Spinners() {
        for (auto& p : m_programs) {
            p->kill();
            p->waitForFinished();
        }
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::vector<std::unique_ptr<QProcess>> m_programs;
};

}  // namespace

TEST_F(BusyMachine, AWriterStarvedForSecondsLosesNothingTheSoundServerRecorded) {
    if (!mayUsePolicy(SCHED_IDLE, 0)) GTEST_SKIP() << "this process may not lower a thread's priority and restore it";
    sound.playIntoMicrophone(speechWav(media.path(), "mic", 40));
    capture::detail::StreamCaptureOptions options;
    options.channels = 1;
    options.createFileAtStart = true;
    options.streamName = QStringLiteral("Mikrofon");
    options.single = platform::audio::RecordStream::Source{};
    capture::detail::StreamCapture capture(options);
    const QString path = inRecordings(QStringLiteral("stalled.m4a"));
    const auto started = capture.start(path);
    ASSERT_TRUE(started.ok()) << started.errorMessage().toStdString();

    const QList<pid_t> writers = threadsNamed("capture-writer");
    const QList<pid_t> readers = threadsNamed("capture-reader");
    ASSERT_EQ(writers.size(), 1);
    ASSERT_EQ(readers.size(), 1);
    if (mayUsePolicy(SCHED_RR, 1)) {
        // Allowed here, the reading thread is real-time, and a program it starts would not be.
        EXPECT_EQ(::sched_getscheduler(readers[0]), SCHED_RR | SCHED_RESET_ON_FORK);
    }
    spin(1000);

    // The writer alone on one processor with programs that keep it busy, and in the idle class:
    // it gets next to no time, for longer than a queue of a few seconds would hold. The idle
    // class still weighs 3 against a busy program's 1,024, which gives the writer a turn about
    // every 1,024 / 3 of their turns: with three of them once in about 3 s, so with eight it
    // waits for all of the six seconds.
    const pid_t writer = writers[0];
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(writer, sizeof all, &all), 0);
    const int cpu = lastProcessorOf(all);
    const cpu_set_t one = onlyProcessor(cpu);
    sched_param param{};
    ASSERT_EQ(::sched_setaffinity(writer, sizeof one, &one), 0);
    ASSERT_EQ(::sched_setscheduler(writer, SCHED_IDLE, &param), 0);
    {
        const Spinners busy(cpu, 8);
        spin(6000);
    }
    ASSERT_EQ(::sched_setscheduler(writer, SCHED_OTHER, &param), 0);
    ASSERT_EQ(::sched_setaffinity(writer, sizeof all, &all), 0);
    spin(1000);

    const capture::detail::StreamCaptureOutcome outcome = capture.stop();
    const capture::detail::StreamCaptureAccount& a = outcome.account;
    EXPECT_GE(a.longestWriterWaitSeconds, 3.0) << "the writer was not held up";
    EXPECT_EQ(a.droppedFrames, 0);
    EXPECT_TRUE(a.serverComplete);
    EXPECT_GE(a.serverFrames, 44100 * 7);
    EXPECT_EQ(a.receivedFrames, a.serverFrames);
    // The file holds every frame, then the silence that completes its last AAC frame.
    EXPECT_GE(a.writtenFrames, a.serverFrames);
    EXPECT_LT(a.writtenFrames - a.serverFrames, 1024);
    EXPECT_EQ(decodedFrames(path, true), a.writtenFrames);
    EXPECT_GT(rms(decodedMono(path)), 0.01) << "the speech is in it";
}

// Every reading connection asks its loop thread for its id, to raise its priority. On one busy
// processor a thread that wakes another is often cut short at once: the question must be in
// place before the loop thread can answer it, or the library aborts the program (which it did
// for one start of a capture in several on a loaded machine).
TEST_F(BusyMachine, ReadingConnectionsOpenedOnOneBusyProcessorNeverTripTheSoundLibrary) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int cpu = lastProcessorOf(all);
    const cpu_set_t one = onlyProcessor(cpu);
    // The threads made from here on (each connection's loop thread) share the one processor.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    {
        const Spinners busy(cpu, 2);
        // Several tracks open their connections at once, as a capture of three sources does.
        std::vector<std::thread> tracks;
        std::mutex mutex;
        QStringList failures;
        for (int t = 0; t < 3; ++t) {
            tracks.emplace_back([&] {
                for (int i = 0; i < 1000; ++i) {
                    const auto server = platform::audio::SoundServer::connectForRecording(QStringLiteral("capture-reader"));
                    if (server) continue;
                    const std::lock_guard lock(mutex);
                    failures << server.errorMessage();
                }
            });
        }
        for (auto& track : tracks) track.join();
        EXPECT_TRUE(failures.isEmpty()) << failures.size() << " failed, the first: " << failures.value(0).toStdString();
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}
