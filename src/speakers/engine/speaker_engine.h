#pragma once
// The speaker engine: who speaks when in 16 kHz mono audio, and one voice vector per speaker of a
// short stretch of speech. Everything that diarizes or computes voice vectors goes through
// `SpeakerEngine`; `createSpeakerEngine` hands out the real one (ggml networks with weights
// downloaded from the model hub) or, once a test or the harness installed one with
// `installSpeakerEngineFactory`, theirs (tests/speakers/fake_speaker_engine.h).
//
// Threads: call an engine from the main thread (downloads use Qt networking there); it runs one
// call at a time on an executor of its own, and callers simply await. Progress callbacks come
// from that executor's thread. Each instance keeps its models loaded until it is destroyed;
// instances share nothing but the files on disk, so a diarization run may make its own and a
// long-lived voice-vector service may keep one.
//
// For long recordings, diarize pieces of a few minutes (with margins) and join their speakers:
// speaker numbers are only valid within one `diarize` call.

#include "platform/async.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

namespace speakers {

inline constexpr int kSampleRate = 16000;
inline constexpr int kEmbeddingSize = 256;

// Error codes of the engine. Their messages are the German sentences of the speaker-profile
// errors, since callers pass them on to the user unchanged.
inline constexpr const char* kModelUnavailable = "modelUnavailable";
inline constexpr const char* kEmbeddingFailed = "embeddingFailed";
// "Das lokale Sprechererkennungsmodell konnte nicht geladen werden."
platform::Error modelUnavailable();
// "Für diesen Audiobereich konnte kein Sprecherprofil berechnet werden. Die Aufnahme bleibt unverändert."
platform::Error embeddingFailed();

// One stretch of speech of one speaker, in seconds from the first sample passed. Speakers are
// numbered from 0 in the order they first speak. Overlapping speech gives one turn per speaker,
// so turns of different speakers may overlap in time.
struct SpeakerTurn {
    int speaker = 0;
    float start = 0;
    float end = 0;
    bool operator==(const SpeakerTurn&) const = default;
};

// The voice vector of one local speaker of one analysis window: the pieces the diarization
// clusters. `speakerID` is the speaker the clustering put it in (the decimal speaker number of
// the same run's turns), `chunkIndex` the window (windows start every second), `speakerIndex`
// the local speaker inside the window (0 to 2); `start` and `end` span the local speaker's
// speech in seconds from the first sample. `embedding` has kEmbeddingSize values; it is not
// normalised.
struct ChunkEmbedding {
    QString speakerID;
    int chunkIndex = 0;
    int speakerIndex = 0;
    double start = 0;
    double end = 0;
    QVector<float> embedding;
};

// A fraction from 0 to 1 of the work of one call.
using FractionProgress = std::function<void(double)>;

struct SpeakerEngineOptions {
    // Compute threads of the networks (the profiler configuration's `cpuThreads`, 1 to 8).
    int threads = 2;
    // A local speaker of a window needs this much speech without overlap to get a voice vector.
    double minimumEmbeddingSeconds = 1.0;
};

class SpeakerEngine {
public:
    virtual ~SpeakerEngine() = default;

    // Makes the models ready: downloads what is missing (verified by size and SHA-256) through
    // the downloader the program installed (model_files.h; app::installSpeakerModelDownloads)
    // and loads them. Fails with the download's error, with `modelUnavailable` when no
    // downloader is installed or a model file is damaged or of another architecture (such a file
    // is removed, so the next call fetches it afresh), or with the cancellation error. Calling it
    // again once ready does nothing.
    virtual QCoro::Task<platform::Status> prepare(platform::CancellationToken cancel = {}) = 0;

    // Who speaks when in `samples` (16 kHz mono). Any length; the memory it needs grows with
    // it, so callers hand over pieces of a few minutes. Fails with `modelUnavailable` before a
    // successful `prepare`, or with the cancellation error (checked between steps).
    virtual QCoro::Task<platform::Expected<QList<SpeakerTurn>>> diarize(QVector<float> samples, FractionProgress onProgress = {},
                                                                        platform::CancellationToken cancel = {}) = 0;

    // The voice vectors of every local speaker with enough clean speech, with the speaker the
    // clustering assigned; meant for at most 10 seconds of samples (one window). An empty list
    // when nobody speaks long enough. Errors as `diarize`.
    virtual QCoro::Task<platform::Expected<QList<ChunkEmbedding>>> chunkEmbeddings(QVector<float> samples,
                                                                                   platform::CancellationToken cancel = {}) = 0;
};

using SpeakerEngineFactory = std::function<std::unique_ptr<SpeakerEngine>(const SpeakerEngineOptions&)>;

// A new engine: the installed factory's, or the real one when none is installed. Main thread.
std::unique_ptr<SpeakerEngine> createSpeakerEngine(const SpeakerEngineOptions& options = {});
// Replaces the real engine for every later `createSpeakerEngine` (tests, the API harness); an
// empty factory puts the real one back.
void installSpeakerEngineFactory(SpeakerEngineFactory factory);
// Changes with every installation of a factory: an engine kept from before another one was
// installed came from other networks (SpeakerEmbeddingRuntime then makes a new one).
quint64 speakerEngineFactoryGeneration();

}  // namespace speakers
