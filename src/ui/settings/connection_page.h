/*
 * Declares a settings page whose widgets are created once by the build methods and then updated by
 * refresh. The widget pointers are plain because Qt's parent-child tree deletes what they point
 * to, while the state object belongs to the page through a unique_ptr.
 */
#pragma once
// The "Backend-Verbindung" page: "Verbindungsweg", "Relay-Server", "Relay-Konto" and "Pairing mit
// iPhone". Its rules live in ConnectionState; the page draws from it, from the program's pairing
// and server, and from the settings, and keeps its input fields alive across redraws.

#include "ui/kit/alert.h"
#include "ui/settings/connection_state.h"
#include "ui/settings/settings_page.h"

#include <QList>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace ui::kit {
class SegmentedPicker;
}

namespace ui::settings {

class ConnectionPage : public SettingsPage {
    Q_OBJECT
public:
    explicit ConnectionPage(SettingsState& state, QWidget* parent = nullptr);
    ~ConnectionPage() override;
    ConnectionState& connection() { return *m_connection; }
    void refresh() override;

private:
    void buildConnection();
    void buildRelayServer();
    void buildRelayAccount();
    void buildPairing();
    void drawAdminRows();
    void presentRelayAlert();

    std::unique_ptr<ConnectionState> m_connection;
    // Declared after m_connection and so destroyed before it, which keeps the pointer in the
    // alert's dismiss callback valid for the presenter's lifetime.
    kit::AlertPresenter m_relayAlert{this};

    QPushButton* m_relayMode = nullptr;
    QPushButton* m_localMode = nullptr;
    QLabel* m_modeNote = nullptr;

    QLineEdit* m_relayURL = nullptr;
    QLabel* m_addressNote = nullptr;

    // Shown when no account is set; m_signedIn takes its place otherwise.
    QWidget* m_signedOut = nullptr;
    kit::SegmentedPicker* m_action = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_setupCode = nullptr;
    QLineEdit* m_invitationCode = nullptr;
    QPushButton* m_submit = nullptr;
    QWidget* m_signedIn = nullptr;
    QLabel* m_signedInAs = nullptr;
    QLabel* m_role = nullptr;
    QPushButton* m_refreshLists = nullptr;
    QPushButton* m_createInvitation = nullptr;
    QWidget* m_adminLists = nullptr;
    QVBoxLayout* m_adminRows = nullptr;
    // The lists as last drawn, kept so that drawAdminRows can leave unchanged rows alone.
    QList<server::relay::RelayInvitation> m_drawnInvitations;
    QList<server::relay::RelayAccountInfo> m_drawnAccounts;
    // Tells "never drawn" from "drawn with empty lists", which the lists alone cannot.
    bool m_adminDrawn = false;
    QLabel* m_accountStatus = nullptr;

    QCheckBox* m_serverRunning = nullptr;
    QLabel* m_serverError = nullptr;
    // Contains m_serverError and its symbol, so both are hidden together.
    QWidget* m_serverErrorRow = nullptr;
    QWidget* m_qrBlock = nullptr;
    QLabel* m_qrImage = nullptr;
    QLabel* m_offerState = nullptr;
    QLabel* m_validUntil = nullptr;
    QWidget* m_statusRows = nullptr;
    QLabel* m_pairingState = nullptr;
    QLabel* m_heartbeatError = nullptr;
    QWidget* m_heartbeatRow = nullptr;
    QWidget* m_oldPairing = nullptr;
    QWidget* m_generating = nullptr;
    QPushButton* m_generate = nullptr;
    QPushButton* m_revoke = nullptr;
};

}  // namespace ui::settings
