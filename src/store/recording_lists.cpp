// List entries, display lists and the lists payload.

#include "store/json_columns.h"
#include "store/library_store.h"
#include "store/sort_orders.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <sqlite3.h>

using store::LibraryStore;
using store::ListEntity;

using records::ClientSyncRecording;
using records::ListRulesPayload;
using records::ListsPayload;
using records::RecordingListPayload;
using records::RecordingPayload;
using records::RecordingStatus;

using Rec = store::RecordingEntity;
using persistence::FetchDescriptor;
using persistence::Predicate;
using persistence::SortDescriptor;

namespace {

// Asking for this id, or for no list at all, gives the active entries without looking up a list.
constexpr QUuid kAllListID{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // 00000000-0000-0000-0000-000000000001
// The inbox test looks for this id in an entry's listIDs, whatever id the list itself was asked
// for by.
constexpr QUuid kInboxListID{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};  // 00000000-0000-0000-0000-000000000002
constexpr const char* kStartListKey = "macBackend.startListID";

// An exact text comparison: archived, trashed and unknown states all count as not active.
bool isActive(const RecordingPayload& e) { return e.lifecycleState == QLatin1String("active"); }

}  // namespace

// Keeps the order of the recordings. Passing the list entry attributes keeps the conversion to
// those columns, so large ones such as transcripts need not be loaded for a list.
QList<RecordingPayload> LibraryStore::buildPayloads(const QList<store::RecordingEntity>& recordings) {
    QList<RecordingPayload> out;
    out.reserve(recordings.size());
    const auto& attributes = store::listEntryAttributes();
    for (const Rec& r : recordings) out.append(RecordingPayload::fromFields(store::recordingFields(r, &attributes)));
    return out;
}

namespace {

// Rows whose entries are fetched one by one; past this many, one fetch of every row is cheaper.
constexpr qsizetype kRowsFetchedOneByOne = 256;

using EntryOrder = bool (*)(const RecordingPayload&, const RecordingPayload&);

EntryOrder entryOrder(store::order::RecordingSort sort) {
    using store::order::RecordingSort;
    // Newest leaves the switch and shares the final return, which also catches a value outside the
    // enum.
    switch (sort) {
    case RecordingSort::Oldest: return store::order::oldestFirst;
    case RecordingSort::Title: return store::order::byTitle;
    case RecordingSort::Duration: return store::order::longestFirst;
    case RecordingSort::Newest: break;
    }
    return store::order::newestFirst;
}

}  // namespace

// Gives the table of list entries for the stored recordings, or null when the caller has to fetch
// instead. Work is saved on two levels: entryTable is reused whole while it exists, and
// storedEntries outlives it, so that building the next table converts only rows whose version has
// changed. The table holds pointers into storedEntries; an entry must not be erased there while a
// table still points to it.
LibraryStore::EntryTable* LibraryStore::currentEntries() {
    // Pending changes show in fetches (and so in the entries) before they are saved.
    if (m_context->hasChanges()) return nullptr;
    if (entryTable) return entryTable.get();
    // Another connection that wrote to the file may not have counted its rows' versions up:
    // after such a write every entry is built anew.
    auto version = m_container->statement("PRAGMA data_version");
    // Without a data version there is no telling whether the kept entries still fit the file, so
    // the caller fetches.
    if (!version) return nullptr;
    // SQLite changes this number for commits of other connections, not for those of this one; own
    // saves are told by the row versions below. -1 stands for no answer and empties storedEntries.
    const qint64 dataVersion = sqlite3_step(*version) == SQLITE_ROW ? sqlite3_column_int64(*version, 0) : -1;
    sqlite3_reset(*version);
    if (dataVersion < 0 || dataVersion != storedEntriesDataVersion) storedEntries.clear();
    storedEntriesDataVersion = dataVersion;
    // Every stored row with its version, in the order of the list of all entries.
    const auto& e = Rec::entitySpec();
    // Reads only key, version and two ids per row, so unchanged recordings cost no entity. Z_PK
    // settles the order of recordings with the same start time.
    auto s = m_container->statement("SELECT Z_PK, Z_OPT, " + e.column(Rec::A::id) + ", " + e.column(Rec::A::sessionID) + " FROM " + e.table() +
                                    " ORDER BY " + e.column(Rec::A::startedAt) + " DESC, Z_PK");
    if (!s) return nullptr;
    using Row = store::StoredRow;
    std::vector<Row> rows;
    rows.reserve(storedEntries.size() + 16);
    int rc;
    // rc outlives the loop to tell the end of the rows from an error: a listing cut short would
    // otherwise pass for a smaller library.
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        rows.push_back({sqlite3_column_int64(*s, 0), sqlite3_column_int64(*s, 1), store::uuidColumn(*s, 2), store::uuidColumn(*s, 3)});
    }
    sqlite3_reset(*s);
    if (rc != SQLITE_DONE) return nullptr;

    // The entries missing or of another version of their row are built again from a fetch.
    QHash<qint64, qint64> missing;
    // Rows whose id cannot be read get no place here, which is why they force the fetch of all
    // rows below.
    QList<QUuid> missingIDs;
    bool unreadableID = false;
    for (const Row& r : rows) {
        const auto it = storedEntries.find(r.row);
        // An entry is reused only if version and id both still fit. Example: row 7 kept at version
        // 3 and now listed at 4 goes into `missing` as 7 → 4 and is built again.
        if (it != storedEntries.end() && it->second.version == r.version && r.id && it->second.entry.id == *r.id) continue;
        missing.insert(r.row, r.version);
        if (r.id) missingIDs.append(*r.id);
        else unreadableID = true;
    }
    if (!missing.isEmpty()) {
        const auto& attributes = store::listEntryAttributes();
        // Stores the entry under the version seen in the listing and returns 1, or returns 0 for a
        // row that was not missing, so that the sum shows whether each missing row was found.
        const auto take = [&](const Rec& r) {
            const auto it = missing.constFind(r.data()->rowId);
            if (it == missing.cend()) return 0;
            storedEntries[it.key()] = StoredEntry{*it, RecordingPayload::fromFields(store::recordingFields(r, &attributes))};
            return 1;
        };
        qsizetype taken = 0;
        // With 256 missing rows each is fetched by its id; with 257, or with one unreadable id, a
        // single fetch reads all rows and `take` picks out the missing ones.
        if (unreadableID || missing.size() > kRowsFetchedOneByOne) {
            auto all = m_context->fetch<Rec>({Predicate::all(), {}, {}, attributes});
            if (!all) return nullptr;
            for (const Rec& r : std::as_const(*all)) taken += take(r);
        } else {
            for (const QUuid& id : std::as_const(missingIDs)) {
                auto one = m_context->fetch<Rec>({Predicate::equals(Rec::A::id, id), {}, 1, attributes});
                if (!one) return nullptr;
                for (const Rec& r : std::as_const(*one)) taken += take(r);
            }
        }
        // The file changed under the listing (another connection): fetched as always instead.
        if (taken != missing.size()) return nullptr;
    }

    auto table = std::make_unique<EntryTable>();
    table->newest.reserve(rows.size());
    // `rows` is still in listing order here, newest first. It must be read before the sort below
    // changes that order.
    for (const Row& r : rows) table->newest.push_back(&storedEntries.at(r.row).entry);
    // From here on rows, byRow and ids run in row key order and share one index. Example: rows
    // listed as 9, 2, 5 give newest = 9, 2, 5 and byRow = 2, 5, 9. The search relies on ids[i] and
    // byRow[i] being the same recording.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.row < b.row; });
    table->byRow.reserve(rows.size());
    table->ids.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& r : rows) {
        const RecordingPayload* entry = &storedEntries.at(r.row).entry;
        table->byRow.push_back(entry);
        table->ids.append(entry->id);
    }
    // Entries of rows that are gone (node handles keep the entries in place).
    if (storedEntries.size() > rows.size()) {
        // The nodes are moved, not copied: extract and insert leave each entry at its address, so
        // the pointers just put into the table stay valid. Copying the entries would leave them
        // dangling.
        std::unordered_map<qint64, StoredEntry> kept;
        kept.reserve(rows.size());
        for (const Row& r : rows) kept.insert(storedEntries.extract(r.row));
        storedEntries = std::move(kept);
    }
    table->rows = std::move(rows);
    entryTable = std::move(table);
    return entryTable.get();
}

// Each order is worked out on first use and kept in the table, as pointers only. It starts from
// byRow and sorts stably, so entries that compare equal stay in row key order. `sort` must be a
// valid RecordingSort value, as it is the index into table.sorted.
const std::vector<const RecordingPayload*>& LibraryStore::sortedEntries(EntryTable& table, int sort) {
    auto& sorted = table.sorted[static_cast<size_t>(sort)];
    if (!sorted) {
        sorted = table.byRow;
        const EntryOrder before = entryOrder(static_cast<store::order::RecordingSort>(sort));
        std::stable_sort(sorted->begin(), sorted->end(), [before](const RecordingPayload* a, const RecordingPayload* b) { return before(*a, *b); });
    }
    return *sorted;
}

// Tries the kept list first, then the entry table, then a fetch. With unsaved changes
// currentEntries() gives null, so the fetch, which does show them, answers.
QList<RecordingPayload> LibraryStore::allRecordingPayloads() {
    if (recordingCache) return *recordingCache;
    if (EntryTable* table = currentEntries()) {
        QList<RecordingPayload> out;
        out.reserve(static_cast<qsizetype>(table->newest.size()));
        for (const RecordingPayload* e : table->newest) out.append(*e);
        recordingCache = std::move(out);
        return *recordingCache;
    }
    // Sorted by start time like the table's `newest`, so callers see the same kind of order on
    // either path.
    auto rows = m_context->fetch<Rec>({Predicate::all(), SortDescriptor{Rec::A::startedAt, false}, {}, store::listEntryAttributes()});
    // A failed fetch is not cached: the next request tries again.
    if (!rows) {
        noteFetchFailure(rows.error());
        return {};
    }
    recordingCache = buildPayloads(*rows);
    return *recordingCache;
}

// Gives each tag once, in order of first appearance, not sorted. That order can differ between the
// two paths: one walks the entries, the other the distinct column texts. Only the second fills
// tagsCache; the first leans on the entries kept by allRecordingPayloads().
QStringList LibraryStore::allRecordingTags() {
    if (tagsCache) return *tagsCache;
    const auto fromEntries = [this] {
        QStringList tags;
        QSet<QString> seen;
        for (const auto& e : allRecordingPayloads()) {
            for (const auto& t : e.tags) {
                if (!seen.contains(t)) {
                    seen.insert(t);
                    tags << t;
                }
            }
        }
        return tags;
    };
    // Unsaved changes and entries already built are answered from the entries.
    const auto& e = Rec::entitySpec();
    if (recordingCache || m_context->hasChanges() || e.isLarge(Rec::A::tagsJSON)) return fromEntries();
    // Libraries repeat the same few tag lists, so each distinct column text is decoded once.
    auto s = m_container->statement("SELECT DISTINCT " + e.column(Rec::A::tagsJSON) + " FROM " + e.table());
    if (!s) return fromEntries();
    QStringList tags;
    QSet<QString> seen;
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
        // A value that is not text, such as NULL, ends the loop with a code other than
        // SQLITE_DONE. The check after the loop then discards the tags gathered so far and answers
        // from the entries.
        if (sqlite3_column_type(*s, 0) != SQLITE_TEXT) {
            rc = SQLITE_MISMATCH;
            break;
        }
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*s, 0)), sqlite3_column_bytes(*s, 0));
        // Decoded lists still overlap, since only whole column texts are distinct: ["a","b"] and
        // ["b"] are two rows, and `seen` keeps "b" from being added twice.
        for (const auto& t : records::decodeTags(text)) {
            if (!seen.contains(t)) {
                seen.insert(t);
                tags << t;
            }
        }
    }
    sqlite3_reset(*s);
    if (rc != SQLITE_DONE) return fromEntries();
    tagsCache = std::move(tags);
    return *tagsCache;
}

QList<RecordingPayload> LibraryStore::recordingPayloads(const QUuid& sessionID) {
    QList<RecordingPayload> out;
    for (const auto& e : allRecordingPayloads()) {
        // A recording without a session counts as its own session, so it is found by its own id.
        if (e.sessionID.value_or(e.id) == sessionID) out.append(e);
    }
    return out;
}

// Filters by search and tag and orders the result, from the entry table when there is one and
// otherwise from fetched entities. Both paths must select and order alike, because which one runs
// depends on unsaved changes and on whether the table could be built.
QList<RecordingPayload> LibraryStore::sortedRecordingPayloads(const std::optional<QString>& search, const std::optional<QString>& tag,
                                                                    const std::optional<QString>& sort) {
    const QString trimmedSearch = search ? platform::text::trimmed(*search) : QString();
    // Only a missing tag or sort takes this shortcut. A tag of spaces goes on, is trimmed to
    // nothing and then filters nothing.
    if (trimmedSearch.isEmpty() && !tag && !sort) return allRecordingPayloads();
    const QString wantedTag = tag ? platform::text::trimmed(*tag) : QString();
    const store::order::RecordingSort order = store::order::recordingSort(sort);

    // From the entries of the stored recordings: the same entries, filtered and ordered alike.
    if (EntryTable* table = currentEntries()) {
        std::optional<QSet<QUuid>> matches;
        if (!trimmedSearch.isEmpty()) {
            // Entities only for what the index cannot answer: a few fetched one by one, more with
            // one fetch of every row.
            static const std::vector<int> searchedAttributes{Rec::A::id, Rec::A::sessionID};
            bool fetchFailed = false;
            // Handed to searchMatches, which calls it for recordings it needs as entities; null
            // asks for all of them. Up to 256 wanted ids are fetched singly, more are picked from
            // one fetch of all rows.
            const auto entities = [&](const QSet<QUuid>* wanted) {
                QList<Rec> out;
                if (!wanted || wanted->size() > kRowsFetchedOneByOne) {
                    // allRecordings returns no error of its own here, so a failure is recognised
                    // by the rise of m_fetchFailures.
                    const qint64 failuresBefore = m_fetchFailures;
                    for (const Rec& r : allRecordings(&searchedAttributes)) {
                        if (!wanted || wanted->contains(r.id())) out.append(r);
                    }
                    fetchFailed = fetchFailed || m_fetchFailures != failuresBefore;
                    return out;
                }
                for (const QUuid& id : std::as_const(table->ids)) {
                    if (!wanted->contains(id)) continue;
                    auto one = m_context->fetch<Rec>({Predicate::equals(Rec::A::id, id), {}, 1, searchedAttributes});
                    if (!one) {
                        noteFetchFailure(one.error());
                        fetchFailed = true;
                        return QList<Rec>();
                    }
                    out.append(*one);
                }
                return out;
            };
            // The empty second field says that no recording has unsaved changes, which
            // currentEntries() has made sure of. The search text is lowered here, once for all
            // comparisons.
            matches = searchMatches({table->ids, {}, &table->rows, entities}, store::lowerUtf8(trimmedSearch));
            // After a failed fetch the matches may be incomplete, so nothing is returned rather
            // than a part. displayRecordings sees the raised failure count and does not cache the
            // result.
            if (fetchFailed) return {};
        }
        // The entries found, told from the ids side by side in memory, so that the entries of the
        // recordings not found are not read at all: each would cost a miss of the cache. A search
        // found in every recording keeps them all.
        if (matches && matches->size() == table->ids.size()) matches.reset();
        QSet<const RecordingPayload*> found;
        if (matches) {
            found.reserve(matches->size());
            for (qsizetype i = 0; i < table->ids.size(); ++i) {
                if (matches->contains(table->ids[i])) found.insert(table->byRow[static_cast<size_t>(i)]);
            }
        }
        QList<RecordingPayload> out;
        out.reserve(matches ? matches->size() : table->ids.size());
        // Walks the entries in their finished order and copies those that pass, so the result
        // needs no sort of its own.
        for (const RecordingPayload* e : sortedEntries(*table, static_cast<int>(order))) {
            if (matches && !found.contains(e)) continue;
            if (!wantedTag.isEmpty() && !e->tags.contains(wantedTag)) continue;
            out.append(*e);
        }
        return out;
    }

    // Reached when the table is not available, for instance with unsaved changes; the entities
    // carry those changes.
    QList<Rec> recordings = allRecordings(&store::listEntryAttributes());
    if (!trimmedSearch.isEmpty()) {
        QList<QUuid> ids;
        QSet<QUuid> changed;
        ids.reserve(recordings.size());
        for (const Rec& r : std::as_const(recordings)) {
            ids.append(r.id());
            // Recordings with unsaved changes are named separately, so that searchMatches can
            // treat them apart from the stored ones.
            if (r.hasChanges()) changed.insert(r.id());
        }
        const auto entities = [&](const QSet<QUuid>* wanted) {
            if (!wanted) return recordings;
            QList<Rec> out;
            for (const Rec& r : std::as_const(recordings)) {
                if (wanted->contains(r.id())) out.append(r);
            }
            return out;
        };
        const QSet<QUuid> matches = searchMatches({ids, changed, nullptr, entities}, store::lowerUtf8(trimmedSearch));
        QList<Rec> kept;
        for (const Rec& r : std::as_const(recordings)) {
            if (matches.contains(r.id())) kept.append(r);
        }
        recordings = std::move(kept);
    }
    if (!wantedTag.isEmpty()) {
        QList<Rec> kept;
        for (const Rec& r : std::as_const(recordings)) {
            const auto tags = decodeStringArrayJSON(r.tagsJSON());
            // Tags that do not decode count as no tags, so such a recording drops out once a tag
            // is wanted.
            if (tags && tags->contains(wantedTag)) kept.append(r);
        }
        recordings = std::move(kept);
    }
    // Sorting and conversion come last, so only the recordings that passed the filters are paid
    // for.
    store::order::sortRecordings(recordings, order);
    return buildPayloads(recordings);
}

// Gives what a list shows: one entry per session, merged from those of its recordings that passed
// the list's filter and the search. A session with three recordings of which two match is merged
// from those two.
QList<RecordingPayload> LibraryStore::displayRecordings(const std::optional<QUuid>& listID, const std::optional<QString>& search,
                                                              const std::optional<QString>& sort) {
    // The search is trimmed as in sortedRecordingPayloads, so no search and a search of spaces
    // share one cache entry.
    const DisplayRecordingsKey key{listID, search ? platform::text::trimmed(*search) : QString(), sort};
    if (auto it = displayRecordingsCache.constFind(key); it != displayRecordingsCache.constEnd()) return *it;

    // The steps below report failed reads only through this counter, so it is noted before the
    // first of them.
    const qint64 failuresBefore = m_fetchFailures;
    const QList<RecordingPayload> entries = filterRecordingsForList(listID, search, sort);
    // Grouped by session in the order of first appearance, each group merged into one entry.
    QHash<QUuid, qsizetype> groupOf;
    QList<QList<RecordingPayload>> groups;
    for (const auto& e : entries) {
        const QUuid k = e.sessionID.value_or(e.id);
        auto it = groupOf.constFind(k);
        if (it == groupOf.constEnd()) {
            // groupOf maps a session to its index in `groups`. Example: entries of sessions A, B,
            // A give A → 0 and B → 1, hence groups of two and one, with the order inside each
            // kept.
            groupOf.insert(k, groups.size());
            groups.append({e});
        } else {
            groups[*it].append(e);
        }
    }
    // Made from the kept entries (no change pending, the entry table of this save still there),
    // a session's merged entry depends only on which of its entries are shown: kept per save.
    EntryTable* table = m_context->hasChanges() ? nullptr : entryTable.get();
    QList<RecordingPayload> merged;
    merged.reserve(groups.size());
    for (const auto& g : std::as_const(groups)) {
        if (!table) {
            // Without a table the entries may hold unsaved changes, so this merge is not kept.
            merged.append(RecordingPayload::mergeSession(g));
            continue;
        }
        QList<QUuid> shown;
        shown.reserve(g.size());
        for (const auto& e : g) shown.append(e.id);
        // The key is the list of shown ids in their order, so the same session narrowed by another
        // search gets a merged entry of its own.
        auto it = table->merged.constFind(shown);
        if (it == table->merged.cend()) it = table->merged.insert(shown, RecordingPayload::mergeSession(g));
        merged.append(*it);
    }
    // The groups stand in the order of their first members, which need not be the order of the
    // merged values, so the result is sorted again.
    store::order::sortRecordings(merged, store::order::recordingSort(sort));
    // Built on a failed fetch it is incomplete and not kept.
    if (m_fetchFailures == failuresBefore) displayRecordingsCache.insert(key, merged);
    return merged;
}

// Fetched anew on each call, nothing is cached. A failed fetch is noted and looks like an empty
// library to the caller.
QList<ClientSyncRecording> LibraryStore::clientSyncRecordings() {
    // What the sync record reads: the list entry's attributes and those of its detail revision
    // (never the transcripts).
    static const std::vector<int> attributes = [] {
        std::vector<int> a = store::listEntryAttributes();
        for (int extra : {Rec::A::processingEndedAt, Rec::A::summaryBlockSourcesJSON, Rec::A::actionItemsJSON, Rec::A::chatMessagesJSON,
                          Rec::A::contextDocumentsJSON, Rec::A::markerTopicsJSON, Rec::A::summaryContextRecordingIDsJSON}) {
            a.push_back(extra);
        }
        return a;
    }();
    auto rows = m_context->fetch<Rec>({Predicate::all(), SortDescriptor{Rec::A::startedAt, false}, {}, attributes});
    if (!rows) {
        noteFetchFailure(rows.error());
        return {};
    }
    QList<ClientSyncRecording> out;
    out.reserve(rows->size());
    // The same attribute list serves the fetch and the conversion. An attribute named only in the
    // conversion would be read later, row by row.
    for (const Rec& r : std::as_const(*rows)) out.append(ClientSyncRecording::fromFields(store::recordingFields(r, &attributes)));
    return out;
}

bool LibraryStore::hasPendingProcessing() {
    static const std::vector<int> attributes{Rec::A::status, Rec::A::lifecycleState};
    for (const Rec& r : allRecordings(&attributes)) {
        const QString status = r.status();
        // Archived recordings count here, only trashed ones do not; the "processing" list is
        // narrower and takes active ones alone.
        if (RecordingStatus::isPending(status) && r.lifecycleState() != QLatin1String("trashed")) {
            return true;
        }
    }
    return false;
}

// ---- Lists ---------------------------------------------------------------------------------

RecordingListPayload LibraryStore::listPayload(const ListEntity& list) {
    RecordingListPayload p;
    p.id = list.id();
    p.name = list.name();
    p.kind = list.kind();
    p.slug = list.slug().value_or(QString());
    p.isProtected = list.isProtected();
    p.sortOrder = list.sortOrder();
    // Rules that do not decode become empty rules, so the list still appears. A missing slug
    // likewise becomes an empty text.
    p.rules = decodeListRulesJSON(list.rulesJSON()).value_or(ListRulesPayload::empty());
    return p;
}

// Collects lists, memberships and start list. If one of the two fetches fails, its part stays
// empty while the rest is still returned; the result is then not cached, so the next call tries
// again.
ListsPayload LibraryStore::listsPayload() {
    if (listsCache) return *listsCache;
    ensureSystemLists();
    const qint64 failuresBefore = m_fetchFailures;
    ListsPayload payload;
    auto lists = m_context->fetch<ListEntity>({Predicate::all(), SortDescriptor{ListEntity::A::sortOrder, true}, {}, {}});
    if (lists) {
        for (const ListEntity& l : std::as_const(*lists)) payload.lists.append(listPayload(l));
        records::lists::sortLists(payload.lists);
    } else {
        noteFetchFailure(lists.error());
    }
    static const std::vector<int> attributes{Rec::A::id, Rec::A::sessionID, Rec::A::listIDsJSON};
    auto recordings = m_context->fetch<Rec>({Predicate::all(), {}, {}, attributes});
    if (recordings) {
        // Each row is filed under its session key, so recordings of one session bring their lists
        // together under one key.
        QList<records::lists::RecordingMembership> rows;
        rows.reserve(recordings->size());
        for (const Rec& r : std::as_const(*recordings)) {
            // A list column that cannot be read counts as no membership.
            if (auto ids = store::json::decodeColumn<QList<QUuid>>(r.listIDsJSON())) rows.append({r.sessionKey(), std::move(*ids)});
        }
        payload.memberships = records::lists::memberships(rows);
    } else {
        noteFetchFailure(recordings.error());
    }
    // The start list comes from the settings, not the store, which is why saveStartListID has to
    // reset listsCache itself.
    payload.startListID = records::lists::startListID(platform::Settings::shared().string(QLatin1String(kStartListKey)));
    if (m_fetchFailures == failuresBefore) listsCache = payload;
    return payload;
}

// Drops the reason for a failure; saveNewList reports it.
std::optional<RecordingListPayload> LibraryStore::createList(const QString& name, const QString& kind, const ListRulesPayload& rules) {
    auto made = saveNewList(name, kind, rules);
    if (!made) return std::nullopt;
    return *made;
}

std::optional<RecordingListPayload> LibraryStore::updateList(const QUuid& id, const std::optional<QString>& name,
                                                                   const std::optional<ListRulesPayload>& rules,
                                                                   const std::optional<qint64>& sortOrder) {
    // Empty for an error as well as for a missing or protected list; saveListChange tells these
    // apart.
    auto changed = saveListChange(id, name, rules, sortOrder);
    if (!changed) return std::nullopt;
    return *changed;
}

bool LibraryStore::deleteList(const QUuid& id) {
    const auto deleted = saveListDeletion(id);
    // True only if the list was really removed: a failed save and a protected list both give
    // false.
    return deleted && *deleted;
}

// Encodes the rules, finds a place at the end and saves. Nothing is inserted until the encoding
// and the reads before it have succeeded.
platform::Expected<RecordingListPayload> LibraryStore::saveNewList(const QString& name, const QString& kind, const ListRulesPayload& rules) {
    const qint64 failuresBefore = m_fetchFailures;
    ensureSystemLists();
    auto rulesText = encodeListRulesJSON(rules);
    if (!rulesText) return logEncodingFailure(rulesText.error()).error();
    const QUuid id = platform::uuid::make();
    const qint64 sortOrder = nextListSortOrder();
    // Placed after lists it could not read, the new one would share a place with one of them.
    if (m_fetchFailures != failuresBefore) {
        return platform::Error(m_readFailure.value_or(unreadable(platform::Error()).message), QString::fromLatin1(store::kLibraryUnreadable));
    }
    // Without a slug the list passes by the slug cases of smartListMatches and is judged by its
    // kind; not being protected, it can be changed and deleted later.
    ListEntity list(id, name, kind, std::nullopt, false, sortOrder, *rulesText);
    if (!m_context->insert(list)) return platform::fail(QStringLiteral("Die Liste konnte nicht angelegt werden."), QStringLiteral("save_failed"));
    // A list that could not be saved is not reported as made; the failed save took it out again.
    if (auto s = save(); !s) return s.error();
    RecordingListPayload p;
    p.id = id;
    p.name = name;
    p.kind = kind;
    p.slug = QString();
    p.isProtected = false;
    p.sortOrder = sortOrder;
    p.rules = rules;
    return p;
}

// Has three outcomes: an error when reading, encoding or saving fails, an empty value when the
// list is missing or protected, and otherwise the changed list. Arguments left out keep their
// stored values.
platform::Expected<std::optional<RecordingListPayload>> LibraryStore::saveListChange(const QUuid& id, const std::optional<QString>& name,
                                                                                         const std::optional<ListRulesPayload>& rules,
                                                                                         const std::optional<qint64>& sortOrder) {
    auto l = list(id);
    if (l.readFailed()) return l.readError();
    if (!l || l->isProtected()) return std::optional<RecordingListPayload>();
    // Encoded before the first setter runs, so rules that cannot be encoded leave the name and
    // place untouched too.
    std::optional<QString> rulesText;
    if (rules) {
        auto text = encodeListRulesJSON(*rules);
        if (!text) return logEncodingFailure(text.error()).error();
        rulesText = *text;
    }
    if (name) l->setName(*name);
    if (rulesText) l->setRulesJSON(*rulesText);
    if (sortOrder) l->setSortOrder(*sortOrder);
    if (auto s = save(); !s) return s.error();
    return std::optional<RecordingListPayload>(listPayload(*l));
}

// Takes the list's id out of the recordings first and then removes the list. False means that it
// is missing or protected, an error that reading or saving failed.
platform::Expected<bool> LibraryStore::saveListDeletion(const QUuid& id) {
    auto l = list(id);
    if (l.readFailed()) return l.readError();
    if (!l || l->isProtected()) return false;
    static const std::vector<int> attributes{Rec::A::listIDsJSON, Rec::A::lifecycleState, Rec::A::status, Rec::A::openedAt};
    auto recordings = m_context->fetch<Rec>({Predicate::all(), {}, {}, attributes});
    // Deleted while the recordings that name it could not be read, the list would stay in their
    // memberships.
    if (!recordings) {
        noteFetchFailure(recordings.error());
        return unreadable(recordings.error());
    }
    for (Rec& r : *recordings) {
        // A recording whose list column does not decode keeps it as it is: rewriting it from
        // nothing would drop its other memberships.
        const auto ids = store::json::decodeColumn<QList<QUuid>>(r.listIDsJSON());
        if (!ids) continue;
        QList<QUuid> remaining = *ids;
        // Removes repeated occurrences of the id as well. Example: a stored [A, B, B] becomes [A]
        // when B is deleted, before setMemberships settles the final ids.
        remaining.removeAll(id);
        const QList<QUuid> normalized = setMemberships(remaining, r);
        // Only recordings whose stored ids change are written.
        if (normalized != *ids) r.setListIDsJSON(encodeUUIDArrayJSON(normalized));
    }
    // The removal and the changed recordings go into the same save.
    m_context->remove(*l);
    if (auto s = save(); !s) return s.error();
    return true;
}

void LibraryStore::setStartListID(const std::optional<QUuid>& id) { (void)saveStartListID(id); }

// Writes the choice, or removes the key when there is none, and makes sure that it reaches the
// settings file.
platform::Status LibraryStore::saveStartListID(const std::optional<QUuid>& id) {
    auto& settings = platform::Settings::shared();
    const QString key = QLatin1String(kStartListKey);
    const auto write = [&settings, &key](const std::optional<QString>& value) {
        if (value) settings.setString(key, *value);
        else settings.remove(key);
    };
    // Kept for undoing the write: if saving fails, the old value, or its absence, is put back.
    const std::optional<QString> before = settings.string(key);
    write(id ? std::optional<QString>(platform::uuid::toText(*id)) : std::nullopt);
    listsCache.reset();
    // A choice the file did not take is not kept: the next start would not find it either.
    if (auto saved = settings.saveNow(key); !saved) {
        write(before);
        listsCache.reset();
        return saved.error();
    }
    return {};
}

// Keeps the entries that belong to the list, in the order sortedRecordingPayloads gave them.
QList<RecordingPayload> LibraryStore::filterRecordingsForList(const std::optional<QUuid>& listID, const std::optional<QString>& search,
                                                                    const std::optional<QString>& sort) {
    const QList<RecordingPayload> entries = sortedRecordingPayloads(search, std::nullopt, sort);
    QList<RecordingPayload> out;
    if (!listID || *listID == kAllListID) {
        for (const auto& e : entries) {
            if (isActive(e)) out.append(e);
        }
        return out;
    }
    const ListsPayload lists = listsPayload();
    // Points into the local `lists`, which must therefore live until the loop below is done.
    const RecordingListPayload* list = nullptr;
    for (const auto& l : lists.lists) {
        if (l.id == *listID) {
            list = &l;
            break;
        }
    }
    // An unknown list shows nothing rather than everything; the same happens when the lists could
    // not be read.
    if (!list) return out;
    for (const auto& e : entries) {
        if (smartListMatches(e, *list, *listID)) out.append(e);
    }
    return out;
}

// Decides by slug first, then by kind. The archive and trash cases must come before the general
// check for active entries, which would turn their recordings away.
bool LibraryStore::smartListMatches(const RecordingPayload& e, const RecordingListPayload& list, const QUuid& listID) {
    const QString slug = list.slug.value_or(QString());
    const QString& status = e.status;
    if (slug == QLatin1String("inbox")) return e.listIDs.contains(kInboxListID) && isActive(e);
    if (slug == QLatin1String("processing")) {
        return RecordingStatus::isPending(status) && isActive(e);
    }
    if (slug == QLatin1String("unopened")) return status == RecordingStatus::completed && !e.openedAt && isActive(e);
    if (slug == QLatin1String("archive")) return e.lifecycleState == QLatin1String("archived");
    if (slug == QLatin1String("trash")) return e.lifecycleState == QLatin1String("trashed");
    if (!isActive(e)) return false;
    // A smart list goes by its rules over tags and list ids; any other kind needs its own id among
    // the entry's listIDs.
    if (list.kind == QLatin1String("smart")) return list.rules.matches(e.tags, e.listIDs);
    return e.listIDs.contains(listID);
}

