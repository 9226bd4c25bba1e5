#include "api/sync_mutations.h"

#include "api/library_routes.h"
#include "api/request_values.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/location_rules.h"
#include "library/markers.h"
#include "platform/coding.h"
#include "platform/text.h"
#include "processing/speaker_edits.h"
#include "records/text_limits.h"
#include "store/library_store.h"

#include <cmath>

using records::ClientSyncMutation;
using records::ClientSyncMutationResult;
using records::ClientSyncOperation;

namespace api {

namespace {

using records::sync::SyncMutationRoute;

SyncMutationOutcome ok() { return {200, std::nullopt}; }
SyncMutationOutcome refused(int status, const char* code) { return {status, QString::fromLatin1(code)}; }
// What a recording operation that the store did not apply answers.
SyncMutationOutcome stored(bool applied) { return applied ? ok() : refused(404, "recording_or_update_not_found"); }

}  // namespace

QList<ClientSyncMutationResult> ClientSyncMutationApplier::apply(const QList<ClientSyncMutation>& mutations) {
    QList<ClientSyncMutationResult> results;
    results.reserve(mutations.size());
    for (const ClientSyncMutation& mutation : mutations) {
        const SyncMutationOutcome outcome = applyOne(mutation);
        results.append(ClientSyncMutationResult{mutation.id, outcome.status, outcome.error});
    }
    return results;
}

SyncMutationOutcome ClientSyncMutationApplier::applyOne(const ClientSyncMutation& mutation) {
    const QJsonObject body = records::sync::syncMutationBody(mutation.body);
    auto route = records::sync::routeSyncMutation(mutation.method, mutation.path, body);
    if (!route) return {400, route.error().code};
    return route->isNoteOperation() ? applyNote(*route, body) : applyRecording(*route, body);
}

void ClientSyncMutationApplier::addSpeakerName(QMap<QString, QString>& names, const QString& key, const QString& value) {
    const QString k = platform::text::trimmed(key);
    const QString v = platform::text::trimmed(value);
    const qsizetype keyLength = platform::text::graphemeCount(k);
    const qsizetype nameLength = platform::text::graphemeCount(v);
    if (keyLength < 1 || keyLength > kMaxSpeakerKeyCharacters || nameLength < 1 || nameLength > kMaxSpeakerNameCharacters) return;
    if (!names.contains(k)) names.insert(k, v);
}

SyncMutationOutcome ClientSyncMutationApplier::applyNote(const SyncMutationRoute& route, const QJsonObject& body) {
    if (route.operation == ClientSyncOperation::standaloneNoteDelete) {
        return m_store.deleteStandaloneNote(route.id) ? ok() : refused(500, "note_delete_failed");
    }
    const auto text = body::string(body, QStringLiteral("text"));
    const auto createdAt = parseDate(body::string(body, QStringLiteral("createdAt")));
    const auto updatedAt = parseDate(body::string(body, QStringLiteral("updatedAt")));
    if (!text || !createdAt || !updatedAt || platform::text::graphemeCount(*text) > records::kMaxNotesCharacters) {
        return refused(400, "invalid_note");
    }
    return m_store.upsertStandaloneNote(route.id, *createdAt, *updatedAt, *text) ? ok() : refused(500, "note_save_failed");
}

SyncMutationOutcome ClientSyncMutationApplier::applyRecordingMetadata(const SyncMutationRoute& route, const QJsonObject& body) {
    // The route has made sure that exactly one of the three keys is there; its value must have
    // the key's type.
    if (const auto title = body::string(body, QStringLiteral("title"))) {
        const QString trimmed = platform::text::trimmed(*title);
        if (trimmed.isEmpty() || platform::text::graphemeCount(trimmed) > kMaxSyncTitleCharacters) return refused(400, "invalid_title");
        return stored(library::setTitle(m_store, route.id, trimmed));
    }
    if (const auto kind = body::string(body, QStringLiteral("recordingKind"))) {
        if (!containsRecordingKindID(m_store.recordingKinds(false), *kind)) return refused(400, "invalid_recording_kind");
        return stored(library::setRecordingKind(m_store, route.id, *kind));
    }
    if (const auto startedAt = parseDate(body::string(body, QStringLiteral("startedAt")))) {
        const auto recording = m_store.recording(route.id);
        if (!recording) return refused(400, "invalid_recording_metadata");
        return stored(library::setDates(m_store, route.id, *startedAt, recording->endedAt()));
    }
    return refused(400, "invalid_recording_metadata");
}

SyncMutationOutcome ClientSyncMutationApplier::applyLocation(const QUuid& id, const QJsonObject& body) {
    // Every refusal of a place (no recording, a coordinate alone or out of range, a failed save)
    // is reported alike; library::setLocation checks all of them before it writes.
    if (body::boolean(body, QStringLiteral("clear")) == true) {
        return stored(library::setLocation(m_store, id, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
    const auto latitude = body::number(body, QStringLiteral("latitude"));
    const auto longitude = body::number(body, QStringLiteral("longitude"));
    const auto name = body::string(body, QStringLiteral("locationName"));
    const auto capturedAt = parseDate(body::string(body, QStringLiteral("locationCapturedAt")));
    return stored(library::setLocation(m_store, id, latitude, longitude, name, capturedAt));
}

SyncMutationOutcome ClientSyncMutationApplier::applyRecording(const SyncMutationRoute& route, const QJsonObject& body) {
    const QUuid& id = route.id;
    switch (route.operation) {
    case ClientSyncOperation::title:
    case ClientSyncOperation::recordingKind:
    case ClientSyncOperation::startedAt:
        return applyRecordingMetadata(route, body);

    case ClientSyncOperation::tags: {
        const auto tags = body::stringArray(body, QStringLiteral("tags"));
        if (!tags || tags->size() > kMaxSyncTags) return refused(400, "invalid_tags");
        return stored(library::setTags(m_store, id, *tags));
    }

    case ClientSyncOperation::lists: {
        const auto texts = body::stringArray(body, QStringLiteral("listIDs"));
        if (!texts || texts->size() > kMaxSyncListIDs) return refused(400, "invalid_lists");
        QList<QUuid> ids;
        for (const QString& text : *texts) {
            const auto listID = parseUUID(text);
            if (!listID) return refused(400, "invalid_lists");
            ids.append(*listID);
        }
        return stored(library::setManualLists(m_store, id, ids));
    }

    case ClientSyncOperation::location:
        return applyLocation(id, body);

    case ClientSyncOperation::notes: {
        const auto notes = body::string(body, QStringLiteral("notes"));
        if (!notes || platform::text::graphemeCount(*notes) > records::kMaxNotesCharacters) return refused(400, "invalid_notes");
        return stored(library::setNotes(m_store, id, *notes));
    }

    case ClientSyncOperation::markers: {
        const auto value = body::value(body, QStringLiteral("markers"));
        if (!value || !(value->isArray() || value->isObject())) return refused(400, "invalid_markers");
        const auto markers = coding::decode<QList<records::MarkerPayload>>(*value);
        if (!markers || markers->size() > kMaxSyncMarkers) return refused(400, "invalid_markers");
        return stored(library::setMarkers(m_store, id, *markers));
    }

    case ClientSyncOperation::speakerNames: {
        const auto pairs = body::stringMap(body, QStringLiteral("speakerNames"));
        if (!pairs || pairs->size() > kMaxSyncSpeakerNames) return refused(400, "invalid_speaker_names");
        QMap<QString, QString> names;
        for (auto it = pairs->cbegin(); it != pairs->cend(); ++it) addSpeakerName(names, it.key(), it.value());
        return stored(processing::updateSpeakerNames(m_store, id, names));
    }

    case ClientSyncOperation::chatConfiguration: {
        if (body::boolean(body, QStringLiteral("useGlobalDefault")) == true) return stored(library::clearChatModel(m_store, id));
        const auto model = body::string(body, QStringLiteral("chatCodexModel"));
        const auto effort = body::string(body, QStringLiteral("chatCodexReasoningEffort"));
        if (!model && !effort) return refused(400, "invalid_chat_configuration");
        return stored(library::setChatModel(m_store, id, model, effort));
    }

    case ClientSyncOperation::opened:
        return stored(library::markSessionOpened(m_store, id));

    case ClientSyncOperation::standaloneNoteUpsert:
    case ClientSyncOperation::standaloneNoteDelete:
        break;
    }
    return refused(400, "unsupported_sync_mutation");
}

}  // namespace api
