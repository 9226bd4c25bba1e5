#include "backup/protection/quit.h"

#include "backup/protection/backup_schedule.h"
#include "backup/protection/backups.h"
#include "backup/protection/locations.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using backup::QuitHandler;

QuitHandler::QuitHandler(QObject* parent) : QObject(parent) {}

QuitHandler::~QuitHandler() { finishFinalSnapshot(); }

void QuitHandler::setBackendStore(QObject* owner, backup::SpeakerProfileWork* work) {
    m_storeOwner = owner;
    m_work = work;
}

void QuitHandler::setLocations(const QString& store, const QString& backupsFolder) {
    m_store = store;
    m_backupsFolder = backupsFolder;
}

QuitHandler::QuitDecision QuitHandler::requestQuit() {
    if (!hasBackendStore()) return QuitDecision::now;
    m_work->setTerminating();
    std::vector<backup::CancellableTask> tasks = m_work->speakerProfileTasks();
    if (tasks.empty()) return QuitDecision::now;
    for (const auto& task : tasks) {
        if (task.cancel) task.cancel();
    }
    if (m_isWaitingForSpeakerProfiling) return QuitDecision::later;
    m_isWaitingForSpeakerProfiling = true;
    waitForSpeakerProfiling(std::move(tasks));
    return QuitDecision::later;
}

void QuitHandler::waitForSpeakerProfiling(std::vector<backup::CancellableTask> tasks) {
    // Runs on the main thread and suspends while it waits, so the event loop stays free.
    [](QPointer<QuitHandler> self, std::vector<backup::CancellableTask> tasks) -> QCoro::Task<void> {
        for (auto& task : tasks) {
            while (task.isFinished && !task.isFinished()) co_await platform::sleepFor(std::chrono::milliseconds(20));
        }
        if (!self) co_return;
        self->m_isWaitingForSpeakerProfiling = false;
        Q_EMIT self->laterQuitDecided(true);
    }(QPointer<QuitHandler>(this), std::move(tasks));
}

void QuitHandler::aboutToQuit() { finalSnapshot(); }

void QuitHandler::beginFinalSnapshot() {
    finishFinalSnapshot();
    // The folder's lock is taken here, before this call returns: the program lets a later start
    // take over as soon as its window and links are gone, and that start's guard must find the
    // run going. The run lets go of it as it ends.
    auto lock = std::make_shared<backup::BackupFolderLock>(backupsFolder());
    // Without a thread to be had it is written here and now.
    m_finalSnapshot = std::async(std::launch::async | std::launch::deferred, [this, lock]() mutable {
        writeFinalSnapshot();
        lock.reset();
    });
    if (m_finalSnapshot.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) m_finalSnapshot.get();
}

void QuitHandler::finishFinalSnapshot() {
    if (m_finalSnapshot.valid()) m_finalSnapshot.get();
}

QString QuitHandler::backupsFolder() const { return m_backupsFolder.isEmpty() ? backup::backupsFolder() : m_backupsFolder; }

void QuitHandler::finalSnapshot() {
    const backup::BackupFolderLock lock(backupsFolder());
    writeFinalSnapshot();
}

void QuitHandler::writeFinalSnapshot() {
    const QString store = m_store.isEmpty() ? backup::storePath() : m_store;
    const QString folder = backupsFolder();
    // The run's own inspection of the store (of the held state, when the store is held still) is
    // the check: unless it finds the store sound with recordings the run writes nothing, and the
    // quit says nothing either. A store nothing has written to since this process's last run
    // inspected it is not read again: there is no backup to write of it, whatever its verdict.
    std::optional<backup::StoreState> verdict;
    const auto r = backup::writeBackup(store, folder, false,
                                       backup::BackupRun{backup::WorkingCopyRemoval::withinRun, {}, {},
                                                         [&verdict](const backup::StoreState& s) { verdict = s; }, true});
    // A store found damaged or unreadable now was sound when this process started (it would not
    // have run otherwise): no backup is written from it, and the next start says so. A missing
    // store or one without recordings has nothing to back up.
    QString failure;
    if (verdict && verdict->isInvalid()) {
        failure = verdict->reason();
    } else if (!verdict || !verdict->isHealthyWithAtLeast(1)) {
        return;
    } else if (!r) {
        failure = r.error().description();
    } else {
        return;
    }
    qCWarning(lcBackup, "Final database snapshot could not be created: %s", qUtf8Printable(failure));
    if (auto s = platform::files::writeAtomically(backup::finalBackupFailureNotePath(store), failure.toUtf8(), 0600); !s) {
        qCWarning(lcBackup, "The failed final backup could not be noted for the next start: %s", qUtf8Printable(s.errorMessage()));
    }
}

namespace backup {

namespace {
int g_signalPipe[2] = {-1, -1};
struct sigaction g_previousTerm;
struct sigaction g_previousInt;

void onSignal(int signo) {
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    if (g_signalPipe[1] >= 0) [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

QuitController::QuitController(QuitHandler* delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate) {
    connect(m_delegate, &QuitHandler::laterQuitDecided, this, [this](bool go) {
        m_waiting = false;
        if (go) terminate();
    });
    // Whatever ends the event loop some other way still gets the final backup.
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (!m_terminated) {
                m_terminated = true;
                backup::stopIncrementalBackups();
                m_delegate->aboutToQuit();
            }
        });
    }
}

QuitController::~QuitController() {
    if (m_handlersInstalled) {
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
        ::sigaction(SIGINT, &g_previousInt, nullptr);
        delete m_notifier;
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
}

bool QuitController::installSignalHandlers() {
    if (m_handlersInstalled || g_signalPipe[0] >= 0) return m_handlersInstalled;
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitController::onSignalPipe);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    ::sigaction(SIGINT, &action, &g_previousInt);
    m_handlersInstalled = true;
    return true;
}

void QuitController::onSignalPipe() {
    char buffer[64];
    bool any = false;
    while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) any = true;
    if (any) {
        qCInfo(lcApp, "Termination signal received");
        requestQuit();
    }
}

void QuitController::requestQuit() {
    if (m_terminated) return;
    const auto decision = m_delegate->requestQuit();
    if (decision == QuitHandler::QuitDecision::now) {
        terminate();
        return;
    }
    m_waiting = true;
    qCInfo(lcApp, "Waiting for speaker-profile work to end before quitting");
}

void QuitController::terminate() {
    if (m_terminated) return;
    m_terminated = true;
    // What the program still has to store (an open recording's drafts) is stored now, before the
    // final backup takes the store's state.
    Q_EMIT terminating();
    // A checkpoint that is running is waited for; the final backup then never overlaps it.
    backup::stopIncrementalBackups();
    // The final backup reads the store beside the rest of the end of the process, which waits for
    // it before the process ends (the delegate's end).
    m_delegate->beginFinalSnapshot();
    QCoreApplication::exit(0);
}

}  // namespace backup
