#pragma once
// Asynchrony on the main thread: suspending operations are QCoro coroutines; blocking work
// runs on a shared thread pool and is awaited; long operations check a cancellation token.

#include <QCoroFuture>
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <chrono>
#include <memory>
#include <type_traits>

namespace platform {

// The pool for blocking work (file work, encoding, engines that are not services of their own).
QThreadPool* workPool();

namespace detail {
template <class R>
QCoro::Task<R> awaitFuture(QFuture<R> future) {
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        co_return co_await future;
    }
}
}  // namespace detail

// Runs `fn` on the work pool and resumes the caller on its own thread when it has finished.
//
// Pass the work as a named object, never as a lambda written inside the co_await expression:
//
//     auto work = [path] { return extract(path); };
//     co_return co_await platform::runBlocking(work);
//
// GCC 12 destroys a lambda temporary that appears inside a co_await expression twice, so its
// captures (a QString, a shared pointer) are released one time too many: a use after free. A
// temporary is only accepted when nothing in it needs destroying (no captures, or only pointers
// and numbers). The same holds for any coroutine call with a lambda argument.
template <class F>
auto runBlocking(F&& fn) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>> {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                  "Name the work first (auto work = [...] {...}; co_await platform::runBlocking(work);): "
                  "GCC 12 destroys a lambda temporary inside a co_await expression twice.");
    using R = std::invoke_result_t<std::decay_t<F>>;
    return detail::awaitFuture<R>(QtConcurrent::run(workPool(), std::decay_t<F>(std::forward<F>(fn))));
}

class CancellationNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void cancelled();
};

// A cheap, copyable view on a cancellation flag. A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    bool isCancelled() const { return m_state && m_state->flag.load(std::memory_order_acquire); }
    bool canBeCancelled() const { return static_cast<bool>(m_state); }
    // Emits cancelled() on the thread the source was created on; null for a token that cannot be cancelled.
    CancellationNotifier* notifier() const { return m_state ? &m_state->notifier : nullptr; }

private:
    friend class CancellationSource;
    struct State {
        std::atomic<bool> flag{false};
        CancellationNotifier notifier;
    };
    explicit CancellationToken(std::shared_ptr<State> s) : m_state(std::move(s)) {}
    std::shared_ptr<State> m_state;
};

class CancellationSource {
public:
    CancellationSource() : m_state(std::make_shared<CancellationToken::State>()) {}
    CancellationToken token() const { return CancellationToken(m_state); }
    bool isCancelled() const { return m_state->flag.load(std::memory_order_acquire); }
    // Safe from any thread; observers are told on the source's thread.
    void cancel();

private:
    std::shared_ptr<CancellationToken::State> m_state;
};

// Suspends for `duration`; ends early when the token is cancelled. Returns true when the full time
// has passed, false when the sleep was cut short by cancellation.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token = {});

}  // namespace platform
