#pragma once
// The rules of the "Transkription & Sprachmodelle" page, apart from any widget: the on-device
// speech models with their downloads, the default models new recordings are transcribed with and
// their primary model, and the default language model with its reasoning level. The speech-model
// state comes from the runtime link, the default choice lives in the window's state and is written
// through the model-choice records; the language model is two settings.
//
// Both speech-model sections lock themselves while a processing job runs, and every button waits
// while a download runs, so no second download starts and nothing changes under a running job.
//
// Bound to the main thread.

#include "llm/llm_service.h"
#include "transcription/transcription_service.h"
#include "ui/shared/runtime_link.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace ui::settings {

class SettingsState;

// What one model's row shows on its right.
struct ModelRowView {
    enum class Kind { downloading, installed, unverified, absent };
    Kind kind = Kind::absent;
    QString text;          // "Lädt …", "Geladen · 1,5 GB", "Nicht verifiziert · 1,5 GB", "Nicht geladen"
    double progress = 0;   // while downloading, 0 … 1
    QStringList buttons;   // in order: "Laden", or "Ersetzen" and "Löschen", or "Löschen"
    bool buttonsEnabled = true;
    QString symbol;        // "waveform" for the Parakeet engine, else "cpu"
    bool germanOnlyNote = false;
    std::optional<QString> error;
    bool operator==(const ModelRowView&) const = default;
};

// The row of `status` under the runtime's downloads, progress and errors; `busy` disables its
// buttons.
ModelRowView modelRowView(const transcription::LocalTranscriptionModelStatus& status, const TranscriptionModelsState& models, bool busy);
// A byte count in the locale's decimal form ("1,5 GB" in German).
QString modelByteCountText(qint64 bytes);

// The new reasoning level after the model changed to `model`: the current one if the model offers
// it, else the model's default.
QString reasoningEffortAfterModelChange(const llm::CodexModelPayload& model, const QString& currentEffort);

class ModelsState : public QObject {
    Q_OBJECT
public:
    explicit ModelsState(SettingsState& settings, QObject* parent = nullptr);

    // ---- Local speech models ----
    // A processing job runs.
    bool locked() const;
    // Locked, or a download runs.
    bool busy() const;
    QList<transcription::LocalTranscriptionModelStatus> statuses() const;
    QList<ModelRowView> rows() const;
    // The storage line: the folder the models really are in.
    static QString storageLine();
    // "Laden" and "Ersetzen": the download runs on (its progress stays with the runtime).
    void startDownload(const QString& modelID);
    // Both "Löschen": the window's confirmation.
    void requestDeletion(const QString& modelID);
    void refreshStatuses();

    // ---- Default models ----
    bool isDefault(const QString& modelID) const;
    // The switch can be used: not locked, and not the last model switched on.
    bool canToggle(const QString& modelID) const;
    // A person's change of a switch.
    void setDefault(const QString& modelID, bool on);
    QString primaryModelID() const;
    // The primary choice is offered while any model is on.
    bool showsPrimaryChoice() const;
    // A model's label in the primary choice: its name with " · Geladen" or " · bei Bedarf laden".
    static QString primaryChoiceLabel(const transcription::LocalTranscriptionModelStatus& status);
    // A person chose the primary model; it is switched on as well.
    void choosePrimary(const QString& modelID);

    // ---- Default language model ----
    LanguageModelsState languageModels() const;
    // The stored model's entry in the list; none when the list lacks it.
    std::optional<llm::CodexModelPayload> currentLanguageModel() const;
    // While the list is empty: the red error, or none (then the loading text shows).
    std::optional<QString> languageModelsError() const;
    // "Modelle aktualisieren" waits only for the first load.
    bool canRefreshLanguageModels() const;
    // A person chose a model: stored, and the reasoning level kept consistent with it.
    void chooseLanguageModel(const QString& modelID);
    void chooseReasoningEffort(const QString& effort);
    void refreshLanguageModels();

Q_SIGNALS:
    void changed();

private:
    void persist(const QSet<QString>& ids, const QString& primary);

    SettingsState& m_settings;
};

}  // namespace ui::settings
