// The event stream: one long-lived connection per client that receives the processing state of
// every recording whenever anything in it changed. The library is polled, once a second while
// something is queued or processing and every ten seconds otherwise; an unchanged pass writes
// nothing. A stream ends when its connection leaves the table: the client went away (end of its
// stream, a send error, or TCP keep-alive giving up), or the server stopped.

#include "server/api_server.h"

#include "platform/async.h"
#include "platform/uuid.h"
#include "records/recording_status.h"

#include <QJsonDocument>

using server::ApiServer;

using records::RecordingPayload;

namespace {
const QByteArray kStreamHead = QByteArrayLiteral(
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n");
}  // namespace

QJsonObject ApiServer::processingEventObject(const RecordingPayload& recording, const QSet<QUuid>& changedIDs) {
    QJsonObject speakers;
    for (auto it = recording.speakerNames.cbegin(); it != recording.speakerNames.cend(); ++it) speakers.insert(it.key(), it.value());
    return QJsonObject{
        {QStringLiteral("recordingID"), platform::uuid::toText(recording.id)},
        {QStringLiteral("kind"), changedIDs.contains(recording.id) ? QStringLiteral("metadata") : QStringLiteral("status")},
        {QStringLiteral("status"), recording.status},
        {QStringLiteral("processingPhase"), recording.processingPhase},
        {QStringLiteral("processingCurrent"), recording.processingCurrent},
        {QStringLiteral("processingTotal"), recording.processingTotal},
        {QStringLiteral("processingModel"), recording.processingModel ? QJsonValue(*recording.processingModel) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("speakerNames"), speakers},
    };
}

void ApiServer::startEventStream(server::ConnectionID connection) {
    server::Connection* socket = m_connections.value(connection);
    if (!socket) return;
    stopReceptionLimits(connection);
    QPointer<ApiServer> self(this);
    const auto dropWhenGone = [self, connection](const std::optional<QString>& error) {
        if (error && self && self->m_connections.contains(connection)) self->closeConnection(connection);
    };
    socket->send(kStreamHead, dropWhenGone);
    // A client that has gone is noticed at once, not only at the next change.
    socket->watchPeer([self, connection] {
        if (self && self->m_connections.contains(connection)) self->closeConnection(connection);
    });
    runEventStream(connection);
}

QCoro::Task<void> ApiServer::runEventStream(server::ConnectionID connection) {
    QPointer<ApiServer> self(this);
    QMap<QUuid, QMap<QString, QString>> previousSpeakerNames;
    QString previousSnapshot;
    const auto dropWhenGone = [self, connection](const std::optional<QString>& error) {
        if (error && self && self->m_connections.contains(connection)) self->closeConnection(connection);
    };
    for (;;) {
        if (!self || !self->m_connections.contains(connection)) co_return;
        const QList<RecordingPayload> recordings = self->m_recordingSource ? self->m_recordingSource() : QList<RecordingPayload>();

        QMap<QUuid, QMap<QString, QString>> current;
        for (const RecordingPayload& r : recordings) current.insert(r.id, r.speakerNames);
        QSet<QUuid> changed;
        for (auto it = current.cbegin(); it != current.cend(); ++it) {
            auto before = previousSpeakerNames.constFind(it.key());
            if (before == previousSpeakerNames.cend() || *before != it.value()) changed.insert(it.key());
        }
        previousSpeakerNames = current;

        // Objects serialise with sorted keys, so an unchanged library gives the same text.
        QList<QByteArray> frames;
        QStringList texts;
        bool busy = false;
        for (const RecordingPayload& r : recordings) {
            const QByteArray json = QJsonDocument(processingEventObject(r, changed)).toJson(QJsonDocument::Compact);
            frames.append(json);
            texts.append(QString::fromUtf8(json));
            busy = busy || r.status == records::RecordingStatus::queued || r.status == records::RecordingStatus::processing;
        }
        const QString snapshot = texts.join(QLatin1Char('\n'));
        if (snapshot != previousSnapshot) {
            server::Connection* socket = self->m_connections.value(connection);
            for (const QByteArray& json : frames) {
                if (socket) socket->send(QByteArrayLiteral("data: ") + json + QByteArrayLiteral("\n\n"), dropWhenGone);
            }
        }
        previousSnapshot = snapshot;

        const std::chrono::milliseconds interval = busy ? self->m_timing.eventStreamBusyInterval : self->m_timing.eventStreamIdleInterval;
        co_await platform::sleepFor(interval);
    }
}
