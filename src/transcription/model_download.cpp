#include "transcription/model_download.h"

#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/logging.h"

#include <QCoroSignal>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <memory>
#include <unistd.h>

using transcription::ModelDownloadDelegate;

namespace transcription {

void prepareHubRequest(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // Like the platform's default session: a transfer fails after a minute without data.
    request.setTransferTimeout(static_cast<int>(kHubIdleTimeout.count()));
}

namespace {

// Transport failures, as opposed to an HTTP status that QNetworkReply also reports as an error.
bool isTransportError(QNetworkReply::NetworkError e) {
    if (e == QNetworkReply::NoError) return false;
    const int code = static_cast<int>(e);
    const bool httpStatus = (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
    return !httpStatus;
}

platform::Error transportError(QNetworkReply::NetworkError error) {
    return platform::networkFailure(QStringLiteral("Die Verbindung zum Modell-Server ist fehlgeschlagen: ") + platform::failures::networkText(error));
}

platform::Error transportError(QNetworkReply* reply) { return transportError(reply->error()); }

}  // namespace

QCoro::Task<platform::Expected<HubResponse>> hubGet(QUrl url, platform::CancellationToken cancel, qint64 maxBytes,
                                                    std::chrono::milliseconds deadline) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    // A listing is read whole, through the platform's bounded reader: the network thread reads one
    // piece ahead, an answer announced or grown beyond `maxBytes` is stopped there, and a hub that
    // trickles its answer byte by byte (each of which renews the idle time-out) meets the deadline.
    QNetworkAccessManager manager;  // one per request, as every hub request: nothing cached or shared
    platform::http::Request request;
    request.url = url;
    request.ignoreCache = true;
    request.timeout = kHubIdleTimeout;
    request.largestBody = maxBytes;
    request.deadline = deadline;
    request.maximumRedirects = 10;
    platform::http::Outcome outcome = co_await platform::http::collect(manager, request, cancel);
    switch (outcome.end) {
    case platform::http::Outcome::End::answered: break;
    case platform::http::Outcome::End::cancelled: co_return platform::cancelled();
    case platform::http::Outcome::End::tooLarge: co_return platform::fail(QStringLiteral("Die Antwort des Modell-Servers ist zu groß."));
    case platform::http::Outcome::End::deadlinePassed: {
        const qint64 seconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
        co_return platform::networkFailure(QStringLiteral("Die Verbindung zum Modell-Server ist fehlgeschlagen: Die Antwort kam nicht innerhalb von %1 Sekunden.")
                                               .arg(seconds));
    }
    case platform::http::Outcome::End::transportFailed:
        qCWarning(lcTranscription).noquote() << "model hub request failed:" << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                                             << "network error" << int(outcome.error);
        co_return transportError(outcome.error);
    }
    HubResponse response;
    response.statusCode = std::max(0, outcome.response.status);
    response.body = std::move(outcome.response.body);
    co_return response;
}

}  // namespace transcription

ModelDownloadDelegate::ModelDownloadDelegate(QString destinationDirectory, Progress onProgress, QObject* parent)
    : QObject(parent), m_destinationDirectory(std::move(destinationDirectory)), m_onProgress(std::move(onProgress)) {}

ModelDownloadDelegate::~ModelDownloadDelegate() = default;

void ModelDownloadDelegate::cancel() {
    m_cancelled.store(true, std::memory_order_release);
    QPointer<QNetworkReply> reply;
    {
        std::lock_guard lock(m_lock);
        reply = m_reply;
    }
    if (!reply) return;
    // The reply lives on this object's thread; abort it there.
    QMetaObject::invokeMethod(reply, [reply] { if (reply) reply->abort(); }, Qt::AutoConnection);
}

void ModelDownloadDelegate::reportProgress(qint64 written, qint64 expected, bool completed) {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_lock);
        const bool due = !m_reportedOnce || now - m_lastProgressAt >= kProgressInterval;
        if (completed ? written == m_lastReported : !due && written != expected) return;
        m_lastProgressAt = now;
        m_lastReported = written;
        m_reportedOnce = true;
    }
    if (m_onProgress) m_onProgress(written, expected);
}

QCoro::Task<platform::Expected<ModelDownloadDelegate::Result>> ModelDownloadDelegate::download(QUrl source,
                                                                                               platform::CancellationToken cancel) {
    QMetaObject::Connection onCancel;
    if (auto* n = cancel.notifier()) onCancel = connect(n, &platform::CancellationNotifier::cancelled, this, [this] { this->cancel(); });
    if (cancel.isCancelled()) m_cancelled.store(true);
    if (m_cancelled.load(std::memory_order_acquire)) {
        disconnect(onCancel);
        co_return platform::cancelled();
    }

    const QString target = m_destinationDirectory + QStringLiteral("/.download-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto fd = platform::files::createExclusive(target, 0600);
    if (!fd) {
        disconnect(onCancel);
        co_return fd.error();
    }
    QFile file;
    if (!file.open(*fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        disconnect(onCancel);
        co_return platform::fail(QStringLiteral("Die Datei %1 kann nicht geschrieben werden.").arg(target));
    }

    QNetworkAccessManager manager;  // one per transfer: nothing is cached or shared between files
    QNetworkRequest request(source);
    transcription::prepareHubRequest(request);
    QNetworkReply* reply = manager.get(request);
    std::unique_ptr<QNetworkReply> owner(reply);
    reply->setReadBufferSize(4 * 1024 * 1024);
    {
        std::lock_guard lock(m_lock);
        m_reply = reply;
    }
    if (m_cancelled.load(std::memory_order_acquire)) reply->abort();

    bool writeFailed = false;
    qint64 written = 0;
    auto drain = [&] {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty() || writeFailed) return;
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
            return;
        }
        written += chunk.size();
    };
    connect(reply, &QNetworkReply::readyRead, reply, drain);
    qint64 expectedTotal = -1;
    connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64, qint64 total) {
        // Progress counts what reached the file, which trails the network by at most one read.
        drain();
        expectedTotal = total;
        reportProgress(written, total);
    });

    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    disconnect(onCancel);
    drain();
    // The last piece can arrive after the last progress signal, or within the interval of the one
    // before: a completed transfer always ends with its full count.
    if (!m_cancelled.load(std::memory_order_acquire) && !writeFailed && reply->error() == QNetworkReply::NoError) {
        reportProgress(written, expectedTotal, true);
    }
    {
        std::lock_guard lock(m_lock);
        m_reply = nullptr;
    }
    const bool flushed = file.flush();
    file.close();

    if (m_cancelled.load(std::memory_order_acquire)) co_return platform::cancelled();
    if (writeFailed || !flushed) {
        co_return platform::fail(QStringLiteral("Die Datei %1 kann nicht geschrieben werden.").arg(target));
    }
    if (transcription::isTransportError(reply->error())) co_return transcription::transportError(reply);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) co_return platform::commandFailed(QStringLiteral("Der Modell-Download wurde ohne vollständige Datei beendet."));
    co_return Result{target, status.toInt(), reply->url()};
}
