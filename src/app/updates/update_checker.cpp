#include "app/updates/update_checker.h"

#include "platform/async.h"
#include "platform/crypto.h"
#include "platform/failures.h"
#include "platform/http.h"
#include "platform/logging.h"
#include "platform/paths.h"
#include "platform/settings.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <atomic>
#include <deque>
#include <mutex>

#ifndef QBC_VERSION
#define QBC_VERSION "0.0.0"
#endif
#ifndef QBC_UPDATE_PUBLIC_KEY
#define QBC_UPDATE_PUBLIC_KEY ""
#endif

namespace app::updates {

namespace {

QString checkFailedText() { return QStringLiteral("Update-Prüfung fehlgeschlagen"); }
QString refusedDownloadText() { return QStringLiteral("Update abgewiesen"); }
// A feed and its signature are small; anything larger is not one.
constexpr qint64 kLargestFeed = 1 << 20;

CheckOutcome refused(const QString& title, const QString& message) { return {CheckOutcome::Kind::refused, title, message, std::nullopt, std::nullopt}; }

QUrl signatureURL(const QUrl& feed) {
    QUrl sig = feed;
    sig.setPath(feed.path() + QStringLiteral(".sig"));
    return sig;
}

// The signature file: 64 raw bytes, or their Base64 text.
QByteArray signatureBytes(const QByteArray& body) {
    if (body.size() == 64) return body;
    return QByteArray::fromBase64(body.trimmed());
}

// A plain file name for the download: the address's last part, or one made from the version.
QString downloadName(const FeedEntry& feed) {
    QString name = QFileInfo(feed.url.path()).fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._+-]"));
    name.replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name = QStringLiteral("Quillbergcast-") + feed.version;
    return name;
}

// Says on the main thread that the writer wrote a piece (or stopped).
class PieceNotices : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void written();
};

// Hashes and writes a download's pieces in order on the work pool, one task at a time. Pieces
// are handed over on the main thread; after each piece `notices` hears of it there. The notices
// must outlive the writing: they are told for the last time while `isIdle` cannot yet say so.
class PieceWriter : public std::enable_shared_from_this<PieceWriter> {
public:
    // Pieces waiting before the reader stops: four of a quarter MiB.
    static constexpr qint64 kMostWaiting = 4 * platform::http::kReadPiece;

    PieceWriter(std::shared_ptr<QFile> file, PieceNotices* notices) : m_file(std::move(file)), m_notices(notices) {}

    void add(QByteArray piece) {
        std::lock_guard lock(m_mutex);
        m_waiting += piece.size();
        m_pieces.push_back(std::move(piece));
        if (m_running) return;
        m_running = true;
        auto self = shared_from_this();
        platform::workPool()->start([self] { self->run(); });
    }
    bool isBehind() const {
        std::lock_guard lock(m_mutex);
        return m_waiting >= kMostWaiting;
    }
    bool isIdle() const {
        std::lock_guard lock(m_mutex);
        return !m_running && m_pieces.empty();
    }
    bool failed() const { return m_failed.load(); }
    // The SHA-256 of everything written; only once idle.
    QByteArray digest() { return m_hasher.finish(); }

private:
    void tell() { QMetaObject::invokeMethod(m_notices, &PieceNotices::written, Qt::QueuedConnection); }

    void run() {
        for (;;) {
            QByteArray piece;
            {
                std::lock_guard lock(m_mutex);
                if (m_pieces.empty() || m_failed.load()) {
                    m_pieces.clear();
                    m_waiting = 0;
                    m_running = false;
                    tell();
                    return;
                }
                piece = std::move(m_pieces.front());
                m_pieces.pop_front();
            }
            m_hasher.add(piece);
            if (m_file->write(piece) != piece.size()) m_failed = true;
            std::lock_guard lock(m_mutex);
            m_waiting -= piece.size();
            tell();
        }
    }

    std::shared_ptr<QFile> m_file;
    PieceNotices* m_notices;
    platform::crypto::Hasher m_hasher{platform::crypto::HashAlgorithm::sha256};
    mutable std::mutex m_mutex;
    std::deque<QByteArray> m_pieces;
    qint64 m_waiting = 0;
    bool m_running = false;
    std::atomic<bool> m_failed{false};
};

}  // namespace

QString applicationVersion() { return QStringLiteral(QBC_VERSION); }

QByteArray compiledPublicKey() { return QByteArray::fromBase64(QByteArrayLiteral(QBC_UPDATE_PUBLIC_KEY)); }

UpdateChecker::UpdateChecker(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    if (m_options.downloadFolder.isEmpty()) m_options.downloadFolder = platform::paths::cacheFolder() + QStringLiteral("/updates");
}

QCoro::Task<CheckOutcome> UpdateChecker::check(bool download) {
    m_checking = true;
    struct Done {
        QPointer<UpdateChecker> self;
        ~Done() {
            if (self) self->m_checking = false;
        }
    } done{this};

    auto& settings = platform::Settings::shared();
    const QString address = settings.string(QString::fromLatin1(keys::feedURL), QString()).trimmed();
    if (address.isEmpty())
        co_return refused(QStringLiteral("Keine Update-Adresse eingerichtet"),
                          QStringLiteral("Trage in den Einstellungen unter „Updates“ die Update-Adresse ein, um nach neuen Versionen zu suchen."));
    const QUrl feedURL(address);
    if (!isWebAddress(feedURL)) co_return refused(checkFailedText(), QStringLiteral("Die Update-Adresse ist keine gültige Web-Adresse."));
    if (m_options.publicKey.size() != 32)
        co_return refused(checkFailedText(), QStringLiteral("Dieser Programmversion fehlt der Schlüssel, mit dem Updates geprüft werden."));

    platform::http::Request request;
    request.url = feedURL;
    request.ignoreCache = true;
    request.largestBody = kLargestFeed;
    request.timeout = std::chrono::seconds(30);
    request.deadline = m_options.feedDeadline;
    auto feedAnswer = co_await platform::http::send(platform::http::network(), request);
    if (!feedAnswer.ok()) co_return refused(checkFailedText(), QStringLiteral("Der Update-Feed konnte nicht geladen werden: ") + feedAnswer.error().message);
    if (!feedAnswer->isSuccess())
        co_return refused(checkFailedText(), QStringLiteral("Der Update-Feed konnte nicht geladen werden (HTTP %1).").arg(feedAnswer->status));
    const QByteArray feedBytes = feedAnswer->body;

    request.url = signatureURL(feedURL);
    auto sigAnswer = co_await platform::http::send(platform::http::network(), request);
    if (!sigAnswer.ok()) co_return refused(checkFailedText(), QStringLiteral("Die Signatur des Update-Feeds konnte nicht geladen werden: ") + sigAnswer.error().message);
    if (!sigAnswer->isSuccess() || sigAnswer->body.trimmed().isEmpty())
        co_return refused(checkFailedText(), QStringLiteral("Der Update-Feed ist nicht signiert."));
    if (!platform::crypto::ed25519Verify(m_options.publicKey, feedBytes, signatureBytes(sigAnswer->body)))
        co_return refused(checkFailedText(), QStringLiteral("Die Signatur des Update-Feeds ist ungültig."));

    // From here on the feed is the publisher's own.
    const auto feed = parseFeed(feedBytes, feedURL);
    if (!feed) co_return refused(checkFailedText(), QStringLiteral("Der Update-Feed ist unlesbar."));
    const auto last = settings.string(QString::fromLatin1(keys::lastPublished));
    const QDateTime lastPublished = last ? QDateTime::fromString(*last, Qt::ISODateWithMs) : QDateTime();
    if (lastPublished.isValid() && feed->published < lastPublished)
        co_return refused(checkFailedText(), QStringLiteral("Der Update-Feed ist älter als der zuletzt geprüfte und wurde abgewiesen."));
    // Recorded on the work pool: writing the settings file ends with a flush to the disk, which
    // on a busy disk held the main thread for a tenth of a second. A handle of its own on the
    // same file shares its values with the program's handle, which reads them at once.
    const QString settingsFile = settings.fileName();
    const QString publishedText = feed->published.toUTC().toString(Qt::ISODateWithMs);
    const QString checkedText = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    auto record = [settingsFile, publishedText, checkedText] {
        platform::Settings file(settingsFile);
        file.setString(QString::fromLatin1(keys::lastPublished), publishedText);
        file.setString(QString::fromLatin1(keys::lastCheck), checkedText);
        file.sync();
    };
    co_await platform::runBlocking(record);

    const auto current = parseVersion(m_options.currentVersion).value_or(QList<int>{0});
    if (compareVersions(*parseVersion(feed->version), current) <= 0) {
        co_return CheckOutcome{CheckOutcome::Kind::upToDate, QStringLiteral("Du verwendest die neueste Version"),
                               QStringLiteral("Quillbergcast %1 ist die neueste verfügbare Version.").arg(m_options.currentVersion), feed,
                               std::nullopt};
    }
    if (!download) {
        co_return CheckOutcome{CheckOutcome::Kind::available, QStringLiteral("Version %1 ist verfügbar").arg(feed->version),
                               feed->notes.isEmpty() ? QStringLiteral("Eine neue Version von Quillbergcast kann geladen werden.") : feed->notes, feed,
                               std::nullopt};
    }
    co_return co_await this->download(*feed);
}

QCoro::Task<CheckOutcome> UpdateChecker::download(FeedEntry feed) {
    if (feed.size > m_options.largestDownload)
        co_return refused(refusedDownloadText(), QStringLiteral("Das Update ist größer, als Quillbergcast lädt."));
    const QString folder = m_options.downloadFolder;
    const QString name = downloadName(feed);
    const QString finalPath = QDir(folder).filePath(name);
    const QString partPath = QDir(folder).filePath(QLatin1Char('.') + name + QStringLiteral(".part"));
    // Removing a file of a gigabyte can take the disk a while: all work on files is the pool's.
    auto prepare = [folder, partPath] {
        if (!QDir().mkpath(folder)) return false;
        QFile::remove(partPath);
        return true;
    };
    if (!co_await platform::runBlocking(prepare))
        co_return refused(refusedDownloadText(), QStringLiteral("Der Ordner für Updates kann nicht angelegt werden."));
    auto part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return refused(refusedDownloadText(), QStringLiteral("Das Update kann nicht gespeichert werden: ") + platform::failures::fileText(*part));
    part->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QNetworkRequest request(feed.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = platform::http::network().get(request);
    // The file goes to disk as it arrives: the network thread reads no more than one piece ahead of
    // us, and the main thread only hands each piece to the writer, which hashes and writes it on the
    // pool. A busy disk holds back writes (for a tenth of a second and more); it holds the writer,
    // never the main thread. While a few pieces wait for the writer nothing more is read, so an
    // update of any size takes a few pieces of memory.
    platform::http::limitReadAhead(reply);
    // The notices live as long as this run, which ends only once the writer is idle; they are
    // deleted later, since the run may end inside their own signal.
    struct LaterDeleter {
        void operator()(QObject* o) const { o->deleteLater(); }
    };
    const std::unique_ptr<PieceNotices, LaterDeleter> notices(new PieceNotices);
    auto writer = std::make_shared<PieceWriter>(part, notices.get());
    auto received = std::make_shared<qint64>(0);
    auto tooLong = std::make_shared<bool>(false);
    const qint64 expected = feed.size;
    // Stops the transfer once the signal that found the fault has returned.
    const auto stop = [reply] {
        QMetaObject::invokeMethod(reply, [reply] { if (!reply->isFinished()) reply->abort(); }, Qt::QueuedConnection);
    };
    // Everything waiting is taken, unless the writer is behind: each piece it writes reads on.
    auto drain = [=] {
        while (!*tooLong && !writer->failed() && !writer->isBehind() && reply->bytesAvailable() > 0) {
            QByteArray piece = reply->read(platform::http::kReadPiece);
            *received += piece.size();
            // The file can never be longer than the signed size: stop at the first byte beyond.
            if (*received > expected) {
                *tooLong = true;
                stop();
                return;
            }
            writer->add(std::move(piece));
        }
        if (writer->failed()) stop();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    QObject::connect(notices.get(), &PieceNotices::written, reply, drain);
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    // The rest of the answer, and every piece the writer still holds: a few pieces at most, looked
    // after every few milliseconds (a wait on the notices themselves could be told twice, and the
    // second telling would reach a wait that has ended).
    for (;;) {
        drain();
        if (writer->isIdle() && (writer->failed() || *tooLong || reply->bytesAvailable() == 0)) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    part->close();

    // A download that is not kept is removed (on the pool, as every file here).
    QString failure;
    if (writer->failed()) failure = QStringLiteral("Das Update kann nicht gespeichert werden.");
    else if (!*tooLong && error != QNetworkReply::NoError)
        failure = QStringLiteral("Das Update konnte nicht geladen werden: ") + platform::http::transportError(int(error), feed.url).message;
    else if (!*tooLong && (status < 200 || status > 299)) failure = QStringLiteral("Das Update konnte nicht geladen werden (HTTP %1).").arg(status);
    // The size first: a file of the wrong length is not hashed to its end.
    else if (*tooLong || *received != expected || QFileInfo(partPath).size() != expected)
        failure = QStringLiteral("Die geladene Datei hat nicht die angekündigte Größe und wurde gelöscht.");
    else if (writer->digest() != feed.sha256) failure = QStringLiteral("Die Prüfsumme der geladenen Datei stimmt nicht; die Datei wurde gelöscht.");
    auto keep = [partPath, finalPath] {
        QFile::remove(finalPath);
        return QFile::rename(partPath, finalPath);
    };
    if (failure.isEmpty() && !co_await platform::runBlocking(keep)) failure = QStringLiteral("Das Update kann nicht gespeichert werden.");
    if (!failure.isEmpty()) {
        auto remove = [partPath] { QFile::remove(partPath); };
        co_await platform::runBlocking(remove);
        co_return refused(refusedDownloadText(), failure);
    }
    qCInfo(lcApp, "Update %s downloaded and verified", qUtf8Printable(feed.version));
    co_return CheckOutcome{CheckOutcome::Kind::available, QStringLiteral("Version %1 ist verfügbar").arg(feed.version),
                           (feed.notes.isEmpty() ? QString() : feed.notes + QStringLiteral("\n\n")) +
                               QStringLiteral("Die geprüfte Datei „%1“ liegt im Ordner %2. Quillbergcast installiert sie nicht selbst: Öffne "
                                              "den Ordner und installiere das Update, wenn du möchtest.")
                                   .arg(name, QDir::toNativeSeparators(folder)),
                           feed, finalPath};
}

}  // namespace app::updates

#include "update_checker.moc"
