#pragma once
// Running a program to its end for a benchmark: wall time, CPU time and peak resident memory of
// the child, from wait4, so each side of a comparison is measured the same way.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace bench {

struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the child
    long peakKiB = 0;
    int exitCode = -1;  // -1 when it could not be started or did not exit normally
};

// `args[0]` is looked up on PATH when it holds no "/".
inline ChildRun runChild(const QStringList& args) {
    std::vector<QByteArray> bytes;
    for (const QString& a : args) bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (auto& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return {};
    ChildRun r;
    r.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakKiB = usage.ru_maxrss;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A library of `recordings` in `folder`, built by the store bench at `storeBench` unless its
// store is there already from an earlier run; false when the build failed.
inline bool ensureLibrary(const QString& storeBench, int recordings, const QString& folder) {
    if (QFileInfo::exists(folder + QStringLiteral("/default.store"))) return true;
    std::printf("building a library of %d recordings in %s ...\n", recordings, qPrintable(folder));
    std::fflush(stdout);
    QDir().mkpath(folder);
    return runChild({storeBench, QString::number(recordings), folder, QStringLiteral("--build-only")}).exitCode == 0;
}

}  // namespace bench
