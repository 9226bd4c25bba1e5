// Building many entries of the search index at once (see search_build.h).

#include "store/search_build.h"

#include <QThread>
#include <QThreadPool>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace store {

namespace {

struct Batch {
    std::vector<EntryJob> jobs;
    std::vector<SearchIndex::Entry> entries;
    bool done = false;  // under Shared::mutex
    bool failed = false;  // a job could not read its recording: the entries end at it
};

// What the three stages share.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Batch>> queue;  // in the order read, made or not yet
    size_t making = 0;  // batches read and not yet made
    bool readingEnded = false;
    bool writeFailed = false;
    bool readFailed = false;  // by a job of the pool
};

}  // namespace

void markAsBackgroundWork() {
    // A batch thread gives way when a thread wakes up, as those serving the person do. Its
    // niceness decides how the program's share of a busy machine is split: the kernel gives each
    // session (or each application's group) its share, and splits it among the group's threads
    // by their niceness. At the normal one, the many threads of the build left the main thread a
    // sixteenth of it, and a list call while the build ran took ten times as long on a busy
    // machine. At this one, the main thread gets about two fifths while it works, and the build
    // the whole share while it rests. Where all programs share one group, this niceness still
    // leaves the build about a tenth of each busy processor, and all of an idle one.
    sched_param none{};
    (void)sched_setscheduler(0, SCHED_BATCH, &none);
    // Only ever made nicer: a program started nicer than this stays so.
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now < kBackgroundNiceness) (void)setpriority(PRIO_PROCESS, thread, kBackgroundNiceness);
}

bool runEntryPipeline(const EntryPipeline& p, size_t count, const std::atomic<bool>& stop) {
    if (count == 0) return true;
    const int threads = p.threads > 0 ? p.threads : std::max(1, QThread::idealThreadCount());
    const size_t batchSize = std::max<size_t>(1, p.batch);
    // Enough batches ahead to keep every thread of the pool busy, and no more: each holds the long
    // texts of its recordings. Made ones wait for the writer: up to two transactions of them, so
    // that the pool goes on while a transaction is written.
    const size_t making = static_cast<size_t>(threads) + 4;
    const size_t queued = making + 2 * (std::max<size_t>(1, p.transaction) + batchSize - 1) / batchSize;
    Shared shared;

    std::thread writer([&] {
        if (p.background) markAsBackgroundWork();
        std::vector<SearchIndex::Entry> pending;
        pending.reserve(p.transaction);
        bool ok = true;
        const auto flush = [&] {
            if (ok && !pending.empty()) ok = p.write(pending);
            pending.clear();
            if (!ok) {
                std::lock_guard lock(shared.mutex);
                shared.writeFailed = true;
                shared.changed.notify_all();
            }
        };
        // Written a transaction's worth at a time; or, when the next batch is not made yet, what
        // is there once it is an eighth of that: the writer would only wait, and the entries
        // held back until then are what the end of the build waits for.
        const size_t enough = std::max<size_t>(1, p.transaction / 8);
        bool ended = false;  // a batch ended at a failed read: nothing after it is written
        for (;;) {
            std::shared_ptr<Batch> next;
            bool moreReady = false;
            {
                std::unique_lock lock(shared.mutex);
                shared.changed.wait(lock, [&] { return (!shared.queue.empty() && shared.queue.front()->done) || (shared.queue.empty() && shared.readingEnded); });
                if (shared.queue.empty()) break;
                next = std::move(shared.queue.front());
                shared.queue.pop_front();
                moreReady = !shared.queue.empty() && shared.queue.front()->done;
                shared.changed.notify_all();  // room for the reader
            }
            if (!ok || ended) continue;  // drained without writing, so that no job is left waiting
            for (auto& e : next->entries) pending.push_back(std::move(e));
            ended = next->failed;
            if (pending.size() >= p.transaction || (!moreReady && pending.size() >= enough)) flush();
        }
        flush();
    });

    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    bool complete = true;
    const auto submit = [&](std::shared_ptr<Batch> batch) {
        {
            std::lock_guard lock(shared.mutex);
            shared.queue.push_back(batch);
            ++shared.making;
        }
        pool.start([batch, &shared, background = p.background] {
            if (background) markAsBackgroundWork();
            std::vector<SearchIndex::Entry> entries;
            entries.reserve(batch->jobs.size());
            bool failed = false;
            for (const EntryJob& job : batch->jobs) {
                MadeEntry made = job();
                if (made.outcome == MadeEntry::Outcome::failed) {
                    failed = true;
                    break;
                }
                if (made.outcome == MadeEntry::Outcome::made) entries.push_back(std::move(made.entry));
            }
            batch->jobs.clear();  // the texts read are let go of before the writer takes the entries
            std::lock_guard lock(shared.mutex);
            batch->entries = std::move(entries);
            batch->failed = failed;
            batch->done = true;
            shared.readFailed = shared.readFailed || failed;
            --shared.making;
            shared.changed.notify_all();
        });
    };
    auto batch = std::make_shared<Batch>();
    for (size_t i = 0; i < count; ++i) {
        if (stop.load()) {
            complete = false;
            break;
        }
        {
            // Waits while the pool and the writer are far enough behind.
            std::unique_lock lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.writeFailed || shared.readFailed || (shared.making < making && shared.queue.size() < queued); });
            if (shared.writeFailed || shared.readFailed) {
                complete = false;
                break;
            }
        }
        auto job = p.read(i);
        if (!job) {
            complete = false;
            break;
        }
        batch->jobs.push_back(std::move(*job));
        if (batch->jobs.size() >= batchSize) {
            submit(std::move(batch));
            batch = std::make_shared<Batch>();
        }
    }
    if (!batch->jobs.empty()) submit(std::move(batch));
    {
        std::lock_guard lock(shared.mutex);
        shared.readingEnded = true;
        shared.changed.notify_all();
    }
    writer.join();
    pool.waitForDone();
    return complete && !shared.writeFailed && !shared.readFailed;
}

}  // namespace store
