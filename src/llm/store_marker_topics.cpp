// What was being discussed at each marker of a recording, asked of the language model and stored
// with the recording.

#include "llm/store_marker_topics.h"

#include "library/markers.h"
#include "llm/llm_service.h"
#include "llm/store_summary_inputs.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "store/library_store.h"

namespace {

// Asks the language model what was discussed at each marker and stores the answer on the
// recording, whose status fields show the run meanwhile. The preconditions are checked before
// anything is written; then the processing state is saved, the model is awaited, and the recording
// is looked up again before the result goes in. Success and failure both put the recording back to
// completed, so on the recording a failed run is visible only as the marker topics error.
void showFinished(store::RecordingEntity& r) {
    r.setStatus(records::RecordingStatus::completed);
    r.setProcessingPhase(records::ProcessingPhase::completed);
    r.setProcessingCurrent(1);
    r.setProcessingTotal(1);
    r.setProcessingModel(std::nullopt);
}

}  // namespace

namespace llm {

QCoro::Task<platform::Expected<QList<records::MarkerTopicPayload>>> evaluateMarkerTopics(store::LibraryStore& store, LlmService& service,
                                                                                QUuid recordingID) {
    auto r = store.recording(recordingID);
    if (!r) co_return platform::invalidUpload(QStringLiteral("Aufnahme nicht gefunden."));
    const QList<records::MarkerPayload> markers = library::loadMarkers(*r);
    if (markers.isEmpty()) co_return platform::invalidUpload(QStringLiteral("Keine Markierungen vorhanden."));
    if (platform::text::trimmed(promptTranscriptText(*r)).isEmpty()) {
        co_return platform::invalidUpload(QStringLiteral("Für die Marker-Auswertung fehlen gespeicherte Transkripte."));
    }

    r->setStatus(records::RecordingStatus::processing);
    r->setProcessingPhase(records::ProcessingPhase::evaluatingMarkerTopics);
    r->setProcessingCurrent(0);
    r->setProcessingTotal(1);
    const LlmService::Selection selection = LlmService::resolveSelection(r->summaryModelOverride(), r->summaryReasoningEffortOverride());
    // With no model selected the recording shows "LLM", while the service still receives the empty
    // selection.
    r->setProcessingModel(selection.model ? selection.model : std::optional<QString>(QStringLiteral("LLM")));
    r->setMarkerTopicsError(std::nullopt);
    if (auto saved = store.save(); !saved) co_return saved.error();

    const QString transcript = promptTranscriptText(*r);
    const QString instructions = summaryInstructions(store, {*r}, false);
    auto topics = co_await service.generateMarkerTopics(transcript, instructions, markers, selection.model, selection.reasoningEffort);

    // The recording can be deleted during the wait, so results go only to a fresh lookup. If it is
    // gone, the model's own error takes precedence over "not found".
    auto current = store.recording(recordingID);
    if (!current) {
        if (!topics) co_return topics.error();
        co_return platform::invalidUpload(QStringLiteral("Aufnahme nicht gefunden."));
    }
    if (!topics) {
        showFinished(*current);
        current->setMarkerTopicsError(topics.errorMessage());
        (void)store.save();
        co_return topics.error();
    }
    const platform::Expected<QString> encoded = store::LibraryStore::encodeMarkerTopicsJSON(*topics);
    if (encoded) current->setMarkerTopicsJSON(*encoded);
    showFinished(*current);
    // An encoding failure takes the same path as a failed save: its text becomes the marker topics
    // error, and topics stored earlier stay, because the column was not set.
    auto saved = encoded ? store.save() : platform::Status(encoded.error());
    if (saved) co_return std::as_const(*topics);
    showFinished(*current);
    current->setMarkerTopicsError(saved.errorMessage());
    (void)store.save();
    co_return saved.error();
}

}  // namespace llm
