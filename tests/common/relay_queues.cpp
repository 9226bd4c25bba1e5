#include "common/relay_queues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace testing_support {

namespace {

using Request = RelayDouble::Request;
using Response = RelayDouble::Response;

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

QJsonObject listed(const RelayQueues::Message& m) {
    return {{QStringLiteral("id"), m.id}, {QStringLiteral("direction"), m.direction}, {QStringLiteral("size"), m.size},
            {QStringLiteral("chunkCount"), m.chunkCount}};
}

}  // namespace

RelayQueues::RelayQueues(RelayDouble& relay) : m_relay(relay) {
    // The session of a route whose bearer is its relay token, or the refusal.
    auto authorised = [this](const Request& request, const QString& sessionID) -> std::optional<Response> {
        if (!m_relay.sessionForRelayToken(sessionID, QString::fromLatin1(RelayDouble::bearer(request)))) {
            return RelayDouble::error(401, QStringLiteral("unauthorized"));
        }
        return std::nullopt;
    };
    auto findMessage = [this](const QString& sessionID, const QString& id) -> Message* {
        for (Message& m : m_sessions[sessionID].messages) {
            if (m.id == id) return &m;
        }
        return nullptr;
    };
    auto findUpload = [this](const QString& sessionID, const QString& id) -> Upload* {
        for (Upload& u : m_sessions[sessionID].uploads) {
            if (u.id == id) return &u;
        }
        return nullptr;
    };

    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/messages", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const QString direction = queryValue(request, "direction");
        QJsonArray messages;
        for (const Message& m : m_sessions[p.at(0)].messages) {
            if (m.direction == direction && m.chunks.size() == m.chunkCount) messages.append(listed(m));
        }
        return RelayDouble::json(200, {{QStringLiteral("messages"), messages}});
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/messages", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const QJsonObject manifest = QJsonDocument::fromJson(request.body).object();
        const QString id = manifest.value(QStringLiteral("id")).toString();
        Message* m = findMessage(p.at(0), id);
        if (!m) {
            m_sessions[p.at(0)].messages.append(Message{id, manifest.value(QStringLiteral("direction")).toString(),
                                                        manifest.value(QStringLiteral("size")).toInteger(),
                                                        manifest.value(QStringLiteral("chunkCount")).toInteger(), {}});
            m = &m_sessions[p.at(0)].messages.last();
        }
        qint64 received = 0;
        while (m->chunks.contains(received)) ++received;
        return RelayDouble::json(200, {{QStringLiteral("received"), received}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/messages/{mid}/chunks", [=](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const Message* m = findMessage(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = queryValue(request, "index").toLongLong(&ok);
        if (!m || !ok || !m->chunks.contains(index)) return RelayDouble::error(404, QStringLiteral("chunk_not_found"));
        return octets(m->chunks.value(index));
    });
    relay.addRoute("PUT", "/api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Message* m = findMessage(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = p.at(2).toLongLong(&ok);
        if (!m || !ok || index < 0 || index >= m->chunkCount) return RelayDouble::error(404, QStringLiteral("message_not_found"));
        if (dropMessageChunkPutAt == index) return dropped();
        m->chunks.insert(index, keepMessageChunkBytes ? request.body : QByteArray());
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/messages/{mid}/ack", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Session& s = m_sessions[p.at(0)];
        const auto removed = s.messages.removeIf([&](const Message& m) { return m.id == p.at(1); });
        if (removed == 0) return RelayDouble::error(404, QStringLiteral("message_not_found"));
        s.acknowledged.append(p.at(1));
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        QJsonArray uploads;
        for (const Upload& u : m_sessions[p.at(0)].uploads) {
            QJsonObject entry = u.extra;
            entry.insert(QStringLiteral("id"), u.id);
            entry.insert(QStringLiteral("size"), u.size);
            entry.insert(QStringLiteral("chunkCount"), u.chunkSource ? u.chunkCount : u.chunks.size());
            uploads.append(entry);
        }
        return RelayDouble::json(200, {{QStringLiteral("uploads"), uploads}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/uploads/{uid}/chunks", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const Upload* u = findUpload(p.at(0), p.at(1));
        bool ok = false;
        const qint64 index = queryValue(request, "index").toLongLong(&ok);
        const qint64 count = u && u->chunkSource ? u->chunkCount : u ? u->chunks.size() : 0;
        if (!u || !ok || index < 0 || index >= count) return RelayDouble::error(404, QStringLiteral("chunk_not_found"));
        if (dropUploadChunkFetchAt == index) return dropped();
        return octets(u->chunkSource ? u->chunkSource(index) : u->chunks.at(index));
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/uploads/{uid}/ack", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        Session& s = m_sessions[p.at(0)];
        const auto removed = s.uploads.removeIf([&](const Upload& u) { return u.id == p.at(1); });
        if (removed == 0) return RelayDouble::error(404, QStringLiteral("upload_not_found"));
        s.acknowledged.append(p.at(1));
        return RelayDouble::json(200, {{QStringLiteral("ok"), true}});
    });
    relay.addRoute("GET", "/api/v1/relay/sessions/{id}/push-devices", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        const Session& s = m_sessions[p.at(0)];
        return RelayDouble::json(200, {{QStringLiteral("configured"), s.pushConfigured}, {QStringLiteral("registered"), s.pushRegistered}});
    });
    relay.addRoute("POST", "/api/v1/relay/sessions/{id}/notifications", [=, this](const Request& request, const QStringList& p) {
        if (auto refused = authorised(request, p.at(0))) return *refused;
        m_sessions[p.at(0)].notifications.append(QJsonDocument::fromJson(request.body).object());
        return RelayDouble::json(200, {{QStringLiteral("sent"), 1}});
    });
}

void RelayQueues::addMessage(const QString& sessionID, const QString& id, const QString& direction, const QList<QByteArray>& chunks) {
    Message m{id, direction, 0, chunks.size(), {}};
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        m.chunks.insert(i, chunks.at(i));
        m.size += chunks.at(i).size();
    }
    m_sessions[sessionID].messages.append(m);
}

void RelayQueues::addUpload(const QString& sessionID, const QString& id, const QList<QByteArray>& chunks, qint64 size, QJsonObject extra) {
    m_sessions[sessionID].uploads.append(Upload{id, size, chunks, std::move(extra), {}, 0});
}

const RelayQueues::Message* RelayQueues::message(const QString& sessionID, const QString& id) const {
    const auto it = m_sessions.constFind(sessionID);
    if (it == m_sessions.constEnd()) return nullptr;
    for (const Message& m : it->messages) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

}  // namespace testing_support
