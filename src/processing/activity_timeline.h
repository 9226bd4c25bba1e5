#pragma once
// The activity items of one recording's processing: one per transcription model, one for speaker
// recognition, one for the summary and, for a failed run whose failure no stage shows, one for the
// run. Built afresh from the recording's processing fields and the log of its current run; nothing
// is stored.

#include "records/activity.h"
#include "store/entities.h"

#include <QDateTime>
#include <QList>

namespace processing {

// The items of a recording that waits or is being processed (however old), or whose run completed
// or failed at or after `cutoff`; none otherwise. `now` stamps a summary that is being written.
QList<records::ActivityItem> activityTimeline(const store::RecordingEntity& recording, const QDateTime& cutoff, const QDateTime& now);

}  // namespace processing
