// The copy that a snapshot makes of a store it cannot hold still (SQLite's online backup into a
// new file), written through the backup's own file layer that gathers the copy's pages into runs
// of 64 KiB (`gatheredWritesVfs`) and through SQLite's default layer, one write call per page,
// side by side in the same run, the two taking turns at going first. Each copy is made as the
// snapshot makes it: the file made 0600 first, `synchronous=OFF`, one backup step of every page,
// the switch to a rollback journal; a synced copy (a new base) also goes to the disk while it is
// made (`sync_file_range` every 25 ms on a thread of its own) and is synced once at the end, a
// temporary one (a run's working copy) is not. The copy is deleted after each round, and the
// deletion is timed with it (the file system frees what it laid out).
//
//   vfs_bench [recordings] [rounds] [library folder]
//   (default 10000 4 /tmp/qbc-bench-library-<recordings>; the library is built there when missing)

#include "backup/protection/gathered_writes.h"
#include "../common/child_run.h"
#include "../common/figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Hands the copy's dirty pages to the disk while it is written, as a synced snapshot does.
class WritingAhead {
public:
    explicit WritingAhead(const QByteArray& path) : m_fd(::open(path.constData(), O_RDONLY | O_CLOEXEC)) {
        if (m_fd < 0) return;
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stopped.wait_for(lock, std::chrono::milliseconds(25), [this] { return m_stop; })) {
                ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
        });
    }
    ~WritingAhead() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_thread;
};

bool copyThrough(const QString& source, const QString& destination, const char* vfs, bool synced) {
    const QByteArray to = QFile::encodeName(destination);
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(source).constData(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK;
    if (const int made = ::open(to.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600); made >= 0) ::close(made);
    ok = ok && sqlite3_open_v2(to.constData(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, vfs) == SQLITE_OK;
    if (ok) {
        sqlite3_exec(dst, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
        std::optional<WritingAhead> ahead;
        if (synced) ahead.emplace(to);
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        ok = sqlite3_backup_finish(b) == SQLITE_OK && ok;
        ok = ok && sqlite3_exec(dst, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = ok && backup::finishGatheredWrites(dst) == SQLITE_OK;
        ahead.reset();
        if (ok && synced) {
            const int fd = ::open(to.constData(), O_RDONLY | O_CLOEXEC);
            ok = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
        }
    }
    if (!ok) std::fprintf(stderr, "copy through %s failed: %s\n", vfs ? vfs : "the default layer", dst ? sqlite3_errmsg(dst) : "");
    sqlite3_close(dst);
    sqlite3_close(src);
    return ok;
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
