#include "processing/notifications.h"

#include "processing/notification_router.h"
#include "processing/processing_push.h"

#include <QCoreApplication>
#include <cstdio>

using store::RecordingEntity;

namespace processing {

namespace {

// The texts go through the translation lookup with the German text as the key.
QString text(const char* german) { return QCoreApplication::translate("processing", german); }

QString nameOf(const RecordingEntity& recording) { return recording.title().value_or(text("Aufnahme")); }

// The push's failure is one line on the standard output, nowhere else.
void printLine(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The local notice first, then the push, whether or not the notice could be shown.
QCoro::Task<void> announce(QUuid recordingID, QString title, QString body, QString eventType, QString failurePrefix) {
    const auto outcome = eventType == QLatin1String("failed") ? ProcessingNotificationRouter::Outcome::failed
                                                              : ProcessingNotificationRouter::Outcome::finished;
    co_await ProcessingNotificationRouter::shared().post(recordingID, std::move(title), std::move(body), outcome);
    const platform::Status pushed = co_await processingPush().send(recordingID, eventType);
    // The same failure again and again (no phone paired, the relay unreachable) is one line until
    // a push gets through or the reason changes.
    static QString lastFailure;
    if (pushed) {
        lastFailure.clear();
    } else if (pushed.errorMessage() != lastFailure) {
        lastFailure = pushed.errorMessage();
        printLine(failurePrefix + lastFailure);
    }
}

}  // namespace

void notifyProcessingFinished(store::LibraryStore&, const RecordingEntity& recording) {
    announce(recording.id(), text("Aufnahme fertig"), text("%1 wurde vollständig verarbeitet.").arg(nameOf(recording)),
             QStringLiteral("completed"), QStringLiteral("APNs completion notification failed: "));
}

void notifyProcessingFailed(store::LibraryStore&, const RecordingEntity& recording, const QString& message) {
    announce(recording.id(), text("Verarbeitung fehlgeschlagen"), text("%1: %2").arg(nameOf(recording), message),
             QStringLiteral("failed"), QStringLiteral("APNs failure notification failed: "));
}

}  // namespace processing
