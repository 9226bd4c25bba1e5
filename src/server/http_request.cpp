#include "server/http_request.h"

#include <QStringDecoder>
#include <QStringList>
#include <cstring>
#include <limits>

namespace server {

namespace {

// Splits like a split with a maximum number of splits that drops empty pieces: empty pieces do
// not count towards the maximum, and the remainder after the last split is kept as it stands
// (it may start with further separators).
QStringList splitDroppingEmpty(const QString& text, QChar separator, int maxSplits) {
    QStringList result;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (maxSplits == 0 || n == 0) {
        if (n > 0) result.append(text);
        return result;
    }
    while (i < n) {
        if (text.at(i) == separator) {
            bool appended = false;
            if (i > start) {
                result.append(text.mid(start, i - start));
                appended = true;
            }
            ++i;
            start = i;
            if (appended && result.size() == maxSplits) break;
            continue;
        }
        ++i;
    }
    if (start < n) result.append(text.mid(start));
    return result;
}

QString trimSpacesAndTabs(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s.at(b) == QLatin1Char(' ') || s.at(b) == QLatin1Char('\t'))) ++b;
    while (e > b && (s.at(e - 1) == QLatin1Char(' ') || s.at(e - 1) == QLatin1Char('\t'))) --e;
    return s.mid(b, e - b);
}

std::optional<QString> decodeHead(const QByteArray& bytes) {
    auto end = findHeaderTerminator(bytes);
    if (!end) return std::nullopt;
    const QByteArray head = bytes.left(*end - 4);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(head);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<qsizetype> findHeaderTerminator(const QByteArray& bytes) {
    const qsizetype at = bytes.indexOf("\r\n\r\n");
    if (at < 0) return std::nullopt;
    return at + 4;
}

std::optional<HTTPHeaderMap> parseRequestHead(const QByteArray& bytes) {
    auto text = decodeHead(bytes);
    if (!text) return std::nullopt;
    const QStringList lines = text->split(QStringLiteral("\r\n"));
    if (lines.isEmpty()) return std::nullopt;
    const QStringList requestLine = splitDroppingEmpty(lines.first(), QLatin1Char(' '), 2);
    if (requestLine.size() != 3) return std::nullopt;

    HTTPHeaderMap map;
    map.insert(QString::fromLatin1(kTargetHeader), requestLine.at(1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList pieces = splitDroppingEmpty(lines.at(i), QLatin1Char(':'), 1);
        if (pieces.size() != 2) continue;
        const QString name = pieces.at(0).toLower();
        if (map.contains(name)) return std::nullopt;
        map.insert(name, trimSpacesAndTabs(pieces.at(1)));
    }
    if (map.contains(QStringLiteral("transfer-encoding"))) return std::nullopt;
    return map;
}

QString requestMethod(const QByteArray& bytes) {
    auto text = decodeHead(bytes);
    if (!text) return {};
    const qsizetype lineEnd = text->indexOf(QStringLiteral("\r\n"));
    const QStringList requestLine = splitDroppingEmpty(lineEnd < 0 ? *text : text->left(lineEnd), QLatin1Char(' '), 2);
    return requestLine.isEmpty() ? QString() : requestLine.first();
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

}  // namespace server
