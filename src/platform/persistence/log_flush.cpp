#include "platform/persistence/log_flush.h"

#include "platform/logging.h"
#include "platform/failures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <utility>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace persistence {

namespace {

// A log past this many pages is copied back into the store file (SQLite's own default).
constexpr int kCheckpointPages = 1000;
// Past this the commit that made the log that long copies it back at once.
constexpr int kInlineCheckpointPages = 8 * kCheckpointPages;

QThreadPool* flushPool() {
    // One thread: flushes and checkpoints of every store run one after the other, and no other
    // work of the program can keep them waiting. Never destroyed: a flush may still be running
    // when the program ends.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(60000);
        return p;
    }();
    return pool;
}

platform::Error flushError(const QString& why) {
    return platform::fail(QStringLiteral("Die Änderungen konnten nicht dauerhaft gespeichert werden: %1").arg(why), QStringLiteral("flush_failed"));
}

}  // namespace

struct LogFlusher::State : std::enable_shared_from_this<LogFlusher::State> {
    QByteArray logPath;
    QByteArray folderPath;
    QByteArray storePath;
    bool hasLog = false;

    // The owning thread's.
    quint64 committed = 0;
    quint64 flushed = 0;
    bool running = false;
    std::optional<platform::Error> failure;
    std::deque<std::pair<quint64, std::function<void(const platform::Status&)>>> waiters;

    // Shared with the flush thread.
    std::mutex lock;
    FlushFunction flush;
    std::optional<std::pair<dev_t, ino_t>> syncedLog;  // the log file whose folder entry was flushed
    std::atomic<bool> checkpointWanted{false};
    QFuture<void> task;  // the owning thread's: the flush under way
    bool closed = false;  // the store's connection is gone: nothing more starts

    // The log's data reach the disk; a log made since the last flush has its folder entry flushed
    // too (SQLite would do that at its own first sync of a new log).
    platform::Status syncLog() {
        FlushFunction replaced;
        {
            std::lock_guard guard(lock);
            replaced = flush;
        }
        if (replaced) {
            if (auto status = replaced(logPath); !status) return flushError(status.errorMessage());
            return {};
        }
        const int fd = ::open(logPath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // No log: everything is in the store file, which closing the last connection synced.
            if (errno == ENOENT) return {};
            return flushError(platform::failures::systemText(errno));
        }
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        if (::fdatasync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return flushError(platform::failures::systemText(error));
        }
        ::close(fd);
        const auto file = std::make_pair(st.st_dev, st.st_ino);
        bool newLog = !known;
        if (known) {
            std::lock_guard guard(lock);
            newLog = syncedLog != file;
        }
        if (newLog) {
            const int dir = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) return flushError(platform::failures::systemText(errno));
            const bool ok = ::fsync(dir) == 0;
            const int error = errno;
            ::close(dir);
            if (!ok) return flushError(platform::failures::systemText(error));
            if (known) {
                std::lock_guard guard(lock);
                syncedLog = file;
            }
        }
        return {};
    }

    // Copies what it can of the log back into the store file, through a connection of its own. A
    // reader in the way only leaves the log longer; the next commit past the limit tries again.
    // Opened for each checkpoint (they are rare): no connection of it outlives the store's own.
    void checkpoint() {
        if (!checkpointWanted.exchange(false)) return;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(storePath.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            qCWarning(lcStore) << "log checkpoint: the store could not be opened:" << (db ? sqlite3_errmsg(db) : "");
            sqlite3_close_v2(db);
            return;
        }
        // A connection learns that the file has a log at its first read.
        sqlite3_busy_timeout(db, 1000);
        if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) != SQLITE_OK) {
            qCWarning(lcStore) << "log checkpoint: the store could not be read:" << sqlite3_errmsg(db);
            sqlite3_close_v2(db);
            return;
        }
        const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY) qCWarning(lcStore) << "log checkpoint failed:" << sqlite3_errmsg(db);
        sqlite3_close_v2(db);
    }

    void finish(quint64 target, const platform::Status& status) {
        running = false;
        if (!status && !failure) {
            failure = status.error();
            qCWarning(lcStore) << "the store's log could not be flushed:" << status.error().message;
        }
        if (status) flushed = std::max(flushed, target);
        answerWaiters();
        if (committed > flushed && !failure) start();
        else if (checkpointWanted.load()) start();
    }

    void answerWaiters() {
        while (!waiters.empty() && (failure || waiters.front().first <= flushed)) {
            auto done = std::move(waiters.front().second);
            waiters.pop_front();
            done(failure ? platform::Status(*failure) : platform::Status());
        }
    }

    void start();
};

void LogFlusher::State::start() {
    if (running || closed) return;
    const quint64 target = committed;
    const bool sync = target > flushed;
    auto* app = QCoreApplication::instance();
    running = true;
    if (!app) {
        // Without an event loop to answer on, the commit's thread flushes.
        const auto status = sync ? syncLog() : platform::Status();
        checkpoint();
        finish(target, status);
        return;
    }
    // The flush thread holds the state while it works: a store closed meanwhile is still flushed.
    task = QtConcurrent::run(flushPool(), [self = shared_from_this(), target, sync, app = QPointer<QCoreApplication>(app)] {
        const auto status = sync ? self->syncLog() : platform::Status();
        self->checkpoint();
        if (app) QMetaObject::invokeMethod(app, [self, target, status] { self->finish(target, status); }, Qt::QueuedConnection);
    });
}

namespace {

int checkpointWhenLong(void* context, sqlite3* db, const char* name, int pages) {
    auto* state = static_cast<LogFlusher::State*>(context);
    if (pages >= kCheckpointPages) state->checkpointWanted.store(true);
    // A log this long means the flush thread's checkpoints are not keeping up: the owning thread
    // has not returned to its event loop for many saves (a bulk job, work before the loop
    // starts). The commit copies the log back itself then, as SQLite would on its own.
    if (pages >= kInlineCheckpointPages) (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

LogFlusher::LogFlusher(const QString& storePath, sqlite3* db) : m_state(std::make_shared<State>()) {
    State& s = *m_state;
    s.hasLog = !storePath.isEmpty() && storePath != QLatin1String(":memory:");
    s.storePath = QFile::encodeName(storePath);
    s.logPath = s.storePath + "-wal";
    s.folderPath = QFile::encodeName(QFileInfo(storePath).absolutePath());
    // The checkpoints move to the flush thread; the connection's own would run inside a commit.
    if (s.hasLog && db) sqlite3_wal_hook(db, &checkpointWhenLong, m_state.get());
}

LogFlusher::~LogFlusher() {
    State& s = *m_state;
    // A flush under way ends first (it only posts its answer back, so this cannot wait for this thread).
    s.task.waitForFinished();
    s.closed = true;
    if (s.committed > s.flushed && !s.failure) {
        if (auto status = flushNow(); !status) qCWarning(lcStore) << "the store's log could not be flushed at closing:" << status.error().message;
    }
    // The connection that called the hook is closed after this.
    s.answerWaiters();
}

void LogFlusher::committed() {
    State& s = *m_state;
    if (!s.hasLog) return;
    ++s.committed;
    if (!s.failure) s.start();
}

bool LogFlusher::hasUnflushedCommits() const {
    const State& s = *m_state;
    return s.failure.has_value() || s.committed > s.flushed;
}

void LogFlusher::whenFlushed(std::function<void(const platform::Status&)> done) {
    State& s = *m_state;
    if (s.failure) return done(platform::Status(*s.failure));
    if (s.committed <= s.flushed) return done(platform::Status());
    s.waiters.emplace_back(s.committed, std::move(done));
    s.start();
}

platform::Status LogFlusher::flushNow() {
    State& s = *m_state;
    if (s.failure) return *s.failure;
    if (!s.hasLog || s.committed <= s.flushed) return {};
    const quint64 target = s.committed;
    auto status = s.syncLog();
    if (!status) {
        s.failure = status.error();
        s.answerWaiters();
        return status;
    }
    s.flushed = std::max(s.flushed, target);
    s.answerWaiters();
    return {};
}

void LogFlusher::setFlush(FlushFunction flush) {
    std::lock_guard guard(m_state->lock);
    m_state->flush = std::move(flush);
}

}  // namespace persistence
