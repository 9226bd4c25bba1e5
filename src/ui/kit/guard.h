#pragma once
// Work that outlives its view: a coroutine, timer or network reply a view starts may finish after
// the view has gone. Every such piece of work holds a guard of its owner and delivers its result
// only while the owner still exists; a result that comes later is dropped, never written through
// a dangling pointer.
//
//   ui::kit::whenDone(this, store.loadSomething(id), [this](Result r) { show(r); });
//
// `then` runs only while `this` lives. Inside a coroutine of a view, hold a Guard and test it
// after every co_await before touching the view.
//
// Bound to the main thread.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <utility>

namespace ui::kit {

// Whether the owner of some work still exists.
class Guard {
public:
    Guard() = default;
    explicit Guard(const QObject* owner) : m_owner(const_cast<QObject*>(owner)), m_hasOwner(owner != nullptr) {}
    bool alive() const { return m_hasOwner && !m_owner.isNull(); }
    explicit operator bool() const { return alive(); }

private:
    QPointer<QObject> m_owner;
    bool m_hasOwner = false;
};

// A shared flag for owners that are no QObject (and for work on other threads that must stop
// early): the owner holds the Lifetime, the work holds tokens; the Lifetime's end clears them.
class Lifetime {
public:
    Lifetime() : m_alive(std::make_shared<std::atomic<bool>>(true)) {}
    ~Lifetime() { m_alive->store(false); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    class Token {
    public:
        bool alive() const { return m_alive && m_alive->load(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class Lifetime;
        explicit Token(std::shared_ptr<std::atomic<bool>> alive) : m_alive(std::move(alive)) {}
        std::shared_ptr<std::atomic<bool>> m_alive;
    };
    Token token() const { return Token(m_alive); }
    // Ends every token handed out so far; later tokens are alive again. For a view that starts
    // over (another recording shown) and wants the results of its earlier work dropped.
    void renew() {
        m_alive->store(false);
        m_alive = std::make_shared<std::atomic<bool>>(true);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_alive;
};

namespace detail {
template <typename T, typename Then>
QCoro::Task<void> deliver(Guard guard, QCoro::Task<T> task, Then then) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        if (guard) then();
    } else {
        T result = co_await std::move(task);
        if (guard) then(std::move(result));
    }
}
}  // namespace detail

// Runs `task` to its end and hands its result to `then` if `owner` still exists by then. The
// task itself goes on after the owner has gone (it may write to the store); only the delivery
// to the view is dropped.
template <typename T, typename Then>
void whenDone(const QObject* owner, QCoro::Task<T>&& task, Then&& then) {
    auto running = detail::deliver<T>(Guard(owner), std::move(task), std::forward<Then>(then));
    Q_UNUSED(running);  // eager and self-destroying once it ends
}

}  // namespace ui::kit
