/*
 * Registers HTTP routes on a relay double that work on one shared table, m_sessions, which maps a
 * session id to its queues. A sender posts a manifest and then puts chunks by index; once as many
 * chunks are held as were announced, the entry appears in the listings, and the receiver fetches
 * the chunks and acknowledges the entry, which removes it. Changes that can give a waiting listing
 * something to show are followed by m_relay.wake(), and the listing closures read the table afresh
 * at each call. Tests reach the same table directly through addMessage, addUpload and session(),
 * or from another process through control(). The routes, the control hook and the state hooks
 * capture this, so the object must live as long as the relay may call them.
 */
#include "common/relay_queues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace testing_support {

namespace {

using Request = RelayDouble::Request;
using Response = RelayDouble::Response;

// Percent escapes are decoded, so "a%2Fb" is read as "a/b". A missing parameter gives an empty
// string, which callers parsing a number see as 0 with ok set to false.
QString queryValue(const Request& request, const char* name) {
    return QUrlQuery(QString::fromUtf8(request.query)).queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

Response octets(const QByteArray& bytes) {
    Response r;
    r.status = 200;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    r.body = bytes;
    return r;
}

Response dropped() {
    Response r;
    r.dropConnection = true;
    return r;
}

// The chunkCount here is the announced count, not the number held; control() adds the held indexes
// separately.
QJsonObject listed(const RelayQueues::Message& m) {
    return {{QStringLiteral("id"), m.id}, {QStringLiteral("direction"), m.direction}, {QStringLiteral("size"), m.size},
            {QStringLiteral("chunkCount"), m.chunkCount}};
}

// An answer that does not come (the connection is dropped after two minutes).
Response never() {
    Response r;
    // Every call but the last yields nothing, so waking the held requests does not end the wait;
    // only the final call, with last set, gives an answer, and that answer is the drop.
    r.hold = [](bool last) -> std::optional<Response> { return last ? std::optional<Response>(dropped()) : std::nullopt; };
    r.holdMs = 120'000;
    return r;
}

// Answers at once when `listing` has something (or the request does not wait), else holds the
// request for its wait of at most 25 s.
Response held(const Request& request, std::function<std::optional<Response>(bool last)> listing) {
    // A missing, unparsable or negative wait becomes 0 and a large one is cut: wait=60 gives 25,
    // so holdMs is 25000.
    const qint64 wait = std::clamp<qint64>(queryValue(request, "wait").toLongLong(), 0, 25);
    // The result is dereferenced unchecked, so a listing must return a response whenever last is
    // true, even if it is an empty one.
    if (wait == 0) return *listing(true);
    Response r;
    // The closure is called after the route has returned, so it must own what it needs; the
    // listings below capture the session id and direction by value for this reason.
    r.hold = std::move(listing);
    r.holdMs = static_cast<int>(wait * 1000);
    return r;
}

QByteArray b64(const QByteArray& bytes) { return bytes.toBase64(); }
// A value that is not a string reads as an empty string and so gives empty bytes.
QByteArray unb64(const QJsonValue& value) { return QByteArray::fromBase64(value.toString().toLatin1()); }

}  // namespace

RelayQueues::RelayQueues(RelayDouble& relay) : m_relay(relay) {
    // The session of a route whose bearer is its relay token, or the refusal.
    auto authorised = [this](const Request& request, const QString& sessionID) -> std::optional<Response> {
        // Each route runs this check before it touches m_sessions, because operator[] there
        // creates a session for an unknown id; a refused request therefore leaves no entry behind.
        if (!m_relay.sessionForRelayToken(sessionID, QString::fromLatin1(RelayDouble::bearer(request)))) {
            return RelayDouble::error(401, QStringLiteral("unauthorized"));
        }
        // An empty result means the request may go on; a filled one is the refusal that the route
        // returns as it is.
        return std::nullopt;
    };
    // Returns a pointer into the session's list, or null when the id is not there. It holds only
    // until that list changes, so the routes use it at once and never keep it across requests.
    auto findMessage = [this](const QString& sessionID, const QString& id) -> Message* {
        for (Message& m : m_sessions[sessionID].messages) {
            if (m.id == id) return &m;
        }
        return nullptr;
    };
    // The upload counterpart of findMessage, with the same limit on how long the pointer holds.
    // Ids are compared exactly, including case.
    auto findUpload = [this](const QString& sessionID, const QString& id) -> Upload* {
        for (Upload& u : m_sessions[sessionID].uploads) {
            if (u.id == id) return &u;
        }
        return nullptr;
    };

    // The route lambdas copy the helper lambdas with [=], since the helpers are locals of the
    // constructor and are gone by the time a request arrives.
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/messages", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const QString sessionID = p.at(0), direction = queryValue(request, "direction");
        const auto listing = [this, sessionID, direction](bool last) -> std::optional<Response> {
            QJsonArray messages;
            for (const Message& m : m_sessions[sessionID].messages) {
                // With chunkCount 3 and chunks 0 and 2 held, the size is 2 and the message stays
                // out of the list. A message announced with 0 chunks is complete from its manifest
                // on.
                if (m.direction == direction && m.chunks.size() == m.chunkCount) messages.append(listed(m));
            }
            // An empty list is no answer while there is still time to wait; on the last call it is
            // returned as an empty array.
            if (messages.isEmpty() && !last) return std::nullopt;
            return RelayDouble::json(200, {{QStringLiteral("messages"), messages}});
        };
        return held(request, listing);
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/messages", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const QJsonObject manifest = QJsonDocument::fromJson(request.body).object();
        const QString id = manifest.value(QStringLiteral("id")).toString();
        // A manifest may be posted again for a known id, for example to resume. The stored message
        // then stays as it was, and the direction, size and count of the new manifest are ignored.
        Message* m = findMessage(p.at(0), id);
        if (!m) {
            m_sessions[p.at(0)].messages.append(Message{id, manifest.value(QStringLiteral("direction")).toString(),
                                                        manifest.value(QStringLiteral("size")).toInteger(),
                                                        manifest.value(QStringLiteral("chunkCount")).toInteger(), {}});
            // The pointer is taken from the list after the append, as findMessage gave null and
            // the list holds its own copy.
            m = &m_sessions[p.at(0)].messages.last();
        }
        // Counts the unbroken run of chunks from index 0, which is where a sender can resume: with
        // 0, 1 and 3 held the answer is 2, not 3.
        qint64 received = 0;
        while (m->chunks.contains(received)) ++received;
        // A message without chunks can be listed now, with no chunk put to follow that would wake
        // the waiting listings.
        m_relay.wake();
        return RelayDouble::json(200, {{QStringLiteral("received"), received}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/messages/{mid}/chunks", [=](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const Message* m = findMessage(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = queryValue(request, "index").toLongLong(&ok);
        // A missing index parameter fails on ok instead of being taken for chunk 0. Chunks of a
        // message that is still incomplete can be fetched once they are held.
        if (!m || !ok || !m->chunks.contains(index)) return RelayDouble::error(404, QStringLiteral("chunk_not_found"));
        return octets(m->chunks.value(index));
    });
    relay.addRoute("PUT", "/api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Message* m = findMessage(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = p.at(2).toLongLong(&ok);
        // Keeping indexes within 0 to chunkCount - 1 is what lets the listings compare sizes: with
        // no key outside the range, chunkCount different keys mean that every chunk is in.
        if (!m || !ok || index < 0 || index >= m->chunkCount) return RelayDouble::error(404, QStringLiteral("message_not_found"));
        // An unset optional equals no index, so no fault fires by default. Both faults return
        // before the insert: with the fault at 2 and chunks 0 and 1 held, a repeated manifest
        // still answers 2.
        if (dropMessageChunkPutAt == index) return dropped();
        if (holdMessageChunkPutAt == index) return never();
        // The condition covers the whole "or": the body is kept if keepMessageChunkBytes is set or
        // the message is not an attachment. Otherwise an empty value is stored under the index, so
        // the chunk still counts towards completeness. Putting an index again replaces its value
        // and does not count twice.
        m->chunks.insert(index, keepMessageChunkBytes || m->direction != QLatin1String("attachment") ? request.body : QByteArray());
        m_relay.wake();
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/messages/{mid}/ack", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Session& s = m_sessions[p.at(0)];
        // The copy is made before the removal below destroys the message, chunks included; the
        // redeliver control route takes it from here.
        for (const Message& m : std::as_const(s.messages)) {
            if (m.id == p.at(1)) s.acknowledgedMessages.insert(m.id, m);
        }
        // Removes every entry with this id, so a message that was queued twice goes with one
        // acknowledgement. A further acknowledgement finds nothing and gets 404.
        const auto removed = s.messages.removeIf([&](const Message& m) { return m.id == p.at(1); });
        if (removed == 0) return RelayDouble::error(404, QStringLiteral("message_not_found"));
        // The list records acknowledgements, not distinct ids: a message delivered again and
        // acknowledged again appears twice.
        s.acknowledged.append(p.at(1));
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const QString sessionID = p.at(0);
        const auto listing = [this, sessionID](bool last) -> std::optional<Response> {
            // A complete request message also ends the wait, although the answer lists uploads
            // only. The poll can therefore return early with an empty uploads array, which tells
            // the computer to look at its messages.
            if (!last && !hasWorkForComputer(sessionID)) return std::nullopt;
            QJsonArray uploads;
            for (const Upload& u : m_sessions[sessionID].uploads) {
                if (!u.complete) continue;
                // The extra fields go in first, so the id, size and chunkCount inserted after them
                // win over extra keys of the same name.
                QJsonObject entry = u.extra;
                entry.insert(QStringLiteral("id"), u.id);
                entry.insert(QStringLiteral("size"), u.size);
                // For uploads held as bytes the list itself gives the count, as their chunkCount
                // is 0 once they are complete; only an upload served by chunkSource relies on the
                // field.
                entry.insert(QStringLiteral("chunkCount"), u.chunkSource ? u.chunkCount : u.chunks.size());
                uploads.append(entry);
            }
            return RelayDouble::json(200, {{QStringLiteral("uploads"), uploads}});
        };
        // Only the computer's long poll waits; a plain poll answers at once.
        if (queryValue(request, "queue") != QLatin1String("mac")) return *listing(true);
        return held(request, listing);
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/uploads", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const QJsonObject manifest = QJsonDocument::fromJson(request.body).object();
        // The id is stored in lower case, while the chunk and acknowledgement routes compare the
        // id they receive unchanged, so those requests need the lower-case form.
        const QString id = manifest.value(QStringLiteral("id")).toString().toLower();
        if (id.isEmpty()) return RelayDouble::error(400, QStringLiteral("invalid_upload"));
        Upload* u = findUpload(p.at(0), id);
        if (!u) {
            QJsonObject extra;
            for (const char* key : {"method", "path", "headers", "correlationID"}) {
                if (manifest.contains(QLatin1String(key))) extra.insert(QLatin1String(key), manifest.value(QLatin1String(key)));
            }
            Upload added{id, manifest.value(QStringLiteral("size")).toInteger(), {}, extra, {}, manifest.value(QStringLiteral("chunkCount")).toInteger()};
            // The initialiser above leaves complete at its default of true, so it must be set
            // here. An upload of 0 chunks is complete at once, because no chunk put will ever come
            // to finish it.
            added.complete = added.chunkCount == 0;
            m_sessions[p.at(0)].uploads.append(added);
            u = &m_sessions[p.at(0)].uploads.last();
        }
        qint64 received = 0;
        while (u->incoming.contains(received)) ++received;
        // Completion moves the chunks out of incoming, so the run counted above would be 0. For an
        // upload of 3 chunks the answer is 2 after chunks 0 and 1, and 3 once all are in.
        if (u->complete) received = u->chunks.size();
        m_relay.wake();
        return RelayDouble::json(200, {{QStringLiteral("received"), received}});
    });
    relay.addRoute("PUT", "/api/v1/relay/sessions/{id}/uploads/{uid}/chunks/{index}", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Upload* u = findUpload(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = p.at(2).toLongLong(&ok);
        // A completed upload takes no more chunks: putting one again after the last has arrived
        // gets 404, and the sender learns from a repeated manifest that all are held.
        if (!u || u->complete || !ok || index < 0 || index >= u->chunkCount) return RelayDouble::error(404, QStringLiteral("upload_not_found"));
        u->incoming.insert(index, request.body);
        // The range check above and the unique keys make this size comparison enough to know that
        // no index is missing.
        if (u->incoming.size() == u->chunkCount) {
            // QMap returns its values in ascending key order, so chunks put in the order 2, 0, 1
            // still land at positions 0, 1, 2, and from here on the list position is the chunk
            // index.
            u->chunks = u->incoming.values();
            u->incoming.clear();
            u->chunkCount = 0;
            u->complete = true;
            // Only completion wakes the waiting requests, as a partial upload is not listed.
            m_relay.wake();
        }
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/uploads/{uid}/chunks", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const Upload* u = findUpload(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = queryValue(request, "index").toLongLong(&ok);
        // The valid range depends on where the bytes come from: a chunkSource with chunkCount 4
        // admits 0 to 3, a list of two chunks admits 0 and 1, and an unknown upload has 0 chunks.
        const qint64 count = u && u->chunkSource ? u->chunkCount : u ? u->chunks.size() : 0;
        if (!u || !u->complete || !ok || index < 0 || index >= count) return RelayDouble::error(404, QStringLiteral("chunk_not_found"));
        // The faults come after the range check, so they hit only chunks that exist. They stay set
        // after firing, so a retry of the same index meets them again until they are cleared.
        if (dropUploadChunkFetchAt == index) return dropped();
        if (holdUploadChunkFetchAt == index) return never();
        return octets(u->chunkSource ? u->chunkSource(index) : u->chunks.at(index));
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/uploads/{uid}/ack", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Session& s = m_sessions[p.at(0)];
        // Unlike a message, an acknowledged upload is not kept, so it cannot be delivered again.
        const auto removed = s.uploads.removeIf([&](const Upload& u) { return u.id == p.at(1); });
        if (removed == 0) return RelayDouble::error(404, QStringLiteral("upload_not_found"));
        s.acknowledged.append(p.at(1));
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/push-devices", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        // No route sets these two values; they come from a test through session() or from a
        // restored state.
        const Session& s = m_sessions[p.at(0)];
        return RelayDouble::json(200, {{QStringLiteral("configured"), s.pushConfigured}, {QStringLiteral("registered"), s.pushRegistered}});
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/notifications", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        // The body is recorded for tests to inspect. One that is not a JSON object is recorded as
        // an empty object.
        m_sessions[p.at(0)].notifications.append(QJsonDocument::fromJson(request.body).object());
        return RelayDouble::json(200, {{QStringLiteral("sent"), 1}});
    });
    // control() returns an empty optional for paths that are not its own, which marks the request
    // as not handled here.
    relay.addControl([this](const Request& request) { return control(request); });
    relay.addStatePart(QStringLiteral("queues"), [this] { return saveState(); }, [this](const QJsonObject& state) { loadState(state); });
}

namespace {
// An unset index becomes JSON null, the same form in which a caller clears it.
QJsonValue optionalIndex(const std::optional<qint64>& value) { return value ? QJsonValue(*value) : QJsonValue(); }
}  // namespace

std::optional<Response> RelayQueues::control(const Request& request) {
    // Empty parts are skipped, so "/_double/queues/faults" gives exactly three pieces and a
    // trailing slash makes no difference.
    const QStringList pieces = QString::fromUtf8(request.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() < 2 || pieces.at(0) != QLatin1String("_double") || pieces.at(1) != QLatin1String("queues")) return std::nullopt;
    if (request.method == "POST" && pieces.size() == 3 && pieces.at(2) == QLatin1String("faults")) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Three cases per key: absent leaves the fault as it is, a number sets it, and anything
        // else, such as null, clears it. A body of {"dropMessageChunkPutAt": 2} therefore changes
        // that one fault only.
        const auto index = [&](const char* key, std::optional<qint64>& into) {
            if (!body.contains(QLatin1String(key))) return;
            const QJsonValue v = body.value(QLatin1String(key));
            into = v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt;
        };
        index("dropMessageChunkPutAt", dropMessageChunkPutAt);
        index("dropUploadChunkFetchAt", dropUploadChunkFetchAt);
        index("holdUploadChunkFetchAt", holdUploadChunkFetchAt);
        index("holdMessageChunkPutAt", holdMessageChunkPutAt);
        if (body.contains(QStringLiteral("keepMessageChunkBytes"))) keepMessageChunkBytes = body.value(QStringLiteral("keepMessageChunkBytes")).toBool();
        // Answers with all the settings now in force, including those the request did not mention.
        return RelayDouble::json(200, {{QStringLiteral("dropMessageChunkPutAt"), optionalIndex(dropMessageChunkPutAt)},
                                       {QStringLiteral("dropUploadChunkFetchAt"), optionalIndex(dropUploadChunkFetchAt)},
                                       {QStringLiteral("holdUploadChunkFetchAt"), optionalIndex(holdUploadChunkFetchAt)},
                                       {QStringLiteral("holdMessageChunkPutAt"), optionalIndex(holdMessageChunkPutAt)},
                                       {QStringLiteral("keepMessageChunkBytes"), keepMessageChunkBytes}});
    }
    if (request.method == "POST" && pieces.size() == 4 && pieces.at(3) == QLatin1String("redeliver")) {
        Session& s = m_sessions[pieces.at(2)];
        const QString id = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("id")).toString();
        if (!s.acknowledgedMessages.contains(id)) return RelayDouble::error(404, QStringLiteral("message_not_found"));
        // A copy with all its chunks joins the end of the queue, so it is complete and can be
        // listed at once. The kept one stays, and the same message can be delivered any number of
        // times.
        s.messages.append(s.acknowledgedMessages.value(id));
        m_relay.wake();
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    }
    // Shows incomplete messages and uploads too, which the listings leave out, so a test can look
    // into a transfer that has stopped halfway.
    if (request.method == "GET" && pieces.size() == 3) {
        const Session& s = m_sessions[pieces.at(2)];
        QJsonArray messages, uploads, notifications;
        for (const Message& m : s.messages) {
            QJsonObject entry = listed(m);
            QJsonArray held;
            // The map gives the indexes in ascending order; chunks 0 and 2 of a message of three
            // show as [0, 2].
            for (auto it = m.chunks.constBegin(); it != m.chunks.constEnd(); ++it) held.append(it.key());
            entry.insert(QStringLiteral("chunksHeld"), held);
            messages.append(entry);
        }
        for (const Upload& u : s.uploads) {
            QJsonObject entry = u.extra;
            entry.insert(QStringLiteral("id"), u.id);
            entry.insert(QStringLiteral("size"), u.size);
            entry.insert(QStringLiteral("complete"), u.complete);
            uploads.append(entry);
        }
        for (const QJsonObject& n : s.notifications) notifications.append(n);
        return RelayDouble::json(200, {{QStringLiteral("messages"), messages}, {QStringLiteral("uploads"), uploads},
                                       {QStringLiteral("acknowledged"), QJsonArray::fromStringList(s.acknowledged)},
                                       {QStringLiteral("notifications"), notifications},
                                       {QStringLiteral("heldRequests"), m_relay.heldCount()}});
    }
    return std::nullopt;
}

// The size and chunk count come from the chunks themselves, so the message is complete from the
// start: chunks of 3 and 2 bytes give size 5 and chunkCount 2. An id already queued is not looked
// for, and lookups return the first match.
void RelayQueues::addMessage(const QString& sessionID, const QString& id, const QString& direction, const QList<QByteArray>& chunks) {
    Message m{id, direction, 0, chunks.size(), {}};
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        m.chunks.insert(i, chunks.at(i));
        m.size += chunks.at(i).size();
    }
    m_sessions[sessionID].messages.append(m);
    m_relay.wake();
}

// The size is taken from the caller and not summed from the chunks. The chunkCount of 0 is right
// here, since complete defaults to true and complete uploads are counted by their list.
void RelayQueues::addUpload(const QString& sessionID, const QString& id, const QList<QByteArray>& chunks, qint64 size, QJsonObject extra) {
    m_sessions[sessionID].uploads.append(Upload{id, size, chunks, std::move(extra), {}, 0});
    m_relay.wake();
}

bool RelayQueues::hasWorkForComputer(const QString& sessionID) const {
    // Looks the session up with constFind, so that asking about an unknown session does not create
    // it.
    const auto it = m_sessions.constFind(sessionID);
    if (it == m_sessions.constEnd()) return false;
    for (const Upload& u : it->uploads) {
        if (u.complete) return true;
    }
    for (const Message& m : it->messages) {
        // Only the "request" direction counts as work; a complete message of another direction
        // does not end the computer's poll.
        if (m.direction == QLatin1String("request") && m.chunks.size() == m.chunkCount) return true;
    }
    return false;
}

QJsonObject RelayQueues::saveState() const {
    QJsonObject sessions;
    for (auto it = m_sessions.constBegin(); it != m_sessions.constEnd(); ++it) {
        QJsonArray messages, uploads, notifications;
        for (const Message& m : it->messages) {
            QJsonObject chunks;
            // JSON object keys are strings, so each index is written as a decimal number. Keeping
            // the index matters because a partial message may have gaps.
            for (auto c = m.chunks.constBegin(); c != m.chunks.constEnd(); ++c) chunks.insert(QString::number(c.key()), QString::fromLatin1(b64(c.value())));
            messages.append(QJsonObject{{QStringLiteral("id"), m.id}, {QStringLiteral("direction"), m.direction}, {QStringLiteral("size"), m.size},
                                        {QStringLiteral("chunkCount"), m.chunkCount}, {QStringLiteral("chunks"), chunks}});
        }
        for (const Upload& u : it->uploads) {
            // Finished chunks have no gaps and fit an array whose order is the index, while
            // incoming needs its keys, as a message's chunks do.
            QJsonArray chunks;
            for (const QByteArray& c : u.chunks) chunks.append(QString::fromLatin1(b64(c)));
            QJsonObject incoming;
            for (auto c = u.incoming.constBegin(); c != u.incoming.constEnd(); ++c) incoming.insert(QString::number(c.key()), QString::fromLatin1(b64(c.value())));
            uploads.append(QJsonObject{{QStringLiteral("id"), u.id}, {QStringLiteral("size"), u.size}, {QStringLiteral("chunks"), chunks},
                                       {QStringLiteral("extra"), u.extra}, {QStringLiteral("chunkCount"), u.chunkCount},
                                       {QStringLiteral("complete"), u.complete}, {QStringLiteral("incoming"), incoming}});
        }
        for (const QJsonObject& n : it->notifications) notifications.append(n);
        sessions.insert(it.key(), QJsonObject{{QStringLiteral("messages"), messages}, {QStringLiteral("uploads"), uploads},
                                              {QStringLiteral("pushConfigured"), it->pushConfigured},
                                              {QStringLiteral("pushRegistered"), it->pushRegistered},
                                              {QStringLiteral("notifications"), notifications},
                                              {QStringLiteral("acknowledged"), QJsonArray::fromStringList(it->acknowledged)}});
    }
    return sessions;
}

void RelayQueues::loadState(const QJsonObject& state) {
    // Loading replaces everything and does not merge, so references and pointers taken from
    // session() or message() before it no longer hold.
    m_sessions.clear();
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        const QJsonObject o = it.value().toObject();
        Session& s = m_sessions[it.key()];
        for (const QJsonValue& v : o.value(QStringLiteral("messages")).toArray()) {
            const QJsonObject m = v.toObject();
            Message message{m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("direction")).toString(),
                            m.value(QStringLiteral("size")).toInteger(), m.value(QStringLiteral("chunkCount")).toInteger(), {}};
            const QJsonObject chunks = m.value(QStringLiteral("chunks")).toObject();
            // Turns the decimal keys back into indexes; the order of the JSON keys, where "10"
            // sorts before "2", does not matter, as the map sorts by number.
            for (auto c = chunks.constBegin(); c != chunks.constEnd(); ++c) message.chunks.insert(c.key().toLongLong(), unb64(c.value()));
            s.messages.append(message);
        }
        for (const QJsonValue& v : o.value(QStringLiteral("uploads")).toArray()) {
            const QJsonObject u = v.toObject();
            Upload upload{u.value(QStringLiteral("id")).toString(), u.value(QStringLiteral("size")).toInteger(), {},
                          u.value(QStringLiteral("extra")).toObject(), {}, u.value(QStringLiteral("chunkCount")).toInteger()};
            for (const QJsonValue& c : u.value(QStringLiteral("chunks")).toArray()) upload.chunks.append(unb64(c));
            // A saved upload without this key counts as complete, which matches the default of the
            // struct.
            upload.complete = u.value(QStringLiteral("complete")).toBool(true);
            const QJsonObject incoming = u.value(QStringLiteral("incoming")).toObject();
            for (auto c = incoming.constBegin(); c != incoming.constEnd(); ++c) upload.incoming.insert(c.key().toLongLong(), unb64(c.value()));
            s.uploads.append(upload);
        }
        s.pushConfigured = o.value(QStringLiteral("pushConfigured")).toBool();
        s.pushRegistered = o.value(QStringLiteral("pushRegistered")).toInteger();
        for (const QJsonValue& n : o.value(QStringLiteral("notifications")).toArray()) s.notifications.append(n.toObject());
        for (const QJsonValue& a : o.value(QStringLiteral("acknowledged")).toArray()) s.acknowledged.append(a.toString());
    }
}

// Finds incomplete messages too and gives null for an unknown session or id, without creating the
// session. The pointer holds only until the session's messages change, for example by an
// acknowledgement.
const RelayQueues::Message* RelayQueues::message(const QString& sessionID, const QString& id) const {
    const auto it = m_sessions.constFind(sessionID);
    if (it == m_sessions.constEnd()) return nullptr;
    for (const Message& m : it->messages) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

}  // namespace testing_support
