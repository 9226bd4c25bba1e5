// The library as a whole, read only: the recording list with search, tag and sort, the status
// list for polling, the detail records of a small batch and the search over every chat.

#include "api/library_routes.h"
#include "api/reply_bodies.h"
#include "api/request_values.h"

#include "llm/store_chat.h"
#include "platform/coding.h"
#include "platform/text.h"
#include "store/library_store.h"

#include <QCoroSignal>

namespace api {

namespace {

constexpr qsizetype kLargestDetailBatch = 4;

// An absent parameter and an empty one can list differently, so the key tells them apart.
QString listKey(const std::optional<QString>& search, const std::optional<QString>& tag, const std::optional<QString>& sort) {
    const auto part = [](const std::optional<QString>& v) -> QString { return v ? QLatin1Char('=') + *v : QStringLiteral("-"); };
    return QStringLiteral("recordings\x1f") + part(search) + QChar(0x1f) + part(tag) + QChar(0x1f) + part(sort);
}

// The encoded list is kept with the store's caches: a repeated request sends the same bytes
// without building or encoding anything until the next save.
QCoro::Task<RouteOutcome> listRecordings(RouteContext& c) {
    store::LibraryStore& store = *c.store();
    const auto search = c.query(QStringLiteral("search")), tag = c.query(QStringLiteral("tag")), sort = c.query(QStringLiteral("sort"));
    const QString key = listKey(search, tag, sort);
    if (const auto kept = store.encodedResponse(key)) {
        c.sendKeptJSONBytes(200, *kept);
        co_return RouteOutcome::Handled;
    }
    // Right after the start the search index may still be being built: the search waits for it
    // here, where waiting holds up nothing else, rather than inside the store on the main thread.
    while (store.searchWaitsForIndex(search)) co_await qCoro(&store, &store::LibraryStore::searchIndexBuiltAhead);
    const qint64 failuresBefore = store.fetchFailureCount();
    const QList<records::RecordingPayload> recordings = store.sortedRecordingPayloads(search, tag, sort);
    if (sentReadFailure(c, failuresBefore)) co_return RouteOutcome::Handled;
    const auto bytes = coding::encodeBytes(recordings);
    if (!bytes) {
        c.sendJSONBytes(200, QByteArrayLiteral("{}"));
        co_return RouteOutcome::Handled;
    }
    store.keepEncodedResponse(key, *bytes, failuresBefore);
    c.sendKeptJSONBytes(200, *bytes);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> recordingStatuses(RouteContext& c) {
    const QList<records::RecordingPayload> recordings = c.store()->allRecordingPayloads();
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    sendJSONArray(c, 200, recordingStatusList(recordings));
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> syncDetails(RouteContext& c) {
    const QList<QUuid> ids =
        parseUUIDList(body::stringArray(c.jsonObjectBody(), QStringLiteral("ids")).value_or(QStringList()));
    if (ids.isEmpty() || ids.size() > kLargestDetailBatch) {
        c.sendError(400, QStringLiteral("invalid_sync_detail_batch"));
        co_return RouteOutcome::Handled;
    }
    const auto details = recordingDetails(*c.store(), ids);
    if (sentStoreFailure(c, details)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, *details);
    co_return RouteOutcome::Handled;
}

// A missing or blank "q" finds nothing.
QCoro::Task<RouteOutcome> searchChats(RouteContext& c) {
    const QString query = platform::text::trimmed(c.query(QStringLiteral("q")).value_or(QString())).toLower();
    const auto found = llm::searchChats(*c.store(), query);
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, found);
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerCollectionRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings"), listRecordings);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/status"), recordingStatuses);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/sync-details"), syncDetails);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/chat/search"), searchChats);
}

}  // namespace api
