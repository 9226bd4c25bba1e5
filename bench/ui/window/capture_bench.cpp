// The window's share of a capture: three tracks (microphone, system audio, one application)
// recorded for ten minutes (--seconds for less) by pressing "Aufnahme starten" and "Beenden" in
// the main window's capture bar, side by side in the same run with the anchor: the same capture
// started and finished on a recorder directly, as the phone's capture command does. Both run in
// processes of their own against one private sound server.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui/window/bench_ui_capture [--seconds N]
//
// Prints the CPU seconds of both while they record, their ratio, and the window's longest turn
// of the event loop while the time ran; ends with status 1 when the window needs more than 1.05
// times the anchor's CPU or a turn took 50 ms or more.
//
// Internal mode: --child window|direct SECONDS DATA.

#include "../bench_home.h"
#include "capture/pulse_daemon.h"
#include "capture/recording_controller.h"
#include "capture/system_audio_capture.h"
#include "platform/async.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "store/library_store.h"
#include "ui/window/capture_desk.h"
#include "ui/window/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

using capture::RecordingController;

namespace {

// User and system time this process has used since it started, over all its threads. RUSAGE_SELF
// leaves out other processes, so the sound server's work does not count. Seconds and microseconds
// are summed apart: 1 s + 600,000 µs user and 2 s + 500,000 µs system give 3 + 1.1 = 4.1.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waits while the event loop keeps running, so timers, sockets and resumed coroutines are still
// served; a plain sleep would hold them up and count as one long turn.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks again up to 200 times with 50 ms between, at least ten seconds in all, because the parent
// starts the player shortly before this process and its stream may not be listed yet. A failed
// listing is treated like a missing entry and asked again; nullopt comes after the last try.
std::optional<capture::AudioCaptureApplication> speaker() {
    for (int i = 0; i < 200; ++i) {
        std::optional<platform::Expected<QList<capture::AudioCaptureApplication>>> listed;
        // The outer optional tells that the answer has come, the Expected inside whether it
        // succeeded. The lambda captures by reference, so it and the result have to stay in scope
        // until the loop below has seen the answer.
        auto ask = [&]() -> QCoro::Task<void> { listed.emplace(co_await capture::SystemAudioCapture::availableApplications()); };
        auto task = ask();
        while (!listed) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (*listed) {
            for (const auto& a : **listed) {
                if (a.name == QLatin1String("Sprecher 2")) return a;
            }
        }
        spin(50);
    }
    return std::nullopt;
}

// A widget counts as visible once its ancestors are shown too, so the window must be shown before
// the search. Hidden buttons with the same accessible name are passed over.
QAbstractButton* button(QWidget& root, const QString& name) {
    for (auto* b : root.findChildren<QAbstractButton*>()) {
        if (b->accessibleName() == name && b->isVisible()) return b;
    }
    return nullptr;
}

// One capture; prints "cpu <s> longest <ms>".
int child(const QString& how, int seconds, const QString& data) {
    // The folder is set before the settings and the container are opened, so that the two
    // children, which run at the same time, each work on the library and settings of their own
    // folder.
    platform::paths::overrideAppDataFolder(data);
    if (!platform::paths::ensureAppDataFolder()) return 1;
    platform::Settings::useFile(data + QStringLiteral("/settings.ini"));
    auto& s = platform::Settings::shared();
    s.setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    const auto application = speaker();
    if (!application) {
        std::fprintf(stderr, "bench_ui_capture: the application is not listed\n");
        return 1;
    }
    auto container = store::openContainer();
    if (!container.ok()) {
        std::fprintf(stderr, "bench_ui_capture: %s\n", qPrintable(container.errorMessage()));
        return 1;
    }
    store::LibraryStore store(*container);
    ui::RuntimeLink runtime;
    std::unique_ptr<ui::MainWindow> window;
    std::unique_ptr<RecordingController> direct;
    // Points to the window's recorder or to the direct one and owns neither. Waiting and measuring
    // below go through it, so both ways are measured by the same code.
    RecordingController* recorder = nullptr;
    if (how == QLatin1String("window")) {
        // The same three sources that the direct way sets in its StartOptions, here stored as
        // settings before the window is built. If one side recorded fewer tracks, the ratio would
        // compare different work.
        s.setBoolean(QString::fromLatin1(ui::keys::captureMicrophone), true);
        s.setBoolean(QString::fromLatin1(ui::keys::captureSystemAudio), true);
        s.setBoolean(QString::fromLatin1(ui::keys::captureApplicationAudio), true);
        s.setString(QString::fromLatin1(ui::keys::captureApplicationJSON),
                    ui::encodeCaptureApplication({application->processIdentifier, application->bundleIdentifier, application->name}));
        window = std::make_unique<ui::MainWindow>(store, runtime, nullptr, nullptr);
        window->resize(1200, 760);
        window->show();
        spin(200);
        recorder = &window->recorder();
        QAbstractButton* start = button(*window, QStringLiteral("Aufnahme starten"));
        if (!start || !start->isEnabled()) {
            std::fprintf(stderr, "bench_ui_capture: no enabled \"Aufnahme starten\" in the window\n");
            return 1;
        }
        start->click();
    } else {
        direct = std::make_unique<RecordingController>();
        recorder = direct.get();
        RecordingController::StartOptions options;
        options.microphone = true;
        options.systemAudio = true;
        options.application = *application;
        auto task = recorder->startCapture(options);
    }
    // Neither way waits for its start to return a result; the recorder's state is polled instead.
    // An error ends the run once the recorder is no longer starting. Measuring begins after this
    // loop, so building the window and opening the streams stay out of the figures.
    while (!recorder->isRecording()) {
        if (!recorder->isStarting() && recorder->errorMessage()) {
            std::fprintf(stderr, "bench_ui_capture: %s\n", qPrintable(recorder->errorMessageText()));
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // The longest turn: the largest gap between ticks of a 10 ms timer, beyond its 10 ms.
    QElapsedTimer turn;
    turn.start();
    qint64 longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        // restart() returns the milliseconds since the last tick and begins the next gap. A tick
        // 47 ms after the one before gives 37; a tick that comes early gives a negative value,
        // which max() drops.
        longest = std::max(longest, turn.restart() - 10);
    });
    ticks.start(10);
    // The two readings enclose the recording time alone; finishing the capture comes after the
    // second one.
    const double before = cpuSeconds();
    spin(seconds * 1000);
    const double used = cpuSeconds() - before;
    ticks.stop();
    if (window) {
        QAbstractButton* finish = button(*window, QStringLiteral("Beenden"));
        if (!finish) {
            std::fprintf(stderr, "bench_ui_capture: no \"Beenden\" in the window\n");
            return 1;
        }
        finish->click();
        while (recorder->draft() || recorder->isStopping()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    } else {
        // The outer optional is filled when finishDraft() has returned, the inner one is its
        // result and may be empty. Three tracks are expected, one for each source chosen above.
        std::optional<std::optional<capture::LocalRecordingResult>> result;
        auto finish = [&]() -> QCoro::Task<void> { result.emplace(co_await recorder->finishDraft()); };
        auto task = finish();
        while (!result) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (!*result || (*result)->tracks.size() != 3) {
            std::fprintf(stderr, "bench_ui_capture: the capture did not end with three tracks: %s\n", qPrintable(recorder->errorMessageText()));
            return 1;
        }
    }
    // The parent reads this line with sscanf from the start of the output. Its format must match
    // there, and nothing may go to standard output before it; messages go to standard error.
    std::printf("cpu %.3f longest %lld\n", used, static_cast<long long>(longest));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Decided before the home folder and the sound server are set up: a child uses those of its
    // parent and must not start its own.
    if (args.size() >= 5 && args[1] == QLatin1String("--child")) return child(args[2], args[3].toInt(), args[4]);

    int seconds = 600;
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--seconds")));
    // indexOf gives -1 without the option, and a "--seconds" with no value after it keeps the 600.
    if (at > 0 && at + 1 < args.size()) seconds = args[at + 1].toInt();
    QTemporaryDir home;
    bench_ui::useHome(home);
    auto daemon = testing_support::startPulseDaemon(home.filePath(QStringLiteral("pulse")));
    if (!daemon) {
        std::fprintf(stderr, "bench_ui_capture: %s\n", qPrintable(daemon.error().message));
        return 1;
    }
    // A tone into the microphone and one from an application, for longer than the captures run.
    const QString wav = home.filePath(QStringLiteral("tone.wav"));
    QProcess make;
    // The tone is written to a file beforehand, so generating it takes no processor time during
    // the captures. It lasts 120 s longer than the recording, 720 s for the default 600, to cover
    // the children's start.
    make.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                          QStringLiteral("-i"), QStringLiteral("sine=frequency=300:duration=%1").arg(seconds + 120),
                                          QStringLiteral("-ar"), QStringLiteral("44100"), QStringLiteral("-ac"), QStringLiteral("2"), wav});
    if (!make.waitForFinished(120000) || make.exitCode() != 0) return 1;
    const QString server = QStringLiteral("--server=") + testing_support::pulseAddress(home.filePath(QStringLiteral("pulse")));
    QProcess microphone, player;
    testing_support::endWithThisProcess(microphone);
    testing_support::endWithThisProcess(player);
    microphone.start(QStringLiteral("paplay"), {server, QStringLiteral("--device=microphone_in"), wav});
    // speaker() looks for exactly this application name; change both together.
    player.start(QStringLiteral("paplay"), {server, QStringLiteral("--property=application.name=Sprecher 2"), wav});

    QProcess window, direct;
    testing_support::endWithThisProcess(window);
    testing_support::endWithThisProcess(direct);
    // Both children run at the same time, so load on the machine and the sound server affects both
    // sides.
    window.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--child"), QStringLiteral("window"), QString::number(seconds), home.filePath(QStringLiteral("window"))});
    direct.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--child"), QStringLiteral("direct"), QString::number(seconds), home.filePath(QStringLiteral("direct"))});
    // For 600 s this is 780,000 ms, leaving three minutes for starting and finishing.
    const int limit = (seconds + 180) * 1000;
    if (!window.waitForFinished(limit) || !direct.waitForFinished(limit) || window.exitCode() != 0 || direct.exitCode() != 0) {
        std::fprintf(stderr, "bench_ui_capture: a capture failed\n%s%s", window.readAllStandardError().constData(),
                     direct.readAllStandardError().constData());
        return 1;
    }
    double windowCpu = 0, directCpu = 0;
    long long longest = 0, directLongest = 0;
    std::sscanf(window.readAllStandardOutput().constData(), "cpu %lf longest %lld", &windowCpu, &longest);
    std::sscanf(direct.readAllStandardOutput().constData(), "cpu %lf longest %lld", &directCpu, &directLongest);
    const double ratio = directCpu > 0 ? windowCpu / directCpu : 0;
    std::printf("%d s of three tracks\n", seconds);
    // The percentage is of one core: 30 s of CPU in 600 s are 5 %.
    std::printf("  through the window:      %8.2f s CPU (%.2f %%), longest turn %lld ms\n", windowCpu, 100.0 * windowCpu / seconds, longest);
    std::printf("  on the recorder directly:%8.2f s CPU (%.2f %%), longest turn %lld ms\n", directCpu, 100.0 * directCpu / seconds,
                directLongest);
    std::printf("  ratio %.3f (at most 1.05)\n", ratio);
    // The players go first, then their server. Waiting for each lets it end before its QProcess
    // and the temporary folder are destroyed.
    for (QProcess* p : {&microphone, &player, daemon->get()}) {
        p->kill();
        p->waitForFinished(5000);
    }
    // The window's longest turn decides, the direct one is printed for comparison. 49 ms passes,
    // 50 ms does not.
    return ratio <= 1.05 && longest < 50 ? 0 : 1;
}
