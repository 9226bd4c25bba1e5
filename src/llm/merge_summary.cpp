/*
 * Writes the summary of a merged recording with at most two model requests. The first asks for the
 * structured summary. If it fails and the request uses the default merge rules, a second prompt
 * asks for the detailed Markdown alone. Model, effort and language come from one chosen source
 * recording, instructions from the source recordings, and documents and context snapshots from the
 * merged one. Each wait for the model can outlast the recording, so it is looked up again before
 * anything is stored.
 */
#include "llm/merge_summary.h"

#include "library/summary_context.h"
#include "library/versions.h"
#include "llm/answer_text.h"
#include "llm/store_summary_context.h"
#include "llm/store_summary_inputs.h"
#include "platform/dates.h"
#include "platform/numbers.h"
#include "store/library_store.h"

using store::LibraryStore;
using store::RecordingEntity;

namespace llm {

namespace {

// The literals hold umlauts and "ß" as UTF-8, so both texts go through fromUtf8; a Latin-1
// conversion would garble the German one.
QString pick(bool german, const char* de, const char* en) { return QString::fromUtf8(german ? de : en); }

// Takes the end time at the moment of the call, so call it only once the answer is in. With the
// fallback, startedAt is still the start of write(), and the span includes the failed structured
// request.
records::VersionSummaryRunPayload runOf(const llm::LlmService::Selection& selection, const QDateTime& startedAt) {
    records::VersionSummaryRunPayload run;
    run.model = selection.model;
    run.reasoningEffort = selection.reasoningEffort;
    run.startedAt = startedAt;
    run.endedAt = platform::dates::now();
    return run;
}

// Keeps the order of the ids and skips those the store does not find, so the result can be shorter
// than the list or empty.
QList<RecordingEntity> recordingsOf(LibraryStore& store, const QList<QUuid>& ids) {
    QList<RecordingEntity> out;
    for (const QUuid& id : ids) {
        if (auto r = store.recording(id)) out << *r;
    }
    return out;
}

}  // namespace

// Builds plain text from its arguments and reads no store or settings. The comparison with "de" is
// exact: "en", but also "DE" or an empty code, gives the English wording, so callers pass a
// resolved language.
QString MergeSummaryWriter::mergedSummaryPrompt(const QString& language, const QString& title, const QString& instructions,
                                                const QList<DocumentContext>& documents,
                                                const QList<records::SummaryContextReferenceSnapshot>& contextSummaries,
                                                const QList<records::MarkerPayload>& markers, const QString& transcript) {
    const bool de = language == QLatin1String("de");
    const QString none = pick(de, "(keine)", "(none)");
    // An empty section says "(keine)" or "(none)" instead of leaving a bare heading. Only truly
    // empty text counts; blanks stay as they are. Title and transcript do not pass through here.
    const auto orNone = [&](const QString& text) { return text.isEmpty() ? none : text; };
    QStringList blocks;
    for (const auto& d : documents) blocks << LlmService::documentPromptBlock(d, language);
    QStringList markerLines;
    for (const auto& m : markers) {
        markerLines << QStringLiteral("- ") + platform::numbers::doubleDescription(m.relativeSeconds) + QStringLiteral(" s: ") +
                           localDateTime(m.absoluteDate);
    }
    // The answer is stored unparsed as the detailed summary, so the prompt must demand Markdown
    // and nothing else; an introductory sentence would end up in the recording. The language rule
    // claims precedence because the instructions inserted below may be written in, or ask for,
    // another language.
    QString p = pick(de,
                     "Gib ausschließlich die ausführliche Zusammenfassung als Markdown zurück. Schreibe den gesamten Inhalt durchgehend "
                     "auf Deutsch. Alle Überschriften, Unterüberschriften, Tabellen- und Listenbezeichnungen müssen Deutsch sein. "
                     "Erzeuge kein Inhaltsverzeichnis; die App erstellt es automatisch. Diese Sprachvorgabe hat Vorrang vor allen "
                     "anderen Instruktionen.",
                     "Return only the detailed summary as Markdown. Write the entire content consistently in English. All headings, "
                     "subheadings, and table or list labels must be English. Do not create a table of contents; the app builds it "
                     "automatically. This language requirement overrides all other instructions.");
    p += QStringLiteral("\n") + pick(de, "Titel", "Title") + QStringLiteral(": ") + title;
    p += QStringLiteral("\n\n") +
         pick(de, "Systemweite Regeln sowie Aufnahmetyp- und aufnahmebezogene Instruktionen",
              "System-wide, recording type, and recording-specific instructions") +
         QStringLiteral(":\n") + orNone(instructions);
    // Joining an empty document list gives an empty string, which orNone turns into the
    // placeholder.
    p += QStringLiteral("\n\n") + pick(de, "Kontextdokumente", "Context documents") + QStringLiteral(":\n") +
         orNone(blocks.join(QStringLiteral("\n\n")));
    p += QStringLiteral("\n\n") +
         pick(de, "Zusammenfassungen anderer Aufnahmen als Hintergrundkontext", "Summaries of other recordings as background context") +
         QStringLiteral(":\n") + orNone(LlmService::contextSummariesText(contextSummaries, language));
    p += QStringLiteral("\n\n") + pick(de, "Markierungen", "Markers") + QStringLiteral(":\n") + orNone(markerLines.join(QLatin1Char('\n')));
    p += QStringLiteral("\n\n") + pick(de, "Transkription", "Transcript") + QStringLiteral(":\n") + transcript;
    return p;
}

// The request is taken by value so that it survives the suspensions; the store is only referenced
// and must outlive the coroutine. Nothing is returned, so a caller cannot tell a failed request
// from a stored summary.
QCoro::Task<void> MergeSummaryWriter::write(LibraryStore& store, library::merge::JointSummaryRequest request) {
    const QDateTime startedAt = platform::dates::now();
    // If the chosen source no longer exists, all three overrides stay empty: model and effort then
    // fall back to the stored defaults, and the language is left to resolveOutputLanguage in the
    // fallback.
    auto first = store.recording(request.selectionSourceID);
    const std::optional<QString> modelOverride = first ? first->summaryModelOverride() : std::nullopt;
    const std::optional<QString> effortOverride = first ? first->summaryReasoningEffortOverride() : std::nullopt;
    const std::optional<QString> outputLanguage = first ? first->summaryOutputLanguage() : std::nullopt;
    const LlmService::Selection selection = LlmService::resolveSelection(modelOverride, effortOverride);
    // Read once, before the first request, and used for both prompts and for the recorded run, so
    // that the run names the context the model was really given.
    const QList<records::SummaryContextReferenceSnapshot> snapshots = summaryContextSnapshots(store, request.mergedID);

    QString instructions = summaryInstructions(store, recordingsOf(store, request.sourceIDs), true);
    QList<DocumentContext> documents = co_await documentContexts(store, request.mergedID);
    auto summary = co_await m_service.generateSummary(request.transcript, request.title, instructions, documents, snapshots,
                                                      request.markers, selection.model, selection.reasoningEffort, outputLanguage);
    // The recording may have been deleted while the model was working. The lookup must come after
    // the co_await; without a recording there is nothing to write to.
    auto merged = store.recording(request.mergedID);
    if (!merged) co_return;
    if (summary) {
        const GeneratedSummary& s = *summary;
        merged->setCodexModel(selection.model);
        merged->setCodexReasoningEffort(selection.reasoningEffort);
        // The parser hands back the title it was given when the model named none.
        if (s.title && *s.title != request.title) merged->setTitle(s.title);
        merged->setSummary(s.shortSummary);
        merged->setDetailedSummary(s.detailedSummary);
        (void)LibraryStore::writeJSONColumn(*merged, &RecordingEntity::setSummaryBlockSourcesJSON,
                                            LibraryStore::encodeSummaryBlockSourcesJSON(s.summaryBlockSources));
        (void)LibraryStore::writeJSONColumn(*merged, &RecordingEntity::setMarkerTopicsJSON, LibraryStore::encodeMarkerTopicsJSON(s.markerTopics));
        (void)LibraryStore::writeJSONColumn(*merged, &RecordingEntity::setActionItemsJSON, LibraryStore::encodeActionItemsJSON(s.actionItems));
        library::markContextDependentsOutdated(store, {request.mergedID});
        // Comes after the setters, so the recording passed on already carries the new title,
        // summary and model.
        library::recordSummaryRun(store, *merged, QString::fromLatin1(library::kMergeVersion), runOf(selection, startedAt), snapshots);
        co_return;
    }
    // Under other merge rules a failed structured request ends here: the recording keeps its
    // content and no run is recorded.
    if (!request.defaultMergeRules) co_return;

    // The detailed summary alone, with the inputs gathered again.
    instructions = summaryInstructions(store, recordingsOf(store, request.sourceIDs), true);
    // The first request may have taken long, so instructions and documents are read afresh.
    // Selection, language and snapshots stay those from the start.
    documents = co_await documentContexts(store, request.mergedID);
    // The prompt builder needs a definite code, while outputLanguage may be empty; generateSummary
    // accepts the optional as it is.
    const QString language = LlmService::resolveOutputLanguage(outputLanguage);
    const QString prompt = mergedSummaryPrompt(language, request.title, instructions, documents, snapshots, request.markers, request.transcript);
    auto answer = co_await m_service.sendPrompt(prompt, selection.model, selection.reasoningEffort);
    // This second wait needs its own lookup, because the entity found after the first one may be
    // stale by now.
    merged = store.recording(request.mergedID);
    if (!merged) co_return;
    if (answer) {
        merged->setCodexModel(selection.model);
        merged->setCodexReasoningEffort(selection.reasoningEffort);
        // Only the detailed summary and the model fields change here; title, short summary, marker
        // topics and action items keep their values.
        merged->setDetailedSummary(*answer);
        library::recordSummaryRun(store, *merged, QString::fromLatin1(library::kMergeVersion), runOf(selection, startedAt), snapshots);
    } else {
        // Both requests failed. The merge version is still recorded, but without run details or
        // snapshots, since no model produced its content.
        library::recordSummaryRun(store, *merged, QString::fromLatin1(library::kMergeVersion));
    }
}

}  // namespace llm
