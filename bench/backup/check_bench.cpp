// The full check of a store (backup::inspect: PRAGMA integrity_check and the count of recordings,
// as the launch guard and every backup run make it) side by side with the same check by SQLite
// alone in the same process: through the system's file layer page by page, as the sqlite3 shell
// and the program's own check read, and through SQLite's own memory map (which the program does
// not use: a page the disk cannot give is a bus error there, not a damaged store). The three take
// turns at going first; each round prints their times, the medians and the load average follow.
// The store file is read from the page cache (the first round reads it once before it is timed).
//
//   check_bench [recordings] [rounds] [library folder]
//   (default 10000 5 /tmp/qbc-bench-library-<recordings>; the library is built there when missing)

#include "backup/protection/inspection.h"
#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

// PRAGMA integrity_check and the count by SQLite alone, on a connection of its own.
bool sqliteCheck(const QString& store, bool mapped) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(store).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    if (ok && mapped) ok = sqlite3_exec(db, "PRAGMA mmap_size = 4294967296", nullptr, nullptr, nullptr) == SQLITE_OK;
    ok = ok && backup::queryText("PRAGMA integrity_check", db) == QStringLiteral("ok") &&
         backup::queryInteger("SELECT COUNT(*) FROM ZMACBACKENDRECORDING", db).has_value();
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recordings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QString library = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/tmp/qbc-bench-library-%1").arg(recordings);
    const QString store = library + QStringLiteral("/default.store");
    if (!bench::ensureLibrary(QStringLiteral(QBC_BENCH_STORE), recordings, library)) return 1;
    std::printf("store: %.0f MiB, load average %.1f\n", QFileInfo(store).size() / 1048576.0, loadAverage());
    if (!backup::inspect(store).isHealthy()) {
        std::fprintf(stderr, "the store is not sound\n");
        return 1;
    }

    struct Side {
        const char* name;
        std::function<bool()> check;
        std::vector<double> ms;
    };
    std::vector<Side> sides = {
        {"inspect", [&] { return backup::inspect(store).isHealthy(); }, {}},
        {"SQLite page by page", [&] { return sqliteCheck(store, false); }, {}},
        {"SQLite mapped", [&] { return sqliteCheck(store, true); }, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d:", round);
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[(i + static_cast<size_t>(round)) % sides.size()];
            bool ok = false;
            side.ms.push_back(1000 * seconds([&] { ok = side.check(); }));
            if (!ok) {
                std::fprintf(stderr, "\n%s: the check failed\n", side.name);
                return 1;
            }
            std::printf(" %s %.1f ms;", side.name, side.ms.back());
        }
        std::printf(" load %.1f\n", loadAverage());
        std::fflush(stdout);
    }
    const double ours = median(sides[0].ms);
    std::printf("medians: inspect %.1f ms, SQLite page by page %.1f ms (ratio %.2f), SQLite mapped %.1f ms (ratio %.2f); load %.1f\n", ours,
                median(sides[1].ms), ours / median(sides[1].ms), median(sides[2].ms), ours / median(sides[2].ms), loadAverage());
    return 0;
}
