// Desktop notifications against a notification service of the test's own on a private session
// bus: what the service is given, replacement by identifier, clicks, and a missing bus or service.

#include "platform/notifications/desktop_notifications.h"
#include "platform/notifications/notification_service.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

using notifications_testing::NotificationService;
using notifications_testing::PrivateBus;
using platform::DesktopNotifications;
using testing_support::pumpUntil;
using testing_support::run;

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

DesktopNotifications::Notice notice(const QString& identifier, const QString& title, const QString& body = QStringLiteral("Text")) {
    return {identifier, title, body, QVariantMap{{QStringLiteral("identifier"), identifier}}};
}

}  // namespace

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        QString reason;
        if (!bus.start(&reason)) GTEST_SKIP() << reason.toStdString();
        ASSERT_TRUE(service.registerOn(bus));
        client = std::make_unique<DesktopNotifications>(bus.connect(QStringLiteral("client")));
        client->setOnActivated([this](const QVariantMap& info) { activated.append(info); });
    }
    void TearDown() override {
        client.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
        service.unregister();
        bus.stop();
    }

    PrivateBus bus;
    NotificationService service;
    std::unique_ptr<DesktopNotifications> client;
    QList<QVariantMap> activated;
};

TEST_F(Notifications, ShownAtOnceAndReplacedByIdentifier) {
    run(client->post(notice(QStringLiteral("a"), QStringLiteral("Verarbeitung fehlgeschlagen"), QStringLiteral("Aufnahme: kaputt"))));
    run(client->post(notice(QStringLiteral("b"), QStringLiteral("Aufnahme fertig"))));
    run(client->post(notice(QStringLiteral("a"), QStringLiteral("Aufnahme fertig"), QStringLiteral("Aufnahme wurde vollständig verarbeitet."))));

    const auto& calls = service.calls();
    ASSERT_EQ(calls.size(), 3);
    const NotificationService::Call& first = calls[0];
    EXPECT_EQ(first.appName, "Quillbergcast");
    EXPECT_EQ(first.replacesID, 0u);
    EXPECT_EQ(first.title, "Verarbeitung fehlgeschlagen");
    EXPECT_EQ(first.body, "Aufnahme: kaputt");
    // A click is the default action; the desktop's own timeout and sound.
    ASSERT_GE(first.actions.size(), 2);
    EXPECT_EQ(first.actions[0], "default");
    EXPECT_EQ(first.timeout, -1);
    EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")).toString(), "message-new-instant");
    EXPECT_FALSE(first.hints.value(QStringLiteral("suppress-sound")).toBool());
    // The program's own icon and desktop entry, so the desktop shows its name and picture.
    EXPECT_EQ(first.icon, QStringLiteral("org.quillbergcast.app"));
    EXPECT_EQ(first.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.quillbergcast.app"));
    // Another identifier is a notice of its own; the same one replaces the notice shown.
    EXPECT_EQ(calls[1].replacesID, 0u);
    EXPECT_NE(calls[1].id, first.id);
    EXPECT_EQ(calls[2].replacesID, first.id);
    EXPECT_EQ(calls[2].id, first.id);
    EXPECT_EQ(calls[2].body, "Aufnahme wurde vollständig verarbeitet.");
}

TEST_F(Notifications, NoticesOfOneIdentifierPostedAtOnceReplaceEachOther) {
    // Started together: the later ones wait for the number of the first.
    QCoro::Task<void> first = client->post(notice(QStringLiteral("a"), QStringLiteral("Eins")));
    QCoro::Task<void> other = client->post(notice(QStringLiteral("b"), QStringLiteral("Anders")));
    QCoro::Task<void> second = client->post(notice(QStringLiteral("a"), QStringLiteral("Zwei")));
    QCoro::Task<void> third = client->post(notice(QStringLiteral("a"), QStringLiteral("Drei")));
    run(std::move(third));
    run(std::move(second));
    run(std::move(other));
    run(std::move(first));
    const auto& calls = service.calls();
    ASSERT_EQ(calls.size(), 4);
    QStringList titles;
    for (const auto& c : calls) titles << c.title;
    EXPECT_EQ(titles, (QStringList{"Eins", "Anders", "Zwei", "Drei"}));
    EXPECT_EQ(calls[2].replacesID, calls[0].id);
    EXPECT_EQ(calls[3].replacesID, calls[0].id);
    EXPECT_EQ(calls[1].replacesID, 0u);
}

TEST_F(Notifications, ClickReportsTheUserInfoOfOwnNoticesOnly) {
    run(client->post(notice(QStringLiteral("a"), QStringLiteral("Eins"))));
    run(client->post(notice(QStringLiteral("b"), QStringLiteral("Zwei"))));
    ASSERT_EQ(service.calls().size(), 2);
    const uint a = service.calls()[0].id;
    const uint b = service.calls()[1].id;

    service.click(b, QStringLiteral("irgendeine"));  // the action is not looked at
    ASSERT_TRUE(pumpUntil([&] { return activated.size() == 1; }, 5000));
    EXPECT_EQ(activated[0].value(QStringLiteral("identifier")).toString(), "b");

    // A number the client never got, and the service's signal sent by another program.
    service.click(a + b + 10);
    const QDBusConnection intruder = bus.connect(QStringLiteral("intruder"));
    NotificationService::impersonate(intruder, a);
    // The closed notice is forgotten: clicking it again does nothing, posting it again is new.
    service.click(b);
    service.click(a);
    ASSERT_TRUE(pumpUntil([&] { return activated.size() == 2; }, 5000));
    pumpUntil([] { return false; }, 300);
    ASSERT_EQ(activated.size(), 2);
    EXPECT_EQ(activated[1].value(QStringLiteral("identifier")).toString(), "a");
    run(client->post(notice(QStringLiteral("b"), QStringLiteral("Drei"))));
    EXPECT_EQ(service.calls().last().replacesID, 0u);
}

TEST_F(Notifications, ServiceErrorsAndMissingServiceAreDropped) {
    service.failNext();
    run(client->post(notice(QStringLiteral("a"), QStringLiteral("Eins"))));
    EXPECT_TRUE(service.calls().isEmpty());
    // Nothing was remembered for the refused notice.
    run(client->post(notice(QStringLiteral("a"), QStringLiteral("Zwei"))));
    ASSERT_EQ(service.calls().size(), 1);
    EXPECT_EQ(service.calls()[0].replacesID, 0u);

    // The service goes away: the post still ends, and a click can no longer come.
    service.unregister();
    run(client->post(notice(QStringLiteral("a"), QStringLiteral("Drei"))));
    EXPECT_EQ(service.calls().size(), 1);
}

TEST_F(Notifications, TheServiceTellsWhoItIsUntilItGoesAway) {
    const auto info = run(client->serverInformation());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "notification-service");
    EXPECT_EQ(info->vendor, "Quillbergcast tests");
    EXPECT_EQ(info->specVersion, "1.2");
    // The bus is still there, the service is not: no answer is no service.
    service.unregister();
    EXPECT_FALSE(run(client->serverInformation()).has_value());
}

TEST(NotificationsWithoutBus, NothingIsShownAndNothingFails) {
    DesktopNotifications none(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
    EXPECT_FALSE(none.hasBus());
    none.listen();
    run(none.post({QStringLiteral("a"), QStringLiteral("Titel"), QStringLiteral("Text"), {}}));
    EXPECT_FALSE(run(none.serverInformation()).has_value());
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

TEST(NotificationsWithoutBus, NoBusIsLaunchedForTheProcessWhenNoneIsAnnounced) {
    // The test's runtime folder holds no bus socket.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(DesktopNotifications::shared().hasBus());
    run(DesktopNotifications::shared().post({QStringLiteral("a"), QStringLiteral("Titel"), QStringLiteral("Text"), {}}));
}
