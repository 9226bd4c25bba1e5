#pragma once
// One voice vector from a few seconds of one speaker's speech: the speaker engine's chunk
// embeddings of the samples, the dominant speaker's chunks averaged by their length and
// normalised. One runtime per process keeps the engine's models loaded once they are ready.
//
// Main thread: the engine is created and prepared there; its work runs on its own executor.

#include "platform/async.h"
#include "platform/result.h"
#include "speakers/engine/speaker_engine.h"

#include <QCoroTask>
#include <QVector>
#include <memory>

namespace speakers {

class SpeakerEmbeddingRuntime {
public:
    static SpeakerEmbeddingRuntime& shared();

    // 256 values of unit length. Fails with the engine's preparation error, `modelUnavailable`,
    // `embeddingFailed` or the cancellation error (checked before and right after preparing).
    virtual QCoro::Task<platform::Expected<QVector<float>>> embeddings(QVector<float> samples, platform::CancellationToken cancel = {});

    // The weighted mean of the dominant speaker's complete chunks, normalised; pure.
    static platform::Expected<QVector<float>> condense(const QList<ChunkEmbedding>& chunks);

    virtual ~SpeakerEmbeddingRuntime() = default;

private:
    // Loaded at the first request; made anew once another engine factory was installed.
    std::shared_ptr<SpeakerEngine> m_engine;
    quint64 m_factoryGeneration = 0;
};

// Dot product of two vectors of the same, non-zero length; -1 otherwise.
float voiceSimilarity(const QVector<float>& a, const QVector<float>& b);

}  // namespace speakers
