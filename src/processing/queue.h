#pragma once
// The processing queue: recordings wait in first-in, first-out order and one job runs at a time.
// The job itself is installed by the processing pipeline; until one is, queued recordings simply
// wait. The queue is a child object of the store it queues for (the store deletes it), where the
// library's operations find it.

#include "library/processing_queue.h"

#include "platform/task_handle.h"
#include "store/entities.h"

#include <QList>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace processing {

class Queue final : public library::ProcessingQueue {
    Q_OBJECT

public:
    explicit Queue(store::LibraryStore& store);
    // The queue of this store, or nothing.
    static Queue* of(const store::LibraryStore& store);

    // An existing recording that is neither queued nor running: with its audio file it gets
    // status and phase "queued" and is appended, saved, and the next job starts when none runs;
    // without it, it fails with a message.
    void enqueue(const QUuid& recordingID) override;
    void requeue(const QList<QUuid>& recordingIDs) override;
    bool isScheduled(const QUuid& recordingID) const override;
    void cancel(const QSet<QUuid>& recordingIDs) override;
    bool isRunning() const override { return m_activeID.has_value(); }

    // When no job runs and a job has been installed, makes the first queued recording the active
    // one, begins its run and starts its job; a queued recording that is gone is dropped and one
    // whose audio file is missing fails. Otherwise the queue waits.
    void startNext();
    // Ends the recording's processing as failed with this message (in its run, or a run begun for
    // the failure), saves and posts the failure notice. Leaves the queue and the slot alone.
    void fail(store::RecordingEntity& recording, const QString& message);
    // Start-up: recordings failed by a cancellation are queued again, an interrupted speaker
    // re-recognition is closed as completed, and every pending recording outside the trash is
    // queued by its start time; then the next job starts.
    void recoverInterrupted();
    // A cancelled job's recording goes to the front of the line (unless it is already there).
    void putFirst(const QUuid& recordingID);

    // The slot taken by work that is not a queued job (a speaker re-recognition): only while no
    // job runs and nothing waits. release() frees it and starts the next job.
    bool takeSlot(const QUuid& recordingID);
    void release(const QUuid& recordingID);

    // The job of one recording; it runs until it ends or its task is cancelled, and reports its
    // end with jobEnded.
    using Job = std::function<void(const QUuid& recordingID, const platform::TaskHandle& task)>;
    void setJob(Job job);
    void jobEnded(const QUuid& recordingID);

    const QList<QUuid>& queued() const { return m_queue; }
    std::optional<QUuid> activeRecordingID() const { return m_activeID; }

private:
    store::LibraryStore& m_store;
    QList<QUuid> m_queue;
    std::optional<QUuid> m_activeID;
    std::optional<platform::TaskHandle> m_task;
    Job m_job;
};

}  // namespace processing
