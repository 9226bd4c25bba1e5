/*
 * Checks timing code by moving time by hand, so no test waits for real time to pass. Timers made
 * by a manual clock run their callbacks inside the advance call, which is why the captured
 * counters can be read right after it. A scoped manual clock does the same for code that asks for
 * the shared clock. The last test covers guards and lifetime tokens, which tell whether an owner
 * still exists.
 */
#include "ui/kit/guard.h"
#include "ui/kit/manual_clock.h"

#include <QObject>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(ManualClock, FiresTimersInDueOrderOnlyWhenAdvanced) {
    ui_testing::ManualClock clock;
    std::vector<int> fired;
    auto a = clock.makeTimer();
    auto b = clock.makeTimer();
    a->setCallback([&] { fired.push_back(1); });
    b->setCallback([&] { fired.push_back(2); });
    a->start(700ms);
    b->start(250ms);
    clock.advance(249ms);
    EXPECT_TRUE(fired.empty());
    // 249 + 1 reaches exactly 250 ms: a timer fires at its due time, not only past it.
    clock.advance(1ms);
    EXPECT_EQ(fired, std::vector<int>({2}));
    // A restart moves the due time: a debounce that keeps being restarted does not fire.
    a->start(700ms);
    // Restarted at 250 ms, the timer is now due at 950, so reaching 949 passes the old due time of
    // 700 without firing.
    clock.advance(699ms);
    EXPECT_EQ(fired, std::vector<int>({2}));
    clock.advance(1ms);
    EXPECT_EQ(fired, std::vector<int>({2, 1}));
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(ManualClock, RepeatingTimersAndTimersStartedInCallbacksFireWithinOneAdvance) {
    ui_testing::ManualClock clock;
    int ticks = 0;
    auto poll = clock.makeTimer();
    poll->setSingleShot(false);
    poll->setCallback([&] { ++ticks; });
    poll->start(1000ms);
    int chained = 0;
    auto second = clock.makeTimer();
    auto first = clock.makeTimer();
    first->setCallback([&] { second->start(100ms); });
    second->setCallback([&] { ++chained; });
    first->start(100ms);
    // The poll ticks at 1000, 2000 and 3000 ms. The first timer fires at 100 and starts the
    // second, due at 200, still inside this one advance.
    clock.advance(3500ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(chained, 1);
    poll->stop();
    clock.advance(10s);
    EXPECT_EQ(ticks, 3);
}

TEST(ManualClock, TimerDeletedInsideItsCallbackAndAfterTheClock) {
    auto clock = std::make_unique<ui_testing::ManualClock>();
    std::unique_ptr<ui::kit::Timer> self = clock->makeTimer();
    // The callback destroys the timer that is running it, so the clock must not touch that timer
    // once the callback returns.
    self->setCallback([&] { self.reset(); });
    self->start(10ms);
    clock->advance(20ms);
    EXPECT_EQ(self, nullptr);
    auto orphan = clock->makeTimer();
    orphan->start(10ms);
    clock.reset();
    orphan.reset();  // no clock left to unregister from
}

TEST(Clock, SingleShotIsDroppedWhenItsContextHasGone) {
    ui_testing::ScopedManualClock scoped;
    int fired = 0;
    auto context = std::make_unique<QObject>();
    ui::kit::Clock::shared().singleShot(500ms, context.get(), [&] { ++fired; });
    // Same context and delay as the call before: both must fire, neither replaces the other.
    ui::kit::Clock::shared().singleShot(500ms, context.get(), [&] { ++fired; });
    scoped.clock.advance(500ms);
    EXPECT_EQ(fired, 2);
    ui::kit::Clock::shared().singleShot(500ms, context.get(), [&] { ++fired; });
    context.reset();
    scoped.clock.advance(1s);
    EXPECT_EQ(fired, 2);
}

TEST(Guard, FollowsItsOwnerAndLifetimeTokensEndWithTheirLifetime) {
    auto owner = std::make_unique<QObject>();
    ui::kit::Guard guard(owner.get());
    EXPECT_TRUE(guard.alive());
    owner.reset();
    EXPECT_FALSE(guard.alive());
    EXPECT_FALSE(ui::kit::Guard().alive());

    auto lifetime = std::make_unique<ui::kit::Lifetime>();
    auto before = lifetime->token();
    // Renewing ends the tokens handed out so far, while the lifetime itself goes on and gives out
    // new ones.
    lifetime->renew();
    auto after = lifetime->token();
    EXPECT_FALSE(before.alive());
    EXPECT_TRUE(after.alive());
    lifetime.reset();
    EXPECT_FALSE(after.alive());
}

}  // namespace
