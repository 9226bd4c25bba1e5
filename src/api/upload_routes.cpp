// The phone's uploads: the handlers of the three multipart uploads and of a session archive; the
// routes of a finished recording (a multipart form with the audio, an optional markers file and
// the metadata fields, answered 202 at once and then queued for processing) and of an archive
// import; and the entry points that carry out an upload from a body file that reached the
// application in pieces (direct chunked uploads, relayed uploads) with the same handlers.

#include "api/uploads.h"

#include "api/library_routes.h"
#include "api/request_values.h"
#include "backup/session/import.h"
#include "library/processing_queue.h"
#include "library/audio_versions.h"
#include "library/context_documents.h"
#include "library/uploads.h"
#include "platform/coding.h"
#include "platform/errors.h"
#include "platform/async.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "records/audio.h"
#include "server/multipart/multipart_request.h"
#include "server/multipart/streaming_parser.h"
#include "store/library_store.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <unistd.h>

using store::LibraryStore;

using server::HTTPRequest;

namespace api {

namespace {

QString invalidUploadText() { return QStringLiteral("Ungültiger oder zu großer Datei-Upload."); }
constexpr QLatin1StringView kMissingDocumentText{"Aufnahme oder Dokument fehlt."};
constexpr QLatin1StringView kMissingAudioText{"Audiodatei oder Metadaten fehlen."};
constexpr qint64 kLargestFinishedUpload = 524288000;
constexpr qint64 kLargestArchiveInMemory = 1048576000;

// A typed record as the reply body, dates as ISO 8601; "{}" when it cannot be encoded.
template <class T>
UploadReply encodedReply(int status, const T& value) {
    auto bytes = coding::encodeBytes(value);
    return UploadReply{status, bytes.ok() ? *bytes : QByteArray("{}")};
}

}  // namespace

QCoro::Task<platform::Expected<UploadReply>> uploadRecording(store::LibraryStore& store, const server::HTTPRequest& request) {
    const auto form = co_await parseMultipartRequest(request);
    if (!form) co_return form.error();
    QCoro::Task<platform::Expected<records::RecordingPayload>> storing = library::storeUploadedRecording(store, form->fields, form->files);
    const auto created = co_await storing;
    if (!created) co_return created.error();
    // A repeated upload hands back the stored recording unchanged; one that has gone on past
    // "uploaded" (queued, processed, failed) stays as it is instead of being processed again.
    const bool suppressed = request.path.contains(QLatin1String("process=false"));
    if (!suppressed && created->status == QLatin1String("uploaded")) library::enqueueForProcessing(store, created->id);
    const QJsonObject reply{{QStringLiteral("id"), idText(created->id)}, {QStringLiteral("status"), QStringLiteral("uploaded")}};
    co_return UploadReply{202, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
}

QCoro::Task<platform::Expected<UploadReply>> uploadReplacementAudio(store::LibraryStore& store, QUuid recordingID,
                                                                    const server::HTTPRequest& request) {
    const auto form = co_await parseMultipartRequest(request);
    if (!form) co_return form.error();
    const auto audio = form->files.constFind(QStringLiteral("audio"));
    const auto duration = parseDouble(form->fields.value(QStringLiteral("durationSeconds")));
    const auto startedAt = parseDate(form->fields.value(QStringLiteral("startedAt")));
    if (audio == form->files.constEnd() || !form->fields.contains(QStringLiteral("durationSeconds")) || !duration ||
        !form->fields.contains(QStringLiteral("startedAt")) || !startedAt) {
        co_return platform::invalidUpload(kMissingAudioText);
    }
    const QString markersText = form->fields.value(QStringLiteral("markers"), QStringLiteral("[]"));
    const auto markers = coding::decodeBytes<QList<records::MarkerPayload>>(markersText.toUtf8());
    if (!markers) co_return markers.error();
    // A part held in memory goes through a temporary "edited-audio-" file that the store
    // removes again whatever the outcome. A part in a file of its own is first moved into the
    // recordings folder and made durable there, on the work pool, and then becomes the version's
    // file by rename.
    // A length of the versions so far that only their files know is measured on the work pool.
    QPointer<store::LibraryStore> self(&store);
    const library::MeasuredDurations measured = co_await library::measureUnknownDurations(store, recordingID);
    if (!self) co_return platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar."));
    if (!audio->filePath) {
        const auto version = library::replaceAudioWithData(store, recordingID, audio->data, *startedAt, *markers, *duration, &measured);
        if (!version) co_return version.error();
        library::enqueueForProcessing(store, recordingID);
        co_return encodedReply(202, *version);
    }
    const QString beside = store::recordingsDirectory() + QStringLiteral("/replacement-audio");
    auto stage = [part = *audio, beside] {
        auto staged = part.stageBeside(beside, true);
        if (!staged) return platform::Expected<QString>(staged.error());
        ::close(std::exchange(staged->fd, -1));
        return platform::Expected<QString>(staged->path);
    };
    const auto staged = co_await platform::runBlocking(stage);
    if (!staged) co_return staged.error();
    if (!self) {
        platform::files::removeFile(*staged);
        co_return platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar."));
    }
    const auto version = library::replaceAudio(store, recordingID, *staged, *startedAt, *markers, *duration, true, &measured);
    if (QFileInfo::exists(*staged)) platform::files::removeFile(*staged);
    if (!version) co_return version.error();
    library::enqueueForProcessing(store, recordingID);
    co_return encodedReply(202, *version);
}

QCoro::Task<platform::Expected<UploadReply>> uploadContextDocument(store::LibraryStore& store, QUuid recordingID,
                                                                   const server::HTTPRequest& request) {
    const auto form = co_await parseMultipartRequest(request);
    if (!form) co_return form.error();
    const auto part = form->files.constFind(QStringLiteral("document"));
    if (part == form->files.constEnd()) co_return platform::invalidUpload(kMissingDocumentText);
    // The digest, the writing and the waits for the disk happen on the work pool; a part in a
    // file of its own is moved, not copied. Where that cannot be prepared, the document is
    // stored the plain way, with the errors it gives.
    QPointer<store::LibraryStore> self(&store);
    const QString beside = store::recordingsDirectory() + QStringLiteral("/context-document");
    auto prepare = [file = *part, beside] { return library::prepareContextDocument(file, beside, true); };
    auto prepared = co_await platform::runBlocking(prepare);
    if (!self) {
        if (prepared) platform::files::discardTemporary(prepared->staged);
        co_return platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar."));
    }
    const auto document = prepared ? library::addContextDocument(store, recordingID, *part, &*prepared)
                                   : library::addContextDocument(store, recordingID, *part);
    if (prepared && QFileInfo::exists(prepared->staged.path)) platform::files::removeFile(prepared->staged.path);
    if (!document) co_return document.error();
    if (prepared && document->has_value()) {
        const QString folder = library::contextFolderPath(recordingID);
        auto flush = [folder] { return platform::files::syncFolder(folder); };
        (void)co_await platform::runBlocking(flush);
    }
    if (!document->has_value()) co_return platform::invalidUpload(kMissingDocumentText);
    co_return encodedReply(201, **document);
}

QCoro::Task<platform::Expected<UploadReply>> uploadSessionArchive(store::LibraryStore& store, const server::HTTPRequest& request) {
    // A staged body is imported where it lies; the server removes it when the request ends.
    QCoro::Task<platform::Expected<backup::session::ArchiveImportResult>> import =
        request.bodyFilePath ? backup::session::importSessionArchive(store, *request.bodyFilePath)
                             : backup::session::importUploadedSessionArchive(store, request.body);
    const auto result = co_await import;
    if (!result) co_return result.error();
    co_return encodedReply(201, *result);
}

void sendUploadReply(const RouteContext& context, const UploadReply& reply) {
    context.server.sendResponse(reply.status, reply.body, QString::fromLatin1(server::kJSONContentType), context.connection);
}

// ---- Uploads finished from a body file ----------------------------------------------------

namespace {

std::optional<QUuid> subresourceRecordingID(const QString& path, const QString& subresource) {
    const QString cut = path.section(QLatin1Char('?'), 0, 0);
    const QStringList pieces = cut.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.size() != 5 || pieces[0] != QLatin1String("api") || pieces[1] != QLatin1String("v1") ||
        pieces[2] != QLatin1String("recordings") || pieces[4] != subresource) {
        return std::nullopt;
    }
    return platform::uuid::parse(pieces[3]);
}

// The request as the multipart parser expects it: lower-cased header names (the first of two
// that coincide wins), no body in memory, the body file and no upload slot.
server::HTTPRequest bodyFileRequest(const QString& method, const QString& path, const QMap<QString, QString>& headers, const QString& bodyFile) {
    server::HTTPRequest request;
    request.method = method;
    request.path = path;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QString name = it.key().toLower();
        if (!request.headers.contains(name)) request.headers.insert(name, it.value());
    }
    request.bodyFilePath = bodyFile;
    request.usesUploadSlot = false;
    return request;
}

}  // namespace

std::optional<QUuid> contextDocumentsRecordingID(const QString& path) {
    return subresourceRecordingID(path, QStringLiteral("context-documents"));
}

std::optional<QUuid> audioRecordingID(const QString& path) { return subresourceRecordingID(path, QStringLiteral("audio")); }

bool isUploadTarget(const QString& method, const QString& path, const QMap<QString, QString>& headers) {
    QString contentType;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
            contentType = it.value().toLower();
            break;
        }
    }
    const QString cut = path.section(QLatin1Char('?'), 0, 0);
    const bool multipart = contentType.contains(QLatin1String("multipart/form-data"));
    if (method == QLatin1String("POST") && cut == QLatin1String("/api/v1/recordings") && multipart) return true;
    if (method == QLatin1String("POST") && cut == QLatin1String("/api/v1/recordings/import") &&
        contentType.contains(QLatin1String("application/zip"))) {
        return true;
    }
    if (method == QLatin1String("POST") && contextDocumentsRecordingID(path) && multipart) return true;
    if (method == QLatin1String("PUT") && audioRecordingID(path) && multipart) return true;
    return false;
}

QCoro::Task<platform::Expected<UploadReply>> Router::handleUploadedRecording(QString method, QString path, QMap<QString, QString> headers,
                                                                            QString bodyFile, std::shared_ptr<const multipart::StagedMultipartForm> form) {
    if (!isUploadTarget(method, path, headers)) co_return platform::invalidUpload(invalidUploadText());
    const auto fileSize = platform::files::fileSize(bodyFile);
    const qint64 size = fileSize ? *fileSize - (form ? form->shift() : 0) : 0;
    if (size <= 0 || size > kLargestFinishedUpload) co_return platform::invalidUpload(invalidUploadText());

    store::LibraryStore* store = this->store();
    if (!store) co_return platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar."));

    // The calls are made apart from the co_await: GCC 12 mishandles temporaries inside co_await.
    server::HTTPRequest request = bodyFileRequest(method, path, headers, bodyFile);
    request.stagedForm = std::move(form);
    const QString cut = path.section(QLatin1Char('?'), 0, 0);
    if (method == QLatin1String("POST") && cut == QLatin1String("/api/v1/recordings/import")) {
        QCoro::Task<platform::Expected<UploadReply>> upload = uploadSessionArchive(*store, request);
        co_return co_await upload;
    }
    if (method == QLatin1String("POST")) {
        if (const auto recordingID = contextDocumentsRecordingID(path)) {
            QCoro::Task<platform::Expected<UploadReply>> upload = uploadContextDocument(*store, *recordingID, request);
            co_return co_await upload;
        }
        QCoro::Task<platform::Expected<UploadReply>> upload = uploadRecording(*store, request);
        co_return co_await upload;
    }
    QCoro::Task<platform::Expected<UploadReply>> upload = uploadReplacementAudio(*store, *audioRecordingID(path), request);
    co_return co_await upload;
}

QCoro::Task<platform::Status> Router::handleMultipartRecordingUpload(QString bodyFile, QString boundary) {
    store::LibraryStore* store = this->store();
    if (!store) co_return platform::fail(QStringLiteral("Die Mediathek ist nicht verfügbar."));
    server::HTTPRequest request;
    request.method = QStringLiteral("POST");
    request.path = QStringLiteral("/api/v1/recordings");
    request.headers.insert(QStringLiteral("content-type"), QStringLiteral("multipart/form-data; boundary=") + boundary);
    request.bodyFilePath = bodyFile;
    QCoro::Task<platform::Expected<UploadReply>> upload = uploadRecording(*store, request);
    const auto reply = co_await upload;
    if (!reply) co_return reply.error();
    co_return platform::Status();
}

// ---- The route of a finished recording -----------------------------------------------------

namespace {

QCoro::Task<RouteOutcome> recordingUpload(RouteContext& c) {
    const auto reply = co_await uploadRecording(*c.store(), c.request);
    QCoro::Task<void> releasing = server::ApiServer::removeStagedBody(c.request);
    co_await releasing;
    if (!reply) c.sendJSON(400, QJsonObject{{QStringLiteral("error"), reply.error().message}});
    else sendUploadReply(c, *reply);
    co_return RouteOutcome::Handled;
}

// Every failure of the import is the client's 400, a body in memory over the request limit 413.
QCoro::Task<RouteOutcome> sessionArchiveImport(RouteContext& c) {
    if (!c.request.bodyFilePath && c.request.body.size() > kLargestArchiveInMemory) {
        c.sendJSON(413, QJsonObject{{QStringLiteral("error"), backup::session::message::inputTooLarge}});
        co_return RouteOutcome::Handled;
    }
    const auto reply = co_await uploadSessionArchive(*c.store(), c.request);
    QCoro::Task<void> releasing = server::ApiServer::removeStagedBody(c.request);
    co_await releasing;
    if (!reply) c.sendJSON(400, QJsonObject{{QStringLiteral("error"), reply.error().message}});
    else sendUploadReply(c, *reply);
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerUploadRoutes(RouteTable& table) {
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings"), recordingUpload);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/import"), sessionArchiveImport);
}

}  // namespace api
