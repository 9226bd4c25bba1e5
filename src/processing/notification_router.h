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

    // Called when the notice that stands for a burst is clicked; until it is set that does nothing.
    void setOnShowActivity(std::function<void()> onShowActivity);

    // How a job ended: notices of one outcome are counted together.
    enum class Outcome { finished, failed };

    // Shows the notice of this recording at once, replacing one shown before. Never fails.
    // More than three notices of one outcome within ten seconds of each other are a burst: from
    // the fourth on, one notice says how many recordings the burst holds, and a click on it
    // shows the activity centre.
    QCoro::Task<void> post(QUuid recordingID, QString title, QString body, Outcome outcome = Outcome::finished);

    // A clicked notice's user info: opens its "recordingID" when that is a UUID string, or the
    // activity centre for a burst's notice.
    void handleResponse(const QVariantMap& userInfo) const;

    // "recording-<ID>-processing", the same for every notice of the recording.
    static QString requestIdentifier(const QUuid& recordingID);

    // The burst's time source in milliseconds (a steady clock unless a test sets its own).
    void setClock(std::function<qint64()> nowMs);

    static constexpr qint64 kBurstWindowMs = 10'000;
    static constexpr int kSingleNoticesPerBurst = 3;

private:
    struct Burst {
        qint64 lastMs = 0;
        int count = 0;
    };
    platform::DesktopNotifications& m_notices;
    std::function<void(const QUuid&)> m_onOpenRecording;
    std::function<void()> m_onShowActivity;
    std::function<qint64()> m_now;
    Burst m_bursts[2];
};

}  // namespace processing
