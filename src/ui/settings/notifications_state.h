#pragma once
// The rules of the "Mitteilungen" page, apart from any widget: the check whether the desktop has
// a notification service (there is no permission to ask for: the service is either there or
// not), and the test message to the paired phones, whose outcome replaces the window's push line.
//
// Bound to the main thread.

#include "pairing/records.h"
#include "platform/result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ui::settings {

class SettingsState;
struct SettingsServices;

// The test message through the relay of the pairing `pairing` gives. A pairing through a relay
// other than the default handshake service cannot carry pushes: that fails with the same text the
// push line shows, so no success is claimed for a message that was never sent.
QCoro::Task<platform::Status> sendTestPushToPhones(std::function<std::optional<pairing::DirectPairingConfiguration>()> pairing);

// Puts the program's notification and push services into `services`: the stored pairing, the
// relay push and the desktop's notification service on the session bus.
void addNotificationServices(SettingsServices& services);

class NotificationsState : public QObject {
    Q_OBJECT
public:
    explicit NotificationsState(SettingsState& settings, QObject* parent = nullptr);

    // The test button works only with a stored pairing.
    bool canSendTest() const;
    // "Mitteilungsberechtigung prüfen": asks the service; "Kein Mitteilungsdienst gefunden" when
    // none answers, nothing when one does.
    QCoro::Task<void> checkNotificationService();
    const std::optional<QString>& serviceMessage() const { return m_serviceMessage; }
    // "Test an registrierte iPhones senden": the outcome goes into the push line, unprefixed; of
    // two tests the later to end wins.
    QCoro::Task<void> sendTestNotification();
    // The push line.
    std::optional<QString> pushLine() const;

Q_SIGNALS:
    void changed();

private:
    SettingsState& m_settings;
    std::optional<QString> m_serviceMessage;
};

}  // namespace ui::settings
