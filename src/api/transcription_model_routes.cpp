// The phone's management of the on-device speech models: the catalogue, each model's state on
// this computer with the running downloads, starting a download and removing an installed model.
// A download outlives its request; the router's model downloads (shared with the screens in the
// application) tell the status route how it goes.

#include "api/transcription_model_routes.h"

#include "api/router.h"
#include "library/processing_queue.h"
#include "store/library_store.h"
#include "transcription/catalogue.h"
#include "transcription/model_downloads.h"
#include "transcription/model_install.h"
#include "transcription/transcription_service.h"

#include <QJsonArray>
#include <algorithm>

using records::TranscriptionModelOption;

namespace api {

namespace svc = transcription;

namespace {

QCoro::Task<RouteOutcome> modelCatalogue(RouteContext& context) {
    QCoro::Task<QList<TranscriptionModelOption>> options = svc::modelOptions();
    const QList<TranscriptionModelOption> catalogue = co_await options;
    context.sendEncodable(200, catalogue);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> modelStatuses(RouteContext& context) {
    QPointer<server::ApiServer> server(&context.server);
    const bool measureSizes = context.modelDownloads().isIdle();
    QCoro::Task<QList<transcription::LocalTranscriptionModelStatus>> reading = svc::modelStatuses(measureSizes);
    const QList<transcription::LocalTranscriptionModelStatus> statuses = co_await reading;
    if (!server) co_return RouteOutcome::Handled;
    // The downloads are read now, after the wait.
    const svc::ModelDownloads& downloads = context.modelDownloads();
    QList<records::TranscriptionModelManagementStatus> out;
    for (const auto& status : statuses) out.append(downloads.managementStatus(status));
    context.sendEncodable(200, out);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> modelAction(RouteContext& context) {
    const QString modelID = context.param(QStringLiteral("modelID"));
    const QString action = context.param(QStringLiteral("action"));
    QCoro::Task<QList<TranscriptionModelOption>> options = svc::modelOptions();
    const QList<TranscriptionModelOption> catalogue = co_await options;
    const bool known = std::any_of(catalogue.cbegin(), catalogue.cend(), [&](const auto& o) { return o.id == modelID; });
    if (!known) {
        context.sendError(404, QStringLiteral("unknown_transcription_model"));
        co_return RouteOutcome::Handled;
    }
    svc::ModelDownloads& downloads = context.modelDownloads();
    const QString& method = context.request.method;
    if (method == QLatin1String("POST") && action == QLatin1String("download")) {
        const store::LibraryStore* store = context.store();
        const auto* queue = store ? library::processingQueue(*store) : nullptr;
        if (queue && queue->isRunning()) {
            context.sendError(409, QStringLiteral("transcription_in_progress"));
            co_return RouteOutcome::Handled;
        }
        if (downloads.isDownloading(modelID)) {
            context.sendError(409, QStringLiteral("model_download_in_progress"));
            co_return RouteOutcome::Handled;
        }
        if (const auto unavailable = svc::unavailableModelMessage(modelID)) {
            context.sendError(409, QStringLiteral("transcription_model_unavailable"), *unavailable);
            co_return RouteOutcome::Handled;
        }
        downloads.download(modelID);  // counts as downloading at once, then runs on by itself
        context.sendJSON(202, QJsonObject{{QStringLiteral("accepted"), true}});
        co_return RouteOutcome::Handled;
    }
    if (method == QLatin1String("DELETE") && action == QLatin1String("download")) {
        if (downloads.isDownloading(modelID)) {
            context.sendError(409, QStringLiteral("model_download_in_progress"));
            co_return RouteOutcome::Handled;
        }
        QPointer<server::ApiServer> server(&context.server);
        QCoro::Task<platform::Status> removal = svc::deleteModel(modelID);
        const platform::Status removed = co_await removal;
        if (!server) co_return RouteOutcome::Handled;
        if (removed) context.sendJSON(200, QJsonObject{{QStringLiteral("deleted"), true}});
        else context.sendJSON(500, QJsonObject{{QStringLiteral("error"), removed.errorMessage()}});
        co_return RouteOutcome::Handled;
    }
    co_return RouteOutcome::Continue;
}

}  // namespace

void registerTranscriptionModelRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/transcription-models"), modelCatalogue);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/transcription-models/status"), modelStatuses);
    table.handle(QStringLiteral("*"), QStringLiteral("/api/v1/transcription-models/{modelID}/{action}"), modelAction);
}

}  // namespace api
