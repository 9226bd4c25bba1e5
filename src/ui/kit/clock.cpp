#include "ui/kit/clock.h"

#include <QTimer>
#include <algorithm>

namespace ui::kit {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_callback) m_callback();
        });
    }
    void start(std::chrono::milliseconds interval) override { m_timer.start(interval); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }
    void setCallback(std::function<void()> callback) override { m_callback = std::move(callback); }

private:
    QTimer m_timer;
    std::function<void()> m_callback;
};

class QtClock final : public Clock {
public:
    std::unique_ptr<Timer> makeTimer() override { return std::make_unique<QtTimer>(); }
};

Clock* g_override = nullptr;

}  // namespace

Clock& Clock::shared() {
    static QtClock qtClock;
    return g_override ? *g_override : qtClock;
}

void Clock::setShared(Clock* clock) { g_override = clock; }

std::chrono::milliseconds Clock::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

namespace {
// Holds a one-off timer as a child of its context, so the context's end stops and frees it.
class OneShot final : public QObject {
public:
    OneShot(std::unique_ptr<Timer> timer, QObject* context) : QObject(context), m_timer(std::move(timer)) {}
    Timer& timer() { return *m_timer; }

private:
    std::unique_ptr<Timer> m_timer;
};
}  // namespace

void Clock::singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) {
    auto* holder = new OneShot(makeTimer(), context);
    QPointer<OneShot> alive(holder);
    holder->timer().setSingleShot(true);
    holder->timer().setCallback([alive, callback = std::move(callback)] {
        if (!alive) return;
        // Freed at the next turn: a timer is not deleted inside its own callback.
        alive->deleteLater();
        callback();
    });
    holder->timer().start(delay);
}

class ManualClock::ManualTimer final : public Timer {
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
    for (ManualTimer* timer : m_timers) timer->m_clock = nullptr;
}

std::unique_ptr<Timer> ManualClock::makeTimer() { return std::make_unique<ManualTimer>(*this); }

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
            next->m_active = false;
        } else {
            next->m_due = m_now + std::max(next->m_interval, std::chrono::milliseconds(1));
            next->m_order = ++m_sequence;
        }
        // The callback may delete the timer or start others; nothing of `next` is used after it.
        auto callback = next->m_callback;
        if (callback) callback();
    }
    m_now = end;
}

}  // namespace ui::kit
