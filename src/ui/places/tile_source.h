#pragma once
// Map tiles: 256-pixel Web Mercator pictures, zoom levels 0 to 19, from a tile address template
// the person sets ("https://host/{z}/{x}/{y}.png"). Only the tiles a map draws are asked for,
// never any ahead. Answers pass through a disk cache under the program's cache folder, so the
// server's caching headers decide when a tile is fetched again. An answer that is not a picture
// (another content type, a body over 2 MiB, data that does not decode) counts as a failed tile and
// is never drawn or asked for again by this source. A picture of any size but 256 by 256 pixels is
// no tile either: its header is read before anything is decoded, and the decoding runs on the work
// pool. The body is read as it arrives, so a transfer past 2 MiB stops there however many tiles are
// on their way, and each request is over within 30 seconds, however slowly the server keeps
// sending (besides the 20 seconds it may send nothing). Decoded tiles stay in memory up to 96 MiB.
//
// Bound to the main thread.

#include "ui/places/tile_picture.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ui::places {

struct TileKey {
    int z = 0, x = 0, y = 0;
    bool operator==(const TileKey&) const = default;
};
inline size_t qHash(const TileKey& k, size_t seed = 0) { return ::qHash((quint64(k.z) << 48) ^ (quint64(k.x) << 24) ^ quint64(k.y), seed); }

inline constexpr int kLargestZoom = 19;
inline constexpr qint64 kLargestTileAnswer = 2 * 1024 * 1024;
inline constexpr qint64 kTileCacheBytes = 200ll * 1024 * 1024;
// The decoded tiles kept in memory, in bytes.
inline constexpr qint64 kTileMemoryBytes = 96ll * 1024 * 1024;
inline constexpr std::chrono::milliseconds kTileDeadline{30000};

// The settings keys of the tile address template and of the attribution line drawn on the map.
inline constexpr const char* kTileAddressKey = "macBackend.map.tileAddress";
inline constexpr const char* kTileAttributionKey = "macBackend.map.attribution";

// The tile's address from the template: "{z}", "{x}" and "{y}" replaced by the numbers.
QUrl tileUrl(const QString& addressTemplate, TileKey key);

// What is wrong with a typed tile address template, empty when nothing is: an http or https
// address with a host that names "{z}", "{x}" and "{y}". An empty text is no problem (no map).
QString tileAddressProblem(const QString& addressTemplate);

class TileSource : public QObject {
    Q_OBJECT
public:
    // A source with its own network access and a disk cache in `cacheFolder`. An empty template
    // asks for nothing.
    TileSource(QString addressTemplate, QString attribution, QString cacheFolder, QObject* parent = nullptr);
    ~TileSource() override;

    // The program's source: the template and attribution from the settings, the cache under
    // "<cache folder>/Tiles". Made on first use; null while no template is set.
    static TileSource* shared();
    // Forgets the shared source, so the next use reads the settings again.
    static void resetShared();

    bool isConfigured() const { return !m_template.isEmpty(); }
    const QString& attribution() const { return m_attribution; }

    // The tile when it has arrived; otherwise asks for it (once) and says tileArrived later.
    const QImage* tile(TileKey key);
    // Loads ahead, on the calling thread, what the first request would load in the middle of a
    // map's frame: for an https address the TLS library and its default settings. Sends nothing.
    void prepareFirstRequest() const;
    // Counts for tests and the status of the map.
    int requestsSent() const { return m_requests; }
    int failedTiles() const { return m_failed.size(); }
    int tilesFromCache() const { return m_fromCache; }
    int pending() const { return m_inFlight.size() + m_decoding.size(); }
    // The bytes of the decoded tiles held in memory.
    qint64 memoryBytes() const { return m_tileBytes; }
    // How long one request may take in all (tests shorten it).
    void setRequestDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }

Q_SIGNALS:
    void tileArrived(ui::places::TileKey key);

private:
    struct Transfer;
    void finished(QNetworkReply* reply, TileKey key, const std::shared_ptr<Transfer>& transfer);
    void decoded(TileKey key, std::optional<QImage> picture, bool fromCache);
    void fail(TileKey key);

    QString m_template;
    QString m_attribution;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QHash<TileKey, QImage> m_tiles;
    qint64 m_tileBytes = 0;
    QHash<TileKey, QNetworkReply*> m_inFlight;
    QSet<TileKey> m_decoding;
    QSet<TileKey> m_failed;
    std::chrono::milliseconds m_deadline = kTileDeadline;
    int m_requests = 0;
    int m_fromCache = 0;
};

// Says `replaced` after the shared source was forgotten because its address or attribution setting
// changed; maps that show the shared source take the new one then.
class SharedTileSourceNotice : public QObject {
    Q_OBJECT
public:
    static SharedTileSourceNotice& shared();

Q_SIGNALS:
    void replaced();

private:
    SharedTileSourceNotice();
};

}  // namespace ui::places

Q_DECLARE_METATYPE(ui::places::TileKey)
