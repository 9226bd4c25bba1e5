// Lists and list memberships: the system lists and the normal form of a recording's list ids.

#include "store/json_columns.h"
#include "store/library_store.h"

#include "platform/logging.h"
#include "platform/uuid.h"

using store::LibraryStore;

using Rec = store::RecordingEntity;
using List = store::ListEntity;
using persistence::Predicate;

namespace {

// Keeps the built-in lists and every readable recording's list ids in one normal form, and answers
// small queries about lists. ensureSystemLists() first brings the list rows in line with the table
// of system lists, then passes each recording through setMemberships(), and saves once if anything
// differed. setMemberships() is a pure function of the ids, lifecycle state, status and opening,
// so other readers can derive the same result without writing. A failed fetch is noted on the
// store, and each query then gives its own fallback.
QUuid systemID(int last) { return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(last)); }
const QUuid kInbox = systemID(2);
const QUuid kUnopened = systemID(3);
const QUuid kProcessing = systemID(6);

// Built on first use and then shared; setMemberships() looks up each id of a recording here.
const QSet<QUuid>& systemIDs() {
    static const QSet<QUuid> ids{systemID(1), systemID(2), systemID(3), systemID(4), systemID(5), systemID(6)};
    return ids;
}

// The order is that of the ids' text, not of QUuid's own operator<, so it matches what toText()
// shows. Changing it would make ensureSystemLists() see stored columns as different and rewrite
// them.
void sortByText(QList<QUuid>& ids) {
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return platform::uuid::toText(a) < platform::uuid::toText(b); });
}

}  // namespace

void LibraryStore::ensureSystemLists() {
    auto lists = m_context->fetch<List>();
    // Without knowing which lists exist nothing is inserted: that could only duplicate them.
    if (!lists) {
        noteFetchFailure(lists.error());
        return;
    }
    // If two rows share an id, the later one replaces the earlier here, and only that one is
    // compared and corrected below.
    QHash<QUuid, List> byID;
    for (const List& l : std::as_const(*lists)) byID.insert(l.id(), l);

    bool changed = false;
    const auto& table = systemListPayloads();
    for (qsizetype position = 0; position < table.size(); ++position) {
        const records::RecordingListPayload& row = table[position];
        auto it = byID.find(row.id);
        if (it != byID.end()) {
            // Only the name and sort order are brought back to the table's values; other fields of
            // an existing row stay as stored. storedLists() compares the same two and gives no
            // lists while they differ.
            if (it->name() != row.name || it->sortOrder() != row.sortOrder) {
                it->setName(row.name);
                it->setSortOrder(row.sortOrder);
                changed = true;
            }
            continue;
        }
        auto rules = encodeListRulesJSON(row.rules);
        if (!rules) {
            // A row whose rules cannot be encoded is left out, and the remaining system lists are
            // still handled.
            logEncodingFailure(rules.error());
            continue;
        }
        m_context->insert(List(row.id, row.name, row.kind, row.slug, true, position, *rules));
        changed = true;
    }

    // These are the column to repair and the three values setMemberships() derives from; a new
    // input to that rule has to be added here too.
    static const std::vector<int> attributes{Rec::A::listIDsJSON, Rec::A::lifecycleState, Rec::A::status, Rec::A::openedAt};
    for (Rec& r : allRecordings(&attributes)) {
        // An unreadable list column is kept as it is rather than replaced by derived ids only.
        const auto ids = store::json::decodeColumn<QList<QUuid>>(r.listIDsJSON());
        if (!ids) continue;
        const QList<QUuid> normalized = setMemberships(*ids, r);
        // The comparison counts order as well as content, so an unsorted column is rewritten.
        // Normalizing a second time changes nothing, so a later run finds no difference and does
        // not save for it.
        if (normalized != *ids) {
            r.setListIDsJSON(encodeUUIDArrayJSON(normalized));
            changed = true;
        }
    }
    if (changed) {
        if (auto s = save(); !s) qCWarning(lcLibrary) << "system lists not saved:" << s.errorMessage();
    }
}

QList<QUuid> LibraryStore::setMemberships(const QList<QUuid>& listIDs, const store::RecordingEntity& recording) {
    return setMemberships(listIDs, recording.lifecycleState(), recording.status(), recording.openedAt().has_value());
}

// Removes duplicates, derives the inbox, unopened and processing memberships afresh, and sorts.
// For example, an active, completed, unopened recording with no ids gets systemID(2) and
// systemID(3); with one id outside the system set it keeps that id and gains only systemID(3).
QList<QUuid> LibraryStore::setMemberships(const QList<QUuid>& listIDs, const QString& lifecycleState, const QString& status, bool opened) {
    QList<QUuid> ids;
    QSet<QUuid> seen;
    for (const QUuid& id : listIDs) {
        if (seen.contains(id)) continue;
        seen.insert(id);
        ids.append(id);
    }
    // This is taken before any id is removed, and it is true for an empty list, which is how a
    // recording without lists reaches the inbox. Other system ids, such as systemID(5), do not
    // take it out of the inbox.
    const bool onlySystem = std::all_of(ids.cbegin(), ids.cend(), [](const QUuid& id) { return systemIDs().contains(id); });
    ids.removeAll(kProcessing);
    // Only the two derived ids go; other memberships survive, and the inbox is worked out again
    // once the state is active.
    if (lifecycleState != QLatin1String("active")) {
        ids.removeAll(kInbox);
        ids.removeAll(kUnopened);
    } else {
        if (onlySystem) {
            if (!ids.contains(kInbox)) ids.append(kInbox);
        } else {
            ids.removeAll(kInbox);
        }
        if (status == records::RecordingStatus::completed && !opened) {
            if (!ids.contains(kUnopened)) ids.append(kUnopened);
        } else {
            ids.removeAll(kUnopened);
        }
    }
    sortByText(ids);
    return ids;
}

qint64 LibraryStore::nextListSortOrder() {
    // Only the sort order is requested, as nothing else of the rows is read.
    auto lists = m_context->fetch<List>({Predicate::all(), {}, {}, {List::A::sortOrder}});
    if (!lists) {
        noteFetchFailure(lists.error());
        return 1;
    }
    qint64 largest = 0;
    bool any = false;
    for (const List& l : std::as_const(*lists)) {
        // The first value is taken as it is, so that the starting 0 does not win over negative
        // orders: -3 and -1 give 0, while 4, 9 and 2 give 10. Without lists the result is 1.
        largest = any ? std::max(largest, l.sortOrder()) : l.sortOrder();
        any = true;
    }
    return (any ? largest : 0) + 1;
}

store::Lookup<store::ListEntity> LibraryStore::list(const QUuid& id) {
    auto rows = m_context->fetch<List>({Predicate::equals(List::A::id, id), {}, 1, {}});
    if (!rows) {
        noteFetchFailure(rows.error());
        // A failed read stays distinct from a list that does not exist, which is the nullopt
        // below.
        return store::Lookup<List>::unreadable(unreadable(rows.error()));
    }
    if (rows->isEmpty()) return std::nullopt;
    return rows->first();
}

QList<QUuid> LibraryStore::existingManualListIDs(const QList<QUuid>& ids) {
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    auto lists = m_context->fetch<List>();
    if (!lists) {
        noteFetchFailure(lists.error());
        // The result alone does not tell a failed fetch from ids that match no manual list.
        return {};
    }
    QList<QUuid> out;
    for (const List& l : std::as_const(*lists)) {
        // The last test keeps an id single even if two rows carry it.
        if (wanted.contains(l.id()) && !l.isProtected() && l.kind() == QLatin1String("manual") && !out.contains(l.id())) out.append(l.id());
    }
    sortByText(out);
    return out;
}
