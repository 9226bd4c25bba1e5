/*
 * Cancelling sets a shared flag before it signals, so sleepFor can both test the flag and be woken
 * early.
 */
#include "platform/async.h"

#include <QMetaObject>
#include <QTimer>
#include <algorithm>

namespace platform {

QThreadPool* workPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        // Never below four threads: 2 reported cores give 4, 8 give 8.
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

void CancellationSource::cancel() {
    // Only the first call gets past the exchange, so cancelled() is emitted once at most.
    if (m_state->flag.exchange(true, std::memory_order_acq_rel)) return;
    // The captured copy keeps the notifier alive until a queued emission has run, even if the
    // source is gone.
    auto state = m_state;
    // Emit on the notifier's own thread so receivers there see a direct call.
    QMetaObject::invokeMethod(&state->notifier, [state] { Q_EMIT state->notifier.cancelled(); }, Qt::AutoConnection);
}

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancellationToken token) {
    if (token.isCancelled()) co_return false;
    QTimer timer;
    timer.setSingleShot(true);
    QMetaObject::Connection connection;
    if (auto* n = token.notifier()) {
        // A restart at 0 ms turns cancellation into a timeout, the one signal awaited below.
        connection = QObject::connect(n, &CancellationNotifier::cancelled, &timer, [&timer] { timer.start(0); });
    }
    // Catches a cancellation that fell between the first check and the connect, whose signal may
    // have been missed.
    if (token.isCancelled()) {
        QObject::disconnect(connection);
        co_return false;
    }
    timer.start(duration);
    co_await qCoro(&timer, &QTimer::timeout);
    QObject::disconnect(connection);
    // The flag decides, not the timer: a cancellation just as the time runs out also gives false.
    co_return !token.isCancelled();
}

}  // namespace platform
