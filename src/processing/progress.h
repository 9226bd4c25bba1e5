#pragma once
// The processing log of a recording's run and the progress the engines report while a job runs.
// Everything here runs on the main thread; the two callbacks made for the engines may be called
// from any thread and only post their report to the main thread.

#include "records/records.h"
#include "store/entities.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}

namespace processing {

// Begins a new run on the recording (new run id, started now, the log replaced by this one "info"
// entry) and saves; a failed save is ignored.
void beginProcessingRun(store::LibraryStore& store, store::RecordingEntity& recording, const QString& phase, const QString& message);

// The optional parts of a log entry.
struct LogDetails {
    std::optional<QString> model;
    std::optional<QString> modelID;
    std::optional<qint64> progressPercent;
    std::optional<double> durationSeconds;
};
// Appends an entry written now to the run's log (newest 400 kept; a progress entry that repeats
// the last one is dropped) and, when `save` is set, saves; a failed save is ignored.
void appendProcessingLogEntry(store::LibraryStore& store, store::RecordingEntity& recording, const QString& phase, const QString& message,
                              const LogDetails& details, const QString& severity, bool save = true);

// The log record the API answers with; nothing for an unknown recording.
std::optional<records::ProcessingLogPayload> processingLogPayload(store::LibraryStore& store, const QUuid& recordingID);

// A transcription model's progress: model `index` of the run at `percent`, out of `total`
// (models × 100). Ignored unless the recording is "processing" in phase "transcribing".
void reportModelProgress(store::LibraryStore& store, const QUuid& recordingID, int index, int percent, int total, const QString& modelID);
// The speaker recognition's progress. Ignored unless the recording is "processing" in phase
// "diarizing".
void reportDiarizationProgress(store::LibraryStore& store, const QUuid& recordingID, int percent);

// Callbacks for the engines: each call posts its report to the main thread and returns at once;
// a report that arrives after the store is gone does nothing.
std::function<void(int)> postModelProgress(store::LibraryStore& store, const QUuid& recordingID, int total, int index, const QString& modelID);
std::function<void(int)> postDiarizationProgress(store::LibraryStore& store, const QUuid& recordingID);

// The clock the save throttle of progress reports reads (tests move it by hand); the default is
// the wall clock.
void setProgressClock(std::function<QDateTime()> clock);

}  // namespace processing
