#include "server/direct/replay.h"

#include "server/http_request.h"

#include <QSet>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace server::direct::replay {

namespace {

bool isTokenCharacter(QChar c) {
    if (c.unicode() > 127) return false;
    const char a = static_cast<char>(c.unicode());
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || std::strchr("!#$%&'*+-.^_`|~", a) != nullptr;
}

}  // namespace

bool isToken(const QString& text) { return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isTokenCharacter); }

// What goes into the replayed request's head must stay one header: a name of token characters and
// a value without line breaks or NUL.
bool isSafeHeader(const QString& name, const QString& value) {
    if (!isToken(name)) return false;
    return !value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')) && !value.contains(QChar(0));
}

// Headers the replay sets itself, hop-by-hop headers, and the name the server keeps the target under.
bool isDroppedRequestHeader(const QString& lowerName) {
    static const QSet<QString> dropped{QStringLiteral("authorization"), QStringLiteral("host"), QStringLiteral("content-length"),
                                       QStringLiteral("connection"), QStringLiteral("keep-alive"), QStringLiteral("proxy-connection"),
                                       QStringLiteral("proxy-authorization"), QStringLiteral("proxy-authenticate"), QStringLiteral("te"),
                                       QStringLiteral("trailer"), QStringLiteral("transfer-encoding"), QStringLiteral("upgrade"),
                                       QString::fromLatin1(server::kTargetHeader)};
    return dropped.contains(lowerName);
}

bool isDroppedAnswerHeader(const QByteArray& name) {
    const QByteArray lower = name.toLower();
    return lower == "connection" || lower == "transfer-encoding" || lower == "content-length";
}

static bool isPathCharacter(unsigned char c) {
    return std::isalnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// The path as an unencoded path: everything a path may not hold is percent-encoded ("%" too).
QByteArray encodePath(const QString& path) {
    QByteArray out;
    const QByteArray utf8 = path.toUtf8();
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        if (c != 0 && isPathCharacter(c)) {
            out += byte;
        } else {
            out += '%';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 15];
        }
    }
    return out;
}

// The query must already be percent-encoded text.
std::optional<QByteArray> checkedQuery(const QString& query) {
    const QByteArray bytes = query.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '%') {
            if (i + 2 >= bytes.size() || !std::isxdigit(static_cast<unsigned char>(bytes[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(bytes[i + 2]))) {
                return std::nullopt;
            }
            i += 2;
        } else if (c > 127 || (!isPathCharacter(c) && c != '?')) {
            return std::nullopt;
        }
    }
    return bytes;
}

QMap<QString, QString> answerHeaders(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QMap<QString, QString> out;
    for (const auto& [name, value] : headers) {
        const QString textName = QString::fromUtf8(name);
        const QString textValue = QString::fromUtf8(value);
        if (textName.toUtf8() != name || textValue.toUtf8() != value || isDroppedAnswerHeader(name)) continue;
        out.insert(textName, textValue);
    }
    return out;
}

std::optional<QString> replayablePath(const DirectRelayRPCEnvelope& envelope) {
    const QString& path = envelope.path;
    const qsizetype questionMark = path.indexOf(QLatin1Char('?'));
    const QString pathPart = questionMark < 0 ? path : path.left(questionMark);
    if (!path.startsWith(QLatin1String("/api/v1/")) || path.contains(QLatin1Char('\r')) || path.contains(QLatin1Char('\n')) ||
        pathPart == QLatin1String("/api/v1/events")) {
        return std::nullopt;
    }
    // The method and the headers go into the replayed request's head as they are.
    if (!isToken(envelope.method)) return std::nullopt;
    for (auto it = envelope.headers.cbegin(); it != envelope.headers.cend(); ++it) {
        if (!isSafeHeader(it.key(), it.value())) return std::nullopt;
    }
    return pathPart;
}

std::optional<LoopbackRequest> loopbackRequest(const DirectRelayRPCEnvelope& envelope, quint16 port, const QString& accessToken) {
    const QString& path = envelope.path;
    const qsizetype questionMark = path.indexOf(QLatin1Char('?'));
    QByteArray target = encodePath(questionMark < 0 ? path : path.left(questionMark));
    if (questionMark >= 0) {
        const auto query = checkedQuery(path.mid(questionMark + 1));
        if (!query) return std::nullopt;
        target += '?' + *query;
    }
    LoopbackRequest loopback;
    loopback.port = port;
    loopback.method = envelope.method.toUtf8();
    loopback.target = target;
    for (auto it = envelope.headers.cbegin(); it != envelope.headers.cend(); ++it) {
        if (!isDroppedRequestHeader(it.key().toLower())) loopback.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    }
    loopback.headers.append({"Authorization", "Bearer " + accessToken.toUtf8()});
    loopback.body = envelope.body;
    return loopback;
}

}  // namespace server::direct::replay
