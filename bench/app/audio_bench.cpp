// The audio work's cost, each beside its anchor in the same run:
//   - the waveform of a recording of an hour (--minutes for another length; AAC, mono) against
//     `ffmpeg -i F -f null -` decoding the same file: goal at most 1.1 times its time, and under
//     64 MiB of memory;
//   - an edit that removes a sixth from the middle (10 minutes of an hour) against ffmpeg cutting
//     and re-encoding the same ranges with its AAC encoder: goal at most 1.1 times;
//   - one preparation pass over 10,000 recordings with warm caches: the main thread's longest
//     blocked turn, goal under 20 ms.
//
//   audio_bench [--minutes N]
//
// Prints the figures and their ratios; ends with status 1 when a goal is missed.
//
// The waveform and the edit run in audio_bench_work, a child linked with the audio layer alone,
// so its memory is the work's and not that of the whole program's libraries.

#include "app/waveform_preload.h"
#include "common/wav_writer.h"
#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_edit.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform.h"
#include "platform/audio/waveform_service.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

struct Run {
    double seconds = 0;
    double maxRssMiB = 0;
    bool ok = false;
};

// Runs a program to its end: its wall time, and its peak memory when it prints its VmHWM line.
Run runChild(const QString& program, const QStringList& arguments,
             const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(-1)) return run;
    run.seconds = clock.elapsed() / 1000.0;
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("VmHWM:")) run.maxRssMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return run;
}

QString makeRecording(const QString& path, int minutes) {
    platform::audio::AacWriterOptions options;
    options.channels = 1;
    auto writer = platform::audio::AacWriter::create(path, options);
    if (!writer) return writer.errorMessage();
    std::vector<float> block(44100);
    for (int second = 0; second < minutes * 60; ++second) {
        for (int i = 0; i < 44100; ++i) {
            const double t = second + i / 44100.0;
            const double envelope = 0.2 + 0.8 * std::abs(std::sin(t * 1.7) * std::sin(t * 0.31));
            block[static_cast<size_t>(i)] = static_cast<float>(0.5 * envelope * std::sin(2 * std::numbers::pi * 180 * t));
        }
        if (auto written = (*writer)->write(block.data(), 44100); !written) return written.errorMessage();
    }
    if (auto finished = (*writer)->finish(); !finished) return finished.errorMessage();
    return {};
}

// The longest time the event loop was kept from turning while a pass ran.
double preloadLongestTurnMs(const QString& folder, int count) {
    QStringList files;
    const std::vector<float> samples(800, 0.25f);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/r%1.wav").arg(i, 5, 10, QLatin1Char('0'));
        (void)testing_support::writeWav(path, samples, 8000, 1);
        (void)platform::audio::computeWaveform(path, {});  // warm cache
        files << path;
    }
    platform::audio::WaveformService service;
    app::WaveformPreload preload([&] { return files; }, service);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    QEventLoop loop;
    QObject::connect(&preload, &app::WaveformPreload::changed, [&] {
        if (preload.passes() >= 1 && !preload.state().isRunning && preload.state().totalCount == count) loop.quit();
    });
    clock.start();
    ticker.start(1);
    preload.setEnabled(true);
    loop.exec();
    ticker.stop();
    preload.setEnabled(false);
    if (preload.state().completedCount != count) std::printf("  (pass counted %d of %d ready)\n", preload.state().completedCount, count);
    return longest / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    int minutes = 60;
    if (const auto at = args.indexOf(QStringLiteral("--minutes")); at > 0 && at + 1 < args.size()) minutes = std::max(1, args[at + 1].toInt());
    QTemporaryDir temp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), temp.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), temp.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), temp.filePath(QStringLiteral("config")));
    qputenv("XDG_CACHE_HOME", temp.filePath(QStringLiteral("cache")).toUtf8());
    qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral("config")).toUtf8());
    platform::Settings::useFile(temp.filePath(QStringLiteral("settings.ini")));

    const QString recording = temp.filePath(QStringLiteral("stunde.m4a"));
    std::printf("Writing a recording of %d minutes ...\n", minutes);
    std::fflush(stdout);
    if (const QString problem = makeRecording(recording, minutes); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    const QString self = QCoreApplication::applicationDirPath() + QStringLiteral("/audio_bench_work");
    bool missed = false;

    // Waveform against a plain decode.
    const Run anchorDecode = runChild(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), recording,
                                                                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    const Run idle = runChild(self, {QStringLiteral("--waveform"), temp.filePath(QStringLiteral("none.m4a"))}, environment);
    const Run waveform = runChild(self, {QStringLiteral("--waveform"), recording}, environment);
    const double waveformRatio = waveform.seconds / std::max(1e-9, anchorDecode.seconds);
    std::printf("Waveform: %.2f s, %.1f MiB (the same process without a file: %.1f MiB); ffmpeg decode %.2f s; ratio %.2f "
                "(goal <= 1.10, < 64 MiB)%s\n",
                waveform.seconds, waveform.maxRssMiB, idle.maxRssMiB, anchorDecode.seconds, waveformRatio,
                waveform.ok && anchorDecode.ok ? "" : " FAILED RUN");
    missed = missed || !waveform.ok || waveformRatio > 1.10 || waveform.maxRssMiB >= 64;

    // An edit against ffmpeg's cut and re-encode of the same ranges.
    const double total = minutes * 60.0;
    const double start = total / 3;
    const double end = start + total / 6;
    const QString ours = temp.filePath(QStringLiteral("ours.m4a"));
    const QString theirs = temp.filePath(QStringLiteral("theirs.m4a"));
    const QString filter = QStringLiteral("[0:a]atrim=0:%1,asetpts=PTS-STARTPTS[a];[0:a]atrim=%2,asetpts=PTS-STARTPTS[b];"
                                          "[a][b]concat=n=2:v=0:a=1[out]")
                               .arg(start)
                               .arg(end);
    const Run anchorEdit = runChild(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), recording,
                                     QStringLiteral("-filter_complex"), filter, QStringLiteral("-map"), QStringLiteral("[out]"),
                                     QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"), theirs});
    const Run edit = runChild(self, {QStringLiteral("--edit"), recording, ours, QString::number(start), QString::number(end)}, environment);
    const double editRatio = edit.seconds / std::max(1e-9, anchorEdit.seconds);
    std::printf("Edit (remove %.0f s of %.0f s): %.2f s, %.1f MiB; ffmpeg %.2f s; ratio %.2f (goal <= 1.10)%s\n", end - start, total,
                edit.seconds, edit.maxRssMiB, anchorEdit.seconds, editRatio, edit.ok && anchorEdit.ok ? "" : " FAILED RUN");
    missed = missed || !edit.ok || editRatio > 1.10;

    // A preparation pass with warm caches.
    const QString library = temp.filePath(QStringLiteral("library"));
    QDir().mkpath(library);
    const double longest = preloadLongestTurnMs(library, 10000);
    std::printf("Preparation pass over 10000 recordings, warm caches: longest main-thread turn %.1f ms (goal < 20 ms)\n", longest);
    missed = missed || longest >= 20;
    return missed ? 1 : 0;
}
