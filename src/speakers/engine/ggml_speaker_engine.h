#pragma once
// The real speaker engine: the segmentation and embedding networks on ggml with the weights of
// model_files.h, the analysis of diarization_pipeline.h, and an executor of its own so that one
// instance runs one call at a time.

#include "platform/result.h"
#include "speakers/engine/speaker_engine.h"

#include <QThreadPool>
#include <memory>

namespace speakers::engine {

class GgmlRuntime;
class SegmentationNetwork;
class EmbeddingNetwork;

class GgmlSpeakerEngine : public SpeakerEngine {
public:
    explicit GgmlSpeakerEngine(const SpeakerEngineOptions& options);
    ~GgmlSpeakerEngine() override;

    QCoro::Task<platform::Status> prepare(platform::CancellationToken cancel = {}) override;
    QCoro::Task<platform::Expected<QList<SpeakerTurn>>> diarize(QVector<float> samples, FractionProgress onProgress = {},
                                                                platform::CancellationToken cancel = {}) override;
    QCoro::Task<platform::Expected<QList<ChunkEmbedding>>> chunkEmbeddings(QVector<float> samples,
                                                                           platform::CancellationToken cancel = {}) override;

    // Loads the installed models without downloading (blocking; what `prepare` runs on the
    // executor). `modelUnavailable` for a missing, damaged or foreign file.
    platform::Status load();

    struct Networks;

private:
    SpeakerEngineOptions m_options;
    QThreadPool m_executor;
    std::shared_ptr<Networks> m_networks;  // set once loaded; used only on the executor
};

}  // namespace speakers::engine
