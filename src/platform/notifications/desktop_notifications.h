#pragma once
// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications): shown at once, with the desktop's default sound, and a click
// reported back with the notice's user info.
//
// The service knows its notices by numbers it hands out; here each notice has an identifier of
// the caller's, and a notice posted under an identifier that is still shown replaces it. The
// service asks for no permission, so there is nothing to request. Without a session bus, or
// without a service on it, nothing is shown and nothing fails.
//
// Main thread.

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <coroutine>
#include <functional>
#include <optional>

namespace platform {

class DesktopNotifications final : public QObject {
    Q_OBJECT

public:
    // Notices on this bus connection.
    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);
    // The process's own, on the session bus; created on first use and kept to the end.
    static DesktopNotifications& shared();

    struct Notice {
        QString identifier;
        QString title;
        QString body;
        QVariantMap userInfo;  // handed back when the notice is clicked
    };

    // Shows the notice and waits for the service to take it (at most a few seconds). Never fails:
    // an error of the service, or a missing service, is dropped.
    QCoro::Task<void> post(Notice notice);

    // Listens for clicks on this object's notices; calling it again does no harm.
    void listen();
    // Called with the user info of a notice of this object that the user clicked (or whose
    // action was invoked otherwise); the action itself is not looked at.
    void setOnActivated(std::function<void(const QVariantMap& userInfo)> onActivated);

    // Whether a bus is there at all.
    bool hasBus() const { return m_bus.isConnected(); }

    // What the notification service says of itself (GetServerInformation).
    struct ServerInformation {
        QString name;
        QString vendor;
        QString version;
        QString specVersion;
    };
    // Asks the service who it is; none when there is no bus, no service on it, or no answer in a
    // few seconds. The service asks no permission, so this is all there is to check.
    QCoro::Task<std::optional<ServerInformation>> serverInformation();

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    QCoro::Task<void> show(Notice notice);
    // One post of an identifier at a time: a Turn is awaited before showing and passed on after.
    class Turn;
    void passTurn(const QString& identifier);

    QDBusConnection m_bus;
    QSet<QString> m_posting;                                    // identifiers whose notice is on its way
    QHash<QString, QList<std::coroutine_handle<>>> m_waiting;  // posts waiting for their turn, in order
    bool m_listening = false;
    std::function<void(const QVariantMap&)> m_onActivated;
    QHash<QString, uint> m_idByIdentifier;  // notices still shown
    QHash<uint, QString> m_identifierByID;
    QHash<uint, QVariantMap> m_userInfo;
};

}  // namespace platform
