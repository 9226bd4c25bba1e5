#pragma once
// The phone's offline edits, replayed. While it is offline the phone keeps every edit of a
// recording or a standalone note as the API request it would have sent; the sync route hands the
// queue here, and each mutation is carried out as a direct call of the store, in order, with one
// result per mutation. A refused or failed mutation is reported in its result and never stops the
// ones after it; nothing is rolled back. A change the library could not store is no refusal: it
// answers 500 "save_failed" ("note_save_failed" or "note_delete_failed" for a standalone note;
// 503 "library_unreadable" when the library could not be read) with the German reason, so that
// the phone keeps it queued and tells why.
//
// Main thread, like the store; each mutation saves before the next one starts.

#include "records/sync.h"
#include "records/sync_routes.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace store {
class LibraryStore;
}

namespace api {

struct SyncMutationOutcome {
    int status = 200;
    std::optional<QString> error;    // absent on success
    std::optional<QString> message;  // the German reason of a failure of the library
};

class ClientSyncMutationApplier {
public:
    explicit ClientSyncMutationApplier(store::LibraryStore& store) : m_store(store) {}

    // One result per mutation, in their order, each with the mutation's id. Never fails.
    QList<records::ClientSyncMutationResult> apply(const QList<records::ClientSyncMutation>& mutations);
    SyncMutationOutcome applyOne(const records::ClientSyncMutation& mutation);

    // Adds one speaker-name pair after trimming both texts: kept only with a key of 1 to 80 and
    // a name of 1 to 120 characters; a key already there keeps its first name.
    static void addSpeakerName(QMap<QString, QString>& names, const QString& key, const QString& value);

private:
    SyncMutationOutcome applyNote(const records::sync::SyncMutationRoute& route, const QJsonObject& body);
    SyncMutationOutcome applyRecording(const records::sync::SyncMutationRoute& route, const QJsonObject& body);
    SyncMutationOutcome applyRecordingMetadata(const records::sync::SyncMutationRoute& route, const QJsonObject& body);
    SyncMutationOutcome applyLocation(const QUuid& id, const QJsonObject& body);

    store::LibraryStore& m_store;
};

// Limits of the mutation bodies.
inline constexpr int kMaxSyncTitleCharacters = 200;
inline constexpr int kMaxSyncTags = 500;
inline constexpr int kMaxSyncListIDs = 100;
inline constexpr int kMaxSyncMarkers = 10'000;
inline constexpr int kMaxSyncSpeakerNames = 500;
inline constexpr int kMaxSpeakerKeyCharacters = 80;
inline constexpr int kMaxSpeakerNameCharacters = 120;

}  // namespace api
