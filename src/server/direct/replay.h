#pragma once
// Replaying a phone's request envelope to this application's own loopback listener, shared by the
// direct channel and the relay: what may go into the replayed request's head, the target built from
// the envelope's path and query, and the headers dropped on the way in and out.

#include "server/direct/loopback_client.h"
#include "server/direct/packets.h"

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

// The path part (before any "?") of an envelope that may be replayed: its path lies under
// "/api/v1/" and is not the event stream (which never ends, so it cannot be answered in one
// envelope), it holds no line break, the method is a token and every header stays one header.
// Nothing otherwise.
std::optional<QString> replayablePath(const DirectRelayRPCEnvelope& envelope);
// The envelope as a request to the loopback listener at `port`: the encoded target, the
// envelope's headers less the dropped ones, the pairing's `accessToken` as the bearer (the
// phone's own Authorization never reaches the server) and the body. Nothing when the query is
// not percent-encoded text. For envelopes that replayablePath accepted.
std::optional<LoopbackRequest> loopbackRequest(const DirectRelayRPCEnvelope& envelope, quint16 port, const QString& accessToken);

}  // namespace server::direct::replay
