/*
 * Shares one waveform computation among all callers that ask for the same file while it runs. load
 * joins or creates the Flight for the cleaned path and waits; run does the work through
 * runBlocking, stores the result in the Flight, updates the maps and then wakes the waiters. The
 * maps have no lock, so progress reports are queued to the service's thread before they touch
 * them, and load belongs on that thread too.
 */
#include "platform/audio/waveform_service.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace platform::audio {

// One running computation and the callers waiting for it.
struct WaveformService::Flight {
    CancellationSource cancel;
    // Calls of load now waiting; at 0 without a result the work is cancelled.
    int waiters = 0;
    bool done = false;
    Waveform result;
    // Told once the result is there.
    std::unique_ptr<CancellationNotifier> finished = std::make_unique<CancellationNotifier>();
};

namespace {

// One waiting caller: woken by the result or by its own cancellation, whichever comes first.
class Waiter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void woken();
};

}  // namespace

WaveformService& WaveformService::shared() {
    // Never deleted, so its destructor does not run at exit. It lives on the thread of the first
    // call.
    static auto* service = new WaveformService();
    return *service;
}

WaveformService::WaveformService(Compute compute, QObject* parent) : QObject(parent), m_compute(std::move(compute)) {
    if (!m_compute) m_compute = [](const QString& path, const WaveformProgress& progress, CancellationToken token) {
        return computeWaveform(path, progress, token);
    };
}

// Only asks the computations to stop and does not wait for them; run notices through its QPointer
// that the service is gone.
WaveformService::~WaveformService() {
    for (const auto& flight : std::as_const(m_inFlight)) flight->cancel.cancel();
}

// Cleans the text of the path only: "/a/b/../c.wav" becomes "/a/c.wav", but symbolic links are not
// resolved and count as separate files.
QString WaveformService::standardizedPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

std::optional<double> WaveformService::progress(const QString& path) const {
    const auto it = m_progress.constFind(standardizedPath(path));
    if (it == m_progress.constEnd()) return std::nullopt;
    return *it;
}

// Also counts computations that ended without samples.
int WaveformService::completionToken(const QString& path) const { return m_completions.value(standardizedPath(path), 0); }

bool WaveformService::isComputing(const QString& path) const { return m_inFlight.contains(standardizedPath(path)); }

QCoro::Task<Waveform> WaveformService::load(QString path, CancellationToken token) {
    if (token.isCancelled()) co_return Waveform{};
    const QString key = standardizedPath(path);
    std::shared_ptr<Flight> flight = m_inFlight.value(key);
    if (!flight) {
        flight = std::make_shared<Flight>();
        // Entered before run starts, because run removes the key when it finishes.
        m_inFlight.insert(key, flight);
        m_progress.insert(key, 0.0);
        Q_EMIT progressChanged(key);
        run(key, flight);
    }
    ++flight->waiters;
    if (!flight->done) {
        Waiter waiter;
        connect(flight->finished.get(), &CancellationNotifier::cancelled, &waiter, &Waiter::woken);
        if (auto* notifier = token.notifier()) connect(notifier, &CancellationNotifier::cancelled, &waiter, &Waiter::woken);
        // Either signal wakes the caller, so only flight->done tells which it was; a result
        // already there wins over a cancellation. After this point only the flight and locals are
        // used, as the service may be gone.
        co_await qCoro(&waiter, &Waiter::woken);
    }
    --flight->waiters;
    if (!flight->done) {
        // This caller gave up; the last one to leave ends the computation.
        if (flight->waiters == 0) flight->cancel.cancel();
        co_return Waveform{};
    }
    Waveform shared = flight->result;  // a copy per waiter
    co_return shared;
}

QCoro::Task<void> WaveformService::run(QString key, std::shared_ptr<Flight> flight) {
    QPointer<WaveformService> self(this);
    const CancellationToken cancelled = flight->cancel.token();
    // Called by the computation, hence the queued call. The flight is compared by identity because
    // a newer one may hold the same key by then.
    const WaveformProgress report = [self, key, flight](double fraction) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, key, flight, fraction] {
                // A late report of a computation that has finished is dropped.
                if (!self || self->m_inFlight.value(key) != flight || flight->done) return;
                self->m_progress.insert(key, fraction);
                Q_EMIT self->progressChanged(key);
            },
            Qt::QueuedConnection);
    };
    // Copied so that the work does not reach into the service, which may be destroyed while it
    // runs.
    Compute compute = m_compute;
    const QString path = key;
    auto work = [compute, path, report, cancelled] {
        return compute(path, report, cancelled);
    };
    Waveform result = co_await runBlocking(work);
    // The result, the done mark and the maps are set before the signal, so a woken caller finds
    // them all up to date.
    flight->result = std::move(result);
    flight->done = true;
    if (self) {
        self->m_inFlight.remove(key);
        self->m_progress.remove(key);
        self->m_completions[key] += 1;
        Q_EMIT self->progressChanged(key);
    }
    Q_EMIT flight->finished->cancelled();
}

}  // namespace platform::audio

#include "waveform_service.moc"
