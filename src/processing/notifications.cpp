#include "processing/notifications.h"

namespace processing {

// Until the notifier is wired, ending a job tells nobody.
void notifyProcessingFinished(LibraryStore&, const RecordingEntity&) {}
void notifyProcessingFailed(LibraryStore&, const RecordingEntity&, const QString&) {}

}  // namespace processing
