#include "speakers/embedding_runtime.h"

#include "platform/errors.h"
#include "speakers/speaker_logging.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <cmath>

namespace speakers {

SpeakerEmbeddingRuntime& SpeakerEmbeddingRuntime::shared() {
    static SpeakerEmbeddingRuntime runtime;
    return runtime;
}

float voiceSimilarity(const QVector<float>& a, const QVector<float>& b) {
    if (a.isEmpty() || a.size() != b.size()) return -1.0f;
    float dot = 0;
    for (qsizetype i = 0; i < a.size(); ++i) dot += a[i] * b[i];
    return dot;
}

platform::Expected<QVector<float>> SpeakerEmbeddingRuntime::condense(const QList<ChunkEmbedding>& chunks) {
    if (chunks.isEmpty()) return embeddingFailed();
    // Speakers in the order they are first met; on equal totals the first stays chosen.
    QStringList order;
    QHash<QString, QList<const ChunkEmbedding*>> bySpeaker;
    for (const ChunkEmbedding& c : chunks) {
        if (!bySpeaker.contains(c.speakerID)) order.append(c.speakerID);
        bySpeaker[c.speakerID].append(&c);
    }
    QString chosen;
    double best = -1;
    for (const QString& id : order) {
        double total = 0;
        for (const ChunkEmbedding* c : bySpeaker[id]) total += std::max(c->end - c->start, 0.0);
        if (total > best) {
            best = total;
            chosen = id;
        }
    }
    QVector<float> mean(kEmbeddingSize, 0.0f);
    float weights = 0;
    bool any = false;
    for (const ChunkEmbedding* c : bySpeaker[chosen]) {
        if (c->embedding.size() != kEmbeddingSize) continue;
        if (!std::all_of(c->embedding.begin(), c->embedding.end(), [](float v) { return std::isfinite(v); })) continue;
        const float w = static_cast<float>(std::max(c->end - c->start, 0.05));
        for (int i = 0; i < kEmbeddingSize; ++i) mean[i] += w * c->embedding[i];
        weights += w;
        any = true;
    }
    if (!any) return embeddingFailed();
    double length = 0;
    for (float& v : mean) {
        v /= weights;
        length += double(v) * v;
    }
    length = std::sqrt(length);
    if (!std::isfinite(length) || !(length > 1e-8)) return embeddingFailed();
    for (float& v : mean) v = static_cast<float>(v / length);
    return mean;
}

QCoro::Task<platform::Expected<QVector<float>>> SpeakerEmbeddingRuntime::embeddings(QVector<float> samples, platform::CancellationToken cancel) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    const quint64 generation = speakerEngineFactoryGeneration();
    if (!m_engine || m_factoryGeneration != generation) {
        m_engine.reset();
        QElapsedTimer timer;
        timer.start();
        SpeakerEngineOptions options;
        options.minimumEmbeddingSeconds = 1.0;
        std::shared_ptr<SpeakerEngine> engine = createSpeakerEngine(options);
        const platform::Status prepared = co_await engine->prepare(cancel);
        if (!prepared) co_return prepared.error();
        if (cancel.isCancelled()) co_return platform::cancelled();
        m_engine = engine;
        m_factoryGeneration = generation;
        qCInfo(lcSpeakerProfiles, "Ripplevox Community-1 speaker profile models loaded in %.1fs using CPU", timer.elapsed() / 1000.0);
    }
    std::shared_ptr<SpeakerEngine> engine = m_engine;  // kept alive across the wait
    if (!engine) co_return modelUnavailable();
    auto chunks = co_await engine->chunkEmbeddings(std::move(samples), cancel);
    if (!chunks) co_return chunks.error();
    co_return condense(*chunks);
}

}  // namespace speakers
