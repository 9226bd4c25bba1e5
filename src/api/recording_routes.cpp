// One recording as a whole: its detail record, one-field edits of kind, title and start time,
// the lifecycle moves of its session, one track to the trash, and permanent deletion.

#include "api/library_routes.h"
#include "api/reply_bodies.h"
#include "api/request_values.h"

#include "platform/coding.h"
#include "platform/text.h"
#include "store/library_store.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"

using store::LibraryStore;

namespace api {

namespace {

constexpr qsizetype kLongestTitle = 200;

QUuid recordingID(const RouteContext& c) { return *c.uuid(QStringLiteral("id")); }

// The encoded record is kept with the store's caches until the next save.
QCoro::Task<RouteOutcome> detail(RouteContext& c) {
    LibraryStore& store = *c.store();
    const QUuid id = recordingID(c);
    const QString key = QStringLiteral("detail\x1f") + id.toString(QUuid::WithoutBraces);
    if (const auto kept = store.encodedResponse(key)) {
        c.sendKeptJSONBytes(200, *kept);
        co_return RouteOutcome::Handled;
    }
    const qint64 failuresBefore = store.fetchFailureCount();
    const auto record = store.recordingDetail(id);
    if (sentStoreFailure(c, record)) co_return RouteOutcome::Handled;
    if (!record) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    const auto bytes = coding::encodeBytes(*record);
    if (!bytes) {
        c.sendJSONBytes(200, QByteArrayLiteral("{}"));
        co_return RouteOutcome::Handled;
    }
    store.keepEncodedResponse(key, *bytes, failuresBefore);
    c.sendKeptJSONBytes(200, *bytes);
    co_return RouteOutcome::Handled;
}

// Changes one field: the first of "recordingKind", "title" and "startedAt" that is a text.
QCoro::Task<RouteOutcome> edit(RouteContext& c) {
    const QUuid id = recordingID(c);
    const QJsonObject object = c.jsonObjectBody();
    LibraryStore& store = *c.store();
    platform::Expected<bool> saved = false;
    if (const auto kind = body::string(object, QStringLiteral("recordingKind"))) {
        if (!containsRecordingKindID(store.recordingKinds(false), *kind)) {
            c.sendError(400, QStringLiteral("invalid_recording_kind"));
            co_return RouteOutcome::Handled;
        }
        saved = library::saveRecordingKind(store, id, *kind);
    } else if (const auto title = body::string(object, QStringLiteral("title"))) {
        const QString trimmed = platform::text::trimmed(*title);
        if (trimmed.isEmpty() || platform::text::graphemeCount(trimmed) > kLongestTitle) {
            c.sendError(400, QStringLiteral("invalid_title"));
            co_return RouteOutcome::Handled;
        }
        saved = library::saveTitle(store, id, trimmed);
    } else if (const auto startedAt = body::string(object, QStringLiteral("startedAt"))) {
        if (const auto date = parseDate(*startedAt)) saved = library::saveDates(store, id, *date, std::nullopt);
    }
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    const bool updated = *saved;
    c.sendJSON(statusFor(updated), QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("updated"), updated}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> moveToTrash(RouteContext& c) {
    const QUuid id = recordingID(c);
    const auto saved = library::saveLifecycleState(*c.store(), id, QStringLiteral("trashed"));
    if (sentStoreFailure(c, saved)) co_return RouteOutcome::Handled;
    const bool moved = *saved;
    c.sendJSON(statusFor(moved), QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("status"), QStringLiteral("trashed")}});
    co_return RouteOutcome::Handled;
}

// POST .../opened, .../archive, .../trash, .../restore: the reply names the action word.
QCoro::Task<RouteOutcome> lifecycleAction(RouteContext& c) {
    const QUuid id = recordingID(c);
    const QString action = c.components.value(4);
    LibraryStore& store = *c.store();
    platform::Expected<bool> ok = false;
    if (action == QLatin1String("opened")) {
        ok = library::saveSessionOpened(store, id);
    } else if (action == QLatin1String("archive")) {
        ok = library::saveLifecycleState(store, id, QStringLiteral("archived"));
    } else if (action == QLatin1String("trash")) {
        ok = library::saveLifecycleState(store, id, QStringLiteral("trashed"));
    } else if (action == QLatin1String("restore")) {
        ok = library::saveLifecycleState(store, id, QStringLiteral("active"));
    } else {
        co_return RouteOutcome::Continue;
    }
    if (sentStoreFailure(c, ok)) co_return RouteOutcome::Handled;
    if (!*ok) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("status"), action}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> trashTrack(RouteContext& c) {
    const QUuid id = recordingID(c);
    const auto remaining = library::trashAudioTrack(*c.store(), id);
    // The store's refusals are the client's to read; a library that cannot be read is none.
    if (!remaining && remaining.error().code == QLatin1String(store::kLibraryUnreadable)) {
        sendStoreFailure(c, remaining.error());
        co_return RouteOutcome::Handled;
    }
    if (!remaining) {
        c.sendError(409, remaining.error().message);
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("id"), idText(id)},
                                {QStringLiteral("status"), QStringLiteral("trashed")},
                                {QStringLiteral("remainingTrackIDs"), QJsonArray::fromStringList(uuidStrings(*remaining))}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> deletePermanently(RouteContext& c) {
    const QUuid id = recordingID(c);
    const auto stored = c.store()->recording(id);
    if (sentStoreFailure(c, stored)) co_return RouteOutcome::Handled;
    if (!stored || stored->lifecycleState() != QLatin1String("trashed")) {
        c.sendError(409, QStringLiteral("recording_must_be_in_trash"));
        co_return RouteOutcome::Handled;
    }
    const auto deleted = library::saveDeletion(*c.store(), id);
    if (sentStoreFailure(c, deleted)) co_return RouteOutcome::Handled;
    if (!*deleted) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("id"), idText(id)}, {QStringLiteral("deleted"), true}});
    co_return RouteOutcome::Handled;
}

}  // namespace

void registerRecordingRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/recordings/{id}"), detail);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/recordings/{id}"), edit);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/recordings/{id}"), moveToTrash);
    for (const char* action : {"opened", "archive", "trash", "restore"}) {
        table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/") + QLatin1String(action), lifecycleAction);
    }
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/recordings/{id}/trash-track"), trashTrack);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/recordings/{id}/permanent"), deletePermanently);
}

}  // namespace api
