#pragma once
// The transcription and capture settings' part of the detail view's state: the model selection
// of the next transcription, the capture settings sheet with the prompt that follows it, a new
// run of processing and the summary written anew. Part of a DetailState, which owns it and says
// `changed` for it.
//
// The model selection follows the store until the person changes it; the change is kept until
// the store takes it (the sheet's "Fertig" or a new run).
//
// Bound to the main thread, like the store it calls synchronously.

#include "records/detail.h"
#include "records/transcription_models.h"
#include "ui/detail/detail_rules.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace ui::detail {

class DetailState;

class CaptureSettingsState {
public:
    struct Values {
        // The model selection of the next transcription and how its start went
        QList<records::TranscriptionModelSelectionPayload> transcriptionSelections;
        QString primaryTranscriptionModel;
        std::optional<QString> transcriptionMessage;
        bool isRetranscribing = false;
        // The capture settings sheet and its prompt
        bool isShowingCaptureSettings = false;
        CaptureSettingsValues captureSettings;
        std::optional<QString> captureSettingsError;  // the store's refusal; the sheet stays open
        ReprocessFlags captureSettingsFlags;
        bool showingCaptureSettingsReprocessPrompt = false;
        bool isRegeneratingSummary = false;
    };

    CaptureSettingsState(DetailState& detail, Values& values);
    CaptureSettingsState(const CaptureSettingsState&) = delete;
    CaptureSettingsState& operator=(const CaptureSettingsState&) = delete;

    // The main model of the next transcription.
    void setPrimaryTranscriptionModel(const QString& modelID);
    void setTranscriptionModelEnabled(const QString& modelID, bool enabled);

    void openCaptureSettings();
    void setCaptureSettings(const CaptureSettingsValues& values);
    // The sheet's "Fertig": writes the values to every track; true when the sheet may close.
    bool applyCaptureSettings();
    void closeCaptureSettings();
    void dismissReprocessPrompt();
    // Stores the model choice and this track's speaker names on each track, queues the track.
    void reprocess(const QUuid& recordingID);
    // The prompt's "Zusammenfassung neu erstellen": the recording's summary written anew by the
    // language model; whatever comes of it, the detail loads again. One run at a time.
    void regenerateSummaryAfterSettingsChange();

    // The selection takes what a detail just loaded holds, unless the person has changed it.
    void followStored(const records::RecordingDetailPayload& detail);

private:
    DetailState& m_detail;
    Values& m_values;
    // The person changed the model selection of the next transcription (not yet written).
    bool m_selectionsEdited = false;
    // What the capture settings sheet opened with: "Fertig" takes from the sheet only what differs
    // from it, and the rest from what the shown track holds then.
    CaptureSettingsValues m_opened;
};

}  // namespace ui::detail
