#pragma once
// Quit handling: every way out of the application (the quit command, closing the last window,
// SIGTERM, SIGINT) asks the application delegate first. It stops the store's speaker-profile
// work and holds the end of the process until that work has really ended; as the process ends
// it writes a final backup when the store is sound and holds recordings.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <future>
#include <vector>

class QSocketNotifier;

namespace backup {

// One running speaker-profile task: how to cancel it and whether it has ended.
struct CancellableTask {
    std::function<void()> cancel;
    std::function<bool()> isFinished;
};

// What the quit handling needs of the store's speaker-profile work.
class SpeakerProfileWork {
public:
    virtual ~SpeakerProfileWork() = default;
    // From now on no new speaker-profile analysis starts; never reset.
    virtual void setTerminating() = 0;
    // The tasks running at this moment.
    virtual std::vector<CancellableTask> speakerProfileTasks() const = 0;
};

class QuitHandler : public QObject {
    Q_OBJECT
public:
    enum class QuitDecision { now = 1, later = 2 };

    explicit QuitHandler(QObject* parent = nullptr);
    ~QuitHandler() override;

    // Hands over the store (held weakly: `owner` going away clears it) and its speaker-profile work.
    void setBackendStore(QObject* owner, backup::SpeakerProfileWork* work);
    bool hasBackendStore() const { return !m_storeOwner.isNull() && m_work; }

    // The program is asked to quit: now, or later, once the speaker-profile work it cancels here
    // has ended.
    QuitDecision requestQuit();
    // The program quits now: the final backup of the store is written.
    void aboutToQuit();
    // Writes the final backup of the store, or logs why it could not.
    void finalSnapshot();
    // The same on a thread of its own, returning at once: the rest of the end of the process (the
    // window, the runtime, the store's own connection closing) goes on beside it. Whatever is
    // written to the store from then on is not in it. finishFinalSnapshot() waits for it, and so
    // does the end of this object.
    void beginFinalSnapshot();
    void finishFinalSnapshot();

    bool isWaitingForSpeakerProfiling() const { return m_isWaitingForSpeakerProfiling; }

    // Where the final backup reads and writes; the store file and the backups folder by default.
    void setLocations(const QString& store, const QString& backupsFolder);

Q_SIGNALS:
    // The answer to a request that was answered `later`: true lets the termination go on.
    void laterQuitDecided(bool quit);

private:
    void waitForSpeakerProfiling(std::vector<backup::CancellableTask> tasks);
    QString backupsFolder() const;
    // The final backup, with the backups folder's lock held by the caller.
    void writeFinalSnapshot();

    QPointer<QObject> m_storeOwner;
    backup::SpeakerProfileWork* m_work = nullptr;
    bool m_isWaitingForSpeakerProfiling = false;
    QString m_store;
    QString m_backupsFolder;
    std::future<void> m_finalSnapshot;
};

// Routes every way out through the delegate and ends the event loop once it agrees. SIGTERM and
// SIGINT arrive through a self-pipe, so their handling runs on the main thread.
class QuitController : public QObject {
    Q_OBJECT
public:
    explicit QuitController(QuitHandler* delegate, QObject* parent = nullptr);
    ~QuitController() override;

    // Catches SIGTERM and SIGINT until this object goes away.
    bool installSignalHandlers();
    bool hasTerminated() const { return m_terminated; }

public Q_SLOTS:
    // The quit command, the last window closing and the signals all come here.
    void requestQuit();

Q_SIGNALS:
    // Emitted once, right before the final backup and the end of the event loop.
    void terminating();

private:
    void terminate();
    void onSignalPipe();

    QuitHandler* m_delegate;
    QSocketNotifier* m_notifier = nullptr;
    bool m_waiting = false;
    bool m_terminated = false;
    bool m_handlersInstalled = false;
};

}  // namespace backup
