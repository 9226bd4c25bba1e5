#include "server/deadlines.h"

#include <algorithm>
#include <limits>

namespace server {

Deadlines::Deadlines(std::function<void(Key)> expired, QObject* parent) : Deadlines(std::move(expired), &Clock::now, parent) {}

Deadlines::Deadlines(std::function<void(Key)> expired, Now now, QObject* parent)
    : QObject(parent), m_expired(std::move(expired)), m_now(std::move(now)) {
    m_timer.setSingleShot(true);
    // A coarse timer may come up to a twentieth of its interval early.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Deadlines::onTimeout);
}

void Deadlines::set(Key key, std::chrono::milliseconds after) {
    const Clock::time_point at = m_now() + after;
    auto it = m_current.find(key);
    if (it != m_current.end() && it->second.queued <= at) {
        // Later than (or as late as) its entry: the entry moves when it comes up.
        it->second.at = at;
        return;
    }
    const quint64 generation = m_nextGeneration++;
    if (it == m_current.end()) m_current.emplace(key, Current{at, generation, at});
    else it->second = Current{at, generation, at};
    push(Entry{at, key, generation});
    arm();
}

void Deadlines::clear(Key key) {
    // Its entry is dropped when it comes up (or when the queue is rebuilt).
    m_current.erase(key);
    if (m_current.empty()) clearAll();
}

void Deadlines::clearAll() {
    m_current.clear();
    m_queue.clear();
    m_timer.stop();
    m_armed = false;
}

void Deadlines::push(Entry entry) {
    // Entries of cleared limits stay until their time; past a bound the queue is made again
    // from the live limits alone, so it never grows with the connections that came and went.
    if (m_queue.size() >= 4 * m_current.size() + 256) {
        m_queue.clear();
        for (auto& [key, current] : m_current) {
            if (key == entry.key) continue;
            current.queued = current.at;
            m_queue.push_back(Entry{current.at, key, current.generation});
        }
        std::make_heap(m_queue.begin(), m_queue.end(), std::greater<>());
    }
    m_queue.push_back(entry);
    std::push_heap(m_queue.begin(), m_queue.end(), std::greater<>());
}

void Deadlines::arm() {
    // The earliest entry that stands for a live limit at its own time decides when to wake.
    while (!m_queue.empty()) {
        const Entry top = m_queue.front();
        const auto it = m_current.find(top.key);
        if (it != m_current.end() && it->second.generation == top.generation && it->second.at == top.at) break;
        std::pop_heap(m_queue.begin(), m_queue.end(), std::greater<>());
        m_queue.pop_back();
        if (it != m_current.end() && it->second.generation == top.generation) {
            // Renewed since it was queued: queued again at its new time.
            it->second.queued = it->second.at;
            push(Entry{it->second.at, top.key, top.generation});
        }
    }
    if (m_queue.empty()) {
        m_timer.stop();
        m_armed = false;
        return;
    }
    const Clock::time_point at = m_queue.front().at;
    if (m_armed && m_armedFor == at) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(at - m_now(), Clock::duration::zero()));
    m_timer.start(static_cast<int>(std::min<qint64>(wait.count(), std::numeric_limits<int>::max())));
    m_armed = true;
    m_armedFor = at;
}

void Deadlines::onTimeout() {
    m_armed = false;
    for (;;) {
        arm();
        if (m_queue.empty()) return;
        const Entry top = m_queue.front();
        if (top.at > m_now()) return;  // armed again for it
        std::pop_heap(m_queue.begin(), m_queue.end(), std::greater<>());
        m_queue.pop_back();
        m_current.erase(top.key);
        m_armed = false;
        m_expired(top.key);
    }
}

}  // namespace server
