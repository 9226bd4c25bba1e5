// List entries, display lists and the lists payload.

#include "store/library_store.h"
#include "store/sort_orders.h"

#include "platform/settings.h"
#include "platform/text.h"
#include "platform/uuid.h"

using Rec = RecordingEntity;
using persistence::FetchDescriptor;
using persistence::Predicate;
using persistence::SortDescriptor;

namespace {

const QUuid kAllListID = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));
const QUuid kInboxListID = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000002"));
constexpr const char* kStartListKey = "macBackend.startListID";

bool isActive(const RecordingPayload& e) { return e.lifecycleState == QLatin1String("active"); }

}  // namespace

QList<RecordingPayload> LibraryStore::buildPayloads(const QList<RecordingEntity>& recordings) {
    QList<RecordingPayload> out;
    out.reserve(recordings.size());
    const auto& attributes = store::listEntryAttributes();
    for (const Rec& r : recordings) out.append(RecordingPayload::fromFields(store::recordingFields(r, &attributes)));
    return out;
}

QList<RecordingPayload> LibraryStore::allRecordingPayloads() {
    if (recordingCache) return *recordingCache;
    auto rows = m_context->fetch<Rec>({Predicate::all(), SortDescriptor{Rec::A::startedAt, false}, {}, store::listEntryAttributes()});
    // A failed fetch is not cached: the next request tries again.
    if (!rows) {
        noteFetchFailure(rows.error());
        return {};
    }
    recordingCache = buildPayloads(*rows);
    return *recordingCache;
}

QList<RecordingPayload> LibraryStore::recordingPayloads(const QUuid& sessionID) {
    QList<RecordingPayload> out;
    for (const auto& e : allRecordingPayloads()) {
        if (e.sessionID.value_or(e.id) == sessionID) out.append(e);
    }
    return out;
}

QList<RecordingPayload> LibraryStore::sortedRecordingPayloads(const std::optional<QString>& search, const std::optional<QString>& tag,
                                                                    const std::optional<QString>& sort) {
    const QString trimmedSearch = search ? platform::text::trimmed(*search) : QString();
    if (trimmedSearch.isEmpty() && !tag && !sort) return allRecordingPayloads();

    QList<Rec> recordings = allRecordings(&store::listEntryAttributes());
    if (!trimmedSearch.isEmpty()) {
        const QSet<QUuid> matches = searchMatches(recordings, store::lowerUtf8(trimmedSearch));
        QList<Rec> kept;
        for (const Rec& r : std::as_const(recordings)) {
            if (matches.contains(r.id())) kept.append(r);
        }
        recordings = std::move(kept);
    }
    if (tag) {
        const QString wanted = platform::text::trimmed(*tag);
        if (!wanted.isEmpty()) {
            QList<Rec> kept;
            for (const Rec& r : std::as_const(recordings)) {
                const auto tags = decodeStringArrayJSON(r.tagsJSON());
                if (tags && tags->contains(wanted)) kept.append(r);
            }
            recordings = std::move(kept);
        }
    }
    store::order::sortRecordings(recordings, store::order::recordingSort(sort));
    return buildPayloads(recordings);
}

QList<RecordingPayload> LibraryStore::displayRecordings(const std::optional<QUuid>& listID, const std::optional<QString>& search,
                                                              const std::optional<QString>& sort) {
    const DisplayRecordingsKey key{listID, search ? platform::text::trimmed(*search) : QString(), sort};
    if (auto it = displayRecordingsCache.constFind(key); it != displayRecordingsCache.constEnd()) return *it;

    const qint64 failuresBefore = m_fetchFailures;
    const QList<RecordingPayload> entries = filterRecordingsForList(listID, search, sort);
    // Grouped by session in the order of first appearance, each group merged into one entry.
    QHash<QUuid, qsizetype> groupOf;
    QList<QList<RecordingPayload>> groups;
    for (const auto& e : entries) {
        const QUuid k = e.sessionID.value_or(e.id);
        auto it = groupOf.constFind(k);
        if (it == groupOf.constEnd()) {
            groupOf.insert(k, groups.size());
            groups.append({e});
        } else {
            groups[*it].append(e);
        }
    }
    QList<RecordingPayload> merged;
    merged.reserve(groups.size());
    for (const auto& g : std::as_const(groups)) merged.append(RecordingPayload::mergeSession(g));
    store::order::sortRecordings(merged, store::order::recordingSort(sort));
    // Built on a failed fetch it is incomplete and not kept.
    if (m_fetchFailures == failuresBefore) displayRecordingsCache.insert(key, merged);
    return merged;
}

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
    for (const Rec& r : std::as_const(*rows)) out.append(ClientSyncRecording::fromFields(store::recordingFields(r, &attributes)));
    return out;
}

bool LibraryStore::hasPendingProcessing() {
    static const std::vector<int> attributes{Rec::A::status, Rec::A::lifecycleState};
    for (const Rec& r : allRecordings(&attributes)) {
        const QString status = r.status();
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
    p.rules = decodeListRulesJSON(list.rulesJSON()).value_or(ListRulesPayload::empty());
    return p;
}

QList<ListMembershipPayload> LibraryStore::listMemberships(const RecordingEntity& recording, QSet<QString>& seen) {
    QList<ListMembershipPayload> out;
    const QUuid key = recording.sessionKey();
    const auto ids = store::json::decodeColumn<QList<QUuid>>(recording.listIDsJSON());
    if (!ids) return out;
    const QString keyText = platform::uuid::toText(key);
    for (const QUuid& id : *ids) {
        const QString text = platform::uuid::toText(id) + QLatin1Char(':') + keyText;
        if (seen.contains(text)) continue;
        seen.insert(text);
        ListMembershipPayload m;
        m.listID = id;
        m.sessionID = key;
        out.append(m);
    }
    return out;
}

ListsPayload LibraryStore::listsPayload() {
    if (listsCache) return *listsCache;
    ensureSystemLists();
    const qint64 failuresBefore = m_fetchFailures;
    ListsPayload payload;
    auto lists = m_context->fetch<ListEntity>({Predicate::all(), SortDescriptor{ListEntity::A::sortOrder, true}, {}, {}});
    if (lists) {
        for (const ListEntity& l : std::as_const(*lists)) payload.lists.append(listPayload(l));
        std::stable_sort(payload.lists.begin(), payload.lists.end(), store::order::listOrder);
    } else {
        noteFetchFailure(lists.error());
    }
    static const std::vector<int> attributes{Rec::A::id, Rec::A::sessionID, Rec::A::listIDsJSON};
    auto recordings = m_context->fetch<Rec>({Predicate::all(), {}, {}, attributes});
    if (recordings) {
        QSet<QString> seen;
        for (const Rec& r : std::as_const(*recordings)) payload.memberships.append(listMemberships(r, seen));
    } else {
        noteFetchFailure(recordings.error());
    }
    payload.startListID = records::lists::startListID(platform::Settings::shared().string(QLatin1String(kStartListKey)));
    if (m_fetchFailures == failuresBefore) listsCache = payload;
    return payload;
}

std::optional<RecordingListPayload> LibraryStore::createList(const QString& name, const QString& kind, const ListRulesPayload& rules) {
    ensureSystemLists();
    auto rulesText = encodeListRulesJSON(rules);
    if (!rulesText) {
        logEncodingFailure(rulesText.error());
        return std::nullopt;
    }
    const QUuid id = platform::uuid::make();
    const qint64 sortOrder = nextListSortOrder();
    ListEntity list(id, name, kind, std::nullopt, false, sortOrder, *rulesText);
    if (!m_context->insert(list)) return std::nullopt;
    // A list that could not be saved is not reported as made; the failed save took it out again.
    if (!save()) return std::nullopt;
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

std::optional<RecordingListPayload> LibraryStore::updateList(const QUuid& id, const std::optional<QString>& name,
                                                                   const std::optional<ListRulesPayload>& rules,
                                                                   const std::optional<qint64>& sortOrder) {
    auto l = list(id);
    if (!l || l->isProtected()) return std::nullopt;
    std::optional<QString> rulesText;
    if (rules) {
        auto text = encodeListRulesJSON(*rules);
        if (!text) {
            logEncodingFailure(text.error());
            return std::nullopt;
        }
        rulesText = *text;
    }
    if (name) l->setName(*name);
    if (rulesText) l->setRulesJSON(*rulesText);
    if (sortOrder) l->setSortOrder(*sortOrder);
    if (!save()) return std::nullopt;
    return listPayload(*l);
}

bool LibraryStore::deleteList(const QUuid& id) {
    auto l = list(id);
    if (!l || l->isProtected()) return false;
    static const std::vector<int> attributes{Rec::A::listIDsJSON, Rec::A::lifecycleState, Rec::A::status, Rec::A::openedAt};
    for (Rec& r : allRecordings(&attributes)) {
        // A recording whose list column does not decode keeps it as it is: rewriting it from
        // nothing would drop its other memberships.
        const auto ids = store::json::decodeColumn<QList<QUuid>>(r.listIDsJSON());
        if (!ids) continue;
        QList<QUuid> remaining = *ids;
        remaining.removeAll(id);
        const QList<QUuid> normalized = setMemberships(remaining, r);
        // Only recordings whose stored ids change are written.
        if (normalized != *ids) r.setListIDsJSON(encodeUUIDArrayJSON(normalized));
    }
    m_context->remove(*l);
    return save().ok();
}

void LibraryStore::setStartListID(const std::optional<QUuid>& id) {
    auto& settings = platform::Settings::shared();
    if (id) settings.setString(QLatin1String(kStartListKey), platform::uuid::toText(*id));
    else settings.remove(QLatin1String(kStartListKey));
    listsCache.reset();
}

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
    const RecordingListPayload* list = nullptr;
    for (const auto& l : lists.lists) {
        if (l.id == *listID) {
            list = &l;
            break;
        }
    }
    if (!list) return out;
    for (const auto& e : entries) {
        if (smartListMatches(e, *list, *listID)) out.append(e);
    }
    return out;
}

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
    if (list.kind == QLatin1String("smart")) return listRulesMatch(list.rules, e);
    return e.listIDs.contains(listID);
}

bool LibraryStore::listRulesMatch(const ListRulesPayload& rules, const RecordingPayload& e) {
    if (!ruleGroupMatches(rules.tags, e.tags)) return false;
    QStringList listTexts;
    listTexts.reserve(e.listIDs.size());
    for (const QUuid& id : e.listIDs) listTexts << platform::uuid::toText(id);
    return ruleGroupMatches(rules.lists, listTexts);
}

bool LibraryStore::ruleGroupMatches(const ListRuleGroupPayload& group, const QStringList& values) {
    for (const QString& x : group.exclude) {
        if (values.contains(x)) return false;
    }
    if (group.include.isEmpty()) return true;
    if (group.mode.toLower() == QLatin1String("all")) {
        for (const QString& x : group.include) {
            if (!values.contains(x)) return false;
        }
        return true;
    }
    for (const QString& x : group.include) {
        if (values.contains(x)) return true;
    }
    return false;
}
