// Saves return before the disk has them; the log is flushed on a thread of its own and whoever
// waits for durability is answered only after that flush (or with its error). The log's
// checkpoints moved with the flushes, so the log must still be copied back and stay short.

#include "common/testing.h"
#include "platform/persistence/context.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <csignal>
#include <unistd.h>

using namespace persistence;
using testing_support::TempFolder;

namespace {

class Note : public Object {
public:
    enum : int { kId, kText };
    static const EntitySpec& entitySpec() {
        static const EntitySpec spec("Note", "ZNOTE", {{"id", AttributeType::Uuid, false, true}, {"text", AttributeType::String}});
        return spec;
    }
    Note() = default;
    Note(Materialize m, std::shared_ptr<ObjectData> d) : Object(m, std::move(d)) {}
    Note(const QUuid& id, const QString& text) : Object(entitySpec()) {
        set(kId, id);
        set(kText, text);
    }
    QString text() const { return get<QString>(kText); }
};

Schema noteSchema() { return Schema{QStringLiteral("1.0.0"), {&Note::entitySpec()}}; }

struct Opened {
    std::shared_ptr<Container> container;
    std::unique_ptr<Context> context;
    explicit Opened(const QString& path) {
        auto c = Container::open(path, noteSchema());
        EXPECT_TRUE(c.ok()) << c.errorMessage().toStdString();
        container = *c;
        context = std::make_unique<Context>(container);
    }
    void add(const QString& text) {
        Note n(QUuid::createUuid(), text);
        ASSERT_TRUE(context->insert(n).ok());
        auto s = context->save();
        ASSERT_TRUE(s.ok()) << s.errorMessage().toStdString();
    }
    qsizetype count() {
        auto r = context->fetch<Note>(FetchDescriptor{});
        return r.ok() ? r->size() : -1;
    }
};

// A flush the test lets go of; it counts the flushes and notes their thread.
struct HeldFlush {
    std::mutex lock;
    std::condition_variable changed;
    int released = 0;  // flushes allowed to end
    int started = 0;
    std::atomic<bool> fail{false};
    std::atomic<Qt::HANDLE> thread{nullptr};

    LogFlusher::FlushFunction function() {
        return [this](const QByteArray&) -> platform::Status {
            thread.store(QThread::currentThreadId());
            std::unique_lock guard(lock);
            const int mine = ++started;
            changed.notify_all();
            changed.wait(guard, [&] { return released >= mine; });
            if (fail) return platform::fail(QStringLiteral("Eingabe-/Ausgabefehler"));
            return {};
        };
    }
    void release() {
        std::lock_guard guard(lock);
        ++released;
        changed.notify_all();
    }
    int startedCount() {
        std::lock_guard guard(lock);
        return started;
    }
};

struct Answers {
    std::vector<platform::Status> got;
    std::function<void(const platform::Status&)> collect() {
        return [this](const platform::Status& s) { got.push_back(s); };
    }
};

}  // namespace

TEST(LogFlush, AWaitIsAnsweredOnlyAfterAFlushThatCoversItsSavesAndTheFlushRunsOffTheSavingThread) {
    TempFolder dir;
    Opened store(dir.file(QStringLiteral("notes.store")));
    HeldFlush held;
    store.container->logFlusher().setFlush(held.function());
    EXPECT_FALSE(store.container->logFlusher().hasUnflushedCommits());

    // The save returns while its flush is held.
    store.add(QStringLiteral("eins"));
    EXPECT_TRUE(store.container->logFlusher().hasUnflushedCommits());
    Answers first;
    store.container->logFlusher().whenFlushed(first.collect());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.startedCount() == 1; }, 5000));

    // A save while the first flush runs is not covered by it: its waiter needs the next flush.
    store.add(QStringLiteral("zwei"));
    store.add(QStringLiteral("drei"));
    Answers second;
    store.container->logFlusher().whenFlushed(second.collect());
    QTest::qWait(50);
    EXPECT_TRUE(first.got.empty());

    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.got.size() == 1; }, 5000));
    EXPECT_TRUE(first.got[0].ok());
    EXPECT_TRUE(second.got.empty());
    // One more flush for both later saves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.startedCount() == 2; }, 5000));
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.got.size() == 1; }, 5000));
    EXPECT_TRUE(second.got[0].ok());
    EXPECT_FALSE(store.container->logFlusher().hasUnflushedCommits());
    EXPECT_NE(held.thread.load(), QThread::currentThreadId());
    QTest::qWait(50);
    EXPECT_EQ(held.startedCount(), 2);

    // Nothing pending: answered at once.
    Answers none;
    store.container->logFlusher().whenFlushed(none.collect());
    ASSERT_EQ(none.got.size(), 1u);
    EXPECT_TRUE(none.got[0].ok());
    EXPECT_EQ(store.count(), 3);
}

TEST(LogFlush, AFailedFlushIsReportedToEveryWaiterAndStaysReported) {
    TempFolder dir;
    Opened store(dir.file(QStringLiteral("notes.store")));
    HeldFlush held;
    held.fail = true;
    store.container->logFlusher().setFlush(held.function());
    store.add(QStringLiteral("eins"));
    Answers a, b;
    store.container->logFlusher().whenFlushed(a.collect());
    store.container->logFlusher().whenFlushed(b.collect());
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.got.size() == 1 && b.got.size() == 1; }, 5000));
    for (const auto& s : {a.got[0], b.got[0]}) {
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.errorMessage().contains(QStringLiteral("Eingabe-/Ausgabefehler"))) << s.errorMessage().toStdString();
        EXPECT_EQ(s.error().code, QStringLiteral("flush_failed"));
    }
    // A later flush could report success for writes the disk has lost: the failure stays.
    held.fail = false;
    held.release();
    store.add(QStringLiteral("zwei"));
    Answers later;
    store.container->logFlusher().whenFlushed(later.collect());
    ASSERT_EQ(later.got.size(), 1u);
    EXPECT_FALSE(later.got[0].ok());
    EXPECT_TRUE(store.container->logFlusher().hasUnflushedCommits());
    // The saves themselves stand.
    EXPECT_EQ(store.count(), 2);
}

TEST(LogFlush, TheRealFlushAndTheCheckpointsKeepTheLogShortAndTheDataWhole) {
    TempFolder dir;
    const QString path = dir.file(QStringLiteral("notes.store"));
    const QString text(6000, QLatin1Char('x'));  // two overflow pages and more per save
    {
        Opened store(path);
        for (int i = 0; i < 1500; ++i) {
            store.add(text + QString::number(i));
            if (i % 50 == 0) {
                Answers flushed;
                store.container->logFlusher().whenFlushed(flushed.collect());
                ASSERT_TRUE(QTest::qWaitFor([&] { return !flushed.got.empty(); }, 10000));
                ASSERT_TRUE(flushed.got[0].ok()) << flushed.got[0].errorMessage().toStdString();
            }
        }
        Answers flushed;
        store.container->logFlusher().whenFlushed(flushed.collect());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !flushed.got.empty(); }, 10000));
        ASSERT_TRUE(flushed.got[0].ok());
        // Over 4,500 pages were written; the log is copied back past 1,000 pages and starts over.
        const qint64 log = QFileInfo(path + QStringLiteral("-wal")).size();
        EXPECT_LT(log, qint64(2000) * 4096 + 200000) << log;
        EXPECT_EQ(store.count(), 1500);
    }
    Opened again(path);
    EXPECT_EQ(again.count(), 1500);
}

TEST(LogFlush, SavesWhileTheEventLoopDoesNotTurnStillKeepTheLogBounded) {
    // A bulk job on the owning thread: the flush thread's answers wait in the event loop, so the
    // commits must copy the log back themselves once it is long.
    TempFolder dir;
    const QString path = dir.file(QStringLiteral("notes.store"));
    Opened store(path);
    const QString text(6000, QLatin1Char('y'));
    for (int i = 0; i < 6000; ++i) store.add(text + QString::number(i));
    const qint64 log = QFileInfo(path + QStringLiteral("-wal")).size();
    EXPECT_LT(log, qint64(12000) * 4100) << log;
    EXPECT_EQ(store.count(), 6000);
}

#ifdef QBC_LOG_FLUSH_CHILD
TEST(LogFlush, AProcessKilledRightAfterItsSavesReturnedLosesNone) {
    TempFolder dir;
    const QString path = dir.file(QStringLiteral("notes.store"));
    QProcess child;
    child.start(QStringLiteral(QBC_LOG_FLUSH_CHILD), {path, QStringLiteral("200")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.readAllStandardOutput().contains("saved") || child.state() != QProcess::Running; }, 30000));
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
    testing_support::signalProcess(child, SIGKILL);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    Opened store(path);
    EXPECT_EQ(store.count(), 200);
}
#endif
