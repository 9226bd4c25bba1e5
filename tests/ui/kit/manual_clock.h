#pragma once
// The clock a test drives in place of the screens' shared one (ui/kit/clock.h): timers fire only
// when the test advances the time, in the order of their due times; a timer started inside a
// callback fires in the same advance when it falls due.

#include "ui/kit/clock.h"

#include <chrono>
#include <memory>
#include <vector>

namespace ui_testing {

class ManualClock final : public ui::kit::Clock {
public:
    ManualClock();
    ~ManualClock() override;
    std::unique_ptr<ui::kit::Timer> makeTimer() override;
    // Moves the time on, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const override { return m_now; }
    // How many timers are running.
    int activeTimers() const;

private:
    class ManualTimer;
    friend class ManualTimer;
    std::chrono::milliseconds m_now{0};
    std::vector<ManualTimer*> m_timers;
    long long m_sequence = 0;
};

// A test's clock in place of the shared one for as long as it lives:
// `ScopedManualClock clock; … clock.clock.advance(250ms);`
class ScopedManualClock {
public:
    ScopedManualClock() { ui::kit::Clock::setShared(&clock); }
    ~ScopedManualClock() { ui::kit::Clock::setShared(nullptr); }
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;
    ManualClock clock;
};

}  // namespace ui_testing
