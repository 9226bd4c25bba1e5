/*
 * Runs the desktop service check and the iPhone test push as coroutines over the functions in
 * SettingsServices, which addNotificationServices() fills. The check keeps its outcome in this
 * object, while the test writes it into the shared SettingsState, from where pushLine() reads it.
 * A function that is not set ends its action without effect, and canSendTest() then answers false.
 */
#include "ui/settings/notifications_state.h"

#include "pairing/identity.h"
#include "pairing/relay_push.h"
#include "platform/notifications/desktop_notifications.h"
#include "processing/notification_router.h"
#include "server/relay/handshake_client.h"
#include "ui/settings/settings_state.h"

#include <QPointer>

namespace ui::settings {

namespace {
constexpr QLatin1StringView kPrivateRelay{"Private Relay: Push-Mitteilungen sind deaktiviert."};
constexpr QLatin1StringView kSent{"Testmitteilung an registrierte iPhones gesendet."};
constexpr QLatin1StringView kNoService{"Kein Mitteilungsdienst gefunden"};
}  // namespace

QCoro::Task<platform::Status> sendTestPushToPhones(std::function<std::optional<pairing::DirectPairingConfiguration>()> pairing) {
    // The pairing is read once, so the relay check and the push see the same configuration. With
    // no pairing the check is passed over and sendTest() decides the outcome.
    const auto configuration = pairing();
    // The push itself would send nothing here and answer success.
    if (configuration && !server::relay::isDefaultHandshakeURL(configuration->metadata.rendezvousURL))
        co_return platform::fail(kPrivateRelay);
    pairing::RelayProcessingPush push([configuration] { return configuration; });
    QCoro::Task<platform::Status> sending = push.sendTest();
    co_return co_await sending;
}

void addNotificationServices(SettingsServices& services) {
    services.hasStoredPairing = [] { return pairing::DirectPairingStore::load().has_value(); };
    services.sendTestPush = [] { return sendTestPushToPhones([] { return pairing::DirectPairingStore::load(); }); };
    services.notificationServiceAvailable = []() -> QCoro::Task<bool> {
        // Clicks on the processing notices reach their router from now on.
        processing::ProcessingNotificationRouter::shared().requestAuthorizationIfNeeded();
        const auto information = co_await platform::DesktopNotifications::shared().serverInformation();
        co_return information.has_value();
    };
}

NotificationsState::NotificationsState(SettingsState& settings, QObject* parent) : QObject(parent), m_settings(settings) {
    // Passes each change of the settings on, since the push line and the pairing come from there
    // and not from this object.
    connect(&settings, &SettingsState::changed, this, &NotificationsState::changed);
}

bool NotificationsState::canSendTest() const {
    const auto& has = m_settings.services().hasStoredPairing;
    return has && has();
}

std::optional<QString> NotificationsState::pushLine() const { return m_settings.state().apnsStatus; }

QCoro::Task<void> NotificationsState::checkNotificationService() {
    const auto ask = m_settings.services().notificationServiceAvailable;
    if (!ask) co_return;
    // The object may be destroyed while the service is asked. The guard is a local of the
    // coroutine, so it can still be tested after the wait, before any member is touched.
    QPointer<NotificationsState> self(this);
    const bool available = co_await ask();
    if (!self) co_return;
    // A service that answers clears an earlier message.
    m_serviceMessage = available ? std::nullopt : std::optional<QString>(kNoService);
    Q_EMIT changed();
}

QCoro::Task<void> NotificationsState::sendTestNotification() {
    const auto send = m_settings.services().sendTestPush;
    if (!send) co_return;
    QPointer<NotificationsState> self(this);
    const platform::Status sent = co_await send();
    if (!self) co_return;
    m_settings.setApnsStatus(sent.ok() ? kSent : sent.error().message);
}

}  // namespace ui::settings
