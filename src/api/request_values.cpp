// Turning loosely typed request values into typed ones. None of these reports an error: what is
// absent or malformed becomes absence (or is dropped from a list), and the route decides.

#include "api/request_values.h"

#include "library/text_rules.h"
#include "platform/coding.h"
#include "platform/dates.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>

using records::ListRulesPayload;
using records::RecordingListPayload;

namespace api {

std::optional<QUuid> parseUUID(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return platform::uuid::parse(*text);
}

// Keeps the order and any duplicates of the input but leaves malformed entries out, so the result
// can be shorter and its positions need not line up with those of the input.
QList<QUuid> parseUUIDList(const QStringList& texts) {
    QList<QUuid> out;
    for (const QString& text : texts) {
        if (auto id = platform::uuid::parse(text)) out.append(*id);
    }
    return out;
}

std::optional<QDateTime> parseDate(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return platform::dates::parseIso8601(*text, false);
}

std::optional<double> parseDouble(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return platform::numbers::parseDouble(*text);
}

// The raw target is split at "&" and "=" before anything is decoded, so an escaped separator stays
// inside its value: for "/x?a=1%262&b=3" and the name "a" the result is "1&2". A "+" stays a plus
// sign, because fromPercentEncoding decodes percent sequences alone.
std::optional<QString> queryValue(const QString& target, const QString& name) {
    if (!QUrl(target, QUrl::StrictMode).isValid()) return std::nullopt;
    const qsizetype mark = target.indexOf(QLatin1Char('?'));
    if (mark < 0) return std::nullopt;
    QString query = target.mid(mark + 1);
    if (const qsizetype hash = query.indexOf(QLatin1Char('#')); hash >= 0) query.truncate(hash);
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (itemName != name) continue;
        // The first item with the name decides: "?a&a=1" gives absence for "a", whereas "?a="
        // gives a present but empty text.
        if (equals < 0) return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

namespace {
// A JSON container re-serialised and decoded as a record; anything else is absent.
template <class T>
std::optional<T> roundTrip(const std::optional<QJsonValue>& value) {
    // QJsonDocument takes an array or an object at its top level, so a string, number, boolean or
    // null is turned away before serialising.
    if (!value || !(value->isArray() || value->isObject())) return std::nullopt;
    const QByteArray bytes = value->isArray() ? QJsonDocument(value->toArray()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(value->toObject()).toJson(QJsonDocument::Compact);
    auto decoded = coding::decodeBytes<T>(bytes);
    if (!decoded) return std::nullopt;
    return *decoded;
}
}  // namespace

std::optional<ListRulesPayload> listRulesValue(const std::optional<QJsonValue>& value) {
    return roundTrip<ListRulesPayload>(value);
}

ListRulesPayload parseListRules(const QJsonObject& body) {
    auto it = body.constFind(QStringLiteral("rules"));
    if (it == body.constEnd()) return ListRulesPayload::empty();
    // A "rules" value that cannot be decoded gets the same default as a missing one; a route that
    // must tell the two apart calls listRulesValue itself.
    return listRulesValue(*it).value_or(ListRulesPayload::empty());
}

std::optional<QList<records::TranscriptionModelSelectionPayload>> transcriptionModelSelection(const std::optional<QJsonValue>& value) {
    return roundTrip<QList<records::TranscriptionModelSelectionPayload>>(value);
}

bool listNameExists(const QList<RecordingListPayload>& lists, const QString& name) {
    return std::any_of(lists.cbegin(), lists.cend(), [&](const RecordingListPayload& list) {
        return platform::text::localizedCaseInsensitiveCompare(list.name, name) == 0;
    });
}

// Passes over the list with excludedID, so a list does not clash with its own name, for instance
// when just the case changes; listNameExists makes no such exception.
bool listNameConflicts(const RecordingListPayload& list, const QUuid& excludedID, const QString& name) {
    return list.id != excludedID && platform::text::localizedCaseInsensitiveCompare(list.name, name) == 0;
}

bool isValidLocationRule(const QString& name, const QStringList& tags, const QList<QUuid>& listIDs,
                         const QList<RecordingListPayload>& lists, const QSet<QUuid>& extraAllowedListIDs, double latitude,
                         double longitude, double radius, bool allowEmpty) {
    const QString trimmedName = platform::text::trimmed(name);
    if (trimmedName.isEmpty() || platform::text::graphemeCount(trimmedName) > 160) return false;
    // The finiteness test is needed because a NaN compares false with everything and would slip
    // through the range test; the same holds for longitude and radius below. The limits themselves
    // are allowed, so 90 passes and 90.5 fails.
    if (!std::isfinite(latitude) || std::abs(latitude) > 90) return false;
    if (!std::isfinite(longitude) || std::abs(longitude) > 180) return false;
    if (!std::isfinite(radius) || radius < 10 || radius > 100000) return false;
    if (!allowEmpty && library::trimmedStringList(tags).isEmpty() && listIDs.isEmpty()) return false;
    QSet<QUuid> allowed = extraAllowedListIDs;
    for (const RecordingListPayload& list : lists) {
        if (list.kind == QLatin1String("manual") && !list.isProtected) allowed.insert(list.id);
    }
    // One ID outside the allowed set fails the whole rule. With no list IDs all_of is true, so a
    // rule that has tags alone passes here.
    return std::all_of(listIDs.cbegin(), listIDs.cend(), [&](const QUuid& id) { return allowed.contains(id); });
}

}  // namespace api
