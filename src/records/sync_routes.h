#pragma once
// Which API request an offline change of the phone stands for. The method and path of a
// mutation are matched against an exact allow-list of routes; they are never resolved as a URL
// or used as a file path.

#include "platform/result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace records {

enum class ClientSyncOperation {
    title,
    recordingKind,
    startedAt,
    tags,
    lists,
    location,
    notes,
    markers,
    speakerNames,
    chatConfiguration,
    opened,
    standaloneNoteUpsert,
    standaloneNoteDelete,
};

}  // namespace records

namespace records::sync {

// A mutation matched to its route: the recording or note it changes and the operation.
struct SyncMutationRoute {
    ClientSyncOperation operation;
    QUuid id;  // the recording id, or the note id for the two note operations
    bool isNoteOperation() const {
        return operation == ClientSyncOperation::standaloneNoteUpsert || operation == ClientSyncOperation::standaloneNoteDelete;
    }
};

// The allowed routes ({id} an 8-4-4-4-12 UUID in either case; methods and pieces exact):
//   PUT|DELETE /api/v1/notes/{id}
//   PATCH      /api/v1/recordings/{id}   with exactly one of "title", "recordingKind", "startedAt" in the body
//   PATCH      /api/v1/recordings/{id}/tags | /lists | /location | /chat-configuration
//   PUT        /api/v1/recordings/{id}/notes | /markers | /speaker-names
//   POST       /api/v1/recordings/{id}/opened
// A path must consist of "/"-separated, non-empty pieces of ASCII letters, digits and "-" only;
// anything else (query, fragment, percent escapes, dot pieces, empty pieces) matches nothing.
// A refusal is an error whose code is the mutation's error (status 400): "invalid_sync_mutation",
// "invalid_note_id", "unsupported_note_mutation", "invalid_recording_id" or
// "unsupported_sync_mutation".
platform::Expected<SyncMutationRoute> routeSyncMutation(const QString& method, const QString& path, const QJsonObject& body);

// A mutation's body as a JSON object; empty when it is empty, no JSON or not an object.
QJsonObject syncMutationBody(const QByteArray& body);

}  // namespace records::sync
