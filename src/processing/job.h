#pragma once
// The processing job of one recording: transcription with each selected model, speaker
// recognition, the summary (structured, else Markdown only), the version of the run and the end
// of the job. It runs as a coroutine on the main thread; the engines run on their own threads and
// report progress through the main thread. One error handler ends every stage: a cancelled job
// goes back to the front of the queue (or stays in the trash), a failed one is marked failed.

#include "platform/result.h"
#include "platform/task_handle.h"
#include "records/records.h"
#include "transcription/transcription_service.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace store {
class LibraryStore;
}
namespace llm {
class LlmService;
}

namespace processing {

class Queue;

// What the job calls outside the library. Empty members use the application's own: the local
// transcription service, its default model selection and the shared language-model service.
struct JobEngines {
    using Transcribe = std::function<QCoro::Task<platform::Expected<transcription::LocalTranscriptionResult>>(
        QString audioPath, std::optional<QString> modelID, std::optional<QString> language, std::function<void(int)> progress,
        platform::CancellationToken cancel)>;
    Transcribe transcribe;
    std::function<QList<records::TranscriptionModelSelectionPayload>()> defaultModels;
    llm::LlmService* llm = nullptr;
};

// Installs the job into the store's queue; queued recordings start at once.
void installProcessingJob(store::LibraryStore& store, Queue& queue, JobEngines engines = {});

// The job of one recording, to its end (the queue's slot is freed by the caller).
QCoro::Task<void> processRecording(store::LibraryStore& store, QUuid recordingID, platform::TaskHandle task, JobEngines engines);

// A run model's label in the log: the model's display name and, in parentheses, its language or
// "automatische Spracherkennung" when it has none, an empty one or exactly "auto".
QString transcriptionModelLabel(const QString& modelID, const std::optional<QString>& language);

// The key by which a segment of the previous run is found again: model, start and end in whole
// milliseconds, text and speaker label.
QString segmentIdentityKey(const records::TranscriptSegmentPayload& segment);
// The new segments with the manual names of previous segments that match them one to one.
QList<records::TranscriptSegmentPayload> carryOverManualSpeakerNames(const QList<records::TranscriptSegmentPayload>& previous,
                                                            const QList<records::TranscriptSegmentPayload>& labelled);
// The speaker names for the labels of a new diarization: each new label takes the name of the
// old labels of the segments it matches (same model, times and text) when that is one name; the
// map stays as it was when no segment matches.
QMap<QString, QString> speakerNamesForNewLabels(const QMap<QString, QString>& names, const QList<records::TranscriptSegmentPayload>& previous,
                                                const QList<records::TranscriptSegmentPayload>& labelled);

}  // namespace processing
