#pragma once
// The request as the router sees it (its record, in server/request), and the pure pieces of
// reading one: finding the end of the head, parsing the head into a header map, reading the
// announced length and telling large uploads apart. Nothing here touches a socket, so the parser
// can be exercised on its own.

#include "server/request/http_request_record.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace server {

// The header map's entry that carries the request target.
inline constexpr const char* kTargetHeader = "x-quillbergcast-path";

// The same name as a string (made once).
inline const QString& targetHeaderName() {
    static const QString name = QString::fromLatin1(kTargetHeader);
    return name;
}

// Index just after the first CR LF CR LF, or absent.
std::optional<qsizetype> findHeaderTerminator(const QByteArray& bytes);

// Parses the head (the bytes before the first terminator) into a header map; absent when the
// head is malformed: not UTF-8, a request line without three pieces, a duplicate header name
// (compared after lower-casing, the target entry included) or any transfer encoding.
// With `method`, a parsed head also gives the request line's first piece, so that the head is
// read once.
std::optional<HTTPHeaderMap> parseRequestHead(const QByteArray& bytes, QString* method = nullptr);

// A decimal integer with an optional sign, nothing else, within the signed 64-bit range.
std::optional<qint64> parseContentLength(const QString& text);

// The uploads whose bodies are staged to a file while they arrive.
bool isLargeUploadRequest(const QString& method, const QString& target, const HTTPHeaderMap& headers);

// The path a route is matched on: the first non-empty piece of the target between "?" signs, or
// the whole target when there is none.
QString routePath(const QString& target);

// The six POST routes of the direct channel, the only ones the local-network listener serves.
bool isDirectChannelRoute(const QString& method, const QString& target);

// The loopback listener's request whose head may announce no body: the token-free health check,
// whatever its method.
bool takesNoBody(const QString& target);

}  // namespace server
