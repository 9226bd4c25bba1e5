#pragma once
// Who speaks when in a recording, written into its transcript segments. Long audio is diarized
// in chunks of 270 s with 20 s margins on both sides; the chunks' speakers are joined by the
// identity reconciliation, and each segment gets the label ("Speaker 1", …) of the speaker who
// talks longest within it.

#include "platform/async.h"
#include "platform/result.h"
#include "records/transcript.h"
#include "speakers/engine/speaker_engine.h"
#include "speakers/reconciliation.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>

namespace speakers {

struct SpeakerInterval {
    qint64 id = 0;  // the recording-wide speaker number
    float start = 0;
    float end = 0;
    bool operator==(const SpeakerInterval&) const = default;
};

inline constexpr double kChunkCoreSeconds = 270;
inline constexpr double kChunkMarginSeconds = 20;

struct DiarizationChunk {
    int index = 0;
    double coreStart = 0, coreEnd = 0;
    double windowStart = 0, windowEnd = 0;
};
// The chunks of audio of `duration` seconds: every moment lies in exactly one core.
QList<DiarizationChunk> diarizationChunkPlan(double duration);
// The overall percent while chunk `chunk` of `count` is `fraction` done: 84 to 98.
int diarizationChunkPercent(double fraction, int chunk, int count);
// One chunk's turns (seconds from the window's start) on the recording's time line, marked core
// when their midpoint lies in the chunk's core (the end of the audio belongs to the last chunk).
QList<DiarizationInterval> chunkIntervals(const QList<SpeakerTurn>& turns, const DiarizationChunk& chunk, bool lastChunk);

// The segments in input order, each labelled with the speaker of the largest overlap (ties: the
// interval met first) or without a label.
QList<records::TranscriptSegmentPayload> assignSpeakerLabels(const QList<records::TranscriptSegmentPayload>& segments, QList<SpeakerInterval> intervals);

using PercentProgress = std::function<void(int percent)>;

// The reconciled core intervals of the whole file; empty for a file without usable audio.
// `threads` is the engine's thread count. Progress comes on the caller's thread.
QCoro::Task<platform::Expected<QList<SpeakerInterval>>> diarizeSpeakerIntervals(QString audioPath, PercentProgress onProgress,
                                                                                 platform::CancellationToken cancel = {}, int threads = 2);

// The labelled segments. With throwsOnFailure clear a failure (logged) gives the input back and
// reports 100; with it set the failure is the result. Cancellation always fails.
QCoro::Task<platform::Expected<QList<records::TranscriptSegmentPayload>>> diarize(QString audioPath, QList<records::TranscriptSegmentPayload> segments,
                                                                          PercentProgress onProgress, bool throwsOnFailure,
                                                                          platform::CancellationToken cancel = {}, int threads = 2);

}  // namespace speakers
