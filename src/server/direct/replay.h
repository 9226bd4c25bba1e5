#pragma once
// Replaying a phone's request envelope to this application's own loopback listener, shared by the
// direct channel and the relay: what may go into the replayed request's head, the target built from
// the envelope's path and query, and the headers dropped on the way in and out.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <optional>

namespace server::direct::replay {

// An HTTP token (a method or a header name).
bool isToken(const QString& text);
// A name of token characters and a value without line breaks or NUL: stays one header.
bool isSafeHeader(const QString& name, const QString& value);
// Headers the replay sets itself, hop-by-hop headers, and the name the server keeps the target under.
bool isDroppedRequestHeader(const QString& lowerName);
bool isDroppedAnswerHeader(const QByteArray& name);
// The path as an unencoded path: everything a path may not hold is percent-encoded ("%" too).
QByteArray encodePath(const QString& path);
// The query, which must already be percent-encoded text; nothing when it is not.
std::optional<QByteArray> checkedQuery(const QString& query);
// The answer's headers that are text both ways, less the dropped ones.
QMap<QString, QString> answerHeaders(const QList<QPair<QByteArray, QByteArray>>& headers);

}  // namespace server::direct::replay
