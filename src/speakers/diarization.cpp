#include "speakers/diarization.h"

#include "platform/audio/audio_file.h"
#include "platform/errors.h"
#include "speakers/engine/speaker_engine.h"
#include "speakers/speaker_logging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <memory>

using records::TranscriptSegmentPayload;

namespace speakers {

QList<DiarizationChunk> diarizationChunkPlan(double duration) {
    QList<DiarizationChunk> plan;
    if (!(duration > 0) || !std::isfinite(duration)) return plan;
    const int count = std::max(1, static_cast<int>(std::ceil(duration / kChunkCoreSeconds)));
    for (int i = 0; i < count; ++i) {
        DiarizationChunk c;
        c.index = i;
        c.coreStart = kChunkCoreSeconds * i;
        c.coreEnd = std::min(c.coreStart + kChunkCoreSeconds, duration);
        c.windowStart = std::max(c.coreStart - kChunkMarginSeconds, 0.0);
        c.windowEnd = std::min(c.coreEnd + kChunkMarginSeconds, duration);
        plan.append(c);
        if (!(duration > kChunkCoreSeconds * (i + 1))) break;
    }
    return plan;
}

int diarizationChunkPercent(double fraction, int chunk, int count) {
    const double f = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    return 84 + static_cast<int>(std::floor((chunk + f) / std::max(count, 1) * 14.0));
}

QList<DiarizationInterval> chunkIntervals(const QList<SpeakerTurn>& turns, const DiarizationChunk& chunk, bool lastChunk) {
    QList<DiarizationInterval> out;
    for (const SpeakerTurn& t : turns) {
        if (!std::isfinite(t.start) || !std::isfinite(t.end) || !(t.end > t.start)) continue;
        const double start = chunk.windowStart + t.start, end = chunk.windowStart + t.end;
        const double mid = (start + end) / 2;
        const bool core = mid >= chunk.coreStart && (mid < chunk.coreEnd || (mid == chunk.coreEnd && lastChunk));
        out.append({chunk.index, t.speaker, start, end, core});
    }
    return out;
}

QList<TranscriptSegmentPayload> assignSpeakerLabels(const QList<TranscriptSegmentPayload>& segments, QList<SpeakerInterval> intervals) {
    std::stable_sort(intervals.begin(), intervals.end(), [](const SpeakerInterval& a, const SpeakerInterval& b) { return a.start < b.start; });
    QList<qsizetype> order(segments.size());
    for (qsizetype i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return segments[a].start < segments[b].start; });

    QList<std::optional<QString>> labels(segments.size());
    QList<const SpeakerInterval*> active;
    qsizetype next = 0;
    for (qsizetype index : order) {
        const TranscriptSegmentPayload& seg = segments[index];
        const float s = static_cast<float>(seg.start);
        const float t = static_cast<float>(seg.end.value_or(seg.start));
        const float tt = std::max(s, t);
        active.removeIf([s](const SpeakerInterval* i) { return i->end <= s; });
        while (next < intervals.size() && intervals[next].start < tt) {
            if (intervals[next].end > s) active.append(&intervals[next]);
            ++next;
        }
        const SpeakerInterval* winner = nullptr;
        float best = 0;
        for (const SpeakerInterval* i : active) {
            const float overlap = std::min(i->end, tt) - std::max(i->start, s);
            if (overlap > best) {
                best = overlap;
                winner = i;
            }
        }
        if (winner) labels[index] = QStringLiteral("Speaker ") + QString::number(winner->id + 1);
    }
    QList<TranscriptSegmentPayload> out = segments;
    for (qsizetype i = 0; i < out.size(); ++i) out[i].speaker = labels[i];
    return out;
}

namespace {

// Hands the engine's progress (from its executor) to the caller's thread, in order, and stops
// handing it on once the run has moved past the chunks.
struct ProgressRelay {
    PercentProgress onProgress;
    bool closed = false;
    int last = -1;
    void report(int percent) {
        if (!onProgress || closed || percent <= last) return;
        last = percent;
        onProgress(percent);
    }
};

}  // namespace

QCoro::Task<platform::Expected<QList<SpeakerInterval>>> diarizeSpeakerIntervals(QString audioPath, PercentProgress onProgress,
                                                                                 platform::CancellationToken cancel, int threads) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    auto probeWork = [audioPath] { return platform::audio::probe(audioPath); };
    auto info = co_await platform::runBlocking(probeWork);
    if (!info) co_return info.error();
    const double rate = info->sampleRate;
    const double duration = info->durationSeconds;
    const double frames = std::floor(duration * rate + 0.5);
    if (!(rate > 0) || !std::isfinite(rate) || !(frames > 0) || !(duration > 0) || !std::isfinite(duration))
        co_return QList<SpeakerInterval>();
    if (onProgress) onProgress(84);

    SpeakerEngineOptions options;
    options.threads = std::clamp(threads, 1, 8);
    std::unique_ptr<SpeakerEngine> engine = createSpeakerEngine(options);
    const platform::Status prepared = co_await engine->prepare(cancel);
    if (!prepared) co_return prepared.error();
    if (cancel.isCancelled()) co_return platform::cancelled();

    const QList<DiarizationChunk> plan = diarizationChunkPlan(duration);
    const int count = static_cast<int>(plan.size());
    auto relay = std::make_shared<ProgressRelay>();
    relay->onProgress = onProgress;
    relay->last = 84;
    QObject* home = QCoreApplication::instance();
    QList<DiarizationInterval> collected;
    for (const DiarizationChunk& chunk : plan) {
        if (cancel.isCancelled()) co_return platform::cancelled();
        const qint64 first = static_cast<qint64>(std::floor(chunk.windowStart * rate));
        const qint64 end = std::min<qint64>(static_cast<qint64>(std::ceil(chunk.windowEnd * rate)), static_cast<qint64>(frames));
        if (first >= end) break;
        const double from = first / rate, length = (end - first) / rate;
        auto read = [audioPath, from, length] { return platform::audio::decodePcm(audioPath, from, length, kSampleRate, true); };
        auto pcm = co_await platform::runBlocking(read);
        if (!pcm) co_return pcm.error();
        if (cancel.isCancelled()) co_return platform::cancelled();
        if (pcm->empty()) co_return platform::invalidUpload(QStringLiteral("Die Audiodatei enthält keine lesbare Tonspur."));
        QVector<float> samples(pcm->begin(), pcm->end());
        pcm->clear();
        pcm->shrink_to_fit();
        const int index = chunk.index;
        FractionProgress progress;
        if (onProgress && home) {
            progress = [relay, home, index, count](double fraction) {
                const int percent = diarizationChunkPercent(fraction, index, count);
                QMetaObject::invokeMethod(home, [relay, percent] { relay->report(percent); }, Qt::QueuedConnection);
            };
        }
        auto turns = co_await engine->diarize(std::move(samples), progress, cancel);
        if (!turns) co_return turns.error();
        collected.append(chunkIntervals(*turns, chunk, index == count - 1));
    }
    relay->closed = true;
    engine.reset();  // the models go before reconciliation, which loads its own

    if (cancel.isCancelled()) co_return platform::cancelled();
    VoiceEmbedder runtimeEmbedder;  // the shared runtime
    auto reconciled = co_await reconcileChunkSpeakerIdentities(audioPath, collected, cancel, runtimeEmbedder);
    if (!reconciled) co_return reconciled.error();
    if (onProgress) onProgress(99);
    QList<SpeakerInterval> result;
    for (const DiarizationInterval& i : *reconciled)
        if (i.isCore) result.append({i.speakerID, static_cast<float>(i.start), static_cast<float>(i.end)});
    co_return result;
}

QCoro::Task<platform::Expected<QList<TranscriptSegmentPayload>>> diarize(QString audioPath, QList<TranscriptSegmentPayload> segments,
                                                                          PercentProgress onProgress, bool throwsOnFailure,
                                                                          platform::CancellationToken cancel, int threads) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    auto intervals = co_await diarizeSpeakerIntervals(audioPath, onProgress, cancel, threads);
    if (!intervals) {
        if (platform::isCancellation(intervals.error()) || cancel.isCancelled()) co_return platform::cancelled();
        if (throwsOnFailure) co_return intervals.error();
        qCWarning(lcSpeakerDiarization, "Lokale Sprechererkennung nicht verfügbar: %s", qUtf8Printable(intervals.error().message));
        if (onProgress) onProgress(100);
        co_return segments;
    }
    if (intervals->isEmpty() && throwsOnFailure)
        co_return platform::commandFailed(
            QStringLiteral("Die Sprechererkennung hat keine Sprachabschnitte geliefert; die bisherigen Zuordnungen bleiben erhalten."));
    if (onProgress) onProgress(100);
    co_return assignSpeakerLabels(segments, *intervals);
}

}  // namespace speakers
