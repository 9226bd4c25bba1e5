// Other recordings that name a recording as summary context: they lose the reference when it
// goes, and their summary is marked outdated when it no longer matches.

#include "library/summary_context.h"

#include "store/json_columns.h"
#include "store/library_store.h"

using store::LibraryStore;

using Rec = store::RecordingEntity;

namespace {

bool hasSummary(const Rec& r) { return r.summary().has_value() || r.detailedSummary().has_value(); }

const std::vector<int>& contextAttributes() {
    static const std::vector<int> attributes{Rec::A::summaryContextRecordingIDsJSON, Rec::A::summary, Rec::A::detailedSummary};
    return attributes;
}

}  // namespace

namespace library {

void removeSummaryContextReferences(LibraryStore& store, const QSet<QUuid>& ids) {
    if (ids.isEmpty()) return;
    for (Rec& r : store.allRecordings(&contextAttributes())) {
        const auto before = store::json::decodeColumn<QList<QUuid>>(r.summaryContextRecordingIDsJSON());
        if (!before) continue;
        QList<QUuid> after = *before;
        after.removeIf([&](const QUuid& id) { return ids.contains(id); });
        if (after.size() == before->size()) continue;
        r.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON(after));
        if (hasSummary(r)) r.setSummaryOutdated(true);
    }
}

void markContextDependentsOutdated(LibraryStore& store, const QSet<QUuid>& ids) {
    for (Rec& r : store.allRecordings(&contextAttributes())) {
        if (!hasSummary(r)) continue;
        const auto chosen = store::json::decodeColumn<QList<QUuid>>(r.summaryContextRecordingIDsJSON());
        if (!chosen) continue;
        if (std::any_of(chosen->cbegin(), chosen->cend(), [&](const QUuid& id) { return ids.contains(id); })) r.setSummaryOutdated(true);
    }
}

}  // namespace library
