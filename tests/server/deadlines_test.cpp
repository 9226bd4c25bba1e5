// The connections' time limits on one timer: each limit comes up once, never before its time and
// in the order of the times; a renewal to later or to earlier moves it; a cleared limit never
// comes; and limits that came and went by the thousand leave the live ones on time.

#include "common/testing.h"
#include "server/deadlines.h"

#include <gtest/gtest.h>
#include <chrono>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using testing_support::pumpUntil;

namespace {

using Clock = std::chrono::steady_clock;

struct Expiry {
    quint64 key;
    Clock::duration after;  // from the test's start
};

class Deadlines : public ::testing::Test {
protected:
    Clock::time_point start = Clock::now();
    std::vector<Expiry> expired;
    std::function<void(quint64)> onExpired;
    server::Deadlines deadlines{[this](quint64 key) {
                                    expired.push_back({key, clock() - start});
                                    if (onExpired) onExpired(key);
                                },
                                [this] { return clock(); }};

    bool waitForExpiries(size_t count) {
        return pumpUntil([&] { return expired.size() >= count; }, 5000);
    }

    // From the first move on the limits go by a clock the test moves, no longer by the steady
    // clock: what comes, and in which order, is decided by that clock alone, however late a
    // loaded machine lets the event loop wake.
    std::optional<Clock::time_point> moved;
    Clock::time_point clock() const { return moved ? *moved : Clock::now(); }
    // Moves the clock to `at` after the start and lets what is due come: `count` expiries in all,
    // and then, for a moment, nothing more.
    void moveTo(std::chrono::milliseconds at, size_t count) {
        moved = start + at;
        ASSERT_TRUE(pumpUntil([&] { return expired.size() >= count; }, 10000)) << "at " << at.count() << " ms";
        pumpUntil([] { return false; }, 30);
        ASSERT_EQ(expired.size(), count) << "at " << at.count() << " ms";
    }
    std::vector<quint64> keys() const {
        std::vector<quint64> found;
        for (const Expiry& e : expired) found.push_back(e.key);
        return found;
    }
};

}  // namespace

// Set out of order, they come in the order of their times, each at or after its own time.
TEST_F(Deadlines, EachComesOnceInTheOrderOfTheTimesNeverEarly) {
    deadlines.set(1, 90ms);
    deadlines.set(2, 30ms);
    deadlines.set(3, 60ms);
    ASSERT_TRUE(waitForExpiries(3));
    ASSERT_EQ(expired.size(), 3u);
    EXPECT_EQ(expired[0].key, 2u);
    EXPECT_EQ(expired[1].key, 3u);
    EXPECT_EQ(expired[2].key, 1u);
    EXPECT_GE(expired[0].after, 30ms);
    EXPECT_GE(expired[1].after, 60ms);
    EXPECT_GE(expired[2].after, 90ms);
    EXPECT_TRUE(deadlines.isEmpty());
    // Nothing comes a second time.
    pumpUntil([] { return false; }, 150);
    EXPECT_EQ(expired.size(), 3u);
}

// A limit renewed again and again while its old times pass comes only its interval after the
// last renewal; one moved to an earlier time comes then, not at its first time.
TEST_F(Deadlines, RenewalsMoveTheLimitLaterOrEarlier) {
    deadlines.set(7, 300ms);
    deadlines.set(8, 10s);
    deadlines.set(8, 40ms);  // earlier than its first time
    Clock::time_point lastRenewal;
    for (int i = 0; i < 5; ++i) {
        pumpUntil([] { return false; }, 30);
        lastRenewal = Clock::now();
        deadlines.set(7, 300ms);
    }
    ASSERT_TRUE(waitForExpiries(2));
    ASSERT_EQ(expired.size(), 2u);
    EXPECT_EQ(expired[0].key, 8u);
    EXPECT_LT(expired[0].after, 5s);
    EXPECT_EQ(expired[1].key, 7u);
    EXPECT_GE(start + expired[1].after, lastRenewal + 300ms);
}

// A cleared limit does not come, neither does one cleared from inside the expiry of another; a
// limit set from inside an expiry comes in its turn.
TEST_F(Deadlines, ClearedLimitsNeverComeAndExpiriesMaySetAndClear) {
    moveTo(0ms, 0);
    deadlines.set(1, 20ms);
    deadlines.set(2, 20ms);
    deadlines.set(3, 40ms);
    deadlines.set(4, 60ms);
    deadlines.clear(2);
    onExpired = [&](quint64 key) {
        if (key == 1) {
            deadlines.clear(4);
            deadlines.set(5, 10ms);  // at 30 ms, before 3
        }
    };
    moveTo(19ms, 0);
    moveTo(20ms, 1);
    EXPECT_EQ(expired[0].after, 20ms);
    moveTo(30ms, 2);
    moveTo(40ms, 3);
    EXPECT_EQ(keys(), (std::vector<quint64>{1, 5, 3}));
    moveTo(200ms, 3);
    EXPECT_FALSE(deadlines.contains(4));
    EXPECT_TRUE(deadlines.isEmpty());
}

// Thousands of limits that were set and cleared (connections that came and went) leave the live
// limits on time, and clearAll drops everything.
TEST_F(Deadlines, LimitsThatCameAndWentLeaveTheLiveOnesOnTime) {
    moveTo(0ms, 0);
    deadlines.set(1'000'000, 50ms);
    for (quint64 key = 0; key < 20'000; ++key) {
        deadlines.set(key, 30ms + std::chrono::milliseconds(key % 7));
        if (key % 1000 != 0) deadlines.clear(key);
    }
    moveTo(29ms, 0);
    // The twenty live ones of them, each at its own time.
    size_t due = 0;
    for (int ms = 30; ms <= 49; ++ms) {
        for (quint64 key = 0; key < 20'000; key += 1000) due += 30 + static_cast<int>(key % 7) == ms ? 1 : 0;
        moveTo(std::chrono::milliseconds(ms), due);
    }
    ASSERT_EQ(expired.size(), 20u);
    for (const Expiry& e : expired) {
        EXPECT_EQ(e.key % 1000, 0u);
        EXPECT_EQ(e.after, 30ms + std::chrono::milliseconds(e.key % 7)) << e.key;
    }
    moveTo(50ms, 21);
    EXPECT_EQ(expired.back().key, 1'000'000u);
    EXPECT_TRUE(deadlines.isEmpty());

    deadlines.set(1, 20ms);
    deadlines.set(2, 30ms);
    deadlines.clearAll();
    moveTo(500ms, 21);
}
