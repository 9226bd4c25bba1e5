#pragma once
// How a capture is to be processed, as the sheet "Aufnahmeeinstellungen" edits it: the kind, the
// spoken language, the summary language, the on-device speech models with the main one, the
// summary's language model and its reasoning effort. The main window's capture bar and the
// recording detail view open the same sheet with their own values.
//
// CaptureSettingsDraft is the sheet apart from any widget: working copies (drafts) of the seven
// values, made once from what the caller hands in, the rules the controls follow, and the
// normalised values that "Fertig" gives back. It never touches the caller's values, the settings
// or the library; writing the confirmed values back and applying them is the caller's.

#include "llm/llm_service.h"
#include "records/transcription_models.h"
#include "store/recording_kind.h"
#include "transcription/transcription_service.h"

#include <QList>
#include <QString>
#include <optional>

namespace ui::shared {

// The seven values the sheet edits.
struct CaptureSettingsValues {
    QString recordingKindID;
    QString audioLanguage;    // "auto", "de" or "en"
    QString summaryLanguage;  // "" (the transcript's language), "de" or "en"
    QList<records::TranscriptionModelSelectionPayload> transcriptionModels;
    QString primaryTranscriptionModelID;       // "" for none
    QString summaryModelOverride;              // "" for the global default
    QString summaryReasoningEffortOverride;    // "" for the default effort
    bool operator==(const CaptureSettingsValues&) const = default;
};

// What the sheet shows besides the values; read only for display and for the rules.
struct CaptureSettingsOptions {
    QList<store::RecordingKind> kinds;                          // offered in this order
    QList<transcription::LocalTranscriptionModelStatus> modelStatuses;  // one toggle each, in this order
    QList<llm::CodexModelPayload> summaryModels;
    QString defaultSummaryModel;            // shown after "Standard · " by its name (LlmService::modelChoiceName)
    QString defaultSummaryReasoningEffort;  // the global effort
    bool isRecording = false;               // the values belong to a running capture
};

// One entry of a picker: its text and the value it stands for.
struct CaptureSettingsChoice {
    QString title;
    QString value;
    bool operator==(const CaptureSettingsChoice&) const = default;
};

// One speech model's toggle.
struct CaptureSettingsModelRow {
    QString modelID;
    QString name;
    bool enabled = false;
    bool installed = false;  // otherwise it is downloaded when the recording is processed
    bool operator==(const CaptureSettingsModelRow&) const = default;
};

namespace capture_settings_texts {
inline constexpr const char* title = "Aufnahmeeinstellungen";
inline constexpr const char* kind = "Art der Aufnahme";
inline constexpr const char* audioLanguage = "Gesprochene Sprache";
inline constexpr const char* summaryLanguage = "Sprache der Zusammenfassung";
inline constexpr const char* models = "Transkriptionsmodelle";
inline constexpr const char* notInstalled = "Download bei Verarbeitung";
inline constexpr const char* primaryModel = "Hauptmodell";
inline constexpr const char* summaryModelGroup = "Zusammenfassungsmodell";
inline constexpr const char* summaryModel = "Modell";
inline constexpr const char* reasoning = "Reasoning";
inline constexpr const char* standardPrefix = "Standard · ";
inline constexpr const char* noReasoning = "Für dieses Modell gibt es keine Reasoning-Auswahl.";
inline constexpr const char* runningCapture = "Änderungen gelten für die laufende Aufnahme.";
inline constexpr const char* cancel = "Abbrechen";
inline constexpr const char* done = "Fertig";
}  // namespace capture_settings_texts

class CaptureSettingsDraft {
public:
    // `defaultModels` stands in for the user's default speech models when "Fertig" finds none
    // enabled; it must not be empty (the program passes records::models::defaultTranscriptionModels()).
    CaptureSettingsDraft(const CaptureSettingsValues& values, CaptureSettingsOptions options,
                         QList<records::TranscriptionModelSelectionPayload> defaultModels);

    const CaptureSettingsValues& draft() const { return m_draft; }
    const CaptureSettingsOptions& options() const { return m_options; }

    // ---- The pickers' entries -------------------------------------------------------------------
    QList<CaptureSettingsChoice> kindChoices() const;
    static QList<CaptureSettingsChoice> audioLanguageChoices();
    static QList<CaptureSettingsChoice> summaryLanguageChoices();
    // "Standard · " and the default model's name (standing for ""), then every language model.
    QList<CaptureSettingsChoice> summaryModelChoices() const;

    // ---- Speech models ----------------------------------------------------------------------------
    // One row per model status: on exactly when the first draft entry of its id is enabled.
    QList<CaptureSettingsModelRow> modelRows() const;
    bool isModelEnabled(const QString& modelID) const;
    // Switches a model on or off, keeping the main model among the enabled ones.
    void setModelEnabled(const QString& modelID, bool enabled);
    // "Hauptmodell" shows only while at least two draft entries are enabled; its entries are the
    // model statuses whose id is enabled, in the statuses' order.
    bool showsPrimaryModelPicker() const;
    QList<CaptureSettingsChoice> primaryModelChoices() const;

    // ---- Summary model and effort -----------------------------------------------------------------
    // The chosen model, else the default one; a model missing from the list stands as an entry
    // of its own with no reasoning levels and the global effort.
    llm::CodexModelPayload effectiveSummaryModel() const;
    // D: the effective model's default effort when a model is chosen, else the global effort.
    QString effectiveDefaultReasoningEffort() const;
    // "Reasoning" shows only when the effective model has levels; otherwise the caption
    // "Für dieses Modell gibt es keine Reasoning-Auswahl." stands there.
    bool showsReasoningPicker() const;
    // "Standard · " with the label of D (standing for ""), then the effective model's levels.
    QList<CaptureSettingsChoice> reasoningChoices() const;

    bool showsRunningCaptureNote() const { return m_options.isRecording; }

    // ---- The other drafts -------------------------------------------------------------------------
    void setRecordingKindID(const QString& id) { m_draft.recordingKindID = id; }
    void setAudioLanguage(const QString& language) { m_draft.audioLanguage = language; }
    void setSummaryLanguage(const QString& language) { m_draft.summaryLanguage = language; }
    void setPrimaryTranscriptionModelID(const QString& id) { m_draft.primaryTranscriptionModelID = id; }
    // Another summary model puts the effort back on its default ("").
    void setSummaryModelOverride(const QString& id);
    void setSummaryReasoningEffortOverride(const QString& effort) { m_draft.summaryReasoningEffortOverride = effort; }

    // What "Fertig" writes back: the enabled models (else the default models), all enabled and
    // carrying the final spoken language; the main model among them (else their first); an
    // effort the effective model offers, else D.
    CaptureSettingsValues confirmed() const;

private:
    CaptureSettingsValues m_draft;
    CaptureSettingsOptions m_options;
    QList<records::TranscriptionModelSelectionPayload> m_defaultModels;
};

}  // namespace ui::shared
