// An incremental backup run of a large store after a 1 % change, side by side with the sqlite3
// shell's `.backup` of the same store (a full copy through SQLite's backup interface), in the
// same run, alternating. Also a run where nothing changed, and the parts a run is made of: the
// two integrity inspections and the snapshot, which every run needs before any delta work.
// The store stays open in this process the whole time, as the application keeps it; nothing
// here opens the store file other than through SQLite, whose locks a plain open and close of the
// same file in this process would silently drop.
//
//   incremental_bench [recordings] [kilobytes per transcript] [rounds]   (default 10000 140 3)

#include "backup/protection/backups.h"
#include "backup/protection/inspection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace {

double seconds(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e9;
}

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
    const int recordings = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int kilobytes = argc > 2 ? std::atoi(argv[2]) : 140;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qbc-incremental-XXXXXX"));
    const QString store = dir.filePath(QStringLiteral("default.store"));
    const QString folder = dir.filePath(QStringLiteral("DatabaseBackups"));
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(store).constData(), &db);
    exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE ZMACBACKENDRECORDING (Z_PK INTEGER PRIMARY KEY, ZTITLE TEXT, ZTRANSCRIPT TEXT);");
    exec(db, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO ZMACBACKENDRECORDING (ZTITLE, ZTRANSCRIPT) SELECT 'Aufnahme ' || i, hex(randomblob(%2)) FROM n;")
                 .arg(recordings)
                 .arg(kilobytes * 512)
                 .toUtf8());
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE);");
    std::printf("store: %d recordings, %.0f MiB\n", recordings, QFileInfo(store).size() / 1048576.0);

    auto first = backup::writeBackup(store, folder, true);
    if (!first) {
        std::fprintf(stderr, "base: %s\n", qPrintable(first.error().description()));
        return 1;
    }

    double runTotal = 0, anchorTotal = 0;
    for (int round = 0; round < rounds; ++round) {
        // 1 % of the recordings get a new title and a changed stretch of transcript.
        exec(db, QStringLiteral("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'Neu %1 ' || Z_PK, "
                                "ZTRANSCRIPT = 'X' || substr(ZTRANSCRIPT, 2) WHERE Z_PK % 100 = %1")
                     .arg(round)
                     .toUtf8());
        const QString copy = dir.filePath(QStringLiteral("anchor.sqlite"));
        QFile::remove(copy);
        const double anchor = seconds([&] {
            QProcess::execute(QStringLiteral("sqlite3"), {store, QStringLiteral(".backup '%1'").arg(copy)});
        });
        QFile::remove(copy);
        backup::Result<backup::BackupOutcome> outcome = backup::ProtectionError::snapshotVerificationFailed();
        const double run = seconds([&] { outcome = backup::writeBackup(store, folder, false); });
        if (!outcome || outcome->kind != backup::BackupOutcome::Kind::delta) {
            std::fprintf(stderr, "round %d: no delta: %s\n", round,
                         outcome ? (outcome->kind == backup::BackupOutcome::Kind::base ? "a new base" : "unchanged")
                                 : qPrintable(outcome.error().description()));
            return 1;
        }
        std::printf("round %d: incremental run %.2f s (%llu pages), sqlite3 .backup %.2f s, ratio %.2f\n", round, run,
                    static_cast<unsigned long long>(outcome->changedPages), anchor, run / anchor);
        runTotal += run;
        anchorTotal += anchor;
    }
    std::printf("incremental run / sqlite3 .backup: %.2f (%.2f s / %.2f s)\n", runTotal / anchorTotal, runTotal, anchorTotal);

    const double unchanged = seconds([&] { (void)backup::writeBackup(store, folder, false); });
    std::printf("run with nothing changed: %.2f s, ratio %.2f\n", unchanged, unchanged / (anchorTotal / rounds));

    // What every run does before any delta work: inspect the store, snapshot, inspect the snapshot.
    const QString snap = dir.filePath(QStringLiteral("snap.sqlite"));
    const double inspectStore = seconds([&] { (void)backup::inspect(store); });
    const double snapshot = seconds([&] { (void)backup::snapshot(store, snap); });
    const double inspectSnap = seconds([&] { (void)backup::inspect(snap); });
    std::printf("fixed part: inspect store %.2f s + snapshot %.2f s + inspect snapshot %.2f s = %.2f (ratio %.2f)\n", inspectStore,
                snapshot, inspectSnap, inspectStore + snapshot + inspectSnap,
                (inspectStore + snapshot + inspectSnap) / (anchorTotal / rounds));
    sqlite3_close(db);
    return 0;
}
