// Direct chunked uploads: a sealed manifest describes one of the four large uploads, its body
// arrives in sealed chunks of at most 3 MiB, in order, into a private folder; after the last chunk
// the request is carried out from the body file and its result sealed back.

#include "platform/coding.h"
#include "platform/errors.h"
#include "server/direct/sealed_request.h"

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/async.h"
#include "platform/uuid.h"
#include "server/multipart/streaming_parser.h"
#include "server/staging.h"
#include "platform/failures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The body file of one upload, open from its start to its end, and what every chunk reuses: the
// buffer its box is decoded and opened in (the pages of a fresh 3 MiB for every chunk cost more
// than the opening), and for a multipart body the parser that splits it into its parts as its
// chunks are appended, as the server does with a body that arrives in one request, so that a
// large part is laid out on a block of the file system and becomes a file of its own without
// being written again when the request is carried out. One chunk at a time uses it, on a worker.
struct server::direct::UploadBody {
    UploadBody(int descriptor, std::shared_ptr<server::StagedParts> staged) : fd(descriptor), parts(std::move(staged)) {}
    ~UploadBody() { ::close(fd); }
    UploadBody(const UploadBody&) = delete;
    UploadBody& operator=(const UploadBody&) = delete;

    bool append(const char* data, qsizetype size) { return parts ? parts->stage(fd, data, size) : platform::files::writeAll(fd, data, size); }

    const int fd;
    const std::shared_ptr<server::StagedParts> parts;
    QByteArray box;
};
using server::ApiServer;

namespace {

constexpr QLatin1StringView kInvalidManifest{"invalid_direct_upload_manifest"};
constexpr QLatin1StringView kInvalidChunk{"invalid_direct_upload_chunk"};
QMap<QString, QString> jsonHeaders() { return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}; }

// A header of the manifest, whose names come in any letter case; empty when it has none.
QString headerValue(const QMap<QString, QString>& headers, const QString& lowerName) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(lowerName, Qt::CaseInsensitive) == 0) return it.value();
    }
    return {};
}

server::direct::DirectRelayRPCEnvelope uploadEnvelope(const server::direct::DirectLocalUploadManifest& manifest, QByteArray body, int status) {
    server::direct::DirectRelayRPCEnvelope envelope;
    envelope.correlationID = manifest.correlationID;
    envelope.method = manifest.method;
    envelope.path = manifest.path;
    envelope.headers = jsonHeaders();
    envelope.responseHeaders = jsonHeaders();
    envelope.body = std::move(body);
    envelope.status = status;
    return envelope;
}

}  // namespace

QCoro::Task<void> server::ApiServer::startDirectUpload(server::HTTPRequest request, server::ConnectionID connection, server::direct::UploadPath uploads) {
    const auto refuse = [&] { sendError(400, kInvalidManifest, connection); };
    pruneDirectTransfers();
    const auto opened = openSealedRequest(request, false);
    if (!opened) co_return refuse();
    QPointer<server::ApiServer> self(this);
    const bool accepted = co_await acceptDirectRequestID(opened->messageID, opened->pairing.sessionID);
    if (!self) co_return;
    if (!accepted) co_return refuse();
    rememberPairedPeer(connection, opened->pairing.sessionID);
    const auto manifest = coding::decodeBytes<server::direct::DirectLocalUploadManifest>(opened->plaintext);
    if (!manifest) co_return refuse();
    if (manifest->byteCount < 1 || manifest->byteCount > server::direct::kLargestTransfer ||
        !uploads.accepts || !uploads.accepts(manifest->method, manifest->path, manifest->headers) ||
        manifest->chunkCount != (manifest->byteCount - 1) / server::direct::kChunkBytes + 1) {
        co_return refuse();
    }
    if (directUploads.size() >= server::direct::kMaximumOpenUploads || directUploads.contains(manifest->uploadID)) co_return refuse();

    QString why;
    const auto staged = server::createStagingFolder(QString::fromLatin1(server::direct::kUploadFolderPrefix), &why);
    if (!staged) {
        co_return sendJSONObject(500, QJsonObject{{QStringLiteral("error"), QStringLiteral("direct_upload_staging_failed")},
                                                  {QStringLiteral("message"), server::stagingFailureText(why)}},
                                 connection);
    }
    // A multipart body is split as it arrives; without a usable boundary it is staged as sent,
    // and the parse when the request is carried out says why.
    std::shared_ptr<server::StagedParts> parts;
    const QString contentType = headerValue(manifest->headers, QStringLiteral("content-type"));
    if (contentType.contains(QLatin1String("multipart/form-data"), Qt::CaseInsensitive)) {
        if (auto delimiter = multipart::delimiterFromContentType(contentType)) {
            struct stat st;
            const qint64 blockSize = ::fstat(staged->fd, &st) == 0 ? st.st_blksize : 0;
            parts = std::make_shared<server::StagedParts>(*delimiter, blockSize);
        }
    }
    directUploads.insert(manifest->uploadID,
                         server::direct::UploadState{*manifest, staged->folder, staged->file, 0, 0,
                                                     now().addSecs(server::direct::kTransferLifetimeSeconds), false,
                                                     std::make_shared<server::direct::UploadBody>(staged->fd, std::move(parts))});
    sendJSONObject(200, QJsonObject{{QStringLiteral("accepted"), true}}, connection);
}

void server::ApiServer::failDirectUpload(const QUuid& uploadID, const server::direct::UploadState& state, const platform::Error& error,
                                 server::ConnectionID connection) {
    directUploads.remove(uploadID);
    (void)platform::files::removeTree(state.directory);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), platform::withoutLocalPaths(error.message)}}).toJson(QJsonDocument::Compact);
    const std::optional<server::direct::Pairing> pairing = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
    if (!pairing || !pairing->keys) return sendError(401, QStringLiteral("unauthorized"), connection);
    sendSealedEnvelope(200, *pairing, uploadEnvelope(state.manifest, body, 400), false, connection, [&] {
        // Not even the sealed error can be made: the phone still gets an answer instead of silence.
        sendError(500, QStringLiteral("upload_failed"), connection);
    });
}

namespace {

// What became of one chunk on the worker: its plaintext's size once appended, a chunk to refuse
// (its box does not open, or it is too long), or why the append failed; after the last chunk of
// a multipart body, its form.
struct AppendedChunk {
    qint64 bytes = 0;
    bool refused = false;
    std::optional<platform::Error> failure;
    std::shared_ptr<const multipart::StagedMultipartForm> form;
};

}  // namespace

QCoro::Task<void> server::ApiServer::appendDirectUploadChunk(server::HTTPRequest request, server::ConnectionID connection,
                                                     server::direct::UploadPath uploads) {
    const auto refuse = [&] { sendError(400, kInvalidChunk, connection); };
    const std::optional<server::direct::Pairing> pairing = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
    if (!pairing || !pairing->keys) co_return refuse();
    auto chunk = server::direct::readUploadChunkPacket(request.body);
    request.body.clear();
    if (!chunk || chunk->packet.sessionID != pairing->sessionID) co_return refuse();
    const auto uploadID = platform::uuid::parse(chunk->packet.uploadID);
    if (!uploadID || !directUploads.contains(*uploadID)) co_return refuse();
    server::direct::UploadState state = directUploads.value(*uploadID);
    // An expired upload stays until the next start prunes it; a chunk out of order changes nothing.
    if (state.expiresAt <= now() || chunk->packet.index != state.nextChunkIndex || state.chunkInProgress || !state.body) co_return refuse();

    // Decoding, opening and writing 3 MiB is the worker's; the upload takes no other chunk meanwhile.
    directUploads[*uploadID].chunkInProgress = true;
    const qint64 room = std::min(server::direct::kChunkBytes, state.manifest.byteCount - state.writtenBytes);
    const bool last = chunk->packet.index + 1 == state.manifest.chunkCount;
    auto work = [text = std::move(*chunk), keys = pairing->keys, id = *uploadID, room, last, body = state.body, file = state.filePath,
                 contentType = headerValue(state.manifest.headers, QStringLiteral("content-type"))]() -> AppendedChunk {
        // The box is decoded into the upload's buffer and opened where it lies. One longer than a
        // whole chunk sealed would open to a plaintext that is refused anyway.
        const QByteArrayView ciphertext = text.ciphertext();
        const auto length = platform::crypto::base64urlDecodedLength(ciphertext);
        if (!length || *length > server::direct::kChunkBytes + platform::crypto::kSealedOverheadBytes) return {0, true, {}, {}};
        if (body->box.size() < *length) body->box.resize(server::direct::kChunkBytes + platform::crypto::kSealedOverheadBytes);
        char* box = body->box.data();
        if (!platform::crypto::decodeBase64url(ciphertext, box)) return {0, true, {}, {}};
        const auto opened = keys->openChunkInPlace(box, *length, id, text.packet.index);
        if (!opened || *opened > room) return {0, true, {}, {}};
        const auto failed = [] { return AppendedChunk{0, false, platform::fail(platform::failures::systemText(errno)), {}}; };
        if (!body->append(box + platform::crypto::kChaChaNonceBytes, *opened)) return failed();
        AppendedChunk appended{*opened, false, {}, {}};
        if (last && body->parts) {
            if (!body->parts->finish(body->fd)) return failed();
            appended.form = std::make_shared<const multipart::StagedMultipartForm>(body->parts->parser.finish(), file, body->parts->shift,
                                                                        body->parts->blockSize, contentType);
        }
        return appended;
    };
    QPointer<server::ApiServer> self(this);
    const AppendedChunk appended = co_await platform::runBlocking(work);
    if (!self) co_return;
    // The upload may have been pruned or failed meanwhile; then this chunk belongs to nothing.
    if (!directUploads.contains(*uploadID)) co_return refuse();
    state = directUploads.value(*uploadID);
    state.chunkInProgress = false;
    directUploads.insert(*uploadID, state);
    if (appended.refused) co_return refuse();
    if (appended.failure) co_return failDirectUpload(*uploadID, state, *appended.failure, connection);
    state.nextChunkIndex += 1;
    state.writtenBytes += appended.bytes;
    if (state.nextChunkIndex != state.manifest.chunkCount) {
        directUploads.insert(*uploadID, state);
        co_return sendJSONObject(200, QJsonObject{{QStringLiteral("accepted"), true}}, connection);
    }
    if (state.writtenBytes != state.manifest.byteCount) {
        co_return failDirectUpload(*uploadID, state, platform::Error(QStringLiteral("Die verschlüsselten Pairing-Daten konnten nicht gelesen werden.")),
                                   connection);
    }

    // Removed before the wait: a repeated last chunk finds no upload.
    directUploads.remove(*uploadID);
    if (!uploads.finish) co_return failDirectUpload(*uploadID, state, platform::Error(QStringLiteral("Ungültiger oder zu großer Datei-Upload.")), connection);
    QCoro::Task<platform::Expected<server::direct::UploadResult>> carrying =
        uploads.finish(state.manifest.method, state.manifest.path, state.manifest.headers, state.filePath, appended.form);
    const platform::Expected<server::direct::UploadResult> result = co_await carrying;
    if (!self) co_return;
    if (!result) co_return failDirectUpload(*uploadID, state, result.error(), connection);

    // The pairing may have gone while the request was carried out.
    const std::optional<server::direct::Pairing> current = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
    if (!current || !current->keys) {
        (void)platform::files::removeTree(state.directory);
        co_return sendError(401, QStringLiteral("unauthorized"), connection);
    }
    bool sealed = true;
    sendSealedEnvelope(200, *current, uploadEnvelope(state.manifest, result->body, result->status), false, connection, [&] { sealed = false; });
    if (!sealed) co_return failDirectUpload(*uploadID, state, platform::Error(QStringLiteral("Die Antwort konnte nicht verschlüsselt werden.")), connection);
    (void)platform::files::removeTree(state.directory);
}
