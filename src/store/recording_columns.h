#pragma once
// Lookups of a recording, or of its session, that read only the named attributes with the rows
// and the others when first used: for callers that look at a few small columns of recordings
// whose transcripts and documents are large (the store's recording() reads every column).

#include "platform/persistence/fetch.h"
#include "store/library_store.h"

#include <QList>
#include <QUuid>
#include <algorithm>
#include <optional>
#include <vector>

namespace store {

// As LibraryStore::recording.
inline Lookup<RecordingEntity> recordingColumns(LibraryStore& store, const QUuid& id, const std::vector<int>& attributes) {
    using persistence::Predicate;
    auto rows = store.context().fetch<RecordingEntity>({Predicate::equals(RecordingEntity::A::id, id), {}, 1, attributes});
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return Lookup<RecordingEntity>::unreadable(LibraryStore::unreadable(rows.error()));
    }
    if (rows->isEmpty()) return std::nullopt;
    return rows->first();
}

// As LibraryStore::session: the members of the recording's session in fetch order.
inline Lookup<QList<RecordingEntity>> sessionColumns(LibraryStore& store, const QUuid& recordingID, std::vector<int> attributes) {
    using persistence::Predicate;
    using Rec = RecordingEntity;
    // The session key is made of these two.
    for (int a : {int(Rec::A::id), int(Rec::A::sessionID)})
        if (std::find(attributes.begin(), attributes.end(), a) == attributes.end()) attributes.push_back(a);
    const auto r = recordingColumns(store, recordingID, attributes);
    if (!r) return r.with<QList<Rec>>(std::nullopt);
    const QUuid key = r->sessionKey();
    // Every member has the key as its session id, or (standing alone) as its own id.
    auto rows = store.context().fetch<Rec>({Predicate::eitherEquals(Rec::A::id, key, Rec::A::sessionID, key), {}, {}, attributes});
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return Lookup<QList<Rec>>::unreadable(LibraryStore::unreadable(rows.error()));
    }
    QList<Rec> out;
    for (const Rec& m : std::as_const(*rows))
        if (m.sessionKey() == key) out.append(m);
    return out;
}

// As LibraryStore::sessionRecordings.
inline QList<RecordingEntity> sessionRecordingColumns(LibraryStore& store, const QUuid& recordingID, std::vector<int> attributes) {
    return sessionColumns(store, recordingID, std::move(attributes)).value_or(QList<RecordingEntity>());
}

}  // namespace store
