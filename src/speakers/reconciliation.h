#pragma once
// Joins the speaker numbers of separately diarized chunks of one recording into one set. Chunks
// overlap by their margins, so local speakers of neighbouring chunks that cover the shared audio
// together (and pick each other) are linked first; each linked component then gets one voice
// vector and joins the earlier recording-wide speaker it is clearly closest to, or becomes a new
// one.

#include "platform/async.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
#include <functional>

namespace speakers {

struct DiarizationInterval {
    qint64 chunkIndex = 0;
    qint64 speakerID = 0;  // the chunk's speaker number on input, the recording-wide one on output
    double start = 0;
    double end = 0;
    bool isCore = false;  // the midpoint lies in the chunk's core
    bool operator==(const DiarizationInterval&) const = default;
};

// "chunk|speaker".
QString localSpeakerKey(const DiarizationInterval& interval);
// Numerically, chunk first (2|1 before 10|0); a key without numbers counts as chunk 0.
bool localSpeakerKeyLess(const QString& a, const QString& b);

// Every local key with its component number (0, 1, … in key order of the components' first keys).
QHash<QString, int> linkChunkSpeakersByOverlap(const QList<DiarizationInterval>& intervals);

// A recording-wide speaker's vector of one component, with the chunks that component spans.
struct CanonicalEntry {
    qint64 canonical = 0;
    QSet<qint64> chunks;
    QVector<float> vector;
};
// The canonical number a component's vector joins: the best candidate (entries sharing no chunk
// with the component) when it scores at least 0.65 and leads the runner-up by at least 0.05;
// none otherwise.
std::optional<qint64> matchCanonicalSpeaker(const QVector<float>& vector, const QSet<qint64>& chunks, const QList<CanonicalEntry>& entries);

// A voice vector from samples; the speaker-embedding runtime's by default.
using VoiceEmbedder = std::function<QCoro::Task<platform::Expected<QVector<float>>>(QVector<float> samples, platform::CancellationToken cancel)>;

// The intervals in input order with recording-wide speaker numbers. Fails with the cancellation
// error or when the audio cannot be read; an embedding that fails leaves its component a speaker
// of its own.
QCoro::Task<platform::Expected<QList<DiarizationInterval>>> reconcileChunkSpeakerIdentities(QString audioPath,
                                                                                             QList<DiarizationInterval> intervals,
                                                                                             platform::CancellationToken cancel = {},
                                                                                             VoiceEmbedder embed = {});

}  // namespace speakers
