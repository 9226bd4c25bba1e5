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

inline std::optional<RecordingEntity> recordingColumns(LibraryStore& store, const QUuid& id, const std::vector<int>& attributes) {
    using persistence::Predicate;
    auto rows = store.context().fetch<RecordingEntity>({Predicate::equals(RecordingEntity::A::id, id), {}, 1, attributes});
    if (!rows) store.noteFetchFailure(rows.error());
    if (!rows || rows->isEmpty()) return std::nullopt;
    return rows->first();
}

// As LibraryStore::sessionRecordings: the members of the recording's session in fetch order.
inline QList<RecordingEntity> sessionRecordingColumns(LibraryStore& store, const QUuid& recordingID, std::vector<int> attributes) {
    using persistence::Predicate;
    using Rec = RecordingEntity;
    // The session key is made of these two.
    for (int a : {int(Rec::A::id), int(Rec::A::sessionID)})
        if (std::find(attributes.begin(), attributes.end(), a) == attributes.end()) attributes.push_back(a);
    const auto r = recordingColumns(store, recordingID, attributes);
    if (!r) return {};
    const QUuid key = r->sessionKey();
    // Every member has the key as its session id, or (standing alone) as its own id.
    auto rows = store.context().fetch<Rec>({Predicate::eitherEquals(Rec::A::id, key, Rec::A::sessionID, key), {}, {}, attributes});
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return {};
    }
    QList<Rec> out;
    for (const Rec& m : std::as_const(*rows))
        if (m.sessionKey() == key) out.append(m);
    return out;
}

}  // namespace store
