#include "server/http_request.h"

#include <QStringDecoder>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace server {

namespace {

// The pieces of `text` split at `separator` with empty pieces dropped, at most `maxSplits` splits:
// empty pieces do not count towards the maximum, and the remainder after the last split is kept as
// it stands (it may start with further separators). Views into `text`; at most maxSplits + 1.
template <int MaxSplits>
int splitDroppingEmpty(QStringView text, QChar separator, QStringView (&pieces)[MaxSplits + 1]) {
    int count = 0;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i] != separator) continue;
        const bool appended = i > start;
        if (appended) pieces[count++] = text.sliced(start, i - start);
        start = i + 1;
        if (appended && count == MaxSplits) break;
    }
    if (start < n) pieces[count++] = text.sliced(start);
    return count;
}

QStringView trimSpacesAndTabs(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b] == QLatin1Char(' ') || s[b] == QLatin1Char('\t'))) ++b;
    while (e > b && (s[e - 1] == QLatin1Char(' ') || s[e - 1] == QLatin1Char('\t'))) --e;
    return s.sliced(b, e - b);
}

std::optional<QString> decodeHead(const QByteArray& bytes) {
    auto end = findHeaderTerminator(bytes);
    if (!end) return std::nullopt;
    const QByteArrayView head(bytes.constData(), *end - 4);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(head);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The head's first line (the request line) and the index just after it (past its CR LF), or the
// text's size when it is the only line.
QStringView firstLine(QStringView text, qsizetype* next) {
    const qsizetype end = text.indexOf(u"\r\n");
    if (end < 0) {
        *next = text.size();
        return text;
    }
    *next = end + 2;
    return text.first(end);
}

}  // namespace

std::optional<qsizetype> findHeaderTerminator(const QByteArray& bytes) {
    const qsizetype at = bytes.indexOf("\r\n\r\n");
    if (at < 0) return std::nullopt;
    return at + 4;
}

std::optional<HTTPHeaderMap> parseRequestHead(const QByteArray& bytes, QString* method) {
    // One pass over the decoded head; lines and pieces are views into it, and only the map's own
    // names and values become strings.
    const auto text = decodeHead(bytes);
    if (!text) return std::nullopt;
    const QStringView all(*text);
    qsizetype at = 0;
    QStringView requestLine[3];
    if (splitDroppingEmpty<2>(firstLine(all, &at), QLatin1Char(' '), requestLine) != 3) return std::nullopt;

    HTTPHeaderMap map;
    map.insert(targetHeaderName(), requestLine[1].toString());
    // Every further line, up to the end of the head (a line may be empty).
    bool more = at < all.size() || all.endsWith(u"\r\n");
    while (more) {
        const qsizetype end = all.indexOf(u"\r\n", at);
        const QStringView line = end < 0 ? all.sliced(at) : all.sliced(at, end - at);
        more = end >= 0;
        at = end + 2;
        QStringView pieces[2];
        if (splitDroppingEmpty<1>(line, QLatin1Char(':'), pieces) != 2) continue;
        QString name = pieces[0].toString().toLower();
        auto it = map.find(name);
        if (it != map.end()) return std::nullopt;
        map.insert(it, std::move(name), trimSpacesAndTabs(pieces[1]).toString());
    }
    if (map.contains(QStringLiteral("transfer-encoding"))) return std::nullopt;
    if (method) *method = requestLine[0].toString();
    return map;
}

std::optional<qint64> parseContentLength(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i >= text.size()) return std::nullopt;
    // Accumulate as a negative number so that the full signed range, minimum included, fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const int digit = c.unicode() - '0';
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == std::numeric_limits<qint64>::min()) return std::nullopt;
    return -value;
}

bool isLargeUploadRequest(const QString& method, const QString& requestTarget, const HTTPHeaderMap& headers) {
    // Only POST and PUT requests are ever staged: every other request is decided before any text
    // is cut.
    if (method != QLatin1String("POST") && method != QLatin1String("PUT")) return false;
    // The routes are matched on the path alone: a query ("?process=false") changes no limit.
    const QString target = requestTarget.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    const QString contentType = headers.value(QStringLiteral("content-type")).toLower();
    if (method == QLatin1String("POST") && target == QLatin1String("/api/v1/recordings/import") &&
        contentType.contains(QLatin1String("application/zip"))) {
        return true;
    }
    if (!contentType.contains(QLatin1String("multipart/form-data"))) return false;
    if (method == QLatin1String("POST") && target == QLatin1String("/api/v1/recordings")) return true;
    const qsizetype pieces = target.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    if (method == QLatin1String("PUT") && pieces == 5 && target.endsWith(QLatin1String("/audio"))) return true;
    if (method == QLatin1String("POST") && pieces == 5 && target.endsWith(QLatin1String("/context-documents"))) return true;
    return false;
}

QString routePath(const QString& target) {
    qsizetype from = 0;
    while (from < target.size() && target.at(from) == QLatin1Char('?')) ++from;
    if (from == target.size()) return target;
    const qsizetype end = target.indexOf(QLatin1Char('?'), from);
    if (from == 0 && end < 0) return target;
    return target.mid(from, end < 0 ? -1 : end - from);
}

bool isDirectChannelRoute(const QString& method, const QString& target) {
    if (method != QLatin1String("POST")) return false;
    static const QString routes[] = {QStringLiteral("/api/v1/direct/pair/claim"),      QStringLiteral("/api/v1/direct/pair/revoke"),
                                     QStringLiteral("/api/v1/direct/attachment/chunk"), QStringLiteral("/api/v1/direct/upload/start"),
                                     QStringLiteral("/api/v1/direct/upload/chunk"),     QStringLiteral("/api/v1/direct/rpc")};
    const QString path = routePath(target);
    return std::find(std::begin(routes), std::end(routes), path) != std::end(routes);
}

bool takesNoBody(const QString& requestTarget) {
    // The health check is the one route a client without the token reaches. Other routes keep
    // what callers send (the phone's replayed calls carry a body on a GET at times); their bodies
    // are held to the floor rate like any other.
    const QString target = requestTarget.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    return target == QLatin1String("/api/v1/health");
}

}  // namespace server
