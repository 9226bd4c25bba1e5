#pragma once
// The setup assistant's state and rules, apart from any widget: its four steps in order, the
// phone's connection mode and the pairing offer, the background waveform option, the speech
// models chosen, the main one and their downloads one after another, the summaries' language
// model and effort, and finishing, which stores the chosen models as the defaults, downloaded or
// not, when the person changed that choice here.
// Nothing lasts beyond the assistant except what it writes to the settings and the runtime.
//
// Bound to the main thread.

#include "llm/provider.h"
#include "server/relay/relay_account.h"
#include "ui/kit/clock.h"
#include "ui/shared/runtime_link.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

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
        // The person ticked, unticked or picked a main model in this presentation.
        bool modelsChanged = false;
        // The relay check: running, passed in this presentation, or its failure.
        bool isCheckingRelay = false;
        bool isRelayVerified = false;
        std::optional<QString> relayHealthStatus;
        // The relay account's sign-in in the browser: the relay's device code and the code shown,
        // the random state the browser brings back, its progress or failure line, and whether it
        // runs. Code and state keep their last values after the sign-in ended.
        std::optional<server::relay::RelayDeviceAuthorizationStart> relayDeviceAuthorization;
        QString relayAuthorizationState;
        std::optional<QString> relayAuthorizationMessage;
        bool isAuthorizingRelay = false;
    };
    // The pause between two polls of the browser sign-in: its timer and the waiting sign-in.
    struct Sleeper {
        std::unique_ptr<kit::Timer> timer;
        std::coroutine_handle<> handle;
    };
    // Opens the relay's approval page; the program's opens the desktop's browser.
    using BrowserOpener = std::function<bool(const QUrl& url)>;

    SetupAssistant(RuntimeLink& runtime, std::function<void()> onFinish, QObject* parent = nullptr);
    ~SetupAssistant() override;

    const State& state() const { return m_state; }
    RuntimeLink& runtime() const { return m_runtime; }
    void setOnFinish(std::function<void()> onFinish) { m_onFinish = std::move(onFinish); }
    void setBrowserOpener(BrowserOpener opener) { m_openBrowser = std::move(opener); }

    // ---- Frame ------------------------------------------------------------------------------------
    void chooseStep(Step step);
    void showNextStep();
    bool isLastStep() const { return m_state.currentStep == Step::languageModel; }
    // "Fertig": the speech models are stored when the person changed them here, then the
    // assistant ends.
    void finishSetup();
    // "Später": the assistant ends and stores nothing.
    void later();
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
    bool showsQRCode() const;       // the offer's code: in local mode, or with the relay ready
    bool showsQRButton() const;     // the same condition
    bool qrButtonEnabled() const;
    // A QR offer is being made, the relay checked or the browser sign-in runs: the address, the
    // relay check, the sign-in and the QR button wait.
    bool isBusy() const;
    // Checked in this presentation, with an account stored for the current address.
    bool isRelayReady() const { return m_state.isRelayVerified && hasMatchingRelayAccount(); }
    // Whether a relay sign-in waits for its next poll (it has taken the relay's last answer).
    bool waitsForNextPoll() const { return m_sleeper != nullptr; }

    // ---- Relay account in the browser ----------------------------------------------------------------
    // Reads which relay address the stored account belongs to (the keychain, on the work pool).
    QCoro::Task<void> loadStoredRelayAccount();
    // Whether the stored account was obtained against the current relay address, case aside.
    bool hasMatchingRelayAccount() const;
    bool browserButtonEnabled() const;
    // "Im Browser anmelden und Computer freigeben": ends a running sign-in and starts a new one.
    void startRelayBrowserAuthorization();
    // The browser came back to the program with this state.
    void handleRelayBrowserReturn(const QString& state);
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
    // While a processing job runs the models stay as they are: the load button waits.
    bool processingActive() const;
    QCoro::Task<void> loadSelectedModels();
    // "Geladen", "Lädt …", "Nicht verifiziert" or "Nicht geladen".
    QString modelStatusText(const transcription::LocalTranscriptionModelStatus& status) const;

    // ---- Language model -------------------------------------------------------------------------------
    static QString globalModel();  // the stored model; empty when none is stored
    void setGlobalModel(const QString& id);
    static QString globalReasoningEffort();  // default "medium"
    void setGlobalReasoningEffort(const QString& effort);
    // The providers that offer models, in the providers' order, each with its models in
    // catalogue order.
    struct ProviderModels {
        llm::LlmProvider provider;
        QList<llm::CodexModelPayload> models;
    };
    QList<ProviderModels> availableProviders() const;
    // The provider of a model id: the known provider key before "::", else the subscription.
    static llm::LlmProvider providerOfModel(const QString& modelID);
    // The stored model's provider when it offers models; none while no stored model is offered.
    std::optional<ProviderModels> selectedProvider() const;
    // A person chose a provider: its first model and that model's default level are stored.
    void selectProvider(llm::LlmProvider provider);
    // The model the picker shows among `models`: the stored one, else none (nothing written).
    static QString modelPickerSelection(const QList<llm::CodexModelPayload>& models);
    // The stored model's entry of the list, if it has one.
    std::optional<llm::CodexModelPayload> selectedModelPayload() const;
    // A model's entry in the picker: its name without the "<provider> · " prefixes.
    static QString modelMenuLabel(const llm::CodexModelPayload& model, llm::LlmProvider provider);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> runRelayBrowserAuthorization(QUrl base, quint64 run);
    // Waits on the kit clock; returns early when the sign-in is ended.
    QCoro::Task<void> sleep(std::chrono::milliseconds delay);
    void endRelayAuthorization();
    void wakeSleeper();

    RuntimeLink& m_runtime;
    std::function<void()> m_onFinish;
    BrowserOpener m_openBrowser;
    State m_state;
    // Only the address the stored account belongs to; its tokens stay in the keychain.
    std::optional<QString> m_storedRelayAccountAddress;
    // Each sign-in has its number; one that is no longer the current one changes nothing.
    quint64 m_authorizationRun = 0;
    std::shared_ptr<Sleeper> m_sleeper;
};

// Hands the browser's return of the relay sign-in (the link's "state") to every assistant shown.
void relayBrowserReturned(const QString& state);

}  // namespace ui::setup
