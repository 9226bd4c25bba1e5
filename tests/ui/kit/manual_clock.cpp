/*
 * Simulated time is a plain counter: each timer registers a raw pointer with its clock, and
 * advancing repeatedly picks the earliest due active timer, moves the time to its due point and
 * runs its callback. A sequence number drawn from the clock at each start settles ties. Clock and
 * timers may be destroyed in either order, because each side cuts its link to the other.
 */
#include "ui/kit/manual_clock.h"

#include <algorithm>
#include <functional>

namespace ui_testing {

class ManualClock::ManualTimer final : public ui::kit::Timer {
public:
    explicit ManualTimer(ManualClock& clock) : m_clock(&clock) { clock.m_timers.push_back(this); }
    ~ManualTimer() override {
        if (m_clock) std::erase(m_clock->m_timers, this);
    }
    void start(std::chrono::milliseconds interval) override {
        m_interval = interval;
        m_due = (m_clock ? m_clock->m_now : std::chrono::milliseconds(0)) + interval;
        m_active = true;
        if (m_clock) m_order = ++m_clock->m_sequence;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

    ManualClock* m_clock;
    std::function<void()> m_callback;
    std::chrono::milliseconds m_interval{0};
    std::chrono::milliseconds m_due{0};
    long long m_order = 0;
    bool m_singleShot = true;
    bool m_active = false;
};

ManualClock::ManualClock() = default;

ManualClock::~ManualClock() {
    // Callers own the timers, so one may outlive the clock; a null pointer keeps its destructor
    // away from the gone list.
    for (ManualTimer* timer : m_timers) timer->m_clock = nullptr;
}

std::unique_ptr<ui::kit::Timer> ManualClock::makeTimer() { return std::make_unique<ManualTimer>(*this); }

int ManualClock::activeTimers() const {
    return int(std::count_if(m_timers.begin(), m_timers.end(), [](const ManualTimer* t) { return t->m_active; }));
}

void ManualClock::advance(std::chrono::milliseconds by) {
    const auto end = m_now + by;
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* timer : m_timers) {
            if (!timer->m_active || timer->m_due > end) continue;
            if (!next || timer->m_due < next->m_due || (timer->m_due == next->m_due && timer->m_order < next->m_order)) next = timer;
        }
        if (!next) break;
        m_now = std::max(m_now, next->m_due);
        if (next->m_singleShot) {
            // Cleared before the callback runs, so a callback that starts the same timer again
            // leaves it active.
            next->m_active = false;
        } else {
            // At least 1 ms, or a zero interval would stay due and the loop would never end. With
            // 100 ms, advance(250) from 0 fires at 100 and 200 and leaves 300 due.
            next->m_due = m_now + std::max(next->m_interval, std::chrono::milliseconds(1));
            next->m_order = ++m_sequence;
        }
        // The callback may delete the timer or start others; nothing of `next` is used after it.
        auto callback = next->m_callback;
        if (callback) callback();
    }
    m_now = end;
}

}  // namespace ui_testing
