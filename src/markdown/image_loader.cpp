#include "markdown/image_loader.h"

#include "markdown/logging.h"
#include "platform/http.h"

#include <QBuffer>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <memory>

namespace markdown {

namespace {

// Pictures larger than this (decoded) are refused rather than allocated.
constexpr int kAllocationLimitMiB = 128;

MarkdownImageLoadFailure disallowed(const QString& source) { return {MarkdownImageLoadFailure::Kind::Disallowed, source, {}, 0, 0}; }
MarkdownImageLoadFailure undecodable() { return {MarkdownImageLoadFailure::Kind::Undecodable, {}, {}, 0, 0}; }
MarkdownImageLoadFailure fetchFailed(QString error) { return {MarkdownImageLoadFailure::Kind::FetchFailed, {}, std::move(error), 0, 0}; }
MarkdownImageLoadFailure tooLarge(qint64 count, qint64 limit) { return {MarkdownImageLoadFailure::Kind::TooLarge, {}, {}, count, limit}; }

MarkdownImageResult readImage(QIODevice* device) {
    QImageReader reader(device);
    reader.setAllocationLimit(kAllocationLimitMiB);
    QImage image = reader.read();
    if (image.isNull()) return undecodable();
    return image;
}

QCoro::Task<MarkdownImageResult> readFile(QString path) {
    auto work = [path]() -> MarkdownImageResult {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return undecodable();
        return readImage(&file);
    };
    co_return co_await platform::runBlocking(work);
}

// Images the program ships, then the desktop's icon theme: names, never paths.
std::optional<QImage> namedImage(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    const QString resource = QStringLiteral(":/markdown/images/") + name;
    if (QFile::exists(resource)) {
        QFile file(resource);
        if (file.open(QIODevice::ReadOnly)) {
            const MarkdownImageResult read = readImage(&file);
            if (const auto* image = std::get_if<QImage>(&read)) return *image;
        }
    }
    if (QIcon::hasThemeIcon(name)) {
        const QIcon icon = QIcon::fromTheme(name);
        QSize size(64, 64);
        for (const QSize& s : icon.availableSizes())
            if (s.width() > size.width()) size = s;
        const QImage image = icon.pixmap(size).toImage();
        if (!image.isNull()) return image;
    }
    return std::nullopt;
}

}  // namespace

QString MarkdownImageLoadFailure::message() const {
    switch (kind) {
    case Kind::Disallowed:
        return QStringLiteral("the image source is not allowed by MarkdownImagePolicy. To load local files, apply .markdownImagePolicy(.trustedDocument).");
    case Kind::FetchFailed: return QStringLiteral("the fetch failed: ") + error;
    case Kind::TooLarge: return QStringLiteral("over the size limit (%1 > %2 bytes)").arg(count).arg(limit);
    case Kind::Undecodable: return QStringLiteral("the data could not be decoded as an image");
    }
    return {};
}

void MarkdownImageLoadFailure::log(const QString& source) const {
    qCCritical(lcMarkdownImageLoader).noquote() << QStringLiteral("Could not load a Markdown image [%1]: %2").arg(source, message());
}

QNetworkAccessManager* sharedNetworkAccess() {
    // The process's one manager (redirects followed unless they lead from https to http); it ends
    // before the application object does, with its network thread stopped first, so an image still
    // loading at the end cannot bring the program down.
    return &platform::http::network();
}

QCoro::Task<MarkdownImageResult> MarkdownImageLoader::decode(QByteArray data) {
    auto work = [data]() -> MarkdownImageResult {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        return readImage(&buffer);
    };
    co_return co_await platform::runBlocking(work);
}

QCoro::Task<MarkdownImageResult> MarkdownImageLoader::load(QString source, MarkdownImagePolicy policy, QNetworkAccessManager* network,
                                                           platform::CancellationToken cancel) {
    const QUrl url(source);
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            if (!policy.allowsRemoteImages) co_return disallowed(source);
            co_return co_await fetchRemote(url, policy.maximumRemoteByteCount, policy.remoteTimeout, network, cancel);
        }
        if (scheme == QLatin1String("file")) {
            if (!policy.allowsFileSystemAccess) co_return disallowed(source);
            co_return co_await readFile(url.toLocalFile());
        }
        co_return disallowed(source);
    }
    // A relative reference: a named image, or a file of a trusted document.
    if (auto image = namedImage(source)) co_return *image;
    if (!policy.allowsFileSystemAccess) co_return disallowed(source);
    QString path = source;
    if (QFileInfo(path).isRelative()) {
        // Relative to the document, never to wherever the program happens to run.
        if (policy.baseFolderPath.isEmpty()) co_return disallowed(source);
        path = QDir(policy.baseFolderPath).filePath(source);
    }
    co_return co_await readFile(path);
}

QCoro::Task<MarkdownImageResult> MarkdownImageLoader::fetchRemote(QUrl url, qint64 limit, double timeout, QNetworkAccessManager* network,
                                                                  platform::CancellationToken cancel) {
    if (cancel.isCancelled()) co_return fetchFailed(QStringLiteral("cancelled"));
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(timeout * 1000));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(network->get(request), [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* reply = owner.get();
    // The network thread reads one piece ahead of us: past the limit nothing much is read at all.
    platform::http::limitReadAhead(reply);

    struct State {
        QByteArray body;
        std::optional<qint64> tooLarge;
        bool cancelled = false;
    };
    auto state = std::make_shared<State>();
    state->body.reserve(static_cast<qsizetype>(std::min<qint64>(limit, 1 << 20)));
    // Stops from inside the reply's own signal: the abort runs once the signal has returned.
    auto stop = [reply] { QMetaObject::invokeMethod(reply, [reply] { if (!reply->isFinished()) reply->abort(); }, Qt::QueuedConnection); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, limit, stop] {
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > 0 && announced > limit && !state->tooLarge) {
            state->tooLarge = announced;
            stop();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, limit, stop] {
        if (state->tooLarge) return;
        // Never more than one byte past the limit is taken in.
        state->body += reply->read(limit + 1 - state->body.size());
        if (state->body.size() > limit) {
            state->tooLarge = state->body.size();
            stop();
        }
    });
    if (auto* n = cancel.notifier()) {
        QObject::connect(n, &platform::CancellationNotifier::cancelled, reply, [reply, state] {
            state->cancelled = true;
            reply->abort();
        });
    }
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);

    if (state->tooLarge) co_return tooLarge(*state->tooLarge, limit);
    if (state->cancelled || cancel.isCancelled()) co_return fetchFailed(QStringLiteral("cancelled"));
    const auto error = reply->error();
    // The status is not looked at: an error page is read like any body and is then no image.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (error != QNetworkReply::NoError && !(answered && error >= 200)) {
        if (error == QNetworkReply::OperationCanceledError)
            co_return fetchFailed(QStringLiteral("the request timed out (no data for %1 s)").arg(timeout));
        co_return fetchFailed(reply->errorString());
    }
    state->body += reply->read(limit + 1 - state->body.size());
    if (state->body.size() > limit) co_return tooLarge(state->body.size(), limit);
    QByteArray body = std::move(state->body);
    co_return co_await decode(std::move(body));
}

}  // namespace markdown
