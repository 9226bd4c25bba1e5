#include "records/lists.h"

#include "platform/text.h"
#include "platform/uuid.h"

#include <QSet>
#include <algorithm>

using records::ListRuleGroupPayload;
using records::ListRulesPayload;
using records::RecordingListPayload;

namespace {
QUuid systemID(int last) {
    return QUuid(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(last));
}
}  // namespace

const QUuid RecordingListPayload::allListID = systemID(1);
const QUuid RecordingListPayload::inboxListID = systemID(2);
const QUuid RecordingListPayload::processingListID = systemID(6);
const QUuid RecordingListPayload::unopenedListID = systemID(3);
const QUuid RecordingListPayload::archiveListID = systemID(4);
const QUuid RecordingListPayload::trashListID = systemID(5);

const ListRuleGroupPayload& ListRuleGroupPayload::empty() {
    static const ListRuleGroupPayload v{{}, {}, QStringLiteral("any")};
    return v;
}

bool ListRuleGroupPayload::matches(const QStringList& values) const {
    for (const QString& e : exclude) {
        if (values.contains(e)) return false;
    }
    if (include.isEmpty()) return true;
    if (mode.toLower() == QLatin1String("all")) {
        for (const QString& i : include) {
            if (!values.contains(i)) return false;
        }
        return true;
    }
    for (const QString& i : include) {
        if (values.contains(i)) return true;
    }
    return false;
}

const ListRulesPayload& ListRulesPayload::empty() {
    static const ListRulesPayload v{ListRuleGroupPayload::empty(), ListRuleGroupPayload::empty()};
    return v;
}

bool ListRulesPayload::matches(const QStringList& recordingTags, const QList<QUuid>& recordingListIDs) const {
    QStringList ids;
    ids.reserve(recordingListIDs.size());
    for (const QUuid& id : recordingListIDs) ids.append(platform::uuid::toText(id));
    return tags.matches(recordingTags) && lists.matches(ids);
}

const QList<RecordingListPayload>& systemListPayloads() {
    static const QList<RecordingListPayload> v = [] {
        struct Row { QUuid id; const char* name; const char* slug; };
        const Row rows[] = {{RecordingListPayload::allListID, "Alle", "all"},
                            {RecordingListPayload::inboxListID, "Eingang", "inbox"},
                            {RecordingListPayload::processingListID, "In Bearbeitung", "processing"},
                            {RecordingListPayload::unopenedListID, "Ungeöffnet", "unopened"},
                            {RecordingListPayload::archiveListID, "Archiv", "archive"},
                            {RecordingListPayload::trashListID, "Papierkorb", "trash"}};
        QList<RecordingListPayload> lists;
        qint64 order = 0;
        for (const Row& r : rows) {
            lists.append(RecordingListPayload{r.id, QString::fromUtf8(r.name), QStringLiteral("system"), QString::fromUtf8(r.slug),
                                                 true, order++, ListRulesPayload::empty()});
        }
        return lists;
    }();
    return v;
}

namespace records::lists {

void sortLists(QList<RecordingListPayload>& lists) {
    std::stable_sort(lists.begin(), lists.end(), [](const RecordingListPayload& a, const RecordingListPayload& b) {
        if (a.isSystemList() != b.isSystemList()) return a.isSystemList();
        if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
        return platform::text::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
}

QList<ListMembershipPayload> memberships(const QList<RecordingMembership>& recordings) {
    QList<ListMembershipPayload> result;
    QSet<QPair<QUuid, QUuid>> seen;
    for (const auto& r : recordings) {
        for (const QUuid& list : r.listIDs) {
            const QPair<QUuid, QUuid> key{list, r.sessionKey};
            if (seen.contains(key)) continue;
            seen.insert(key);
            result.append(ListMembershipPayload{list, r.sessionKey});
        }
    }
    return result;
}

std::optional<QUuid> startListID(const std::optional<QString>& setting) {
    if (!setting) return std::nullopt;
    return platform::uuid::parse(*setting);
}

}  // namespace records::lists
