// The copy that a snapshot makes of a store it cannot hold still (SQLite's online backup into a
// new file), written through the backup's own file layer that gathers the copy's pages into runs
// of 64 KiB (`gatheredWritesVfs`) and through SQLite's default layer, one write call per page,
// side by side in the same run, the two taking turns at going first. Each copy is made by the
// snapshot's own code (`backup::onlineSnapshot`, given the layer): the file made 0600 first,
// `synchronous=OFF`, one backup step of every page, the switch to a rollback journal; a synced
// copy (a new base) also goes to the disk while it is made (`sync_file_range` every 25 ms on a
// thread of its own) and is synced once at the end, a temporary one (a run's working copy) is not. The copy is deleted after each round, and the
// deletion is timed with it (the file system frees what it laid out).
//
//   vfs_bench [recordings] [rounds] [library folder]
//   (default 10000 4 /tmp/qbc-bench-library-<recordings>; the library is built there when missing)

#include "backup/protection/gathered_writes.h"
#include "backup/protection/inspection.h"
#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// The snapshot's own copy for a store it cannot hold still, through the layer `vfs` (nullptr:
// SQLite's default).
bool copyThrough(const QString& source, const QString& destination, const char* vfs, bool synced) {
    const auto durability = synced ? backup::SnapshotDurability::synced : backup::SnapshotDurability::temporary;
    const auto s = backup::onlineSnapshot(source, destination, durability, std::chrono::seconds(30), vfs);
    if (!s) std::fprintf(stderr, "copy through %s failed: %s\n", vfs ? vfs : "the default layer", qUtf8Printable(s.error().description()));
    return s.ok();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recordings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
    const QString library = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/tmp/qbc-bench-library-%1").arg(recordings);
    if (!bench::ensureLibrary(QStringLiteral(QBC_BENCH_STORE), recordings, library)) return 1;
    const char* gathered = backup::gatheredWritesVfs();
    if (!gathered) {
        std::fprintf(stderr, "the gathering layer is not available\n");
        return 1;
    }

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qbc-vfs-XXXXXX"));
    const QString store = library + QStringLiteral("/default.store");
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    std::printf("store: %d recordings, %.0f MiB, load average %.1f\n", recordings, QFileInfo(store).size() / 1048576.0, loadAverage());
    // The store's pages in the page cache before the first round, so that neither side pays for
    // reading them from the disk.
    (void)copyThrough(store, copy, nullptr, false);
    QFile::remove(copy);

    bool failed = false;
    for (const bool synced : {false, true}) {
        std::vector<double> ours, plain, ratios;
        for (int round = 0; round < rounds; ++round) {
            const auto run = [&](const char* vfs) {
                const double s = seconds([&] {
                    failed = !copyThrough(store, copy, vfs, synced) || failed;
                    QFile::remove(copy);
                    QFile::remove(copy + QStringLiteral("-journal"));
                });
                return s;
            };
            double g = 0, d = 0;
            if (round % 2 == 0) {
                g = run(gathered);
                d = run(nullptr);
            } else {
                d = run(nullptr);
                g = run(gathered);
            }
            std::printf("%s copy, round %d (%s first, load %.1f): gathered %.3f s, default layer %.3f s, ratio %.3f\n",
                        synced ? "synced" : "temporary", round, round % 2 == 0 ? "gathered" : "default", loadAverage(), g, d, g / d);
            std::fflush(stdout);
            ours.push_back(g);
            plain.push_back(d);
            ratios.push_back(g / d);
        }
        std::printf("%s copy, %d recordings: gathered %.3f s, default layer %.3f s (medians), ratio gathered / default %.3f (%.3f-%.3f)\n",
                    synced ? "synced" : "temporary", recordings, median(ours), median(plain), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    }
    std::printf("load average at the end: %.1f\n", loadAverage());
    return failed ? 1 : 0;
}
