#pragma once
// Fetches one model file over HTTP into a folder, with throttled progress and cancellation, and
// small helpers for the model hub's listing requests.

#include "platform/async.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace transcription {

// One transfer. Checking the status code, the size and the digest is the caller's business: an
// error page arrives as the file, together with its status.
class ModelDownloadDelegate : public QObject {
    Q_OBJECT
public:
    // Bytes written so far and bytes expected in all (-1 when the server gives no length).
    using Progress = std::function<void(qint64 written, qint64 expected)>;

    struct Result {
        QString file;       // ".download-<uuid>" inside the destination folder
        int statusCode = 0;  // the HTTP status of the final response
        QUrl url;           // after redirects
    };

    ModelDownloadDelegate(QString destinationDirectory, Progress onProgress, QObject* parent = nullptr);
    ~ModelDownloadDelegate() override;

    // Call once per instance, on the thread the instance lives on. Transfer errors end it with
    // their reason; a requested cancellation ends it with the cancellation error instead.
    QCoro::Task<platform::Expected<Result>> download(QUrl source, platform::CancellationToken cancel = {});
    // Requests cancellation; safe from any thread, honoured also before the transfer starts.
    void cancel();

    // The minimum time between two progress reports of one file.
    static constexpr std::chrono::milliseconds kProgressInterval{200};

private:
    // At most every interval while the transfer runs; `completed` reports the final count once more
    // unless it was the last one reported.
    void reportProgress(qint64 written, qint64 expected, bool completed = false);

    const QString m_destinationDirectory;
    const Progress m_onProgress;
    std::mutex m_lock;
    QPointer<QNetworkReply> m_reply;
    std::atomic<bool> m_cancelled{false};
    std::chrono::steady_clock::time_point m_lastProgressAt{};
    bool m_reportedOnce = false;
    qint64 m_lastReported = -1;
};

// The request form every model hub request uses: no cache, redirects only to equally safe
// addresses, the platform's idle timeout.
void prepareHubRequest(QNetworkRequest& request);

struct HubResponse {
    int statusCode = 0;  // 0 when the answer was no HTTP response
    QByteArray body;
};

// A hub request fails after this long without data.
inline constexpr std::chrono::milliseconds kHubIdleTimeout{60000};
// The most a listing may take in all, however steadily its bytes come.
inline constexpr std::chrono::milliseconds kHubListingDeadline{120000};

// A plain GET of a hub listing (bodies larger than `maxBytes` fail, and so does an answer not over
// within `deadline`). Transport errors fail with their reason; any HTTP status is returned.
QCoro::Task<platform::Expected<HubResponse>> hubGet(QUrl url, platform::CancellationToken cancel = {},
                                                    qint64 maxBytes = 64 * 1024 * 1024,
                                                    std::chrono::milliseconds deadline = kHubListingDeadline);

}  // namespace transcription
