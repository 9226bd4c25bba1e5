#pragma once
// Turning loosely typed request values into typed ones. None of these reports an error: what is
// absent or malformed becomes absence (or is dropped from a list), and the route decides.

#include "records/lists.h"
#include "records/transcription_models.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace api {

std::optional<QUuid> parseUUID(const std::optional<QString>& text);
QList<QUuid> parseUUIDList(const QStringList& texts);
// ISO 8601 internet date-time with a time-zone designator, whole seconds only.
std::optional<QDateTime> parseDate(const std::optional<QString>& text);
std::optional<double> parseDouble(const std::optional<QString>& text);
// The percent-decoded value of the first query item named exactly `name`.
std::optional<QString> queryValue(const QString& target, const QString& name);
// The "rules" of a request body, or the default rules.
records::ListRulesPayload parseListRules(const QJsonObject& body);
std::optional<records::ListRulesPayload> listRulesValue(const std::optional<QJsonValue>& value);
std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModelSelection(const std::optional<QJsonValue>& value);
bool listNameExists(const QList<records::RecordingListPayload>& lists, const QString& name);
bool listNameConflicts(const records::RecordingListPayload& list, const QUuid& excludedID, const QString& name);
template <class Kinds>
bool containsRecordingKindID(const Kinds& kinds, const QString& id) {
    for (const auto& kind : kinds) {
        if (kind.id == id) return true;
    }
    return false;
}
bool isValidLocationRule(const QString& name, const QStringList& tags, const QList<QUuid>& listIDs,
                         const QList<records::RecordingListPayload>& lists, const QSet<QUuid>& extraAllowedListIDs, double latitude,
                         double longitude, double radius, bool allowEmpty);

}  // namespace api
