/*
 * Drives the first setup through its steps: pairing directly or over a relay, waveform
 * preparation, speech models and the language model. Speech model choices wait in `m_state` until
 * `finishSetup`, while connection mode, relay address and language model are stored at once. State
 * changes are announced through `changed`, after which a view reads the getters again. Long
 * operations are coroutines: after a wait they check that the assistant still exists, and the
 * browser sign-in also checks its run number, before touching members.
 */
#include "ui/setup/setup_assistant.h"

#include "platform/settings.h"
#include "records/model_choice.h"
#include "server/api_server.h"
#include "server/relay/device_sign_in.h"
#include "server/relay/handshake_client.h"
#include "ui/kit/clock.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUuid>
#include <QCoreApplication>
#include <algorithm>
#include <utility>

using llm::CodexModelPayload;
using llm::LlmProvider;

namespace ui::setup {

namespace {

platform::Settings& settings() { return platform::Settings::shared(); }
constexpr QLatin1StringView kConnectionModeKey{"macClient.connectionMode"};
constexpr QLatin1StringView kRelayURLKey{"macBackend.relayURL"};
constexpr QLatin1StringView kModelKey{"macBackend.codexModel"};
constexpr QLatin1StringView kEffortKey{"macBackend.codexReasoningEffort"};

using Kind = pairing::DirectPairingController::StateKind;

// The assistants alive, for the browser's return that the window's link handler receives.
QList<QPointer<SetupAssistant>>& liveAssistants() {
    static QList<QPointer<SetupAssistant>> all;
    return all;
}

// `QDesktopServices` needs a GUI application; under a plain `QCoreApplication` this reports false
// instead of trying. It is only the initial value of `m_openBrowser`, which can hold another
// function.
bool openInDesktopBrowser(const QUrl& url) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QDesktopServices::openUrl(url);
}

}  // namespace

// The order of this list is the order in which `showNextStep` advances. It is built once, on first
// use, and returned by reference.
const std::vector<StepInfo>& steps() {
    static const std::vector<StepInfo> all{
        {Step::pairing, "pairing", "Pairing", "iphone.radiowaves.left.and.right"},
        {Step::recordings, "recordings", "Aufnahmen", "waveform"},
        {Step::transcription, "transcription", "Transkription", "waveform"},
        {Step::languageModel, "languageModel", "Zusammenfassungen", "slider.horizontal.3"},
    };
    return all;
}

// The match is exact and case-sensitive: "languageModel" gives a step, "languagemodel" gives
// nothing.
std::optional<Step> stepFromRawValue(const QString& raw) {
    for (const auto& s : steps()) {
        if (raw == QLatin1String(s.rawValue)) return s.step;
    }
    return std::nullopt;
}

// The runtime is held by reference and must outlive the assistant. Its separate signals are all
// folded into `changed`, so a view needs to listen to one signal only.
SetupAssistant::SetupAssistant(RuntimeLink& runtime, std::function<void()> onFinish, QObject* parent)
    : QObject(parent), m_runtime(runtime), m_onFinish(std::move(onFinish)) {
    connect(&m_runtime, &RuntimeLink::pairingChanged, this, &SetupAssistant::changed);
    connect(&m_runtime, &RuntimeLink::transcriptionModelsChanged, this, &SetupAssistant::changed);
    connect(&m_runtime, &RuntimeLink::languageModelsChanged, this, &SetupAssistant::changed);
    connect(&m_runtime, &RuntimeLink::waveformPreparationChanged, this, &SetupAssistant::changed);
    // The processing flag locks the load button.
    connect(&m_runtime, &RuntimeLink::changed, this, &SetupAssistant::changed);
    m_openBrowser = openInDesktopBrowser;
    // Entries whose assistant has gone turn null by themselves but stay in the list, so they are
    // dropped before the new one is added.
    liveAssistants().removeAll(nullptr);
    liveAssistants().append(this);
}

void relayBrowserReturned(const QString& state) {
    // Works on a copy, because a handler emits `changed`, and code run by that could create or
    // destroy an assistant and alter the list. The `QPointer` check covers one destroyed during
    // the loop.
    const QList<QPointer<SetupAssistant>> all = liveAssistants();
    for (const QPointer<SetupAssistant>& assistant : all)
        if (assistant) assistant->handleRelayBrowserReturn(state);
}

// A sign-in still waiting ends with the assistant and starts no pairing.
SetupAssistant::~SetupAssistant() {
    // The list's pointers still compare equal to `this` here; `QPointer` is cleared only later, in
    // the destructor of `QObject`.
    liveAssistants().removeAll(this);
    // Waking the sleeper lets its coroutine run to its end and free its frame. It resumes from the
    // event loop, finds its `QPointer` null and returns without using the assistant.
    ++m_authorizationRun;
    wakeSleeper();
}

// ---- Frame ----------------------------------------------------------------------------------------

void SetupAssistant::chooseStep(Step step) {
    if (m_state.currentStep == step) return;
    m_state.currentStep = step;
    Q_EMIT changed();
}

void SetupAssistant::showNextStep() {
    const auto& all = steps();
    // Comparing `i + 1` keeps `all[i + 1]` in range. With four steps `i` reaches 2 at most, so on
    // the last step nothing happens.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].step == m_state.currentStep) {
            chooseStep(all[i + 1].step);
            return;
        }
    }
}

void SetupAssistant::finishSetup() {
    // Only a choice the person made here is stored: the models shown as first chosen are what is
    // stored already, and storing them again would drop a stored default that is not installed.
    if (m_state.modelsChanged) {
        // As the settings page stores them: downloaded or not. Nothing chosen removes the stored
        // defaults, so that the built-in one applies again.
        QStringList listed;
        // Passes the ids of the whole catalogue along with the ticked ones, not just the installed
        // models.
        for (const auto& status : m_runtime.transcriptionModels().statuses) listed << status.model.id;
        records::models::saveChosenDefaultModels(listed, m_state.selectedModelIDs, m_state.selectedPrimaryModelID);
    }
    if (m_onFinish) m_onFinish();
}

// Leaves without storing the speech model choice; settings written earlier by other steps stay.
void SetupAssistant::later() {
    if (m_onFinish) m_onFinish();
}

// Fills the speech model choice from the stored defaults, then refreshes the language models. It
// writes `m_state` directly and leaves `modelsChanged` alone, so `finishSetup` does not take these
// values for a choice by the person.
QCoro::Task<void> SetupAssistant::loadInitialSelections() {
    QPointer<SetupAssistant> self(this);
    co_await m_runtime.refreshTranscriptionModelStatuses();
    if (!self) co_return;
    const auto statuses = m_runtime.transcriptionModels().statuses;
    QSet<QString> selected;
    for (const auto& m : records::models::defaultTranscriptionModels()) selected.insert(m.modelID);
    if (!selected.isEmpty()) m_state.selectedModelIDs = selected;
    const bool anyKnown = std::any_of(statuses.cbegin(), statuses.cend(),
                                      [&](const auto& s) { return m_state.selectedModelIDs.contains(s.model.id); });
    // Falls back only if no chosen id is in the catalogue. With a, b chosen and c, d listed, the
    // choice becomes c; with a, c chosen it stays as it is, although a is not listed.
    if (!anyKnown && !statuses.isEmpty()) m_state.selectedModelIDs = {statuses.first().model.id};
    const auto stored = records::models::defaultPrimaryModel();
    // The stored primary model counts only while it is among the selected ones. Otherwise the
    // first selected model in catalogue order takes its place, and with none listed the primary
    // stays empty.
    if (stored && m_state.selectedModelIDs.contains(*stored)) {
        m_state.selectedPrimaryModelID = *stored;
    } else {
        m_state.selectedPrimaryModelID.clear();
        for (const auto& s : statuses) {
            if (m_state.selectedModelIDs.contains(s.model.id)) {
                m_state.selectedPrimaryModelID = s.model.id;
                break;
            }
        }
    }
    Q_EMIT changed();
    // The speech models were announced before this second wait, so they can be shown while the
    // language models still load.
    co_await m_runtime.refreshLanguageModels();
    if (self) Q_EMIT changed();
}

// ---- Pairing ----------------------------------------------------------------------------------------

QString SetupAssistant::connectionMode() { return settings().string(kConnectionModeKey, QStringLiteral("relay")); }

void SetupAssistant::setConnectionMode(const QString& mode) {
    // An unset key reads as "relay", so choosing "relay" on a fresh installation changes and
    // stores nothing.
    if (mode == connectionMode()) return;
    settings().setString(kConnectionModeKey, mode);
    // The server may be absent; the stored mode is then all that changes on its side. The pairing
    // offer and the heartbeat monitoring begun under the former mode are stopped in either case.
    if (server::ApiServer* server = m_runtime.server()) server->applyTransportMode(mode);
    m_runtime.cancelPairingOffer();
    m_runtime.stopHeartbeatMonitoring();
    Q_EMIT changed();
}

QString SetupAssistant::relayURL() { return settings().string(kRelayURLKey, QString()); }

void SetupAssistant::setRelayURL(const QString& url) {
    settings().setString(kRelayURLKey, url);
    // An earlier check says nothing about a new address. Clearing the flag locks the browser
    // button until `checkRelay` or a sign-in confirms the relay again.
    m_state.isRelayVerified = false;
    m_state.relayHealthStatus.reset();
    m_state.relayAuthorizationMessage.reset();
    Q_EMIT changed();
}

// Clears the former result first, so that a failure leaves `isRelayVerified` false and only has to
// add its message. Each path that still finds the assistant resets `isCheckingRelay`; otherwise
// `isBusy` would keep the pairing button locked.
QCoro::Task<void> SetupAssistant::checkRelay() {
    QPointer<SetupAssistant> self(this);
    m_state.isCheckingRelay = true;
    m_state.isRelayVerified = false;
    m_state.relayHealthStatus.reset();
    Q_EMIT changed();
    // Only an address the settings accept is ever asked: https, a host, no credentials or query.
    const auto base = server::relay::relayBaseURL();
    if (!base) {
        m_state.relayHealthStatus = base.error().errorDescription();
        m_state.isCheckingRelay = false;
        Q_EMIT changed();
        co_return;
    }
    const auto health = co_await server::relay::checkRelayHealth(*base);
    if (!self) co_return;
    if (health) m_state.isRelayVerified = true;
    else m_state.relayHealthStatus = health.error().description();
    m_state.isCheckingRelay = false;
    Q_EMIT changed();
}

void SetupAssistant::dismissRelayStatus() {
    m_state.relayHealthStatus.reset();
    Q_EMIT changed();
}

// An image alone is not enough: in relay mode the code disappears as soon as the relay is no
// longer ready, even if the runtime still holds the image.
bool SetupAssistant::showsQRCode() const { return m_runtime.pairing().qrImage.has_value() && showsQRButton(); }

bool SetupAssistant::showsQRButton() const { return connectionMode() == QLatin1String("local") || isRelayReady(); }

// Combines the runtime's state with the assistant's own two flags, so pairing cannot be started
// from the button during a relay check or a sign-in.
bool SetupAssistant::isBusy() const {
    return m_runtime.pairing().state.kind == Kind::generating || m_state.isCheckingRelay || m_state.isAuthorizingRelay;
}

bool SetupAssistant::qrButtonEnabled() const { return m_runtime.pairing().serverRunning && !isBusy(); }

QString SetupAssistant::qrButtonTitle() const {
    return m_runtime.pairing().qrImage ? QStringLiteral("Neuen Pairing-QR-Code erzeugen") : QStringLiteral("Pairing-QR-Code erzeugen");
}

void SetupAssistant::startPairing() { m_runtime.startPairing(); }

SetupAssistant::StatusLine SetupAssistant::statusLine() const {
    const PairingState p = m_runtime.pairing();
    // A server that is not running outranks the pairing state, whose text would mislead while
    // nothing can connect. Its error is shown if there is one, otherwise the starting message.
    if (!p.serverRunning)
        return {p.serverError.value_or(QStringLiteral("Der Server dieses Computers startet …")), QStringLiteral("exclamationmark.triangle"), StatusLine::Tone::orange};
    switch (p.state.kind) {
    case Kind::waiting:
    case Kind::connecting: return {p.state.statusText(), QStringLiteral("iphone.radiowaves.left.and.right"), StatusLine::Tone::secondary};
    case Kind::error: return {p.state.text, QStringLiteral("exclamationmark.triangle.fill"), StatusLine::Tone::red};
    case Kind::generating: return {QStringLiteral("Verbindung wird vorbereitet …"), QStringLiteral("hourglass"), StatusLine::Tone::secondary};
    case Kind::connected:
    case Kind::idle: break;
    }
    return {QStringLiteral("Bereit zum Koppeln"), QStringLiteral("qrcode.viewfinder"), StatusLine::Tone::secondary};
}

// ---- Relay account in the browser --------------------------------------------------------------------

QCoro::Task<void> SetupAssistant::loadStoredRelayAccount() {
    QPointer<SetupAssistant> self(this);
    const std::optional<server::relay::RelayAccountCredentials> stored = co_await server::relay::loadRelayAccount();
    if (!self) co_return;
    // With no stored account the address is emptied, so an earlier one cannot go on matching in
    // `hasMatchingRelayAccount`.
    m_storedRelayAccountAddress = stored ? std::optional<QString>(stored->relayURL) : std::nullopt;
    Q_EMIT changed();
}

bool SetupAssistant::hasMatchingRelayAccount() const {
    if (!m_storedRelayAccountAddress) return false;
    const auto base = server::relay::relayBaseURL();
    if (!base) return false;
    // Compares with the address in the form used for accounts, not with the text typed in the
    // settings, and ignores case.
    return m_storedRelayAccountAddress->compare(server::relay::relayAccountAddress(*base), Qt::CaseInsensitive) == 0;
}

bool SetupAssistant::browserButtonEnabled() const {
    return m_state.isRelayVerified && !m_state.isAuthorizingRelay && !m_state.isCheckingRelay;
}

void SetupAssistant::startRelayBrowserAuthorization() {
    const auto base = server::relay::relayBaseURL();
    if (!base) {
        m_state.relayAuthorizationMessage = QStringLiteral("Trage eine gültige HTTPS-Adresse ein.");
        Q_EMIT changed();
        return;
    }
    // Ends a sign-in already running and raises the run number before the new one takes it. If run
    // 3 is waiting, the number becomes 4: the new sign-in carries 4, and the old one finds 3 ≠ 4
    // and stops.
    endRelayAuthorization();
    // A QCoro task starts at once and continues when the returned object is dropped. The sign-in
    // is therefore ended through the run number, not by destroying `running`.
    auto running = runRelayBrowserAuthorization(*base, m_authorizationRun);
    Q_UNUSED(running);
}

void SetupAssistant::endRelayAuthorization() {
    ++m_authorizationRun;
    // A sign-in asleep between two polls wakes at once and sees that it was ended.
    wakeSleeper();
}

void SetupAssistant::wakeSleeper() {
    // Nothing is asleep when the sign-in is waiting for a network reply; the raised run number
    // alone then stops it once the reply arrives.
    if (!m_sleeper) return;
    // Moving the pointer out first empties the member, so a second wake finds nothing to do. The
    // local copy, and later the queued lambda, keep the sleeper alive until the coroutine has
    // resumed.
    std::shared_ptr<Sleeper> sleeper = std::move(m_sleeper);
    // The timer goes with the last holder, after its callback (which may be what called this).
    sleeper->timer->stop();
    // From the event loop, never inside the caller (a timer's callback, a destructor).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [sleeper] {
            // The handle is taken out before it is resumed, so it cannot be resumed twice, and an
            // empty handle is skipped. Resuming a coroutine twice would be undefined behaviour.
            if (auto handle = std::exchange(sleeper->handle, {})) handle.resume();
        },
        Qt::QueuedConnection);
}

namespace {
// Suspends the sign-in until its sleeper is woken. It holds a plain pointer (the waiting frame
// owns the sleeper): a temporary awaiter that owns something is destroyed twice by this compiler.
struct SleepAwaiter {
    SetupAssistant::Sleeper* sleeper;
    // Always suspends; the delay comes from the timer, which is already started by then.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { sleeper->handle = handle; }
    void await_resume() const noexcept {}
};
}  // namespace

// Waits on the shared clock's timer, but can be cut short by `wakeSleeper`. It does not report
// which of the two happened, so the caller must check its run number afterwards. Nothing of the
// assistant is used after the wait, which lets the coroutine finish even when the assistant is
// gone.
QCoro::Task<void> SetupAssistant::sleep(std::chrono::milliseconds delay) {
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->timer = kit::Clock::shared().makeTimer();
    QPointer<SetupAssistant> self(this);
    // The callback belongs to the timer and the timer to the sleeper, so a strong pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<Sleeper> weak = sleeper;
    sleeper->timer->setCallback([self, weak] {
        // Only the timer of the current sleeper may wake it. A late callback from a replaced
        // sleeper fails the comparison and cannot shorten a newer wait.
        if (self && self->m_sleeper && self->m_sleeper == weak.lock()) self->wakeSleeper();
    });
    sleeper->timer->start(delay);
    m_sleeper = sleeper;
    // The plain pointer stays valid because the local `sleeper` lives in this suspended frame.
    co_await SleepAwaiter{sleeper.get()};
}

// The sign-in in order: check the relay, request a device code, open the approval page, then poll
// until approval, error or expiry. `base` is taken by value because the frame outlives the
// caller's variable.
QCoro::Task<void> SetupAssistant::runRelayBrowserAuthorization(QUrl base, quint64 run) {
    QPointer<SetupAssistant> self(this);
    // Whether this sign-in still owns the assistant's state: not when the assistant went or a
    // newer sign-in took over.
    const auto current = [self, run] { return self && self->m_authorizationRun == run; };
    // Uses `this` unguarded, so call it only after `current()` has succeeded, with no further wait
    // in between. It also releases the busy flag, which every failure of a current run needs.
    const auto fail = [this](const QString& message) {
        m_state.relayAuthorizationMessage = message;
        m_state.isAuthorizingRelay = false;
        Q_EMIT changed();
    };
    // Set before the first wait, so the browser button is already locked when the call that
    // started the sign-in returns.
    m_state.isAuthorizingRelay = true;
    m_state.relayAuthorizationMessage = QStringLiteral("Relay wird geprüft und Browserfreigabe vorbereitet …");
    Q_EMIT changed();

    const auto health = co_await server::relay::checkRelayHealth(base);
    // An outdated run leaves without resetting `isAuthorizingRelay`, since that flag may by now
    // belong to a newer sign-in.
    if (!current()) co_return;
    if (!health) co_return fail(health.error().description());
    m_state.isRelayVerified = true;
    Q_EMIT changed();

    const auto started = co_await server::relay::startDeviceAuthorization(base);
    if (!current()) co_return;
    if (!started) co_return fail(started.error().description());
    m_state.relayDeviceAuthorization = *started;
    // A fresh random value ties the browser's return to this sign-in: it goes into the approval
    // address, and `handleRelayBrowserReturn` compares it exactly.
    m_state.relayAuthorizationState = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // Only to an address the settings accept, so the browser never goes anywhere else.
    const auto page = server::relay::deviceApprovalURL(base, started->userCode, m_state.relayAuthorizationState);
    if (!page)
        co_return fail(server::relay::DirectPairingError::server(QStringLiteral("Die Browseradresse konnte nicht aufgebaut werden.")).errorDescription());
    // A browser that does not open changes nothing: the approval may come from elsewhere.
    if (m_openBrowser) m_openBrowser(*page);
    m_state.relayAuthorizationMessage = QStringLiteral("Bestätige den angezeigten Code im Browser.");
    Q_EMIT changed();

    kit::Clock& clock = kit::Clock::shared();
    // A negative lifetime counts as 0, so the loop is skipped and the expiry message follows. The
    // pause is at least 1 second, so an interval of 0 cannot cause constant polling. With a
    // lifetime of 600 and an interval of 5, at most 120 polls start.
    const auto deadline = clock.now() + std::chrono::seconds(std::max<qint64>(started->expiresIn, 0));
    const auto pause = std::chrono::seconds(std::max<qint64>(started->interval, 1));
    const QString deviceCode = started->deviceCode;
    while (kit::Clock::shared().now() < deadline) {
        const auto polled = co_await server::relay::pollDeviceToken(base, deviceCode);
        if (!current()) co_return;
        if (!polled) co_return fail(polled.error().description());
        // There are three outcomes: an error ends the sign-in, an account completes it, and an
        // empty result means the approval is still pending and the loop sleeps.
        if (*polled) {
            // Updates the remembered address directly, so `hasMatchingRelayAccount` is right
            // without loading the account again.
            m_storedRelayAccountAddress = (*polled)->relayURL;
            m_state.relayAuthorizationMessage = QStringLiteral("Relay-Zugang bestätigt. Pairing-QR-Code wird vorbereitet …");
            // Pairing starts while the busy flag is still set, so a view that redraws during this
            // call does not offer the button in between.
            m_runtime.startPairing();
            m_state.isAuthorizingRelay = false;
            Q_EMIT changed();
            co_return;
        }
        co_await sleep(pause);
        if (!current()) co_return;
    }
    fail(QStringLiteral("Die Freigabe ist abgelaufen. Starte die Anmeldung erneut."));
}

void SetupAssistant::handleRelayBrowserReturn(const QString& state) {
    // Only the return of the sign-in that runs; an older one, or one before any, is ignored.
    if (state.isEmpty() || state != m_state.relayAuthorizationState) return;
    // Changes the message only. The approval itself is learned by polling, so the sign-in also
    // completes if the browser never returns.
    m_state.relayAuthorizationMessage = QStringLiteral("Zurück in Quillbergcast. Die Relay-Anmeldung wird abgeschlossen …");
    Q_EMIT changed();
}

// ---- Recordings -------------------------------------------------------------------------------------

bool SetupAssistant::waveformPreparationEnabled() const { return m_runtime.waveformPreparation().enabled; }

void SetupAssistant::setWaveformPreparationEnabled(bool on) { m_runtime.setWaveformPreparationEnabled(on); }

// ---- Speech models ----------------------------------------------------------------------------------

void SetupAssistant::setModelSelected(const QString& id, bool on) {
    // Repeating the present state is no change; without this check it would set `modelsChanged`
    // and make `finishSetup` store the selection.
    if (m_state.selectedModelIDs.contains(id) == on) return;
    m_state.modelsChanged = true;
    if (on) {
        m_state.selectedModelIDs.insert(id);
        // The first ticked model becomes primary, and later ones leave it as it is.
        if (m_state.selectedPrimaryModelID.isEmpty()) m_state.selectedPrimaryModelID = id;
    } else {
        m_state.selectedModelIDs.remove(id);
        if (m_state.selectedPrimaryModelID == id) {
            // A `QSet` has no stable order, so the ids are sorted to make the successor
            // predictable. With a, b, c ticked and b primary, unticking b makes a primary;
            // unticking the last model leaves the primary empty.
            QStringList rest(m_state.selectedModelIDs.cbegin(), m_state.selectedModelIDs.cend());
            rest.sort();
            m_state.selectedPrimaryModelID = rest.isEmpty() ? QString() : rest.first();
        }
    }
    Q_EMIT changed();
}

void SetupAssistant::setPrimaryModel(const QString& id) {
    if (m_state.selectedPrimaryModelID == id) return;
    m_state.modelsChanged = true;
    m_state.selectedPrimaryModelID = id;
    Q_EMIT changed();
}

bool SetupAssistant::processingActive() const { return m_runtime.processingActive(); }

// Needs at least one ticked model that is not installed, and neither a running load nor active
// processing.
bool SetupAssistant::loadButtonEnabled() const {
    if (m_state.isDownloadingSelectedModels || processingActive()) return false;
    const auto statuses = m_runtime.transcriptionModels().statuses;
    return std::any_of(statuses.cbegin(), statuses.cend(),
                       [&](const auto& s) { return m_state.selectedModelIDs.contains(s.model.id) && !s.isInstalled; });
}

QCoro::Task<void> SetupAssistant::loadSelectedModels() {
    QPointer<SetupAssistant> self(this);
    m_state.isDownloadingSelectedModels = true;
    Q_EMIT changed();
    RuntimeLink* runtime = &m_runtime;
    // The loop walks its own copy, since the runtime's list can change while a download is
    // awaited. The ticks, in contrast, are read live from `m_state` at each turn.
    const auto snapshot = runtime->transcriptionModels().statuses;
    for (const auto& status : snapshot) {
        // One after another, in the catalogue's order; a model unticked before its turn is skipped.
        if (!self) co_return;
        if (status.isInstalled || !m_state.selectedModelIDs.contains(status.model.id)) continue;
        co_await runtime->downloadTranscriptionModel(status.model.id);
    }
    if (!self) co_return;
    // Reset only after the last model, so the load button stays locked between two downloads as
    // well.
    m_state.isDownloadingSelectedModels = false;
    Q_EMIT changed();
}

QString SetupAssistant::modelStatusText(const transcription::LocalTranscriptionModelStatus& status) const {
    if (status.isInstalled) return QStringLiteral("Geladen");
    // The order of the checks matters: a running download may already have files, and would
    // otherwise be shown as not verified.
    if (m_runtime.transcriptionModels().downloads.contains(status.model.id)) return QStringLiteral("Lädt …");
    if (status.hasFiles) return QStringLiteral("Nicht verifiziert");
    return QStringLiteral("Nicht geladen");
}

// ---- Language model ---------------------------------------------------------------------------------

// The stored model alone: an unset key is no default for summaries and chats (the phone's API says
// so too), so nothing is shown as chosen for it.
QString SetupAssistant::globalModel() { return settings().string(kModelKey, QString()); }

void SetupAssistant::setGlobalModel(const QString& id) {
    settings().setString(kModelKey, id);
    // The effort is reset together with the model, because the former value may not suit the new
    // one. A model that is not in the current list gets "medium".
    QString effort = QStringLiteral("medium");
    for (const auto& m : m_runtime.languageModels().models) {
        if (m.id == id) {
            effort = m.defaultReasoningEffort;
            break;
        }
    }
    settings().setString(kEffortKey, effort);
    Q_EMIT changed();
}

QString SetupAssistant::globalReasoningEffort() { return settings().string(kEffortKey, QStringLiteral("medium")); }

void SetupAssistant::setGlobalReasoningEffort(const QString& effort) {
    settings().setString(kEffortKey, effort);
    Q_EMIT changed();
}

// Groups the models by provider, in the order of `allCases`, and keeps the list's order within
// each group. Providers without models are left out, so `models.first()` in `selectProvider`
// always has an element.
QList<SetupAssistant::ProviderModels> SetupAssistant::availableProviders() const {
    const auto models = m_runtime.languageModels().models;
    QList<ProviderModels> available;
    for (const LlmProvider provider : LlmProvider::allCases()) {
        ProviderModels entry{provider, {}};
        for (const auto& m : models)
            if (providerOfModel(m.id) == provider) entry.models.append(m);
        if (!entry.models.isEmpty()) available.append(entry);
    }
    return available;
}

LlmProvider SetupAssistant::providerOfModel(const QString& modelID) {
    // The text before the first "::" names the provider: for "abc::x" that is "abc". An id without
    // a separator, or with an unknown prefix, counts as `codex`.
    const qsizetype separator = modelID.indexOf(QStringLiteral("::"));
    if (separator < 0) return LlmProvider::codex;
    return LlmProvider::fromRawValue(modelID.left(separator)).value_or(LlmProvider::codex);
}

std::optional<SetupAssistant::ProviderModels> SetupAssistant::selectedProvider() const {
    // Only the stored model's provider is shown as chosen; a provider the list merely offers first
    // waits for the person's pick, which stores it.
    const QString stored = globalModel();
    if (stored.isEmpty()) return std::nullopt;
    const LlmProvider provider = providerOfModel(stored);
    for (const auto& entry : availableProviders())
        if (entry.provider == provider) return entry;
    // Reached when a model is stored but its provider offers none at present, for example before
    // the list has loaded.
    return std::nullopt;
}

void SetupAssistant::selectProvider(LlmProvider provider) {
    for (const auto& entry : availableProviders()) {
        if (entry.provider != provider) continue;
        // Picking a provider stores its first listed model with that model's default effort. A
        // provider that is not available changes nothing.
        const CodexModelPayload& first = entry.models.first();
        settings().setString(kModelKey, first.id);
        settings().setString(kEffortKey, first.defaultReasoningEffort);
        Q_EMIT changed();
        return;
    }
}

// Returns an empty selection when the stored model is not among those offered, rather than one the
// person did not choose.
QString SetupAssistant::modelPickerSelection(const QList<CodexModelPayload>& models) {
    const QString stored = globalModel();
    for (const auto& m : models)
        if (m.id == stored) return stored;
    return QString();
}

std::optional<CodexModelPayload> SetupAssistant::selectedModelPayload() const {
    const QString stored = globalModel();
    if (stored.isEmpty()) return std::nullopt;
    for (const auto& m : m_runtime.languageModels().models)
        if (m.id == stored) return m;
    return std::nullopt;
}

QString SetupAssistant::modelMenuLabel(const CodexModelPayload& model, LlmProvider provider) {
    QString label = model.name;
    // Drops the provider's name, which the menu need not repeat: for a provider displayed as "X",
    // "X · Mini" becomes "Mini". A name without that part stays whole.
    label.remove(provider.displayName() + QStringLiteral(" · "));
    return label;
}

}  // namespace ui::setup
