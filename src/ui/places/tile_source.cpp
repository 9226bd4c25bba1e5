/*
 * Fetches map tiles on demand and keeps them decoded in memory. A key asked for through tile()
 * moves from m_inFlight to m_decoding and then to m_tiles, or ends in m_failed; these containers
 * together keep a second request for the same key from starting. Only the decoding leaves the main
 * thread, and its result comes back through a watcher, so the containers need no lock. The shared
 * source is built from the settings and dropped when one of its two settings changes.
 */
#include "ui/places/tile_source.h"

#include "platform/async.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "ui/places/place_search.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace ui::places {

namespace {

// A QPointer, so it turns null by itself when the application object destroys the source it owns.
QPointer<TileSource>& sharedSource() {
    static QPointer<TileSource> source;
    return source;
}

}  // namespace

// The reset comes before the signal, so a listener that calls TileSource::shared() in answer gets
// the new source and not the old one.
SharedTileSourceNotice::SharedTileSourceNotice() {
    connect(&platform::SettingsNotice::shared(), &platform::SettingsNotice::changed, this, [this](const QString& key) {
        if (key != QLatin1String(kTileAddressKey) && key != QLatin1String(kTileAttributionKey)) return;
        TileSource::resetShared();
        Q_EMIT replaced();
    });
}

SharedTileSourceNotice& SharedTileSourceNotice::shared() {
    static auto* notice = new SharedTileSourceNotice;
    return *notice;
}

QUrl tileUrl(const QString& addressTemplate, TileKey key) {
    QString text = addressTemplate;
    text.replace(QLatin1String("{z}"), QString::number(key.z));
    text.replace(QLatin1String("{x}"), QString::number(key.x));
    text.replace(QLatin1String("{y}"), QString::number(key.y));
    return QUrl(text);
}

QString tileAddressProblem(const QString& addressTemplate) {
    const QString text = platform::text::trimmed(addressTemplate);
    if (text.isEmpty()) return {};
    // The placeholders are filled with zeros first, so the check sees an address of the form a
    // request would use.
    const QUrl url = tileUrl(text, TileKey{});
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return QStringLiteral("Die Adresse der Kartenkacheln muss mit https:// oder http:// beginnen.");
    for (const char* part : {"{z}", "{x}", "{y}"}) {
        if (!text.contains(QLatin1String(part))) return QStringLiteral("Die Adresse der Kartenkacheln braucht {z}, {x} und {y}.");
    }
    return {};
}

TileSource::TileSource(QString addressTemplate, QString attribution, QString cacheFolder, QObject* parent)
    : QObject(parent), m_template(platform::text::trimmed(addressTemplate)), m_attribution(std::move(attribution)),
      m_network(std::make_unique<QNetworkAccessManager>()) {
    // The network manager owns the cache, so both go together with the source.
    auto* cache = new QNetworkDiskCache(m_network.get());
    cache->setCacheDirectory(cacheFolder);
    cache->setMaximumCacheSize(kTileCacheBytes);
    m_network->setCache(cache);
}

TileSource::~TileSource() {
    const auto replies = m_inFlight;
    m_inFlight.clear();
    for (QNetworkReply* reply : replies) {
        // Disconnecting must come before abort(), which emits finished at once and would otherwise
        // run the handlers on an object under destruction.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

TileSource* TileSource::shared() {
    SharedTileSourceNotice::shared();  // from now on a changed setting replaces the source
    auto& source = sharedSource();
    if (!source) {
        auto& settings = platform::Settings::shared();
        const QString address = settings.string(QString::fromLatin1(kTileAddressKey), QString());
        // Null is not remembered: a template set later is found by the next call.
        if (platform::text::trimmed(address).isEmpty()) return nullptr;
        source = new TileSource(address, settings.string(QString::fromLatin1(kTileAttributionKey), QString()),
                                platform::paths::cacheFolder() + QStringLiteral("/Tiles"), qApp);
    }
    return source;
}

void TileSource::resetShared() {
    auto& source = sharedSource();
    // The deletion waits for the event loop, since a caller further up may still be using the
    // source; the pointer is cleared at once so that shared() builds a new one.
    if (source) source->deleteLater();
    source = nullptr;
}

// One tile's transfer: its body as far as it has been read.
struct TileSource::Transfer {
    QByteArray body;
    bool tooLarge = false;
    bool fromCache = false;
};

void TileSource::prepareFirstRequest() const {
    if (!m_template.startsWith(QLatin1String("https:"), Qt::CaseInsensitive)) return;
    // The static makes this run once per process. The call matters for its loading effect, the
    // value itself is not used.
    static const bool loaded = !QSslConfiguration::defaultConfiguration().isNull();
    Q_UNUSED(loaded);
}

// The returned pointer refers into m_tiles and holds only until the next tile is stored, so draw
// from it at once and do not keep it.
const QImage* TileSource::tile(TileKey key) {
    if (auto it = m_tiles.constFind(key); it != m_tiles.constEnd()) return &it.value();
    if (!isConfigured() || m_failed.contains(key) || m_inFlight.contains(key) || m_decoding.contains(key)) return nullptr;
    // A zoom level has 2^z tiles a side: at zoom 3 that is 8, so x and y run from 0 to 7.
    const int count = 1 << key.z;
    if (key.z < 0 || key.z > kLargestZoom || key.x < 0 || key.y < 0 || key.x >= count || key.y >= count) return nullptr;
    QNetworkRequest request(tileUrl(m_template, key));
    request.setHeader(QNetworkRequest::UserAgentHeader, mapUserAgent());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    request.setTransferTimeout(20000);
    QNetworkReply* reply = m_network->get(request);
    ++m_requests;
    m_inFlight.insert(key, reply);
    // The body is taken as it arrives, with the network thread held to a small piece ahead of us:
    // a body past the limit is stopped there, also with many tiles on their way at once. The abort
    // runs once the signal that found the fault has returned.
    platform::http::limitReadAhead(reply);
    // The handlers below share this one object, which lives as long as the reply's connections
    // hold it.
    auto transfer = std::make_shared<Transfer>();
    const auto refuse = [reply, transfer] {
        transfer->tooLarge = true;
        transfer->body.clear();
        // With the reply as context, the queued call is dropped if the reply is deleted first.
        QMetaObject::invokeMethod(reply, [reply] { if (!reply->isFinished()) reply->abort(); }, Qt::QueuedConnection);
    };
    // The head only tells the length: reading here would take the data a reply from the disk cache
    // is about to announce, and that reply would then never finish.
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, transfer, refuse] {
        transfer->fromCache = transfer->fromCache || reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
        // A missing length is accepted here, because the handler below counts the bytes that
        // really arrive.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!transfer->tooLarge && announced.isValid() && announced.toLongLong() > kLargestTileAnswer) refuse();
    });
    auto take = [reply, transfer, refuse] {
        if (transfer->tooLarge || !reply->isOpen()) return;
        const QByteArray piece = reply->readAll();
        // Checked before appending, so the body never grows past the limit: 2,000,000 bytes held
        // plus a piece of 100,000 exceed 2,097,152 and are refused, while exactly 2,097,152 pass.
        if (transfer->body.size() + piece.size() > kLargestTileAnswer) {
            refuse();
            return;
        }
        transfer->body += piece;
    };
    connect(reply, &QNetworkReply::readyRead, this, take);
    // However slowly the server keeps sending, the tile is over within the deadline.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);  // a coarse timer may end it up to 5 % early
    connect(deadline, &QTimer::timeout, reply, [reply] { if (!reply->isFinished()) reply->abort(); });
    deadline->start(m_deadline);
    // Also runs after an abort or an error. The last take() collects bytes that no readyRead has
    // handed over yet.
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, transfer, take] {
        take();
        finished(reply, key, transfer);
    });
    return nullptr;
}

void TileSource::finished(QNetworkReply* reply, TileKey key, const std::shared_ptr<Transfer>& transfer) {
    reply->deleteLater();
    // Only the reply registered for this key may change its state.
    if (m_inFlight.value(key) != reply) return;
    m_inFlight.remove(key);
    // Without an HTTP status this is 0, which fails the range check below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    const bool ok = !transfer->tooLarge && reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 &&
                    type.startsWith("image/") && !transfer->body.isEmpty();
    if (!ok) {
        fail(key);
        return;
    }
    const bool fromCache = transfer->fromCache || reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    // The header check and the decoding on the work pool; the tile counts as on its way meanwhile.
    m_decoding.insert(key);
    auto* watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, key, fromCache] {
        watcher->deleteLater();
        decoded(key, watcher->result(), fromCache);
    });
    // The body is moved into the task, which touches no member of the source, so the task can
    // outlive the source and its result is then dropped.
    watcher->setFuture(QtConcurrent::run(platform::workPool(), [body = std::move(transfer->body)] { return readTilePicture(body); }));
}

void TileSource::decoded(TileKey key, std::optional<QImage> picture, bool fromCache) {
    m_decoding.remove(key);
    if (!picture) {
        fail(key);
        return;
    }
    if (fromCache) ++m_fromCache;
    const qint64 bytes = picture->sizeInBytes();
    // A 256 by 256 tile takes 262,144 bytes, so 384 tiles fill the 96 MiB exactly; the next one
    // empties the store and is then the only one held. Dropped tiles are not marked as failed, so
    // tile() requests them again when they are next drawn.
    if (m_tileBytes + bytes > kTileMemoryBytes) {  // a plain, rare reset is enough for a map
        m_tiles.clear();
        m_tileBytes = 0;
    }
    m_tiles.insert(key, std::move(*picture));
    m_tileBytes += bytes;
    // Emitted after storing, so a listener that calls tile() for this key gets the picture.
    Q_EMIT tileArrived(key);
}

// Network errors, refused answers and undecodable pictures all end here, without a signal. The set
// is never emptied, so a failed tile gets another try only from a new source.
void TileSource::fail(TileKey key) {
    m_failed.insert(key);
}

}  // namespace ui::places
