// An incremental backup run of a large library after a 1 % change, side by side with the sqlite3
// shell's `.backup` of the same store (a full copy through SQLite's backup interface), in the
// same run, the two sides taking turns at going first. The store is the one the program writes:
// `bench_store … --build-only` builds it (each recording's long texts in tables of their own),
// and the change is the start-up bench's (a new title and a changed transcript of every
// hundredth recording, in its own table). Each round also copies the store with `cp` (the
// kernel's copy) beside the snapshot that a run makes when it cannot read the store in place
// (the store held by a read transaction and copied by the kernel), again taking turns. Last, a
// run where nothing changed, and the parts every run is made of.
// The store stays open in this process the whole time, as the application keeps it, and is
// changed through that connection; nothing here opens the store file other than through SQLite
// or a child process, whose locks a plain open and close of the same file in this process would
// silently drop. The times of each run's stages are printed (the backup category's debug lines).
//
//   incremental_bench [recordings] [rounds] [library folder]
//   (default 10000 3 /tmp/qbc-bench-library-<recordings>; the library is built there when missing)

#include "backup/protection/backups.h"
#include "backup/protection/inspection.h"
#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sqlite3.h>
#include <vector>

namespace {

void exec(sqlite3* db, const QByteArray& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error);
        std::exit(1);
    }
}


}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recordings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString library = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/tmp/qbc-bench-library-%1").arg(recordings);
    if (!bench::ensureLibrary(QStringLiteral(QBC_BENCH_STORE), recordings, library)) return 1;
    QLoggingCategory::setFilterRules(QStringLiteral("org.quillbergcast.app.backup.debug=true"));

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qbc-incremental-XXXXXX"));
    const QString store = dir.filePath(QStringLiteral("default.store"));
    const QString folder = dir.filePath(QStringLiteral("DatabaseBackups"));
    if (bench::runChild({QStringLiteral("cp"), library + QStringLiteral("/default.store"), store}).exitCode != 0) return 1;
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(store).constData(), &db);
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_checkpoint(TRUNCATE);");
    std::printf("store: %d recordings, %.0f MiB, load average %.1f\n", recordings, QFileInfo(store).size() / 1048576.0, loadAverage());

    auto first = backup::writeBackup(store, folder, true);
    if (!first) {
        std::fprintf(stderr, "base: %s\n", qPrintable(first.error().description()));
        return 1;
    }

    std::vector<double> runs, anchors, ratios, snapshots, copies, copyRatios;
    for (int round = 0; round < rounds; ++round) {
        // 1 % of the recordings get a new title and a changed transcript, as one save.
        exec(db, QStringLiteral("BEGIN; UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'Neu %1 ' || Z_PK WHERE Z_PK % 100 = %2; "
                                "UPDATE ZMACBACKENDRECORDING_VALUE_ZTRANSCRIPTSJSON "
                                "SET ZTRANSCRIPTSJSON = substr(ZTRANSCRIPTSJSON, 1, 1) || ' ' || substr(ZTRANSCRIPTSJSON, 3) "
                                "WHERE Z_PK % 100 = %2; COMMIT;")
                     .arg(round)
                     .arg(round % 100)
                     .toUtf8());
        const QString copy = dir.filePath(QStringLiteral("anchor.sqlite"));
        const auto anchorRun = [&] {
            QFile::remove(copy);
            const double s = bench::runChild({QStringLiteral("sqlite3"), store, QStringLiteral(".backup '%1'").arg(copy)}).seconds;
            QFile::remove(copy);
            return s;
        };
        backup::Result<backup::BackupOutcome> outcome = backup::ProtectionError::snapshotVerificationFailed();
        const auto ourRun = [&] { return seconds([&] { outcome = backup::writeBackup(store, folder, false); }); };
        const bool anchorFirst = round % 2 == 0;
        double anchor = 0, run = 0;
        if (anchorFirst) {
            anchor = anchorRun();
            run = ourRun();
        } else {
            run = ourRun();
            anchor = anchorRun();
        }
        if (!outcome || outcome->kind != backup::BackupOutcome::Kind::delta) {
            const backup::StoreState state = backup::inspect(store);
            std::fprintf(stderr, "store: %s\n", state.isHealthy() ? "healthy" : qPrintable(state.reason()));
            std::fprintf(stderr, "round %d: no delta: %s\n", round,
                         outcome ? (outcome->kind == backup::BackupOutcome::Kind::base ? "a new base" : "unchanged")
                                 : qPrintable(outcome.error().description()));
            return 1;
        }
        // The snapshot (the store held still by a read transaction and copied by the kernel; SQLite's
        // online backup only for a store that cannot be held) beside `cp` of the same file.
        const QString snap = dir.filePath(QStringLiteral("snap.sqlite"));
        const auto snapshotRun = [&] {
            const double s = seconds([&] { (void)backup::snapshot(store, snap, backup::SnapshotDurability::temporary); });
            backup::removeDatabaseFile(snap);
            return s;
        };
        const auto copyRun = [&] {
            const double s = bench::runChild({QStringLiteral("cp"), store, copy}).seconds;
            QFile::remove(copy);
            return s;
        };
        double snapshot = 0, cp = 0;
        if (anchorFirst) {
            cp = copyRun();
            snapshot = snapshotRun();
        } else {
            snapshot = snapshotRun();
            cp = copyRun();
        }
        std::printf("round %d (%s first, load %.1f): incremental run %.2f s (%llu pages), sqlite3 .backup %.2f s, ratio %.2f | "
                    "snapshot %.2f s, cp %.2f s, ratio %.2f\n",
                    round, anchorFirst ? ".backup" : "the run", loadAverage(), run, static_cast<unsigned long long>(outcome->changedPages),
                    anchor, run / anchor, snapshot, cp, snapshot / cp);
        std::fflush(stdout);
        runs.push_back(run);
        anchors.push_back(anchor);
        ratios.push_back(run / anchor);
        snapshots.push_back(snapshot);
        copies.push_back(cp);
        copyRatios.push_back(snapshot / cp);
    }
    std::printf("incremental run / sqlite3 .backup: %.2f (%.2f s / %.2f s, medians), median of the rounds' ratios %.2f; goal at most 0.5\n",
                median(runs) / median(anchors), median(runs), median(anchors), median(ratios));
    std::printf("snapshot of the held store / cp: %.2f (%.2f s / %.2f s, medians), median of the rounds' ratios %.2f\n",
                median(snapshots) / median(copies), median(snapshots), median(copies), median(copyRatios));

    const double unchanged = seconds([&] { (void)backup::writeBackup(store, folder, false); });
    std::printf("run with nothing changed: %.2f s, ratio %.2f\n", unchanged, unchanged / median(anchors));

    // What every run does before any delta work: inspect the store, snapshot, inspect the snapshot.
    const QString snap = dir.filePath(QStringLiteral("snap.sqlite"));
    const double inspectStore = seconds([&] { (void)backup::inspect(store); });
    const double snapshot = seconds([&] { (void)backup::snapshot(store, snap); });
    const double inspectSnap = seconds([&] { (void)backup::inspect(snap); });
    std::printf("parts: inspect store %.2f s, snapshot %.2f s, inspect snapshot %.2f s (load %.1f)\n", inspectStore, snapshot,
                inspectSnap, loadAverage());
    sqlite3_close(db);
    return 0;
}
