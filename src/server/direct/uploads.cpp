// Direct chunked uploads: a sealed manifest describes one of the four large uploads, its body
// arrives in sealed chunks of at most 3 MiB, in order, into a private folder; after the last chunk
// the request is carried out from the body file and its result sealed back.

#include "platform/errors.h"
#include "server/direct/sealed_request.h"

#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/logging.h"
#include "platform/uuid.h"
#include "server/staging.h"
#include "platform/failures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kInvalidManifest = QStringLiteral("invalid_direct_upload_manifest");
const QString kInvalidChunk = QStringLiteral("invalid_direct_upload_chunk");
const QMap<QString, QString> kJSONHeaders{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};

server::direct::DirectRelayRPCEnvelope uploadEnvelope(const server::direct::DirectLocalUploadManifest& manifest, QByteArray body, int status) {
    server::direct::DirectRelayRPCEnvelope envelope;
    envelope.correlationID = manifest.correlationID;
    envelope.method = manifest.method;
    envelope.path = manifest.path;
    envelope.headers = kJSONHeaders;
    envelope.responseHeaders = kJSONHeaders;
    envelope.body = std::move(body);
    envelope.status = status;
    return envelope;
}

platform::Status appendToFile(const QString& file, const QByteArray& data) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return platform::fail(platform::failures::systemText(errno));
    const bool written = platform::files::writeAll(fd, data.constData(), data.size());
    const int error = errno;
    if (::close(fd) != 0 || !written) return platform::fail(platform::failures::systemText(written ? errno : error));
    return {};
}

}  // namespace

void ApiServer::startDirectUpload(const HTTPRequest& request, server::ConnectionID connection, const server::direct::UploadPath& uploads) {
    const auto refuse = [&] { sendError(400, kInvalidManifest, connection); };
    pruneDirectTransfers();
    const auto opened = openSealedRequest(request, false);
    if (!opened) return refuse();
    if (!acceptDirectRequestID(opened->messageID, opened->pairing.sessionID)) return refuse();
    rememberPairedPeer(connection, opened->pairing.sessionID);
    const auto manifest = coding::decodeBytes<server::direct::DirectLocalUploadManifest>(opened->plaintext);
    if (!manifest) return refuse();
    if (manifest->byteCount < 1 || manifest->byteCount > server::direct::kLargestTransfer ||
        !uploads.accepts || !uploads.accepts(manifest->method, manifest->path, manifest->headers) ||
        manifest->chunkCount != (manifest->byteCount - 1) / server::direct::kChunkBytes + 1) {
        return refuse();
    }
    if (directUploads.size() >= server::direct::kMaximumOpenUploads || directUploads.contains(manifest->uploadID)) return refuse();

    const auto staged = server::createStagingFolder(QString::fromLatin1(server::direct::kUploadFolderPrefix));
    if (!staged) return sendError(500, QStringLiteral("direct_upload_staging_failed"), connection);
    ::close(staged->fd);
    directUploads.insert(manifest->uploadID, server::direct::UploadState{*manifest, staged->folder, staged->file, 0, 0,
                                                                          now().addSecs(server::direct::kTransferLifetimeSeconds)});
    sendJSONObject(200, QJsonObject{{QStringLiteral("accepted"), true}}, connection);
}

void ApiServer::failDirectUpload(const QUuid& uploadID, const server::direct::UploadState& state, const platform::Error& error,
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

QCoro::Task<void> ApiServer::appendDirectUploadChunk(HTTPRequest request, server::ConnectionID connection,
                                                     server::direct::UploadPath uploads) {
    const auto refuse = [&] { sendError(400, kInvalidChunk, connection); };
    const std::optional<server::direct::Pairing> pairing = pairingConfigurationProvider ? pairingConfigurationProvider() : std::nullopt;
    if (!pairing || !pairing->keys) co_return refuse();
    const auto packet = coding::decodeBytes<server::direct::UploadChunkPacket>(request.body);
    if (!packet || packet->sessionID != pairing->sessionID) co_return refuse();
    const auto uploadID = platform::uuid::parse(packet->uploadID);
    if (!uploadID || !directUploads.contains(*uploadID)) co_return refuse();
    server::direct::UploadState state = directUploads.value(*uploadID);
    // An expired upload stays until the next start prunes it; a chunk out of order changes nothing.
    if (state.expiresAt <= now() || packet->index != state.nextChunkIndex) co_return refuse();
    const auto box = platform::crypto::fromBase64url(packet->ciphertext);
    if (!box) co_return refuse();
    const auto plaintext = pairing->keys->openChunk(*box, *uploadID, packet->index);
    if (!plaintext || plaintext->size() > server::direct::kChunkBytes ||
        state.writtenBytes + plaintext->size() > state.manifest.byteCount) {
        co_return refuse();
    }

    if (auto appended = appendToFile(state.filePath, *plaintext); !appended) co_return failDirectUpload(*uploadID, state, appended.error(), connection);
    state.nextChunkIndex += 1;
    state.writtenBytes += plaintext->size();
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
    QPointer<ApiServer> self(this);
    if (!uploads.finish) co_return failDirectUpload(*uploadID, state, platform::Error(QStringLiteral("Ungültiger oder zu großer Datei-Upload.")), connection);
    QCoro::Task<platform::Expected<server::direct::UploadResult>> carrying =
        uploads.finish(state.manifest.method, state.manifest.path, state.manifest.headers, state.filePath);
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
