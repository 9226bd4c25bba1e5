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

SyncMutationOutcome ok() { return {200, std::nullopt, std::nullopt}; }
SyncMutationOutcome refused(int status, const char* code) { return {status, QString::fromLatin1(code), std::nullopt}; }
// A failure of the library, told apart from a refusal as the routes tell it (sendStoreFailure).
SyncMutationOutcome failed(const platform::Error& error) {
    const bool unreadable = error.code == QLatin1String(store::kLibraryUnreadable);
    return {unreadable ? 503 : 500, unreadable ? QString::fromLatin1(store::kLibraryUnreadable) : QStringLiteral("save_failed"), error.message};
}
// What a note operation answers: applied, or failed with the reason under the note's own code
// (a library that could not be read answers as everywhere else).
SyncMutationOutcome noteStored(const platform::Status& outcome, const char* failureCode) {
    if (outcome) return ok();
    if (outcome.error().code == QLatin1String(store::kLibraryUnreadable)) return failed(outcome.error());
    return {500, QString::fromLatin1(failureCode), outcome.error().message};
}
// What a recording operation answers: applied, refused by the store (no such recording, or a
// change it does not take), or failed.
SyncMutationOutcome stored(const platform::Expected<bool>& outcome) {
    if (!outcome) return failed(outcome.error());
    return *outcome ? ok() : refused(404, "recording_or_update_not_found");
}

}  // namespace

QList<records::ClientSyncMutationResult> ClientSyncMutationApplier::apply(const QList<records::ClientSyncMutation>& mutations) {
    QList<records::ClientSyncMutationResult> results;
    results.reserve(mutations.size());
    for (const records::ClientSyncMutation& mutation : mutations) {
        const SyncMutationOutcome outcome = applyOne(mutation);
        results.append(records::ClientSyncMutationResult{mutation.id, outcome.status, outcome.error, outcome.message});
    }
    return results;
}

SyncMutationOutcome ClientSyncMutationApplier::applyOne(const records::ClientSyncMutation& mutation) {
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
    if (route.operation == records::ClientSyncOperation::standaloneNoteDelete) {
        return noteStored(m_store.deleteStandaloneNote(route.id), "note_delete_failed");
    }
    const auto text = body::string(body, QStringLiteral("text"));
    const auto createdAt = parseDate(body::string(body, QStringLiteral("createdAt")));
    const auto updatedAt = parseDate(body::string(body, QStringLiteral("updatedAt")));
    if (!text || !createdAt || !updatedAt || platform::text::graphemeCount(*text) > records::kMaxNotesCharacters) {
        return refused(400, "invalid_note");
    }
    return noteStored(m_store.upsertStandaloneNote(route.id, *createdAt, *updatedAt, *text), "note_save_failed");
}

SyncMutationOutcome ClientSyncMutationApplier::applyRecordingMetadata(const SyncMutationRoute& route, const QJsonObject& body) {
    // The route has made sure that exactly one of the three keys is there; its value must have
    // the key's type.
    if (const auto title = body::string(body, QStringLiteral("title"))) {
        const QString trimmed = platform::text::trimmed(*title);
        if (trimmed.isEmpty() || platform::text::graphemeCount(trimmed) > kMaxSyncTitleCharacters) return refused(400, "invalid_title");
        return stored(library::saveTitle(m_store, route.id, trimmed));
    }
    if (const auto kind = body::string(body, QStringLiteral("recordingKind"))) {
        const qint64 failuresBefore = m_store.fetchFailureCount();
        const QList<store::RecordingKind> kinds = m_store.recordingKinds(false);
        // A kind that could not be read is not known to be invalid.
        if (m_store.fetchFailureCount() != failuresBefore && m_store.libraryReadFailure()) {
            return failed(platform::Error(*m_store.libraryReadFailure(), QString::fromLatin1(store::kLibraryUnreadable)));
        }
        if (!containsRecordingKindID(kinds, *kind)) return refused(400, "invalid_recording_kind");
        return stored(library::saveRecordingKind(m_store, route.id, *kind));
    }
    if (const auto startedAt = parseDate(body::string(body, QStringLiteral("startedAt")))) {
        const auto recording = m_store.recording(route.id);
        if (recording.readFailed()) return failed(recording.readError());
        if (!recording) return refused(400, "invalid_recording_metadata");
        return stored(library::saveDates(m_store, route.id, *startedAt, recording->endedAt()));
    }
    return refused(400, "invalid_recording_metadata");
}

SyncMutationOutcome ClientSyncMutationApplier::applyLocation(const QUuid& id, const QJsonObject& body) {
    // Every refusal of a place (no recording, a coordinate alone or out of range) is reported
    // alike; library::saveLocation checks all of them before it writes. A failed save is none.
    if (body::boolean(body, QStringLiteral("clear")) == true) {
        return stored(library::saveLocation(m_store, id, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
    const auto latitude = body::number(body, QStringLiteral("latitude"));
    const auto longitude = body::number(body, QStringLiteral("longitude"));
    const auto name = body::string(body, QStringLiteral("locationName"));
    const auto capturedAt = parseDate(body::string(body, QStringLiteral("locationCapturedAt")));
    return stored(library::saveLocation(m_store, id, latitude, longitude, name, capturedAt));
}

SyncMutationOutcome ClientSyncMutationApplier::applyRecording(const SyncMutationRoute& route, const QJsonObject& body) {
    const QUuid& id = route.id;
    switch (route.operation) {
    case records::ClientSyncOperation::title:
    case records::ClientSyncOperation::recordingKind:
    case records::ClientSyncOperation::startedAt:
        return applyRecordingMetadata(route, body);

    case records::ClientSyncOperation::tags: {
        const auto tags = body::stringArray(body, QStringLiteral("tags"));
        if (!tags || tags->size() > kMaxSyncTags) return refused(400, "invalid_tags");
        return stored(library::saveTags(m_store, id, *tags));
    }

    case records::ClientSyncOperation::lists: {
        const auto texts = body::stringArray(body, QStringLiteral("listIDs"));
        if (!texts || texts->size() > kMaxSyncListIDs) return refused(400, "invalid_lists");
        QList<QUuid> ids;
        for (const QString& text : *texts) {
            const auto listID = parseUUID(text);
            if (!listID) return refused(400, "invalid_lists");
            ids.append(*listID);
        }
        return stored(library::saveManualLists(m_store, id, ids));
    }

    case records::ClientSyncOperation::location:
        return applyLocation(id, body);

    case records::ClientSyncOperation::notes: {
        const auto notes = body::string(body, QStringLiteral("notes"));
        if (!notes || platform::text::graphemeCount(*notes) > records::kMaxNotesCharacters) return refused(400, "invalid_notes");
        return stored(library::saveNotes(m_store, id, *notes));
    }

    case records::ClientSyncOperation::markers: {
        const auto value = body::value(body, QStringLiteral("markers"));
        if (!value || !(value->isArray() || value->isObject())) return refused(400, "invalid_markers");
        const auto markers = coding::decode<QList<records::MarkerPayload>>(*value);
        if (!markers || markers->size() > kMaxSyncMarkers) return refused(400, "invalid_markers");
        return stored(library::saveMarkers(m_store, id, *markers));
    }

    case records::ClientSyncOperation::speakerNames: {
        const auto pairs = body::stringMap(body, QStringLiteral("speakerNames"));
        if (!pairs || pairs->size() > kMaxSyncSpeakerNames) return refused(400, "invalid_speaker_names");
        QMap<QString, QString> names;
        for (auto it = pairs->cbegin(); it != pairs->cend(); ++it) addSpeakerName(names, it.key(), it.value());
        return stored(processing::saveSpeakerNames(m_store, id, names));
    }

    case records::ClientSyncOperation::chatConfiguration: {
        if (body::boolean(body, QStringLiteral("useGlobalDefault")) == true) return stored(library::saveChatModelCleared(m_store, id));
        const auto model = body::string(body, QStringLiteral("chatCodexModel"));
        const auto effort = body::string(body, QStringLiteral("chatCodexReasoningEffort"));
        if (!model && !effort) return refused(400, "invalid_chat_configuration");
        return stored(library::saveChatModel(m_store, id, model, effort));
    }

    case records::ClientSyncOperation::opened:
        return stored(library::saveSessionOpened(m_store, id));

    case records::ClientSyncOperation::standaloneNoteUpsert:
    case records::ClientSyncOperation::standaloneNoteDelete:
        break;
    }
    return refused(400, "unsupported_sync_mutation");
}

}  // namespace api
