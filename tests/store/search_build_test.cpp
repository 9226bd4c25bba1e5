#include "store/search_build.h"
#include "store/search_index.h"
#include "store/search_text.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <set>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <mutex>
#include <thread>

namespace {

// The entry the pipeline's pool makes for recording `i`: its place in the compact text.
store::SearchIndex::Entry entryFor(size_t i) {
    store::SearchIndex::Entry e;
    e.compactText = QByteArray::number(static_cast<qulonglong>(i));
    return e;
}

struct PipelineRun {
    std::vector<QByteArray> written;    // in the order written
    std::vector<size_t> transactions;   // entries per write
    size_t reads = 0;
    bool complete = false;
};

// Runs `count` recordings through a pipeline; reading fails at `failRead`, writing at the
// `failWrite`th write, and `stopAt` sets the stop flag once that many have been read. On the pool,
// the job of `failJob` fails to read its recording and those of every `goneEvery`th find theirs gone.
PipelineRun run(size_t count, size_t batch, size_t transaction, int threads, size_t failRead = SIZE_MAX, size_t failWrite = SIZE_MAX,
        size_t stopAt = SIZE_MAX, size_t failJob = SIZE_MAX, size_t goneEvery = 0) {
    PipelineRun r;
    std::atomic<bool> stop{false};
    std::mutex writes;
    store::EntryPipeline p;
    p.batch = batch;
    p.transaction = transaction;
    p.threads = threads;
    p.background = false;
    p.read = [&](size_t i) -> std::optional<store::EntryJob> {
        EXPECT_EQ(i, r.reads);  // in order, each once
        if (i == failRead) return std::nullopt;
        ++r.reads;
        if (r.reads == stopAt) stop = true;
        return [i, failJob, goneEvery]() -> store::MadeEntry {
            if (i == failJob) return store::MadeEntry::Outcome::failed;
            if (goneEvery && i % goneEvery == 0) return store::MadeEntry::Outcome::gone;
            return entryFor(i);
        };
    };
    p.write = [&](std::vector<store::SearchIndex::Entry>& entries) {
        std::lock_guard lock(writes);
        if (r.transactions.size() == failWrite) return false;
        r.transactions.push_back(entries.size());
        for (const auto& e : entries) r.written.push_back(e.compactText);
        return true;
    };
    r.complete = store::runEntryPipeline(p, count, stop);
    return r;
}

std::vector<QByteArray> firstOnes(size_t n) {
    std::vector<QByteArray> out;
    for (size_t i = 0; i < n; ++i) out.push_back(entryFor(i).compactText);
    return out;
}

}  // namespace

// Every recording read is written, in the order read, in transactions of at most the size asked
// for, whatever the sizes of the batches, transactions and pool.
TEST(EntryPipeline, WritesEveryEntryInTheOrderRead) {
    struct Case {
        size_t count, batch, transaction;
        int threads;
    };
    const std::vector<Case> cases{
        {0, 4, 256, 4}, {1, 4, 256, 4}, {3, 4, 256, 1}, {4, 4, 4, 2}, {1000, 4, 256, 8}, {1000, 1, 1, 3}, {999, 7, 100, 16}, {257, 256, 256, 2},
    };
    for (const Case& c : cases) {
        const PipelineRun r = run(c.count, c.batch, c.transaction, c.threads);
        SCOPED_TRACE(testing::Message() << "count " << c.count << ", batch " << c.batch << ", transaction " << c.transaction);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.written, firstOnes(c.count));
        for (size_t n : r.transactions) EXPECT_LE(n, c.transaction + c.batch - 1);
    }
}

// A recording that cannot be read, a write that fails and a stop each end the build; what was
// read before a failed read or a stop is still written.
TEST(EntryPipeline, EndsAtAFailedReadAFailedWriteOrAStop) {
    const PipelineRun unreadable = run(500, 4, 64, 4, /*failRead=*/123);
    EXPECT_FALSE(unreadable.complete);
    EXPECT_EQ(unreadable.written, firstOnes(123));

    const PipelineRun stopped = run(5000, 4, 64, 4, SIZE_MAX, SIZE_MAX, /*stopAt=*/200);
    EXPECT_FALSE(stopped.complete);
    EXPECT_EQ(stopped.written, firstOnes(200));

    // A job that cannot read its recording on the pool: those before it are written, in order,
    // and none after, wherever in its batch it was.
    for (size_t failJob : {0, 1, 123, 4999}) {
        const PipelineRun unreadable = run(5000, 4, 64, 4, SIZE_MAX, SIZE_MAX, SIZE_MAX, failJob);
        EXPECT_FALSE(unreadable.complete);
        EXPECT_EQ(unreadable.written, firstOnes(failJob));
    }

    const PipelineRun unwritable = run(100'000, 4, 16, 4, SIZE_MAX, /*failWrite=*/2);
    EXPECT_FALSE(unwritable.complete);
    EXPECT_EQ(unwritable.written, firstOnes(unwritable.written.size()));
    EXPECT_LT(unwritable.reads, 100'000u);  // reading stopped too, not only writing
}

// Recordings found gone on the pool are left out and the build goes on to the end, complete.
TEST(EntryPipeline, LeavesOutRecordingsGoneSinceTheyWereListed) {
    const PipelineRun r = run(1000, 4, 64, 4, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, /*goneEvery=*/3);
    EXPECT_TRUE(r.complete);
    std::vector<QByteArray> expected;
    for (size_t i = 0; i < 1000; ++i) {
        if (i % 3) expected.push_back(entryFor(i).compactText);
    }
    EXPECT_EQ(r.written, expected);
}

// The grams and short grams made in one pass are those of the two functions on their own, also
// for line feeds at either end, folding that makes more code points of one, and stray bytes.
TEST(SearchGramsInOnePass, AreThoseOfTheTwoPassesOnTheirOwn) {
    const std::vector<QByteArray> texts{
        "",
        "a",
        "ab",
        "abc",
        "\n",
        "\nab\n",
        "a\nb\nc",
        "ab\ncd\n\nefg",
        "Ärztin STRAßE ﬁx",
        QString::fromUtf8("e\u0301te café Zoë").toUtf8(),
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "\xff\xfe stray \xc3",
        QByteArray("\xef\xbf\xbf\xef\xbf\xbf x"),  // the mark of short grams itself
    };
    std::string longText;
    for (int i = 0; i < 20'000; ++i) longText += "wort" + std::to_string(i % 997) + (i % 13 ? " " : "\n");
    std::vector<QByteArray> all = texts;
    all.push_back(QByteArray::fromStdString(longText));
    // Random texts of ASCII letters, letters that fold to them, others that do not, and line
    // feeds: trigrams of the map and of the keys in one sorted list.
    std::mt19937 rng(5);
    const std::vector<QString> pieces{QStringLiteral("a"), QStringLiteral("B"), QStringLiteral(" "), QStringLiteral("\n"), QString::fromUtf8("ä"),
                                      QString::fromUtf8("ß"), QString::fromUtf8("中"), QString::fromUtf8("Ω"), QString::fromUtf8("😀"), QStringLiteral("z")};
    for (int round = 0; round < 300; ++round) {
        QString text;
        const int length = static_cast<int>(rng() % 60);
        for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
        all.push_back(text.toUtf8());
    }
    for (const QByteArray& text : all) {
        QByteArray grams, shortGrams;
        store::searchGramsAndShortGrams(text, &grams, &shortGrams);
        EXPECT_EQ(grams, store::searchGrams(text)) << text.left(40).toStdString();
        EXPECT_EQ(shortGrams, store::shortSearchGrams(text)) << text.left(40).toStdString();
    }
}

// Building in the background makes every thread of the build a batch thread of the background
// niceness (the one that reads, those that make entries, the one that writes), so that the main
// thread keeps most of the program's share of a busy machine while it works; a thread that was
// nicer already stays as nice.
TEST(EntryPipeline, BackgroundThreadsAreBatchThreadsOfTheBackgroundNiceness) {
    const auto niceness = [] {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    };
    const int before = niceness();
    std::mutex seen;
    std::set<std::pair<int, int>> making, writing;  // (niceness, policy)
    std::atomic<bool> stop{false};
    store::EntryPipeline p;
    p.threads = 4;
    p.background = true;
    p.read = [&](size_t i) -> std::optional<store::EntryJob> {
        return [&, i] {
            std::lock_guard lock(seen);
            making.insert({niceness(), sched_getscheduler(0)});
            return entryFor(i);
        };
    };
    p.write = [&](std::vector<store::SearchIndex::Entry>&) {
        std::lock_guard lock(seen);
        writing.insert({niceness(), sched_getscheduler(0)});
        return true;
    };
    const int background = std::max(before, store::kBackgroundNiceness);
    std::thread caller([&] {
        store::markAsBackgroundWork();
        EXPECT_EQ(niceness(), background);
        EXPECT_EQ(sched_getscheduler(0), SCHED_BATCH);
        EXPECT_TRUE(store::runEntryPipeline(p, 200, stop));
    });
    caller.join();
    const std::set<std::pair<int, int>> expected{{background, SCHED_BATCH}};
    EXPECT_EQ(making, expected);
    EXPECT_EQ(writing, expected);
    // The calling thread is left as it was.
    EXPECT_EQ(niceness(), before);

    // A thread nicer than that is not made less nice.
    std::thread alreadyNicer([&] {
        const int nicer = std::max(before, store::kBackgroundNiceness + 5);
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nicer), 0);
        store::markAsBackgroundWork();
        EXPECT_EQ(niceness(), nicer);
    });
    alreadyNicer.join();
}
