#pragma once
// The desktop notices about processing jobs: one notice per recording (a later one replaces the
// earlier), and a click on it opens that recording through the callback the application sets
// when its window opens. One router for the whole process.
//
// Main thread.

#include <QCoroTask>
#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <functional>

namespace platform {
class DesktopNotifications;
}

namespace processing {

class ProcessingNotificationRouter {
public:
    // Notices through `notices`, which must outlive the router.
    explicit ProcessingNotificationRouter(platform::DesktopNotifications& notices);
    // The process's router, on the session bus's notices.
    static ProcessingNotificationRouter& shared();

    // Called with the recording of a clicked notice; until it is set a click does nothing.
    void setOnOpenRecording(std::function<void(const QUuid& recordingID)> onOpenRecording);

    // The desktop's notification service asks for no permission; this only makes sure clicks
    // reach the router. Harmless to call at any time.
    void requestAuthorizationIfNeeded();

    // Shows the notice of this recording at once, replacing one shown before. Never fails.
    QCoro::Task<void> post(QUuid recordingID, QString title, QString body);

    // A clicked notice's user info: opens its "recordingID" when that is a UUID string.
    void handleResponse(const QVariantMap& userInfo) const;

    // "recording-<ID>-processing", the same for every notice of the recording.
    static QString requestIdentifier(const QUuid& recordingID);

private:
    platform::DesktopNotifications& m_notices;
    std::function<void(const QUuid&)> m_onOpenRecording;
};

}  // namespace processing
