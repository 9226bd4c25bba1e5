#pragma once
// The relay service's queues on the relay double: per session a message queue in both directions
// (manifests answer how many chunks are held, chunks kept by index, an acknowledgement removes the
// message), the upload queue the phone fills for the computer, the push registration and the
// notifications sent. Every route checks the session's relay token.
//
//   GET  /api/v1/relay/sessions/{id}/messages?direction=&wait=      the messages of a direction
//   POST /api/v1/relay/sessions/{id}/messages                       manifest {"id","direction","size","chunkCount"}
//   GET  /api/v1/relay/sessions/{id}/messages/{mid}/chunks?index=
//   PUT  /api/v1/relay/sessions/{id}/messages/{mid}/chunks/{index}
//   POST /api/v1/relay/sessions/{id}/messages/{mid}/ack
//   GET  /api/v1/relay/sessions/{id}[?queue=mac&wait=]              the upload queue
//   GET  /api/v1/relay/sessions/{id}/uploads/{uid}/chunks?index=
//   POST /api/v1/relay/sessions/{id}/uploads/{uid}/ack
//   GET  /api/v1/relay/sessions/{id}/push-devices
//   POST /api/v1/relay/sessions/{id}/notifications
// and the phone's side of the upload queue:
//   POST /api/v1/relay/sessions/{id}/uploads                        manifest {"id","size","chunkCount"[,"method","path","headers","correlationID"]}
//   PUT  /api/v1/relay/sessions/{id}/uploads/{uid}/chunks/{index}
// A listing and the upload-queue poll with a "wait" above 0 are held, as a real relay holds them,
// until there is something to list (for the upload-queue poll: an upload or a request message,
// any work for the computer) or the wait (at most 25 s) is over. Messages and uploads are listed
// once all their chunks are in.
//
// With control routes, "/_double/queues/…" reach the faults and the state from another process:
//   POST /_double/queues/faults  {"dropMessageChunkPutAt": n|null, "dropUploadChunkFetchAt": n|null,
//                                 "holdUploadChunkFetchAt": n|null, "holdMessageChunkPutAt": n|null,
//                                 "keepMessageChunkBytes": bool}
//   GET  /_double/queues/{id}    the session's messages, uploads, acknowledged ids and notifications
//   POST /_double/queues/{id}/redeliver  {"id": mid}   an acknowledged message queued again, as a
//                                 relay that lost the acknowledgement delivers it

#include "common/relay_double.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace testing_support {

class RelayQueues {
public:
    struct Message {
        QString id;  // lower case
        QString direction;
        qint64 size = 0;
        qint64 chunkCount = 0;
        QMap<qint64, QByteArray> chunks;
    };
    struct Upload {
        QString id;  // lower case
        qint64 size = 0;
        QList<QByteArray> chunks;
        QJsonObject extra;  // "method", "path", "headers", "correlationID" as the listing shows them
        // Serves chunk i in place of `chunks` when set (with `chunkCount` chunks), so a benchmark
        // need not hold a large upload twice.
        std::function<QByteArray(qint64 index)> chunkSource;
        qint64 chunkCount = 0;
        // An upload the phone is still putting: its announced chunk count and the chunks so far;
        // it joins `chunks` and the listing once all are in.
        bool complete = true;
        QMap<qint64, QByteArray> incoming;
    };
    struct Session {
        QList<Message> messages;  // in arrival order
        QList<Upload> uploads;
        bool pushConfigured = false;
        qint64 pushRegistered = 0;
        QList<QJsonObject> notifications;
        QStringList acknowledged;  // message and upload ids in the order they were acknowledged
        QHash<QString, Message> acknowledgedMessages;  // by id, for a delivery again
    };

    explicit RelayQueues(RelayDouble& relay);

    Session& session(const QString& sessionID) { return m_sessions[sessionID]; }
    // A complete message of the phone's, as its chunks.
    void addMessage(const QString& sessionID, const QString& id, const QString& direction, const QList<QByteArray>& chunks);
    void addUpload(const QString& sessionID, const QString& id, const QList<QByteArray>& chunks, qint64 size, QJsonObject extra = {});
    const Message* message(const QString& sessionID, const QString& id) const;
    QHash<QString, Session>& sessions() { return m_sessions; }
    // Whether the computer has work waiting: a complete request message or a complete upload.
    bool hasWorkForComputer(const QString& sessionID) const;

    // The whole state as JSON (chunk bytes as base64), for a double that must outlive its process.
    QJsonObject saveState() const;
    void loadState(const QJsonObject& state);

    // Faults at a chunk index, for as long as they are set: the connection is dropped before a
    // message chunk with this index is stored, or before an upload chunk with this index is served.
    std::optional<qint64> dropMessageChunkPutAt;
    std::optional<qint64> dropUploadChunkFetchAt;
    // The fetch of an upload chunk, or the put of a message chunk, with this index is never
    // answered (for two minutes; a put chunk is not kept), as by a relay that went away in the
    // middle of a transfer.
    std::optional<qint64> holdUploadChunkFetchAt;
    std::optional<qint64> holdMessageChunkPutAt;
    // When false, a chunk of an attachment that is put is counted as held but its bytes are not kept.
    bool keepMessageChunkBytes = true;

private:
    std::optional<RelayDouble::Response> control(const RelayDouble::Request& request);
    RelayDouble& m_relay;
    QHash<QString, Session> m_sessions;
};

}  // namespace testing_support
