#pragma once
// The state and the rules of the "Backend-Verbindung" page, apart from any widget: the connection
// mode with its refusal, the relay address and its health check, the relay account (sign-in,
// first set-up, invitation, sign-out) with the administrator's invitations and accounts, and the
// pairing section's rows as the program's pairing and server publish them.
//
// The mode and the relay address live in the settings and are read anew at every access, so a
// change by the phone's API or the setup assistant shows at once. The relay account starts from
// the credentials the window read from the keychain; the form waits for that read.
//
// User name and password (and the administrator's token) go only to an address the relay client
// accepts as a relay address (https, a host, no credentials, query or fragment), trimmed the same
// way for the account and for the administration, so the tokens are stored against the address
// the pairing later asks with.
//
// Bound to the main thread. Every action that waits runs in its own task; the state outlives none
// of them (each checks it still exists after every wait) and says `changed` after each step.

#include "pairing/records.h"
#include "server/relay/relay_account.h"
#include "ui/settings/settings_category.h"
#include "ui/shared/runtime_link.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace ui::settings {

class SettingsState;

// The phone push line of the settings: whether a phone is paired, whether its pairing runs through
// the default handshake service, and what that service says about its push set-up.
QCoro::Task<QString> pushStatusLine();

class ConnectionState : public QObject {
    Q_OBJECT
public:
    struct State {
        std::optional<QString> relayHealthStatus;
        bool showingRelayHealthAlert = false;
        std::optional<server::relay::RelayAccountCredentials> relayAccount;
        // Whether the stored account has been read; the account form waits for it.
        bool relayAccountLoaded = false;
        RelayAccountAction relayAccountAction = RelayAccountAction::login;
        QString relayAccountUsername;
        QString relayAccountPassword;
        QString relaySetupCode;
        QString relayInvitationCode;
        std::optional<QString> relayAccountStatus;
        QList<server::relay::RelayInvitation> relayInvitations;
        QList<server::relay::RelayAccountInfo> relayAccounts;
    };

    explicit ConnectionState(SettingsState& settings, QObject* parent = nullptr);
    ~ConnectionState() override;

    const State& state() const { return m_state; }
    RuntimeLink& runtime() const;
    PairingState pairing() const { return runtime().pairing(); }
    // Tasks still running (a check, a sign-in, an administration call); tests wait for none.
    int runningTasks() const { return m_running; }

    // ---- "Verbindungsweg" ----
    static QString connectionMode();
    static bool relayModeMarked() { return connectionMode() == QLatin1String("relay"); }
    static bool localModeMarked() { return connectionMode() == QLatin1String("local"); }
    static QString connectionNote();
    // Refused (with the alert) while a pairing without relay token is held.
    void selectRelayMode();
    // Never refused here; the server may refuse local mode itself (its error line).
    void selectLocalMode();

    // ---- "Relay-Server" ----
    static QString relayURL();
    // Every keystroke, stored as typed.
    void setRelayURL(const QString& text);
    QString relayAddressNote() const;
    // "Verbindung prüfen": the trimmed stored address, then GET <address>/health; the outcome in the alert.
    void checkRelayConnection();
    void dismissRelayHealthAlert();

    // ---- "Relay-Konto" ----
    void setRelayAccountAction(RelayAccountAction action);
    void setRelayAccountUsername(const QString& text);
    void setRelayAccountPassword(const QString& text);
    void setRelaySetupCode(const QString& text);
    void setRelayInvitationCode(const QString& text);
    static QString submitTitle(RelayAccountAction action);
    // Address not blank, a user name, a password of at least 12 perceived characters.
    bool canSubmitRelayAccount() const;
    // The relay address both the account and the administration use: trimmed and usable, else none.
    static std::optional<QUrl> usableRelayBaseURL();
    void submitRelayAccountAction();
    void signOutRelayAccount();
    bool isAdmin() const;
    // The text of the "Rolle" row.
    QString roleText() const;

    // ---- Administration ----
    // The invitations not yet used and the accounts other than mine, in the server's order.
    QList<server::relay::RelayInvitation> listedInvitations() const;
    QList<server::relay::RelayAccountInfo> listedAccounts() const;
    void refreshRelayAdminLists();
    void createRelayInvitation();
    void revokeRelayInvitation(const QString& id);
    void revokeRelayAccount(const QString& id);

    // ---- "Pairing mit iPhone" ----
    void setServerRunning(bool running);
    void showSetupAssistant();
    void startPairing();
    void unpair();
    // The expiry of the open offer as the time of day in the locale's short form; none without an offer.
    std::optional<QString> validUntilText() const;
    // The old-pairing warning: a pairing without relay token, whatever the mode.
    bool showsOldPairingWarning() const;
    bool isGenerating() const;

Q_SIGNALS:
    void changed();

private:
    void adoptStoredAccount();
    void relayHealthAnswer(const QString& text);
    QCoro::Task<void> checkRelay();
    QCoro::Task<void> performRelayAccountAction(QUrl base);
    QCoro::Task<void> refreshLists(QUrl base);
    QCoro::Task<void> createInvitation(QUrl base);
    QCoro::Task<void> revokeInvitation(QUrl base, QString id);
    QCoro::Task<void> revokeAccount(QUrl base, QString id);
    template <class T>
    void set(T& field, const T& value) {
        field = value;
        Q_EMIT changed();
    }

    SettingsState& m_settings;
    State m_state;
    int m_running = 0;
};

}  // namespace ui::settings
