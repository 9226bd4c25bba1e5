#pragma once
// The speech a voice vector is computed from: stretches in which one diarized speaker talks
// alone, joined across short pauses and kept between a minimum and a maximum length, and the
// first seconds of such stretches read from the audio file as 16 kHz mono samples.

#include "platform/async.h"
#include "platform/result.h"
#include "records/transcript.h"

#include <QList>
#include <QString>
#include <QVector>
#include <optional>

namespace speakers {

struct SpeechGroup {
    QString speaker;   // the diarized label shared by the group's segments
    double start = 0;  // seconds: the first segment's start
    double end = 0;    // the largest end of the group's segments
    // start ms, "-", end ms, "-", label, "-", the segments' texts joined by blanks
    QString identity;
    bool operator==(const SpeechGroup&) const = default;
};

// Seconds as whole milliseconds, halves away from zero.
qint64 roundedMilliseconds(double seconds);

struct SpeechGroupLimits {
    double minimumSampleSeconds = 4;
    double maximumSegmentSeconds = 18;
    double joinGapSeconds = 0.4;
    double overlapToleranceSeconds = 0.12;
};

// The groups of a transcript in time order. Segments without a label or an end, with a
// non-finite time or with start >= end are not used; segments that overlap another speaker's by
// more than the tolerance are dropped whole; a group is never cut, so one segment longer than the
// maximum gives none.
QList<SpeechGroup> buildSpeechGroups(const QList<records::TranscriptSegmentPayload>& segments, const SpeechGroupLimits& limits);

// At most `maximumSeconds` of samples in all and 3.5 s from any one group, the groups taken in
// time order, each read by seeking into the file. Fails when the file cannot be opened or read;
// no samples (not an error) when the budget is not positive, nothing could be read, or what was
// read is silence. Blocking: run it on the work pool.
platform::Expected<std::optional<QVector<float>>> speechGroupSamples(const QString& audioPath, const QList<SpeechGroup>& groups,
                                                                     double maximumSeconds);
// The same on the work pool, awaited.
QCoro::Task<platform::Expected<std::optional<QVector<float>>>> speechGroupSamplesAsync(QString audioPath, QList<SpeechGroup> groups,
                                                                                       double maximumSeconds);

}  // namespace speakers
