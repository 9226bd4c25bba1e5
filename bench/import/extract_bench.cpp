// The extraction of an audio file's sound into M4A against the ffmpeg program doing the same
// conversion, on the same files in the same run: a WAV file encoded to AAC (ffmpeg -vn -c:a aac
// with the same rate, channels and bit rate) and an AAC file whose packets are copied
// (ffmpeg -vn -c:a copy). Both sides run as child processes, so each time and peak memory
// includes a program start. Three rounds run both sides, ours first in odd rounds and ffmpeg first
// in even ones; the times are the medians of the rounds, the ratio the median of the rounds' own
// ratios, the memory the largest of any round.
//
// Goals: our time at most 1.1 times ffmpeg's, our peak memory under 64 MiB.
//
// Usage: extract_bench [--minutes N] [--folder DIR]   (default one hour, a temporary folder)

#include "import/media_audio_extractor.h"

#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs a program to its end: wall time and the child's peak resident memory.
Run spawn(const QStringList& argv) {
    const bench::ChildRun c = bench::runChild(argv);
    Run r;
    r.ok = c.exitCode == 0;
    r.seconds = c.seconds;
    r.peakMiB = static_cast<double>(c.peakKiB) / 1024.0;
    return r;
}


// Rounds of both sides, alternating which goes first.
struct Rounds {
    Run ours, theirs;
    double ratio = 0;
};
Rounds alternated(const std::function<Run()>& ourOnce, const std::function<Run()>& theirOnce, int rounds = 3) {
    Rounds out;
    std::vector<double> ourSeconds, theirSeconds, ratios;
    for (int i = 1; i <= rounds; ++i) {
        Run our, their;
        if (i % 2) {
            our = ourOnce();
            their = theirOnce();
        } else {
            their = theirOnce();
            our = ourOnce();
        }
        if (!our.ok || !their.ok) return {our, their, 0};
        ourSeconds.push_back(our.seconds);
        theirSeconds.push_back(their.seconds);
        ratios.push_back(our.seconds / their.seconds);
        out.ours.peakMiB = std::max(out.ours.peakMiB, our.peakMiB);
        out.theirs.peakMiB = std::max(out.theirs.peakMiB, their.peakMiB);
    }
    out.ours.ok = out.theirs.ok = true;
    out.ours.seconds = median(ourSeconds);
    out.theirs.seconds = median(theirSeconds);
    out.ratio = median(ratios);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The child side: one extraction.
    if (argc == 4 && QByteArray(argv[1]) == "--extract") {
        const auto r = importing::exportM4ABlocking(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        if (!r) std::fprintf(stderr, "%s\n", qPrintable(r.errorMessage()));
        return r ? 0 : 1;
    }
    QCoreApplication app(argc, argv);
    int minutes = 60;
    QString folder;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--minutes")) minutes = args[i + 1].toInt();
        if (args[i] == QLatin1String("--folder")) folder = args[i + 1];
    }
    QTemporaryDir temporary;
    if (folder.isEmpty()) folder = temporary.path();
    QDir().mkpath(folder);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty() || minutes <= 0) {
        std::fprintf(stderr, "extract_bench needs the ffmpeg program and a positive --minutes\n");
        return 2;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString seconds = QString::number(minutes * 60);
    const QString wav = folder + QStringLiteral("/source.wav");
    const QString aac = folder + QStringLiteral("/source.m4a");
    const QStringList quiet{ffmpeg, QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    std::printf("making %d minutes of test audio in %s\n", minutes, qPrintable(folder));
    // Speech-like material: a tone swept by noise, mono at 44.1 kHz.
    if (!spawn(quiet + QStringList{"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=" + seconds, "-f",
                                   "lavfi", "-i", "sine=frequency=220:sample_rate=44100:duration=" + seconds, "-filter_complex",
                                   "amix=inputs=2", "-ac", "1", "-c:a", "pcm_s16le", wav})
             .ok ||
        !spawn(quiet + QStringList{"-i", wav, "-c:a", "aac", "-b:a", "64k", aac}).ok) {
        std::fprintf(stderr, "the test audio could not be made\n");
        return 1;
    }

    const struct {
        const char* name;
        QString source;
        QStringList ffmpegCodec;
    } cases[] = {
        {"WAV -> AAC", wav, {"-vn", "-c:a", "aac", "-ar", "44100", "-ac", "1", "-b:a", "64k"}},
        {"AAC copy ", aac, {"-vn", "-c:a", "copy"}},
    };
    bool met = true;
    std::printf("%-10s %12s %12s %8s %14s %14s\n", "case", "ours (s)", "ffmpeg (s)", "ratio", "ours (MiB)", "ffmpeg (MiB)");
    for (const auto& c : cases) {
        const QString ours = folder + QStringLiteral("/ours.m4a");
        const QString theirs = folder + QStringLiteral("/theirs.m4a");
        const Rounds rounds = alternated(
            [&] {
                QFile::remove(ours);
                return spawn({self, QStringLiteral("--extract"), c.source, ours});
            },
            [&] {
                QFile::remove(theirs);
                return spawn(quiet + QStringList{"-i", c.source} + c.ffmpegCodec + QStringList{theirs});
            });
        const Run& our = rounds.ours;
        const Run& their = rounds.theirs;
        if (!our.ok || !their.ok) {
            std::fprintf(stderr, "%s: a run failed\n", c.name);
            return 1;
        }
        const double ratio = rounds.ratio;
        std::printf("%-10s %12.2f %12.2f %8.2f %14.1f %14.1f\n", c.name, our.seconds, their.seconds, ratio, our.peakMiB, their.peakMiB);
        met = met && ratio <= 1.1 && our.peakMiB < 64.0;
    }
    std::printf("goal (time at most 1.1 x ffmpeg, memory under 64 MiB): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 3;
}
