#include "library/processing_queue.h"

#include "store/library_store.h"

using store::LibraryStore;

namespace library {

ProcessingQueue* processingQueue(const LibraryStore& store) {
    return store.findChild<ProcessingQueue*>(QString(), Qt::FindDirectChildrenOnly);
}

void enqueueForProcessing(const LibraryStore& store, const QUuid& recordingID) {
    if (auto* queue = processingQueue(store)) queue->enqueue(recordingID);
}

void cancelProcessing(const LibraryStore& store, const QSet<QUuid>& recordingIDs) {
    if (auto* queue = processingQueue(store)) queue->cancel(recordingIDs);
}

}  // namespace library
