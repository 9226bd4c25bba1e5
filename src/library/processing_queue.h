#pragma once
// The processing queue as the recording operations see it. The processing area provides it
// (processing::Queue), as a child object of the store it queues for; the operations find it
// there. A store without one queues nothing and has nothing to cancel: a tool or a test that runs
// no processing.

#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>

namespace store {
class LibraryStore;
}

namespace library {

class ProcessingQueue : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Queues a recording that has audio (status and phase "queued") and saves; one whose audio
    // file is missing fails with a message.
    virtual void enqueue(const QUuid& recordingID) = 0;
    // Puts recordings back in line as they are stored, writing nothing, and starts the next job
    // when none runs.
    virtual void requeue(const QList<QUuid>& recordingIDs) = 0;
    // Whether the recording waits in the queue or its job runs.
    virtual bool isScheduled(const QUuid& recordingID) const = 0;
    // Takes the recordings out of the queue and asks a running job of one of them to stop.
    virtual void cancel(const QSet<QUuid>& recordingIDs) = 0;
    // Whether a job runs.
    virtual bool isRunning() const = 0;
};

// The store's processing queue, or nothing.
ProcessingQueue* processingQueue(const store::LibraryStore& store);
// Queue or cancel with the store's processing queue; without one nothing happens.
void enqueueForProcessing(const store::LibraryStore& store, const QUuid& recordingID);
void cancelProcessing(const store::LibraryStore& store, const QSet<QUuid>& recordingIDs);

}  // namespace library
