// Replay protection of sealed direct requests: every accepted message id is remembered for a day,
// in memory and in "ReplayIDs.json" of the folder "DirectPairing", which is rewritten after every
// acceptance (on the work pool; acceptances that come during a write share the next one). A state
// that cannot be read at start disables the direct channel for the life of the server; one that
// cannot be written refuses the requests that needed it.

#include "server/api_server.h"

#include "platform/async.h"
#include "platform/dates.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <charconv>

using server::ApiServer;

QString ApiServer::replayFilePath() { return platform::paths::appDataFolder() + QStringLiteral("/DirectPairing/ReplayIDs.json"); }

void ApiServer::loadReplayState() {
    const QString file = replayFilePath();
    if (!QFileInfo::exists(file)) {
        consumedDirectRequestIDs.clear();
        return;
    }
    bool decoded = false;
    QHash<QString, QDateTime> entries;
    if (auto bytes = platform::files::readAll(file, 64 * 1024 * 1024); bytes.ok()) {
        const QJsonDocument document = QJsonDocument::fromJson(*bytes);
        if (document.isObject()) {
            decoded = true;
            const QJsonObject object = document.object();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (!it.value().isDouble()) {
                    decoded = false;
                    break;
                }
                entries.insert(it.key(), platform::dates::fromReferenceSeconds(it.value().toDouble()));
            }
        }
    }
    if (!decoded) {
        m_directReplayStoreAvailable = false;
        qCWarning(lcServer) << "Direct pairing disabled: replay protection state could not be loaded";
        return;
    }
    const QDateTime current = now();
    consumedDirectRequestIDs.clear();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.value() > current) consumedDirectRequestIDs.insert(it.key(), it.value());
    }
}

namespace {

// JSON string text of a key. Keys are a session id and a UUID, plain ASCII that goes over as it
// is; the session id comes from a stored pairing, so anything else is escaped all the same.
void appendJSONString(QByteArray& out, const QString& text) {
    const qsizetype at = out.size();
    out.resize(at + text.size() + 2);
    char* p = out.data() + at;
    *p++ = '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x80 || u == '"' || u == '\\') {
            // Not plain: this key is written character by character from its UTF-8 instead.
            out.truncate(at);
            out += '"';
            const QByteArray utf8 = text.toUtf8();
            for (const char b : utf8) {
                const auto v = static_cast<unsigned char>(b);
                if (b == '"' || b == '\\') {
                    out += '\\';
                    out += b;
                } else if (v < 0x20) {
                    out += "\\u00";
                    out += "0123456789abcdef"[v >> 4];
                    out += "0123456789abcdef"[v & 15];
                } else {
                    out += b;
                }
            }
            out += '"';
            return;
        }
        *p++ = static_cast<char>(u);
    }
    *p = '"';
}

// Reference seconds with three decimals, as exact as the date's milliseconds: "-12.345".
void appendReferenceSeconds(QByteArray& out, const QDateTime& date) {
    const qint64 milliseconds = date.toMSecsSinceEpoch() - platform::dates::kReferenceEpochUnixSeconds * 1000;
    const quint64 magnitude = milliseconds < 0 ? 0 - static_cast<quint64>(milliseconds) : static_cast<quint64>(milliseconds);
    char text[32];
    char* p = text;
    if (milliseconds < 0) *p++ = '-';
    p = std::to_chars(p, text + sizeof text, magnitude / 1000).ptr;
    const unsigned fraction = static_cast<unsigned>(magnitude % 1000);
    *p++ = '.';
    *p++ = static_cast<char>('0' + fraction / 100);
    *p++ = static_cast<char>('0' + fraction / 10 % 10);
    *p++ = static_cast<char>('0' + fraction % 10);
    out.append(text, p - text);
}

}  // namespace

platform::Status ApiServer::saveReplayIDs(const QHash<QString, QDateTime>& list) { return saveReplayIDs(list, replayFilePath()); }

platform::Status ApiServer::saveReplayIDs(const QHash<QString, QDateTime>& list, const QString& file) {
    if (auto made = platform::files::makeFolder(QFileInfo(file).absolutePath(), 0700); !made) return made;
    // Written by hand: the list is rewritten at every accepted request and may hold 65,536 entries.
    QByteArray json;
    json.reserve(list.size() * 96 + 2);
    json += '{';
    bool first = true;
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        if (!first) json += ',';
        first = false;
        appendJSONString(json, it.key());
        json += ':';
        appendReferenceSeconds(json, it.value());
    }
    json += '}';
    return platform::files::writeAtomically(file, json, 0600);
}

// Expiries are compared as milliseconds: the list is gone through at every acceptance, and a
// comparison of two dates checks and converts both each time.
void ApiServer::pruneReplayList(const QDateTime& current) {
    const qint64 at = current.toMSecsSinceEpoch();
    for (auto it = consumedDirectRequestIDs.begin(); it != consumedDirectRequestIDs.end();) {
        if (it.value().toMSecsSinceEpoch() <= at) it = consumedDirectRequestIDs.erase(it);
        else ++it;
    }
}

QCoro::Task<bool> ApiServer::acceptDirectRequestID(QUuid messageID, QString sessionID) {
    if (!m_directReplayStoreAvailable) co_return false;
    const QDateTime current = now();
    const QString key = sessionID.toLower() + QLatin1Char('|') + server::direct::lowerUUID(messageID);
    const QDateTime expiry = current.addSecs(server::direct::kReplayLifetimeSeconds);
    if (m_replayWritten.isRunning()) {
        // The list is being written from a copy that shares its entries: it is only read now (a
        // change would copy all of them here), and the key waits beside it for the next write.
        const QHash<QString, QDateTime>& written = consumedDirectRequestIDs;
        const auto found = written.constFind(key);
        if ((found != written.cend() && found.value() > current) || m_replayArrivals.contains(key)) co_return false;
        qsizetype live = m_replayArrivals.size();
        const qint64 at = current.toMSecsSinceEpoch();
        for (auto it = written.cbegin(); it != written.cend(); ++it) live += it.value().toMSecsSinceEpoch() > at ? 1 : 0;
        if (live >= server::direct::kMaximumReplayEntries) co_return false;
        m_replayArrivals.insert(key, expiry);
    } else {
        // Pruning stays in memory even when the check fails further down.
        pruneReplayList(current);
        if (consumedDirectRequestIDs.contains(key)) co_return false;
        if (consumedDirectRequestIDs.size() >= server::direct::kMaximumReplayEntries) co_return false;
        consumedDirectRequestIDs.insert(key, expiry);
    }

    // The list's write (up to 65,536 entries, synced to the disk) is the work pool's, one at a
    // time, so that an older list never lands over a newer one; a key accepted meanwhile waits for
    // the next write, which carries every key accepted before it began.
    if (!m_replayNextBatch) m_replayNextBatch = std::make_shared<ReplayBatch>();
    const std::shared_ptr<ReplayBatch> batch = m_replayNextBatch;
    batch->keys.append(key);
    QPointer<ApiServer> self(this);
    // A write is under way while its future runs; one whose coroutine were destroyed before its
    // outcome would leave it cancelled, and the next batch would not wait for it.
    while (m_replayWritten.isRunning() && !batch->written) {
        const QFuture<void> written = m_replayWritten;
        co_await written;
        if (!self) co_return false;
    }
    if (!batch->written) {
        m_replayNextBatch.reset();
        if (!m_replayArrivals.isEmpty()) {
            pruneReplayList(now());
            for (auto it = m_replayArrivals.cbegin(); it != m_replayArrivals.cend(); ++it) consumedDirectRequestIDs.insert(it.key(), it.value());
            m_replayArrivals.clear();
        }
        QPromise<void> finished;
        finished.start();
        m_replayWritten = finished.future();
        auto work = [list = consumedDirectRequestIDs, file = replayFilePath()]() mutable {
            const platform::Status saved = saveReplayIDs(list, file);
            // The shared entries are let go here, before the main thread may change the list
            // again: were this the last hold of them, the main thread would free them all.
            list = {};
            return saved;
        };
        // Moved to the pool (not copied, as a named lambda is to platform::runBlocking), so that
        // nothing here holds the entries while the write lasts.
        const QFuture<platform::Status> writing = QtConcurrent::run(platform::workPool(), std::move(work));
        const platform::Status saved = co_await writing;
        batch->written = true;
        batch->saved = saved.ok();
        if (self && !saved) {
            for (const QString& refused : batch->keys) consumedDirectRequestIDs.remove(refused);
            qCWarning(lcServer).noquote()
                << QStringLiteral("Direct pairing request rejected because replay state could not be persisted: %1").arg(saved.errorMessage());
        }
        finished.finish();
    }
    co_return self && batch->saved;
}
