// The queue of video-link imports as the phone sees it: a request adds a job, the two lists
// show the jobs as they wait, download, import, end imported or fail.

#include "api/library_routes.h"
#include "api/request_values.h"

#include "import/youtube_imports.h"
#include "platform/uuid.h"

namespace api {

namespace {

// Checks the body step by step and answers at the first failure, so nothing is queued until the
// URL, the date mode and the model list have passed. A missing body, URL or mode share one error
// code.
QCoro::Task<RouteOutcome> enqueueImport(RouteContext& c) {
    const auto object = c.strictJSONObjectBody();
    const auto invalid = [&c] { c.sendError(400, QStringLiteral("invalid_youtube_import")); };
    if (!object) {
        invalid();
        co_return RouteOutcome::Handled;
    }
    const auto url = body::string(*object, QStringLiteral("url"));
    const auto mode = body::string(*object, QStringLiteral("dateMode"));
    // The mode is matched exactly, letter case included: "uploaddate" is answered with 400.
    if (!url || !mode || (*mode != QLatin1String("currentDate") && *mode != QLatin1String("uploadDate"))) {
        invalid();
        co_return RouteOutcome::Handled;
    }
    const auto modelsValue = body::value(*object, QStringLiteral("transcriptionModels"));
    std::optional<QList<records::TranscriptionModelSelectionPayload>> models;
    // Without a value the selection stays unset and goes to the queue that way; a value that
    // cannot be read as a selection is refused instead of being treated as absent.
    if (modelsValue) {
        models = transcriptionModelSelection(modelsValue);
        if (!models) {
            c.sendError(400, QStringLiteral("invalid_transcription_models"));
            co_return RouteOutcome::Handled;
        }
    }
    const auto primary = body::string(*object, QStringLiteral("primaryTranscriptionModel"));
    // Only the two accepted names get this far, so whatever is not "uploadDate" is "currentDate".
    const auto dateMode = *mode == QLatin1String("uploadDate") ? records::YouTubeImportDateMode::uploadDate : records::YouTubeImportDateMode::currentDate;
    auto job = importing::YouTubeImports::of(*c.store()).enqueue(*url, dateMode, models, primary);
    if (!job) {
        // A refusal by the queue is answered with 400 as well, its message standing where the
        // checks above send a fixed code.
        c.sendError(400, job.errorMessage());
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(202, *job);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> listImports(RouteContext& c) {
    c.sendEncodable(200, importing::YouTubeImports::of(*c.store()).jobs());
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> oneImport(RouteContext& c) {
    const auto id = platform::uuid::parse(c.identifier);
    // An id that does not parse ends in the same 404 as one the queue does not know.
    const auto job = id ? importing::YouTubeImports::of(*c.store()).job(*id) : std::nullopt;
    if (!job) {
        c.sendError(404, QStringLiteral("youtube_import_not_found"));
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, *job);
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerVideoImportRoutes(RouteTable& table) {
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/import/youtube"), enqueueImport);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/import/youtube"), listImports);
    // The trailing slash keeps this path apart from the list's; oneImport takes its id from
    // c.identifier.
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/import/youtube/"), oneImport);
}

}  // namespace api
