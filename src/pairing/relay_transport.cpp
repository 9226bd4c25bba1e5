/*
 * Turns each queue operation into a single HTTP request built from the pairing handed in. A call
 * first checks the relay token, then has relayURL build the address under the pairing's session.
 * From there it goes through transfer for listings, polls and raw chunks, or through json for
 * small JSON calls; where the answer carries data, decoded parses it. Messages and uploads share
 * fetchChunk and acknowledge, which differ only in the path segment they are given. Nothing is
 * retried or remembered here, so resuming, back-off and the order of calls are up to the caller.
 */
#include "pairing/relay_transport.h"

#include "pairing/handshake.h"
#include "platform/coding.h"
#include "platform/http.h"
#include "platform/uuid.h"
#include "server/relay/handshake_client.h"

#include <QJsonObject>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>

namespace pairing::relay {

namespace {

using server::relay::appendingPath;
using server::relay::identifierSegment;

// For chunk downloads and uploads; listings and polls derive their time-out from the wait they ask
// for.
constexpr std::chrono::seconds kTransferTimeout{60};
// 3,145,756 bytes: a full 3 MiB chunk plus 28 bytes of seal.
constexpr qint64 kLargestSealedChunk = 3'145'728 + 28;

constexpr QLatin1StringView kMissingToken{"Relay-Zugang fehlt."};

// Ids in paths, the manifest id and the event id are written in lower case; the recording id in
// sendNotification deliberately bypasses this helper and keeps the form toText gives.
QString lower(const QUuid& id) { return platform::uuid::toText(id).toLower(); }
// For example -5 becomes 0 and 40 becomes 25.
int clampedWait(int wait) { return std::clamp(wait, 0, kMaxWaitSeconds); }

// "api/v1/relay/sessions/{session}" + rest under the pairing's own service.
platform::Expected<QUrl, DirectPairingError> relayURL(const DirectPairingConfiguration& configuration, const QString& rest) {
    // Address and session id are both validated on each call, and the first failure is returned
    // before any request is made.
    auto base = handshake::rendezvousURL(configuration.metadata.rendezvousURL);
    if (!base) return base.error();
    auto session = identifierSegment(configuration.metadata.sessionID);
    if (!session) return session.error();
    // Nothing is inserted between session and rest, so rest must be empty or start with a slash:
    // "/messages" gives "api/v1/relay/sessions/{session}/messages".
    return appendingPath(*base, QStringLiteral("api/v1/relay/sessions/") + *session + rest);
}

// A body that does not decode as Answer becomes a RelayError, so callers handle a malformed answer
// like a failed request.
template <class Answer>
RelayResult<Answer> decoded(const QByteArray& body) {
    auto answer = coding::decodeBytes<Answer>(body);
    if (!answer) return RelayError(answer.error());
    return std::move(*answer);
}

// A queue transfer: built here, judged by validateRelayResponse; the answer's body.
QCoro::Task<RelayResult<QByteArray>> transfer(QByteArray method, QUrl url, QString token, std::chrono::milliseconds timeout,
                                              std::optional<QByteArray> chunk = std::nullopt,
                                              qint64 largestBody = platform::http::kLargestAnswer) {
    platform::http::Request request;
    // Caps how much of the answer is accepted; fetchChunk lowers it to the size of one sealed
    // chunk.
    request.largestBody = largestBody;
    request.method = method;
    request.url = url;
    request.timeout = timeout;
    request.addHeader("Authorization", "Bearer " + token.toUtf8());
    // An empty but present chunk still counts as a body and gets the content type; only nullopt
    // sends none.
    if (chunk) {
        request.addHeader("Content-Type", "application/octet-stream");
        request.body = std::move(*chunk);
    }
    QCoro::Task<platform::Expected<platform::http::Response>> sending = platform::http::send(platform::http::network(), request);
    auto response = co_await sending;
    // Two kinds of failure leave here: a request that got no usable answer keeps its platform
    // error, while a status outside 200 to 299 becomes a pairing error. fetchChunk relies on
    // telling them apart.
    if (!response) co_return RelayError(response.error());
    if (auto checked = validateRelayResponse(response->status, url); !checked) co_return RelayError(checked.error());
    co_return std::move(response->body);
}

// The JSON calls go through the service client's request function and its answer check.
QCoro::Task<RelayResult<QByteArray>> json(QByteArray method, platform::Expected<QUrl, DirectPairingError> url,
                                          std::optional<QJsonObject> body, QString token) {
    // Takes the address as an Expected so callers can pass relayURL's result straight in; a bad
    // address ends here with nothing sent.
    if (!url) co_return RelayError(url.error());
    QCoro::Task<RelayResult<QByteArray>> sending = server::relay::sendJSON(*url, method, std::move(body), token);
    co_return co_await sending;
}

// The area is the path segment, "messages" or "uploads". The index goes into the query here,
// whereas putMessageChunk puts it into the path.
QCoro::Task<RelayResult<QByteArray>> fetchChunk(DirectPairingConfiguration configuration, const char* area, QUuid id, qint64 index) {
    if (!configuration.relayToken) co_return RelayError(DirectPairingError::server(kMissingToken));
    auto url = relayURL(configuration, QStringLiteral("/%1/").arg(QLatin1String(area)) + lower(id) + QStringLiteral("/chunks"));
    if (!url) co_return RelayError(url.error());
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("index"), QString::number(index));
    url->setQuery(query);
    // A chunk is at most 3 MiB and its seal: a longer answer is not even read.
    QCoro::Task<RelayResult<QByteArray>> fetching =
        transfer("GET", *url, *configuration.relayToken, kTransferTimeout, std::nullopt, kLargestSealedChunk);
    auto chunk = co_await fetching;
    // Only a platform error with the too-large code is translated; HTTP errors are pairing errors
    // already and pass unchanged. The caller thus sees an oversized chunk as a payload that cannot
    // be opened, not as a network failure.
    if (!chunk && !chunk.error().pairingError() && chunk.error().toError().code == QLatin1String(platform::http::kAnswerTooLarge)) {
        co_return RelayError(DirectPairingError::invalidEncryptedPayload());
    }
    co_return chunk;
}

// Posts an empty JSON object and ignores the body of a successful answer; any error is handed
// back, so the caller knows the item was not confirmed as acknowledged.
QCoro::Task<RelayResult<void>> acknowledge(DirectPairingConfiguration configuration, const char* area, QUuid id) {
    if (!configuration.relayToken) co_return RelayError(DirectPairingError::server(kMissingToken));
    QCoro::Task<RelayResult<QByteArray>> sending =
        json("POST", relayURL(configuration, QStringLiteral("/%1/").arg(QLatin1String(area)) + lower(id) + QStringLiteral("/ack")),
             QJsonObject{}, *configuration.relayToken);
    auto answer = co_await sending;
    if (!answer) co_return answer.error();
    co_return {};
}

}  // namespace

platform::Expected<void, DirectPairingError> validateRelayResponse(int status, const QUrl& url) {
    if (status >= 200 && status <= 299) return {};
    const QStringList components = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Compares whole path components, so an id or host that merely contains the word does not
    // match. A 404 for ".../messages/{id}/chunks" reads "HTTPS-Relay antwortete mit HTTP 404 bei
    // der Nachrichtenübertragung."
    const QString what = components.contains(QLatin1String("messages")) ? QStringLiteral("Nachrichtenübertragung")
                         : components.contains(QLatin1String("uploads")) ? QStringLiteral("Audio-Upload")
                                                                          : QStringLiteral("Relay-Anfrage");
    return DirectPairingError::server(QStringLiteral("HTTPS-Relay antwortete mit HTTP %1 bei der %2.").arg(status).arg(what));
}

// Needs two tests because the two request paths report differently: the JSON calls can carry the
// rateLimited kind, whereas a queue transfer yields a plain server error in which the status
// exists only as text.
bool isRateLimited(const RelayError& error) {
    const DirectPairingError* pairing = error.pairingError();
    if (pairing && pairing->kind == DirectPairingError::Kind::rateLimited) return true;
    // Depends on the wording "HTTP %1" in validateRelayResponse; changing that text would make
    // rate limits on queue transfers go unnoticed here.
    return error.description().toLower().contains(QLatin1String("http 429"));
}

QCoro::Task<RelayResult<DirectRelayMessageList>> listMessages(DirectPairingConfiguration configuration, QString direction, int wait) {
    if (!configuration.relayToken) co_return RelayError(DirectPairingError::server(kMissingToken));
    auto url = relayURL(configuration, QStringLiteral("/messages"));
    if (!url) co_return RelayError(url.error());
    // The clamped value serves both the query and the time-out, so they cannot drift apart: a wait
    // of 25 gives 35 s, a wait of 0 gives 10 s. With a time-out no longer than the wait, an idle
    // long poll would end as an error instead of an empty list.
    const int held = clampedWait(wait);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("direction"), direction);
    query.addQueryItem(QStringLiteral("wait"), QString::number(held));
    url->setQuery(query);
    QCoro::Task<RelayResult<QByteArray>> listing = transfer("GET", *url, *configuration.relayToken, std::chrono::seconds(held + 10));
    auto body = co_await listing;
    if (!body) co_return body.error();
    co_return decoded<DirectRelayMessageList>(*body);
}

QCoro::Task<RelayResult<QByteArray>> fetchMessageChunk(DirectPairingConfiguration configuration, QUuid messageID, qint64 index) {
    QCoro::Task<RelayResult<QByteArray>> fetching = fetchChunk(std::move(configuration), "messages", messageID, index);
    co_return co_await fetching;
}

// Sends one chunk as it is given; sealing and splitting happen before this call, and a successful
// answer's body is not used.
QCoro::Task<RelayResult<void>> putMessageChunk(DirectPairingConfiguration configuration, QUuid messageID, qint64 index, QByteArray data) {
    if (!configuration.relayToken) co_return RelayError(DirectPairingError::server(kMissingToken));
    auto url = relayURL(configuration, QStringLiteral("/messages/") + lower(messageID) + QStringLiteral("/chunks/") + QString::number(index));
    if (!url) co_return RelayError(url.error());
    QCoro::Task<RelayResult<QByteArray>> putting = transfer("PUT", *url, *configuration.relayToken, kTransferTimeout, std::move(data));
    auto answer = co_await putting;
    if (!answer) co_return answer.error();
    co_return {};
}

QCoro::Task<RelayResult<DirectRelayMessageManifestResponse>> postMessageManifest(DirectPairingConfiguration configuration,
                                                                                QUuid messageID, QString direction, qint64 size,
                                                                                qint64 chunkCount) {
    // Fails with a text of its own that asks the user to pair again, since without a relay token
    // no answer can be sent for this pairing.
    if (!configuration.relayToken) {
        co_return RelayError(DirectPairingError::server(QStringLiteral("Diese Kopplung unterstützt keinen HTTPS-Relay. Bitte erneut koppeln.")));
    }
    const QJsonObject manifest{{QStringLiteral("id"), lower(messageID)},
                               {QStringLiteral("direction"), direction},
                               {QStringLiteral("size"), size},
                               {QStringLiteral("chunkCount"), chunkCount}};
    QCoro::Task<RelayResult<QByteArray>> sending =
        json("POST", relayURL(configuration, QStringLiteral("/messages")), manifest, *configuration.relayToken);
    auto body = co_await sending;
    if (!body) co_return body.error();
    co_return decoded<DirectRelayMessageManifestResponse>(*body);
}

QCoro::Task<RelayResult<void>> ackMessage(DirectPairingConfiguration configuration, QUuid messageID) {
    QCoro::Task<RelayResult<void>> sending = acknowledge(std::move(configuration), "messages", messageID);
    co_return co_await sending;
}

QCoro::Task<RelayResult<DirectRelayUploadList>> pollUploadQueue(DirectPairingConfiguration configuration, int wait) {
    // An empty list rather than an error, unlike the other queue calls, so a pairing without relay
    // access looks like one with no uploads waiting.
    if (!configuration.relayToken) co_return DirectRelayUploadList{};
    auto url = relayURL(configuration, QString());
    if (!url) co_return RelayError(url.error());
    // A wait of 0 or less leaves the query out altogether instead of sending "wait=0". Inside this
    // branch only the upper limit needs enforcing.
    if (wait > 0) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("queue"), QStringLiteral("mac"));
        query.addQueryItem(QStringLiteral("wait"), QString::number(std::min(wait, kMaxWaitSeconds)));
        url->setQuery(query);
    }
    QCoro::Task<RelayResult<QByteArray>> polling =
        transfer("GET", *url, *configuration.relayToken, std::chrono::seconds(clampedWait(wait) + 10));
    auto body = co_await polling;
    if (!body) co_return body.error();
    co_return decoded<DirectRelayUploadList>(*body);
}

QCoro::Task<RelayResult<QByteArray>> fetchUploadChunk(DirectPairingConfiguration configuration, QUuid uploadID, qint64 index) {
    QCoro::Task<RelayResult<QByteArray>> fetching = fetchChunk(std::move(configuration), "uploads", uploadID, index);
    co_return co_await fetching;
}

QCoro::Task<RelayResult<void>> ackUpload(DirectPairingConfiguration configuration, QUuid uploadID) {
    QCoro::Task<RelayResult<void>> sending = acknowledge(std::move(configuration), "uploads", uploadID);
    co_return co_await sending;
}

QCoro::Task<RelayResult<DirectRelayPushStatus>> pushStatus(DirectPairingConfiguration configuration) {
    // Tested before the token, so a pairing with another service gets the default status even when
    // it has no relay token.
    if (!server::relay::isDefaultHandshakeURL(configuration.metadata.rendezvousURL)) co_return DirectRelayPushStatus{};
    if (!configuration.relayToken) co_return RelayError(DirectPairingError::server(kMissingToken));
    QCoro::Task<RelayResult<QByteArray>> asking =
        json("GET", relayURL(configuration, QStringLiteral("/push-devices")), std::nullopt, *configuration.relayToken);
    auto body = co_await asking;
    if (!body) co_return body.error();
    co_return decoded<DirectRelayPushStatus>(*body);
}

QCoro::Task<RelayResult<void>> sendNotification(DirectPairingConfiguration configuration, std::optional<QUuid> recordingID,
                                                QString eventType) {
    // Reported as success, so callers cannot tell a skipped notification from a sent one. As in
    // pushStatus, this comes ahead of the token check.
    if (!server::relay::isDefaultHandshakeURL(configuration.metadata.rendezvousURL)) co_return {};
    if (!configuration.relayToken) co_return RelayError(DirectPairingError::server(kMissingToken));
    // Each call makes a fresh event id, so calling again after a failure produces a new event, not
    // a repeat of the earlier one.
    QJsonObject notification{{QStringLiteral("eventID"), lower(QUuid::createUuid())}, {QStringLiteral("eventType"), eventType}};
    // Left out entirely when there is no recording, as for the test message, rather than sent as
    // null.
    if (recordingID) notification.insert(QStringLiteral("recordingID"), platform::uuid::toText(*recordingID));
    QCoro::Task<RelayResult<QByteArray>> sending =
        json("POST", relayURL(configuration, QStringLiteral("/notifications")), notification, *configuration.relayToken);
    auto answer = co_await sending;
    if (!answer) co_return answer.error();
    co_return {};
}

}  // namespace pairing::relay
