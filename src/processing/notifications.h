#pragma once
// Telling the user that processing of a recording has ended: a desktop notification and the push
// to a paired phone. Both run on the main thread, never fail and are not awaited by the job.

#include "store/entities.h"

#include <QString>

namespace store {
class LibraryStore;
}

namespace processing {

void notifyProcessingFinished(store::LibraryStore& store, const store::RecordingEntity& recording);
// message: the same text that was stored as the recording's error message.
void notifyProcessingFailed(store::LibraryStore& store, const store::RecordingEntity& recording, const QString& message);

}  // namespace processing
