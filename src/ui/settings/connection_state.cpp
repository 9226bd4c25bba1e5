/*
 * Holds the form data and rules of the connection settings and carries out their relay requests.
 * Changes land in m_state or in the program's settings, after which changed tells the page to
 * redraw; pairing and server requests are passed on to the RuntimeLink. The relay requests run in
 * coroutines started by plain methods that don't wait for them. After a wait they check through a
 * QPointer that this object still exists before touching members, and their failures end up as
 * text in relayAccountStatus or relayHealthStatus.
 */
#include "ui/settings/connection_state.h"

#include "pairing/identity.h"
#include "pairing/relay_transport.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "server/api_server.h"
#include "server/relay/handshake_client.h"
#include "ui/kit/formats.h"
#include "ui/settings/settings_state.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QPointer>
#include <memory>

namespace ui::settings {

namespace {

constexpr QLatin1StringView kRelayToken{"Relay-Zugang fehlt."};

platform::Settings& settings() { return platform::Settings::shared(); }

// Counts a running task for as long as it lives, and tells the state when it ends.
class Running {
public:
    // Expects a living owner: the counter is raised without a check, as the coroutines create this
    // object before their first wait.
    explicit Running(int& counter, QPointer<ConnectionState> owner) : m_counter(counter), m_owner(std::move(owner)) { ++m_counter; }
    ~Running() {
        // The counter belongs to the owner, so once the owner is gone the reference leads nowhere
        // and must not be touched.
        if (m_owner) --m_counter;
    }
    // A copy would lower the counter a second time without having raised it.
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    int& m_counter;
    QPointer<ConnectionState> m_owner;
};

}  // namespace

// Works through the local reasons first and asks the service only when a pairing exists, uses the
// default handshake address and has a token. The order decides the text: a pairing with its own
// relay and no token is reported as a private relay, not as a missing token.
QCoro::Task<QString> pushStatusLine() {
    const auto configuration = pairing::DirectPairingStore::load();
    if (!configuration) co_return QStringLiteral("Kein iPhone gekoppelt.");
    if (!server::relay::isDefaultHandshakeURL(configuration->metadata.rendezvousURL))
        co_return QStringLiteral("Private Relay: Push-Mitteilungen sind deaktiviert.");
    // The line names the missing token plainly; as an error elsewhere it says whose it is.
    if (!configuration->relayToken) co_return QStringLiteral("Push-Status nicht erreichbar: ") + kRelayToken;
    auto status = co_await pairing::relay::pushStatus(*configuration);
    if (!status) co_return QStringLiteral("Push-Status nicht erreichbar: ") + status.error().description();
    if (status->configured) co_return QStringLiteral("APNs bereit · %1 iPhone(s) registriert.").arg(status->registered);
    co_return QStringLiteral("Der Handshake-Dienst ist noch nicht für APNs konfiguriert.");
}

// Subscribes before looking, so the stored account is picked up whether the settings have already
// loaded it or do so later. Pairing changes are passed straight on as changed.
ConnectionState::ConnectionState(SettingsState& settingsState, QObject* parent) : QObject(parent), m_settings(settingsState) {
    connect(&m_settings, &SettingsState::changed, this, &ConnectionState::adoptStoredAccount);
    connect(&runtime(), &RuntimeLink::pairingChanged, this, &ConnectionState::changed);
    adoptStoredAccount();
}

ConnectionState::~ConnectionState() = default;

RuntimeLink& ConnectionState::runtime() const { return m_settings.runtime(); }

void ConnectionState::adoptStoredAccount() {
    // The window reads the keychain once; its answer becomes this form's starting point.
    if (m_state.relayAccountLoaded || !m_settings.state().relayAccountLoaded) return;
    // Nothing here resets this, so later signals from the settings stop at the test above.
    // Otherwise an account signed out here could return from the settings' own copy on their next
    // change.
    m_state.relayAccountLoaded = true;
    // An account that is already set wins over the stored one.
    if (!m_state.relayAccount) m_state.relayAccount = m_settings.state().relayAccount;
    Q_EMIT changed();
}

// ---- "Verbindungsweg" -----------------------------------------------------------------------------

QString ConnectionState::connectionMode() { return SettingsState::connectionMode(); }

// Only a marked local mode gets the local text; an unknown stored mode marks neither button and
// reads as relay here.
QString ConnectionState::connectionNote() {
    if (localModeMarked())
        return QStringLiteral("Sync und Audio laufen direkt im lokalen Netz. Computer und iPhone müssen sich im selben WLAN befinden. "
                              "Push-Mitteilungen sind in diesem Modus deaktiviert.");
    return QStringLiteral("Anfragen und Audio werden Ende-zu-Ende-verschlüsselt über das angemeldete Relay übertragen.");
}

// Refuses the switch for a pairing that has no relay token. The refusal borrows the relay check's
// alert, writes no setting and still emits changed, which also takes back the mark that the click
// has put on the button.
void ConnectionState::selectRelayMode() {
    const PairingState p = pairing();
    if (p.paired && !p.pairingHasRelayToken) {
        m_state.relayHealthStatus = QStringLiteral(
            "Für den Wechsel zu Relay bitte das lokale Pairing löschen und anschließend einen Relay-QR-Code neu scannen.");
        m_state.showingRelayHealthAlert = true;
        Q_EMIT changed();
        return;
    }
    settings().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("relay"));
    // The setting is stored first and holds even when there is no server object; an existing
    // server is told directly as well.
    if (server::ApiServer* server = runtime().server()) server->applyTransportMode(QStringLiteral("relay"));
    Q_EMIT changed();
}

// Has no condition, unlike selectRelayMode. changed is emitted even if local was already stored,
// because the click has unchecked the button and the redraw has to mark it again.
void ConnectionState::selectLocalMode() {
    settings().setString(QString::fromLatin1(server::relay::kConnectionModeKey), QStringLiteral("local"));
    if (server::ApiServer* server = runtime().server()) server->applyTransportMode(QStringLiteral("local"));
    Q_EMIT changed();
}

// ---- "Relay-Server" -------------------------------------------------------------------------------

QString ConnectionState::relayURL() { return SettingsState::relayURL(); }

// Stores the text as typed, unfinished or with blanks around it; usableRelayBaseURL trims it on
// use. Trimming here would make the next refresh rewrite the field under the user's cursor.
void ConnectionState::setRelayURL(const QString& text) {
    if (text == relayURL()) return;
    settings().setString(QString::fromLatin1(server::relay::kRelayURLKey), text);
    Q_EMIT changed();
}

QString ConnectionState::relayAddressNote() const {
    if (pairing().paired)
        return QStringLiteral("Diese Adresse gilt für neue Pairing-QR-Codes. Ein bestehendes Pairing bleibt mit seinem bisherigen Relay "
                              "verbunden. Zum Wechseln: neue Adresse prüfen, aktuelles Pairing widerrufen und erneut koppeln.");
    return QStringLiteral("Trage hier die HTTPS-Adresse deines Relay-Servers ein und prüfe die Verbindung. Domain, Zertifikat und "
                          "Reverse Proxy werden auf dem Server eingerichtet.");
}

void ConnectionState::checkRelayConnection() {
    auto task = checkRelay();
    // Dropping a QCoro task doesn't cancel it: the coroutine has already run up to its first wait
    // and goes on from there by itself. The other methods here that start a request and return
    // rely on the same behaviour.
    Q_UNUSED(task);
}

QCoro::Task<void> ConnectionState::checkRelay() {
    // The page may be closed during the wait. This pointer lives in the coroutine's own frame and
    // turns null then, so it can be asked after co_await.
    QPointer<ConnectionState> self(this);
    Running running(m_running, self);
    // An address that can't be used is answered through the same alert, without any request.
    const auto base = server::relay::relayBaseURL();
    if (!base) {
        relayHealthAnswer(base.error().errorDescription());
        co_return;
    }
    QCoro::Task<server::relay::RelayResult<void>> asking = server::relay::checkRelayHealth(*base);
    const auto health = co_await asking;
    if (!self) co_return;
    relayHealthAnswer(health ? QStringLiteral("Relay erreichbar.") : health.error().description());
}

// Sets text and flag together before the one signal, so the page doesn't open the alert with the
// text of an earlier check.
void ConnectionState::relayHealthAnswer(const QString& text) {
    m_state.relayHealthStatus = text;
    m_state.showingRelayHealthAlert = true;
    Q_EMIT changed();
}

void ConnectionState::dismissRelayHealthAlert() { set(m_state.showingRelayHealthAlert, false); }

// ---- "Relay-Konto" --------------------------------------------------------------------------------

void ConnectionState::setRelayAccountAction(RelayAccountAction action) { set(m_state.relayAccountAction, action); }
void ConnectionState::setRelayAccountUsername(const QString& text) { set(m_state.relayAccountUsername, text); }
void ConnectionState::setRelayAccountPassword(const QString& text) { set(m_state.relayAccountPassword, text); }
void ConnectionState::setRelaySetupCode(const QString& text) { set(m_state.relaySetupCode, text); }
void ConnectionState::setRelayInvitationCode(const QString& text) { set(m_state.relayInvitationCode, text); }

QString ConnectionState::submitTitle(RelayAccountAction action) {
    switch (action) {
        case RelayAccountAction::login: return QStringLiteral("Relay-Konto anmelden");
        case RelayAccountAction::setup: return QStringLiteral("Admin-Konto einrichten");
        case RelayAccountAction::redeem: return QStringLiteral("Einladung annehmen");
    }
    // Reached only by a value outside the three cases.
    return {};
}

// Gates the submit button. The address only has to be more than blanks here; whether it is usable
// is decided on submit, which then explains itself in the status line. The password is counted in
// graphemes, so a letter with a combining accent counts once: 11 such characters are too few, 12
// are enough.
bool ConnectionState::canSubmitRelayAccount() const {
    return !platform::text::trimmed(relayURL()).isEmpty() && !m_state.relayAccountUsername.isEmpty() &&
           platform::text::graphemeCount(m_state.relayAccountPassword) >= 12;
}

std::optional<QUrl> ConnectionState::usableRelayBaseURL() {
    const QString trimmed = platform::text::trimmed(relayURL());
    if (trimmed.isEmpty()) return std::nullopt;
    // StrictMode makes a URL with illegal characters invalid instead of repairing it, as the
    // default tolerant mode would try to.
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!server::relay::isUsableRelayURL(url)) return std::nullopt;
    return url;
}

void ConnectionState::submitRelayAccountAction() {
    // A password goes only over https to a relay address the pairing would accept as well.
    const auto base = usableRelayBaseURL();
    if (!base) {
        set(m_state.relayAccountStatus, std::optional<QString>(QStringLiteral("Gib zuerst eine gültige Relay-Adresse ein.")));
        return;
    }
    auto task = performRelayAccountAction(*base);
    Q_UNUSED(task);
}

QCoro::Task<void> ConnectionState::performRelayAccountAction(QUrl base) {
    QPointer<ConnectionState> self(this);
    Running running(m_running, self);
    // Action, username and password are copied before the wait and live in the coroutine's frame,
    // so edits made in the form while the request runs don't reach it.
    const RelayAccountAction action = m_state.relayAccountAction;
    const QString username = m_state.relayAccountUsername;
    const QString password = m_state.relayAccountPassword;
    // The optional lets each case fill in its own request while one co_await and one error path
    // serve all three.
    std::optional<QCoro::Task<server::relay::RelayResult<server::relay::RelayAccountCredentials>>> request;
    switch (action) {
        case RelayAccountAction::login: request.emplace(server::relay::login(base, username, password)); break;
        case RelayAccountAction::setup: request.emplace(server::relay::setupAccount(base, m_state.relaySetupCode, username, password)); break;
        case RelayAccountAction::redeem:
            request.emplace(server::relay::redeemInvitation(base, m_state.relayInvitationCode, username, password));
            break;
    }
    const auto answer = co_await std::move(*request);
    if (!self) co_return;
    // A failure leaves password and codes in the form, so a typing error can be corrected without
    // entering everything again.
    if (!answer) {
        set(m_state.relayAccountStatus, std::optional<QString>(answer.error().description()));
        co_return;
    }
    m_state.relayAccount = *answer;
    m_state.relayAccountStatus = QStringLiteral("Angemeldet als ") + answer->account.username + QLatin1Char('.');
    // The password and both codes are emptied once they have been accepted; the signal below
    // carries that to the inputs.
    m_state.relayAccountPassword.clear();
    m_state.relaySetupCode.clear();
    m_state.relayInvitationCode.clear();
    Q_EMIT changed();
    // An admin's lists are fetched right away, so the panel that has just appeared fills without a
    // click.
    if (answer->account.role == QLatin1String("admin")) refreshRelayAdminLists();
}

// Doesn't wait for the removal to finish: the page returns to the signed-out form at once. Both
// lists are emptied too, so their rows don't outlast the account that fetched them.
void ConnectionState::signOutRelayAccount() {
    auto removing = server::relay::removeRelayAccount();
    Q_UNUSED(removing);
    m_state.relayAccount.reset();
    m_state.relayInvitations.clear();
    m_state.relayAccounts.clear();
    Q_EMIT changed();
}

bool ConnectionState::isAdmin() const { return m_state.relayAccount && m_state.relayAccount->account.role == QLatin1String("admin"); }

QString ConnectionState::roleText() const { return isAdmin() ? QStringLiteral("Administrator") : QStringLiteral("Mitglied"); }

// ---- Administration -------------------------------------------------------------------------------

QList<server::relay::RelayInvitation> ConnectionState::listedInvitations() const {
    QList<server::relay::RelayInvitation> out;
    // An invitation without a used value counts as unused: absent and false are listed, true is
    // left out.
    for (const auto& i : m_state.relayInvitations)
        if (!i.used.value_or(false)) out.append(i);
    return out;
}

QList<server::relay::RelayAccountInfo> ConnectionState::listedAccounts() const {
    QList<server::relay::RelayAccountInfo> out;
    // The signed-in account is left out of the list, so the page offers no button for revoking
    // one's own access.
    const QString mine = m_state.relayAccount ? m_state.relayAccount->account.id : QString();
    for (const auto& a : m_state.relayAccounts)
        if (a.id != mine) out.append(a);
    return out;
}

// An unusable address makes this do nothing and leaves the status line alone, unlike
// submitRelayAccountAction. The three methods below treat it the same way.
void ConnectionState::refreshRelayAdminLists() {
    if (const auto base = usableRelayBaseURL()) {
        auto task = refreshLists(*base);
        Q_UNUSED(task);
    }
}

void ConnectionState::createRelayInvitation() {
    if (const auto base = usableRelayBaseURL()) {
        auto task = createInvitation(*base);
        Q_UNUSED(task);
    }
}

void ConnectionState::revokeRelayInvitation(const QString& id) {
    if (const auto base = usableRelayBaseURL()) {
        auto task = revokeInvitation(*base, id);
        Q_UNUSED(task);
    }
}

void ConnectionState::revokeRelayAccount(const QString& id) {
    if (const auto base = usableRelayBaseURL()) {
        auto task = revokeAccount(*base, id);
        Q_UNUSED(task);
    }
}

QCoro::Task<void> ConnectionState::refreshLists(QUrl base) {
    QPointer<ConnectionState> self(this);
    Running running(m_running, self);
    // Both requests are under way at once; the accounts' answer counts only after the invitations'.
    QCoro::Task<server::relay::RelayResult<QList<server::relay::RelayInvitation>>> invitations = server::relay::listInvitations(base);
    QCoro::Task<server::relay::RelayResult<QList<server::relay::RelayAccountInfo>>> accounts = server::relay::listAccounts(base);
    const auto invited = co_await std::move(invitations);
    if (!invited) {
        // The second request is waited for even though its answer no longer counts, so it has
        // ended before this coroutine does and before the Running count drops.
        const auto dropped = co_await std::move(accounts);
        Q_UNUSED(dropped);
        if (!self) co_return;
        set(m_state.relayAccountStatus, std::optional<QString>(invited.error().description()));
        co_return;
    }
    if (!self) co_return;
    set(m_state.relayInvitations, *invited);
    const auto listed = co_await std::move(accounts);
    if (!self) co_return;
    // The invitations have already been replaced at this point, so a failure here leaves new
    // invitations beside the earlier accounts.
    if (!listed) {
        set(m_state.relayAccountStatus, std::optional<QString>(listed.error().description()));
        co_return;
    }
    set(m_state.relayAccounts, *listed);
}

QCoro::Task<void> ConnectionState::createInvitation(QUrl base) {
    QPointer<ConnectionState> self(this);
    Running running(m_running, self);
    const auto made = co_await server::relay::createInvitation(base);
    if (!self) co_return;
    if (!made) {
        set(m_state.relayAccountStatus, std::optional<QString>(made.error().description()));
        co_return;
    }
    // The code is shown only here, in the selectable status line; the rows never show codes.
    set(m_state.relayAccountStatus, std::optional<QString>(QStringLiteral("Einmal-Code (jetzt sicher teilen): ") + made->code.value_or(QString())));
    // Fetches the lists again so that the new invitation can appear in them. refreshLists writes
    // the status line only on failure, so a successful fetch leaves the code on display.
    refreshRelayAdminLists();
}

// Takes the id by value because the coroutine outlives its caller: the id belongs to a button's
// handler, and a redraw can delete that button while the request runs.
QCoro::Task<void> ConnectionState::revokeInvitation(QUrl base, QString id) {
    QPointer<ConnectionState> self(this);
    Running running(m_running, self);
    const auto done = co_await server::relay::deleteInvitation(base, id);
    if (!self) co_return;
    set(m_state.relayAccountStatus, std::optional<QString>(done ? QStringLiteral("Einladung widerrufen.") : done.error().description()));
    // The rows come from a new fetch rather than from removing one here, so they follow what the
    // relay reports. After a failure they stay as they are.
    if (done) refreshRelayAdminLists();
}

QCoro::Task<void> ConnectionState::revokeAccount(QUrl base, QString id) {
    QPointer<ConnectionState> self(this);
    Running running(m_running, self);
    const auto done = co_await server::relay::deleteAccount(base, id);
    if (!self) co_return;
    set(m_state.relayAccountStatus,
        std::optional<QString>(done ? QStringLiteral("Kontozugang und Pairings widerrufen.") : done.error().description()));
    if (done) refreshRelayAdminLists();
}

// ---- "Pairing mit iPhone" -------------------------------------------------------------------------

void ConnectionState::setServerRunning(bool running) { runtime().setServerRunning(running); }

void ConnectionState::showSetupAssistant() { m_settings.showSetupAssistant(); }

void ConnectionState::startPairing() { runtime().startPairing(); }

void ConnectionState::unpair() { runtime().unpair(); }

std::optional<QString> ConnectionState::validUntilText() const {
    const PairingState p = pairing();
    // Without a payload there is no expiry to show, and the page hides the line.
    if (!p.qrPayload) return std::nullopt;
    // expiresAt counts milliseconds since the epoch, so 60000 means one minute after it.
    return kit::timeText(QDateTime::fromMSecsSinceEpoch(p.qrPayload->expiresAt));
}

// selectRelayMode refuses under the same condition; the two should change together.
bool ConnectionState::showsOldPairingWarning() const {
    const PairingState p = pairing();
    return p.paired && !p.pairingHasRelayToken;
}

bool ConnectionState::isGenerating() const { return pairing().state.kind == pairing::DirectPairingController::StateKind::generating; }

}  // namespace ui::settings
