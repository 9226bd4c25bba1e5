#pragma once
// For tests of desktop notifications: a session bus of the test's own (dbus-daemon, stopped by
// its pid) and a notification service on it that records every notice it is given.

#include "common/testing.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace notifications_testing {

// A private session bus. start() points DBUS_SESSION_BUS_ADDRESS of this process at it, so
// call it before anything uses the session bus; child processes started later inherit it.
class PrivateBus {
public:
    ~PrivateBus();
    // False (with the reason) when dbus-daemon is missing or does not start.
    bool start(QString* reason = nullptr);
    void stop();
    QString address() const { return m_address; }
    // A connection of its own, as another program on the bus would have.
    QDBusConnection connect(const QString& name) const;

private:
    testing_support::TempFolder m_dir;
    QProcess m_daemon;
    QString m_address;
};

// org.freedesktop.Notifications at /org/freedesktop/Notifications on its own connection.
class NotificationService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesID = 0;
        QString title;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;  // the number the service answered with
        QString icon;
    };

    // Takes the service name on the bus; false when that fails.
    bool registerOn(const PrivateBus& bus);
    void unregister();

    const QList<Call>& calls() const { return m_calls; }
    // Answers the next Notify with an error instead of a number.
    void failNext() { m_failNext = true; }
    // As the desktop does when the user clicks a notice: the action, then the notice closes.
    void click(uint id, const QString& action = QStringLiteral("default"));
    // A signal with the service's path and interface from another connection of the bus.
    static void impersonate(const QDBusConnection& connection, uint id);

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesID, const QString& icon, const QString& title, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_connectionName;
    QList<Call> m_calls;
    uint m_nextID = 1;
    bool m_failNext = false;
};

}  // namespace notifications_testing
