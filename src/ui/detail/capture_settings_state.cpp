/*
 * Holds the model choice of the next transcription and the settings sheet in the shared Values and
 * writes them to the session's tracks through the store. An edit of the model choice sets
 * m_selectionsEdited, which keeps followStored from overwriting it until a save has taken the
 * choice. The sheet runs through open, set and apply: opening keeps a snapshot, and applying
 * compares the sheet with it to find what was changed. Both writers, applyCaptureSettings and
 * reprocess, save first and go on only when the store agreed; a refused save ends in a message and
 * an announced change.
 */
#include "ui/detail/capture_settings_state.h"

#include "library/processing_queue.h"
#include "llm/llm_service.h"
#include "llm/store_resummary.h"
#include "records/model_choice.h"
#include "ui/detail/detail_state.h"
#include "ui/kit/clock.h"
#include "ui/kit/guard.h"

namespace ui::detail {

using namespace std::chrono_literals;

CaptureSettingsState::CaptureSettingsState(DetailState& detail, Values& values) : m_detail(detail), m_values(values) {}

// The list is set before the main model, because primaryModelAfterLoad is given the normalized
// list just stored. A detail without a stored model list gets the default one.
void CaptureSettingsState::followStored(const records::RecordingDetailPayload& d) {
    if (m_selectionsEdited) return;
    m_values.transcriptionSelections = normalizeTranscriptionSelections(d.transcription_models.value_or(defaultSelectionList()));
    m_values.primaryTranscriptionModel = primaryModelAfterLoad(d.primary_transcription_model, m_values.transcriptionSelections);
}

void CaptureSettingsState::setPrimaryTranscriptionModel(const QString& modelID) {
    // Choosing the model already set is no edit, so the selection goes on following the store.
    if (m_values.primaryTranscriptionModel == modelID) return;
    m_selectionsEdited = true;
    m_values.primaryTranscriptionModel = modelID;
    m_detail.emitChanged();
}

void CaptureSettingsState::setTranscriptionModelEnabled(const QString& modelID, bool enabled) {
    m_selectionsEdited = true;
    // The qualified name is needed: unqualified, the call would find this member function instead
    // of the free one. The free function gets the list and the main model together.
    ui::detail::setTranscriptionModelEnabled(m_values.transcriptionSelections, m_values.primaryTranscriptionModel, modelID, enabled);
    m_detail.emitChanged();
}

void CaptureSettingsState::openCaptureSettings() {
    const auto& loaded = m_detail.state();
    const QUuid target = m_detail.shownTrackID();
    std::optional<records::RecordingDetailPayload> detail;
    // The shown track's own detail comes first; the loaded detail stands in while there is none
    // for that track.
    if (loaded.loadedTrackDetails.contains(target)) detail = loaded.loadedTrackDetails.value(target);
    else detail = loaded.loadedDetail;
    m_values.captureSettings = captureSettingsFrom(detail, records::models::defaultTranscriptionModels());
    // The snapshot equals the sheet's values at this moment, so a sheet confirmed untouched counts
    // as unchanged in each comparison made on applying.
    m_opened = m_values.captureSettings;
    m_values.captureSettingsError.reset();
    m_values.isShowingCaptureSettings = true;
    m_detail.emitChanged();
}

// Announces no change; the values stay in the sheet's state until applyCaptureSettings writes
// them.
void CaptureSettingsState::setCaptureSettings(const CaptureSettingsValues& values) { m_values.captureSettings = values; }

bool CaptureSettingsState::applyCaptureSettings() {
    auto& s = m_values;
    store::LibraryStore& store = m_detail.store();
    const auto& loaded = m_detail.state();
    const QUuid target = m_detail.shownTrackID();
    // Read before anything is written: the reprocess flags and the prompt further down are worked
    // out against this earlier state.
    std::optional<records::RecordingDetailPayload> previous;
    if (loaded.loadedTrackDetails.contains(target)) previous = loaded.loadedTrackDetails.value(target);
    else previous = loaded.loadedDetail;
    const CaptureSettingsValues chosen = s.captureSettings;
    QList<records::TranscriptionModelSelectionPayload> selections = chosen.models;
    // The sheet has one audio language for all models, so each entry takes it. The opened list is
    // treated the same way below; otherwise differing languages in the entries alone would count
    // as a changed model choice.
    for (auto& entry : selections) entry.language = chosen.audioLanguage;
    // Returning through this leaves isShowingCaptureSettings set, so the sheet stays open with the
    // reason in it.
    const auto fail = [&](const QString& text) {
        s.captureSettingsError = QStringLiteral("Die Aufnahmeeinstellungen wurden nicht gespeichert: ") + text;
        m_detail.emitChanged();
        return false;
    };
    QList<store::RecordingEntity> tracks = store.sessionRecordings(target);
    if (tracks.isEmpty()) return fail(kRecordingMissing);
    // The person's changes in the sheet, over what the shown track holds now: a setting changed
    // elsewhere while the sheet was open stays, and every track of the session gets the same.
    const CaptureSettingsValues& opened = m_opened;
    QList<records::TranscriptionModelSelectionPayload> openedSelections = opened.models;
    for (auto& entry : openedSelections) entry.language = opened.audioLanguage;
    const store::RecordingEntity* own = nullptr;
    for (const auto& track : tracks)
        if (track.id() == target) own = &track;
    // When the target is not among the tracks returned, the first of them supplies the stored
    // values.
    if (!own) own = &tracks.first();
    // An empty field of the sheet means no value of its own, stored as nullopt and not as an empty
    // string.
    const auto noneWhenEmpty = [](const QString& v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
    // Example: the sheet opened with the summary language "de" and is confirmed with "de", while
    // the track was set to "en" in between. The field counts as unchanged, so "en" is kept and
    // goes to every track. Had the person picked "fr", "fr" would win over "en".
    const auto pick = [](bool changed, std::optional<QString> chosenValue, std::optional<QString> stored) {
        return changed ? chosenValue : stored;
    };
    const bool kindChanged = chosen.kindID != opened.kindID;
    const bool modelsChanged = selections != openedSelections;
    const std::optional<QString> kind = pick(kindChanged, chosen.kindID, own->recordingKindRawValue());
    const std::optional<QString> summaryLanguage =
        pick(chosen.summaryLanguage != opened.summaryLanguage, noneWhenEmpty(chosen.summaryLanguage), own->summaryOutputLanguage());
    const std::optional<QString> modelOverride = pick(chosen.summaryModelOverride != opened.summaryModelOverride,
                                                      noneWhenEmpty(chosen.summaryModelOverride), own->summaryModelOverride());
    const std::optional<QString> effortOverride =
        pick(chosen.summaryReasoningEffortOverride != opened.summaryReasoningEffortOverride,
             noneWhenEmpty(chosen.summaryReasoningEffortOverride), own->summaryReasoningEffortOverride());
    const std::optional<QString> primary =
        pick(chosen.primaryModelID != opened.primaryModelID, chosen.primaryModelID, own->primaryTranscriptionModel());
    // Only a newly chosen kind is looked up; an untouched one passes through as stored, whether or
    // not it is in the list.
    if (kindChanged) {
        const auto kinds = store.recordingKinds(true);
        if (std::none_of(kinds.begin(), kinds.end(), [&](const auto& k) { return k.id == chosen.kindID; }))
            return fail(QStringLiteral("Der Aufnahmetyp existiert nicht."));
    }
    std::optional<QString> modelsJSON = own->transcriptionModelsJSON();
    if (modelsChanged) {
        const auto json = store::LibraryStore::encodeTranscriptionModelsJSON(selections);
        if (!json) return fail(json.error().message);
        modelsJSON = *json;
    }
    // The values taken from own were copied into locals above, which matters because this loop
    // writes to that track as well.
    for (auto& track : tracks) {
        track.setRecordingKindRawValue(kind);
        track.setSummaryOutputLanguage(summaryLanguage);
        track.setSummaryModelOverride(modelOverride);
        track.setSummaryReasoningEffortOverride(effortOverride);
        track.setTranscriptionModelsJSON(modelsJSON);
        track.setPrimaryTranscriptionModel(primary);
    }
    if (const auto saved = store.save(); !saved.ok()) return fail(saved.errorMessage());
    // Only what the store took is the view's model choice.
    if (modelsChanged) {
        s.transcriptionSelections = selections;
        // With the mark cleared, followStored takes the stored selection again.
        m_selectionsEdited = false;
    }
    s.captureSettingsFlags = reprocessFlags(previous, chosen);
    // The prompt needs both a recording that was completed before the change and a change that
    // touches transcription or summary. A recording in another status is saved without a prompt,
    // whatever the flags say.
    s.showingCaptureSettingsReprocessPrompt = previous && previous->status == QLatin1String("completed") &&
                                              (s.captureSettingsFlags.retranscription || s.captureSettingsFlags.summary);
    s.captureSettingsError.reset();
    s.isShowingCaptureSettings = false;
    m_detail.raiseDetailRevision();
    m_detail.reloadDetail();
    m_detail.emitChanged();
    return true;
}

void CaptureSettingsState::closeCaptureSettings() {
    if (!m_values.isShowingCaptureSettings) return;
    m_values.isShowingCaptureSettings = false;
    m_values.captureSettingsError.reset();
    m_detail.emitChanged();
}

void CaptureSettingsState::dismissReprocessPrompt() {
    if (!m_values.showingCaptureSettingsReprocessPrompt) return;
    m_values.showingCaptureSettingsReprocessPrompt = false;
    m_detail.emitChanged();
}

// Checks that a model is enabled, writes models, main model and edited speaker names to the
// session's tracks, then queues the recording. The busy flag and the starting message are set
// early but announced only at the end, or together with the failure that replaces them.
void CaptureSettingsState::reprocess(const QUuid& recordingID) {
    auto& s = m_values;
    store::LibraryStore& store = m_detail.store();
    if (std::none_of(s.transcriptionSelections.begin(), s.transcriptionSelections.end(), [](const auto& e) { return e.enabled; })) {
        s.transcriptionMessage = QStringLiteral("Mindestens ein Transkriptionsmodell muss aktiviert sein.");
        m_detail.emitChanged();
        return;
    }
    s.isRetranscribing = true;
    s.transcriptionMessage = QStringLiteral("Verarbeitung wird gestartet …");
    // Entries whose ID is not among the known models are left out of what is written; the
    // selection in the view keeps them.
    QList<records::TranscriptionModelSelectionPayload> models;
    for (const auto& e : s.transcriptionSelections)
        if (records::models::knownModelIDs().contains(e.modelID)) models << e;
    // The chosen main model counts only if it is known and enabled; otherwise the first enabled
    // entry takes its place. With A off, B off and C on, and B chosen as main model, C is written.
    std::optional<QString> primary;
    for (const auto& e : models)
        if (e.enabled && e.modelID == s.primaryTranscriptionModel) {
            primary = e.modelID;
            break;
        }
    if (!primary)
        for (const auto& e : models)
            if (e.enabled) {
                primary = e.modelID;
                break;
            }
    QList<store::RecordingEntity> tracks = store.sessionRecordings(recordingID);
    const auto modelsJSON = store::LibraryStore::encodeTranscriptionModelsJSON(models);
    // Remembers which names went to which track, since tookSpeakerNames may hear of them only
    // after the save has succeeded. Until then the edits still count as not stored.
    QHash<QUuid, QMap<QString, QString>> namedTracks;
    for (auto& track : tracks) {
        // Each track keeps its own speaker names: only a track whose names were edited here gets
        // them, the names given applied to those stored.
        const QUuid id = track.id();
        if (const auto names = m_detail.editedSpeakerNames(id, track.speakerNamesJSON())) {
            track.setSpeakerNamesJSON(store::LibraryStore::encodeSpeakerNamesJSON(*names));
            namedTracks.insert(id, *names);
        }
        if (modelsJSON) track.setTranscriptionModelsJSON(*modelsJSON);
        if (primary && !primary->isEmpty()) track.setPrimaryTranscriptionModel(*primary);
    }
    if (!tracks.isEmpty()) {
        if (const auto saved = store.save(); !saved.ok()) {
            // Nothing is queued on settings the store did not take.
            s.isRetranscribing = false;
            s.transcriptionMessage = QStringLiteral("Die Verarbeitung konnte nicht gestartet werden: ") + saved.errorMessage();
            m_detail.emitChanged();
            return;
        }
        for (auto it = namedTracks.cbegin(); it != namedTracks.cend(); ++it) m_detail.tookSpeakerNames(it.key(), it.value());
        m_selectionsEdited = false;
    }
    library::enqueueForProcessing(store, recordingID);
    m_detail.raiseDetailRevision();
    // One second later the start is confirmed, unless the view has gone by then.
    kit::Clock::shared().singleShot(1000ms, &m_detail, [this] {
        m_values.isRetranscribing = false;
        m_values.transcriptionMessage = QStringLiteral("Verarbeitung gestartet.");
        m_detail.raiseDetailRevision();
        m_detail.emitChanged();
    });
    m_detail.emitChanged();
}

void CaptureSettingsState::regenerateSummaryAfterSettingsChange() {
    if (m_values.isRegeneratingSummary) return;  // one run writes the summary, not two at once
    // Set before the work starts, so a second call made meanwhile returns at the guard above; the
    // callback below lowers it again, on success and failure alike.
    m_values.isRegeneratingSummary = true;
    m_detail.emitChanged();
    // The store's work finishes even when the view goes; only this view's reaction is dropped then.
    kit::whenDone(&m_detail, llm::regenerateSummary(m_detail.store(), llm::LlmService::shared(), m_detail.recording().id),
                  [this](platform::Expected<llm::GeneratedSummary>) {
                      m_values.isRegeneratingSummary = false;
                      m_detail.raiseDetailRevision();
                      m_detail.emitChanged();
                  });
}

}  // namespace ui::detail
