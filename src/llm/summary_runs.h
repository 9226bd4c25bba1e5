#pragma once
// The processing-run bookkeeping of a summary written outside the processing queue (a recording
// summarised again, the joint summary of a session): a new run with its first log entry, further
// entries, and the version that records the run. These are the only places where the summary
// operations touch the run and the versions.

#include "records/records.h"
#include "store/entities.h"

#include <QList>
#include <QString>
#include <optional>

namespace store {
class LibraryStore;
}

namespace llm {

// A new run: a new run id, started now, not ended, the log replaced by one "info" entry in this
// phase with this message; saved, a failed save ignored.
void beginSummaryRun(store::LibraryStore& store, store::RecordingEntity& recording, const QString& phase, const QString& message);

// Appends the entry (its id and time given here) to the run's log of at most 400 entries and
// saves, a failed save ignored.
void appendSummaryLogEntry(store::LibraryStore& store, store::RecordingEntity& recording, records::ProcessingLogEntry entry);

// Records the recording as it is now as a new version of this type, the only current one, with
// the summary run and the summaries of other recordings it was written with. Does not save.
void recordSummaryRun(store::LibraryStore& store, store::RecordingEntity& recording, const QString& versionType, const records::VersionSummaryRunPayload& run,
                      const QList<records::SummaryContextReferenceSnapshot>& contextSnapshots);

}  // namespace llm
