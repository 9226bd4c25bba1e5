// Location rules: named circles on the map whose recordings receive the rule's tags and lists.

#include "library/location_rules.h"

#include "library/text_rules.h"
#include "records/rules.h"

#include "store/json_columns.h"
#include "store/library_store.h"

#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/uuid.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>

using store::LibraryStore;
using store::LocationRuleEntity;
using store::RecordingEntity;

using records::LocationRulePayload;

using Rec = RecordingEntity;
using Rule = LocationRuleEntity;

namespace {

// Text that does not decode counts as no tags, so one bad column does not stop a rule from being
// applied.
QStringList decodedTags(const QString& column) { return LibraryStore::decodeStringArrayJSON(column).value_or(QStringList{}); }
QList<QUuid> decodedIDs(const std::optional<QString>& column) {
    return store::json::decodeColumn<QList<QUuid>>(column).value_or(QList<QUuid>{});
}

// The point that stands for a session: the first of its recordings with a whole position.
std::optional<std::pair<double, double>> sessionPoint(const QList<Rec>& group) {
    for (const Rec& r : group) {
        if (r.latitude() && r.longitude()) return std::pair{*r.latitude(), *r.longitude()};
    }
    return std::nullopt;
}

// The pair holds latitude first and longitude second, as sessionPoint builds it; both distance and
// radius are in metres.
bool matches(const std::pair<double, double>& point, const Rule& rule) {
    // A point on the radius still matches; a NaN distance never does.
    return records::rules::distanceMeters(point.first, point.second, rule.latitude(), rule.longitude()) <= rule.radiusMeters();
}

// The tags of all recordings of a session, each once, in plain string order.
QStringList sessionTags(const QList<Rec>& group) {
    QStringList tags;
    QSet<QString> seen;
    for (const Rec& r : group) {
        for (const QString& t : decodedTags(r.tagsJSON())) {
            if (seen.contains(t)) continue;
            seen.insert(t);
            tags << t;
        }
    }
    // Makes the result independent of track order: tracks tagged [b, a] and [c, a] give [a, b, c].
    // Tags from rules are appended later and stay behind these, unsorted.
    std::stable_sort(tags.begin(), tags.end(), library::codePointLess);
    return tags;
}

// Appends what `into` lacks, each once, in one hash-set pass.
template <class List>
void appendMissing(List& into, const List& more) {
    // The set also takes in each value as it is added, so repeats within `more` are dropped: [a]
    // with [b, a, b] becomes [a, b]. Values already in `into` keep their places.
    QSet<typename List::value_type> present(into.cbegin(), into.cend());
    for (const auto& v : more) {
        if (present.contains(v)) continue;
        present.insert(v);
        into << v;
    }
}

// The union of all tracks' memberships in order of first appearance. System lists are not filtered
// out here; callers pass the result through setMemberships for each track.
QList<QUuid> sessionLists(const QList<Rec>& group) {
    QList<QUuid> ids;
    for (const Rec& r : group) appendMissing(ids, decodedIDs(r.listIDsJSON()));
    return ids;
}

}  // namespace

namespace library {

// A failed read is noted in the store and then looks like a missing rule. Updating, deleting and
// applying a rule all rely on this lookup, so they report "not found" in that case.
std::optional<LocationRuleEntity> locationRule(LibraryStore& store, const QUuid& id) {
    auto rows = store.context().fetch<Rule>({persistence::Predicate::equals(Rule::A::id, id), {}, 1, {}});
    if (!rows) store.noteFetchFailure(rows.error());
    if (!rows || rows->isEmpty()) return std::nullopt;
    return rows->first();
}

LocationRulePayload locationRulePayload(const LocationRuleEntity& rule) {
    LocationRulePayload p;
    p.id = rule.id();
    p.name = rule.name();
    p.latitude = rule.latitude();
    p.longitude = rule.longitude();
    p.radiusMeters = rule.radiusMeters();
    p.tags = decodedTags(rule.tagsJSON());
    p.listIDs = LibraryStore::decodeUUIDArrayJSON(rule.listIDsJSON()).value_or(QList<QUuid>{});
    p.createdAt = rule.createdAt();
    p.updatedAt = rule.updatedAt();
    return p;
}

QList<LocationRulePayload> locationRulesPayload(LibraryStore& store) {
    // Sorted by creation time, so the order does not change when a rule is edited. A failed read
    // gives an empty list after being noted.
    auto rows = store.context().fetch<Rule>({persistence::Predicate::all(), persistence::SortDescriptor{Rule::A::createdAt, true}, {}, {}});
    if (!rows) {
        store.noteFetchFailure(rows.error());
        return {};
    }
    QList<LocationRulePayload> out;
    for (const Rule& rule : std::as_const(*rows)) out << locationRulePayload(rule);
    return out;
}

// Stores the rule without applying it to existing recordings; applyLocationRulesToAll does that.
// The payload is built from the arguments rather than read back, and both timestamps share one
// moment.
platform::Expected<LocationRulePayload> createLocationRule(LibraryStore& store, const QString& name, double latitude, double longitude,
                                                           double radiusMeters, const QStringList& tags, const QList<QUuid>& listIDs) {
    const QDateTime now = platform::dates::now();
    Rule rule(platform::uuid::make(), name, latitude, longitude, radiusMeters, LibraryStore::encodeStringArrayJSON(tags),
              LibraryStore::encodeUUIDArrayJSON(listIDs), now, now);
    if (auto inserted = store.context().insert(rule); !inserted) return inserted.error();
    if (auto s = store.save(); !s) {
        qCWarning(lcLibrary) << "location rule not saved:" << s.errorMessage();
        return s.error();
    }
    return LocationRulePayload{rule.id(), name, latitude, longitude, radiusMeters, tags, listIDs, now, now};
}

// There are three outcomes: the new payload, an empty optional when the rule was not found, or the
// store's error when the save is refused. Recordings matched under the old values keep their tags
// and lists.
platform::Expected<std::optional<LocationRulePayload>> updateLocationRule(LibraryStore& store, const QUuid& id, const QString& name,
                                                                         double latitude, double longitude, double radiusMeters,
                                                                         const QStringList& tags, const QList<QUuid>& listIDs) {
    auto rule = locationRule(store, id);
    if (!rule) return std::optional<LocationRulePayload>();
    rule->setName(name);
    rule->setLatitude(latitude);
    rule->setLongitude(longitude);
    rule->setRadiusMeters(radiusMeters);
    rule->setTagsJSON(LibraryStore::encodeStringArrayJSON(tags));
    rule->setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(listIDs));
    rule->setUpdatedAt(platform::dates::now());
    if (auto s = store.save(); !s) return s.error();
    return std::optional<LocationRulePayload>(LocationRulePayload{rule->id(), name, rule->latitude(), rule->longitude(),
                                                                  rule->radiusMeters(), tags, listIDs, rule->createdAt(),
                                                                  rule->updatedAt()});
}

// Removes the rule alone. Tags and lists it has already handed out stay on the recordings.
platform::Expected<bool> deleteLocationRule(LibraryStore& store, const QUuid& id) {
    auto rule = locationRule(store, id);
    if (!rule) return false;
    store.context().remove(*rule);
    if (auto s = store.save(); !s) return s.error();
    return true;
}

// Tracks keep their input order within a group, which matters because sessionPoint takes the first
// one with a position. The order of the groups themselves is unspecified.
QHash<QUuid, QList<RecordingEntity>> recordingsBySession(const QList<RecordingEntity>& recordings) {
    QHash<QUuid, QList<Rec>> groups;
    for (const Rec& r : recordings) groups[r.sessionKey()] << r;
    return groups;
}

// Applies one rule to all sessions with a single save at the end, so a refused save reports an
// error instead of partial counts. Rules only add: tags and lists already present are kept.
platform::Expected<std::optional<LocationRuleApplication>> applyLocationRulesToAll(LibraryStore& store, const QUuid& ruleID) {
    auto rule = locationRule(store, ruleID);
    if (!rule) return std::optional<LocationRuleApplication>();
    // Tags are trimmed when applied, since they are stored as entered. Tags and lists are prepared
    // once, before the loop, and are the same for all sessions.
    const QStringList ruleTags = library::trimmedStringList(decodedTags(rule->tagsJSON()));
    const QList<QUuid> ruleLists =
        store.existingManualListIDs(LibraryStore::decodeUUIDArrayJSON(rule->listIDsJSON()).value_or(QList<QUuid>{}));
    LocationRuleApplication result;
    const auto groups = recordingsBySession(store.allRecordings());
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const auto point = sessionPoint(it.value());
        // A session without a position cannot match and stays as it is.
        if (!point || !matches(*point, *rule)) continue;
        QStringList tags = sessionTags(it.value());
        appendMissing(tags, ruleTags);
        QList<QUuid> lists = sessionLists(it.value());
        appendMissing(lists, ruleLists);
        // Every track is rewritten, so what one track carried spreads to the whole session.
        for (Rec r : it.value()) {
            r.setTagsJSON(LibraryStore::encodeStringArrayJSON(tags));
            r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(lists, r)));
        }
        // Counts what matched, not what changed: a session of three tracks adds three recordings
        // and one session, even if it already had all the rule's tags.
        result.recordingCount += it.value().size();
        ++result.sessionCount;
    }
    if (auto s = store.save(); !s) {
        qCWarning(lcLibrary) << "location rule not applied:" << s.errorMessage();
        return s.error();
    }
    return std::optional<LocationRuleApplication>(result);
}

// Checks all rules against one session and gives the number that matched. An unknown recording, a
// session without a position and a session outside all circles give 0 without a save.
platform::Expected<qint64> applyLocationRules(LibraryStore& store, const QUuid& recordingID) {
    QList<Rec> session = store.sessionRecordings(recordingID);
    if (session.isEmpty()) return qint64(0);
    const auto point = sessionPoint(session);
    if (!point) return qint64(0);
    auto rules = store.context().fetch<Rule>();
    if (!rules) {
        store.noteFetchFailure(rules.error());
        return rules.error();
    }
    // The session's own values are the start, and each matching rule adds to them. A session
    // tagged [a] with matching rules [b] and [b, c] ends with [a, b, c] and a count of 2.
    QStringList tags = sessionTags(session);
    QList<QUuid> lists = sessionLists(session);
    qint64 matched = 0;
    for (const Rule& rule : std::as_const(*rules)) {
        if (!matches(*point, rule)) continue;
        ++matched;
        appendMissing(tags, library::trimmedStringList(decodedTags(rule.tagsJSON())));
        appendMissing(lists, store.existingManualListIDs(LibraryStore::decodeUUIDArrayJSON(rule.listIDsJSON()).value_or(QList<QUuid>{})));
    }
    // Leaving here keeps the tracks' differing tags and lists apart; the loop below would give
    // them all the same union.
    if (matched == 0) return qint64(0);
    for (Rec& r : session) {
        r.setTagsJSON(LibraryStore::encodeStringArrayJSON(tags));
        r.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON(LibraryStore::setMemberships(lists, r)));
    }
    if (auto s = store.save(); !s) {
        qCWarning(lcLibrary) << "location rules not applied:" << s.errorMessage();
        return s.error();
    }
    return matched;
}

bool setLocation(LibraryStore& store, const QUuid& recordingID, std::optional<double> latitude, std::optional<double> longitude,
                 const std::optional<QString>& locationName, const std::optional<QDateTime>& locationCapturedAt) {
    const auto saved = saveLocation(store, recordingID, latitude, longitude, locationName, locationCapturedAt);
    return saved && *saved;
}

// Checks everything before the first setter, so a refused position leaves the recording untouched.
// An unknown recording gives false, a failed read or save the store's error.
platform::Expected<bool> saveLocation(LibraryStore& store, const QUuid& recordingID, std::optional<double> latitude,
                                      std::optional<double> longitude, const std::optional<QString>& locationName,
                                      const std::optional<QDateTime>& locationCapturedAt) {
    auto r = store.recording(recordingID);
    if (!r) return r.found();
    // Half a position is refused. Both values missing is allowed and clears the stored position.
    if (latitude.has_value() != longitude.has_value()) return false;
    // The limits themselves are valid: latitude 90 with longitude -180 passes, longitude 180.5
    // does not.
    if (latitude && !(std::isfinite(*latitude) && std::isfinite(*longitude) && *latitude >= -90 && *latitude <= 90 && *longitude >= -180 &&
                      *longitude <= 180))
        return false;
    // Only this track is changed, while the rules look at the whole session. If an earlier track
    // has a position of its own, that one decides which rules match.
    r->setLatitude(latitude);
    r->setLongitude(longitude);
    r->setLocationName(locationName);
    r->setLocationCapturedAt(locationCapturedAt);
    if (auto s = store.save(); !s) return s.error();
    // The location is saved; rules that cannot be applied now are applied at the next change.
    (void)applyLocationRules(store, recordingID);
    return true;
}

}  // namespace library
