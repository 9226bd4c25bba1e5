// The backup timer: its schedule, its thread and its end.

#include "backup/protection/backup_schedule.h"
#include "backup/protection/backup_timer.h"
#include "backup/protection/backups.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Only lower bounds on the times: a loaded machine may run the timer late, never early.
TEST(BackupTimer, FiresFirstAfterItsDelayThenPeriodicallyOnItsOwnThread) {
    std::atomic<int> fires{0};
    std::atomic<bool> onOtherThread{true};
    const auto mainThread = std::this_thread::get_id();
    const auto started = std::chrono::steady_clock::now();
    std::mutex lock;
    std::vector<std::chrono::steady_clock::duration> firedAt;
    backup::BackupTimer timer({.firstFire = 150ms, .period = 40ms, .leeway = 5ms}, [&] {
        {
            std::lock_guard guard(lock);
            firedAt.push_back(std::chrono::steady_clock::now() - started);
        }
        if (std::this_thread::get_id() == mainThread) onOtherThread = false;
        ++fires;
    });
    timer.start();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fires.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    timer.stop();
    const int afterStop = fires.load();
    ASSERT_GE(afterStop, 3);
    EXPECT_TRUE(onOtherThread.load());
    {
        std::lock_guard guard(lock);
        // The n-th fire is due the first delay and n periods after the start, and never comes sooner.
        for (size_t i = 0; i < firedAt.size(); ++i) EXPECT_GE(firedAt[i], 150ms + static_cast<int>(i) * 40ms) << "fire " << i;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fires.load(), afterStop);
}

TEST(BackupTimer, StopWaitsForARunningHandler) {
    std::atomic<bool> inside{false}, done{false};
    backup::BackupTimer timer({.firstFire = 1ms, .period = 1h, .leeway = 0ms}, [&] {
        inside = true;
        std::this_thread::sleep_for(200ms);
        done = true;
    });
    timer.start();
    while (!inside) std::this_thread::sleep_for(1ms);
    timer.stop();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(timer.fireCount(), 1);
}

TEST(BackupTimer, TheProcessTimerIsCreatedOnce) {
    backup::scheduleIncrementalBackups();
    backup::scheduleIncrementalBackups();
    EXPECT_TRUE(backup::incrementalBackupsScheduled());
    backup::stopIncrementalBackups();
    EXPECT_FALSE(backup::incrementalBackupsScheduled());
}
