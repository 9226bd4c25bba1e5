// How soon a capture records after the press: the time from the call of startCapture (the
// press of "Aufnahme starten") to the first frame recorded (the capture's stored start), for a
// capture of the microphone and the system's sound on a private sound server, first on a quiet
// machine and then with 14 programs beside it that keep a processor busy each.
//
//   bench_capture_start [--rounds N] [--load N]
//
// Prints the median and the slowest round of both; ends with status 1 when the loaded median is
// 100 ms or more.

#include "../common/busy_programs.h"
#include "capture/pulse_daemon.h"
#include "capture/recording_controller.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QEventLoop>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One capture started, held a moment and let go again: its gap in milliseconds, or -1.
double oneRound() {
    capture::RecordingController controller;
    capture::RecordingController::StartOptions options;
    options.microphone = true;
    options.systemAudio = true;
    const QDateTime pressed = QDateTime::currentDateTimeUtc();
    QCoro::waitFor(controller.startCapture(options));
    if (!controller.isRecording() || !controller.draft()) {
        std::fprintf(stderr, "bench_capture_start: %s\n", qPrintable(controller.errorMessageText()));
        return -1;
    }
    const double gap = static_cast<double>(pressed.msecsTo(controller.draft()->startedAt));
    waitMs(300);
    QCoro::waitFor(controller.pause());
    QSet<QUuid> tracks;
    for (const auto& track : controller.draft()->tracks) tracks.insert(track.id);
    controller.removeTracks(tracks);
    return gap;
}

struct Figures {
    double median = 0;
    double slowest = 0;
};

Figures rounds(int count) {
    std::vector<double> gaps;
    for (int i = 0; i < count; ++i) {
        const double gap = oneRound();
        if (gap < 0) return {-1, -1};
        gaps.push_back(gap);
        waitMs(200);
    }
    std::sort(gaps.begin(), gaps.end());
    return {gaps[gaps.size() / 2], gaps.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int count = 9;
    int load = 14;
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i > 0 && i + 1 < args.size()) count = std::max(1, args[i + 1].toInt());
    if (const qsizetype i = args.indexOf(QStringLiteral("--load")); i > 0 && i + 1 < args.size()) load = std::max(0, args[i + 1].toInt());

    QTemporaryDir root;
    auto daemon = testing_support::startPulseDaemon(root.filePath(QStringLiteral("pulse")));
    if (!daemon) {
        std::fprintf(stderr, "bench_capture_start: %s\n", qPrintable(daemon.errorMessage()));
        return 1;
    }
    platform::paths::overrideAppDataFolder(root.filePath(QStringLiteral("data")));
    if (!platform::paths::ensureAppDataFolder()) return 1;

    // The first capture of a process maps the sound library and the encoder: not counted.
    if (oneRound() < 0) return 1;
    const Figures quiet = rounds(count);
    std::printf("quiet (load average %s): press to first frame, median %.0f ms, slowest %.0f ms over %d rounds\n",
                qPrintable(bench::loadAverage()), quiet.median, quiet.slowest, count);
    Figures loaded;
    {
        const bench::BusyPrograms busy(load, true);
        loaded = rounds(count);
        std::printf("%d busy programs beside (load average %s): press to first frame, median %.0f ms, slowest %.0f ms over %d rounds\n",
                    busy.count(), qPrintable(bench::loadAverage()), loaded.median, loaded.slowest, count);
    }
    daemon->get()->terminate();
    daemon->get()->waitForFinished(5000);
    if (quiet.median < 0 || loaded.median < 0) return 1;
    return loaded.median < 100 ? 0 : 1;
}
