#pragma once
// The store's commits do not wait for the disk on the thread that made them: a commit is written
// to the write-ahead log (in the page cache, so a crash of the program loses nothing) and the log
// is made durable on a thread of its own right after, one flush for all commits made meanwhile.
// Whoever promises somebody else that a change is kept (an answer to the phone) waits for that
// flush first. The log's checkpoints run on the same thread, through a connection of its own, so
// that no commit pays for copying the log back into the store file either.

#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

struct sqlite3;

namespace persistence {

class LogFlusher {
public:
    // Flushes the log of the store file at `storePath`, written through `db`; an empty path or
    // ":memory:" has no log and every commit counts as flushed.
    LogFlusher(const QString& storePath, sqlite3* db);
    // Flushes what is left on the calling thread; waiting callbacks still get their answer.
    ~LogFlusher();
    LogFlusher(const LogFlusher&) = delete;
    LogFlusher& operator=(const LogFlusher&) = delete;

    // After each commit of the connection.
    void committed();
    // Whether a commit has not reached the disk yet (or a flush failed: that is kept).
    bool hasUnflushedCommits() const;
    // Calls `done` on this thread, from its event loop, once every commit made before this call is
    // on the disk, or with the flush's error. Without pending commits it is called before this returns.
    void whenFlushed(std::function<void(const platform::Status&)> done);
    // Makes every commit durable on the calling thread.
    platform::Status flushNow();

    // Replaces the flush of the log (fdatasync of the log, and of its folder for a new log) by
    // another one, which runs on the flush thread in its place: a test's and the API harness's
    // way to hold a flush or make it fail.
    using FlushFunction = std::function<platform::Status(const QByteArray& logPath)>;
    void setFlush(FlushFunction flush);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace persistence
