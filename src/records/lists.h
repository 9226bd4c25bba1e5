#pragma once
// Lists of recordings: one list, all lists with their memberships, smart-list rules, and the six
// built-in system lists.

#include "platform/coding_fields.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace records {

struct ListRuleGroupPayload {
    QStringList include;
    QStringList exclude;
    QString mode;  // "any" or "all"; any text is accepted

    static constexpr auto codingFields() {
        using S = ListRuleGroupPayload;
        return std::tuple{coding::field("include", &S::include), coding::field("exclude", &S::exclude),
                          coding::field("mode", &S::mode)};
    }

    // Empty include and exclude, mode "any".
    static const ListRuleGroupPayload& empty();

    // Whether a recording with these values belongs: no exclude entry among them; then an empty
    // include matches; mode "all" (in any case) needs every include entry, any other mode one.
    // Entries and values are compared as exact texts.
    bool matches(const QStringList& values) const;
};

struct ListRulesPayload {
    ListRuleGroupPayload tags;
    ListRuleGroupPayload lists;  // entries: list ids in upper-case text

    static constexpr auto codingFields() {
        using S = ListRulesPayload;
        return std::tuple{coding::field("tags", &S::tags), coding::field("lists", &S::lists)};
    }

    // Both groups empty: the rules of every system list and of any list without readable rules.
    static const ListRulesPayload& empty();

    // Both groups match: the recording's tags, and its list ids in upper-case text.
    bool matches(const QStringList& recordingTags, const QList<QUuid>& recordingListIDs) const;
};

struct RecordingListPayload {
    QUuid id;
    QString name;
    QString kind;  // "system", "manual" or "smart"
    std::optional<QString> slug;
    bool isProtected = false;
    qint64 sortOrder = 0;
    ListRulesPayload rules;

    static constexpr auto codingFields() {
        using S = RecordingListPayload;
        return std::tuple{coding::field("id", &S::id),       coding::field("name", &S::name),
                          coding::field("kind", &S::kind),   coding::field("slug", &S::slug),
                          coding::field("isProtected", &S::isProtected), coding::field("sortOrder", &S::sortOrder),
                          coding::field("rules", &S::rules)};
    }

    // A list counts as a system list when it is protected or of kind "system".
    bool isSystemList() const { return isProtected || kind == QLatin1String("system"); }

    static const QUuid allListID;
    static const QUuid inboxListID;
    static const QUuid processingListID;
    static const QUuid unopenedListID;
    static const QUuid archiveListID;
    static const QUuid trashListID;
};

struct ListMembershipPayload {
    QUuid listID;
    QUuid sessionID;

    static constexpr auto codingFields() {
        using S = ListMembershipPayload;
        return std::tuple{coding::field("listID", &S::listID), coding::field("sessionID", &S::sessionID)};
    }
};

struct ListsPayload {
    QList<RecordingListPayload> lists;
    QList<ListMembershipPayload> memberships;
    std::optional<QUuid> startListID;

    static constexpr auto codingFields() {
        using S = ListsPayload;
        return std::tuple{coding::field("lists", &S::lists), coding::field("memberships", &S::memberships),
                          coding::field("startListID", &S::startListID)};
    }
};

}  // namespace records

// The six system lists, in their order: "Alle", "Eingang", "In Bearbeitung", "Ungeöffnet",
// "Archiv", "Papierkorb".
const QList<records::RecordingListPayload>& systemListPayloads();

namespace records::lists {

// The store's order of lists: system lists first, then ascending sortOrder, then names compared
// case-insensitively in the user's locale (stable).
void sortLists(QList<RecordingListPayload>& lists);

// One membership per pair of list and capture session, in first-seen order.
struct RecordingMembership {
    QUuid sessionKey;  // the session, or the recording's own id
    QList<QUuid> listIDs;
};
QList<ListMembershipPayload> memberships(const QList<RecordingMembership>& recordings);

// The start list from the setting's text: absent unless it is a valid identifier text.
std::optional<QUuid> startListID(const std::optional<QString>& setting);

}  // namespace records::lists
