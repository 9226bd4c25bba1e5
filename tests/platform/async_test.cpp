/*
 * Runs coroutines to completion from plain test bodies through testing_support::run and checks
 * three things: which thread blocking work and its continuation use, how a cancellable sleep ends,
 * and what a loopback HTTP server answers and records. A sleep yields true when its time ran out
 * and false when its token was cancelled, be it beforehand, midway or from another thread.
 */
#include "common/testing.h"
#include "platform/async.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(Async, BlockingWorkRunsOffTheMainThreadAndResumesOnIt) {
    QThread* mainThread = QThread::currentThread();
    auto task = []() -> QCoro::Task<std::pair<bool, bool>> {
        QThread* main = QThread::currentThread();
        QThread* worker = co_await runBlocking([] { return QThread::currentThread(); });
        co_return std::pair{worker != main, QThread::currentThread() == main};
    };
    auto [offMain, backOnMain] = testing_support::run(task());
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(backOnMain);
    EXPECT_EQ(QThread::currentThread(), mainThread);
}

TEST(Async, SleepEndsEarlyOnCancellation) {
    CancellationSource source;
    QTimer::singleShot(20ms, [&] { source.cancel(); });
    QElapsedTimer clock;
    clock.start();
    const bool completed = testing_support::run(sleepFor(10s, source.token()));
    EXPECT_FALSE(completed);
    // Five seconds is far above the 20 ms timer, so a slow machine still passes, yet half the 10 s
    // an uncancelled sleep would take.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(source.token().isCancelled());
}

TEST(Async, SleepCompletesWithoutCancellation) {
    EXPECT_TRUE(testing_support::run(sleepFor(5ms)));
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_FALSE(testing_support::run(sleepFor(10s, cancelled.token())));
}

TEST(Async, CancellationFromAnotherThreadReachesTheMainThread) {
    CancellationSource source;
    std::thread t([&] { std::this_thread::sleep_for(20ms); source.cancel(); });
    const bool completed = testing_support::run(sleepFor(10s, source.token()));
    // The thread holds source by reference, and destroying a joinable std::thread terminates the
    // process, so the join must precede leaving the scope.
    t.join();
    EXPECT_FALSE(completed);
}

// The shared fake server used by the network tests answers real HTTP on loopback.
#include "common/fake_http_server.h"
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

TEST(FakeHttpServer, AnswersAndRecordsRequests) {
    testing_support::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("POST", "/echo", [](const auto& r) { return testing_support::FakeHttpServer::Response::json("{\"got\":\"" + r.body + "\"}"); });
    QNetworkAccessManager nam;
    // The closure stays a named local because the coroutine reaches server and nam through it
    // after suspending.
    auto task = [&]() -> QCoro::Task<QByteArray> {
        QNetworkRequest req(server.baseUrl().resolved(QUrl("/echo?x=1")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
        std::unique_ptr<QNetworkReply> reply(co_await nam.post(req, QByteArray("hi")));
        co_return reply->readAll();
    };
    EXPECT_EQ(testing_support::run(task()), QByteArray("{\"got\":\"hi\"}"));
    // ASSERT stops here on a wrong count, before the lines below index element 0.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].query, QByteArray("x=1"));
    EXPECT_EQ(server.requests()[0].header("Content-Type"), QByteArray("text/plain"));
}
