// The six routes of the local-network listener. The server answers them itself; what they need of
// the library comes from here: the audio files the RPC offers as attachments, and the upload path
// that carries out a finished chunked upload.

#include "api/router.h"

#include "api/uploads.h"
#include "store/library_store.h"
#include "library/audio_files.h"

namespace api {

namespace {

QCoro::Task<platform::Expected<server::direct::UploadResult>> finishUpload(Router* router, QString method, QString path,
                                                                           QMap<QString, QString> headers, QString bodyFile,
                                                                           std::shared_ptr<const multipart::StagedMultipartForm> form) {
    QCoro::Task<platform::Expected<UploadReply>> carrying = router->handleUploadedRecording(method, path, headers, bodyFile, std::move(form));
    auto reply = co_await carrying;
    if (!reply) co_return reply.error();
    co_return server::direct::UploadResult{reply->status, reply->body};
}

QCoro::Task<platform::Status> finishMultipart(Router* router, QString bodyFile, QString boundary) {
    QCoro::Task<platform::Status> carrying = router->handleMultipartRecordingUpload(bodyFile, boundary);
    co_return co_await carrying;
}

// The router's upload path, as the channel takes it.
server::direct::UploadPath uploadPath(RouteContext& c) {
    Router* router = &c.router;
    return {isUploadTarget, [router](QString method, QString path, QMap<QString, QString> headers, QString bodyFile,
                                     std::shared_ptr<const multipart::StagedMultipartForm> form) {
                return finishUpload(router, std::move(method), std::move(path), std::move(headers), std::move(bodyFile), std::move(form));
            }};
}

}  // namespace

server::direct::UploadPath relayUploadPath(Router& owner, std::weak_ptr<const bool> alive) {
    Router* router = &owner;
    const auto gone = [] { return platform::Error(QStringLiteral("Die Mediathek ist nicht verfügbar.")); };
    server::direct::UploadPath path;
    path.accepts = isUploadTarget;
    path.finish = [router, alive, gone](QString method, QString path, QMap<QString, QString> headers, QString bodyFile,
                                        std::shared_ptr<const multipart::StagedMultipartForm> form)
        -> QCoro::Task<platform::Expected<server::direct::UploadResult>> {
        if (alive.expired()) return [](platform::Error e) -> QCoro::Task<platform::Expected<server::direct::UploadResult>> { co_return e; }(gone());
        return finishUpload(router, std::move(method), std::move(path), std::move(headers), std::move(bodyFile), std::move(form));
    };
    path.finishMultipartRecording = [router, alive, gone](QString bodyFile, QString boundary) -> QCoro::Task<platform::Status> {
        if (alive.expired()) return [](platform::Error e) -> QCoro::Task<platform::Status> { co_return e; }(gone());
        return finishMultipart(router, std::move(bodyFile), std::move(boundary));
    };
    return path;
}

namespace {

QCoro::Task<RouteOutcome> claim(RouteContext& c) {
    c.server.handleLocalPairingClaim(c.request, c.connection);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> revoke(RouteContext& c) {
    QCoro::Task<void> running = c.server.handleDirectRequest(c.request, c.connection);
    co_await running;
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> rpc(RouteContext& c) {
    store::LibraryStore* store = c.store();
    server::direct::AudioLookup audio = [store](const QUuid& id) -> std::optional<server::direct::AudioFile> {
        if (!store) return std::nullopt;
        const auto path = library::audioFilePath(*store, id);
        if (!path) return std::nullopt;
        return server::direct::AudioFile{*path, library::activeAudioVersionID(*store, id)};
    };
    QCoro::Task<void> running = c.server.dispatchDirectRPC(c.request, c.connection, std::move(audio));
    co_await running;
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> uploadStart(RouteContext& c) {
    QCoro::Task<void> running = c.server.startDirectUpload(c.request, c.connection, uploadPath(c));
    co_await running;
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> uploadChunk(RouteContext& c) {
    QCoro::Task<void> running = c.server.appendDirectUploadChunk(c.request, c.connection, uploadPath(c));
    co_await running;
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> attachmentChunk(RouteContext& c) {
    QCoro::Task<void> running = c.server.handleAttachmentChunk(c.request, c.connection);
    co_await running;
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerDirectChannelRoutes(RouteTable& table) {
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/direct/pair/claim"), claim);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/direct/pair/revoke"), revoke);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/direct/attachment/chunk"), attachmentChunk);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/direct/upload/start"), uploadStart);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/direct/upload/chunk"), uploadChunk);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/direct/rpc"), rpc);
}

}  // namespace api
