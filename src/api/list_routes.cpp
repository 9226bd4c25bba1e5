// Lists and the start list. System lists are the store's and cannot be changed or deleted here;
// user lists are "manual" or "smart". Names are unique ignoring letter case, system lists included.
// A change that could not be stored answers 500 with the German reason (503 when the lists could
// not be read), never "not found": that stays for a list that is not there.

#include "api/library_routes.h"
#include "api/request_values.h"

#include "platform/text.h"
#include "store/library_store.h"

using records::RecordingListPayload;

namespace api {

namespace {

// Counted in graphemes, so a letter with a combining accent uses up one of the 120.
constexpr qsizetype kLongestListName = 120;

// Expects a name that is already trimmed: a name of blanks is not empty until trimming has removed
// them.
bool isValidListName(const QString& trimmedName) {
    return !trimmedName.isEmpty() && platform::text::graphemeCount(trimmedName) <= kLongestListName;
}

// Returns a copy, so the result stays valid after the searched lists are gone, as in deleteList,
// which searches a temporary.
std::optional<records::RecordingListPayload> findList(const QList<records::RecordingListPayload>& lists, const QUuid& id) {
    for (const records::RecordingListPayload& list : lists) {
        if (list.id == id) return list;
    }
    return std::nullopt;
}

// Either mark is enough: a protected list is refused even if its kind says "manual".
bool isSystemList(const records::RecordingListPayload& list) { return list.isProtected || list.kind == QLatin1String("system"); }

QCoro::Task<RouteOutcome> allLists(RouteContext& c) {
    const records::ListsPayload lists = c.store()->listsPayload();
    // Has to follow the read it checks, because it looks at the failure count as it stands now.
    // Asked earlier, it would miss a failure in listsPayload and a partial answer would go out as
    // 200.
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, lists);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> createList(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    // A missing or non-string name becomes an empty one, which isValidListName refuses below with
    // 400.
    const QString name = platform::text::trimmed(body::string(object, QStringLiteral("name")).value_or(QString()));
    // Only a missing or non-string kind falls back to "manual". Any other text, "system" included,
    // is refused below, so no system list can be created here.
    const QString kind = body::string(object, QStringLiteral("kind")).value_or(QStringLiteral("manual"));
    const QList<records::RecordingListPayload> lists = c.store()->listsPayload().lists;
    // A name is only known to be free when every list could be read.
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!isValidListName(name) || (kind != QLatin1String("manual") && kind != QLatin1String("smart"))) {
        c.sendError(400, QStringLiteral("invalid_list"));
        co_return RouteOutcome::Handled;
    }
    if (listNameExists(lists, name)) {
        c.sendError(409, QStringLiteral("list_name_already_exists"));
        co_return RouteOutcome::Handled;
    }
    const auto created = c.store()->saveNewList(name, kind, parseListRules(object));
    if (sentStoreFailure(c, created)) co_return RouteOutcome::Handled;
    c.sendEncodable(201, *created);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> changeList(RouteContext& c) {
    // Takes for granted that uuid yields a value for the path's {id}; there is no branch for an
    // empty result.
    const QUuid id = *c.uuid(QStringLiteral("id"));
    const QList<records::RecordingListPayload> lists = c.store()->listsPayload().lists;
    // Comes before the search result is judged, because a list absent through a failed fetch must
    // not be reported as not found.
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    const auto list = findList(lists, id);
    if (!list) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    if (isSystemList(*list)) {
        c.sendError(409, QStringLiteral("system_list_cannot_change"));
        co_return RouteOutcome::Handled;
    }
    const QJsonObject object = c.jsonObjectBody();
    // An absent name skips the checks and is passed on as absent. A name that is not a string is
    // treated the same way, while one that is blank after trimming gets 400.
    std::optional<QString> name = body::string(object, QStringLiteral("name"));
    if (name) {
        name = platform::text::trimmed(*name);
        if (!isValidListName(*name)) {
            c.sendError(400, QStringLiteral("invalid_list_name"));
            co_return RouteOutcome::Handled;
        }
        // The loop also visits the list being changed, which is why listNameConflicts is given its
        // id along with the new name.
        for (const records::RecordingListPayload& other : lists) {
            if (listNameConflicts(other, id, *name)) {
                c.sendError(409, QStringLiteral("list_name_already_exists"));
                co_return RouteOutcome::Handled;
            }
        }
    }
    // The rules go through the untyped reader, so listRulesValue can see the difference between a
    // missing key and an explicit null. A sortOrder such as 2.5 is no integer and is passed on as
    // absent.
    const auto updated = c.store()->saveListChange(id, name, listRulesValue(body::value(object, QStringLiteral("rules"))),
                                                   body::integer(object, QStringLiteral("sortOrder")));
    // The result has two layers: the outer one tells whether the store succeeded, the inner one
    // whether the list was still there. The outer layer must be tested first, since the next test
    // dereferences it.
    if (sentStoreFailure(c, updated)) co_return RouteOutcome::Handled;
    // Gone since it was found.
    if (!*updated) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, **updated);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> deleteList(RouteContext& c) {
    const QUuid id = *c.uuid(QStringLiteral("id"));
    // The search runs on a fresh read, and the failure check comes before the 404 so that an
    // unreadable library is not taken for a missing list.
    const auto list = findList(c.store()->listsPayload().lists, id);
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!list) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    if (isSystemList(*list)) {
        c.sendError(409, QStringLiteral("system_list_cannot_delete"));
        co_return RouteOutcome::Handled;
    }
    const auto deleted = c.store()->saveListDeletion(id);
    if (sentStoreFailure(c, deleted)) co_return RouteOutcome::Handled;
    c.sendJSON(statusFor(*deleted), QJsonObject{{QStringLiteral("deleted"), true}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> startList(RouteContext& c) {
    const auto id = c.store()->listsPayload().startListID;
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    // The key is present even without a start list; its value is then JSON null.
    c.sendJSON(200, QJsonObject{{QStringLiteral("listID"), id ? QJsonValue(idText(*id)) : QJsonValue(QJsonValue::Null)}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> setStartList(RouteContext& c) {
    const auto id = parseUUID(body::string(c.jsonObjectBody(), QStringLiteral("listID")));
    // Without an id there is nothing to look up, so the lists are not read and the absent id goes
    // on to saveStartListID. With an id, `known` may be false merely because the read failed, so
    // it is judged only after sentReadFailure.
    const bool known = !id || findList(c.store()->listsPayload().lists, *id);
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!known) {
        c.sendError(404, QStringLiteral("list_not_found"));
        co_return RouteOutcome::Handled;
    }
    if (const auto saved = c.store()->saveStartListID(id); !saved) {
        sendStoreFailure(c, saved.error());
        co_return RouteOutcome::Handled;
    }
    c.sendJSON(200, QJsonObject{{QStringLiteral("saved"), true}});
    co_return RouteOutcome::Handled;
}

}  // namespace

// The {id} in a pattern is the name under which changeList and deleteList fetch the value, so both
// must be renamed together.
void registerListRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/lists"), allLists);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/lists"), createList);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/lists/{id}"), changeList);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/lists/{id}"), deleteList);
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/settings/start-list"), startList);
    table.handle(QStringLiteral("PUT"), QStringLiteral("/api/v1/settings/start-list"), setStartList);
}

}  // namespace api
