// Start-up and quit of the real program on a large library, side by side with their anchors in
// the same run. Each round, on a copy of the library (XDG folders of its own, no display):
//   - one `PRAGMA integrity_check` of the store file by the sqlite3 shell (the anchor of the
//     start: goal at most 4 times it from the start to the first answer), and a bare Qt Widgets
//     program started to its first shown window (`startup_bare_window`: where the process itself
//     is the limit, the goal is at most the check and that start together, plus 10 %), the two
//     taking turns at going first;
//   - `cp` of the store file (the kernel's copy), the anchor of a launch backup's snapshot;
//   - `quillbergcast` started headless, timed to the first answer of GET /api/v1/health on
//     127.0.0.1:8787, left idle for a moment and until it reports running (its launch
//     backup's last steps done; printed as "running"), then ended by SIGTERM and timed to its
//     exit;
//   - one incremental backup of a 1 % change of the same store into the same backups folder
//     (the anchor of the quit: goal at most its time), and then another 1 % change, so that the
//     next start finds the store changed since its last backup, as after a crash.
// The first round starts on a copy without backups (the first start of a day writes a base);
// later rounds find the day's chain and write deltas, as later starts do. The program's own
// lines on the times of its start-up stages and of its launch backup's stages are printed with
// each round.
//
//   startup_bench [library folder] [rounds] [--unchanged | --outside-change] [--load N]
//   (default /tmp/qbc-startup-library, 3 rounds)
// With --unchanged no round changes the store after its quit: every start after the first finds
// the store as its last backup left it (the quit is then not compared with a backup). The quit
// of the default rounds finds the store as the program's launch backup left it (nothing
// changed); with --outside-change another program (this bench) changes 1 % of the store while
// the program runs, so the quit's final backup writes a delta of the same size as the anchor's.
// With --load N (or BUSY=N in the environment) N programs keep a processor busy each for the
// whole run, started before the first round.
// QBC_STARTUP_PROGRAM names another build of the program to measure in place of this build's.
// The program's marks of its stages (QBC_STARTUP_TRACE) are printed with each round.
// The folder holds the `default.store` that bench_store builds; when it is missing, bench_store
// builds a library of 10,000 recordings there first.

#include "backup/protection/backups.h"
#include "../common/busy_programs.h"
#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>
#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double secondsOf(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }



// One request on a fresh connection; true once the first byte of an answer arrived.
bool answered(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        char byte = 0;
        ok = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1) &&
             ::recv(fd, &byte, 1, 0) == 1;
    }
    ::close(fd);
    return ok;
}

// Whether the program's log at `path` has a line holding `text` yet.
bool logHas(const QString& path, const char* text) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(text);
}

bool copyFile(const QString& from, const QString& to) {
    QFile::remove(to);
    return bench::runChild({QStringLiteral("cp"), QStringLiteral("--reflink=auto"), from, to}).exitCode == 0;
}

struct Round {
    double check = 0, bare = 0, copy = 0, start = 0, running = 0, quit = 0, backup = 0;
    bool ok = false;
};

class Bench {
public:
    // `unchanged`: no round changes the store after its quit. `outsideChange`: each round changes
    // the store while the program runs, before its quit.
    Bench(QString library, QString root, bool unchanged, bool outsideChange)
        : m_library(std::move(library)), m_root(std::move(root)), m_unchanged(unchanged), m_outsideChange(outsideChange) {}
    bool unchanged() const { return m_unchanged; }

    bool prepare() {
        for (const char* d : {"data", "config", "cache", "runtime"}) QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(d));
        QFile::setPermissions(m_root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(appData());
        if (!copyFile(m_library + QStringLiteral("/default.store"), store())) return false;
        // A store that this program has never opened gets its one-time repairs at the first
        // start; that start is not measured, and its backups go, so the first round is the
        // first start of a day on a library in use.
        const pid_t pid = launch(m_root + QStringLiteral("/warm-up.log"));
        if (pid <= 0) return false;
        while (!answered(8787)) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            QThread::msleep(20);
        }
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return QDir(appData() + QStringLiteral("/DatabaseBackups")).removeRecursively();
    }

    QString appData() const { return m_root + QStringLiteral("/data/org.quillbergcast.app"); }
    QString store() const { return appData() + QStringLiteral("/default.store"); }

    Round round(int index) {
        Round r;
        const auto check = [&] { r.check = bench::runChild({QStringLiteral("sqlite3"), store(), QStringLiteral("PRAGMA integrity_check")}).seconds; };
        const auto bare = [&] { r.bare = bench::runChild({QStringLiteral(QBC_BARE_WINDOW)}).seconds; };
        if (index % 2 == 0) {
            check();
            bare();
        } else {
            bare();
            check();
        }
        const QString copy = m_root + QStringLiteral("/copy.sqlite");
        r.copy = bench::runChild({QStringLiteral("cp"), store(), copy}).seconds;
        QFile::remove(copy);

        const QString log = m_root + QStringLiteral("/round-%1.log").arg(index);
        QElapsedTimer t;
        t.start();
        const pid_t pid = launch(log);
        if (pid <= 0) return r;
        bool serving = false;
        while (!serving) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "the program ended before serving (status %d); see %s\n", status, qPrintable(log));
                return r;
            }
            serving = answered(8787);
            if (!serving) QThread::msleep(5);
        }
        r.start = secondsOf(t);
        // The program's own account of its stages, read once the start-up steps are done and the
        // start has reported running: a quit before the launch backup's last steps waits for
        // them, and on a busy machine they can take longer than the moment given here, which
        // would time them as the quit's. A start that never reports it is quit after a minute.
        QThread::sleep(3);
        for (int waited = 0; waited < 570 && !logHas(log, "Quillbergcast is running"); ++waited) QThread::msleep(100);
        r.running = secondsOf(t);
        QFile lines(log);
        if (lines.open(QIODevice::ReadOnly)) {
            QByteArray marks;
            for (const QByteArray& line : lines.readAll().split('\n')) {
                if (const qsizetype at = line.indexOf("Start-up mark "); at >= 0) marks += (marks.isEmpty() ? "" : " | ") + line.mid(at + 14);
                else if (line.contains("Start-up") || line.contains("Backup run stages")) std::printf("    %s\n", line.constData());
            }
            if (!marks.isEmpty()) std::printf("    marks (from the process's creation): %s\n", marks.constData());
        }
        if (m_outsideChange) {
            // Another program's change of the store while the program runs; the quit's backup
            // has it to record. Settled a moment, as a change made a while before the quit is.
            if (!changeOnePercent(index + 25)) return r;
            QThread::msleep(500);
        }
        t.restart();
        const QTime signalled = QTime::currentTime();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.quit = secondsOf(t);
        const QTime ended = QTime::currentTime();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "round %d: exit status %d\n", index, status);
        // The program's account of its final backup, the last of its backup lines.
        if (QFile lines(log); lines.open(QIODevice::ReadOnly)) {
            QByteArray last;
            for (const QByteArray& line : lines.readAll().split('\n')) {
                if (line.contains("Backup run stages")) last = line;
            }
            if (!last.isEmpty()) std::printf("    at the quit: %s\n", last.constData());
            // On the clock of the program's lines: where the final backup lies between the two.
            std::printf("    signalled %s, ended %s\n", qPrintable(signalled.toString(QStringLiteral("hh:mm:ss.zzz"))),
                        qPrintable(ended.toString(QStringLiteral("hh:mm:ss.zzz"))));
        }

        if (m_unchanged) {
            r.ok = true;
            return r;
        }
        if (!changeOnePercent(index)) return r;
        t.restart();
        const auto outcome = backup::writeBackup(store(), appData() + QStringLiteral("/DatabaseBackups"), false);
        r.backup = secondsOf(t);
        if (!outcome || outcome->kind != backup::BackupOutcome::Kind::delta) {
            std::fprintf(stderr, "round %d: the backup of the change is no delta: %s\n", index,
                         outcome ? "base or unchanged" : qPrintable(outcome.error().description()));
            return r;
        }
        // The next start finds the store changed since this backup. Settled, as the last write
        // before a start is (a crash or another program's change lies seconds before it): a
        // backup trusts the look of a store only once it was written a while ago, and a launch
        // backup that cannot leaves the quit nothing to know the store unchanged by.
        if (!changeOnePercent(index + 50)) return r;
        QThread::msleep(300);
        r.ok = true;
        return r;
    }

private:
    pid_t launch(const QString& log) {
        QByteArrayList env;
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (entry.startsWith("XDG_") || entry.startsWith("QT_QPA_PLATFORM=") || entry.startsWith("QT_LOGGING_RULES=") || entry.startsWith("DISPLAY=") ||
                entry.startsWith("WAYLAND_DISPLAY=") || entry.startsWith("DBUS_SESSION_BUS_ADDRESS=") || entry.startsWith("QBC_API_PORT="))
                continue;
            env << entry;
        }
        const QByteArray root = QFile::encodeName(m_root);
        env << "XDG_DATA_HOME=" + root + "/data" << "XDG_CONFIG_HOME=" + root + "/config" << "XDG_CACHE_HOME=" + root + "/cache"
            << "XDG_RUNTIME_DIR=" + root + "/runtime" << "QT_QPA_PLATFORM=offscreen" << "QT_MESSAGE_PATTERN=%{time hh:mm:ss.zzz} %{message}"
            << "QT_LOGGING_RULES=org.quillbergcast.app.backup.debug=true" << "QBC_STARTUP_TRACE=1";
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        QByteArray program = m_program;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const QByteArray logName = QFile::encodeName(log);
        {
            QFile header(log);
            if (header.open(QIODevice::WriteOnly | QIODevice::Truncate))
                header.write(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() + " started\n");
        }
        posix_spawn_file_actions_addopen(&actions, 1, logName.constData(), O_WRONLY | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv[0]);
            return -1;
        }
        return pid;
    }

    // A new title and a changed first letter of the transcripts of every hundredth recording.
    bool changeOnePercent(int index) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(QFile::encodeName(store()).constData(), &db) == SQLITE_OK;
        // The transcripts are kept in a table of their own beside the row.
        const QByteArray sql = QStringLiteral("UPDATE ZMACBACKENDRECORDING SET ZTITLE = 'Neu %1 ' || Z_PK WHERE Z_PK % 100 = %2; "
                                              "UPDATE ZMACBACKENDRECORDING_VALUE_ZTRANSCRIPTSJSON "
                                              "SET ZTRANSCRIPTSJSON = substr(ZTRANSCRIPTSJSON, 1, 1) || ' ' || substr(ZTRANSCRIPTSJSON, 3) "
                                              "WHERE Z_PK % 100 = %2; PRAGMA wal_checkpoint(TRUNCATE);")
                                   .arg(index)
                                   .arg(index % 100)
                                   .toUtf8();
        char* error = nullptr;
        if (ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "change: %s\n", error);
            sqlite3_free(error);
            ok = false;
        }
        sqlite3_close(db);
        return ok;
    }

    QString m_library;
    QString m_root;
    bool m_unchanged;
    bool m_outsideChange;
    // Another build of the program may be measured in its place (QBC_STARTUP_PROGRAM), so that two
    // builds can be run by turns on the same machine.
    QByteArray m_program = qEnvironmentVariableIsSet("QBC_STARTUP_PROGRAM") ? qgetenv("QBC_STARTUP_PROGRAM") : QByteArray(QBC_PROGRAM);
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The bare window starts as the program does, without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString library = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/qbc-startup-library");
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!QFileInfo::exists(library + QStringLiteral("/default.store"))) {
        std::printf("building a library of 10,000 recordings in %s ...\n", qPrintable(library));
        QDir().mkpath(library);
        if (bench::runChild({QStringLiteral(QBC_BENCH_STORE), QStringLiteral("10000"), library, QStringLiteral("--build-only")}).exitCode != 0)
            return 1;
    }
    if (answered(8787)) {
        std::fprintf(stderr, "something answers on 127.0.0.1:8787 already\n");
        return 1;
    }
    bool unchanged = false, outsideChange = false;
    int load = qEnvironmentVariableIntValue("BUSY");
    for (int i = 3; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--unchanged") unchanged = true;
        else if (a == "--outside-change") outsideChange = true;
        else if (a == "--load" && i + 1 < argc) load = std::max(0, std::atoi(argv[++i]));
    }
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/qbc-startup-XXXXXX"));
    Bench bench(library, root.path(), unchanged, outsideChange);
    if (!bench.prepare()) return 1;
    // The busy programs run from before the first round to the end.
    const bench::BusyPrograms busy(load);
    if (load > 0) {
        std::printf("%d busy programs beside the bench\n", load);
        QThread::sleep(5);
    }
    std::printf("store file: %.0f MiB, logs in %s\n", QFileInfo(bench.store()).size() / 1048576.0, qPrintable(root.path()));
    if (qEnvironmentVariableIsSet("QBC_KEEP")) root.setAutoRemove(false);

    std::vector<double> checks, bares, copies, starts, quits, backups, startRatios, fixedRatios, quitRatios;
    for (int i = 0; i < rounds; ++i) {
        const Round r = bench.round(i);
        std::printf("round %d%s, load %.1f: integrity check %.3f s | bare window %.3f s | cp %.3f s | start to serving %.3f s "
                    "(%.2f x the check, %.2f x check + bare window), running %.3f s | quit %.3f s | incremental backup of 1 %% %.3f s (quit %.2f x)\n",
                    i, i == 0 ? " (first start of the day)" : "", loadAverage(), r.check, r.bare, r.copy, r.start, r.start / r.check,
                    r.start / (r.check + r.bare), r.running, r.quit, r.backup, r.quit / r.backup);
        std::fflush(stdout);
        if (!r.ok) return 1;
        // The first start writes the day's base; the later ones find the store changed since
        // the last backup (or, with --unchanged, as that backup left it).
        if (i == 0 && rounds > 1) continue;
        checks.push_back(r.check);
        bares.push_back(r.bare);
        copies.push_back(r.copy);
        starts.push_back(r.start);
        startRatios.push_back(r.start / r.check);
        fixedRatios.push_back(r.start / (r.check + r.bare));
        if (bench.unchanged()) continue;
        quits.push_back(r.quit);
        backups.push_back(r.backup);
        quitRatios.push_back(r.quit / r.backup);
    }
    std::printf("anchors (medians): integrity check %.3f s, bare Qt Widgets window %.3f s, cp of the store %.3f s\n", median(checks),
                median(bares), median(copies));
    std::printf("start / (integrity check + bare window): %.2f (medians), median of the rounds' ratios %.2f; goal at most 1.1 where the "
                "process is the limit\n",
                median(starts) / (median(checks) + median(bares)), median(fixedRatios));
    if (bench.unchanged()) {
        if (starts.empty()) return 0;
        std::printf("start on an unchanged store / integrity check: %.2f (%.3f s / %.3f s, medians), median of the rounds' ratios %.2f; "
                    "goal at most 4\n",
                    median(starts) / median(checks), median(starts), median(checks), median(startRatios));
        return 0;
    }
    const double startRatio = median(starts) / median(checks);
    const double quitRatio = median(quits) / median(backups);
    // Both forms: the ratio of the medians, and the median of each round's ratio (steadier when
    // the machine's load changes during the run).
    std::printf("start after a change / integrity check: %.2f (%.3f s / %.3f s, medians), median of the rounds' ratios %.2f; goal at most 4\n",
                startRatio, median(starts), median(checks), median(startRatios));
    std::printf("quit %s / incremental backup: %.2f (%.3f s / %.3f s, medians), median of the rounds' ratios %.2f; goal at most 1\n",
                outsideChange ? "after an outside change" : "with nothing changed", quitRatio, median(quits), median(backups),
                median(quitRatios));
    return 0;
}
