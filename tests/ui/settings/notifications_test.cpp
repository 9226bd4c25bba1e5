// The page "Mitteilungen": the check for a notification service on a private session bus (with
// and without the notification-service double), and the test message to the phones through the
// relay double on 127.0.0.1, whose outcome replaces the push line.

#include "pairing/relay_push.h"
#include "common/relay_queues.h"
#include "pairing/relay_session.h"
#include "platform/http.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/notification_service.h"
#include "server/relay/handshake_client.h"
#include "server/relay/timing.h"
#include "ui/settings/notifications_page.h"
#include "ui/settings/settings_fixture.h"

#include <QDBusConnection>
#include <QPushButton>

using namespace settings_testing;
using notifications_testing::NotificationService;
using notifications_testing::PrivateBus;
using testing_support::RelayDouble;

namespace {

// Both texts are compared in full with the push line, so a change of wording in the page has to be
// repeated here.
const QString kSent = QStringLiteral("Testmitteilung an registrierte iPhones gesendet.");
const QString kPrivateRelay = QStringLiteral("Private Relay: Push-Mitteilungen sind deaktiviert.");
const char* kNotificationsRoute = "POST /api/v1/relay/sessions/{id}/notifications";

// Every test runs against a relay double of its own, under a stopped clock. The page's services
// are lambdas over the fixture's members, so a test steers the page by changing those members,
// even after it is open.
class NotificationsPageTest : public SettingsTest {
public:
    void SetUp() override {
        SettingsTest::SetUp();
        ASSERT_TRUE(relay.start(relayFolder.path()));
        ASSERT_TRUE(platform::http::trustCertificateAuthorities(relay.certificatePath()).ok());
        // The client side and the double read the same member, so they can't disagree about the
        // time.
        server::relay::setClock([this] { return clock; });
        relay.setClock([this] { return clock; });
        // The time passed is one day ahead of the stopped clock: 1,900,000,000 s + 86,400 s =
        // 1,900,086,400 s.
        made = testing_support::addRelayPairing(relay, clock.addDays(1));
    }
    void TearDown() override {
        // The window goes first because its service lambdas reach into this fixture, notices
        // included. The D-Bus side then comes down from client to bus: notices, its named
        // connection, the service, the bus itself. These steps also run in tests that never
        // started the bus.
        window.reset();
        notices.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("settings-client"));
        service.unregister();
        bus.stop();
        // This clock is set through a free function and outlives the fixture. The empty function
        // drops the lambda that captured this; otherwise a later call would read a destroyed
        // member.
        server::relay::setClock({});
        relay.stop();
        SettingsTest::TearDown();
    }
    SettingsWindow& openPage() {
        SettingsServices s = fakes();
        s.hasStoredPairing = [this] { return stored.has_value(); };
        s.sendTestPush = [this] { return sendTestPushToPhones([this] { return stored; }); };
        s.notificationServiceAvailable = [this]() -> QCoro::Task<bool> {
            // Without a notices object the answer is no, and no bus is asked. With one, a service
            // counts as available only if it returns its server information.
            if (!notices) co_return false;
            const auto information = co_await notices->serverInformation();
            co_return information.has_value();
        };
        window = std::make_unique<SettingsWindow>(*store, runtime, std::move(s));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
        choose(SettingsCategory::notifications);
        return *window;
    }
    void useDefaultHandshakeService() {
        // Makes the double the default handshake service, so that the pairing's relay and the
        // default are the same; with different ones the page reports a private relay.
        platform::Settings::shared().setString(QString::fromLatin1(server::relay::kDefaultHandshakeURLKey), relay.baseText());
    }
    bool testEnabled() {
        auto* b = need<QPushButton>(QStringLiteral("Test an registrierte iPhones senden"));
        return b && b->isEnabled();
    }
    // Presses the test button and waits for the push line to change.
    QString sendTest() {
        // The old text must be read before the click. The wait ends only on a different text, so
        // two sends in a row with the same outcome would run into the timeout and fail.
        const auto before = state().apnsStatus;
        click(QStringLiteral("Test an registrierte iPhones senden"));
        EXPECT_TRUE(testing_support::pumpUntil([&] { return state().apnsStatus != before; }));
        settle();
        return labelText(QStringLiteral("Push-Status"));
    }
    // Counts what arrived in the relay's queue for the paired session, independently of what the
    // page claims.
    qsizetype notificationsSent() { return queues.session(made.session.id).notifications.size(); }

    testing_support::TempFolder relayFolder;
    RelayDouble relay;
    // Holds on to relay and so must stay declared after it, since members are built in declaration
    // order.
    testing_support::RelayQueues queues{relay};
    // 17 March 2030, 17:46:40 UTC. It stands still unless a test changes it.
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    testing_support::RelayPairing made;
    // Empty means that no iPhone is paired, which is how each test starts.
    std::optional<pairing::DirectPairingConfiguration> stored;
    PrivateBus bus;
    NotificationService service;
    std::unique_ptr<platform::DesktopNotifications> notices;
};

}  // namespace

TEST_F(NotificationsPageTest, TheSectionWithoutAPairing) {
    openPage();
    EXPECT_EQ(window->page(SettingsCategory::notifications)->sectionHeaders(), QStringList{QStringLiteral("Desktop-Mitteilungen")});
    // The loading's push line, and no test without a pairing.
    EXPECT_EQ(labelText(QStringLiteral("Push-Status")), QStringLiteral("Kein iPhone gekoppelt."));
    EXPECT_FALSE(testEnabled());
    // The pairing is read at each drawing.
    stored = made.configuration;
    window->page(SettingsCategory::notifications)->refresh();
    EXPECT_TRUE(testEnabled());
}

TEST_F(NotificationsPageTest, TestMessageOutcomesReplaceThePushLine) {
    stored = made.configuration;
    useDefaultHandshakeService();
    openPage();
    EXPECT_EQ(sendTest(), kSent);
    // The success text alone would not prove delivery; exactly one notification must have reached
    // the session.
    ASSERT_EQ(notificationsSent(), 1);

    // The relay refuses: its description, unprefixed.
    RelayDouble::Fault refused;
    refused.status = 500;
    refused.body = R"({"error":"Push nicht möglich"})";
    relay.setFault(QString::fromLatin1(kNotificationsRoute), refused);
    const QString failed = sendTest();
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Handshake-Server: "))) << failed.toStdString();
    EXPECT_NE(failed, kSent);

    // A pairing without relay access says so.
    relay.clearFaults();
    // No refresh is needed, as the send lambda reads the stored pairing anew at each press. With
    // the fault cleared first, the missing token is what decides the outcome.
    stored->relayToken.reset();
    EXPECT_EQ(sendTest(), QStringLiteral("Handshake-Server: Relay-Zugang fehlt."));
}

TEST_F(NotificationsPageTest, APrivateRelayIsNotReportedAsSent) {
    // The pairing's relay is not the default handshake service: the push would send nothing.
    stored = made.configuration;
    platform::Settings::shared().setString(QString::fromLatin1(server::relay::kDefaultHandshakeURLKey), QStringLiteral("https://push.example.org"));
    openPage();
    EXPECT_EQ(sendTest(), kPrivateRelay);
    EXPECT_EQ(notificationsSent(), 0);
    // Stricter than the count above: not even a request that queues nothing may have reached the
    // relay.
    EXPECT_TRUE(relay.log().isEmpty());
}

TEST_F(NotificationsPageTest, TheCheckFindsTheNotificationServiceOrSaysThereIsNone) {
    QString reason;
    if (!bus.start(&reason)) GTEST_SKIP() << reason.toStdString();
    // Has to exist before the check is pressed. With a null pointer the check would also answer
    // no, but without having asked the bus.
    notices = std::make_unique<platform::DesktopNotifications>(bus.connect(QStringLiteral("settings-client")));
    openPage();
    // A bus without a notification service.
    click(QStringLiteral("Mitteilungsberechtigung prüfen"));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return find<QLabel>(QStringLiteral("Mitteilungsdienst")) != nullptr; }));
    EXPECT_EQ(labelText(QStringLiteral("Mitteilungsdienst")), QStringLiteral("Kein Mitteilungsdienst gefunden"));
    // The service comes: the check shows nothing.
    ASSERT_TRUE(service.registerOn(bus));
    click(QStringLiteral("Mitteilungsberechtigung prüfen"));
    // Success shows only as the row's absence, so this step depends on the row having been seen
    // before; on a fresh page the condition would hold at once and prove nothing.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return find<QLabel>(QStringLiteral("Mitteilungsdienst")) == nullptr; }));
    // Nothing was shown to the person by the check itself.
    EXPECT_TRUE(service.calls().isEmpty());
}

TEST_F(NotificationsPageTest, PictureOfThePage) {
    stored = made.configuration;
    useDefaultHandshakeService();
    openPage();
    EXPECT_EQ(sendTest(), kSent);
    // A fixed size keeps the pictures comparable between runs, and the pause lets the new layout
    // be drawn before the shot.
    window->resize(920, 700);
    settle(50);
    shot(*window, QStringLiteral("settings-notifications"));
}
