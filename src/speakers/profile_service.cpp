/*
 * Runs the profile operations one at a time on a pool with a single thread. The coroutines copy
 * their arguments into a closure, pass it on and resume their caller with the outcome. A
 * thread-local count marks the thread that is running a piece, so nested work need not wait for
 * itself.
 */
#include "speakers/profile_service.h"

#include "speakers/profile_management.h"
#include "speakers/profile_store.h"
#include "speakers/speaker_logging.h"

namespace speakers {

namespace {
thread_local int t_runningPieces = 0;
}

ProfileService& ProfileService::shared() {
    static ProfileService* service = new ProfileService;  // never destroyed: no thread to join at exit
    return *service;
}

ProfileService::ProfileService() {
    m_pool.setMaxThreadCount(1);
    // A negative timeout keeps the idle thread from expiring.
    m_pool.setExpiryTimeout(-1);
    m_pool.setObjectName(QStringLiteral("Sprecherprofile"));
    // Every write of the profile files runs on the service, and none has been asked for yet: what
    // writes of an earlier process left when it was killed goes before any of this one's starts.
    const QStringList removed = removeLeftoverProfileTemporaries();
    if (!removed.isEmpty()) qCInfo(lcSpeakerProfiles, "Removed %lld unfinished voice-profile files", static_cast<long long>(removed.size()));
}

bool ProfileService::onServiceThread() { return t_runningPieces > 0; }

ProfileService::Piece::Piece(ProfileService& s) : service(s) { ++t_runningPieces; }

// Also runs when the work throws, so the pending count does not stay too high.
ProfileService::Piece::~Piece() {
    --t_runningPieces;
    service.m_pending.fetch_sub(1);
}

QCoro::Task<SpeakerProfilerStatus> ProfileService::status(std::optional<QString> model) {
    auto work = [model] { return profilerStatus(model); };
    co_return co_await run(work);
}

QCoro::Task<platform::Expected<bool>> ProfileService::deletePerson(QString name, std::optional<QString> model) {
    // The qualified name is needed: inside the class, the member hides the free function.
    auto work = [name, model] { return speakers::deletePerson(name, model); };
    co_return co_await run(work);
}

QCoro::Task<platform::Status> ProfileService::addOrRenamePerson(QString oldName, QString newName) {
    auto work = [oldName, newName] { return speakers::addOrRenamePerson(oldName, newName); };
    co_return co_await run(work);
}

QCoro::Task<void> ProfileService::addPerson(QString name) {
    auto work = [name] { updatePersonNames([&name](QStringList people) { return people << name; }); };
    co_await run(work);
}

QCoro::Task<platform::Status> ProfileService::resetProfilesWithBackup() {
    QFuture<platform::Status> reset;
    {
        std::lock_guard lock(m_resetMutex);
        // If the reset was piece 7 and the count is still 7, a second call joins it; after a
        // rename as piece 8, it becomes piece 9 with a backup of its own.
        if (m_reset && !m_reset->isFinished() && m_submitted.load() == m_resetSubmission) {
            reset = *m_reset;
        } else {
            reset = submit([] { return speakers::resetProfilesWithBackup(); }, &m_resetSubmission);
            m_reset = reset;
        }
    }
    // Awaited after the lock is released, so the mutex is not held while the coroutine is
    // suspended.
    co_return co_await platform::detail::awaitFuture<platform::Status>(reset);
}

QCoro::Task<platform::Status> ProfileService::deleteAllProfiles() {
    auto work = [] { return speakers::deleteAllProfiles(); };
    co_return co_await run(work);
}

}  // namespace speakers
