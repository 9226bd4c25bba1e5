/*
 * Turns an audio file into text and timed tokens with a Parakeet model, and keeps that model
 * loaded between calls. The runtime holds the engine through a shared pointer and sends loading,
 * inference and the release of a replaced engine to a one-thread executor, so these jobs run one
 * after another. A call first makes sure the engine for the wanted model is there, then hands it
 * the file; the engine plans pieces, decodes and transcribes them in turn, and shifts token times
 * onto the file's time line. Cancellation is checked between these steps and, through a callback,
 * during inference.
 */
#include "transcription/parakeet_runtime.h"

#include "platform/audio/audio_file.h"
#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/logging.h"
#include "transcription/catalogue.h"
#include "transcription/engine_support.h"
#include "transcription/whisper_runtime.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>
#include <parakeet.h>

using transcription::LocalParakeetRuntime;
using transcription::WhisperAudioChunk;

// The runtime's own log: load times and real-time factors of every transcription.
Q_LOGGING_CATEGORY(lcParakeetASR, "org.quillbergcast.app.Mac.RipplevoxASR")

namespace transcription {

// A loaded Parakeet context; used only on the runtime's executor.
class ParakeetEngine {
public:
    // The text has word marks turned into spaces, while the timings keep each token as the engine
    // spelled it. Both durations are in seconds.
    struct Run {
        QString text;
        QList<transcription::ParakeetTokenTiming> timings;
        double duration = 0;
        double processingSeconds = 0;
    };

    // The file is opened once before the engine sees it, because a failed engine load yields only
    // a null pointer. An unreadable file thus gets a message with its reason.
    static platform::Expected<std::shared_ptr<ParakeetEngine>> load(const QString& file) {
        installEngineLogging();
        QFile probe(file);
        if (!probe.open(QIODevice::ReadOnly)) {
            return platform::fail(QStringLiteral("Die Modelldatei %1 kann nicht gelesen werden: %2").arg(file, platform::failures::fileText(probe)));
        }
        probe.close();
        parakeet_context_params params = parakeet_context_default_params();
        params.use_gpu = false;
        parakeet_context* ctx = parakeet_init_from_file_with_params(QFile::encodeName(file).constData(), params);
        if (!ctx) return platform::commandFailed(QStringLiteral("Ripplevox konnte das ausgewählte Modell nicht laden."));
        return std::make_shared<ParakeetEngine>(ctx);
    }

    // Takes ownership of the context, which must not be null or freed elsewhere.
    explicit ParakeetEngine(parakeet_context* ctx) : m_ctx(ctx) {}
    ~ParakeetEngine() { parakeet_free(m_ctx); }
    // A copy would free the same context a second time, so engines are shared by pointer.
    ParakeetEngine(const ParakeetEngine&) = delete;
    ParakeetEngine& operator=(const ParakeetEngine&) = delete;

    // The engine attends over all the audio it gets at once, so its memory grows with the square
    // of the length: ten minutes in one pass take gigabytes, an hour cannot be done. The file
    // goes to it in pieces of two minutes with one-second margins instead; each token is kept
    // by the piece whose core holds its midpoint, so the pieces join on one time line.
    static constexpr double kPieceSeconds = 120.0;

    // Blocks the executor thread until the whole file is done. A piece that fails ends the call
    // with its error, so no partial text is returned.
    platform::Expected<Run> transcribe(const QString& audioPath, const std::function<void(int)>& onProgress,
                                       const platform::CancellationToken& cancel) {
        QElapsedTimer clock;
        clock.start();
        auto info = platform::audio::probe(audioPath);
        if (!info) return info.error();
        QList<WhisperAudioChunk> pieces = transcription::LocalWhisperRuntime::planPieces(info->durationSeconds, kPieceSeconds);
        const bool whole = pieces.isEmpty();  // no duration known: the whole file in one pass
        // The endless core means that the midpoint test below drops no token for lying too late.
        if (whole) pieces.append(WhisperAudioChunk{0, 0, std::numeric_limits<double>::infinity(), 0, 0});

        Run run;
        // Token times come in frames of one hop; this factor turns them into seconds.
        constexpr double kSecondsPerFrame = static_cast<double>(PARAKEET_HOP_LENGTH) / PARAKEET_SAMPLE_RATE;
        qint64 samples = 0;
        for (const WhisperAudioChunk& piece : pieces) {
            if (cancel.isCancelled()) return platform::cancelled();
            auto pcm = whole ? platform::audio::decodePcm(audioPath, 0, std::nullopt, PARAKEET_SAMPLE_RATE, true)
                             : platform::audio::decodePcm(audioPath, piece.exportStart, piece.exportEnd - piece.exportStart,
                                                          PARAKEET_SAMPLE_RATE, true);
            if (!pcm) return pcm.error();
            // Without a probed length, the decoded samples are what the duration is worked out
            // from at the end.
            if (whole) samples = static_cast<qint64>(pcm->size());
            if (pcm->empty()) continue;

            parakeet_full_params p = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
            p.n_threads = engineThreadCount();
            p.no_context = true;
            // The callbacks are plain function pointers without captures, so their data travels
            // through a void pointer. The struct may live on the stack of this iteration because
            // parakeet_full returns before it goes away.
            struct Hooks {
                const std::function<void(int)>* progress;
                const platform::CancellationToken* cancel;
                double done;
                double count;
            } hooks{&onProgress, &cancel, static_cast<double>(piece.index), static_cast<double>(pieces.size())};
            // Progress arrives as 0 to 100 within one piece, so the finished pieces are added
            // before dividing. The second of three pieces (done = 1) at 50 gives (1 + 0.5) / 3 =
            // 0.5, which is reported as 65.
            p.progress_callback = [](parakeet_context*, parakeet_state*, int progress, void* user) {
                auto* h = static_cast<Hooks*>(user);
                // Calling an empty std::function throws, hence the second test.
                if (h->cancel->isCancelled() || !*h->progress) return;
                (*h->progress)(LocalParakeetRuntime::percentForFraction((h->done + progress / 100.0) / h->count));
            };
            p.progress_callback_user_data = &hooks;
            p.abort_callback = [](void* user) { return static_cast<const platform::CancellationToken*>(user)->isCancelled(); };
            p.abort_callback_user_data = const_cast<platform::CancellationToken*>(&cancel);

            const int rc = parakeet_full(m_ctx, p, pcm->data(), static_cast<int>(pcm->size()));
            if (rc != 0) {
                // A run stopped by the abort callback can end with an error code too. The token is
                // looked at first, so that a cancelled call is not shown as a failed one.
                if (cancel.isCancelled()) return platform::cancelled();
                return platform::commandFailed(QStringLiteral("Die lokale Ripplevox-Transkription ist fehlgeschlagen (Fehler %1).").arg(rc));
            }
            const bool last = piece.index == pieces.last().index;
            const int segments = parakeet_full_n_segments(m_ctx);
            for (int i = 0; i < segments; ++i) {
                const int tokens = parakeet_full_n_tokens(m_ctx, i);
                for (int j = 0; j < tokens; ++j) {
                    const parakeet_token_data data = parakeet_full_get_token_data(m_ctx, i, j);
                    // Token times count from the first decoded sample, margin included, so the
                    // offset is exportStart and not coreStart.
                    const double start = piece.exportStart + static_cast<double>(data.t0) * kSecondsPerFrame;
                    const double end = piece.exportStart + static_cast<double>(data.t1) * kSecondsPerFrame;
                    const double mid = (start + end) * 0.5;
                    // Margins are heard by two neighbouring pieces, and this test keeps a token in
                    // one of them. If a core ends at 120, a token from 119.8 to 120.4 has its
                    // midpoint at 120.1 and is left to the next piece. The upper bound is
                    // exclusive so that a midpoint of exactly 120 is not kept twice; the last
                    // piece has no successor and takes it.
                    if (!(piece.coreStart <= mid && (mid < piece.coreEnd || (mid == piece.coreEnd && last)))) continue;
                    const char* text = parakeet_token_to_str(m_ctx, data.id);
                    const QString token = QString::fromUtf8(text ? text : "");
                    run.text += QString(token).replace(QStringLiteral("\u2581"), QStringLiteral(" "));
                    // The token is stored with its word mark; splitSentences turns the mark into a
                    // space itself.
                    run.timings.append(transcription::ParakeetTokenTiming{token, data.id, start, end, data.p});
                }
            }
        }
        run.text = run.text.trimmed();
        run.duration = whole ? static_cast<double>(samples) / PARAKEET_SAMPLE_RATE : info->durationSeconds;
        // The clock started before probing, so decoding counts here as well as inference.
        run.processingSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        return run;
    }

private:
    parakeet_context* m_ctx;
};

}  // namespace transcription

using transcription::runOn;

// The object is never deleted, so its destructor does not run while other static objects are torn
// down at exit.
LocalParakeetRuntime& LocalParakeetRuntime::shared() {
    static LocalParakeetRuntime* runtime = new LocalParakeetRuntime();  // lives until the process ends
    return *runtime;
}

// A single thread is what keeps two jobs from using one context at the same time; raising the
// count would break that.
LocalParakeetRuntime::LocalParakeetRuntime() { m_executor.setMaxThreadCount(1); }

// A job still running holds its own reference, so dropping this one does not free the context
// under it. The wait then lets that job finish before the members go.
LocalParakeetRuntime::~LocalParakeetRuntime() {
    m_manager.reset();
    m_executor.waitForDone();
}

// NaN is caught first because converting it to int is undefined. Examples: 0.5 gives 65, 1.7 is
// capped and gives 85, -0.2 gives 45.
int LocalParakeetRuntime::percentForFraction(double v) {
    const double x = (std::isnan(v) || v < 0) ? 0.0 : std::min(v, 1.0) * 40.0;
    return 45 + static_cast<int>(std::trunc(x));
}

// Both fields are emptied before the first suspension, so a call that comes in meanwhile sees no
// model and loads afresh. The release queues behind running work, and a transcription that still
// holds the engine keeps it alive until it ends.
QCoro::Task<void> LocalParakeetRuntime::clearLoadedModel() {
    auto manager = std::move(m_manager);
    m_manager.reset();
    m_activeModelID.reset();
    if (manager) {
        auto release = [m = std::move(manager)]() mutable { m.reset(); };
        co_await runOn(&m_executor, std::move(release));
    }
}

QCoro::Task<platform::Expected<LocalParakeetRuntime::Output>> LocalParakeetRuntime::transcribe(QString audioPath, QString modelID,
                                                                                                 QString modelFolder,
                                                                                                 PercentProgress onProgress,
                                                                                                 platform::CancellationToken cancel) {
    // The id alone does not prove that an engine is there: when a load fails after the old engine
    // was released, the id stays while the pointer is empty.
    if (!(m_activeModelID == modelID && m_manager)) {
        if (m_manager) {
            auto old = std::move(m_manager);
            m_manager.reset();
            auto release = [m = std::move(old)]() mutable { m.reset(); };
            // Waiting for the release before loading means this runtime does not hold the old and
            // the new model together.
            co_await runOn(&m_executor, std::move(release));
        }
        // The load itself takes no token, so this is the last chance to skip it.
        if (cancel.isCancelled()) co_return platform::cancelled();
        QElapsedTimer setup;
        setup.start();
        const QString file = modelFolder + QLatin1Char('/') + transcription::parakeetSource(modelID).modelFile();
        auto load = [file] { return transcription::ParakeetEngine::load(file); };
        auto loaded = co_await runOn(&m_executor, std::move(load));
        if (!loaded) co_return loaded.error();
        m_manager = *loaded;
        m_activeModelID = modelID;
        ++m_engineLoads;
        qCInfo(lcParakeetASR).noquote()
            << QStringLiteral("Ripplevox models loaded; model=%1, setup=%2s").arg(modelID, QString::number(setup.nsecsElapsed() / 1e9, 'f', 2));
        if (!m_manager) co_return platform::commandFailed(QStringLiteral("Ripplevox konnte das ausgewählte Modell nicht laden."));
    }
    // A cancellation during the load ends the call here, but the engine is already stored and
    // serves the next call.
    if (cancel.isCancelled()) co_return platform::cancelled();
    // This reference keeps the engine alive across the wait below, even if clearLoadedModel
    // empties the field meanwhile.
    std::shared_ptr<transcription::ParakeetEngine> manager = m_manager;

    // Progress stops the moment the call ends or is cancelled.
    auto active = std::make_shared<std::atomic<bool>>(true);
    // The flag is shared because copies of this function may outlive the call; once it is false
    // they do nothing.
    PercentProgress relay = [active, onProgress](int percent) {
        if (active->load() && onProgress) onProgress(percent);
    };
    auto work = [manager, audioPath, relay, cancel] { return manager->transcribe(audioPath, relay, cancel); };
    auto run = co_await runOn(&m_executor, std::move(work));
    active->store(false);
    if (!run) co_return run.error();
    if (cancel.isCancelled()) co_return platform::cancelled();
    // The lower limit prevents a division by zero. Sixty seconds of audio done in twelve give 5.0.
    const float rtf = static_cast<float>(run->duration) / static_cast<float>(std::max(run->processingSeconds, 1e-9));
    qCInfo(lcParakeetASR).noquote() << QStringLiteral("Ripplevox transcription complete; model=%1, audio=%2s, inference=%3s, RTFx=%4")
                                             .arg(modelID, QString::number(run->duration, 'f', 1),
                                                  QString::number(run->processingSeconds, 'f', 2), QString::number(rtf, 'f', 1));
    co_return Output{run->text, run->timings, run->duration};
}
