// The relay's upload queue: a body too large for one message (a recording, an archive, a document)
// arrives as an upload in sealed chunks. The first upload of the queue is fetched chunk by chunk
// into a private folder, handed to the API's upload path as a file, answered under its correlation
// id when the phone waits for one, and acknowledged. An answer is journaled before it is sent, so a
// failed send or acknowledgement never applies an upload twice.

#include "pairing/relay_inbox.h"

#include "pairing/keys.h"
#include "server/direct/packets.h"
#include "platform/async.h"
#include "platform/coding.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "server/api_server.h"
#include "server/staging.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

namespace pairing {

namespace {

using server::direct::DirectRelayAttachment;

constexpr qint64 kChunkBytes = DirectRelayAttachment::kChunkBytes;
constexpr qint64 kLargestUpload = DirectRelayAttachment::kMaxByteCount;
constexpr qint64 kLargestSealedChunk = kChunkBytes + 28;
constexpr qint64 kMostChunks = 167;
constexpr qint64 kBoundaryWindow = 4096;
QString incompleteText() { return QStringLiteral("Relay-Upload ist unvollständig oder beschädigt."); }
QString badBoundaryText() { return QStringLiteral("Multipart-Grenze des Relay-Uploads ist ungültig."); }
QMap<QString, QString> jsonHeaders() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

// How one upload ended: done, refused for what it is (the same upload fails the same way on every
// pass), or deferred for a failure of the moment (the network, this computer, the library).
struct Outcome {
    enum class Kind { done, refused, deferred } kind = Kind::done;
    RelayError error = platform::Error();
    static Outcome refusal(RelayError e) { return {Kind::refused, std::move(e)}; }
    static Outcome deferral(RelayError e) { return {Kind::deferred, std::move(e)}; }
};

// The staging folder of one upload, gone with it whatever the outcome.
struct Staging {
    server::StagedBody body;
    ~Staging() {
        if (body.fd >= 0) ::close(body.fd);
        if (!body.folder.isEmpty()) (void)platform::files::removeTree(body.folder);
    }
};

bool isRPCUpload(const DirectRelayUpload& upload) {
    return upload.method && upload.path && upload.headers && upload.correlationID;
}

DirectRelayRPCEnvelope uploadAnswer(const DirectRelayUpload& upload, int status, QByteArray body) {
    DirectRelayRPCEnvelope envelope;
    envelope.correlationID = *upload.correlationID;
    envelope.method = *upload.method;
    envelope.path = *upload.path;
    envelope.headers = jsonHeaders();
    envelope.responseHeaders = jsonHeaders();
    envelope.body = std::move(body);
    envelope.status = status;
    return envelope;
}

// The journaled answer of this very upload: same correlation id, method and path, with a status.
std::optional<DirectRelayRPCEnvelope> journaledAnswer(const DirectRelayUpload& upload) {
    const auto bytes = platform::files::readAll(RelayInbox::rpcJournalPath(*upload.correlationID), 16'777'216 * 2);
    if (!bytes) return std::nullopt;
    auto envelope = coding::decodeBytes<DirectRelayRPCEnvelope>(*bytes);
    if (!envelope || envelope->correlationID != *upload.correlationID || envelope->method != *upload.method ||
        envelope->path != *upload.path || !envelope->status) {
        return std::nullopt;
    }
    return std::move(*envelope);
}

// The boundary named by the body's first line ("--" boundary CR LF).
platform::Expected<QString, DirectPairingError> multipartBoundary(const QString& bodyFile) {
    auto handle = platform::files::openFileHandleForReading(bodyFile);
    if (!handle) return DirectPairingError::server(incompleteText());
    const QByteArray head = (*handle)->read(kBoundaryWindow);
    const qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd < 0 || !head.startsWith("--")) return DirectPairingError::server(incompleteText());
    const QByteArray boundary = head.mid(2, lineEnd - 2);
    const QString text = QString::fromUtf8(boundary);
    if (boundary.isEmpty() || text.toUtf8() != boundary) return DirectPairingError::server(badBoundaryText());
    return text;
}

// One upload from its announcement to its acknowledgement; never holds more than its folder.
QCoro::Task<Outcome> handleRelayUpload(DirectRelayUpload upload, DirectPairingConfiguration configuration, QPointer<server::ApiServer> server,
                                       platform::CancellationToken cancel) {
    // What the relay announces is checked before anything is fetched or kept.
    if (upload.size < 1 || upload.size > kLargestUpload) co_return Outcome::refusal(DirectPairingError::invalidEncryptedPayload());
    if (upload.chunkCount < 1 || upload.chunkCount > kMostChunks) co_return Outcome::refusal(DirectPairingError::server(incompleteText()));

    Staging staging;
    auto staged = server::createStagingFolder(QStringLiteral("relay-upload-"));
    if (!staged) co_return Outcome::deferral(platform::fail(QStringLiteral("Der Upload-Ordner kann nicht angelegt werden.")));
    staging.body = *staged;

    // One chunk and its sealed copy in memory at a time, appended to the body file as it opens.
    qint64 written = 0;
    for (qint64 index = 0; index < upload.chunkCount; ++index) {
        if (cancel.isCancelled()) co_return Outcome::deferral(platform::cancelled());
        QCoro::Task<RelayResult<QByteArray>> fetching = relay::fetchUploadChunk(configuration, upload.id, index);
        auto sealed = co_await fetching;
        if (!sealed) {
            // A chunk longer than any sealed chunk can be is refused by the transfer unread.
            const DirectPairingError* pairingError = sealed.error().pairingError();
            if (pairingError && pairingError->kind == DirectPairingError::Kind::invalidEncryptedPayload) {
                co_return Outcome::refusal(sealed.error());
            }
            co_return Outcome::deferral(sealed.error());
        }
        if (sealed->size() > kLargestSealedChunk) co_return Outcome::refusal(DirectPairingError::invalidEncryptedPayload());
        auto plain = openRelayChunk(*sealed, configuration, upload.id, index);
        sealed->clear();
        if (!plain) co_return Outcome::refusal(DirectPairingError::invalidEncryptedPayload());
        if (written + plain->size() > upload.size) co_return Outcome::refusal(DirectPairingError::invalidEncryptedPayload());
        if (!platform::files::writeAll(staging.body.fd, plain->constData(), plain->size())) {
            co_return Outcome::deferral(platform::fail(QStringLiteral("Der Relay-Upload kann nicht gespeichert werden.")));
        }
        written += plain->size();
    }
    const int fd = std::exchange(staging.body.fd, -1);
    if (::close(fd) != 0) co_return Outcome::deferral(platform::fail(QStringLiteral("Der Relay-Upload kann nicht gespeichert werden.")));
    if (written != upload.size) co_return Outcome::refusal(DirectPairingError::server(incompleteText()));

    if (!isRPCUpload(upload)) {
        const auto boundary = multipartBoundary(staging.body.file);
        if (!boundary) co_return Outcome::refusal(boundary.error());
        if (!server || !server->relayUploadPath.finishMultipartRecording) {
            co_return Outcome::deferral(platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar.")));
        }
        QCoro::Task<platform::Status> creating = server->relayUploadPath.finishMultipartRecording(staging.body.file, *boundary);
        const auto created = co_await creating;
        if (!created) {
            // A form the library refuses fails the same way every time; anything else may pass later.
            if (created.error().code == QLatin1String(platform::kInvalidUpload)) co_return Outcome::refusal(created.error());
            co_return Outcome::deferral(created.error());
        }
    } else {
        std::optional<DirectRelayRPCEnvelope> answer = journaledAnswer(upload);
        if (!answer) {
            if (!server || !server->relayUploadPath.finish) {
                co_return Outcome::deferral(platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar.")));
            }
            QCoro::Task<platform::Expected<server::direct::UploadResult>> carrying =
                server->relayUploadPath.finish(*upload.method, *upload.path, *upload.headers, staging.body.file, nullptr);
            const auto result = co_await carrying;
                if (result) {
                answer = uploadAnswer(upload, result->status, result->body);
            } else if (result.error().code == QLatin1String(platform::kInvalidUpload)) {
                // The library's refusal is the phone's answer, journaled and sent like a success.
                const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), result.error().message}}).toJson(QJsonDocument::Compact);
                answer = uploadAnswer(upload, 400, body.isEmpty() ? QByteArrayLiteral("{\"error\":\"upload_failed\"}") : body);
            } else {
                co_return Outcome::deferral(result.error());
            }
            auto json = coding::encodeBytes(*answer);
            if (!json) co_return Outcome::deferral(json.error());
            if (auto made = platform::files::makeFolder(RelayInbox::journalFolder(), 0700, true); !made) co_return Outcome::deferral(made.error());
            if (auto kept = platform::files::writeAtomically(RelayInbox::rpcJournalPath(*upload.correlationID), *json, 0600); !kept) {
                co_return Outcome::deferral(kept.error());
            }
        }
        QCoro::Task<RelayResult<void>> sending = RelayInbox::sendRelayResponse(*answer, configuration);
        const auto sent = co_await sending;
        if (!sent) co_return Outcome::deferral(sent.error());
    }
    QCoro::Task<RelayResult<void>> acking = relay::ackUpload(configuration, upload.id);
    const auto acked = co_await acking;
    if (!acked) co_return Outcome::deferral(acked.error());
    // A journal entry stays until it is pruned: the relay delivering the upload again finds it.
    co_return Outcome{};
}

}  // namespace

QCoro::Task<void> RelayInbox::processRelayUploads(QList<DirectRelayUpload> uploads, DirectPairingConfiguration configuration,
                                                  QPointer<server::ApiServer> server, platform::CancellationToken cancel) {
    QPointer<RelayInbox> self(this);
    if (uploads.isEmpty()) co_return;
    const DirectRelayUpload upload = uploads.first();  // later passes serve the rest, one each
    if (cancel.isCancelled()) co_return;

    QCoro::Task<Outcome> handling = handleRelayUpload(upload, configuration, server, cancel);
    const Outcome outcome = co_await handling;
    if (!self || outcome.kind == Outcome::Kind::done) {
        if (self) m_failedUploadPasses.remove(upload.id);
        co_return;
    }
    qCWarning(lcPairing, "HTTPS relay audio upload deferred: %s", qUtf8Printable(outcome.error.description()));
    if (outcome.error.isCancellation()) co_return;
    // What is refused for what it is would come back on every pass: after its third it goes.
    if (outcome.kind == Outcome::Kind::refused && ++m_failedUploadPasses[upload.id] >= kFailedPassesBeforeDrop) {
        QCoro::Task<RelayResult<void>> acking = relay::ackUpload(configuration, upload.id);
        const auto acked = co_await acking;
        if (!self) co_return;
        if (acked) {
            m_failedUploadPasses.remove(upload.id);
            qCWarning(lcPairing, "HTTPS relay upload %s dropped", qUtf8Printable(platform::uuid::toText(upload.id)));
            co_return;
        }
    }
    QCoro::Task<bool> sleeping = platform::sleepFor(relayBackoff(outcome.error), cancel);
    co_await sleeping;
}

}  // namespace pairing
