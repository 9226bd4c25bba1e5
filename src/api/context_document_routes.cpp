// Context documents of a recording's session: list, upload, the stored file, its text, delete.

#include "api/library_routes.h"
#include "api/uploads.h"

#include "store/library_store.h"
#include "library/context_documents.h"

#include <QFile>
#include <QStringDecoder>

namespace api {

namespace {

QUuid recordingID(const RouteContext& c) { return *c.uuid(QStringLiteral("id")); }
QUuid documentID(const RouteContext& c) { return *c.uuid(QStringLiteral("docID")); }

std::optional<QByteArray> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

QCoro::Task<RouteOutcome> listDocuments(RouteContext& c) {
    const QList<records::ContextDocumentPayload> documents = c.store()->contextDocuments(recordingID(c));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, documents);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> uploadDocument(RouteContext& c) {
    const auto reply = co_await uploadContextDocument(*c.store(), recordingID(c), c.request);
    QCoro::Task<void> releasing = server::ApiServer::removeStagedBody(c.request);
    co_await releasing;
    if (!reply) c.sendJSON(400, QJsonObject{{QStringLiteral("error"), reply.error().message}});
    else sendUploadReply(c, *reply);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> deleteDocument(RouteContext& c) {
    const auto deleted = library::saveContextDocumentDeletion(*c.store(), recordingID(c), documentID(c));
    if (sentStoreFailure(c, deleted)) co_return RouteOutcome::Handled;
    c.sendJSON(statusFor(*deleted), QJsonObject{{QStringLiteral("deleted"), true}});
    co_return RouteOutcome::Handled;
}

// The stored bytes, always as a download: the file came from the phone and must never be
// shown by a browser as a page of this server.
QCoro::Task<RouteOutcome> documentFile(RouteContext& c) {
    const auto file = library::contextDocumentFile(*c.store(), recordingID(c), documentID(c));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    const auto bytes = file ? readWholeFile(*file) : std::nullopt;
    if (!bytes) co_return RouteOutcome::Continue;
    const server::ResponseHeaders headers{{QStringLiteral("Content-Disposition"), QStringLiteral("attachment")},
                                          {QStringLiteral("X-Content-Type-Options"), QStringLiteral("nosniff")}};
    c.server.sendResponse(200, *bytes, QStringLiteral("application/octet-stream"), bytes->size(), headers, c.connection);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> documentContent(RouteContext& c) {
    const QUuid id = recordingID(c);
    const QUuid docID = documentID(c);
    std::optional<records::ContextDocumentPayload> document;
    for (const records::ContextDocumentPayload& candidate : c.store()->contextDocuments(id)) {
        if (candidate.id == docID) {
            document = candidate;
            break;
        }
    }
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!document) co_return RouteOutcome::Continue;
    QString text = document->extractedText.value_or(QString());
    const QString extension = document->extensionName.toLower();
    if (text.isEmpty() && (extension == QLatin1String("txt") || extension == QLatin1String("md") || extension == QLatin1String("markdown"))) {
        const auto file = library::contextDocumentFile(*c.store(), id, docID);
        if (const auto bytes = file ? readWholeFile(*file) : std::nullopt) {
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = decoder(*bytes);
            if (!decoder.hasError()) text = decoded;
        }
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("id"), idText(document->id)},
                                {QStringLiteral("originalName"), document->originalName},
                                {QStringLiteral("extension"), document->extensionName},
                                {QStringLiteral("mimeType"), document->mimeType},
                                {QStringLiteral("status"), document->status},
                                {QStringLiteral("extractedText"), text}});
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerContextDocumentRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/context-documents"), listDocuments);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/context-documents"), uploadDocument);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/recordings/{id}/context-documents/{docID}"), deleteDocument);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/context-documents/{docID}"), documentFile);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/context-documents/{docID}/file"), documentFile);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/context-documents/{docID}/content"), documentContent);
}

}  // namespace api
