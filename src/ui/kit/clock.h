#pragma once
// One source of timers for every screen: debounces, polls and timed confirmations ask the clock
// for a timer instead of making a QTimer of their own, so a test can put a clock of its own in
// place and advance time instead of sleeping. The program's clock is Qt's own timers.
//
// Bound to the main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace ui::kit {

// A timer as a screen uses it: started for an interval, once or repeating; restarting it moves
// its due time. Destroying it stops it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;
    virtual void setCallback(std::function<void()> callback) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // A new timer, single shot unless set otherwise. Its callback runs on the main thread.
    virtual std::unique_ptr<Timer> makeTimer() = 0;
    // Runs `callback` once after `delay`, unless `context` has gone by then.
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback);
    // A monotonic time for deadlines (only differences mean anything); Qt's clock reads the
    // system's steady clock, a test's clock its own time.
    virtual std::chrono::milliseconds now() const;

    // The clock every screen uses; the program's is Qt's timers.
    static Clock& shared();
    // Puts `clock` in place of the shared one (nullptr: Qt's timers again). For tests.
    static void setShared(Clock* clock);
};

}  // namespace ui::kit
