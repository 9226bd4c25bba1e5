#include "ui/kit/clock.h"

#include <QTimer>

namespace ui::kit {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer() {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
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

}  // namespace ui::kit
