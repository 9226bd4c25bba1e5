/*
 * Runs Whisper transcriptions on a single worker thread and turns the engine's raw segments into
 * cleaned text with times in the file. A call waits at the gate, loads the engine if model or
 * folder changed, probes the audio, and then sends either the whole file or one overlapping piece
 * after another through WhisperEngine. Pieces are decoded a little wider than their core, and a
 * segment is kept only by the piece whose core holds its midpoint. The gate covers the whole call,
 * while blocking work is handed to the executor, so loaded state changes only for the gate's
 * holder.
 */
#include "transcription/whisper_runtime.h"

#include "platform/audio/audio_file.h"
#include "platform/errors.h"
#include "platform/ggml/backends.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "transcription/catalogue.h"
#include "transcription/engine_support.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <cmath>
#include <mutex>
#include <whisper.h>

using transcription::LocalWhisperRuntime;
using transcription::WhisperAudioChunk;
using transcription::WhisperSegmentValue;

// The engines' own chatter (model dimensions, buffer sizes, timings): off unless asked for.
Q_LOGGING_CATEGORY(lcEngine, "org.quillbergcast.app.transcription.engine", QtWarningMsg)

namespace transcription {

int engineThreadCount() {
    // ggml's threads meet at spinning barriers after every operation: more threads than free
    // cores slow decoding down by orders of magnitude, so stay at four like the engine's own
    // tools. QBC_ENGINE_THREADS overrides it (benchmarks, tests on a busy machine).
    bool ok = false;
    // Text that is not a number, or a value outside 1 to 64, is ignored. The fallback then gives 4
    // threads on a 16-core machine and 2 on a 2-core one.
    const int configured = qEnvironmentVariableIntValue("QBC_ENGINE_THREADS", &ok);
    if (ok && configured >= 1 && configured <= 64) return configured;
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

namespace {

void engineLog(enum ggml_log_level level, const char* text, void*) {
    if (!text) return;
    QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty()) return;
    // Only errors become warnings; the engine's own warnings go to debug with the rest, so the
    // category's default level hides them.
    if (level == GGML_LOG_LEVEL_ERROR) qCWarning(lcEngine).noquote() << line;
    else qCDebug(lcEngine).noquote() << line;
}

}  // namespace

void installEngineLogging() {
    static std::once_flag once;
    // A second caller waits here until the first has finished, so no engine is loaded before the
    // backends are.
    std::call_once(once, [] {
        whisper_log_set(engineLog, nullptr);
        installParakeetLogging(engineLog);
        platform::ggml::loadBackends();
    });
}

// A loaded whisper.cpp context. Used only on the runtime's executor.
class WhisperEngine {
public:
    struct Segment {
        float t0 = 0;  // seconds from the start of the samples passed
        float t1 = 0;
        QString text;
    };
    struct Run {
        QString text;
        QList<Segment> segments;
    };

    static platform::Expected<std::shared_ptr<WhisperEngine>> load(const QString& file) {
        installEngineLogging();
        if (!QFileInfo(file).isFile()) return platform::commandFailed(QStringLiteral("Das lokale Whisper-Modell konnte nicht geladen werden."));
        whisper_context_params params = whisper_context_default_params();
        // Decoding stays on the CPU, which is what engineThreadCount is tuned for.
        params.use_gpu = false;
        whisper_context* ctx = whisper_init_from_file_with_params(QFile::encodeName(file).constData(), params);
        if (!ctx) return platform::commandFailed(QStringLiteral("Das lokale Whisper-Modell konnte nicht geladen werden."));
        return std::make_shared<WhisperEngine>(ctx);
    }

    // Takes ownership of the context and frees it in the destructor. Copying is disabled because
    // two owners would free it twice.
    explicit WhisperEngine(whisper_context* ctx) : m_ctx(ctx) {}
    ~WhisperEngine() { whisper_free(m_ctx); }
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    // `onWindow` gets the 0-based number of each 30-second window as its decoding begins.
    platform::Expected<Run> transcribe(const std::vector<float>& pcm, const std::optional<QString>& language,
                                       const std::function<void(int)>& onWindow) {
        // p.language points into this array, so it has to live until whisper_full returns. "auto"
        // lets the engine detect the language itself.
        QByteArray lang = language ? language->toUtf8() : QByteArrayLiteral("auto");
        if (language && whisper_lang_id(lang.constData()) < 0) {
            return platform::commandFailed(QStringLiteral("Die Sprache „%1“ kennt das Whisper-Modell nicht.").arg(*language));
        }
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.n_threads = engineThreadCount();
        p.translate = false;
        p.language = lang.constData();
        // Setting this to true would make the engine stop after detecting the language; with
        // "auto" it detects and then transcribes.
        p.detect_language = false;
        p.no_context = true;
        // No text of earlier windows as a prompt either: every window is decoded on its own, as
        // no prompt tokens are given, so a piece cannot drift into repeating what came before.
        p.n_max_text_ctx = 0;
        // The time stamps are needed: the piecewise path decides by them which piece keeps a
        // segment.
        p.no_timestamps = false;
        p.single_segment = false;
        p.token_timestamps = false;
        p.print_special = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_timestamps = false;
        p.suppress_blank = false;
        // Each window is first decoded at temperature 0. If the result misses the quality limits
        // below, it is tried again at 0.2, 0.4 and so on up to 1.0; best_of counts the candidates
        // drawn at temperatures above 0.
        p.temperature = 0.0f;
        p.temperature_inc = 0.2f;
        p.greedy.best_of = 5;
        p.entropy_thold = 2.4f;
        p.logprob_thold = -1.0f;
        p.no_speech_thold = 0.6f;
        if (const auto end = windowsEndMs(pcm.size())) p.duration_ms = *end;
        // The engine takes a plain function pointer, so the lambda cannot capture and gets its
        // state through the user pointer. Keeping that state on the stack is enough because
        // whisper_full blocks until decoding ends.
        struct Windows {
            int next = 0;
            const std::function<void(int)>* report;
        } windows{0, &onWindow};
        p.encoder_begin_callback = [](whisper_context*, whisper_state*, void* user) {
            auto* w = static_cast<Windows*>(user);
            if (*w->report) (*w->report)(w->next);
            ++w->next;
            // Returning false would abort the transcription.
            return true;
        };
        p.encoder_begin_callback_user_data = &windows;

        const int rc = whisper_full(m_ctx, p, pcm.data(), static_cast<int>(pcm.size()));
        if (rc != 0) return platform::commandFailed(QStringLiteral("Die lokale Whisper-Transkription ist fehlgeschlagen (Fehler %1).").arg(rc));
        Run run;
        const int n = whisper_full_n_segments(m_ctx);
        for (int i = 0; i < n; ++i) {
            Segment s;
            // The engine counts in units of 10 ms, so 250 becomes 2.5 seconds.
            s.t0 = static_cast<float>(whisper_full_get_segment_t0(m_ctx, i)) / 100.0f;
            s.t1 = static_cast<float>(whisper_full_get_segment_t1(m_ctx, i)) / 100.0f;
            s.text = QString::fromUtf8(whisper_full_get_segment_text(m_ctx, i));
            // The raw text is joined without a separator and may still hold special tokens; the
            // runtime cleans it afterwards.
            run.text += s.text;
            run.segments.append(std::move(s));
        }
        return run;
    }

    // No window starts within the last second of the samples. Such a window hears less than a
    // second of audio and the rest padding, where the models tend to invent text, yet costs a
    // full encoder pass; in a piece that second is the margin, which the next piece decodes as
    // part of its core, so a piece also never starts a window at or after its core's end. The
    // engine is told that the audio ends one second early; samples too short for that keep their
    // whole length, so the first window always runs.
    static std::optional<int> windowsEndMs(std::size_t samples) {
        // A piece of 302 seconds has 4,832,000 samples at 16 kHz and ends at 301000 ms. With 1.05
        // seconds only about 50 ms would remain, so no limit is set and the whole length is used.
        const double seconds = static_cast<double>(samples) / WHISPER_SAMPLE_RATE;
        const double end = std::floor((seconds - kWindowClipSeconds) * 1000.0);
        // The engine's shortest window is 100 ms (10 frames of 10 ms); it needs one frame more.
        if (!(end >= 110.0)) return std::nullopt;
        return static_cast<int>(end);
    }

private:
    static constexpr double kWindowClipSeconds = 1.0;
    whisper_context* m_ctx;
};

}  // namespace transcription

namespace transcription {

QString removeSpecialTokens(const QString& text) {
    static const QRegularExpression special(QStringLiteral("<\\|[^|]+\\|>"));
    static const QRegularExpression newline(QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    QString replaced = text;
    // A token becomes a space rather than nothing, so "Hallo<|0.50|>Welt" turns into "Hallo Welt";
    // surplus spaces are collapsed below.
    replaced.replace(special, QStringLiteral(" "));
    QStringList kept;
    for (const QString& line : replaced.split(newline)) {
        const QString joined = platform::text::splitWhitespace(line).join(QLatin1Char(' '));
        if (!joined.isEmpty()) kept.append(joined);
    }
    return platform::text::trimmed(kept.join(QLatin1Char('\n')));
}

}  // namespace transcription

using transcription::runOn;

LocalWhisperRuntime& LocalWhisperRuntime::shared() {
    static LocalWhisperRuntime* runtime = new LocalWhisperRuntime();  // lives until the process ends
    return *runtime;
}

// One thread means that jobs run one after another, so the engine's context is never used by two
// at once.
LocalWhisperRuntime::LocalWhisperRuntime() { m_executor.setMaxThreadCount(1); }

LocalWhisperRuntime::~LocalWhisperRuntime() {
    // Drops only the runtime's own reference. A job still running holds another, so the engine is
    // freed once that job is done, and the wait below lets it finish.
    m_kit.reset();
    m_executor.waitForDone();
}

QCoro::Task<void> LocalWhisperRuntime::acquire() {
    // The flag and the waiter list are changed without a lock, so acquire and release have to be
    // called on the same thread.
    if (!m_isBusy) {
        m_isBusy = true;
        co_return;
    }
    auto waiter = std::make_shared<QPromise<void>>();
    QFuture<void> turn = waiter->future();
    waiter->start();
    m_waiters.append(waiter);
    co_await turn;
}

void LocalWhisperRuntime::release() {
    if (!m_waiters.isEmpty()) {
        // m_isBusy stays true during the handover. Clearing it would let a new caller take the
        // gate before the woken one resumes.
        auto next = m_waiters.takeFirst();
        next->finish();  // the gate passes straight to the next caller
        return;
    }
    m_isBusy = false;
}

QList<WhisperAudioChunk> LocalWhisperRuntime::makeAudioChunks(double d) { return planPieces(d, 300.0); }

QList<WhisperAudioChunk> LocalWhisperRuntime::planPieces(double d, double core) {
    QList<WhisperAudioChunk> chunks;
    // Written as !(core > 0) so that a NaN core is rejected as well.
    if (!std::isfinite(d) || d <= 0 || !(core > 0)) return chunks;
    // For 650 seconds with cores of 300 this gives three pieces: cores 0–300, 300–600 and 600–650,
    // exported as 0–301, 299–601 and 599–650.
    const auto n = static_cast<qint64>(std::ceil(d / core));
    for (qint64 i = 0; i < n; ++i) {
        WhisperAudioChunk c;
        c.index = i;
        c.coreStart = core * static_cast<double>(i);
        c.coreEnd = std::min(core * static_cast<double>(i) + core, d);
        c.exportStart = std::max(core * static_cast<double>(i) - 1.0, 0.0);
        c.exportEnd = std::min(c.coreEnd + 1.0, d);
        chunks.append(c);
    }
    return chunks;
}

namespace {

// Opens the gate on every way out of a coroutine, including early returns. Create it only after
// acquire has completed, or it would release a turn that belongs to another caller.
struct GateRelease {
    LocalWhisperRuntime* runtime;
    ~GateRelease() { runtime->release(); }
};

// At least 1, which also keeps the division in percentFor away from zero. 301 seconds count as 11
// windows.
int windowsOf(double seconds) { return std::max(1, static_cast<int>(std::ceil(seconds / 30.0))); }

int percentFor(double doneWindows, double totalWindows) {
    // The engine can continue from the last time stamp it decoded, so windows may lie closer than
    // 30 seconds and outnumber the estimate; the cap keeps the result at 80 or below. 12 of 24
    // windows give 35 + 22 = 57.
    const double fraction = std::min(doneWindows / totalWindows, 1.0);
    return 35 + static_cast<int>(std::trunc(fraction * 45.0));
}

// The caller's progress callback, remembering the highest percent handed on. The window count
// of the band assumes a window for every 30 seconds begun, but the engine starts none in the
// last second of its samples, so the band is closed at 80 once the engine is done.
class BandProgress {
public:
    explicit BandProgress(LocalWhisperRuntime::PercentProgress onProgress) : m_onProgress(std::move(onProgress)) {}
    void operator()(int percent) const {
        if (!m_onProgress) return;
        m_reached->store(std::max(m_reached->load(), percent));
        m_onProgress(percent);
    }
    void finish() const {
        if (m_onProgress && m_reached->load() < 80) (*this)(80);
    }

private:
    LocalWhisperRuntime::PercentProgress m_onProgress;
    // Shared between copies, because the jobs capture this object by value and finish() on the
    // original has to see what they reported. Atomic, because those jobs run on the executor's
    // thread.
    std::shared_ptr<std::atomic<int>> m_reached = std::make_shared<std::atomic<int>>(0);
};

}  // namespace

QCoro::Task<void> LocalWhisperRuntime::unloadModel(std::optional<QString> ifActive) {
    co_await acquire();
    GateRelease gate{this};
    // With an id given, nothing happens unless exactly that model is loaded, so a late request
    // cannot unload its successor.
    if (ifActive && (!m_activeModelID || *m_activeModelID != *ifActive)) co_return;
    if (m_kit) {
        // The reference moves into the job, so freeing a large model happens on the executor and
        // not on the caller's thread.
        auto release = [kit = std::move(m_kit)]() mutable { kit.reset(); };
        co_await runOn(&m_executor, std::move(release));
    }
    m_kit.reset();
    m_activeModelID.reset();
    m_activeModelFolder.reset();
}

QCoro::Task<platform::Expected<LocalWhisperRuntime::Output>> LocalWhisperRuntime::transcribe(
    QString audioPath, QString modelID, QString modelRoot, QString modelFolder, std::optional<QString> language,
    PercentProgress onProgress, bool segmentLongAudio, platform::CancellationToken cancel) {
    Q_UNUSED(modelRoot);
    co_await acquire();
    GateRelease gate{this};
    if (cancel.isCancelled()) co_return platform::cancelled();

    // Both id and folder have to match, as the same model may be asked for from another folder.
    // The old engine is released before the new one loads, so the runtime does not keep two models
    // in memory.
    if (!(m_kit && m_activeModelID == modelID && m_activeModelFolder == modelFolder)) {
        if (m_kit) {
            auto release = [kit = std::move(m_kit)]() mutable { kit.reset(); };
            co_await runOn(&m_executor, std::move(release));
        }
        m_kit.reset();
        // Cleared before loading, so a failed or cancelled load leaves the runtime without a model
        // and the next call tries again.
        m_activeModelID.reset();
        m_activeModelFolder.reset();
        if (cancel.isCancelled()) co_return platform::cancelled();
        const QString file = modelFolder + QLatin1Char('/') + transcription::whisperModelFile(modelID);
        auto load = [file] { return transcription::WhisperEngine::load(file); };
        auto loaded = co_await runOn(&m_executor, std::move(load));
        if (!loaded) co_return loaded.error();
        m_kit = *loaded;
        m_activeModelID = modelID;
        m_activeModelFolder = modelFolder;
        ++m_engineLoads;
        if (!m_kit) co_return platform::commandFailed(QStringLiteral("Das lokale Whisper-Modell konnte nicht geladen werden."));
    }
    // The jobs capture this copy, which keeps the engine alive for them even if m_kit is reset.
    std::shared_ptr<transcription::WhisperEngine> kit = m_kit;

    std::optional<QString> lang;
    // No language, an empty one and "auto" in any letter case all leave the choice to the engine.
    if (language && !language->isEmpty() && language->toLower() != QLatin1String("auto")) lang = *language;

    auto probe = [audioPath] { return platform::audio::probe(audioPath); };
    auto info = co_await runOn(&m_executor, std::move(probe));
    if (!info) co_return info.error();
    // A damaged header says why before its missing duration does.
    if (auto plausible = platform::audio::checkPlausibleFormat(audioPath, info->sampleRate, info->channels); !plausible)
        co_return plausible.error();
    const double duration = info->durationSeconds;

    if (!segmentLongAudio) {
        const int W = windowsOf(duration);
        const BandProgress progress(onProgress);
        auto whole = [kit, audioPath, lang, W, progress]() -> platform::Expected<transcription::WhisperEngine::Run> {
            auto pcm = platform::audio::decodePcm(audioPath, 0, std::nullopt, WHISPER_SAMPLE_RATE, true);
            if (!pcm) return pcm.error();
            // k counts from 0 and is reported as a window begins, so the percentage already
            // includes the window in progress.
            return kit->transcribe(*pcm, lang, [&](int k) { progress(percentFor(static_cast<double>(k + 1), static_cast<double>(W))); });
        };
        auto run = co_await runOn(&m_executor, std::move(whole));
        // The engine call itself is not interrupted by cancellation; its result or error is
        // discarded here instead.
        if (cancel.isCancelled()) co_return platform::cancelled();
        if (!run) co_return run.error();
        progress.finish();
        Output out;
        out.text = transcription::removeSpecialTokens(run->text);
        for (const auto& s : run->segments) {
            const QString cleaned = transcription::removeSpecialTokens(s.text);
            if (!cleaned.isEmpty()) out.segments.append(WhisperSegmentValue{static_cast<double>(s.t0), static_cast<double>(s.t1), cleaned});
        }
        co_return out;
    }

    const QList<WhisperAudioChunk> chunks = makeAudioChunks(duration);
    if (chunks.isEmpty()) co_return platform::invalidUpload(QStringLiteral("Die Audiodatei hat keine gültige Dauer."));
    int T = 0;
    // Counts windows over the exported ranges, margins included, because that is what the engine
    // decodes. For 650 seconds the pieces give 11 + 11 + 2 = 24.
    for (const auto& c : chunks) T += windowsOf(c.exportEnd - c.exportStart);
    T = std::max(1, T);
    const BandProgress progress(onProgress);
    progress(35);
    if (info->channels <= 0 || info->sampleRate <= 0) co_return platform::invalidUpload(QStringLiteral("Die Audiodatei enthält keine lesbare Tonspur."));

    QList<WhisperSegmentValue> collected;
    int F = 0;
    for (const WhisperAudioChunk& chunk : chunks) {
        if (cancel.isCancelled()) co_return platform::cancelled();
        auto decode = [audioPath, chunk] {
            // Only this piece is decoded, so memory stays at about 19 MB of samples for 302
            // seconds however long the file is.
            return platform::audio::decodePcm(audioPath, chunk.exportStart, chunk.exportEnd - chunk.exportStart, WHISPER_SAMPLE_RATE, true);
        };
        auto pcm = co_await runOn(&m_executor, std::move(decode));
        if (!pcm) co_return pcm.error();
        if (cancel.isCancelled()) co_return platform::cancelled();
        const int P = windowsOf(chunk.exportEnd - chunk.exportStart);
        const int finishedBefore = F;
        const bool last = chunk.index == chunks.last().index;
        auto samples = std::make_shared<std::vector<float>>(std::move(pcm.value()));
        auto piece = [kit, samples, lang, P, T, finishedBefore, progress] {
            return kit->transcribe(*samples, lang, [&](int k) {
                // Capped at the piece's own share, so extra windows do not push progress into the
                // next piece. In the 650-second example the second piece starts at 11 + 1 = 12 of
                // 24.
                const double done = static_cast<double>(finishedBefore + std::min(k + 1, P));
                progress(percentFor(done, static_cast<double>(T)));
            });
        };
        auto run = co_await runOn(&m_executor, std::move(piece));
        // One failed piece fails the whole call; segments collected so far are not returned.
        if (!run) co_return run.error();
        F += P;
        for (const auto& s : run->segments) {
            const double start = chunk.exportStart + static_cast<double>(s.t0);
            const double end = chunk.exportStart + static_cast<double>(s.t1);
            const double mid = (start + end) * 0.5;
            if (std::isnan(mid)) continue;
            // Neighbouring pieces both hear the margins. A segment from 298.8 to 300.6 has its
            // midpoint at 299.7 and stays with the first piece; the second hears it from 299, gets
            // a midpoint near 299.8 and drops it. The upper bound is exclusive so that a midpoint
            // at 300 belongs to one piece only, except in the last piece, which has no successor.
            const bool inCore = chunk.coreStart <= mid && (mid < chunk.coreEnd || (mid == chunk.coreEnd && last));
            if (!inCore) continue;
            const QString cleaned = transcription::removeSpecialTokens(s.text);
            if (!cleaned.isEmpty()) collected.append(WhisperSegmentValue{start, end, cleaned});
        }
    }
    if (cancel.isCancelled()) co_return platform::cancelled();
    progress.finish();
    // Segments are chosen by midpoint, so near a border one from the later piece can start before
    // one from the earlier piece. Equal starts keep the order of the pieces.
    std::stable_sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    QStringList texts;
    for (const auto& s : collected) texts.append(s.text);
    Output out;
    out.text = transcription::removeSpecialTokens(texts.join(QLatin1Char(' ')));
    out.segments = collected;
    co_return out;
}
