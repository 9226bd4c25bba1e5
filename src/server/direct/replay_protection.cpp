// Replay protection of sealed direct requests: every accepted message id is remembered for a day,
// in memory and in "ReplayIDs.json" of the folder "DirectPairing", which is rewritten after every
// acceptance. A state that cannot be read at start disables the direct channel for the life of
// the server; one that cannot be written refuses the request that needed it.

#include "server/api_server.h"

#include "platform/dates.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <charconv>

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
            for (const char b : text.toUtf8()) {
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

platform::Status ApiServer::saveReplayIDs(const QHash<QString, QDateTime>& list) {
    const QString file = replayFilePath();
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

bool ApiServer::acceptDirectRequestID(const QUuid& messageID, const QString& sessionID) {
    if (!m_directReplayStoreAvailable) return false;
    const QDateTime current = now();
    // Pruning stays in memory even when the check fails further down.
    for (auto it = consumedDirectRequestIDs.begin(); it != consumedDirectRequestIDs.end();) {
        if (it.value() <= current) it = consumedDirectRequestIDs.erase(it);
        else ++it;
    }
    const QString key = sessionID.toLower() + QLatin1Char('|') + server::direct::lowerUUID(messageID);
    if (consumedDirectRequestIDs.contains(key)) return false;
    if (consumedDirectRequestIDs.size() >= server::direct::kMaximumReplayEntries) return false;
    consumedDirectRequestIDs.insert(key, current.addSecs(server::direct::kReplayLifetimeSeconds));
    if (auto saved = saveReplayIDs(consumedDirectRequestIDs); !saved) {
        consumedDirectRequestIDs.remove(key);
        qCWarning(lcServer).noquote()
            << QStringLiteral("Direct pairing request rejected because replay state could not be persisted: %1").arg(saved.errorMessage());
        return false;
    }
    return true;
}
