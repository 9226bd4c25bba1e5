// The capture's cost: three tracks (microphone, system audio, one application) recorded at real
// time for an hour (--seconds for less) by the recording controller, side by side with the
// anchor: parecord of the same three streams (the application through --monitor-stream) piped
// into the ffmpeg program's AAC encoder at the same bit rates, in the same run. Then finalising
// the hour against ffmpeg re-encoding the same segment files.
//
//   bench_capture [--seconds N] [--load N]
//
// Prints CPU share and memory of both and their ratios (and ours against bare parecord), the
// memory of our process in the first and the last minute, and the finalisation times; ends with
// status 1 when ours exceeds 1.10 times the anchor or its memory grows by more than 8 MiB.
// With --load N, N other programs keep a processor busy each meanwhile (as on a loaded machine).
// Either way it prints, per track, what the sound server recorded against what our capture
// received, dropped and stored, with the longest stall of its writer and of its reading, and
// fails when a frame was dropped or a track's file is not as long as the server's recording.
//
// Internal modes: --record SECONDS DATA PID:IDENTIFIER:NAME and --finalize DATA.

#include "../common/busy_programs.h"
#include "capture/capture_draft.h"
#include "capture/pulse_daemon.h"
#include "capture/recording_controller.h"
#include "capture/stream_capture.h"
#include "platform/async.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/sound_server.h"
#include "platform/paths.h"
#include "store/library_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using capture::RecordingController;

namespace {

// ---- Child modes ---------------------------------------------------------------------------

int record(int seconds, const QString& data, const QString& application) {
    platform::paths::overrideAppDataFolder(data);
    if (!platform::paths::ensureAppDataFolder()) return 1;
    const QStringList parts = application.split(QLatin1Char(':'));
    if (parts.size() < 3) return 2;
    capture::RecordingController controller;
    capture::RecordingController::StartOptions options;
    options.microphone = true;
    options.systemAudio = true;
    options.application = capture::AudioCaptureApplication{parts[0].toInt(), parts[1], parts.mid(2).join(QLatin1Char(':'))};
    QEventLoop loop;
    auto startAndStop = [&]() -> QCoro::Task<void> {
        co_await controller.startCapture(options);
        if (!controller.isRecording()) {
            std::fprintf(stderr, "bench_capture: %s\n", qPrintable(controller.errorMessageText()));
            loop.quit();
            co_return;
        }
        std::printf("recording\n");
        std::fflush(stdout);
        co_await platform::sleepFor(std::chrono::seconds(seconds));
        co_await controller.pause();
        loop.quit();
    };
    auto task = startAndStop();
    loop.exec();
    // A capture that paused by itself (a stream or a file failed) recorded less than the hour.
    if (controller.interruption()) {
        std::fprintf(stderr, "bench_capture: the capture paused by itself: %s\n", qPrintable(*controller.interruption()));
        return 1;
    }
    if (controller.isPaused()) return 0;
    // Said on the error stream, which the controller process prints when the child fails.
    std::fprintf(stderr, "bench_capture: not paused after pause(): recording %d, stopping %d, starting %d, error \"%s\"\n",
                 controller.isRecording(), controller.isStopping(), controller.isStarting(), qPrintable(controller.errorMessageText()));
    return 1;
}

int finalize(const QString& data) {
    platform::paths::overrideAppDataFolder(data);
    capture::RecordingController controller;
    std::optional<capture::LocalRecordingResult> result;
    QEventLoop loop;
    auto finish = [&]() -> QCoro::Task<void> {
        result = co_await controller.stopRecording();
        loop.quit();
    };
    auto task = finish();
    loop.exec();
    if (!result) std::fprintf(stderr, "bench_capture: %s\n", qPrintable(controller.errorMessageText()));
    return result && result->tracks.size() == 3 ? 0 : 1;
}

// ---- Measuring processes -------------------------------------------------------------------

struct Usage {
    double cpuSeconds = 0;
    double rssMiB = 0;
};

Usage usageOf(qint64 pid) {
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the command name.
        if (fields.size() > 13) u.cpuSeconds = static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / ::sysconf(_SC_CLK_TCK);
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) u.rssMiB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return u;
}

Usage sum(const QList<QProcess*>& processes) {
    Usage total;
    for (QProcess* p : processes) {
        const Usage u = usageOf(p->processId());
        total.cpuSeconds += u.cpuSeconds;
        total.rssMiB += u.rssMiB;
    }
    return total;
}

QProcess* spawn(QList<std::shared_ptr<QProcess>>& owned, const QString& program, const QStringList& arguments) {
    owned << std::make_shared<QProcess>();
    QProcess* p = owned.last().get();
    testing_support::endWithThisProcess(*p);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, arguments);
    return p;
}

// A pipeline `from | to` without a shell.
void pipeline(QList<std::shared_ptr<QProcess>>& owned, const QString& a, const QStringList& aArgs, const QString& b,
              const QStringList& bArgs, QProcess** first = nullptr, QProcess** second = nullptr) {
    owned << std::make_shared<QProcess>() << std::make_shared<QProcess>();
    QProcess* left = owned[owned.size() - 2].get();
    QProcess* right = owned.last().get();
    testing_support::endWithThisProcess(*left);
    testing_support::endWithThisProcess(*right);
    left->setStandardOutputProcess(right);
    right->setStandardOutputFile(QProcess::nullDevice());
    left->start(a, aArgs);
    right->start(b, bArgs);
    left->waitForStarted();
    right->waitForStarted();
    if (first) *first = left;
    if (second) *second = right;
}

// Runs a program to its end; its CPU time from the resource use of reaped children.
bool runQuietly(const QString& program, const QStringList& arguments, double* cpu = nullptr) {
    const auto childrenCpu = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double before = childrenCpu();
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForStarted() || !p.waitForFinished(-1)) return false;
    if (cpu) *cpu = childrenCpu() - before;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Ends the players, recorders and the sound server when the benchmark ends, however it ends.
struct Cleanup {
    QList<std::shared_ptr<QProcess>>& processes;
    std::unique_ptr<QProcess>& daemon;
    ~Cleanup() {
        for (auto& p : processes) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(5000);
        }
        if (daemon && daemon->state() != QProcess::NotRunning) {
            daemon->terminate();
            daemon->waitForFinished(5000);
        }
    }
};

// Turns the event loop for `ms` without spinning.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The frames a decoder reads from a file (-1 when it cannot).
qint64 decodedFrames(const QString& path) {
    auto reader = platform::audio::PcmReader::open(path, 0, std::nullopt, 44100, true);
    if (!reader) return -1;
    std::vector<float> buffer;
    qint64 total = 0;
    for (;;) {
        buffer.clear();
        auto read = (*reader)->read(buffer, 1 << 16);
        if (!read) return -1;
        if (*read == 0) return total;
        total += *read;
    }
}

// One track's account as our capture logged it at its stop.
struct TrackAccount {
    QString name;
    qint64 server = 0, received = 0, dropped = 0, written = 0;
    double writerWait = 0, readGap = 0;
    bool complete = true;
};

QList<TrackAccount> accountsIn(const QByteArray& log) {
    static const char* const pattern =
        R"re(frames dropped: (\d+) - capture "([^"]*)": (\d+) frames from the sound server, (\d+) received, (\d+) in the file; )re"
        R"re(longest wait for the writer ([\d.]+) s, longest gap in reading ([\d.]+) s(.*))re";
    static const QRegularExpression line(QString::fromLatin1(pattern));
    QList<TrackAccount> out;
    for (const QByteArray& l : log.split('\n')) {
        const auto m = line.match(QString::fromUtf8(l));
        if (!m.hasMatch()) continue;
        out << TrackAccount{m.captured(2), m.captured(3).toLongLong(), m.captured(4).toLongLong(), m.captured(1).toLongLong(),
                            m.captured(5).toLongLong(), m.captured(6).toDouble(), m.captured(7).toDouble(),
                            m.captured(8).trimmed().isEmpty()};
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("--record")) return record(args[2].toInt(), args[3], args[4]);
    if (args.size() >= 3 && args[1] == QLatin1String("--finalize")) return finalize(args[2]);
    int seconds = 3600;
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i > 0 && i + 1 < args.size()) seconds = args[i + 1].toInt();
    int load = 0;
    if (const qsizetype i = args.indexOf(QStringLiteral("--load")); i > 0 && i + 1 < args.size()) load = std::max(0, args[i + 1].toInt());
    if (seconds < 30) {
        std::fprintf(stderr, "usage: bench_capture [--seconds N (at least 30)] [--load N]\n");
        return 2;
    }

    QTemporaryDir root;
    const QString pulse = root.filePath(QStringLiteral("pulse"));
    auto daemon = testing_support::startPulseDaemon(pulse);
    if (!daemon) {
        std::fprintf(stderr, "bench_capture: %s\n", qPrintable(daemon.errorMessage()));
        return 1;
    }
    const QString server = testing_support::pulseAddress(pulse);

    // Sounds that never end: speech into the microphone, speech as an application and a tone
    // as a second one (both heard by the system track), each one player for the whole run.
    const QString voice = root.filePath(QStringLiteral("voice.wav"));
    QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("de"), QStringLiteral("-w"), voice,
                                                    QStringLiteral("Guten Tag, hier spricht die Aufnahme. Wir zählen bis zehn: eins, zwei, "
                                                                   "drei, vier, fünf, sechs, sieben, acht, neun, zehn.")});
    const QStringList raw{QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"), QStringLiteral("signed"),
                          QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-r"), QStringLiteral("44100"),
                          QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-")};
    const QStringList repeated{QStringLiteral("repeat"), QString::number(seconds / 5 + 100)};
    const auto player = [&](const QStringList& where) {
        return QStringList{QStringLiteral("--server=") + server, QStringLiteral("--playback"), QStringLiteral("--raw"),
                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"), QStringLiteral("--channels=2")} +
               where;
    };
    QList<std::shared_ptr<QProcess>> owned;
    Cleanup cleanup{owned, *daemon};
    pipeline(owned, QStringLiteral("sox"), QStringList{voice} + raw + repeated, QStringLiteral("pacat"),
             player({QStringLiteral("--device=microphone_in")}));
    QProcess* application = nullptr;
    pipeline(owned, QStringLiteral("sox"), QStringList{voice} + raw + repeated, QStringLiteral("pacat"),
             player({QStringLiteral("--property=application.name=Sprecher 2")}), nullptr, &application);
    pipeline(owned, QStringLiteral("sox"),
             QStringList{QStringLiteral("-n")} + raw + QStringList{QStringLiteral("synth"), QString::number(seconds + 600),
                                                                   QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"),
                                                                   QStringLiteral("0.3")},
             QStringLiteral("pacat"), player({QStringLiteral("--property=application.name=Ton")}));

    // The application's client and its playback stream.
    std::optional<platform::audio::SoundClient> client;
    std::optional<quint32> stream;
    for (int i = 0; i < 100 && !stream; ++i) {
        waitMs(100);
        auto connection = platform::audio::SoundServer::connect();
        if (!connection) continue;
        const auto clients = (*connection)->clients();
        const auto streams = (*connection)->playbackStreams();
        if (!clients || !streams) continue;
        for (const auto& c : *clients) {
            if (c.processID == application->processId()) client = c;
        }
        for (const auto& s : *streams) {
            if (client && s.client == client->index) stream = s.index;
        }
    }
    if (!stream) {
        std::fprintf(stderr, "bench_capture: the application does not play\n");
        return 1;
    }

    // The load, from before our capture starts to after it ends.
    const bench::BusyPrograms busy(load);
    const QString loadAtStart = bench::loadAverage();

    // Ours.
    const QString data = root.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    QProcess* ours = spawn(owned, QCoreApplication::applicationFilePath(),
                           {QStringLiteral("--record"), QString::number(seconds), data,
                            QStringLiteral("%1:%2:%3").arg(client->processID).arg(client->identifier, client->name)});
    if (!ours->waitForReadyRead(20000) || !ours->readAll().startsWith("recording")) {
        std::fprintf(stderr, "bench_capture: the capture did not start: %s\n", ours->readAllStandardError().constData());
        return 1;
    }

    // The anchor, at the same time.
    const QString anchor = root.filePath(QStringLiteral("anchor"));
    QDir().mkpath(anchor);
    QList<QProcess*> recorders;
    QList<QProcess*> encoders;
    const auto anchorTrack = [&](const QStringList& source, int channels, const QString& name) {
        QProcess* recorder = nullptr;
        QProcess* encoder = nullptr;
        pipeline(owned, QStringLiteral("parecord"),
                 QStringList{QStringLiteral("--server=") + server, QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                             QStringLiteral("--rate=44100"), QStringLiteral("--channels=%1").arg(channels),
                             QStringLiteral("--latency-msec=100")} + source,
                 QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("f32le"), QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"), QString::number(channels),
                  QStringLiteral("-i"), QStringLiteral("pipe:0"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                  QStringLiteral("%1k").arg(64 * channels), QStringLiteral("-f"), QStringLiteral("ipod"), QStringLiteral("-movflags"),
                  QStringLiteral("+delay_moov+default_base_moof"), QStringLiteral("-frag_duration"), QStringLiteral("1000000"),
                  QStringLiteral("-flush_packets"), QStringLiteral("1"), QStringLiteral("-y"), anchor + QLatin1Char('/') + name},
                 &recorder, &encoder);
        recorders << recorder;
        encoders << encoder;
    };
    anchorTrack({QStringLiteral("--device=microphone")}, 1, QStringLiteral("microphone.m4a"));
    anchorTrack({QStringLiteral("--device=speakers.monitor")}, 2, QStringLiteral("system.m4a"));
    anchorTrack({QStringLiteral("--monitor-stream=%1").arg(*stream)}, 2, QStringLiteral("application.m4a"));

    QElapsedTimer clock;
    clock.start();
    const double window = std::min(60.0, seconds / 5.0);  // "the first and the last minute"
    double firstRss = 0, lastRss = 0, oursPeak = 0, anchorPeak = 0;
    Usage oursEnd, anchorEnd, parecordEnd;
    std::printf("recording %d s: ", seconds);
    std::fflush(stdout);
    while (clock.elapsed() < static_cast<qint64>(seconds - 2) * 1000) {
        waitMs(2000);
        const double t = static_cast<double>(clock.elapsed()) / 1000.0;
        const Usage o = usageOf(ours->processId());
        const Usage a = sum(recorders + encoders);
        oursPeak = std::max(oursPeak, o.rssMiB);
        anchorPeak = std::max(anchorPeak, a.rssMiB);
        if (t <= window) firstRss = std::max(firstRss, o.rssMiB);
        if (t >= seconds - window - 2) lastRss = std::max(lastRss, o.rssMiB);
        oursEnd = o;
        anchorEnd = a;
        parecordEnd = sum(recorders);
        if (static_cast<int>(t) % 300 < 2) {
            std::printf(".");
            std::fflush(stdout);
        }
    }
    std::printf("\n");
    const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
    // A recorder that has ended has no process id (0), and kill(0, …) would stop this bench too.
    for (QProcess* r : recorders)
        if (r->state() != QProcess::NotRunning && r->processId() > 0) ::kill(static_cast<pid_t>(r->processId()), SIGINT);
    for (QProcess* e : encoders) e->waitForFinished(30000);
    // On a loaded machine the anchor starts late and our capture may have ended during the
    // measuring already; waitForFinished is false for a process that has ended.
    const bool ended = ours->state() == QProcess::NotRunning || ours->waitForFinished(60000);
    if (!ended || ours->exitStatus() != QProcess::NormalExit || ours->exitCode() != 0) {
        std::fprintf(stderr, "bench_capture: the capture failed (%s, exit status %d): %s\n",
                     !ended ? "still running after 60 s" : ours->exitStatus() == QProcess::CrashExit ? "crashed" : "ended",
                     ours->exitCode(), ours->readAllStandardError().constData());
        return 1;
    }
    const QString loadAtEnd = bench::loadAverage();

    // What the sound server recorded against what we kept, per track.
    const QList<TrackAccount> accounts = accountsIn(ours->readAllStandardError());
    const auto draft = capture::readDraftFile(data + QStringLiteral("/Recordings"));
    bool nothingLost = draft && accounts.size() == draft->tracks.size();
    std::printf("%d busy programs beside; load average %s at the start, %s at the end\n", load, qPrintable(loadAtStart),
                qPrintable(loadAtEnd));
    std::printf("%-22s %12s %12s %8s %12s %12s %12s %10s\n", "track", "sound server", "received", "dropped", "in the file",
                "decoded", "writer wait", "read gap");
    double longestWriterWait = 0, longestReadGap = 0;
    for (const TrackAccount& a : accounts) {
        // The accounts come in the order the tracks stopped; a track is known by its label (an
        // application's stream is named "Aufnahme: " and the label).
        const QString label = a.name.startsWith(QStringLiteral("Aufnahme: ")) ? a.name.mid(10) : a.name;
        qint64 decoded = -1;
        for (const capture::CaptureTrackDraft& track : draft ? draft->tracks : QList<capture::CaptureTrackDraft>()) {
            if (track.label == label && !track.segmentFilenames.isEmpty())
                decoded = decodedFrames(data + QStringLiteral("/Recordings/") + track.segmentFilenames.last());
        }
        std::printf("%-22s %12lld %12lld %8lld %12lld %12lld %10.2f s %8.2f s\n", qPrintable(a.name), a.server, a.received,
                    a.dropped, a.written, decoded, a.writerWait, a.readGap);
        longestWriterWait = std::max(longestWriterWait, a.writerWait);
        longestReadGap = std::max(longestReadGap, a.readGap);
        // A track of one stream holds exactly what the server recorded, up to the silence that
        // completes the last AAC frame; an application's track follows its streams on a time
        // line of its own, so only its drops count.
        const bool single = !a.name.startsWith(QStringLiteral("Aufnahme: "));
        const bool whole = !single || (a.received == a.server && a.written - a.server >= 0 && a.written - a.server < 1024 &&
                                       decoded >= a.server && decoded - a.server < 1024);
        nothingLost = nothingLost && a.dropped == 0 && a.complete && whole;
    }
    std::printf("longest stall: writer %.2f s, reading %.2f s (queue %.0f s)\n", longestWriterWait, longestReadGap, capture::detail::kQueueSeconds);
    std::printf("%s\n", nothingLost ? "nothing lost: every frame the sound server recorded is in the files"
                                    : "FRAMES LOST: a track does not hold what the sound server recorded");

    // Finalising: ours, then ffmpeg re-encoding the same segments one after the other.
    QElapsedTimer finishing;
    finishing.start();
    double oursFinalCpu = 0;
    if (!runQuietly(QCoreApplication::applicationFilePath(), {QStringLiteral("--finalize"), data}, &oursFinalCpu)) {
        std::fprintf(stderr, "bench_capture: finalising failed\n");
        return 1;
    }
    const double oursFinal = static_cast<double>(finishing.elapsed()) / 1000.0;
    const QString recordingsFolder = data + QStringLiteral("/Recordings");
    const QStringList segments = QDir(recordingsFolder).entryList({QStringLiteral(".capture-*.m4a")}, QDir::Files | QDir::Hidden, QDir::Name);
    finishing.restart();
    double anchorFinalCpu = 0;
    for (const QString& segment : segments) {
        const bool microphone = segment.contains(QStringLiteral("-0-"));
        double cpu = 0;
        runQuietly(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                    recordingsFolder + QLatin1Char('/') + segment, QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                    microphone ? QStringLiteral("64k") : QStringLiteral("128k"), QStringLiteral("-f"), QStringLiteral("ipod"),
                    QStringLiteral("-movflags"), QStringLiteral("+faststart"), QStringLiteral("-y"),
                    anchor + QStringLiteral("/final-") + segment.mid(1)},
                   &cpu);
        anchorFinalCpu += cpu;
    }
    const double anchorFinal = static_cast<double>(finishing.elapsed()) / 1000.0;

    const double oursShare = oursEnd.cpuSeconds / wall;
    const double anchorShare = anchorEnd.cpuSeconds / wall;
    const double parecordShare = parecordEnd.cpuSeconds / wall;
    std::printf("%-34s %10s %10s\n", "", "CPU share", "RSS MiB");
    std::printf("%-34s %9.2f%% %10.1f\n", "ours (controller, 3 tracks)", 100 * oursShare, oursPeak);
    std::printf("%-34s %9.2f%% %10.1f\n", "anchor (parecord | ffmpeg, 3x)", 100 * anchorShare, anchorPeak);
    std::printf("%-34s %9.2f%%\n", "  of which parecord", 100 * parecordShare);
    std::printf("ratio ours/anchor: CPU %.3f, RSS %.3f; ours/parecord CPU %.3f\n", oursShare / anchorShare, oursPeak / anchorPeak,
                parecordShare > 0 ? oursShare / parecordShare : 0.0);
    std::printf("our RSS: first %.0f s %.1f MiB, last %.0f s %.1f MiB (growth %.1f MiB)\n", window, firstRss, window, lastRss,
                lastRss - firstRss);
    std::printf("finalising %d s of 3 tracks: ours %.2f s (CPU %.2f s), ffmpeg %.2f s (CPU %.2f s), ratio %.3f\n", seconds, oursFinal,
                oursFinalCpu, anchorFinal, anchorFinalCpu, oursFinal / anchorFinal);
    const bool ok = nothingLost && oursShare <= 1.10 * anchorShare && oursPeak <= 1.10 * anchorPeak && lastRss - firstRss <= 8.0 &&
                    oursFinal <= 1.10 * anchorFinal;
    std::printf("%s\n", ok ? "within the limits" : "OUTSIDE the limits");
    return ok ? 0 : 1;
}
