/*
 * Runs a throwaway dbus-daemon and answers the desktop notification interface on it, so that what
 * a client sends ends up in a list the test can read. PrivateBus::start has to succeed before
 * NotificationService::registerOn, because connections are opened to the address the daemon
 * printed. Calls then reach the exported slots through QtDBus, and the signals emitted here travel
 * back over the same connection. The forged signal takes another path: it is built by hand and
 * sent on a connection the caller supplies.
 */
#include "platform/notifications/notification_service.h"

#include <QDBusMessage>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace notifications_testing {

PrivateBus::~PrivateBus() { stop(); }

bool PrivateBus::start(QString* reason) {
    const auto refuse = [&](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return refuse(QStringLiteral("dbus-daemon missing"));
    // No service folders: nothing is started on demand, a missing service stays missing.
    QFile config(m_dir.file(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return refuse(config.errorString());
    // The socket lies in the temporary folder, so the bus cannot collide with another one. The
    // policy lets any connection own any name, which registerOn needs to claim the service name.
    config.write(QByteArray("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:path=") +
                 QFile::encodeName(m_dir.file(QStringLiteral("bus"))) +
                 QByteArray("</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n"));
    // Closing writes out the buffered text before the daemon reads the file.
    config.close();
    // --nofork keeps the daemon a direct child, so that killing m_daemon ends the bus itself. The
    // address goes to descriptor 1, the pipe that readLine reads below.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000)) return refuse(m_daemon.errorString());
    if (!m_daemon.waitForReadyRead(5000)) return refuse(QStringLiteral("dbus-daemon printed no address"));
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    if (m_address.isEmpty()) return refuse(QStringLiteral("dbus-daemon printed no address"));
    // Set only after every check has passed, so a refused start leaves the environment as it was.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

void PrivateBus::stop() {
    if (m_daemon.state() == QProcess::NotRunning) return;
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

// Qt keeps connections by name within the process: a name already in use gives back the existing
// connection, so each separate client needs its own.
QDBusConnection PrivateBus::connect(const QString& name) const { return QDBusConnection::connectToBus(m_address, name); }

bool NotificationService::registerOn(const PrivateBus& bus) {
    m_connectionName = QStringLiteral("notification-service");
    QDBusConnection connection = bus.connect(m_connectionName);
    // The object is exported before the name is claimed, so whoever sees the name appear can call
    // it at once.
    return connection.isConnected() &&
           connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           connection.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void NotificationService::unregister() {
    if (m_connectionName.isEmpty()) return;
    QDBusConnection connection(m_connectionName);
    connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
}

uint NotificationService::Notify(const QString& appName, uint replacesID, const QString& icon, const QString& title, const QString& body,
                                 const QStringList& actions, const QVariantMap& hints, int timeout) {
    // Applies to one call only. The refused call is not recorded and uses up no number;
    // sendErrorReply has already answered, so the 0 is not sent.
    if (m_failNext) {
        m_failNext = false;
        sendErrorReply(QDBusError::Failed, QStringLiteral("refused by the test"));
        return 0;
    }
    // As the freedesktop notification service behaves: a number still shown is reused, any other
    // replacement gets a new one.
    bool shown = false;
    for (const Call& c : m_calls) shown = shown || c.id == replacesID;
    // With an empty list, a call replacing 0 gets 1, one replacing 1 gets 1 again, and one
    // replacing 9 gets 2.
    const uint id = replacesID != 0 && shown ? replacesID : m_nextID++;
    m_calls.append({appName, replacesID, title, body, actions, hints, timeout, id, icon});
    return id;
}

// Reason 3 is the specification's value for a notice closed by this call; 2, used in click, means
// dismissed by the user.
void NotificationService::CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

QStringList NotificationService::GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")}; }

// QtDBus sends the return value as the first output and the reference parameters after it, in
// order.
QString NotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("Quillbergcast tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-service");
}

void NotificationService::click(uint id, const QString& action) {
    Q_EMIT ActionInvoked(id, action);
    Q_EMIT NotificationClosed(id, 2);
}

void NotificationService::impersonate(const QDBusConnection& connection, uint id) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    connection.send(signal);
}

}  // namespace notifications_testing
