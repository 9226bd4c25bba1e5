#pragma once
// Location rules: places with a radius whose tags and lists recordings made there receive, and
// the location of a recording.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

std::optional<store::LocationRuleEntity> locationRule(store::LibraryStore& store, const QUuid& id);
records::LocationRulePayload locationRulePayload(const store::LocationRuleEntity& rule);
QList<records::LocationRulePayload> locationRulesPayload(store::LibraryStore& store);
// The rule as saved; the store's error when it could not be saved (nothing is kept then).
platform::Expected<records::LocationRulePayload> createLocationRule(store::LibraryStore& store, const QString& name, double latitude, double longitude, double radiusMeters,
                                       const QStringList& tags, const QList<QUuid>& listIDs);
// Nothing for an unknown rule; the store's error when the change could not be saved.
platform::Expected<std::optional<records::LocationRulePayload>> updateLocationRule(store::LibraryStore& store, const QUuid& id, const QString& name,
                                                                         double latitude, double longitude, double radiusMeters,
                                                                         const QStringList& tags, const QList<QUuid>& listIDs);
// False for an unknown rule; the store's error when the deletion could not be saved.
platform::Expected<bool> deleteLocationRule(store::LibraryStore& store, const QUuid& id);
QHash<QUuid, QList<store::RecordingEntity>> recordingsBySession(const QList<store::RecordingEntity>& recordings);
struct LocationRuleApplication {
    qint64 recordingCount = 0;
    qint64 sessionCount = 0;
};
// The counts of what was changed, reported only once the changes are saved; nothing for an unknown
// rule; the store's error when the save failed (and took every change back).
platform::Expected<std::optional<LocationRuleApplication>> applyLocationRulesToAll(store::LibraryStore& store, const QUuid& ruleID);
// The number of rules that matched the recording's session, once their changes are saved.
platform::Expected<qint64> applyLocationRules(store::LibraryStore& store, const QUuid& recordingID);
bool setLocation(store::LibraryStore& store, const QUuid& recordingID, std::optional<double> latitude, std::optional<double> longitude,
                 const std::optional<QString>& locationName, const std::optional<QDateTime>& locationCapturedAt);
// As setLocation, telling an unknown recording or a place out of range (false) from a store that
// could not be read or refused the save (its error; nothing changed).
platform::Expected<bool> saveLocation(store::LibraryStore& store, const QUuid& recordingID, std::optional<double> latitude,
                                      std::optional<double> longitude, const std::optional<QString>& locationName,
                                      const std::optional<QDateTime>& locationCapturedAt);

}  // namespace library
