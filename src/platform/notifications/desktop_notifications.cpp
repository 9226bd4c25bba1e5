#include "platform/notifications/desktop_notifications.h"

#include "platform/logging.h"
#include "platform/paths.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace platform {

namespace {

constexpr QLatin1StringView kService{"org.freedesktop.Notifications"};
constexpr QLatin1StringView kPath{"/org/freedesktop/Notifications"};
constexpr QLatin1StringView kInterface{"org.freedesktop.Notifications"};
// A service that does not answer within this time gets no second chance for this notice.
constexpr int kCallTimeoutMs = 5000;
// The desktop entry and icon name the program is installed under (see data/).
constexpr const char* kDesktopEntry = "org.quillbergcast.app";

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

namespace {

// The session bus when there is one. Without an address or the per-user socket, libdbus would
// try to launch a bus of its own for the display; a notice is not worth a daemon left running.
QDBusConnection sessionBusIfAny() {
    const bool announced = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool userBus = !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
    if (announced || userBus) return QDBusConnection::sessionBus();
    return QDBusConnection(QStringLiteral("no-session-bus"));
}

}  // namespace

DesktopNotifications& DesktopNotifications::shared() {
    static DesktopNotifications* notifications = new DesktopNotifications(sessionBusIfAny());
    return *notifications;
}

void DesktopNotifications::setOnActivated(std::function<void(const QVariantMap&)> onActivated) { m_onActivated = std::move(onActivated); }

void DesktopNotifications::listen() {
    if (m_listening || !m_bus.isConnected()) return;
    // Naming the service makes the bus deliver only its signals, whoever else sends one.
    const bool invoked = m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                       SLOT(actionInvoked(uint,QString)));
    const bool closed = m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                      SLOT(notificationClosed(uint,uint)));
    m_listening = invoked && closed;
}

// Taken at once when no post of the identifier is on its way; otherwise the post waits until the
// one before hands the turn over.
class DesktopNotifications::Turn {
public:
    Turn(DesktopNotifications* owner, const QString* identifier) : m_owner(owner), m_identifier(identifier) {}
    bool await_ready() {
        if (m_owner->m_posting.contains(*m_identifier)) return false;
        m_owner->m_posting.insert(*m_identifier);
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiting) { m_owner->m_waiting[*m_identifier].append(waiting); }
    void await_resume() const noexcept {}

private:
    DesktopNotifications* m_owner;
    const QString* m_identifier;
};

void DesktopNotifications::passTurn(const QString& identifier) {
    auto it = m_waiting.find(identifier);
    if (it == m_waiting.end()) {
        m_posting.remove(identifier);
        return;
    }
    const std::coroutine_handle<> next = it->takeFirst();
    if (it->isEmpty()) m_waiting.erase(it);
    // The identifier stays taken: the turn goes straight to the next post, which resumes from the
    // event loop rather than inside the post that hands it over.
    QTimer::singleShot(0, this, [next] { next.resume(); });
}

QCoro::Task<void> DesktopNotifications::post(Notice notice) {
    listen();
    if (!m_bus.isConnected()) co_return;
    // One notice of an identifier at a time: a second one waits for the first's number, so that
    // it replaces the notice instead of showing beside it.
    QPointer<DesktopNotifications> self(this);
    const QString identifier = notice.identifier;
    Turn turn(this, &identifier);
    co_await turn;
    co_await show(std::move(notice));
    if (!self) co_return;
    passTurn(identifier);
}

QCoro::Task<void> DesktopNotifications::show(Notice notice) {
    const uint replaces = m_idByIdentifier.value(notice.identifier, 0);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
        {QStringLiteral("urgency"), QVariant::fromValue(uchar(1))},
        // The desktop entry gives the service the program's name and icon.
        {QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)},
    };
    call << QString::fromLatin1(paths::kAppName) << replaces << QString::fromLatin1(kDesktopEntry) << notice.title << notice.body
         << QStringList{QStringLiteral("default"), QStringLiteral("Anzeigen")} << hints << int(-1);
    QPointer<DesktopNotifications> self(this);
    const QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self) co_return;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "desktop notification not shown:" << reply.errorName() << reply.errorMessage();
        co_return;
    }
    const uint id = reply.arguments().constFirst().toUInt();
    if (id == 0) co_return;
    // The service may hand out a new number for a replacement: forget the old one.
    if (replaces != 0 && replaces != id) {
        m_identifierByID.remove(replaces);
        m_userInfo.remove(replaces);
    }
    if (const auto previous = m_identifierByID.constFind(id); previous != m_identifierByID.constEnd() && *previous != notice.identifier) {
        m_idByIdentifier.remove(*previous);
    }
    m_idByIdentifier.insert(notice.identifier, id);
    m_identifierByID.insert(id, notice.identifier);
    m_userInfo.insert(id, std::move(notice.userInfo));
}

QCoro::Task<std::optional<DesktopNotifications::ServerInformation>> DesktopNotifications::serverInformation() {
    if (!m_bus.isConnected()) co_return std::nullopt;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
    QPointer<DesktopNotifications> self(this);
    const QDBusPendingCall pending = m_bus.asyncCall(call, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (!self) co_return std::nullopt;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 4) {
        qCDebug(lcPlatform) << "no notification service:" << reply.errorName() << reply.errorMessage();
        co_return std::nullopt;
    }
    const QList<QVariant> a = reply.arguments();
    co_return ServerInformation{a[0].toString(), a[1].toString(), a[2].toString(), a[3].toString()};
}

void DesktopNotifications::actionInvoked(uint id, const QString&) {
    const auto info = m_userInfo.constFind(id);
    if (info == m_userInfo.constEnd() || !m_onActivated) return;
    m_onActivated(*info);
}

void DesktopNotifications::notificationClosed(uint id, uint) {
    const auto identifier = m_identifierByID.constFind(id);
    if (identifier == m_identifierByID.constEnd()) return;
    if (m_idByIdentifier.value(*identifier) == id) m_idByIdentifier.remove(*identifier);
    m_identifierByID.erase(identifier);
    m_userInfo.remove(id);
}

}  // namespace platform
