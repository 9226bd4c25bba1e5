// The database archive against `openssl enc` over the same bytes, in the same run.
//
//   archive_bench [MiB ...]            (default: 256 2048)
//
// For each size it makes a data folder whose recordings total that many MiB (64 MiB files),
// exports it in a child process, times `openssl enc -aes-256-ctr -pbkdf2 -iter 600000` over the
// same bytes (enc refuses GCM), then verifies and stages the archive in another child. It prints
// both throughputs, their ratio (goal: export at least 0.8 of enc) and the peak resident memory
// of the export and the verification (goal: under 96 MiB, growing under 8 MiB from the smallest
// to the largest size).

#include "backup/archive/export.h"
#include "backup/archive/verify.h"
#include "backup/protection/locations.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/entities.h"

#include "../common/child_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--child")) return child(args[2], args[3], args[4]);

    QList<qint64> sizes;
    for (int i = 1; i < args.size(); ++i) sizes << args[i].toLongLong();
    if (sizes.isEmpty()) sizes = {256, 2048};
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/archive-bench-XXXXXX"));
    const QString pass = root.filePath(QStringLiteral("pass"));
    (void)platform::files::writeAtomically(pass, kPassphrase.toUtf8());
    std::printf("%8s %12s %12s %7s %12s %10s %10s\n", "MiB", "export MB/s", "enc MB/s", "ratio", "verify MB/s", "export RSS", "verify RSS");
    for (qint64 size : sizes) {
        const QString data = root.filePath(QStringLiteral("data-%1").arg(size));
        makeData(data, size);
        const QString archive = root.filePath(QStringLiteral("archive-%1.zip").arg(size));
        const Measure exported = runChild({args[0], "--child", "export", data, archive});
        // The same bytes through openssl: the recordings concatenated on its input.
        const QString script = QStringLiteral("cat %1/Recordings/* | openssl enc -aes-256-ctr -pbkdf2 -iter 600000 -pass file:%2 -out %3")
                                   .arg(data, pass, root.filePath(QStringLiteral("enc.out")));
        const Measure enc = runChild({"/bin/sh", "-c", script});
        const Measure verified = runChild({args[0], "--child", "verify", data, archive});
        const double mb = static_cast<double>(size) * 1048576.0 / 1e6;
        std::printf("%8lld %12.0f %12.0f %7.2f %12.0f %8ld K %8ld K%s\n", static_cast<long long>(size), mb / exported.seconds,
                    mb / enc.seconds, enc.seconds / exported.seconds, mb / verified.seconds, exported.peakKiB, verified.peakKiB,
                    exported.exitCode || enc.exitCode || verified.exitCode ? "  (a step failed)" : "");
        std::fflush(stdout);
        QDir(data).removeRecursively();
        QFile::remove(archive);
        QFile::remove(root.filePath(QStringLiteral("enc.out")));
    }
    return 0;
}
