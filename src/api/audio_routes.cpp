// A recording's audio over the API: download (or only its head), replacement by an uploaded
// file, the stored audio versions and switching back to one, retention of the audio, the
// Markdown export of notes or the detailed summary, and the session archive of its session.

#include "api/library_routes.h"
#include "api/reply_bodies.h"
#include "api/uploads.h"
#include "backup/session/export.h"

#include "library/processing_queue.h"
#include "library/audio_files.h"
#include "library/audio_versions.h"
#include "library/markdown_export.h"
#include "platform/coding.h"
#include "records/audio.h"
#include "store/library_store.h"

#include <QFileInfo>
#include <QPointer>

using store::LibraryStore;

namespace api {

namespace {

QUuid recordingID(const RouteContext& c) { return *c.uuid(QStringLiteral("id")); }

// Replacing and restoring audio: the store's refusal decides the status by what it says.
int statusForAudioFailure(const QString& description) {
    if (description.contains(QLatin1String("gerade verarbeitet"), Qt::CaseInsensitive)) return 409;
    if (description.contains(QLatin1String("nicht gefunden"), Qt::CaseInsensitive)) return 404;
    return 400;
}

void sendAudioFailure(const RouteContext& c, const QString& description) {
    c.sendJSON(statusForAudioFailure(description), QJsonObject{{QStringLiteral("error"), description}});
}

QCoro::Task<RouteOutcome> audioFile(RouteContext& c) {
    const QUuid id = recordingID(c);
    const auto file = library::audioFilePath(*c.store(), id);
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    const QFileInfo info(file.value_or(QString()));
    if (!file || !info.isFile()) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    // The file's content decides over its name: a WAVE file stored as ".m4a" is served as WAV.
    const records::AudioResponseHeaders audio = records::audioResponseHeaders(*file);
    const QString& contentType = audio.contentType;
    server::ResponseHeaders headers = audioVersionHeader(library::activeAudioVersionID(*c.store(), id)).value_or(server::ResponseHeaders());
    headers.append({QStringLiteral("X-Audio-File-Extension"), audio.fileExtension});
    if (c.request.method == QLatin1String("HEAD")) {
        c.server.sendResponse(200, QByteArray(), contentType, info.size(), headers, c.connection);
    } else {
        c.server.sendFileResponse(200, *file, contentType, headers, std::nullopt, c.connection);
    }
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> replaceAudio(RouteContext& c) {
    const auto reply = co_await uploadReplacementAudio(*c.store(), recordingID(c), c.request);
    QCoro::Task<void> releasing = server::ApiServer::removeStagedBody(c.request);
    co_await releasing;
    if (!reply) sendAudioFailure(c, reply.error().message);
    else sendUploadReply(c, *reply);
    co_return RouteOutcome::Handled;
}

// The store, when it is still there after a wait.
store::LibraryStore* storeAfterWait(RouteContext& c, const QPointer<store::LibraryStore>& store) {
    if (!store) c.sendError(503, QStringLiteral("library_unavailable"), QStringLiteral("Die Mediathek ist nicht verfügbar."));
    return store.data();
}

QCoro::Task<RouteOutcome> audioVersions(RouteContext& c) {
    // A length that only the file knows is measured on the work pool, so this request never
    // opens the audio library on the main thread.
    QPointer<store::LibraryStore> store(c.store());
    const library::MeasuredDurations measured = co_await library::measureUnknownDurations(*c.store(), recordingID(c));
    if (!storeAfterWait(c, store)) co_return RouteOutcome::Handled;
    const auto versions = library::audioVersions(*store, recordingID(c), &measured);
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!versions) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, *versions);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> restoreAudioVersion(RouteContext& c) {
    const QUuid id = recordingID(c);
    QPointer<store::LibraryStore> store(c.store());
    const library::MeasuredDurations measured = co_await library::measureUnknownDurations(*c.store(), id);
    if (!storeAfterWait(c, store)) co_return RouteOutcome::Handled;
    const auto version = library::activateAudioVersion(*store, id, *c.uuid(QStringLiteral("versionID")), &measured);
    if (!version) {
        sendAudioFailure(c, version.error().message);
        co_return RouteOutcome::Handled;
    }
    library::enqueueForProcessing(*store, id);
    c.sendEncodable(202, *version);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> audioRetention(RouteContext& c) {
    const QUuid id = recordingID(c);
    if (const platform::Status cleaned = library::cleanUpAudio(*c.store(), id); !cleaned) {
        if (sentReadFailure(c)) co_return RouteOutcome::Handled;
        if (cleaned.error().code == QLatin1String("not_found")) {
            c.sendError(404, QStringLiteral("not_found"));
        } else {
            c.sendError(500, QStringLiteral("audio_retention_failed"),
                        QStringLiteral("Das Audio der Aufnahme konnte nicht gelöscht oder die Änderung nicht gespeichert werden."));
        }
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(202, QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("deletionScheduled"), true}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> exportMarkdown(RouteContext& c) {
    const auto request = c.decodeBody<records::MarkdownExportRequest>();
    if (!request) {
        c.sendJSON(409, QJsonObject{{QStringLiteral("error"), request.error().message}});
        co_return RouteOutcome::Handled;
    }
    const auto result = library::exportMarkdown(*c.store(), recordingID(c), request->kind);
    if (!result) {
        c.sendJSON(409, QJsonObject{{QStringLiteral("error"), result.error().message}});
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, *result);
    co_return RouteOutcome::Handled;
}

// Whether the stored Markdown export folder can be resolved and used.
QCoro::Task<RouteOutcome> markdownExportStatus(RouteContext& c) {
    c.sendJSON(200, QJsonObject{{QStringLiteral("configured"), library::markdownExportFolderStatus()}});
    co_return RouteOutcome::Handled;
}

// The retention rule applied to the recordings processed already.
QCoro::Task<RouteOutcome> applyAudioRetentionToExisting(RouteContext& c) {
    const auto updated = library::cleanUpAudioOfCompletedRecordings(*c.store());
    if (!updated) {
        c.sendError(500, QStringLiteral("audio_retention_failed"), updated.error().message);
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("updated"), *updated}});
    co_return RouteOutcome::Handled;
}

// The session archive of the recording's session as the body; its temporary folder goes when
// the connection closes. Every failure of the export is 404.
QCoro::Task<RouteOutcome> exportSessionArchive(RouteContext& c) {
    QCoro::Task<platform::Expected<QString>> exported = backup::session::exportSessionArchive(*c.store(), recordingID(c));
    const auto archive = co_await exported;
    if (!archive && sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!archive) {
        c.sendJSON(404, QJsonObject{{QStringLiteral("error"), archive.error().message}});
        co_return RouteOutcome::Handled;
    }
    c.server.sendFileResponse(200, *archive, QStringLiteral("application/zip"), {}, QFileInfo(*archive).absolutePath(), c.connection);
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerAudioRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/markdown-export/status"), markdownExportStatus);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/audio-retention/apply-existing"), applyAudioRetentionToExisting);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/audio"), audioFile);
    table.handle(QStringLiteral("HEAD"), QStringLiteral("/api/v1/recordings/{id}/audio"), audioFile);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/recordings/{id}/audio"), replaceAudio);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/audio-versions"), audioVersions);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/audio-versions/{versionID}/restore"), restoreAudioVersion);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/audio-retention"), audioRetention);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/export-markdown"), exportMarkdown);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/export"), exportSessionArchive);
}

}  // namespace api
