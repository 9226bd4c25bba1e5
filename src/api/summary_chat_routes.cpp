// The language-model work on one recording: its summary model, summarising it again, a task or
// appointment from a summary passage, the topics at its markers, its chat, and the other
// recordings whose summaries serve as context. The generating routes keep the request open while
// the model answers; the rest answer at once.

#include "api/library_routes.h"
#include "library/field_edits.h"
#include "llm/llm_service.h"
#include "llm/store_chat.h"
#include "llm/store_marker_topics.h"
#include "llm/store_resummary.h"
#include "llm/store_summary_actions.h"
#include "llm/store_summary_context.h"
#include "processing/speaker_edits.h"
#include "store/library_store.h"

#include "platform/coding.h"
#include "platform/numbers.h"
#include "platform/uuid.h"

using llm::LlmService;

namespace api {

namespace {

// Needs a path id that has yielded a UUID, since the optional is dereferenced without a check.
// Every route registered below has {id} in its path.
QUuid recordingID(const RouteContext& c) { return *c.uuid(QStringLiteral("id")); }

// {"error": <the operation's own German description>}
void sendFailure(const RouteContext& c, int status, const QString& message) { c.sendJSON(status, QJsonObject{{QStringLiteral("error"), message}}); }

// An edit the store could not read or save for answers that failure, never "not found".
void sendUpdated(const RouteContext& c, const platform::Expected<bool>& updated) {
    // Has to come first: the boolean below exists only when the store reported no failure.
    if (sentStoreFailure(c, updated)) return;
    c.sendJSON(statusFor(*updated), QJsonObject{{QStringLiteral("updated"), *updated}});
}

// Saves the choice of model for one recording. With a model, the model and the effort are checked
// against the current catalogue before anything is saved; without one, only a return to the global
// default is accepted.
QCoro::Task<RouteOutcome> setSummaryConfiguration(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const auto model = body::string(object, QStringLiteral("model"));
    const auto effort = body::string(object, QStringLiteral("reasoningEffort"));
    // Comparing the optional with true makes a missing field count the same as false.
    const bool useGlobal = body::boolean(object, QStringLiteral("useGlobalDefault")) == true;
    const QUuid id = recordingID(c);
    if (!model) {
        // This path does not ask for the catalogue, so a recording can go back to the global
        // default even when the model list is unavailable.
        if (!useGlobal) c.sendError(400, QStringLiteral("invalid_summary_configuration"));
        else sendUpdated(c, library::saveSummaryModelOverride(*c.store(), id, std::nullopt, effort, true));
        co_return RouteOutcome::Handled;
    }
    // A list that cannot be fetched gives 503, apart from the 400 for a model that is not in it,
    // so the client can tell a temporary state from a wrong choice.
    const auto catalogue = co_await llm::LlmService::shared().refreshModelCatalogue();
    if (!catalogue) {
        c.sendError(503, QStringLiteral("model_list_unavailable"));
        co_return RouteOutcome::Handled;
    }
    const auto entry = std::find_if(catalogue->cbegin(), catalogue->cend(), [&](const llm::CodexModelPayload& m) { return m.id == *model; });
    if (entry == catalogue->cend()) {
        c.sendError(400, QStringLiteral("model_unavailable"));
        co_return RouteOutcome::Handled;
    }
    // The effort is optional and is checked only against the chosen model's own levels. If that
    // model lists low and high, medium is refused even if another model offers it.
    if (effort && std::none_of(entry->reasoningLevels.cbegin(), entry->reasoningLevels.cend(),
                               [&](const llm::CodexReasoningLevelPayload& level) { return level.id == *effort; })) {
        c.sendError(400, QStringLiteral("reasoning_level_unavailable"));
        co_return RouteOutcome::Handled;
    }
    sendUpdated(c, library::saveSummaryModelOverride(*c.store(), id, model, effort, useGlobal));
    co_return RouteOutcome::Handled;
}

// Applies the settings sent along and then generates. The generation gets only the store, the
// service and the id, so the edits have to be in the store before it starts.
QCoro::Task<RouteOutcome> regenerateSummary(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const QUuid id = recordingID(c);
    store::LibraryStore& store = *c.store();
    if (const auto instructions = body::string(object, QStringLiteral("summaryInstructions"))) {
        library::setSummaryInstructions(store, id, instructions);
    }
    if (const auto language = body::string(object, QStringLiteral("summaryLanguage"))) {
        library::TranscriptionSettingsChange change;
        // Only the language is set in the change; its other fields keep their initial state.
        change.summaryLanguage = language;
        library::setTranscriptionSettings(store, id, change);
    }
    if (const auto names = body::stringMap(object, QStringLiteral("speakerNames"))) {
        processing::applyTranscriptionSettings(store, id, names, std::nullopt, std::nullopt);
    }
    // Unlike the edits above, this runs on every request. Without the fields it receives two empty
    // optionals and false.
    library::setSummaryModelOverride(store, id, body::string(object, QStringLiteral("codexModel")),
                                     body::string(object, QStringLiteral("codexReasoningEffort")),
                                     body::boolean(object, QStringLiteral("useGlobalDefault")).value_or(false));
    const auto summary = co_await llm::regenerateSummary(store, llm::LlmService::shared(), id);
    if (!summary) sendFailure(c, 400, summary.errorMessage());
    else c.sendJSON(200, QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("status"), QStringLiteral("completed")}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> createSummaryAction(RouteContext& c) {
    // The decoded request lives in the coroutine frame, so its texts and sources remain available
    // while the model answers.
    auto request = c.decodeBody<llm::SummaryActionGenerationRequest>();
    if (!request) {
        sendFailure(c, 400, request.errorMessage());
        co_return RouteOutcome::Handled;
    }
    const auto item = co_await llm::createSummaryAction(*c.store(), llm::LlmService::shared(), recordingID(c), request->itemType,
                                                        request->selectedText, request->versionID, request->sources);
    if (!item) sendFailure(c, 400, item.errorMessage());
    else c.sendEncodable(201, *item);
    co_return RouteOutcome::Handled;
}

// Takes nothing from the body; the work starts from the stored recording alone.
QCoro::Task<RouteOutcome> evaluateMarkerTopics(RouteContext& c) {
    const auto topics = co_await llm::evaluateMarkerTopics(*c.store(), llm::LlmService::shared(), recordingID(c));
    if (!topics) sendFailure(c, 400, topics.errorMessage());
    else c.sendEncodable(200, *topics);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> chatMessages(RouteContext& c) {
    const auto messages = llm::chatMessages(*c.store(), recordingID(c));
    // The list carries no error of its own, so without this check a failed read could pass for an
    // empty chat.
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, messages);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> askChat(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const QUuid id = recordingID(c);
    // Looked up before the model is asked, so an unknown recording gives 404 at once instead of
    // the 400 used for a failed answer. A store failure is separated out first; after that, an
    // empty result means the recording does not exist.
    const auto stored = c.store()->recording(id);
    if (sentStoreFailure(c, stored)) co_return RouteOutcome::Handled;
    if (!stored) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    const auto question = body::string(object, QStringLiteral("question"));
    // A missing question is passed on as empty text, not refused here; any error that askChat
    // returns is answered with 400.
    const auto messages = co_await llm::askChat(*c.store(), llm::LlmService::shared(), id, question.value_or(QString()),
                                                body::string(object, QStringLiteral("codexModel")),
                                                body::string(object, QStringLiteral("codexReasoningEffort")));
    if (!messages) {
        sendFailure(c, 400, messages.errorMessage());
        co_return RouteOutcome::Handled;
    }
    // The job id names nothing stored: the answer is complete when the reply is sent.
    const records::ChatAnswerResponsePayload reply{platform::uuid::toText(platform::uuid::make()), *messages};
    // Encoded before anything is sent, so a failure can still be answered with its own 500. The
    // finished bytes then go directly to the server.
    const auto bytes = coding::encodeBytes(reply);
    if (!bytes) {
        c.sendError(500, QStringLiteral("chat_response_encoding_failed"));
        co_return RouteOutcome::Handled;
    }
    c.server.sendResponse(202, *bytes, QString::fromLatin1(server::kJSONContentType), c.connection);
    co_return RouteOutcome::Handled;
}

// A decimal integer with an optional sign; anything else gives the fallback.
qint64 decimalQuery(const RouteContext& c, const QString& name, qint64 fallback) {
    // A missing parameter and an unreadable one end the same way: with a fallback of 50, limit=20
    // gives 20, while limit=abc and no limit both give 50.
    const auto text = c.query(name);
    if (!text) return fallback;
    return platform::numbers::parseInteger(*text).value_or(fallback);
}

QCoro::Task<RouteOutcome> summaryContextCandidates(RouteContext& c) {
    const QString query = c.query(QStringLiteral("q")).value_or(QString());
    // Without paging parameters the search starts at offset 0 with a limit of 50; a missing q
    // becomes an empty search text.
    const auto candidates = llm::summaryContextCandidates(*c.store(), recordingID(c), query, decimalQuery(c, QStringLiteral("offset"), 0),
                                                          decimalQuery(c, QStringLiteral("limit"), 50));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, candidates);
    co_return RouteOutcome::Handled;
}

// Keeps the order and any duplicates; an empty list gives an empty JSON array.
QJsonArray idArray(const QList<QUuid>& ids) {
    QJsonArray array;
    for (const QUuid& id : ids) array.append(idText(id));
    return array;
}

QCoro::Task<RouteOutcome> summaryContextReferences(RouteContext& c) {
    const QList<QUuid> ids = llm::selectedSummaryContextIDs(*c.store(), recordingID(c));
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    sendJSONArray(c, 200, idArray(ids));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setSummaryContextReferences(RouteContext& c) {
    const auto texts = body::stringArray(c.jsonObjectBody(), QStringLiteral("recordingIDs"));
    QList<QUuid> ids;
    // More than 500 entries refuse the request. When the list is missing, valid is false and the
    // loop condition stops before it touches texts.
    bool valid = texts && texts->size() <= 500;
    // All or nothing: with a bad second id out of three, the loop ends after i = 1, the collected
    // id is dropped and nothing is saved. An empty array is valid and is saved as an empty
    // selection.
    for (qsizetype i = 0; valid && i < texts->size(); ++i) {
        const auto id = platform::uuid::parse(texts->at(i));
        if (!id) valid = false;
        else ids.append(*id);
    }
    if (!valid) {
        c.sendError(400, QStringLiteral("invalid_summary_context_references"));
        co_return RouteOutcome::Handled;
    }
    const auto stored = llm::saveSummaryContextReferences(*c.store(), recordingID(c), ids);
    if (sentStoreFailure(c, stored)) co_return RouteOutcome::Handled;
    const bool updated = *stored;
    // A result of false gives 400 here instead of the default status. The ids are those parsed
    // from the request, not read back from the store, and they are sent in either case.
    c.sendJSON(statusFor(updated, 400), QJsonObject{{QStringLiteral("updated"), updated}, {QStringLiteral("recordingIDs"), idArray(ids)}});
    co_return RouteOutcome::Handled;
}

}  // namespace

// The context references have a GET and a PUT on one path: the first returns a bare array of ids,
// the second an object with the ids and the outcome.
void registerSummaryChatRoutes(RouteTable& table) {
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}/summary-configuration"), setSummaryConfiguration);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/regenerate-summary"), regenerateSummary);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/summary-actions"), createSummaryAction);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/marker-topics"), evaluateMarkerTopics);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/chat"), chatMessages);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/chat/messages"), askChat);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/summary-context-candidates"), summaryContextCandidates);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}/summary-context-references"), summaryContextReferences);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/recordings/{id}/summary-context-references"), setSummaryContextReferences);
}

}  // namespace api
