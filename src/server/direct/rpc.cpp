// The direct RPC: a sealed envelope describing an ordinary API request is opened, replayed to the
// loopback listener with the pairing's bearer token, and its answer sealed back. A GET of a
// recording's audio is not replayed: the answer describes an attachment, fetched in sealed chunks.

#include "server/direct/sealed_request.h"

#include "platform/coding.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "records/audio.h"
#include "server/direct/loopback_client.h"
#include "server/direct/replay.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

using server::ApiServer;

namespace {

using namespace server::direct::replay;
using server::direct::DirectRelayRPCEnvelope;

constexpr QLatin1StringView kUnauthorized{"unauthorized"};
const QByteArray kBackendUnavailableBody = QByteArrayLiteral("{\"error\":\"mac_backend_unavailable\"}");

// Correlation id, method and path are echoed from the request. The status set here is the one
// inside the envelope and is separate from the HTTP status that sendSealedEnvelope puts on the
// outer response.
DirectRelayRPCEnvelope answerEnvelope(const DirectRelayRPCEnvelope& request, const QMap<QString, QString>& headers, QByteArray body,
                                      int status) {
    DirectRelayRPCEnvelope answer;
    answer.correlationID = request.correlationID;
    answer.method = request.method;
    answer.path = request.path;
    answer.headers = headers;
    answer.responseHeaders = headers;
    answer.body = std::move(body);
    answer.status = status;
    return answer;
}

QMap<QString, QString> jsonHeaders() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

}  // namespace

// Encodes the envelope, seals it under a fresh message id and sends the packet. It either sends
// the packet or calls onFailure once, before anything has gone out, so onFailure can still answer
// the connection itself. The callback runs before this returns and is not kept, which is why
// callers may capture their locals by reference.
void ApiServer::sendSealedEnvelope(int httpStatus, const server::direct::Pairing& pairing, const DirectRelayRPCEnvelope& envelope,
                                   bool plainWriter, server::ConnectionID connection, const std::function<void()>& onFailure) {
    const QUuid messageID = platform::uuid::make();
    auto json = coding::encodeBytes(envelope);
    if (!json) return onFailure();
    auto sealed = pairing.keys->sealResponse(*json, messageID);
    if (!sealed) return onFailure();
    const QByteArray packet = server::direct::sealedResponseJSON(messageID, *sealed);
    // The answer of a replayed request goes out with the plain writer's content type.
    sendResponse(httpStatus, packet, plainWriter ? QStringLiteral("application/json") : QString::fromLatin1(server::kJSONContentType), connection);
}

QCoro::Task<void> ApiServer::dispatchDirectRPC(server::HTTPRequest request, server::ConnectionID connection, server::direct::AudioLookup audio) {
    const auto opened = openSealedRequest(request, true);
    if (!opened) co_return sendError(401, kUnauthorized, connection);
    const auto envelope = coding::decodeBytes<DirectRelayRPCEnvelope>(opened->plaintext);
    // A plaintext that is no envelope is refused before its message id is spent.
    if (!envelope) co_return sendError(401, kUnauthorized, connection);
    // The message id is spent from here on, whatever the outcome.
    QPointer<ApiServer> self(this);
    const bool accepted = co_await acceptDirectRequestID(opened->messageID, opened->pairing.sessionID);
    if (!self) co_return;
    if (!accepted) co_return sendError(401, kUnauthorized, connection);
    rememberPairedPeer(connection, opened->pairing.sessionID);

    // Checked after the id is spent, so an envelope refused here cannot be sent again under the
    // same id.
    const auto replayable = replayablePath(*envelope);
    if (!replayable) co_return sendError(401, kUnauthorized, connection);
    const QString& pathPart = *replayable;
    const server::direct::Pairing pairing = opened->pairing;

    // A recording's audio is offered as an attachment instead of travelling in the envelope.
    static const QRegularExpression audioPath(QStringLiteral("^/api/v1/recordings/[0-9A-Fa-f-]{36}/audio$"));
    if (envelope->method == QLatin1String("GET") && audioPath.match(pathPart).hasMatch() && audio) {
        // With empty parts skipped, "/api/v1/recordings/<id>/audio" splits into api, v1,
        // recordings, <id> and audio, so the id is at index 3. The pattern takes any 36 hex digits
        // and hyphens, so the parse can still fail.
        const auto recordingID = platform::uuid::parse(pathPart.split(QLatin1Char('/'), Qt::SkipEmptyParts).value(3));
        const auto file = recordingID ? audio(*recordingID) : std::nullopt;
        // Without a valid id, a known file or a readable size, this stays empty and the request
        // falls through to the replay below, where the ordinary API answers it.
        const auto size = file ? platform::files::fileSize(file->path) : std::nullopt;
        if (size) {
            if (*size > server::direct::kLargestTransfer) {
                const QJsonObject tooLarge{
                    {QStringLiteral("error"), QStringLiteral("audio_too_large_for_relay")},
                    {QStringLiteral("message"), QStringLiteral("Die Audiodatei überschreitet das Größenlimit der verschlüsselten Übertragung (500 MiB).")}};
                // The 413 travels inside the envelope while the outer response is 200, so the
                // refusal is sealed like any other answer.
                const auto answer = answerEnvelope(*envelope, jsonHeaders(), QJsonDocument(tooLarge).toJson(QJsonDocument::Compact), 413);
                sendSealedEnvelope(200, pairing, answer, false, connection,
                                   [&] { sendError(500, QStringLiteral("audio_size_limit_response_failed"), connection); });
                co_return;
            }
            // From here to the end of the block this name hides the lookup parameter `audio`.
            const records::AudioResponseHeaders audio = records::audioResponseHeaders(file->path);
            const QString& contentType = audio.contentType;
            const QString& extension = audio.fileExtension;
            // An empty file has no chunk to fetch, and the formula below would still give 1 for
            // it, as -1 divided by the chunk size truncates to 0.
            if (*size <= 0) co_return sendError(404, QStringLiteral("audio_unavailable"), connection);

            const QUuid attachmentID = platform::uuid::make();
            // Rounds up without a remainder test: exactly one full chunk gives 1, one byte more
            // gives 2.
            const qint64 chunkCount = (*size - 1) / server::direct::kChunkBytes + 1;
            // Registered before the answer is sent, so the attachment id is known by the time the
            // phone can ask for it. The entry holds the path and an expiry, not the audio itself.
            directAttachments.insert(attachmentID, {file->path, now().addSecs(server::direct::kTransferLifetimeSeconds)});
            QMap<QString, QString> headers{{QStringLiteral("Content-Length"), QString::number(*size)},
                                           {QStringLiteral("Content-Type"), contentType},
                                           {QStringLiteral("X-Audio-File-Extension"), extension}};
            if (file->activeAudioVersionID) headers.insert(QStringLiteral("X-Audio-Version-ID"), platform::uuid::toText(*file->activeAudioVersionID));
            // The body stays empty although Content-Length names the file's size; the bytes are
            // described by the attachment set next.
            auto answer = answerEnvelope(*envelope, headers, QByteArray(), 200);
            answer.attachment = server::direct::DirectRelayAttachment{attachmentID, *size, static_cast<int>(chunkCount), contentType, extension};
            // The entry stays until it expires when the answer cannot be sealed.
            sendSealedEnvelope(200, pairing, answer, false, connection,
                               [&] { sendError(404, QStringLiteral("audio_unavailable"), connection); });
            co_return;
        }
    }

    // Everything else is replayed to the loopback listener.
    auto loopback = loopbackRequest(*envelope, listeningPort(), pairing.accessToken);
    if (!loopback) co_return sendError(400, QStringLiteral("invalid_direct_request"), connection);

    // Stays empty when the port is 0, and is then treated like a failed call: both end in
    // unavailable().
    std::optional<platform::Expected<server::direct::LoopbackReply>> reply;
    if (loopback->port != 0) {
        QCoro::Task<platform::Expected<server::direct::LoopbackReply>> call = server::direct::sendLoopbackRequest(std::move(*loopback));
        reply = co_await call;
        // The server may be gone after the wait. The envelope and the pairing belong to this
        // coroutine and outlive it, but no member may be touched before this check.
        if (!self) co_return;
    }

    // Here the outer status is 502 as well as the inner one. If even this envelope cannot be
    // sealed, a plain 502 is sent.
    const auto unavailable = [&] {
        const auto failure = answerEnvelope(*envelope, jsonHeaders(), kBackendUnavailableBody, 502);
        sendSealedEnvelope(502, pairing, failure, false, connection,
                           [&] { sendError(502, QStringLiteral("mac_backend_unavailable"), connection); });
    };
    if (!reply || !reply->ok()) co_return unavailable();
    // The API's own status goes into the envelope: a 404 from the loopback listener reaches the
    // phone as a sealed 404 within an outer 200.
    const auto answer = answerEnvelope(*envelope, answerHeaders((*reply)->headers), (*reply)->body, (*reply)->status);
    // If the answer cannot be sealed, unavailable() tries once more with its short fixed body. Its
    // own fallback is an unsealed error, so the attempts end there.
    sendSealedEnvelope(200, pairing, answer, true, connection, unavailable);
}
