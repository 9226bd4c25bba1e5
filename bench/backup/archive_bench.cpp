// The database archive against `openssl enc` over the same bytes, in the same run.
//
//   archive_bench [--rounds N] [MiB ...]      (default: 3 rounds of 256 and 2048)
//
// For each size it makes a data folder whose recordings total that many MiB (64 MiB files),
// then, round after round and in alternating order, exports it in a child process and times
// `openssl enc -aes-256-ctr -pbkdf2 -iter 600000` over the same bytes (enc refuses GCM), once as
// it is and once followed by `sync` of its output (the export makes its archive durable before
// it reports success). The last round's archive is verified and staged in another child. Every
// output is removed before the next run, so at most the data set and one archive lie on disk.
// It prints each round and the medians: both throughputs, their ratio (goal: export at least
// 0.8 of enc), the peak resident memory of the export and the verification (goal: under 96 MiB,
// growing under 8 MiB from the smallest to the largest size) and the load average.

#include "backup/archive/export.h"
#include "backup/archive/verify.h"
#include "backup/protection/locations.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/entities.h"

#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

const QString kPassphrase = QStringLiteral("benchmark passphrase 0123");

using Measure = bench::ChildRun;
using bench::runChild;

void makeData(const QString& folder, qint64 mebibytes) {
    platform::paths::overrideAppDataFolder(folder);
    (void)platform::paths::ensureAppDataFolder();
    { auto c = store::openContainer(backup::storePath()); }
    const QString recordings = folder + QStringLiteral("/Recordings");
    QDir().mkpath(recordings);
    std::mt19937_64 rng(42);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 file = 0; file * 64 < mebibytes; ++file) {
        QFile f(recordings + QStringLiteral("/track-%1.wav").arg(file));
        f.open(QIODevice::WriteOnly);
        for (qint64 m = 0; m < std::min<qint64>(64, mebibytes - file * 64); ++m) {
            auto* words = reinterpret_cast<quint64*>(block.data());
            for (qsizetype i = 0; i < block.size() / 8; ++i) words[i] = rng();
            f.write(block);
        }
    }
}

int child(const QString& mode, const QString& data, const QString& archive) {
    platform::paths::overrideAppDataFolder(data);
    if (mode == QLatin1String("export")) {
        auto r = backup::archive::exportArchive(archive, kPassphrase);
        if (!r) std::fprintf(stderr, "%s\n", qUtf8Printable(r.error().description()));
        return r ? 0 : 1;
    }
    auto r = backup::archive::importArchive(archive, kPassphrase);
    if (!r) std::fprintf(stderr, "%s\n", qUtf8Printable(r.error().description()));
    if (r) backup::archive::discardStaging(r->stagingID);
    return r ? 0 : 1;
}

// The three load averages as the kernel writes them.
QString loadAverages() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}


}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--child")) return child(args[2], args[3], args[4]);

    QList<qint64> sizes;
    int rounds = 3;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size()) rounds = std::max(1, args[++i].toInt());
        else sizes << args[i].toLongLong();
    }
    if (sizes.isEmpty()) sizes = {256, 2048};
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/archive-bench-XXXXXX"));
    const QString pass = root.filePath(QStringLiteral("pass"));
    (void)platform::files::writeAtomically(pass, kPassphrase.toUtf8());
    std::printf("load average before: %s; %d rounds, export and enc alternating\n", qUtf8Printable(loadAverages()), rounds);
    std::printf("%8s %6s %12s %12s %7s %14s %7s %12s %10s %10s\n", "MiB", "round", "export MB/s", "enc MB/s", "ratio",
                "enc+sync MB/s", "ratio", "verify MB/s", "export RSS", "verify RSS");
    for (qint64 size : sizes) {
        const QString data = root.filePath(QStringLiteral("data-%1").arg(size));
        makeData(data, size);
        const QString archive = root.filePath(QStringLiteral("archive-%1.zip").arg(size));
        const QString encOut = root.filePath(QStringLiteral("enc.out"));
        // The same bytes through openssl: the recordings concatenated on its input.
        const QString encScript = QStringLiteral("cat %1/Recordings/* | openssl enc -aes-256-ctr -pbkdf2 -iter 600000 -pass file:%2 -out %3")
                                      .arg(data, pass, encOut);
        const double mb = static_cast<double>(size) * 1048576.0 / 1e6;
        std::vector<double> exports, encs, syncedEncs;
        long exportPeak = 0;
        long verifyPeak = 0;
        double verifySeconds = 0;
        bool failed = false;
        for (int round = 0; round < rounds; ++round) {
            Measure exported, enc, synced;
            auto runExport = [&] {
                exported = runChild({args[0], "--child", "export", data, archive});
                if (round + 1 < rounds) QFile::remove(archive);
            };
            auto runEnc = [&] {
                enc = runChild({"/bin/sh", "-c", encScript});
                QFile::remove(encOut);
                synced = runChild({"/bin/sh", "-c", encScript + QStringLiteral(" && sync ") + encOut});
                QFile::remove(encOut);
            };
            if (round % 2 == 0) {
                runExport();
                runEnc();
            } else {
                runEnc();
                runExport();
            }
            exports.push_back(exported.seconds);
            encs.push_back(enc.seconds);
            syncedEncs.push_back(synced.seconds);
            exportPeak = std::max(exportPeak, exported.peakKiB);
            const bool roundFailed = exported.exitCode || enc.exitCode || synced.exitCode;
            failed = failed || roundFailed;
            std::printf("%8lld %6d %12.0f %12.0f %7.2f %14.0f %7.2f %12s %8ld K %10s%s\n", static_cast<long long>(size), round + 1,
                        mb / exported.seconds, mb / enc.seconds, enc.seconds / exported.seconds, mb / synced.seconds,
                        synced.seconds / exported.seconds, "", exported.peakKiB, "", roundFailed ? "  (a step failed)" : "");
            std::fflush(stdout);
        }
        const Measure verified = runChild({args[0], "--child", "verify", data, archive});
        verifySeconds = verified.seconds;
        verifyPeak = verified.peakKiB;
        failed = failed || verified.exitCode;
        QFile::remove(archive);
        QDir(data).removeRecursively();
        const double e = median(exports), n = median(encs), y = median(syncedEncs);
        std::printf("%8lld %6s %12.0f %12.0f %7.2f %14.0f %7.2f %12.0f %8ld K %8ld K%s\n", static_cast<long long>(size), "median", mb / e,
                    mb / n, n / e, mb / y, y / e, mb / verifySeconds, exportPeak, verifyPeak, failed ? "  (a step failed)" : "");
        std::fflush(stdout);
    }
    std::printf("load average after: %s\n", qUtf8Printable(loadAverages()));
    return 0;
}
