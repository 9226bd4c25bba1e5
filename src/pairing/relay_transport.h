#pragma once
// The client of the relay service's queues for one pairing: the message queue in both directions
// (the phone's requests, this computer's answers and audio attachments), the upload queue the
// phone fills for this computer, and the push calls. Every call goes to the pairing's own service
// (its rendezvous address and session) with its relay token; stateless, on the main thread.
//
// JSON calls (manifests, acknowledgements, push status, notifications) are judged by the service
// client's answer check, rate limits included; queue transfers (listing, chunk download and
// upload, the upload-queue poll) by validateRelayResponse, whose text names what failed.

#include "pairing/records.h"
#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <tuple>

namespace pairing {

struct DirectRelayMessage {
    QUuid id;
    QString direction;  // "request", "response" or "attachment"
    qint64 size = 0;
    qint64 chunkCount = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &DirectRelayMessage::id), coding::field("direction", &DirectRelayMessage::direction),
                          coding::field("size", &DirectRelayMessage::size),
                          coding::field("chunkCount", &DirectRelayMessage::chunkCount)};
    }
};

struct DirectRelayMessageList {
    QList<DirectRelayMessage> messages;
    static constexpr auto codingFields() { return std::tuple{coding::field("messages", &DirectRelayMessageList::messages)}; }
};

// How many chunks of a message the service holds already; a sender resumes at that index.
struct DirectRelayMessageManifestResponse {
    qint64 received = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("received", &DirectRelayMessageManifestResponse::received)};
    }
};

struct DirectRelayUpload {
    QUuid id;
    qint64 size = 0;
    qint64 chunkCount = 0;
    std::optional<QString> method;
    std::optional<QString> path;
    std::optional<QMap<QString, QString>> headers;
    std::optional<QUuid> correlationID;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("id", &DirectRelayUpload::id), coding::field("size", &DirectRelayUpload::size),
                          coding::field("chunkCount", &DirectRelayUpload::chunkCount),
                          coding::field("method", &DirectRelayUpload::method), coding::field("path", &DirectRelayUpload::path),
                          coding::field("headers", &DirectRelayUpload::headers),
                          coding::field("correlationID", &DirectRelayUpload::correlationID)};
    }
};

struct DirectRelayUploadList {
    QList<DirectRelayUpload> uploads;
    static constexpr auto codingFields() { return std::tuple{coding::field("uploads", &DirectRelayUploadList::uploads)}; }
};

struct DirectRelayPushStatus {
    bool configured = false;
    qint64 registered = 0;
    static constexpr auto codingFields() {
        return std::tuple{coding::field("configured", &DirectRelayPushStatus::configured),
                          coding::field("registered", &DirectRelayPushStatus::registered)};
    }
    bool operator==(const DirectRelayPushStatus& o) const { return configured == o.configured && registered == o.registered; }
};

namespace relay {

// The longest a waiting call asks the service to hold it; its time-out is 10 s longer.
inline constexpr int kMaxWaitSeconds = 25;

// GET ".../messages?direction=…&wait=…" (wait clamped to 0…25, time-out wait + 10 s).
QCoro::Task<RelayResult<DirectRelayMessageList>> listMessages(DirectPairingConfiguration configuration, QString direction, int wait);
// GET ".../messages/{id}/chunks?index=…": the chunk as the phone sealed it. An answer longer than
// a sealed chunk can be (3 MiB + 28) is not read: invalidEncryptedPayload (uploads alike).
QCoro::Task<RelayResult<QByteArray>> fetchMessageChunk(DirectPairingConfiguration configuration, QUuid messageID, qint64 index);
// PUT ".../messages/{id}/chunks/{index}" with the raw bytes.
QCoro::Task<RelayResult<void>> putMessageChunk(DirectPairingConfiguration configuration, QUuid messageID, qint64 index, QByteArray data);
// POST ".../messages" {"id", "direction", "size", "chunkCount"}.
QCoro::Task<RelayResult<DirectRelayMessageManifestResponse>> postMessageManifest(DirectPairingConfiguration configuration,
                                                                                QUuid messageID, QString direction, qint64 size,
                                                                                qint64 chunkCount);
// POST ".../messages/{id}/ack" {}.
QCoro::Task<RelayResult<void>> ackMessage(DirectPairingConfiguration configuration, QUuid messageID);
// GET ".../sessions/{session}" (with "queue=mac&wait=…" only when wait > 0); without a relay
// token the empty list and nothing sent.
QCoro::Task<RelayResult<DirectRelayUploadList>> pollUploadQueue(DirectPairingConfiguration configuration, int wait);
QCoro::Task<RelayResult<QByteArray>> fetchUploadChunk(DirectPairingConfiguration configuration, QUuid uploadID, qint64 index);
QCoro::Task<RelayResult<void>> ackUpload(DirectPairingConfiguration configuration, QUuid uploadID);
// GET ".../push-devices"; not configured, 0 registrations and nothing sent for a pairing with
// another service than the default handshake server.
QCoro::Task<RelayResult<DirectRelayPushStatus>> pushStatus(DirectPairingConfiguration configuration);
// POST ".../notifications" {"eventID" (new, lower case), "eventType", "recordingID" (upper case,
// left out without a recording)}; nothing sent, and no error, for another service.
QCoro::Task<RelayResult<void>> sendNotification(DirectPairingConfiguration configuration, std::optional<QUuid> recordingID,
                                                QString eventType);

// The check of a queue transfer's answer: 200…299 passes; anything else is the server error
// "HTTPS-Relay antwortete mit HTTP <status> bei der <what>.", where <what> is
// "Nachrichtenübertragung" for a message route, "Audio-Upload" for an upload route and
// "Relay-Anfrage" otherwise (status -1 when the answer was not HTTP).
platform::Expected<void, DirectPairingError> validateRelayResponse(int status, const QUrl& url);

// Whether an error of these calls is the service's rate limit: its kind, or a queue transfer's
// HTTP 429 text.
bool isRateLimited(const RelayError& error);

}  // namespace relay

}  // namespace pairing
