#include "transcription/model_download.h"

#include "platform/errors.h"
#include "platform/failures.h"
#include "platform/files.h"
#include "platform/logging.h"

#include <QCoroSignal>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <memory>
#include <unistd.h>

namespace transcription {

void prepareHubRequest(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // Like the platform's default session: a transfer fails after a minute without data.
    request.setTransferTimeout(60000);
}

namespace {

// Transport failures, as opposed to an HTTP status that QNetworkReply also reports as an error.
bool isTransportError(QNetworkReply::NetworkError e) {
    if (e == QNetworkReply::NoError) return false;
    const int code = static_cast<int>(e);
    const bool httpStatus = (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
    return !httpStatus;
}

platform::Error transportError(QNetworkReply* reply) {
    return platform::networkFailure(QStringLiteral("Die Verbindung zum Modell-Server ist fehlgeschlagen: ") + platform::failures::networkText(reply->error()));
}

}  // namespace

QCoro::Task<platform::Expected<HubResponse>> hubGet(QUrl url, platform::CancellationToken cancel, qint64 maxBytes) {
    if (cancel.isCancelled()) co_return platform::cancelled();
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    prepareHubRequest(request);
    QNetworkReply* reply = manager.get(request);
    std::unique_ptr<QNetworkReply> owner(reply);
    QByteArray body;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->readAll();
        if (body.size() > maxBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QMetaObject::Connection onCancel;
    if (auto* n = cancel.notifier()) onCancel = QObject::connect(n, &platform::CancellationNotifier::cancelled, reply, [reply] { reply->abort(); });
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    QObject::disconnect(onCancel);
    body += reply->readAll();
    if (cancel.isCancelled()) co_return platform::cancelled();
    if (tooLarge) co_return platform::fail(QStringLiteral("Die Antwort des Modell-Servers ist zu groß."));
    if (isTransportError(reply->error())) co_return transportError(reply);
    HubResponse response;
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.body = body;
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
