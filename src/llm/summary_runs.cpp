#include "llm/summary_runs.h"

#include "library/versions.h"

#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/uuid.h"

using store::LibraryStore;
using store::RecordingEntity;

namespace llm {

void beginSummaryRun(LibraryStore& store, RecordingEntity& recording, const QString& phase, const QString& message) {
    const QDateTime now = platform::dates::now();
    recording.setProcessingRunID(platform::uuid::make());
    recording.setProcessingStartedAt(now);
    recording.setProcessingEndedAt(std::nullopt);
    const QList<records::ProcessingLogEntry> log{store::processingLogEntry(now, phase, message, QStringLiteral("info"))};
    (void)LibraryStore::writeJSONColumn(recording, &RecordingEntity::setProcessingLogJSON, LibraryStore::encodeProcessingLogJSON(log));
    if (auto saved = store.save(); !saved) qCWarning(lcLlm) << "summary run not saved at its start:" << saved.errorMessage();
}

void appendSummaryLogEntry(LibraryStore& store, RecordingEntity& recording, records::ProcessingLogEntry entry) {
    entry.id = platform::uuid::make();
    entry.timestamp = platform::dates::now();
    store::appendProcessingLogEntry(recording, entry);
    if (auto saved = store.save(); !saved) qCWarning(lcLlm) << "summary log entry not saved:" << saved.errorMessage();
}

void recordSummaryRun(LibraryStore& store, RecordingEntity& recording, const QString& versionType, const records::VersionSummaryRunPayload& run,
                      const QList<records::SummaryContextReferenceSnapshot>& contextSnapshots) {
    library::recordSummaryRun(store, recording, versionType, run, contextSnapshots);
}

}  // namespace llm
