#include "store/list_overview.h"

#include "platform/persistence/sqlite_values.h"
#include "platform/settings.h"
#include "platform/uuid.h"
#include "records/activity.h"
#include "store/library_store.h"
#include "store/recording_columns.h"
#include "store/sort_orders.h"

#include <QFile>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <sqlite3.h>

using store::LibraryStore;

using records::RecordingListPayload;
using records::RecordingPayload;

using Rec = store::RecordingEntity;

namespace store {

namespace {

constexpr const char* kStartListKey = "macBackend.startListID";

bool isActive(const RecordingPayload& e) { return e.lifecycleState == QLatin1String("active"); }

// The attributes a row's values are read from, in the order of the query's columns after Z_PK.
const std::vector<int>& keyAttributes() {
    static const std::vector<int> attributes{Rec::A::id,     Rec::A::sessionID, Rec::A::startedAt, Rec::A::endedAt,
                                             Rec::A::status, Rec::A::title,     Rec::A::tagsJSON,  Rec::A::listIDsJSON,
                                             Rec::A::latitude, Rec::A::longitude, Rec::A::openedAt, Rec::A::lifecycleState,
                                             Rec::A::processingEndedAt, Rec::A::sourceURL};
    return attributes;
}

// A column as the entity's accessor of that type reads it.
template <class T>
T column(sqlite3_stmt* s, int col, persistence::AttributeType type) {
    return persistence::ValueConversion<T>::from(persistence::detail::readValue(s, col, type));
}

// As filterRecordingsForList: whether the entry belongs to the list (the list of all recordings
// is the active ones whatever its record says).
bool shownIn(const RecordingPayload& e, const RecordingListPayload& list) {
    if (list.id == RecordingListPayload::allListID) return isActive(e);
    return LibraryStore::smartListMatches(e, list, list.id);
}

QByteArray keyColumns() {
    const auto& spec = Rec::entitySpec();
    QByteArray sql = "SELECT Z_PK";
    for (int a : keyAttributes()) sql += ", " + spec.column(a);
    return sql + " FROM " + spec.table();
}

QByteArray keySql() { return keyColumns() + " ORDER BY Z_PK"; }
// The same for the rows numbered ?1 to ?2.
QByteArray keyRangeSql() { return keyColumns() + " WHERE Z_PK BETWEEN ?1 AND ?2 ORDER BY Z_PK"; }

// Steps the statement of keySql() through: the values as the list entry takes them from the
// entity's accessors. Nothing when a step fails.
std::optional<KeyRead> readKeys(sqlite3_stmt* s, size_t expected) {
    using T = persistence::AttributeType;
    KeyRead out;
    out.keys.reserve(expected + 16);
    out.runEnds.reserve(expected + 16);
    // Libraries repeat the same few tag and list columns, states and statuses: each distinct
    // text is decoded once, and each distinct combination of a list column with the state,
    // status and opening it is repaired by gets its memberships once.
    QHash<QString, QStringList> tags;
    QHash<QString, QList<QUuid>> memberships;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        RecordingPayload& e = out.keys.emplace_back();
        e.id = column<QUuid>(s, 1, T::Uuid);
        e.sessionID = column<std::optional<QUuid>>(s, 2, T::Uuid);
        e.startedAt = column<QDateTime>(s, 3, T::Date);
        e.endedAt = column<std::optional<QDateTime>>(s, 4, T::Date);
        e.status = column<QString>(s, 5, T::String);
        e.title = column<std::optional<QString>>(s, 6, T::String);
        const QString tagsText = column<QString>(s, 7, T::String);
        auto t = tags.constFind(tagsText);
        if (t == tags.cend()) t = tags.insert(tagsText, records::decodeTags(tagsText));
        e.tags = *t;
        const auto listsText = column<std::optional<QString>>(s, 8, T::String);
        e.latitude = column<std::optional<double>>(s, 9, T::Double);
        e.longitude = column<std::optional<double>>(s, 10, T::Double);
        e.openedAt = column<std::optional<QDateTime>>(s, 11, T::Date);
        e.lifecycleState = column<QString>(s, 12, T::String);
        // The memberships as the store's repair of the list columns leaves them: a column a
        // writer left out of its normal form counts where it will count once repaired.
        const QString key = (listsText ? QLatin1Char('+') + *listsText : QStringLiteral("-")) + QLatin1Char('\n') + e.lifecycleState +
                            QLatin1Char('\n') + e.status + (e.openedAt ? QLatin1String("\n1") : QLatin1String("\n0"));
        auto m = memberships.constFind(key);
        if (m == memberships.cend())
            m = memberships.insert(key, LibraryStore::setMemberships(records::decodeListIDs(listsText), e.lifecycleState, e.status,
                                                                     e.openedAt.has_value()));
        e.listIDs = *m;
        out.runEnds.push_back(column<std::optional<QDateTime>>(s, 13, T::Date));
        // The tag rule at opening reads the same two columns: one pass over the table does both.
        if (!out.tagRuleNeeded && sqlite3_column_type(s, 14) != SQLITE_NULL) {
            out.tagRuleNeeded = sqlite3_column_type(s, 14) != SQLITE_TEXT || sqlite3_column_type(s, 7) != SQLITE_TEXT ||
                                LibraryStore::videoTagsNeedRule(column<QString>(s, 14, T::String), tagsText);
        }
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return out;
}

sqlite3* openReadOnly(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) return db;
    sqlite3_close(db);
    return nullptr;
}

// The rows numbered `first` to `last` over the connection.
std::optional<KeyRead> readKeyRange(sqlite3* db, qint64 first, qint64 last) {
    if (!db) return std::nullopt;
    const QByteArray sql = keyRangeSql();
    sqlite3_stmt* s = nullptr;
    std::optional<KeyRead> out;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &s, nullptr) == SQLITE_OK && sqlite3_bind_int64(s, 1, first) == SQLITE_OK &&
        sqlite3_bind_int64(s, 2, last) == SQLITE_OK) {
        out = readKeys(s, static_cast<size_t>(std::min<qint64>(last - first + 1, 1 << 20)));
    }
    sqlite3_finalize(s);
    return out;
}

// The same as readKeys() over read-only connections of their own, for a thread of its own: a
// large library's rows are read in up to four parts side by side (by row number), one
// connection each, and put together in row order. Whoever takes the result checks that nothing
// was committed since the read began, so the parts read one state of the file.
std::optional<KeyRead> readKeysApart(const QString& path) {
    sqlite3* db = openReadOnly(path);
    if (!db) return std::nullopt;
    qint64 first = 0, last = -1;
    {
        const QByteArray sql = "SELECT min(Z_PK), max(Z_PK) FROM " + Rec::entitySpec().table();
        sqlite3_stmt* s = nullptr;
        bool read = false;
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            read = true;
            if (sqlite3_column_type(s, 0) != SQLITE_NULL) {
                first = sqlite3_column_int64(s, 0);
                last = sqlite3_column_int64(s, 1);
            }
        }
        sqlite3_finalize(s);
        if (!read) {
            sqlite3_close(db);
            return std::nullopt;
        }
    }
    if (last < first) {
        sqlite3_close(db);
        return KeyRead{};
    }
    // A part is worth a connection and a thread from a few thousand rows on.
    constexpr qint64 kRowsPerPart = 2500;
    const qint64 span = last - first + 1;
    const int parts = static_cast<int>(std::clamp<qint64>(span / kRowsPerPart, 1, std::clamp(QThread::idealThreadCount(), 1, 4)));
    const qint64 step = (span + parts - 1) / parts;
    std::vector<std::future<std::optional<KeyRead>>> others;
    for (int i = 1; i < parts; ++i) {
        const qint64 from = first + i * step, to = std::min(last, from + step - 1);
        others.push_back(std::async(std::launch::async | std::launch::deferred, [path, from, to] {
            sqlite3* own = openReadOnly(path);
            auto r = readKeyRange(own, from, to);
            sqlite3_close(own);
            return r;
        }));
    }
    std::optional<KeyRead> out = readKeyRange(db, first, std::min(last, first + step - 1));
    sqlite3_close(db);
    for (auto& part : others) {
        std::optional<KeyRead> r = part.get();
        if (!out || !r) {
            out.reset();
            continue;
        }
        out->keys.insert(out->keys.end(), std::make_move_iterator(r->keys.begin()), std::make_move_iterator(r->keys.end()));
        out->runEnds.insert(out->runEnds.end(), std::make_move_iterator(r->runEnds.begin()), std::make_move_iterator(r->runEnds.end()));
        out->tagRuleNeeded = out->tagRuleNeeded || r->tagRuleNeeded;
    }
    return out;
}

}  // namespace

std::optional<QList<RecordingListPayload>> storedLists(LibraryStore& store) {
    using persistence::Predicate;
    using persistence::SortDescriptor;
    auto rows = store.context().fetch<ListEntity>({Predicate::all(), SortDescriptor{ListEntity::A::sortOrder, true}, {}, {}});
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return std::nullopt;
    }
    QList<RecordingListPayload> lists;
    lists.reserve(rows->size());
    for (const ListEntity& l : std::as_const(*rows)) lists.append(LibraryStore::listPayload(l));
    for (const RecordingListPayload& wanted : systemListPayloads()) {
        const auto it = std::find_if(lists.cbegin(), lists.cend(), [&](const RecordingListPayload& l) { return l.id == wanted.id; });
        if (it == lists.cend() || it->name != wanted.name || it->sortOrder != wanted.sortOrder) return std::nullopt;
    }
    records::lists::sortLists(lists);
    return lists;
}

std::optional<QUuid> storedStartListID() {
    return records::lists::startListID(platform::Settings::shared().string(QLatin1String(kStartListKey)));
}

ListOverview::ListOverview(LibraryStore& store, QObject* parent) : QObject(parent), m_store(store) {
    connect(&store, &LibraryStore::saved, this, [this] {
        ++m_generation;
        m_lists.reset();
        m_keys.reset();
        m_lastRows.reset();
    });
}

bool ListOverview::readable() {
    // Pending changes show in the store's lists before they are saved; the rows do not have them.
    if (m_store.context().hasChanges()) return false;
    const auto& spec = Rec::entitySpec();
    for (int a : keyAttributes())
        if (spec.isLarge(a)) return false;
    return true;
}

std::optional<qint64> ListOverview::dataVersion() {
    // Another connection's commit (a restore, a second program) is seen by the file's count.
    auto version = m_store.container()->statement("PRAGMA data_version");
    if (!version) return std::nullopt;
    const qint64 v = sqlite3_step(*version) == SQLITE_ROW ? sqlite3_column_int64(*version, 0) : -1;
    sqlite3_reset(*version);
    if (v < 0) return std::nullopt;
    return v;
}

bool ListOverview::readAhead() {
    if (m_ahead.valid()) return true;
    if (m_keys || !readable()) return false;
    const auto version = dataVersion();
    if (!version) return false;
    m_aheadVersion = *version;
    m_aheadGeneration = m_generation;
    m_aheadDone = false;
    // The read tells this object's thread as it ends; the future's end waits for it, so this
    // object is whole whenever the notice is posted.
    m_ahead = std::async(std::launch::async, [this, run = ++m_aheadRuns, path = m_store.container()->path()] {
        std::optional<KeyRead> read = readKeysApart(path);
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run != m_aheadRuns) return;
                m_aheadDone = true;
                Q_EMIT readAheadEnded();
            },
            Qt::QueuedConnection);
        return read;
    });
    return true;
}

void ListOverview::whenReadAhead(QObject* context, std::function<void()> ready) {
    if (!m_ahead.valid() || m_aheadDone) {
        ready();
        return;
    }
    connect(this, &ListOverview::readAheadEnded, context, std::move(ready), Qt::SingleShotConnection);
}

std::optional<bool> ListOverview::tagRuleNeeded() {
    if (!keys()) return std::nullopt;
    return m_tagRuleNeeded;
}

const std::vector<RecordingPayload>* ListOverview::keys() {
    if (!readable()) return nullptr;
    const auto version = dataVersion();
    if (!version) return nullptr;
    if (m_keys && *version == m_dataVersion) return &*m_keys;
    m_keys.reset();
    m_lastRows.reset();

    std::optional<KeyRead> read;
    if (m_ahead.valid()) {
        // What was read ahead holds while nothing was committed since, here or elsewhere.
        read = m_ahead.get();
        if (m_aheadGeneration != m_generation || m_aheadVersion != *version) read.reset();
    }
    if (!read) {
        auto s = m_store.container()->statement(keySql());
        if (!s) return nullptr;
        read = readKeys(*s, m_lastSize);
        sqlite3_reset(*s);
    }
    if (!read) return nullptr;
    m_lastSize = read->keys.size();
    m_keys = std::move(read->keys);
    m_runEnds = std::move(read->runEnds);
    m_tagRuleNeeded = read->tagRuleNeeded;
    m_dataVersion = *version;
    return &*m_keys;
}

std::optional<QList<RecordingListPayload>> ListOverview::lists() {
    // Pending changes (a list not yet saved) are read as they stand, and not kept.
    if (m_store.context().hasChanges()) return storedLists(m_store);
    const auto version = dataVersion();
    if (m_lists && version && *version == m_listsVersion) return m_lists;
    m_lists = storedLists(m_store);
    m_listsVersion = m_lists && version ? *version : -1;
    return m_lists;
}

std::optional<QList<ListOverview::Row>> ListOverview::displayRows(const std::optional<QUuid>& listID, const QList<RecordingListPayload>& lists,
                                                                  const std::optional<QString>& sort) {
    const std::vector<RecordingPayload>* all = keys();
    if (!all) return std::nullopt;
    // Asked again with nothing saved in between (the window's first turns draw twice): the same
    // rows, the lists being as they were.
    if (m_lastRows && m_lastRows->listID == listID && m_lastRows->sort == sort) return m_lastRows->rows;
    const RecordingListPayload* list = nullptr;
    RecordingListPayload everything;
    everything.id = RecordingListPayload::allListID;
    if (!listID || *listID == RecordingListPayload::allListID) {
        list = &everything;
    } else {
        for (const auto& l : lists) {
            if (l.id == *listID) {
                list = &l;
                break;
            }
        }
    }
    if (!list) return QList<Row>();

    // The entries of the list in the sort's order (stable over the row order), grouped by
    // session in the order of first appearance.
    const store::order::RecordingSort order = store::order::recordingSort(sort);
    std::vector<const RecordingPayload*> shown;
    for (const RecordingPayload& e : *all)
        if (shownIn(e, *list)) shown.push_back(&e);
    using P = const RecordingPayload*;
    switch (order) {
    case store::order::RecordingSort::Oldest: std::stable_sort(shown.begin(), shown.end(), [](P a, P b) { return store::order::oldestFirst(*a, *b); }); break;
    case store::order::RecordingSort::Title: std::stable_sort(shown.begin(), shown.end(), [](P a, P b) { return store::order::byTitle(*a, *b); }); break;
    case store::order::RecordingSort::Duration:
        std::stable_sort(shown.begin(), shown.end(), [](P a, P b) { return store::order::longestFirst(*a, *b); });
        break;
    case store::order::RecordingSort::Newest: std::stable_sort(shown.begin(), shown.end(), [](P a, P b) { return store::order::newestFirst(*a, *b); }); break;
    }
    QHash<QUuid, qsizetype> groupOf;
    QList<QList<const RecordingPayload*>> groups;
    for (const RecordingPayload* e : shown) {
        const QUuid k = e->sessionID.value_or(e->id);
        const auto it = groupOf.constFind(k);
        if (it == groupOf.cend()) {
            groupOf.insert(k, groups.size());
            groups.append({e});
        } else {
            groups[*it].append(e);
        }
    }
    QList<Row> rows;
    rows.reserve(groups.size());
    for (const auto& g : std::as_const(groups)) {
        Row row{RecordingPayload::mergeSessionKeys(g), {}};
        row.entryIDs.reserve(g.size());
        for (const RecordingPayload* e : g) row.entryIDs.append(e->id);
        rows.append(std::move(row));
    }
    // The merged rows in the sort's order (stable), as the display list orders its entries.
    std::vector<qsizetype> at(static_cast<size_t>(rows.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) at[static_cast<size_t>(i)] = i;
    const auto sortBy = [&](bool (*before)(const RecordingPayload&, const RecordingPayload&)) {
        std::stable_sort(at.begin(), at.end(), [&](qsizetype a, qsizetype b) { return before(rows[a].keys, rows[b].keys); });
    };
    switch (order) {
    case store::order::RecordingSort::Oldest: sortBy(store::order::oldestFirst); break;
    case store::order::RecordingSort::Title: sortBy(store::order::byTitle); break;
    case store::order::RecordingSort::Duration: sortBy(store::order::longestFirst); break;
    case store::order::RecordingSort::Newest: sortBy(store::order::newestFirst); break;
    }
    QList<Row> sorted;
    sorted.reserve(rows.size());
    for (qsizetype i : at) sorted.append(std::move(rows[i]));
    m_lastRows = LastRows{listID, sort, sorted};
    return sorted;
}

std::optional<QHash<QUuid, qsizetype>> ListOverview::counts(const QList<RecordingListPayload>& lists) {
    const std::vector<RecordingPayload>* all = keys();
    if (!all) return std::nullopt;
    QHash<QUuid, qsizetype> out;
    for (const RecordingListPayload& list : lists) {
        QSet<QUuid> sessions;
        for (const RecordingPayload& e : *all)
            if (shownIn(e, list)) sessions.insert(e.sessionID.value_or(e.id));
        out.insert(list.id, sessions.size());
    }
    return out;
}

std::optional<RecordingPayload> ListOverview::entry(const Row& row) {
    const auto& attributes = listEntryAttributes();
    QList<RecordingPayload> entries;
    entries.reserve(row.entryIDs.size());
    for (const QUuid& id : row.entryIDs) {
        const auto r = recordingColumns(m_store, id, attributes);
        if (!r) return std::nullopt;
        entries.append(RecordingPayload::fromFields(recordingFields(*r, &attributes)));
    }
    if (entries.isEmpty()) return std::nullopt;
    return RecordingPayload::mergeSession(entries);
}

std::optional<QStringList> ListOverview::statusLines() {
    const std::vector<RecordingPayload>* all = keys();
    if (!all) return std::nullopt;
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(all->size()));
    for (const RecordingPayload& e : *all) lines.append(platform::uuid::toText(e.id) + QLatin1Char('|') + e.status);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::optional<bool> ListOverview::anyRecordingActivity(const QDateTime& now) {
    const std::vector<RecordingPayload>* all = keys();
    if (!all) return std::nullopt;
    for (size_t i = 0; i < all->size(); ++i) {
        const RecordingPayload& e = (*all)[i];
        if (records::activity::recordingHasActivity(e.status, e.lifecycleState, m_runEnds[i], now)) return true;
    }
    return false;
}

std::optional<QStringList> ListOverview::allTags() {
    const std::vector<RecordingPayload>* all = keys();
    if (!all) return std::nullopt;
    QStringList tags;
    QSet<QString> seen;
    for (const RecordingPayload& e : *all) {
        for (const QString& t : e.tags) {
            if (seen.contains(t)) continue;
            seen.insert(t);
            tags << t;
        }
    }
    return tags;
}

}  // namespace store
