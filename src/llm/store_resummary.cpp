// Summarising again: one recording, or the joint summary of a session's tracks. The model answers
// while the main thread goes on, so every recording is looked up again after each wait; one that
// has gone meanwhile is left out.

#include "llm/store_resummary.h"

#include "library/markers.h"
#include "library/processing_queue.h"
#include "library/summary_context.h"
#include "llm/store_summary_context.h"
#include "llm/store_summary_inputs.h"
#include "llm/summary_runs.h"
#include "platform/errors.h"
#include "records/recording_status.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QSet>
#include <algorithm>

using store::LibraryStore;

using llm::LlmService;

using records::ProcessingPhase;
using records::RecordingStatus;
using records::SummaryContextReferenceSnapshot;

namespace llm {

namespace {

using Rec = store::RecordingEntity;

// Runs the summary model again, for one recording or jointly for the tracks of a session that have
// a transcript, and writes results, status, log and a run record to each recording concerned. The
// single run hands over to the joint one when the session has at least two tracks and none lacks a
// transcript. Both keep the same order: refuse if the queue holds a recording, begin the run and
// save the processing state, gather documents and context, await the model, look the recordings up
// again, then write either the results or the failure.
constexpr QLatin1StringView kResummaryStarted{"Neuzusammenfassung gestartet."};
constexpr QLatin1StringView kResummaryWritten{"Neuzusammenfassung erstellt."};
constexpr QLatin1StringView kSessionStarted{"Gemeinsame Sitzungszusammenfassung gestartet."};

platform::Error notFound() { return platform::invalidUpload(QStringLiteral("Aufnahme nicht gefunden.")); }

// The processing job owns the status and the log of a recording it has queued or is processing;
// a summary run would write over both while the job goes on.
bool heldByProcessing(const LibraryStore& store, const QUuid& recordingID) {
    // A store without a processing queue has no jobs, so nothing counts as held.
    const auto* queue = library::processingQueue(store);
    return queue && queue->isScheduled(recordingID);
}

platform::Error busy() { return platform::invalidUpload(QStringLiteral("Die Aufnahme wird gerade verarbeitet.")); }

void sortByStart(QList<Rec>& recordings) {
    // The order matters beyond display: the first track with a transcript later supplies model,
    // title, language and documents. The stable sort keeps tracks with the same start time in the
    // order the store gave them.
    std::stable_sort(recordings.begin(), recordings.end(), [](const Rec& a, const Rec& b) { return a.startedAt() < b.startedAt(); });
}

records::ProcessingLogEntry entry(const QString& phase, const QString& message, const std::optional<QString>& model, const QString& severity,
                         const std::optional<double>& durationSeconds = std::nullopt) {
    records::ProcessingLogEntry e = store::processingLogEntry(platform::dates::now(), phase, message, severity);
    // An entry without a selected model is logged under "Codex".
    e.model = model.value_or(QStringLiteral("Codex"));
    e.durationSeconds = durationSeconds;
    return e;
}

// "Codex-Modell <model>, Reasoning-Level <level>, <n> Kontextdokument(e)" and what follows.
QString configurationLine(const LlmService::Selection& selection, qsizetype documentCount) {
    // With model "m", no effort and 2 documents this gives "Codex-Modell m, Reasoning-Level nicht
    // gesetzt oder nicht unterstützt, 2 Kontextdokument(e)". The end is left open: the single run
    // adds a full stop, the joint run its track count.
    return QStringLiteral("Codex-Modell ") + selection.model.value_or(QStringLiteral("Standard")) + QStringLiteral(", Reasoning-Level ") +
           selection.reasoningEffort.value_or(QStringLiteral("nicht gesetzt oder nicht unterstützt")) + QStringLiteral(", ") +
           QString::number(documentCount) + QStringLiteral(" Kontextdokument(e)");
}

// The summary's results on one recording. The parser gives the title it was handed when the model
// named none; the recording then keeps its own, as it is now.
void writeResults(Rec& r, const llm::GeneratedSummary& s, const std::optional<QString>& titleHandedIn, const LlmService::Selection& selection) {
    // Compares with the title sent to the model, not with the present one. If "Montag" was sent,
    // the user renamed the recording to "Planung" during the wait and "Montag" comes back, the two
    // are equal and "Planung" stays. A title that differs from the one sent replaces whatever the
    // recording has now.
    if (s.title && s.title != titleHandedIn) r.setTitle(s.title);
    r.setCodexModel(selection.model);
    r.setCodexReasoningEffort(selection.reasoningEffort);
    r.setSummary(s.shortSummary);
    r.setDetailedSummary(s.detailedSummary);
    r.setSummaryOutdated(false);
    (void)LibraryStore::writeJSONColumn(r, &Rec::setSummaryBlockSourcesJSON, LibraryStore::encodeSummaryBlockSourcesJSON(s.summaryBlockSources));
    (void)LibraryStore::writeJSONColumn(r, &Rec::setMarkerTopicsJSON, LibraryStore::encodeMarkerTopicsJSON(s.markerTopics));
    (void)LibraryStore::writeJSONColumn(r, &Rec::setActionItemsJSON, LibraryStore::encodeActionItemsJSON(s.actionItems));
}

void showCompleted(Rec& r) {
    store::resetProcessing(r, RecordingStatus::completed, ProcessingPhase::completed);
    r.setProcessingEndedAt(platform::dates::now());
}

// Touches only status, phase, error and end time, so a summary from an earlier run survives a
// failed one.
void showFailed(Rec& r, const QString& message) {
    r.setStatus(RecordingStatus::failed);
    r.setProcessingPhase(ProcessingPhase::failed);
    r.setErrorMessage(message);
    r.setProcessingEndedAt(platform::dates::now());
}

records::VersionSummaryRunPayload summaryRun(const LlmService::Selection& selection, const QDateTime& startedAt, const QDateTime& endedAt) {
    records::VersionSummaryRunPayload run;
    run.model = selection.model;
    run.reasoningEffort = selection.reasoningEffort;
    run.startedAt = startedAt;
    run.endedAt = endedAt;
    return run;
}

double secondsSince(const QDateTime& start) { return platform::dates::secondsBetween(start, platform::dates::now()); }

}  // namespace

QCoro::Task<platform::Expected<GeneratedSummary>> regenerateSummary(LibraryStore& store, LlmService& service, QUuid recordingID) {
    auto asked = store.recording(recordingID);
    if (!asked) co_return notFound();
    QList<Rec> session = store.sessionRecordings(recordingID);
    sortByStart(session);
    // A transcript of nothing but whitespace counts as missing, and one such track is enough to
    // have the asked recording summarised alone.
    const bool everyTrackTranscribed = std::all_of(session.cbegin(), session.cend(), [](const Rec& r) {
        return !platform::text::trimmed(r.transcript().value_or(QString())).isEmpty();
    });
    // Handing over comes before the check for a running job because the joint run makes that check
    // itself, for each track it uses. No finishing job is named here, so none of those tracks is
    // exempt.
    if (session.size() >= 2 && everyTrackTranscribed) co_return co_await summarizeSession(store, service, asked->sessionKey());
    if (heldByProcessing(store, recordingID)) co_return busy();

    Rec r = *asked;
    beginSummaryRun(store, r, ProcessingPhase::summarizing, kResummaryStarted);
    const QDateTime startedAt = platform::dates::now();
    store::resetProcessing(r, RecordingStatus::processing, ProcessingPhase::summarizing);
    // Saved before the first wait, so the stored state already says "processing" while documents
    // are gathered and the model answers. If this save fails, the model is not asked.
    if (auto saved = store.save(); !saved) co_return saved.error();

    const LlmService::Selection selection = LlmService::resolveSelection(r.summaryModelOverride(), r.summaryReasoningEffortOverride());
    const QList<DocumentContext> documents = co_await documentContexts(store, recordingID);
    // Gathering the documents was a wait too, so the entity is replaced before the log is written
    // and the transcript, title and markers are read from it.
    auto current = store.recording(recordingID);
    if (!current) co_return notFound();
    r = *current;
    const QList<SummaryContextReferenceSnapshot> snapshots = summaryContextSnapshots(store, recordingID);
    appendSummaryLogEntry(store, r,
                          entry(ProcessingPhase::summarizing, configurationLine(selection, documents.size()) + QLatin1Char('.'),
                                selection.model, QStringLiteral("info")));

    // Kept as it was sent, because writing the results needs it to tell a title the model chose
    // from one handed back.
    const std::optional<QString> title = r.title();
    const QList<Rec> alone{r};
    const QString instructions = summaryInstructions(store, alone, true);
    auto summary = co_await service.generateSummary(r.transcript().value_or(QString()), title, instructions, documents, snapshots,
                                                    library::loadMarkers(r), selection.model, selection.reasoningEffort,
                                                    r.summaryOutputLanguage());
    current = store.recording(recordingID);
    // With the recording gone there is nowhere to write a result or a failure. The caller gets the
    // model's error if there was one, otherwise "not found".
    if (!current) co_return summary ? notFound() : summary.error();
    r = *current;

    if (!summary) {
        const QString message = summary.errorMessage();
        showFailed(r, message);
        appendSummaryLogEntry(store, r,
                              entry(ProcessingPhase::failed, message, r.codexModel(), QStringLiteral("error"), secondsSince(startedAt)));
        // If the failure cannot be stored either, the caller gets the save error in place of the
        // model's.
        if (auto saved = store.save(); !saved) co_return saved.error();
        co_return summary.error();
    }

    writeResults(r, *summary, title, selection);
    // Holds the ids of the whole session as it was before the waits, not just the recording
    // summarised.
    QSet<QUuid> sessionIDs;
    for (const Rec& t : session) sessionIDs.insert(t.id());
    library::markContextDependentsOutdated(store, sessionIDs);
    showCompleted(r);
    // One end time serves the log entry's duration and the run record, so the two agree.
    const QDateTime endedAt = platform::dates::now();
    appendSummaryLogEntry(store, r,
                          entry(ProcessingPhase::completed, kResummaryWritten, selection.model, QStringLiteral("info"),
                                platform::dates::secondsBetween(startedAt, endedAt)));
    // Comes after results, status and log entry have been set on the recording; the save below
    // then stores all of it together.
    recordSummaryRun(store, r, QStringLiteral("summary"), summaryRun(selection, startedAt, endedAt), snapshots);
    if (auto saved = store.save(); !saved) co_return saved.error();
    co_return std::move(*summary);
}

QCoro::Task<platform::Expected<GeneratedSummary>> summarizeSession(LibraryStore& store, LlmService& service, QUuid sessionID,
                                                                   std::optional<QUuid> finishingJob) {
    QList<Rec> session;
    for (const Rec& r : store.allRecordings()) {
        if (r.sessionKey() == sessionID) session.append(r);
    }
    sortByStart(session);
    QList<Rec> tracks;
    QStringList sections;
    for (const Rec& r : session) {
        // Tracks without text are left out rather than blocking the run: of three tracks with one
        // blank, two are summarised, only those two are written, and the log speaks of 2 tracks.
        const QString text = platform::text::trimmed(promptTranscriptText(r));
        if (text.isEmpty()) continue;
        tracks.append(r);
        sections.append(trackTranscriptSection(r, text));
    }
    if (tracks.size() < 2) {
        co_return platform::invalidUpload(QStringLiteral("Für die gemeinsame Zusammenfassung fehlen noch beide Transkriptspuren."));
    }
    // Without a finishing job the optional is empty and differs from every id, so each track is
    // checked. With one, only that recording is exempt.
    if (std::any_of(tracks.cbegin(), tracks.cend(), [&](const Rec& r) { return r.id() != finishingJob && heldByProcessing(store, r.id()); })) {
        co_return busy();
    }

    // Ids outlive the waits where entities may not; after each wait the tracks are fetched again
    // through them.
    QList<QUuid> ids;
    for (const Rec& t : tracks) ids.append(t.id());
    const QString instructions = summaryInstructions(store, tracks, true);
    QList<records::MarkerPayload> markers;
    for (const Rec& t : tracks) markers += library::loadMarkers(t);
    const QDateTime startedAt = platform::dates::now();
    // The earliest track with a transcript decides for all. Its settings, like the transcript
    // sections, instructions and markers, are read before the first wait, so changes made during
    // the run do not reach it.
    const Rec& first = tracks.first();
    const LlmService::Selection selection = LlmService::resolveSelection(first.summaryModelOverride(), first.summaryReasoningEffortOverride());
    const std::optional<QString> title = first.title();
    const std::optional<QString> language = first.summaryOutputLanguage();

    for (Rec& t : tracks) {
        beginSummaryRun(store, t, ProcessingPhase::summarizing, kSessionStarted);
        store::resetProcessing(t, RecordingStatus::processing, ProcessingPhase::summarizing);
    }
    // One save covers all tracks, after the loop has set each of them to "processing".
    if (auto saved = store.save(); !saved) co_return saved.error();

    // Documents come from the first track alone, whereas the context references below are gathered
    // from all tracks.
    const QList<DocumentContext> documents = co_await documentContexts(store, ids.first());

    // The tracks still there, in their order.
    const auto present = [&] {
        QList<Rec> out;
        for (const QUuid& id : ids) {
            if (auto r = store.recording(id)) out.append(*r);
        }
        return out;
    };
    // Tracks of one session can refer to the same recording. The first snapshot met for a
    // recording is kept and later ones are skipped, so the model gets each reference once.
    QList<SummaryContextReferenceSnapshot> snapshots;
    QSet<QUuid> seen;
    for (const QUuid& id : ids) {
        for (const auto& s : summaryContextSnapshots(store, id)) {
            if (seen.contains(s.recordingID)) continue;
            seen.insert(s.recordingID);
            snapshots.append(s);
        }
    }
    // Merging left the references grouped by track; this puts them in time order. Equal start
    // times are settled by the id's text, so the order does not depend on which track brought a
    // reference in.
    std::stable_sort(snapshots.begin(), snapshots.end(), [](const SummaryContextReferenceSnapshot& a, const SummaryContextReferenceSnapshot& b) {
        if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
        return platform::uuid::toText(a.recordingID) < platform::uuid::toText(b.recordingID);
    });
    // Counts the tracks whose text goes to the model. It stays the same if one is deleted during
    // the run, since that text is still part of the request.
    const QString trackCount = QString::number(tracks.size());
    for (Rec& t : present()) {
        appendSummaryLogEntry(store, t,
                              entry(ProcessingPhase::summarizing,
                                    configurationLine(selection, documents.size()) + QStringLiteral(", ") + trackCount + QStringLiteral(" Audiospuren."),
                                    selection.model, QStringLiteral("info")));
    }

    const QString joined = sections.join(QStringLiteral("\n\n"));
    auto summary = co_await service.generateSummary(joined, title, instructions, documents, snapshots, markers,
                                                    selection.model, selection.reasoningEffort, language);
    // Only tracks that still exist are written. If all have gone, the loops below do nothing and
    // the caller still gets the summary or the model's error.
    QList<Rec> written = present();
    if (!summary) {
        const QString message = summary.errorMessage();
        for (Rec& t : written) {
            showFailed(t, message);
            appendSummaryLogEntry(store, t,
                                  entry(ProcessingPhase::failed, message, t.codexModel(), QStringLiteral("error"), secondsSince(startedAt)));
        }
        if (auto saved = store.save(); !saved) co_return saved.error();
        co_return summary.error();
    }

    const QSet<QUuid> trackIDs(ids.cbegin(), ids.cend());
    // The title sent was the first track's. If the model returns it unchanged, each track keeps
    // its own title; if it names a new one, all of them get it.
    for (Rec& t : written) {
        writeResults(t, *summary, title, selection);
        library::markContextDependentsOutdated(store, trackIDs);
        showCompleted(t);
        // Taken per track, so a track's log entry and run record match each other, while two
        // tracks may differ slightly.
        const QDateTime endedAt = platform::dates::now();
        appendSummaryLogEntry(store, t,
                              entry(ProcessingPhase::completed,
                                    QStringLiteral("Gemeinsame Sitzungszusammenfassung aus ") + trackCount + QStringLiteral(" Audiospuren erstellt."),
                                    selection.model, QStringLiteral("info"), platform::dates::secondsBetween(startedAt, endedAt)));
        recordSummaryRun(store, t, QStringLiteral("session_summary"), summaryRun(selection, startedAt, endedAt), snapshots);
    }
    // A single save after the loop stores the results of all tracks.
    if (auto saved = store.save(); !saved) co_return saved.error();
    co_return std::move(*summary);
}

}  // namespace llm
