#pragma once
// The setup assistant's state and rules, apart from any widget: its four steps in order, the
// phone's connection mode and the pairing offer, the background waveform option, the speech
// models chosen, the main one and their downloads one after another, the summaries' language
// model and effort, and finishing, which stores the installed chosen models as the defaults.
// Nothing lasts beyond the assistant except what it writes to the settings and the runtime.
//
// Bound to the main thread.

#include "llm/provider.h"
#include "ui/kit/runtime_link.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>

namespace ui::setup {

enum class Step { pairing, recordings, transcription, languageModel };

struct StepInfo {
    Step step;
    const char* rawValue;
    const char* title;
    const char* symbol;
};
// The steps in the order of the picker and of "Weiter".
const std::vector<StepInfo>& steps();
std::optional<Step> stepFromRawValue(const QString& raw);

class SetupAssistant : public QObject {
    Q_OBJECT
public:
    struct State {
        Step currentStep = Step::pairing;
        QSet<QString> selectedModelIDs{QStringLiteral("ripplevox:parakeet-v3-multilingual")};
        QString selectedPrimaryModelID = QStringLiteral("ripplevox:parakeet-v3-multilingual");
        bool isDownloadingSelectedModels = false;
        // The relay check: running, passed in this presentation, or its failure.
        bool isCheckingRelay = false;
        bool isRelayVerified = false;
        std::optional<QString> relayHealthStatus;
    };

    SetupAssistant(RuntimeLink& runtime, std::function<void()> onFinish, QObject* parent = nullptr);

    const State& state() const { return m_state; }
    RuntimeLink& runtime() const { return m_runtime; }
    void setOnFinish(std::function<void()> onFinish) { m_onFinish = std::move(onFinish); }

    // ---- Frame ------------------------------------------------------------------------------------
    void chooseStep(Step step);
    void showNextStep();
    bool isLastStep() const { return m_state.currentStep == Step::languageModel; }
    // "Fertig" and "Später".
    void finishSetup();
    // Read once each time the assistant is shown: the model statuses, the stored defaults, the
    // language models.
    QCoro::Task<void> loadInitialSelections();

    // ---- Pairing ----------------------------------------------------------------------------------
    static QString connectionMode();  // "relay" (default) or "local"
    // A new mode is applied to the server, and a running offer ends.
    void setConnectionMode(const QString& mode);
    static QString relayURL();
    // Every change of the address takes back a passed check.
    void setRelayURL(const QString& url);
    // "Relay prüfen": the stored address, checked and then asked for its health.
    QCoro::Task<void> checkRelay();
    void dismissRelayStatus();
    bool showsQRCode() const;       // the offer's code, in local mode
    bool showsQRButton() const;     // local mode; the relay's account step is not offered here
    bool qrButtonEnabled() const;
    QString qrButtonTitle() const;
    void startPairing();
    // The status line under the instructions and its colour's meaning.
    struct StatusLine {
        QString text;
        QString symbol;
        enum class Tone { secondary, red, orange } tone = Tone::secondary;
    };
    StatusLine statusLine() const;

    // ---- Recordings ---------------------------------------------------------------------------------
    bool waveformPreparationEnabled() const;
    void setWaveformPreparationEnabled(bool on);

    // ---- Speech models ------------------------------------------------------------------------------
    bool isModelSelected(const QString& id) const { return m_state.selectedModelIDs.contains(id); }
    void setModelSelected(const QString& id, bool on);
    void setPrimaryModel(const QString& id);
    bool loadButtonEnabled() const;
    QCoro::Task<void> loadSelectedModels();
    // "Geladen", "Lädt …", "Nicht verifiziert" or "Nicht geladen".
    QString modelStatusText(const LocalTranscriptionModelStatus& status) const;

    // ---- Language model -------------------------------------------------------------------------------
    static QString globalModel();  // default "gpt-5.6-terra"
    void setGlobalModel(const QString& id);
    static QString globalReasoningEffort();  // default "medium"
    void setGlobalReasoningEffort(const QString& effort);
    // The providers that offer models, in the providers' order, each with its models in
    // catalogue order.
    struct ProviderModels {
        LlmProvider provider;
        QList<CodexModelPayload> models;
    };
    QList<ProviderModels> availableProviders() const;
    // The provider of a model id: the known provider key before "::", else the subscription.
    static LlmProvider providerOfModel(const QString& modelID);
    // The stored model's provider when it offers models, else the first that does.
    std::optional<ProviderModels> selectedProvider() const;
    // A person chose a provider: its first model and that model's default level are stored.
    void selectProvider(LlmProvider provider);
    // The model the picker shows among `models`: the stored one, else the first (nothing written).
    static QString modelPickerSelection(const QList<CodexModelPayload>& models);
    // The stored model's entry of the list, if it has one.
    std::optional<CodexModelPayload> selectedModelPayload() const;
    // A model's entry in the picker: its name without the "<provider> · " prefixes.
    static QString modelMenuLabel(const CodexModelPayload& model, LlmProvider provider);

signals:
    void changed();

private:
    RuntimeLink& m_runtime;
    std::function<void()> m_onFinish;
    State m_state;
};

}  // namespace ui::setup
