// The append merge of three sessions against ffmpeg's concat filter over the same WAV files, in
// the same run.
//
//   merge_bench [minutes]              (default: 60 minutes per session)
//
// sox makes three mono 16 kHz WAV sessions of that length. The merge runs in a child process on
// a store of its own (timed, peak resident memory from wait4); then `ffmpeg -i … -filter_complex
// concat=n=3:v=0:a=1 -c:a aac -b:a 64k` joins the same files. It prints both times, their ratio
// (goal: the merge at most 1.2 times ffmpeg's time; the CPU times too, which other work on the
// machine does not skew) and the merge's peak memory (goal: under
// 128 MiB).

#include "library/merge/merge.h"
#include "platform/audio/audio_file.h"
#include "platform/dates.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/entities.h"
#include "store/library_store.h"

#include "../common/child_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Measure = bench::ChildRun;
using bench::runChild;

QCoro::Task<void> mergeSessions(store::LibraryStore* store, QList<QUuid> ids, int* result) {
    auto merged = co_await library::merge::mergeByAppending(*store, ids, false, nullptr);
    if (!merged) std::fprintf(stderr, "merge failed: %s\n", qPrintable(merged.errorMessage()));
    *result = merged ? 0 : 1;
}

// The merge on a store in `data` over the WAV files named.
int child(const QString& data, const QStringList& wavs) {
    platform::paths::overrideAppDataFolder(data);
    if (!platform::paths::ensureAppDataFolder().ok()) return 2;
    auto container = store::openContainer();
    if (!container) return 2;
    store::LibraryStore store(*container);
    QList<QUuid> ids;
    QDateTime start = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    for (const QString& wav : wavs) {
        const QUuid id = platform::uuid::make();
        const QString name = platform::uuid::toText(id) + QStringLiteral(".wav");
        if (::link(QFile::encodeName(wav).constData(), QFile::encodeName(store::recordingsDirectory() + QLatin1Char('/') + name).constData()) != 0) return 3;
        const double seconds = platform::audio::probe(wav)->durationSeconds;
        store::RecordingEntity r(id, std::nullopt, start, platform::dates::addSeconds(start, seconds), name, std::nullopt, QStringLiteral("mac"),
                          QStringLiteral("Sitzung"));
        if (!store.context().insert(r)) return 2;
        ids << id;
        start = platform::dates::addSeconds(start, seconds + 600);
    }
    if (!store.save()) return 2;
    int result = 1;
    QCoro::waitFor(mergeSessions(&store, ids, &result));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--child")) return child(args[2], args.mid(3));
    const double minutes = args.size() > 1 ? args[1].toDouble() : 60;

    QTemporaryDir work;
    QStringList wavs;
    const int tones[] = {440, 660, 880};
    for (int i = 0; i < 3; ++i) {
        wavs << work.filePath(QStringLiteral("session-%1.wav").arg(i));
        const Measure made = runChild({QStringLiteral("sox"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                       QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), wavs.last(),
                                       QStringLiteral("synth"), QString::number(minutes * 60), QStringLiteral("sine"), QString::number(tones[i])});
        if (made.exitCode != 0) {
            std::fprintf(stderr, "sox failed\n");
            return 1;
        }
    }
    const Measure ours = runChild(QStringList{args[0], QStringLiteral("--child"), work.filePath(QStringLiteral("data"))} + wavs);
    if (ours.exitCode != 0) {
        std::fprintf(stderr, "the merge failed (%d)\n", ours.exitCode);
        return 1;
    }
    const Measure anchor = runChild({QStringLiteral("ffmpeg"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                     QStringLiteral("-y"), QStringLiteral("-i"), wavs[0], QStringLiteral("-i"), wavs[1], QStringLiteral("-i"), wavs[2],
                                     QStringLiteral("-filter_complex"), QStringLiteral("concat=n=3:v=0:a=1"), QStringLiteral("-ar"),
                                     QStringLiteral("44100"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                     QStringLiteral("64k"), work.filePath(QStringLiteral("ffmpeg.m4a"))});
    if (anchor.exitCode != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    std::printf("sessions: 3 x %.1f min\n", minutes);
    std::printf("append merge: %.2f s (CPU %.2f s), peak %.1f MiB (goal: under 128 MiB)\n", ours.seconds, ours.cpuSeconds, ours.peakKiB / 1024.0);
    std::printf("ffmpeg concat: %.2f s (CPU %.2f s), peak %.1f MiB\n", anchor.seconds, anchor.cpuSeconds, anchor.peakKiB / 1024.0);
    std::printf("ratio merge/ffmpeg: %.2f, CPU %.2f (goal: at most 1.2)\n", ours.seconds / anchor.seconds, ours.cpuSeconds / anchor.cpuSeconds);
    return 0;
}
