// Opening a feature's libraries at its first use: a complete table, a library that is not there,
// one too old for a function, and several threads asking at once.

#include "platform/library_group.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The table a group fills. The pointers start as null, so an unbound function can be told from a
// bound one.
struct MathFunctions {
    double (*cos)(double) = nullptr;
    double (*sqrt)(double) = nullptr;
};

// Ties each pointer to its exported symbol name. It is a plain function, so it fits the function
// pointer in the case table below as well.
void bindMath(platform::LibraryBinder& b, MathFunctions& f) {
    b.bind(f.cos, "cos");
    b.bind(f.sqrt, "sqrt");
}

TEST(LibraryGroup, BindsEveryFunctionOfAnInstalledLibrary) {
    platform::LibraryGroup<MathFunctions> group({"libm.so.6"}, bindMath);
    QString failure;
    const MathFunctions* math = group.get(&failure);
    ASSERT_NE(math, nullptr);
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_DOUBLE_EQ(math->sqrt(16.0), 4.0);
    EXPECT_DOUBLE_EQ(math->cos(0.0), 1.0);
    EXPECT_TRUE(group.loaded());
}

TEST(LibraryGroup, AMissingLibraryOrFunctionLeavesTheFeatureUnavailableWithAGermanSentence) {
    struct Case {
        std::initializer_list<const char*> libraries;
        void (*bind)(platform::LibraryBinder&, MathFunctions&);
        const char* expected;
    };
    // The second case shows that one missing library is enough to fail the group, even though libm
    // itself opens, and that the sentence names the missing one.
    const Case cases[] = {
        {{"libqbc-not-installed.so.9"}, bindMath,
         "Die Bibliothek „libqbc-not-installed.so.9“ ist nicht installiert oder kann nicht geladen werden."},
        {{"libm.so.6", "libqbc-not-installed.so.9"}, bindMath,
         "Die Bibliothek „libqbc-not-installed.so.9“ ist nicht installiert oder kann nicht geladen werden."},
        {{"libm.so.6"},
         [](platform::LibraryBinder& b, MathFunctions& f) {
             b.bind(f.cos, "cos");
             // The name before this one does resolve, yet get() must return null and not a
             // half-filled table.
             b.bind(f.sqrt, "qbc_function_of_a_newer_version");
         },
         "Die installierte Bibliothek „libm.so.6“ ist zu alt: ihr fehlt die Funktion „qbc_function_of_a_newer_version“."},
    };
    for (const Case& c : cases) {
        platform::LibraryGroup<MathFunctions> group(c.libraries, c.bind);
        QString failure;
        EXPECT_EQ(group.get(&failure), nullptr);
        EXPECT_EQ(failure, QString::fromUtf8(c.expected));
        // Asked again, the answer stays the same and nothing is tried twice.
        QString again;
        // Passing a fresh, empty string shows that the second call reports the reason again, not
        // only the null pointer.
        EXPECT_EQ(group.get(&again), nullptr);
        EXPECT_EQ(again, failure);
    }
}

TEST(LibraryGroup, AFunctionTheFeatureCanDoWithoutMayBeMissing) {
    struct Optional {
        double (*sqrt)(double) = nullptr;
        void (*newer)() = nullptr;
    };
    platform::LibraryGroup<Optional> group({"libm.so.6"}, [](platform::LibraryBinder& b, Optional& f) {
        b.bind(f.sqrt, "sqrt");
        // A missing optional function leaves its pointer null without failing the group, so
        // callers must check it before calling.
        b.bindIfPresent(f.newer, "qbc_function_of_a_newer_version");
    });
    const Optional* math = group.get();
    ASSERT_NE(math, nullptr);
    EXPECT_EQ(math->newer, nullptr);
    EXPECT_DOUBLE_EQ(math->sqrt(4.0), 2.0);
}

TEST(LibraryGroup, ThreadsAskingAtOnceBindOnceAndAllGetTheTable) {
    // Static, so that the binding lambda can count its calls without capturing anything.
    static std::atomic<int> binds{0};
    platform::LibraryGroup<MathFunctions> group({"libm.so.6"}, [](platform::LibraryBinder& b, MathFunctions& f) {
        ++binds;
        bindMath(b, f);
    });
    std::vector<std::thread> threads;
    std::atomic<int> bound{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Counts a thread only if its table is already usable; a thread let through before
            // binding had finished would be missing from the eight. The root of 9 is exactly 3, so
            // comparing with == is sound.
            if (const MathFunctions* math = group.get(); math && math->sqrt(9.0) == 3.0) ++bound;
        });
    // Both counters are read only after the joins, when no thread can change them any more.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bound.load(), 8);
    EXPECT_EQ(binds.load(), 1);
}

}  // namespace
