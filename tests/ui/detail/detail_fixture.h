#pragma once
// The library test of the screens with the detail view's state on it: recordings are stored as
// they are added, and the kit's manual clock stands in for the timers.

#include "ui/common/library_fixture.h"
#include "ui/detail/detail_state.h"

#include <memory>

namespace detail_testing {

using namespace std::chrono_literals;
using ui_testing::at;
using ui_testing::Seed;
using ui_testing::shot;

class DetailTest : public ui_testing::LibraryTest {
public:
    void TearDown() override {
        state.reset();
        LibraryTest::TearDown();
    }

    // Adds the recording and stores it at once.
    QUuid add(const Seed& s) {
        const QUuid id = LibraryTest::add(s);
        save();
        return id;
    }
    ui::detail::DetailInputs inputs(const QUuid& id) { return {payload(id), QString(), std::nullopt, std::nullopt}; }
    ui::detail::DetailState& makeState(const QUuid& id) {
        state = std::make_unique<ui::detail::DetailState>(*store, inputs(id));
        return *state;
    }
    void advance(std::chrono::milliseconds by) { clock.clock.advance(by); }

    ui_testing::ScopedManualClock clock;
    std::unique_ptr<ui::detail::DetailState> state;
};

}  // namespace detail_testing
