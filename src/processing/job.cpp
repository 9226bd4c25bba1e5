/*
 * Runs one recording through transcription, speaker recognition, summary and completion, as a
 * chain of coroutines on a Job object. A stage leaves its results in the job's members for the
 * next one and returns an error, or nothing, to run(), which stops at the first error and hands it
 * to the handler that fails or requeues the recording. The store can be destroyed while a stage is
 * suspended, so the coroutines hold a QPointer to it and test that before touching the store
 * again. installProcessingJob connects this to the queue, which is told when a job has ended. The
 * functions at the end carry speaker names given by the user over to the segments and labels of a
 * new run.
 */
#include "processing/job.h"

#include "platform/errors.h"
#include "processing/notifications.h"
#include "processing/progress.h"
#include "processing/queue.h"
#include "processing/speaker_recognition.h"

#include "library/audio_files.h"
#include "library/markers.h"
#include "library/summary_context.h"
#include "library/versions.h"
#include "llm/llm_service.h"
#include "llm/store_resummary.h"
#include "llm/store_summary_context.h"
#include "llm/store_summary_inputs.h"
#include "records/model_choice.h"
#include "speakers/profiler_settings.h"
#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"
#include "transcription/catalogue.h"

#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/text.h"

#include <QPointer>
#include <QSet>
#include <QTimer>
#include <cmath>
#include <exception>

using store::LibraryStore;

using llm::LlmService;

using records::ProcessingPhase;
using records::TranscriptSegmentPayload;
using records::TranscriptionModelSelectionPayload;
using records::VersionSummaryRunPayload;

namespace processing {

namespace {

using Rec = store::RecordingEntity;

constexpr QLatin1StringView kAudioMissing{"Die lokale Audiodatei ist nicht vorhanden."};
// Fills the model field of the speaker stage's log entries and of its stored progress, where the
// other stages put a model name.
constexpr QLatin1StringView kSpeakerStage{"Sprechererkennung"};
constexpr QLatin1StringView kInfo{"info"};
constexpr QLatin1StringView kWarning{"warning"};
constexpr QLatin1StringView kError{"error"};

// One model to run. An empty modelID is passed to the engine as no model at all, and a missing
// language stands for automatic detection in the label.
struct RunModel {
    QString modelID;
    std::optional<QString> language;
};

double secondsSince(const QDateTime& start) { return platform::dates::secondsBetween(start, platform::dates::now()); }

bool isTrashed(const Rec& r) { return r.lifecycleState() == QLatin1String("trashed"); }

// Rounds to whole milliseconds so that times can be compared as text: 1.2346 s becomes 1235. Two
// doubles that differ only by a tiny rounding error normally give the same key this way.
qint64 millis(double seconds) { return static_cast<qint64>(std::llround(seconds * 1000.0)); }

// The segment without its label: what a segment of the previous run is matched by when the
// labels may have changed.
QString unlabelledKey(const TranscriptSegmentPayload& s) {
    // The separator keeps neighbouring fields from running together. A segment of model m from 1.5
    // s to 2 s gives m, 1500, 2000 and its text, while a missing end is written as null and so
    // differs from an end at 0.
    const QChar sep(0x1F);
    return s.model.value_or(QString()) + sep + QString::number(millis(s.start)) + sep +
           (s.end ? QString::number(millis(*s.end)) : QStringLiteral("null")) + sep + s.text;
}

// What one job carries from stage to stage.
class Job {
public:
    // Engines the caller left unset are replaced by the real ones here, so the stages can call
    // them without testing for null.
    Job(LibraryStore& store, QUuid id, platform::TaskHandle task, JobEngines engines)
        : m_store(store), m_id(id), m_task(std::move(task)), m_engines(std::move(engines)) {
        if (!m_engines.transcribe) m_engines.transcribe = &transcription::transcribe;
        if (!m_engines.defaultModels) m_engines.defaultModels = &records::models::defaultTranscriptionModels;
        m_llm = m_engines.llm ? m_engines.llm : &LlmService::shared();
    }

    // Runs the stages in order. A stage that returns no error has either succeeded or set m_ended,
    // and both an error and m_ended keep the later stages from starting. The store is tested after
    // each stage because handle() and the next stage use it at once; when it has gone, the job
    // ends silently.
    QCoro::Task<void> run() {
        QPointer<LibraryStore> alive(&m_store);
        auto r = m_store.recording(m_id);
        if (!r) co_return;
        m_recording = *r;
        std::optional<platform::Error> error = co_await transcribe();
        if (!alive) co_return;
        if (!error && !m_ended) error = co_await recogniseSpeakers();
        if (!alive) co_return;
        if (!error && !m_ended) error = co_await summarise();
        if (!alive) co_return;
        if (!error && !m_ended) error = co_await complete();
        if (!alive) co_return;
        if (error) handle(*error);
    }

private:
    // Asked after suspensions and before results are written. The error it returns travels up
    // through run() to handle(), which puts the recording back to queued instead of failing it.
    std::optional<platform::Error> cancellationCheck() const {
        if (m_task.isCancelled()) return platform::cancelled();
        return std::nullopt;
    }
    // The recording as stored now; the job's own handle when it has gone from the store.
    Rec& current() {
        // The returned reference is to m_recording itself. One taken earlier therefore stays valid
        // and shows the newer handle once a later call, such as the one inside log(), has
        // refreshed it.
        if (auto r = m_store.recording(m_id)) m_recording = *r;
        return m_recording;
    }
    void log(const QString& phase, const QString& message, const LogDetails& details, const QString& severity) {
        appendProcessingLogEntry(m_store, current(), phase, message, details, severity);
    }
    // For saves whose loss must not stop the run: the failure goes to the application log and the
    // caller carries on.
    void saveIgnoringFailure(const char* what) {
        if (auto s = m_store.save(); !s) qCWarning(lcProcessing) << what << s.errorMessage();
    }

    // ---- Transcription -------------------------------------------------------------------------

    QList<RunModel> runModels(const Rec& r, std::optional<platform::Error>& error) const {
        // The recording's own selections win, then its primary model, then the defaults. A column
        // that cannot be decoded counts as having no selections and so falls through to the next
        // source.
        const auto selections = store::json::decodeColumn<QList<TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON())
                                    .value_or(QList<TranscriptionModelSelectionPayload>{});
        QList<RunModel> models;
        if (!selections.isEmpty()) {
            for (const auto& s : selections) {
                if (s.enabled) models.append({s.modelID, s.language});
            }
            // Selections that exist but are all disabled are a decision by the user, so they end
            // in an error and do not fall back to the defaults.
            if (models.isEmpty()) error = platform::commandFailed(QStringLiteral("Für diese Aufnahme ist kein Transkriptionsmodell aktiviert."));
            return models;
        }
        if (auto primary = r.primaryTranscriptionModel(); primary && !primary->isEmpty()) return {{*primary, std::nullopt}};
        for (const auto& s : m_engines.defaultModels()) models.append({s.modelID, s.language});
        return models;
    }

    // Runs the models one after the other and collects their output in m_transcripts and
    // m_segments. Nothing of it is written to the recording here, so a failure in the second model
    // leaves the transcript of an earlier run in place.
    QCoro::Task<std::optional<platform::Error>> transcribe() {
        QPointer<LibraryStore> alive(&m_store);
        auto audio = library::audioFilePath(m_store, m_id);
        if (!audio) {
            // The recording is failed right here and no error is returned. m_ended then stops
            // run() without a call to handle(), which would otherwise fail it a second time.
            if (auto* queue = Queue::of(m_store)) queue->fail(m_recording, kAudioMissing);
            m_ended = true;
            co_return std::nullopt;
        }
        m_audioPath = *audio;
        std::optional<platform::Error> error;
        m_models = runModels(m_recording, error);
        if (error) co_return error;

        QStringList labels;
        for (const auto& m : m_models) labels.append(transcriptionModelLabel(m.modelID, m.language));
        log(ProcessingPhase::transcribing,
            QStringLiteral("Transkription mit %1 Modell(en) gestartet: %2.").arg(m_models.size()).arg(labels.join(QStringLiteral(", "))),
            LogDetails{}, kInfo);
        // A model counts for 100 units, so three models give a total of 300; the index passed
        // along below tells which of them is reporting.
        const int total = static_cast<int>(m_models.size()) * 100;

        for (int index = 0; index < m_models.size(); ++index) {
            if (auto c = cancellationCheck()) co_return c;
            const RunModel model = m_models[index];
            const QString displayName = records::models::modelDisplayName(model.modelID);
            // Log entries name the canonical id the service runs under, which is also the key of
            // the run's transcript, so that the version's runs find their times.
            const QString canonical = transcription::canonicalModelID(
                model.modelID.isEmpty() ? QString::fromLatin1(transcription::kDefaultTranscriptionModel) : model.modelID);
            const QDateTime started = platform::dates::now();
            log(ProcessingPhase::transcribing, QStringLiteral("Modellverarbeitung gestartet."), LogDetails{displayName, canonical}, kInfo);

            std::function<void(int)> progress = postModelProgress(m_store, m_id, total, index, model.modelID);
            // The engine gets no model id when the stored one is empty, while the log entries
            // already name the default model through the canonical id.
            const std::optional<QString> modelArgument = model.modelID.isEmpty() ? std::nullopt : std::optional<QString>(model.modelID);
            const platform::CancellationToken cancel = m_task.token();
            auto result = co_await m_engines.transcribe(m_audioPath, modelArgument, model.language, progress, cancel);
            if (!alive) co_return std::nullopt;
            // Cancellation is tested before the result, so an engine that answers a cancelled
            // request with some other error still leads to a requeued recording and not to a
            // failed one.
            if (auto c = cancellationCheck()) co_return c;
            if (!result) co_return result.error();

            m_transcripts.append(records::TranscriptPayload{result->model, result->text, std::nullopt});
            m_segments += result->segments;
            // The id reported by the engine is preferred, since the transcript was stored under it
            // just above; the canonical id fills in only when the engine named none.
            log(ProcessingPhase::transcribing, QStringLiteral("Transkription abgeschlossen (%1 Segmente).").arg(result->segments.size()),
                LogDetails{displayName, result->model.isEmpty() ? canonical : result->model, 100, secondsSince(started)}, kInfo);
        }
        co_return std::nullopt;
    }

    // ---- Speaker recognition -----------------------------------------------------------------

    QCoro::Task<std::optional<platform::Error>> recogniseSpeakers() {
        // Labels the collected segments, then writes transcripts, segments and speaker names to
        // the recording together. Until that last part the recording still holds the previous
        // run's segments, which are needed to carry names over.
        QPointer<LibraryStore> alive(&m_store);
        const QDateTime started = platform::dates::now();
        log(ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung gestartet."), LogDetails{kSpeakerStage}, kInfo);
        Rec& r = current();
        r.setProcessingPhase(ProcessingPhase::diarizing);
        r.setProcessingCurrent(0);
        r.setProcessingTotal(100);
        r.setProcessingModel(kSpeakerStage);
        saveIgnoringFailure("speaker stage not saved:");

        std::function<void(int)> progress = postDiarizationProgress(m_store, m_id);
        QList<TranscriptSegmentPayload> labelled;
        std::optional<platform::Error> failure;
        try {
            // A failed recognition gives the segments back unlabelled; only a cancellation throws.
            labelled = co_await speakerRecognition().diarize(m_audioPath, m_segments, progress, false);
        } catch (const std::exception& e) {
            // The exception is kept as a value so that the store and cancellation checks below
            // come first. A throw caused by cancelling then ends as a cancellation and not as a
            // failed run.
            failure = platform::commandFailed(QString::fromUtf8(e.what()));
        }
        if (!alive) co_return std::nullopt;
        if (auto c = cancellationCheck()) co_return c;
        if (failure) co_return failure;

        // Counts distinct labels for the log entry. Segments without a speaker are left out, so an
        // unlabelled result reports 0.
        QSet<QString> speakers;
        for (const auto& s : labelled) {
            if (s.speaker) speakers.insert(*s.speaker);
        }
        log(ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung abgeschlossen (%1 erkannte Sprecher).").arg(speakers.size()),
            LogDetails{kSpeakerStage, std::nullopt, 100, secondsSince(started)}, kInfo);

        // From here to the stored segments nothing suspends: the previous segments are read and
        // replaced with no other work in between.
        Rec& rec = current();
        // The recording's primary model stays primary if it was among the models just run;
        // otherwise the first model of this run takes its place.
        QString candidate = m_models.first().modelID;
        for (const auto& m : m_models) {
            if (rec.primaryTranscriptionModel() && m.modelID == *rec.primaryTranscriptionModel()) {
                candidate = m.modelID;
                break;
            }
        }
        // If the candidate has no transcript under its id, the first transcript's model becomes
        // primary. The lookup on the next line relies on this: the id is either one just found or
        // one taken from an existing transcript.
        const QString primary = llm::transcriptForModel(m_transcripts, candidate) ? candidate : m_transcripts.first().model;
        const QString primaryText = llm::transcriptForModel(m_transcripts, primary)->text;
        // The summary works on the text of the transcripts of all models, whereas the recording's
        // plain transcript field gets the primary one alone.
        m_transcriptText = llm::transcriptTextForModels(m_transcripts);

        // Must be read before setSegmentsJSON below replaces the column, because both name
        // functions compare the old segments with the new ones.
        const auto previous = store::json::decodeColumn<QList<TranscriptSegmentPayload>>(rec.segmentsJSON())
                                  .value_or(QList<TranscriptSegmentPayload>{});
        const QList<TranscriptSegmentPayload> stored = carryOverManualSpeakerNames(previous, labelled);
        const auto names = store::json::decodeColumn<QMap<QString, QString>>(rec.speakerNamesJSON(), "{}");

        if (auto c = cancellationCheck()) co_return c;
        // Both columns are encoded before the first setter runs. If one cannot be encoded, the
        // recording keeps its old transcript and segments together and does not end up with a mix
        // of two runs.
        auto transcriptsText = LibraryStore::encodeTranscriptsJSON(m_transcripts);
        auto segmentsText = LibraryStore::encodeSegmentsJSON(stored);
        if (!transcriptsText) co_return transcriptsText.error();
        if (!segmentsText) co_return segmentsText.error();
        rec.setTranscript(primaryText);
        rec.setTranscriptsJSON(*transcriptsText);
        rec.setSegmentsJSON(*segmentsText);
        rec.setPrimaryTranscriptionModel(primary);
        // The names are keyed by speaker label, and a new run may give the same voice another
        // label, so the keys have to be translated. A column that cannot be decoded, or is empty,
        // is left untouched.
        if (names && !names->isEmpty()) {
            const QMap<QString, QString> renamed = speakerNamesForNewLabels(*names, previous, stored);
            if (renamed != *names) rec.setSpeakerNamesJSON(LibraryStore::encodeSpeakerNamesJSON(renamed));
        }
        log(ProcessingPhase::transcribing,
            QStringLiteral("Transkripte und Segmente gespeichert (%1 Modelltranskript(e), %2 Segmente).").arg(m_transcripts.size()).arg(stored.size()),
            LogDetails{primary}, kInfo);
        co_return std::nullopt;
    }

    // ---- Summary ---------------------------------------------------------------------------

    struct Inputs {
        std::optional<QString> title;
        QString instructions;
        QList<records::MarkerPayload> markers;
        std::optional<QString> language;
    };
    // Called directly before a model request, after the documents have been awaited, so that a
    // title, marker or instruction changed during that wait still reaches the prompt.
    Inputs inputs() {
        Rec& r = current();
        const QList<Rec> alone{r};
        return Inputs{r.title(), llm::summaryInstructions(m_store, alone, true), library::loadMarkers(r), r.summaryOutputLanguage()};
    }
    void markDependentsOutdated() {
        QSet<QUuid> ids;
        for (const Rec& t : m_store.sessionRecordings(m_id)) ids.insert(t.id());
        // The recording's own id is added separately, so it is in the set whatever the session
        // lookup returned; the set absorbs a duplicate.
        ids.insert(m_id);
        library::markContextDependentsOutdated(m_store, ids);
    }
    VersionSummaryRunPayload summaryRun(const LlmService::Selection& selection, const QDateTime& started, const QDateTime& ended) const {
        VersionSummaryRunPayload run;
        run.model = selection.model;
        run.reasoningEffort = selection.reasoningEffort;
        run.startedAt = started;
        run.endedAt = ended;
        return run;
    }

    // Tries the structured summary first and a Markdown-only one if that fails. When both fail, it
    // logs an error entry but returns none: the run still completes, with m_summaryRun left empty.
    // Only a cancellation or the failed save before the first request is returned as an error.
    QCoro::Task<std::optional<platform::Error>> summarise() {
        QPointer<LibraryStore> alive(&m_store);
        Rec& r = current();
        r.setProcessingCurrent(0);
        r.setProcessingTotal(0);
        r.setProcessingPhase(ProcessingPhase::summarizing);
        const QDateTime started = platform::dates::now();
        // Resolved once for both attempts, so the request, the log entries of a successful summary
        // and the stored model fields agree even if the user changes the override meanwhile.
        const LlmService::Selection selection = LlmService::resolveSelection(r.summaryModelOverride(), r.summaryReasoningEffortOverride());
        const QString modelLabel = selection.model.value_or(QStringLiteral("Codex"));
        const std::optional<QString> codexModelBefore = r.codexModel();
        const std::optional<QString> titleAtStart = r.title();
        int readyDocuments = 0;
        for (const auto& d : m_store.contextDocuments(m_id)) {
            if (d.status == QLatin1String("ready")) ++readyDocuments;
        }
        records::ProcessingLogEntry startEntry = store::processingLogEntry(
            platform::dates::now(), ProcessingPhase::summarizing,
            QStringLiteral("Zusammenfassung gestartet mit Reasoning-Level %1; %2 erfolgreich analysierte Kontextdokument(e) verfügbar.")
                .arg(selection.reasoningEffort.value_or(QStringLiteral("nicht gesetzt oder nicht unterstützt")))
                .arg(readyDocuments),
            kInfo);
        startEntry.model = modelLabel;
        store::appendProcessingLogEntry(r, startEntry);
        // Unlike in the speaker stage, a failed save is returned here and ends the run before a
        // summary is requested.
        if (auto saved = m_store.save(); !saved) co_return saved.error();
        if (auto c = cancellationCheck()) co_return c;

        // Structured summary.
        QString structuredFailure;
        {
            QList<llm::DocumentContext> documents = co_await llm::documentContexts(m_store, m_id);
            if (!alive) co_return std::nullopt;
            // Taken after the documents have arrived and passed to the request with no suspension
            // in between, so the snapshots describe what the model was given. They stay in a
            // member because complete() records them with the version.
            m_contextSnapshots = llm::summaryContextSnapshots(m_store, m_id);
            if (auto c = cancellationCheck()) co_return c;
            Inputs in = inputs();
            const platform::CancellationToken cancel = m_task.token();
            auto summary = co_await m_llm->generateSummary(m_transcriptText, in.title, in.instructions, documents, m_contextSnapshots,
                                                           in.markers, selection.model, selection.reasoningEffort, in.language, cancel);
            if (!alive) co_return std::nullopt;
            if (summary) {
                // Last chance to cancel before the first setter; from here to the end of the block
                // nothing suspends.
                if (auto c = cancellationCheck()) co_return c;
                Rec& rec = current();
                rec.setCodexModel(selection.model);
                rec.setCodexReasoningEffort(selection.reasoningEffort);
                // A title the user changed while the model wrote stays; the parser hands back the
                // title it was given when the model named none.
                if (summary->title && summary->title != in.title && rec.title() == titleAtStart) rec.setTitle(summary->title);
                rec.setSummary(summary->shortSummary);
                rec.setDetailedSummary(summary->detailedSummary);
                rec.setSummaryOutdated(false);
                (void)LibraryStore::writeJSONColumn(rec, &Rec::setSummaryBlockSourcesJSON,
                                                    LibraryStore::encodeSummaryBlockSourcesJSON(summary->summaryBlockSources));
                (void)LibraryStore::writeJSONColumn(rec, &Rec::setMarkerTopicsJSON, LibraryStore::encodeMarkerTopicsJSON(summary->markerTopics));
                (void)LibraryStore::writeJSONColumn(rec, &Rec::setActionItemsJSON, LibraryStore::encodeActionItemsJSON(summary->actionItems));
                markDependentsOutdated();
                const QDateTime ended = platform::dates::now();
                // Set only once a summary has been written. complete() reads its presence as the
                // sign that this run has a summary to record.
                m_summaryRun = summaryRun(selection, started, ended);
                log(ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung, Marker-Themen und Aufgaben erstellt."),
                    LogDetails{modelLabel, std::nullopt, std::nullopt, platform::dates::secondsBetween(started, ended)}, kInfo);
                co_return std::nullopt;
            }
            // A cancelled request must not start the fallback, which would send a second request
            // for a job the user has stopped. Other errors go on to the fallback, with their text
            // in the log.
            if (platform::isCancellation(summary.error())) co_return summary.error();
            structuredFailure = summary.errorMessage();
        }

        // The Markdown-only fallback.
        log(ProcessingPhase::summarizing, QStringLiteral("Strukturierte Zusammenfassung fehlgeschlagen: ") + structuredFailure,
            LogDetails{codexModelBefore.value_or(QStringLiteral("Codex"))}, kWarning);
        if (auto c = cancellationCheck()) co_return c;
        // Documents, snapshots and inputs are gathered again, since the first attempt may have
        // taken long and the context may have changed during it.
        QList<llm::DocumentContext> documents = co_await llm::documentContexts(m_store, m_id);
        if (!alive) co_return std::nullopt;
        m_contextSnapshots = llm::summaryContextSnapshots(m_store, m_id);
        if (auto c = cancellationCheck()) co_return c;
        Inputs in = inputs();
        const platform::CancellationToken cancel = m_task.token();
        auto detailed = co_await m_llm->generateDetailedSummary(m_transcriptText, in.title, in.instructions, documents, m_contextSnapshots,
                                                                in.markers, selection.model, selection.reasoningEffort, in.language, cancel);
        if (!alive) co_return std::nullopt;
        if (auto c = cancellationCheck()) co_return c;
        if (!detailed) {
            if (platform::isCancellation(detailed.error())) co_return detailed.error();
            // Nothing new was written: the earlier detailed summary stands rather than an empty one.
            log(ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung konnte nicht erstellt werden: ") + detailed.errorMessage(),
                LogDetails{codexModelBefore.value_or(QStringLiteral("Codex")), std::nullopt, std::nullopt, secondsSince(started)}, kError);
            co_return std::nullopt;
        }
        Rec& rec = current();
        rec.setCodexModel(selection.model);
        rec.setCodexReasoningEffort(selection.reasoningEffort);
        // The fallback yields one text, so only the detailed summary is replaced. The short
        // summary, block sources, marker topics and action items keep the values they had.
        rec.setDetailedSummary(*detailed);
        rec.setSummaryOutdated(false);
        markDependentsOutdated();
        const QDateTime ended = platform::dates::now();
        m_summaryRun = summaryRun(selection, started, ended);
        log(ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung über den vereinfachten Fallback erstellt."),
            LogDetails{modelLabel, std::nullopt, std::nullopt, platform::dates::secondsBetween(started, ended)}, kWarning);
        co_return std::nullopt;
    }

    // ---- Completion ------------------------------------------------------------------------

    QCoro::Task<std::optional<platform::Error>> complete() {
        QPointer<LibraryStore> alive(&m_store);
        if (auto c = cancellationCheck()) co_return c;
        Rec& r = current();
        const QDateTime now = platform::dates::now();
        r.setProcessingEndedAt(now);
        std::optional<double> duration;
        // Without a stored start time the closing log entry simply has no duration.
        if (r.processingStartedAt()) duration = platform::dates::secondsBetween(*r.processingStartedAt(), now);
        log(ProcessingPhase::completed, QStringLiteral("Verarbeitung vollständig abgeschlossen."),
            LogDetails{std::nullopt, std::nullopt, std::nullopt, duration}, kInfo);
        Rec& rec = current();
        // Failed summary attempts fill m_contextSnapshots too, so the references are passed on
        // only when a summary was really written.
        const auto references = m_summaryRun ? std::optional(m_contextSnapshots) : std::nullopt;
        library::recordSummaryRun(m_store, rec, QString::fromLatin1(library::kTranscriptionVersion), m_summaryRun, references);
        store::resetProcessing(rec, records::RecordingStatus::completed, ProcessingPhase::completed, rec.errorMessage());
        // If this save fails, m_completed is still false, and handle() therefore fails the
        // recording through the queue.
        if (auto saved = m_store.save(); !saved) co_return saved.error();
        // The run is complete from here on: a late cancellation or a move to the trash only
        // skips the notices (queuing it again would run it a second time, with a second version).
        m_completed = true;

        if (speakers::speakerProfilingEnabled()) speakerRecognition().scheduleProfileAnalysis(m_store, m_id);
        // A recording whose session id is its own id, or that has none, gets no joint summary. A
        // failure here is only logged, because the recording itself is already complete.
        if (const auto session = rec.sessionID(); session && *session != m_id) {
            auto joint = co_await llm::summarizeSession(m_store, *m_llm, *session, m_id);
            if (!alive) co_return std::nullopt;
            if (!joint) qCInfo(lcProcessing) << "joint session summary not written:" << joint.errorMessage();
        }
        if (m_task.isCancelled()) co_return std::nullopt;

        // Looked up afresh because the joint summary may have suspended for long. The audio goes
        // only if the recording is not in the trash, the option is set, with unset counting as
        // off, and there is transcript text to keep in its place.
        if (auto a = m_store.recording(m_id); a && !isTrashed(*a) && a->deleteAudioAfterProcessing().value_or(false) &&
                                              library::hasTranscriptText(*a)) {
            platform::Status removed = library::deleteAudioFiles(m_store, *a);
            if (removed) removed = m_store.save();
            // Reached both when the deletion failed and when it worked but the save after it did
            // not.
            if (!removed) {
                appendProcessingLogEntry(m_store, *a, ProcessingPhase::completed,
                                         QStringLiteral("Audio-Löschung fehlgeschlagen und wird erneut versucht: ") + removed.errorMessage(),
                                         LogDetails{}, kError);
            }
        }
        Rec& last = current();
        if (isTrashed(last) || m_task.isCancelled()) co_return std::nullopt;
        QPointer<LibraryStore> weak(&m_store);
        const Rec finished = last;
        // The notice runs later from the event loop, when this job may no longer exist. The lambda
        // therefore captures a weak store pointer and its own copy of the recording handle, and no
        // member of the job.
        QTimer::singleShot(0, &m_store, [weak, finished] {
            if (weak) notifyProcessingFinished(*weak, finished);
        });
        co_return std::nullopt;
    }

    // ---- The error handler -------------------------------------------------------------------

    void handle(const platform::Error& error) {
        if (m_completed) return;
        // An error that arrives while the task is cancelled counts as a result of the
        // cancellation, whatever its kind: a network error after the user pressed stop requeues
        // the recording and does not fail it.
        if (platform::isCancellation(error) || m_task.isCancelled()) {
            cancelled();
            return;
        }
        if (auto* queue = Queue::of(m_store)) queue->fail(current(), error.message);
    }

    void cancelled() {
        // Asks the store directly and not through current(), which would fall back to the old
        // handle: a recording that has been removed must not be written to.
        auto r = m_store.recording(m_id);
        if (!r) return;
        const bool trashed = isTrashed(*r);
        r->setProcessingEndedAt(platform::dates::now());
        // The status becomes queued in both cases; the phase tells a trashed recording (cancelled)
        // from one that is to run again (queued).
        store::resetProcessing(*r, records::RecordingStatus::queued, trashed ? ProcessingPhase::cancelled : ProcessingPhase::queued);
        appendProcessingLogEntry(m_store, *r, ProcessingPhase::cancelled,
                                 trashed ? QStringLiteral("Verarbeitung abgebrochen; die Aufnahme bleibt im Papierkorb.")
                                         : QStringLiteral("Verarbeitung abgebrochen und zur späteren Fortsetzung vorgemerkt."),
                                 LogDetails{}, kWarning, false);
        saveIgnoringFailure("cancellation not saved:");
        if (trashed) return;
        // Back into the queue only while the audio file is still there, since transcribe() would
        // fail the recording without it.
        if (library::audioFilePath(m_store, m_id)) {
            if (auto* queue = Queue::of(m_store)) queue->putFirst(m_id);
        }
    }

    // A plain reference that dangles once the store is destroyed. After a suspension it may be
    // used only when the coroutine's own QPointer still holds.
    LibraryStore& m_store;
    QUuid m_id;
    platform::TaskHandle m_task;
    JobEngines m_engines;
    // Not owned: either the service handed in with the engines or the shared one.
    LlmService* m_llm = nullptr;
    Rec m_recording;
    bool m_ended = false;      // the job ended by itself (failed before any stage ran)
    bool m_completed = false;  // "completed" is saved
    QString m_audioPath;
    QList<RunModel> m_models;
    QList<records::TranscriptPayload> m_transcripts;
    // The segments of all models, one model after the other, without the labels that
    // recogniseSpeakers() adds to its own copy.
    QList<TranscriptSegmentPayload> m_segments;
    QString m_transcriptText;
    std::optional<VersionSummaryRunPayload> m_summaryRun;
    QList<records::SummaryContextReferenceSnapshot> m_contextSnapshots;
};

// The parameters are taken by value so that they live in the coroutine's frame, after the timer
// callback that started it has returned. The queue hears of the end whether the run completed,
// failed or was cancelled, provided the store still exists.
QCoro::Task<void> runQueuedJob(QPointer<LibraryStore> store, QUuid id, platform::TaskHandle task, JobEngines engines) {
    if (!store) co_return;
    co_await processRecording(*store, id, task, std::move(engines));
    if (!store) co_return;
    if (auto* queue = Queue::of(*store)) queue->jobEnded(id);
}

}  // namespace

QCoro::Task<void> processRecording(LibraryStore& store, QUuid recordingID, platform::TaskHandle task, JobEngines engines) {
    // The job lives in this coroutine's frame and so lasts until run() has finished, across all
    // its suspensions.
    Job job(store, recordingID, std::move(task), std::move(engines));
    co_await job.run();
}

void installProcessingJob(LibraryStore& store, Queue& queue, JobEngines engines) {
    QPointer<LibraryStore> weak(&store);
    // The engines are copied for each job, so one installation can start many. The store is the
    // timer's context object: if it is destroyed before the timer fires, Qt drops the call.
    queue.setJob([weak, engines](const QUuid& id, const platform::TaskHandle& task) {
        // The job starts from the event loop, not inside the enqueue that made it due.
        QTimer::singleShot(0, weak.data(), [weak, id, task, engines] { runQueuedJob(weak, id, task, engines); });
    });
}

QString transcriptionModelLabel(const QString& modelID, const std::optional<QString>& language) {
    // A missing language, an empty one and "auto" all read as automatic detection, while "de" is
    // shown as it stands in the brackets.
    const bool automatic = !language || language->isEmpty() || *language == QLatin1String("auto");
    return records::models::modelDisplayName(modelID) + QStringLiteral(" (") +
           (automatic ? QStringLiteral("automatische Spracherkennung") : *language) + QLatin1Char(')');
}

QString segmentIdentityKey(const TranscriptSegmentPayload& s) {
    // Adds the label to the key, so the same words under another speaker are a different segment.
    // A missing speaker and an empty one give the same key.
    return unlabelledKey(s) + QChar(0x1F) + s.speaker.value_or(QString());
}

// A manual name moves to a new segment only if its key is unique on both sides: one named old
// segment and one new segment. If two new segments share the key of an old one named Anna, neither
// gets the name, as it cannot be told which was meant.
QList<TranscriptSegmentPayload> carryOverManualSpeakerNames(const QList<TranscriptSegmentPayload>& previous,
                                                            const QList<TranscriptSegmentPayload>& labelled) {
    QHash<QString, QStringList> names;
    for (const auto& s : previous) {
        if (s.manualSpeakerName && !s.manualSpeakerName->isEmpty()) names[segmentIdentityKey(s)].append(*s.manualSpeakerName);
    }
    QHash<QString, int> counts;
    for (const auto& s : labelled) counts[segmentIdentityKey(s)] += 1;
    QList<TranscriptSegmentPayload> out;
    out.reserve(labelled.size());
    for (TranscriptSegmentPayload s : labelled) {
        const QString key = segmentIdentityKey(s);
        const QStringList& n = names[key];
        // The field is assigned in either case, so a name the labelled segment might already carry
        // is cleared when nothing matches.
        s.manualSpeakerName = counts.value(key) == 1 && n.size() == 1 ? std::optional<QString>(n.first()) : std::nullopt;
        out.append(std::move(s));
    }
    return out;
}

// Translates label names through segments that stayed the same. If S1 was called Anna and an old
// S1 segment now carries S2, the result maps S2 to Anna. If segments of S2 lead to both Anna and
// Ben, S2 gets no name.
QMap<QString, QString> speakerNamesForNewLabels(const QMap<QString, QString>& names, const QList<TranscriptSegmentPayload>& previous,
                                                const QList<TranscriptSegmentPayload>& labelled) {
    // Old segments by what they said where; a key two old segments share matches nothing.
    QHash<QString, std::optional<QString>> oldLabel;
    QSet<QString> ambiguous;
    for (const auto& s : previous) {
        const QString key = unlabelledKey(s);
        if (oldLabel.contains(key)) ambiguous.insert(key);
        oldLabel.insert(key, s.speaker);
    }
    bool matched = false;
    QHash<QString, QSet<QString>> candidates;
    for (const auto& s : labelled) {
        const QString key = unlabelledKey(s);
        if (!oldLabel.contains(key) || ambiguous.contains(key)) continue;
        // Set before the labels are looked at: a segment found again counts as a match even if one
        // side has no speaker.
        matched = true;
        const auto& old = oldLabel.value(key);
        if (!s.speaker || !old) continue;
        // A label without a name gives an empty string and is ignored. Trimming first makes "Anna"
        // and "Anna " one candidate and not two that rule each other out.
        const QString name = platform::text::trimmed(names.value(*old));
        if (!name.isEmpty()) candidates[*s.speaker].insert(name);
    }
    // With no segment in common there is nothing to translate by, and the names stay as they are.
    // After one match the map is built from the candidates alone, so old labels are not kept.
    if (!matched) return names;
    QMap<QString, QString> out;
    for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
        if (it.value().size() == 1) out.insert(it.key(), *it.value().cbegin());
    }
    return out;
}

}  // namespace processing
