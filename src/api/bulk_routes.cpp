// Changes to a selection of recordings and emptying the trash. The bulk routes are forgiving:
// ids that are not UUIDs are dropped, an unknown recording or a change that does not apply is
// passed over, and the reply counts the valid ids. What the store could not read or save is not
// passed over: the reply is then the store's failure with the count of those it did store.

#include "api/library_routes.h"
#include "api/reply_bodies.h"
#include "api/request_values.h"
#include "library/text_rules.h"

#include "store/library_store.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"
#include "library/merge/merge.h"
#include "llm/merge_summary.h"

namespace api {

namespace {

QList<QUuid> selectedIDs(const QJsonObject& object) {
    return parseUUIDList(body::stringArray(object, QStringLiteral("recordingIDs")).value_or(QStringList()));
}

// The outcomes of one bulk change: how many recordings it did not fail on, and the first failure.
struct BulkOutcome {
    qsizetype updated = 0;
    std::optional<platform::Error> failure;

    void add(const platform::Expected<bool>& outcome) {
        if (outcome) {
            ++updated;
        } else if (!failure) {
            failure = outcome.error();
        }
    }
};

void sendUpdated(const RouteContext& c, const BulkOutcome& outcome) {
    const QJsonObject count{{QStringLiteral("updated"), outcome.updated}};
    if (outcome.failure) {
        sendStoreFailure(c, *outcome.failure, count);
    } else {
        c.sendJSON(200, count);
    }
}

QCoro::Task<RouteOutcome> emptyTrash(RouteContext& c) {
    const auto deleted = library::emptyTrash(*c.store());
    if (!deleted) {
        c.sendError(500, QStringLiteral("trash_empty_failed"), deleted.error().message);
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("emptied"), true}, {QStringLiteral("deletedCount"), *deleted}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> bulkLifecycle(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const QList<QUuid> ids = selectedIDs(object);
    const QString operation = body::string(object, QStringLiteral("operation")).value_or(QString());
    QString state = QStringLiteral("archived");
    if (operation == QLatin1String("trash")) {
        state = QStringLiteral("trashed");
    } else if (operation == QLatin1String("restore")) {
        state = QStringLiteral("active");
    }
    BulkOutcome outcome;
    for (const QUuid& id : ids) outcome.add(library::saveLifecycleState(*c.store(), id, state));
    sendUpdated(c, outcome);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> bulkLists(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const QList<QUuid> ids = selectedIDs(object);
    const auto listID = parseUUID(body::string(object, QStringLiteral("listID")));
    const bool remove = body::string(object, QStringLiteral("operation")) == QStringLiteral("remove");
    BulkOutcome outcome;
    for (const QUuid& id : ids) {
        if (!listID) {
            outcome.add(false);
            continue;
        }
        // The stored memberships hold system lists too, which follow from the recording's
        // state; only the manual ones are handed back, or no change could ever pass.
        const auto detail = c.store()->recordingDetail(id);
        // Memberships that could not be read are not written over.
        if (detail.readFailed()) {
            outcome.add(detail.readError());
            continue;
        }
        QList<QUuid> current = detail ? c.store()->existingManualListIDs(detail->listIDs) : QList<QUuid>();
        if (remove) {
            current.removeAll(*listID);
        } else if (!current.contains(*listID)) {
            current.append(*listID);
        }
        outcome.add(library::saveManualLists(*c.store(), id, current));
    }
    sendUpdated(c, outcome);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> bulkTags(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const QList<QUuid> ids = selectedIDs(object);
    const QString tag = body::string(object, QStringLiteral("tag")).value_or(QString());
    const bool remove = body::string(object, QStringLiteral("operation")) == QStringLiteral("remove");
    BulkOutcome outcome;
    for (const QUuid& id : ids) {
        const auto detail = c.store()->recordingDetail(id);
        // Tags that could not be read are not written over.
        if (detail.readFailed()) {
            outcome.add(detail.readError());
            continue;
        }
        QStringList tags = detail ? detail->tags : QStringList();
        if (remove) {
            removeTag(tags, tag);
        } else if (!tags.contains(tag)) {
            tags.append(tag);
        }
        outcome.add(library::saveTags(*c.store(), id, library::trimmedStringList(tags)));
    }
    sendUpdated(c, outcome);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> prepareMerge(RouteContext& c) {
    c.sendEncodable(200, library::merge::failedMergeDocuments(*c.store(), selectedIDs(c.jsonObjectBody())));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> merge(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    const QList<QUuid> ids = selectedIDs(object);
    // A mode that is not a string is no mode: the default merge.
    const std::optional<QString> mode = body::string(object, QStringLiteral("mode"));
    const bool confirm = body::boolean(object, QStringLiteral("confirmFailedDocuments")).value_or(false);
    const bool trash = body::boolean(object, QStringLiteral("deleteOriginals")).value_or(false);
    store::LibraryStore* store = c.store();
    llm::MergeSummaryWriter summaries(llm::LlmService::shared());
    auto merged = co_await library::merge::mergeRecordings(*store, ids, confirm, mode, trash, &summaries);
    if (!merged) {
        const QString message = merged.error().message;
        c.sendJSON(message.contains(QStringLiteral("Bestätige ausdrücklich")) ? 409 : 400, QJsonObject{{QStringLiteral("error"), message}});
        co_return RouteOutcome::Handled;
    }
    QJsonArray recordingIDs;
    if (mode) {
        for (const auto& r : store->sessionRecordings(merged->id())) recordingIDs.append(idText(r.id()));
    } else {
        recordingIDs.append(idText(merged->id()));
    }
    c.sendJSON(201, QJsonObject{{QStringLiteral("sessionID"), idText(merged->sessionKey())}, {QStringLiteral("recordingIDs"), recordingIDs}});
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerBulkRoutes(RouteTable& table) {
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/trash/empty"), emptyTrash);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/bulk/lifecycle"), bulkLifecycle);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/bulk/lists"), bulkLists);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/bulk/tags"), bulkTags);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/merge/prepare"), prepareMerge);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/merge"), merge);
}

}  // namespace api
