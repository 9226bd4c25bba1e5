// Work that waits for a turn of the main thread with nothing else to do.

#include "app/idle_turn.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the loop as the program does (waiting for events when there are none) until `done` or
// `ms` have passed; `done` is looked at by a timer, which leaves the loop idle in between.
template <class Done>
void spin(Done done, int ms) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
}

}  // namespace

TEST(IdleTurn, RunsAfterWhatIsQueuedAlreadyAndWhatThatQueuesInTurn) {
    QObject context;
    std::vector<int> order;
    app::whenIdle(&context, [&] { order.push_back(0); }, 5s);
    // Queued after the idle work was asked for, and queuing more as it runs: all of it goes first.
    QTimer::singleShot(0, &context, [&] {
        order.push_back(1);
        QTimer::singleShot(0, &context, [&] { order.push_back(2); });
    });
    spin([&] { return order.size() == 3; }, 5000);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
}

TEST(IdleTurn, ALoopThatNeverGetsIdleRunsItAtTheLatestAndAGoneContextNever) {
    QObject context;
    bool busy = true, ran = false;
    // Something queued again each turn: the loop never has nothing to do.
    std::function<void()> churn = [&] {
        if (busy) QTimer::singleShot(0, &context, churn);
    };
    churn();
    QElapsedTimer t;
    t.start();
    app::whenIdle(&context, [&] { ran = true; }, 300ms);
    spin([&] { return ran; }, 5000);
    busy = false;
    EXPECT_TRUE(ran);
    EXPECT_GE(t.elapsed(), 250);

    bool ranForGone = false;
    {
        QObject gone;
        app::whenIdle(&gone, [&] { ranForGone = true; }, 50ms);
    }
    spin([] { return false; }, 200);
    EXPECT_FALSE(ranForGone);
}

// The suite runs once more with QT_NO_GLIB=1 (app.IdleTurn.OnQtsOwnDispatcher): that run must be
// on Qt's own dispatcher, or it would test glib's loop twice.
TEST(IdleTurn, RunsOnTheDispatcherTheEnvironmentAsksFor) {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(dispatcher->inherits("QEventDispatcherGlib"), !qEnvironmentVariableIsSet("QT_NO_GLIB"))
        << dispatcher->metaObject()->className();
}
