/*
 * Sets the processing fields of a recording and keeps its run log, which lives as JSON in one
 * column. Appending decodes the whole log, adds the entry and writes the column back; starting a
 * run empties the log and then appends its first entry the same way. Nothing here saves, so the
 * caller has to.
 */
#include "store/processing_state.h"

#include "store/json_columns.h"
#include "store/library_store.h"

#include "platform/uuid.h"
#include "records/activity.h"

using records::ProcessingLogEntry;

namespace store {

// Leaves the run's ID, times and log as they are; an errorMessage of nullopt clears an earlier
// error.
void resetProcessing(RecordingEntity& r, const QString& status, const QString& phase, const std::optional<QString>& errorMessage) {
    r.setStatus(status);
    r.setProcessingPhase(phase);
    r.setProcessingCurrent(0);
    r.setProcessingTotal(0);
    r.setProcessingModel(std::nullopt);
    r.setErrorMessage(errorMessage);
}

// A column that does not decode reads as an empty log.
QList<ProcessingLogEntry> processingLog(const RecordingEntity& recording) {
    return json::decodeColumn<QList<ProcessingLogEntry>>(recording.processingLogJSON()).value_or(QList<ProcessingLogEntry>{});
}

bool appendProcessingLogEntry(RecordingEntity& recording, const ProcessingLogEntry& entry) {
    QList<ProcessingLogEntry> log = processingLog(recording);
    // When the entry is not taken, the column stays unwritten.
    if (!records::activity::appendLogEntry(log, entry)) return false;
    LibraryStore::writeJSONColumn(recording, &RecordingEntity::setProcessingLogJSON, LibraryStore::encodeProcessingLogJSON(log));
    return true;
}

void beginProcessingRun(RecordingEntity& recording, const QDateTime& now, const QString& phase, const QString& message) {
    recording.setProcessingRunID(platform::uuid::make());
    recording.setProcessingStartedAt(now);
    recording.setProcessingEndedAt(std::nullopt);
    // Must come before the append, which reads this column back and would otherwise continue the
    // previous run's log.
    recording.setProcessingLogJSON(QStringLiteral("[]"));
    appendProcessingLogEntry(recording, processingLogEntry(now, phase, message, QStringLiteral("info")));
}

ProcessingLogEntry processingLogEntry(const QDateTime& timestamp, const QString& phase, const QString& message, const QString& severity) {
    ProcessingLogEntry entry;
    entry.id = platform::uuid::make();
    entry.timestamp = timestamp;
    entry.phase = phase;
    entry.message = message;
    entry.severity = severity;
    return entry;
}

}  // namespace store
