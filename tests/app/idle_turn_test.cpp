// Work that waits for a turn of the main thread with nothing else to do.

#include "app/idle_turn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Spins the loop until `done` or `ms` have passed.
template <class Done>
void spin(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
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
