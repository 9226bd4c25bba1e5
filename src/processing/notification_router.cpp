#include "processing/notification_router.h"

#include "platform/notifications/desktop_notifications.h"
#include "platform/uuid.h"

namespace processing {

ProcessingNotificationRouter::ProcessingNotificationRouter(platform::DesktopNotifications& notices) : m_notices(notices) {
    m_notices.setOnActivated([this](const QVariantMap& userInfo) { handleResponse(userInfo); });
}

ProcessingNotificationRouter& ProcessingNotificationRouter::shared() {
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

QCoro::Task<void> ProcessingNotificationRouter::post(QUuid recordingID, QString title, QString body) {
    requestAuthorizationIfNeeded();
    platform::DesktopNotifications::Notice notice{requestIdentifier(recordingID), std::move(title), std::move(body),
                                                  QVariantMap{{QStringLiteral("recordingID"), platform::uuid::toText(recordingID)}}};
    co_await m_notices.post(std::move(notice));
}

void ProcessingNotificationRouter::handleResponse(const QVariantMap& userInfo) const {
    const QVariant value = userInfo.value(QStringLiteral("recordingID"));
    if (value.typeId() != QMetaType::QString || !m_onOpenRecording) return;
    if (const auto id = platform::uuid::parse(value.toString())) m_onOpenRecording(*id);
}

}  // namespace processing
