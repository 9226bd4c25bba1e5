/*
 * Turns the end of a job into a desktop notice, and a click on that notice into a callback of the
 * application. post() keeps one counter per outcome and gives each notice either the recording's
 * id or the showActivity flag as user info. handleResponse() reads the same two keys when the
 * click comes back, so both methods must agree on them.
 */
#include "processing/notification_router.h"

#include "platform/notifications/desktop_notifications.h"
#include "platform/uuid.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace processing {

namespace {

constexpr QLatin1StringView kShowActivityKey{"showActivity"};

// Counts from the first call, so a value is only good for differences.
qint64 steadyNowMs() {
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

QString text(const char* german) { return QCoreApplication::translate("processing", german); }

}  // namespace

ProcessingNotificationRouter::ProcessingNotificationRouter(platform::DesktopNotifications& notices) : m_notices(notices), m_now(steadyNowMs) {
    m_notices.setOnActivated([this](const QVariantMap& userInfo) { handleResponse(userInfo); });
}

void ProcessingNotificationRouter::setOnShowActivity(std::function<void()> onShowActivity) { m_onShowActivity = std::move(onShowActivity); }

void ProcessingNotificationRouter::setClock(std::function<qint64()> nowMs) {
    m_now = nowMs ? std::move(nowMs) : std::function<qint64()>(steadyNowMs);
    // The stored times belong to the previous clock; kept, they would be compared with values of
    // another origin.
    for (Burst& b : m_bursts) b = {};
}

ProcessingNotificationRouter& ProcessingNotificationRouter::shared() {
    // Allocated once and not deleted here, so the handler registered in the constructor with a
    // plain this stays valid until the process ends.
    static ProcessingNotificationRouter* router = new ProcessingNotificationRouter(platform::DesktopNotifications::shared());
    return *router;
}

void ProcessingNotificationRouter::setOnOpenRecording(std::function<void(const QUuid&)> onOpenRecording) {
    m_onOpenRecording = std::move(onOpenRecording);
}

void ProcessingNotificationRouter::requestAuthorizationIfNeeded() { m_notices.listen(); }

QString ProcessingNotificationRouter::requestIdentifier(const QUuid& recordingID) {
    return QStringLiteral("recording-") + platform::uuid::toText(recordingID) + QStringLiteral("-processing");
}

QCoro::Task<void> ProcessingNotificationRouter::post(QUuid recordingID, QString title, QString body, Outcome outcome) {
    requestAuthorizationIfNeeded();
    // A burst goes on while each notice follows the one before within the window.
    Burst& burst = m_bursts[outcome == Outcome::failed ? 1 : 0];
    const qint64 now = m_now();
    // The window is measured from the previous notice, not from the first. Notices at 0, 9000 and
    // 18000 ms are one burst; the next at 28000 still joins it, while one at 28001 starts again at
    // 1.
    if (burst.count == 0 || now - burst.lastMs > kBurstWindowMs) burst.count = 0;
    burst.lastMs = now;
    // Counted before the first co_await, so a post that starts while this one waits already sees
    // it.
    ++burst.count;
    if (burst.count <= kSingleNoticesPerBurst) {
        platform::DesktopNotifications::Notice notice{requestIdentifier(recordingID), std::move(title), std::move(body),
                                                      QVariantMap{{QStringLiteral("recordingID"), platform::uuid::toText(recordingID)}}};
        co_await m_notices.post(std::move(notice));
        co_return;
    }
    // One notice for the burst, replaced as it grows.
    const bool failed = outcome == Outcome::failed;
    // The identifier is fixed per outcome, so finished and failed bursts do not replace each
    // other. The count includes the three shown singly: the fourth notice says 4.
    platform::DesktopNotifications::Notice notice{
        failed ? QStringLiteral("processing-failed-burst") : QStringLiteral("processing-finished-burst"),
        failed ? text("Verarbeitung fehlgeschlagen") : text("Aufnahmen fertig"),
        (failed ? text("%1 Aufnahmen konnten nicht verarbeitet werden") : text("%1 Aufnahmen wurden vollständig verarbeitet.")).arg(burst.count),
        QVariantMap{{kShowActivityKey, true}}};
    co_await m_notices.post(std::move(notice));
}

void ProcessingNotificationRouter::handleResponse(const QVariantMap& userInfo) const {
    if (userInfo.value(kShowActivityKey).toBool()) {
        if (m_onShowActivity) m_onShowActivity();
        return;
    }
    const QVariant value = userInfo.value(QStringLiteral("recordingID"));
    // Strings only: a value of another type is ignored, not converted.
    if (value.typeId() != QMetaType::QString || !m_onOpenRecording) return;
    if (const auto id = platform::uuid::parse(value.toString())) m_onOpenRecording(*id);
}

}  // namespace processing
