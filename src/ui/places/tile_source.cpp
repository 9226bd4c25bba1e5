#include "ui/places/tile_source.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "ui/places/place_search.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace ui::places {

namespace {
// The program keeps at most this many decoded tiles in memory (256 x 256 x 4 bytes each).
constexpr qsizetype kTilesInMemory = 512;

QPointer<TileSource>& sharedSource() {
    static QPointer<TileSource> source;
    return source;
}

}  // namespace

SharedTileSourceNotice::SharedTileSourceNotice() {
    connect(&platform::SettingsNotice::shared(), &platform::SettingsNotice::changed, this, [this](const QString& key) {
        if (key != QLatin1String(kTileAddressKey) && key != QLatin1String(kTileAttributionKey)) return;
        TileSource::resetShared();
        emit replaced();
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
    auto* cache = new QNetworkDiskCache(m_network.get());
    cache->setCacheDirectory(cacheFolder);
    cache->setMaximumCacheSize(kTileCacheBytes);
    m_network->setCache(cache);
}

TileSource::~TileSource() {
    const auto replies = m_inFlight;
    m_inFlight.clear();
    for (QNetworkReply* reply : replies) {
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
        if (platform::text::trimmed(address).isEmpty()) return nullptr;
        source = new TileSource(address, settings.string(QString::fromLatin1(kTileAttributionKey), QString()),
                                platform::paths::cacheFolder() + QStringLiteral("/Tiles"), qApp);
    }
    return source;
}

void TileSource::resetShared() {
    auto& source = sharedSource();
    if (source) source->deleteLater();
    source = nullptr;
}

const QImage* TileSource::tile(TileKey key) {
    if (auto it = m_tiles.constFind(key); it != m_tiles.constEnd()) return &it.value();
    if (!isConfigured() || m_failed.contains(key) || m_inFlight.contains(key)) return nullptr;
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
    // A body that grows past the limit is stopped at once, not read to its end.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > kLargestTileAnswer || total > kLargestTileAnswer) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] { finished(reply, key); });
    return nullptr;
}

void TileSource::finished(QNetworkReply* reply, TileKey key) {
    reply->deleteLater();
    if (m_inFlight.value(key) != reply) return;
    m_inFlight.remove(key);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    QImage picture;
    bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299 && type.startsWith("image/");
    if (ok) {
        const QByteArray body = reply->read(kLargestTileAnswer + 1);
        ok = body.size() <= kLargestTileAnswer && picture.loadFromData(body) && !picture.isNull();
    }
    if (!ok) {
        m_failed.insert(key);
    } else {
        if (reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()) ++m_fromCache;
        if (m_tiles.size() >= kTilesInMemory) m_tiles.clear();  // a plain, rare reset is enough for a map
        m_tiles.insert(key, picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        emit tileArrived(key);
    }
    if (m_inFlight.isEmpty()) emit idle();
}

}  // namespace ui::places
