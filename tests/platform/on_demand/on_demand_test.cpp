#include "platform/on_demand/on_demand.h"
#include "probe_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <vector>

// Each test runs in a process of its own, so every test's first call of a function is the one
// that loads the library and binds the function.

namespace {

bool probeInProcess() {
    // Not loaded by the program itself: the probe is this build's file, named by its path.
    void* handle = ::dlopen(QBC_PROBE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

}  // namespace

TEST(OnDemand, TheLibraryIsLoadedByTheFirstCallOfOneOfItsFunctions) {
    EXPECT_FALSE(probeInProcess());
    EXPECT_FALSE(platform::on_demand::groupLoaded("probe"));
    EXPECT_STREQ(qbc_probe_name(), "probe");
    EXPECT_TRUE(probeInProcess());
    EXPECT_TRUE(platform::on_demand::groupLoaded("probe"));
    // Bound now, and the group's other functions are found in the same library.
    EXPECT_STREQ(qbc_probe_name(), "probe");
    EXPECT_EQ(qbc_probe_square(-12), 144);
}

TEST(OnDemand, TheBindingCallPassesOnEveryArgumentAndResult) {
    // Sixteen arguments: six in integer registers, eight in vector registers, the rest on the
    // stack; the first call of each function goes through the binder.
    const double expected = 1 * 1.0 + (-2) * 2.0 + 3.5 * 3.0 + 4.25f * 4.0 + 5 * 5.0 + 600000000000L * 6.0 + 7.5 * 7.0 + (-8) * 8.0 +
                            9.5 * 9.0 + 10.5 * 10.0 + 11L * 11.0 + 12.5 * 12.0 + 13.5 * 13.0 + 14.5 * 14.0 + (-15.5) * 15.0 + 16 * 16.0;
    for (int call = 0; call < 2; ++call)
        EXPECT_DOUBLE_EQ(qbc_probe_mix(1, -2, 3.5, 4.25f, 5, 600000000000L, 7.5, -8, 9.5, 10.5, 11, 12.5, 13.5, 14.5, -15.5, 16), expected)
            << "call " << call;
    // A variadic call: the count of vector registers in use travels in a register of its own.
    EXPECT_DOUBLE_EQ(qbc_probe_sum(9, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0), 285.0);
    EXPECT_DOUBLE_EQ(qbc_probe_sum(2, 0.5, -1.0), -1.5);
    // A result in memory the caller provides (its address is a hidden first argument).
    const QbcProbeBig big = qbc_probe_big(7);
    EXPECT_EQ(big.values[0], 7);
    EXPECT_EQ(big.values[4], 35);
}

TEST(OnDemand, ThreadsCallingAnUnboundFunctionAtOnceAllGetItsAnswer) {
    std::atomic<bool> go{false};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (long t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            if (qbc_probe_square(t + 3) == (t + 3) * (t + 3) && qbc_probe_big(t).values[2] == 3 * t) right.fetch_add(1);
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right.load(), 8);
}

TEST(OnDemand, APreloadLoadsTheGroupOnItsThreadAndTheFunctionsBindLaterAsBefore) {
    EXPECT_FALSE(platform::on_demand::preload("no such group"));
    EXPECT_FALSE(probeInProcess());
    bool preloaded = false;
    std::thread([&] { preloaded = platform::on_demand::preload("probe"); }).join();
    EXPECT_TRUE(preloaded);
    EXPECT_TRUE(probeInProcess());
    EXPECT_TRUE(platform::on_demand::groupLoaded("probe"));
    EXPECT_EQ(qbc_probe_square(9), 81);
    EXPECT_TRUE(platform::on_demand::preload("probe")) << "a second time finds it loaded";
}
