// Reprocessing one recording and its history: transcribing it again, recognising its speakers
// again, its stored versions (list, one, restore, delete) and its processing log. The routes only
// prepare and queue the work and answer at once; the processing itself runs later in the queue.

#include "api/library_routes.h"
#include "api/request_values.h"

#include "library/processing_queue.h"
#include "library/versions.h"
#include "processing/progress.h"
#include "processing/rerecognition.h"
#include "processing/speaker_edits.h"
#include "store/library_store.h"

namespace api {

namespace {

QUuid recordingID(const RouteContext& c) { return *c.uuid(QStringLiteral("id")); }
QUuid versionID(const RouteContext& c) { return *c.uuid(QStringLiteral("versionID")); }

QCoro::Task<RouteOutcome> transcribeAgain(RouteContext& c) {
    const QUuid id = recordingID(c);
    store::LibraryStore& store = *c.store();
    // Without the audio there is nothing to transcribe: the body's settings are not stored either.
    const auto r = store.recording(id);
    if (sentStoreFailure(c, r)) co_return RouteOutcome::Handled;
    if (r && r->audioPermanentlyDeleted().value_or(false)) {
        c.sendError(409, QStringLiteral("audio_permanently_deleted"),
                    QStringLiteral("Eine Neutranskription ist nicht möglich, weil das Audio dauerhaft gelöscht wurde."));
        co_return RouteOutcome::Handled;
    }
    const QJsonObject object = c.jsonObjectBody();
    processing::applyTranscriptionSettings(store, id, body::stringMap(object, QStringLiteral("speakerNames")),
                                           transcriptionModelSelection(body::value(object, QStringLiteral("transcriptionModels"))),
                                           body::string(object, QStringLiteral("primaryTranscriptionModel")));
    // Only the addressed recording is queued, even when the settings went to its whole session.
    library::enqueueForProcessing(store, id);
    c.sendJSON(202, QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("status"), QStringLiteral("processing")}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> versions(RouteContext& c) {
    const auto versions = library::versions(*c.store(), recordingID(c));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, versions);
    co_return RouteOutcome::Handled;
}

// A version that does not exist is not answered here: the chain ends in its 404.
QCoro::Task<RouteOutcome> version(RouteContext& c) {
    const auto found = library::version(*c.store(), recordingID(c), versionID(c));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!found) co_return RouteOutcome::Continue;
    c.sendEncodable(200, *found);
    co_return RouteOutcome::Handled;
}

// The reply says whether the version went; a refusal never claims it did.
QCoro::Task<RouteOutcome> deleteVersion(RouteContext& c) {
    const auto deleted = c.store()->saveVersionDeletion(recordingID(c), versionID(c));
    if (sentStoreFailure(c, deleted)) co_return RouteOutcome::Handled;
    c.sendJSON(statusFor(*deleted), QJsonObject{{QStringLiteral("deleted"), *deleted}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> restoreVersion(RouteContext& c) {
    const auto restored = c.store()->saveVersionRestore(recordingID(c), versionID(c));
    if (sentStoreFailure(c, restored)) co_return RouteOutcome::Handled;
    c.sendJSON(statusFor(*restored), QJsonObject{{QStringLiteral("restored"), *restored}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> processingLog(RouteContext& c) {
    const auto log = processing::processingLogPayload(*c.store(), recordingID(c));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!log) c.sendError(404, QStringLiteral("not_found"));
    else c.sendEncodable(200, *log);
    co_return RouteOutcome::Handled;
}

// The recognition runs on by itself after the reply; transcript and summary stay as they are.
QCoro::Task<RouteOutcome> recogniseSpeakersAgain(RouteContext& c) {
    const QUuid id = recordingID(c);
    if (const auto started = processing::startSpeakerRerecognition(*c.store(), id); !started) {
        c.sendError(409, QStringLiteral("speaker_reanalysis_unavailable"), started.errorMessage());
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(202, QJsonObject{{QStringLiteral("id"), idText(id)},
                                {QStringLiteral("status"), QStringLiteral("processing")},
                                {QStringLiteral("processingPhase"), QStringLiteral("diarizing")}});
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerProcessingRoutes(RouteTable& table) {
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/transcribe"), transcribeAgain);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/reanalyze-speakers"), recogniseSpeakersAgain);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/versions"), versions);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/versions/{versionID}"), version);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/recordings/{id}/versions/{versionID}"), deleteVersion);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/versions/{versionID}/restore"), restoreVersion);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/processing-log"), processingLog);
}

}  // namespace api
