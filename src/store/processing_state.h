#pragma once
// A recording's processing state as every area that changes it writes it: status, phase,
// progress and model, and the processing log.

#include "records/records.h"
#include "store/entities.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace store {

// Sets this status and phase with no progress and no model, and this error message (or none).
// Does not save.
void resetProcessing(RecordingEntity& recording, const QString& status, const QString& phase,
                     const std::optional<QString>& errorMessage = std::nullopt);

// The recording's processing log; empty when the column does not decode.
QList<records::ProcessingLogEntry> processingLog(const RecordingEntity& recording);
// Appends an entry to the recording's log, which keeps its newest 400 entries; does not save.
// A progress entry that repeats the last entry (also progress, same phase, model and percent) is
// dropped: false then, and nothing is written.
bool appendProcessingLogEntry(RecordingEntity& recording, const records::ProcessingLogEntry& entry);
// Begins a new run: a new run id, started at `now`, not ended, the log replaced by one "info"
// entry with this phase and message. Does not save.
void beginProcessingRun(RecordingEntity& recording, const QDateTime& now, const QString& phase, const QString& message);
// A new log entry with an id of its own.
records::ProcessingLogEntry processingLogEntry(const QDateTime& timestamp, const QString& phase, const QString& message,
                                      const QString& severity);

}  // namespace store
