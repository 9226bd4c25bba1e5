// Location rules: a place (centre and radius) and the tags and manual lists a recording made
// there receives. Every invalid creation or change gives the single code "invalid_location_rule".

#include "api/library_routes.h"
#include "api/request_values.h"
#include "library/text_rules.h"

#include "platform/text.h"
#include "store/library_store.h"
#include "library/location_rules.h"

#include <limits>

using store::LibraryStore;

namespace api {

namespace {

// Stands for a coordinate or radius the client did not send. Zero would not do, because 0 is a
// real latitude and longitude; NaN equals no number and fails every ordered comparison.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

void sendInvalid(const RouteContext& c) { c.sendError(400, QStringLiteral("invalid_location_rule")); }
// A save the store refused: nothing was kept, and the client learns why.
void sendSaveFailed(const RouteContext& c, const platform::Error& error) {
    // Uses its own error code and always 500, where sendStoreFailure would choose between two
    // codes and statuses.
    c.sendError(500, QStringLiteral("location_rule_save_failed"), error.message);
}

// Reads all rules and returns a copy of the match. An empty result can also mean that the rules
// could not be read, so a caller has to ask sentReadFailure before it answers 404.
std::optional<records::LocationRulePayload> findRule(store::LibraryStore& store, const QUuid& id) {
    for (const records::LocationRulePayload& rule : library::locationRulesPayload(store)) {
        if (rule.id == id) return rule;
    }
    return std::nullopt;
}

QCoro::Task<RouteOutcome> allRules(RouteContext& c) {
    const auto rules = library::locationRulesPayload(*c.store());
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    c.sendEncodable(200, rules);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> createRule(RouteContext& c) {
    const QJsonObject object = c.jsonObjectBody();
    // Missing or wrongly typed fields are replaced by an empty or NaN value instead of being
    // refused one by one, which leaves the decision to the single check below and gives one error
    // code.
    const QString name = body::string(object, QStringLiteral("name")).value_or(QString());
    const double latitude = body::number(object, QStringLiteral("latitude")).value_or(kNotANumber);
    const double longitude = body::number(object, QStringLiteral("longitude")).value_or(kNotANumber);
    const double radius = body::number(object, QStringLiteral("radiusMeters")).value_or(kNotANumber);
    const QStringList tags = body::stringArray(object, QStringLiteral("tags")).value_or(QStringList());
    const QList<QUuid> listIDs =
        parseUUIDList(body::stringArray(object, QStringLiteral("listIDs")).value_or(QStringList()));
    store::LibraryStore& store = *c.store();
    // A new rule has no earlier lists to keep, hence the empty set, and may not claim the
    // exception for rules without targets, hence the false. changeRule works out both from the
    // stored rule.
    if (!isValidLocationRule(name, tags, listIDs, store.listsPayload().lists, {}, latitude, longitude, radius, false)) {
        sendInvalid(c);
        co_return RouteOutcome::Handled;
    }
    // The check above saw the name and tags as sent; trimming happens only here, for what is
    // stored.
    const auto created =
        library::createLocationRule(store, platform::text::trimmed(name), latitude, longitude, radius, library::trimmedStringList(tags), listIDs);
    if (!created) sendSaveFailed(c, created.error());
    else c.sendEncodable(201, *created);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> changeRule(RouteContext& c) {
    const QUuid id = *c.uuid(QStringLiteral("id"));
    store::LibraryStore& store = *c.store();
    // The stored rule is the base of the change: fields the client leaves out are filled from it,
    // so it must be found before the body is read.
    const auto rule = findRule(store, id);
    if (sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!rule) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    const QJsonObject object = c.jsonObjectBody();
    // A value of the wrong type counts as left out: {"latitude": "48"} keeps the stored latitude
    // and is not an error. The same holds for the other fields up to the tags.
    const QString name = body::string(object, QStringLiteral("name")).value_or(rule->name);
    const double latitude = body::number(object, QStringLiteral("latitude")).value_or(rule->latitude);
    const double longitude = body::number(object, QStringLiteral("longitude")).value_or(rule->longitude);
    const double radius = body::number(object, QStringLiteral("radiusMeters")).value_or(rule->radiusMeters);
    const QStringList tags = body::stringArray(object, QStringLiteral("tags")).value_or(rule->tags);
    QList<QUuid> listIDs = rule->listIDs;
    // Tested by key, not by type, so that list ids of the wrong type are refused instead of
    // silently keeping the old ones.
    if (object.contains(QStringLiteral("listIDs"))) {
        const auto texts = body::stringArray(object, QStringLiteral("listIDs"));
        if (!texts) {
            sendInvalid(c);
            co_return RouteOutcome::Handled;
        }
        listIDs = parseUUIDList(*texts);
        // Fewer ids than texts means that some text gave no id: three texts and two ids end in
        // 400, so a change is never applied with part of its lists.
        if (listIDs.size() != texts->size()) {
            sendInvalid(c);
            co_return RouteOutcome::Handled;
        }
    }
    const QStringList cleanedTags = library::trimmedStringList(tags);
    const bool hadTargets = !rule->tags.isEmpty() || !rule->listIDs.isEmpty();
    // A rule that already had no tags and no lists may stay that way, so it can still be renamed
    // or moved. A rule with one tag and no lists that is sent "tags": [] has hadTargets true, so
    // allowEmpty is false.
    const bool allowEmpty = !hadTargets && cleanedTags.isEmpty() && listIDs.isEmpty();
    // Gives the check the lists the rule already holds, next to the lists that exist now.
    const QSet<QUuid> keptLists(rule->listIDs.cbegin(), rule->listIDs.cend());
    if (!isValidLocationRule(name, tags, listIDs, store.listsPayload().lists, keptLists, latitude, longitude, radius,
                                               allowEmpty)) {
        sendInvalid(c);
        co_return RouteOutcome::Handled;
    }
    const auto updated =
        library::updateLocationRule(store, id, platform::text::trimmed(name), latitude, longitude, radius, cleanedTags, listIDs);
    // The outer layer reports a refused save, the inner one whether the rule was still there, so
    // this test must precede every use of *updated.
    if (!updated) {
        sendSaveFailed(c, updated.error());
        co_return RouteOutcome::Handled;
    }
    // Asked only when no rule came back, to tell an unreadable library from a missing rule. A
    // completed update is still answered with 200 even if some fetch failed on the way.
    if (!*updated && sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!*updated) {
        // The body is a bare JSON null, sent directly through the server, unlike the "not_found"
        // reply when the first lookup finds nothing.
        c.server.sendResponse(404, QByteArrayLiteral("null"), QString::fromLatin1(server::kJSONContentType), c.connection);
        co_return RouteOutcome::Handled;
    }
    c.sendEncodable(200, **updated);
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> deleteRule(RouteContext& c) {
    const auto deleted = library::deleteLocationRule(*c.store(), *c.uuid(QStringLiteral("id")));
    // Exactly one branch replies. The middle condition sends the 503 itself as it is evaluated, so
    // its body only has to return; reordering the branches could send two replies or turn a read
    // failure into a 404.
    if (!deleted) sendSaveFailed(c, deleted.error());
    else if (!*deleted && sentReadFailure(c)) co_return RouteOutcome::Handled;
    else c.sendJSON(statusFor(*deleted), QJsonObject{{QStringLiteral("deleted"), true}});
    co_return RouteOutcome::Handled;
}

QCoro::Task<RouteOutcome> applyToExisting(RouteContext& c) {
    const QUuid id = *c.uuid(QStringLiteral("id"));
    const auto applied = library::applyLocationRulesToAll(*c.store(), id);
    if (!applied) {
        sendSaveFailed(c, applied.error());
        co_return RouteOutcome::Handled;
    }
    // A reference into `applied`, so it is valid only while that variable lives. It is empty when
    // there are no counts to report, which the next two tests split into a failed read and an
    // unknown rule.
    const auto& counts = *applied;
    if (!counts && sentReadFailure(c)) co_return RouteOutcome::Handled;
    if (!counts) {
        c.sendError(404, QStringLiteral("not_found"));
        co_return RouteOutcome::Handled;
    }
    // The id is written back in canonical upper case, so it may differ in letter case from the one
    // in the path.
    c.sendJSON(200, QJsonObject{{QStringLiteral("ruleID"), idText(id)},
                                {QStringLiteral("recordingCount"), counts->recordingCount},
                                {QStringLiteral("sessionCount"), counts->sessionCount}});
    co_return RouteOutcome::Handled;
}

}  // namespace

// Apart from the two routes on the bare path, each pattern names its parameter {id}, which the
// handlers look up by that exact name.
void registerLocationRuleRoutes(RouteTable& table) {
    table.handle(QStringLiteral("GET"), QStringLiteral("/api/v1/location-rules"), allRules);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/location-rules"), createRule);
    table.handle(QStringLiteral("PATCH"), QStringLiteral("/api/v1/location-rules/{id}"), changeRule);
    table.handle(QStringLiteral("DELETE"), QStringLiteral("/api/v1/location-rules/{id}"), deleteRule);
    table.handle(QStringLiteral("POST"), QStringLiteral("/api/v1/location-rules/{id}/apply-existing"), applyToExisting);
}

}  // namespace api
