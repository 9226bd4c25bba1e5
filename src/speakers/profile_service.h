#pragma once
// The one place where the voice-profile state is read and changed: a serial executor with a thread
// of its own. The profile files, their keys, the generation counter and the people list are
// touched only by work that runs here, one piece after the other in the order it was asked for,
// so that matching, enrolment, the screens' person actions, the phone's API and the archives never
// interleave on them. The callers await the work; their own thread goes on meanwhile.
//
// Matching and enrolment compute their voice vectors outside and hand only their read-change-write
// of a store to the service; the generation counter tells them whether a change came in between.
//
// The operations of profile_store.h and profile_management.h are the bodies that run here; the
// program calls them through this service only (tests call them directly).

#include "platform/async.h"
#include "platform/result.h"
#include "speakers/profiler_settings.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>

namespace speakers {

class ProfileService {
public:
    // The process's one service, made on first use; it lives as long as the process.
    static ProfileService& shared();

    // Runs `work` on the service after everything asked for before it and resumes the awaiting
    // coroutine on its own thread (which needs an event loop: the main thread). Name the work
    // first, as with platform::runBlocking (GCC 12 and lambda temporaries in co_await).
    template <class F>
    auto run(F&& work) -> QCoro::Task<std::invoke_result_t<std::decay_t<F>>> {
        static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                      "Name the work first: auto work = [...] {...}; co_await service.run(work);");
        using R = std::invoke_result_t<std::decay_t<F>>;
        return platform::detail::awaitFuture<R>(submit(std::decay_t<F>(std::forward<F>(work))));
    }

    // The same for a caller without an event loop to come back to (a worker of the shared pool,
    // the start-up before the window opens): the calling thread waits. Work that is already on
    // the service runs at once.
    template <class F>
    auto runAndWait(F&& work) -> std::invoke_result_t<std::decay_t<F>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        if (onServiceThread()) return work();
        // Not QFuture::waitForFinished: it would take a piece that has not started yet out of the
        // queue and run it here, beside the one the service is running.
        std::promise<R> promise;
        std::future<R> done = promise.get_future();
        auto piece = [&promise, &work] {
            if constexpr (std::is_void_v<R>) {
                work();
                promise.set_value();
            } else {
                promise.set_value(work());
            }
        };
        (void)submit(piece);
        done.wait();
        return done.get();
    }

    // Whether the calling thread is running a piece of the service's work now.
    static bool onServiceThread();
    // Pieces asked for and not yet finished (the running one included).
    int pendingOperations() const { return m_pending.load(); }

    // ---- The person and maintenance operations of the screens and the API ----
    QCoro::Task<SpeakerProfilerStatus> status(std::optional<QString> model = std::nullopt);
    QCoro::Task<platform::Expected<bool>> deletePerson(QString name, std::optional<QString> model = std::nullopt);
    QCoro::Task<platform::Status> addOrRenamePerson(QString oldName, QString newName);
    // Appends a name to the people list (a name whose key is there already changes nothing).
    QCoro::Task<void> addPerson(QString name);
    // A reset asked for while another waits or runs, with nothing else asked for since, joins it
    // and has its outcome: the same state, one backup.
    QCoro::Task<platform::Status> resetProfilesWithBackup();
    QCoro::Task<platform::Status> deleteAllProfiles();

private:
    ProfileService();

    // `ticket`: how many pieces had been asked for, this one included.
    template <class Fn>
    auto submit(Fn fn, quint64* ticket = nullptr) -> QFuture<std::invoke_result_t<Fn>> {
        m_pending.fetch_add(1);
        const quint64 submitted = m_submitted.fetch_add(1) + 1;
        if (ticket) *ticket = submitted;
        return QtConcurrent::run(&m_pool, [this, fn = std::move(fn)]() mutable {
            const Piece piece(*this);
            return fn();
        });
    }
    // Marks the thread as the service's while a piece runs, and counts it off when it ends.
    struct Piece {
        explicit Piece(ProfileService& service);
        ~Piece();
        ProfileService& service;
    };

    QThreadPool m_pool;  // one thread: the pieces run in the order they were asked for
    std::atomic<int> m_pending{0};
    std::atomic<quint64> m_submitted{0};  // pieces asked for so far
    // The last reset asked for, and the count of pieces asked for once it was.
    std::mutex m_resetMutex;
    std::optional<QFuture<platform::Status>> m_reset;
    quint64 m_resetSubmission = 0;
};

}  // namespace speakers
