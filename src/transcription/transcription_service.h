#pragma once
// Transcription of one audio file with one catalogue model (downloading a missing model first),
// the sentence segments of the Parakeet engine's token timings, and the models' statuses.

#include "platform/async.h"
#include "platform/result.h"
#include "records/transcript.h"
#include "records/transcription_models.h"
#include "transcription/parakeet_runtime.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace transcription {

struct LocalTranscriptionResult {
    QString text;
    QList<records::TranscriptSegmentPayload> segments;
    QString model;  // the canonical id that was used
};

struct LocalTranscriptionModelStatus {
    records::TranscriptionModelOption model;
    bool isInstalled = false;
    bool hasFiles = false;
    qint64 installedBytes = 0;
    bool operator==(const LocalTranscriptionModelStatus&) const = default;
};

inline constexpr const char* kDefaultTranscriptionModel = "corvanel:openai_whisper-large-v3-v20240930";

// Whole percents 0 to 100; called from background threads as well.
using TranscriptionProgress = std::function<void(int)>;

// Transcribes `audioPath` with `modelID` (absent or empty: Whisper Large v3). Progress: 5 after
// preparation, 5 to 30 while a missing model downloads, 30 (Whisper) or 40 (Parakeet) when the
// engine starts, 35 to 80 or 45 to 85 from the engine, 100 at the end. A Parakeet run first makes
// the Whisper engine release its model.
QCoro::Task<platform::Expected<LocalTranscriptionResult>> transcribe(QString audioPath, std::optional<QString> modelID,
                                                                     std::optional<QString> language,
                                                                     TranscriptionProgress onProgress = {},
                                                                     platform::CancellationToken cancel = {});

// Cuts token timings into sentence segments: a sentence ends at ".!?。？！", and a segment is
// cut before a token that starts 5 seconds or more after the segment's start.
QList<records::TranscriptSegmentPayload> splitSentences(const QList<ParakeetTokenTiming>& timings, const QString& modelID,
                                                  double duration);

// One status per catalogue model, in catalogue order; never fails. `includeSizes` measures the
// installed bytes (hidden files skipped).
QCoro::Task<QList<LocalTranscriptionModelStatus>> modelStatuses(bool includeSizes);
QList<LocalTranscriptionModelStatus> modelStatusesNow(bool includeSizes);

}  // namespace transcription
