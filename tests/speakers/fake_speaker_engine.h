#pragma once
// A deterministic stand-in for the speaker engine, for tests and the API harness: it needs no
// models and runs in milliseconds, yet tells voices apart the way the real engine's callers
// rely on.
//
// Speech is found by energy: filter-bank frames within 8 nepers (about 35 dB) of the loudest
// frame, joined across pauses up to 0.3 s, stretches shorter than 0.25 s dropped. Each stretch is
// one speaker's; its voice vector is the fine structure of its mean 80-band log-mel spectrum (the
// spectrum minus its 9-band moving average, which keeps the voice's harmonics and drops what the
// words share), padded with zeros to 256 values and normalised. Stretches join the earlier
// speaker whose stretches they resemble most, on average, when the cosine is at least 0.5.
// Two espeak-ng voices of different pitch, or two sine tones, separated by pauses come out as two
// speakers; the same voice saying other words matches itself.

#include "speakers/engine/speaker_engine.h"

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace speakers {

struct FakeSpeakerEngineOptions {
    // `prepare` fails with this error (for example `modelUnavailable()`).
    std::optional<platform::Error> prepareError;
    // Called on the caller's thread at the start of every `chunkEmbeddings` call, before the
    // result exists: lets a test change state while an embedding is under way.
    std::function<void()> onChunkEmbeddings;
};

class FakeSpeakerEngine : public SpeakerEngine {
public:
    explicit FakeSpeakerEngine(FakeSpeakerEngineOptions options = {});

    QCoro::Task<platform::Status> prepare(platform::CancellationToken cancel = {}) override;
    QCoro::Task<platform::Expected<QList<SpeakerTurn>>> diarize(QVector<float> samples, FractionProgress onProgress = {},
                                                                platform::CancellationToken cancel = {}) override;
    QCoro::Task<platform::Expected<QList<ChunkEmbedding>>> chunkEmbeddings(QVector<float> samples,
                                                                           platform::CancellationToken cancel = {}) override;

    // Makes `createSpeakerEngine` hand out fake engines with these options; returns nothing to
    // undo: `installSpeakerEngineFactory({})` puts the real engine back.
    static void install(FakeSpeakerEngineOptions options = {});

    // `chunkEmbeddings` calls made on all fake engines since the start of the process.
    static int embeddingCalls();

    // The voice vector of one stretch of samples (empty when it holds no speech).
    static QVector<float> voiceVector(const float* samples, long long count);

private:
    struct Piece {
        int speaker = 0;
        float start = 0, end = 0;
        QVector<float> vector;
    };
    platform::Expected<std::vector<Piece>> analyse(const QVector<float>& samples, const platform::CancellationToken& cancel) const;

    FakeSpeakerEngineOptions m_options;
    bool m_prepared = false;
};

}  // namespace speakers
