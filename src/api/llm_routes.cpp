// The API's language-model routes: the account sign-in status, the selectable models, the default
// model, the recording kinds with generated instructions, and the system summary rules.

#include "api/library_routes.h"
#include "api/router.h"
#include "llm/codex_oauth.h"
#include "llm/llm_service.h"
#include "platform/text.h"
#include "store/library_store.h"

using llm::LlmService;

namespace api {

namespace {

// A field of the body only when it is a JSON string.
std::optional<QString> stringField(const QJsonObject& body, const char* key) {
    // A missing key gives an undefined value, so it ends as nullopt just like a number or null.
    const QJsonValue v = body.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// Puts the readable message itself under "error", with no separate code, unlike the replies of
// sendStoreFailure. A client of these routes cannot match on a fixed code here.
void sendMessage(const RouteContext& c, int status, const QString& message) {
    c.sendJSON(status, QJsonObject{{QStringLiteral("error"), message}});
}

QCoro::Task<RouteOutcome> signInStatus(RouteContext& c) {
    c.sendEncodable(200, llm::CodexOAuth::shared().statusText());
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> selectableModels(RouteContext& c) {
    // The handler is suspended until the refresh finishes. It holds the context only by reference,
    // so the context must outlive that wait. A refresh without a result is answered with 503 and
    // its message.
    auto catalogue = co_await llm::LlmService::shared().refreshModelCatalogue();
    if (!catalogue) sendMessage(c, 503, catalogue.errorMessage());
    else c.sendEncodable(200, *catalogue);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> defaultModel(RouteContext& c) {
    const auto model = llm::LlmService::selectedCodexModel();
    // Having no model chosen is a normal state with its own code. The reasoning effort is looked
    // up only once a model is known, and the two are sent together.
    if (!model) {
        c.sendError(404, QStringLiteral("llm_default_not_configured"));
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, llm::LlmSelectionPayload{*model, llm::LlmService::selectedReasoningEffort()});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setDefaultModel(RouteContext& c) {
    const QJsonObject body = c.jsonObjectBody();
    const std::optional<QString> model = stringField(body, "model");
    // Only a missing or non-string model is refused here. An empty string still reaches
    // validateSelection, whose refusal is also a 400 but carries a message instead of this code.
    if (!model) {
        c.sendError(400, QStringLiteral("invalid_llm_default"));
        co_return RouteOutcome::Handled;
    }
    // The effort is optional: left out or not a string, it is passed on as absent and not refused.
    const std::optional<QString> effort = stringField(body, "reasoningEffort");
    const QString requested = *model;
    // The handler stores nothing itself; this is its only call to the service, and the reply
    // carries the selection that comes back, not the texts the client sent.
    auto chosen = co_await llm::LlmService::shared().validateSelection(requested, effort);
    if (!chosen) sendMessage(c, 400, chosen.errorMessage());
    else c.sendEncodable(200, *chosen);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> listRecordingKinds(RouteContext& c) {
    const QList<store::RecordingKind> kinds = c.store()->recordingKinds(true);
    // Asked after the read and before the reply, so that a list of kinds cut short by a failed
    // fetch is not sent as complete.
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, kinds);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> systemSummaryRules(RouteContext& c) {
    c.sendEncodable(200, c.store()->systemSummaryRules());
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setSystemSummaryRules(RouteContext& c) {
    const std::optional<QString> instructions = stringField(c.jsonObjectBody(), "instructions");
    // The presence test must stay first, as it guards the dereference after it. An empty text is
    // accepted, and exactly 100000 graphemes still pass while 100001 get 400.
    if (!instructions || platform::text::graphemeCount(*instructions) > 100000) {
        c.sendError(400, QStringLiteral("invalid_system_summary_rules"));
        co_return RouteOutcome::Handled;
    }
    // Replies with what the store returns from the call, not with the text of the request.
    c.sendEncodable(200, c.store()->setSystemSummaryRules(*instructions));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> generateKindInstructions(RouteContext& c) {
    const QJsonObject body = c.jsonObjectBody();
    const QString title = stringField(body, "title").value_or(QString());
    // The fallback makes this optional always hold a value: a missing model arrives at the service
    // as an empty string, whereas a missing effort arrives as absent.
    const std::optional<QString> model = stringField(body, "model").value_or(QString());
    const std::optional<QString> effort = stringField(body, "reasoningEffort");
    // The title is not checked here, so an empty one goes to the service too. Any error that comes
    // back is answered with 503, whatever its cause.
    auto instructions = co_await llm::LlmService::shared().generateRecordingKindInstructions(title, model, effort);
    if (!instructions) sendMessage(c, 503, instructions.errorMessage());
    else c.sendJSON(200, QJsonObject{{QStringLiteral("instructions"), *instructions}});
    co_return RouteOutcome::Handled;
}

// Shared end of creating, changing and deleting a kind. The caller chooses the success status, 201
// for a creation and 200 otherwise, while each failure becomes 409 with the store's message, an
// unknown kind included if the store reports it as an error.
void sendKind(const RouteContext& c, int status, const platform::Expected<store::RecordingKind>& kind) {
    if (!kind) sendMessage(c, 409, kind.errorMessage());
    else c.sendEncodable(status, *kind);
}

QCoro::Task<RouteOutcome> createRecordingKind(RouteContext& c) {
    const QJsonObject body = c.jsonObjectBody();
    // Missing fields become empty strings and are not checked here; a refusal by the store reaches
    // the client through sendKind.
    sendKind(c, 201, c.store()->createRecordingKind(stringField(body, "title").value_or(QString()),
                                                    stringField(body, "instructions").value_or(QString())));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> updateRecordingKind(RouteContext& c) {
    const QJsonObject body = c.jsonObjectBody();
    // A field left out reaches the store as an empty string, the same as one sent empty. The
    // kind's id is passed as plain text and is not parsed as a UUID, unlike the ids of lists and
    // location rules.
    sendKind(c, 200, c.store()->updateRecordingKind(c.param(QStringLiteral("kindID")), stringField(body, "title").value_or(QString()),
                                                    stringField(body, "instructions").value_or(QString())));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> deleteRecordingKind(RouteContext& c) {
    // The store hands back a kind on success, so the reply to a deletion carries that kind rather
    // than a "deleted" flag.
    sendKind(c, 200, c.store()->deleteRecordingKind(c.param(QStringLiteral("kindID"))));
    co_return RouteOutcome::Handled;
}

}  // namespace

// Not among the calls in registerLibraryRoutes, so these routes exist only if this function is
// called on its own. The fixed path generate-instructions is a POST while the {kindID} patterns
// take PATCH and DELETE, so the two do not compete for a request.
void registerLanguageModelRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/codex-auth/status"), signInStatus);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/codex-models"), selectableModels);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/settings/llm-default"), defaultModel);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/settings/llm-default"), setDefaultModel);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recording-kinds"), listRecordingKinds);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/settings/system-summary-rules"), systemSummaryRules);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/settings/system-summary-rules"), setSystemSummaryRules);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recording-kinds/generate-instructions"), generateKindInstructions);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recording-kinds"), createRecordingKind);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recording-kinds/{kindID}"), updateRecordingKind);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/recording-kinds/{kindID}"), deleteRecordingKind);
}

}  // namespace api
