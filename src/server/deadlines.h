#pragma once
// The time limits of every open connection on one timer.
//
// A server holds a few limits per connection (its request head's deadline, the silence allowed
// between two pieces of a request) and renews some of them with every piece that arrives. One
// timer object per limit and connection costs an object, a registration with the event loop and
// its removal on every connection; here each limit is an entry in one queue ordered by time, and
// one timer is armed for the earliest. Renewing a limit to a later time only notes the new time:
// the entry is moved when its old time comes, so a stream of pieces renews at no cost.

#include <QObject>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>

namespace server {

// The slowest a request's body may arrive once its head is complete: from `grace` after its start
// on it must have averaged at least `bytesPerSecond`. A body that falls behind is ended like a
// silence, so that a client sending a byte now and then cannot hold a connection for as long as
// its announced length would take at that rate.
struct BodyPace {
    std::chrono::milliseconds grace{10000};
    qint64 bytesPerSecond = 1024;
    // How long after the body's start `received` bytes keep it within the pace.
    std::chrono::milliseconds allowance(qint64 received) const {
        if (bytesPerSecond <= 0) return std::chrono::milliseconds::max();
        return std::max(grace, std::chrono::milliseconds(received * 1000 / bytesPerSecond));
    }
};

class Deadlines : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    using Key = quint64;
    // What the limits are measured by: the steady clock, or one the owner keeps itself.
    using Now = std::function<Clock::time_point()>;

    // `expired` runs, from the event loop, once for each limit whose time has come, earliest
    // first; the limit is gone by then. It may set and clear limits.
    explicit Deadlines(std::function<void(Key)> expired, QObject* parent = nullptr);
    // The same measured by `now`. The timer wakes when that clock's distance to the earliest limit
    // has passed on the steady clock, and a limit comes only once `now` has reached it: a clock
    // that runs slower (or stands) holds the limits back however late the event loop wakes.
    Deadlines(std::function<void(Key)> expired, Now now, QObject* parent = nullptr);

    // Sets (or moves) the limit `key` to `after` from now.
    void set(Key key, std::chrono::milliseconds after);
    void clear(Key key);
    bool contains(Key key) const { return m_current.find(key) != m_current.end(); }
    bool isEmpty() const { return m_current.empty(); }
    void clearAll();

private:
    struct Entry {
        Clock::time_point at;
        Key key;
        quint64 generation;
        bool operator>(const Entry& other) const { return at > other.at; }
    };
    struct Current {
        Clock::time_point at;
        quint64 generation;      // of the queue entry that stands for this limit
        Clock::time_point queued; // that entry's time
    };

    void push(Entry entry);
    void arm();
    void onTimeout();

    std::function<void(Key)> m_expired;
    Now m_now;
    std::vector<Entry> m_queue;  // a min-heap by time; entries of cleared limits are dropped when they come up
    std::unordered_map<Key, Current> m_current;
    quint64 m_nextGeneration = 1;
    QTimer m_timer;
    Clock::time_point m_armedFor{};
    bool m_armed = false;
};

}  // namespace server
