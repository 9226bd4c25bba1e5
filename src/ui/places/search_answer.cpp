/*
 * Turns the raw bytes of a search answer into a list of places. A document that does not parse or
 * is no array fails as a whole, while one bad entry only drops itself. The two helpers give an
 * absent value for a missing or wrongly typed field, so the parser needs no type checks of its own
 * for each part.
 */
#include "ui/places/search_answer.h"

#include "platform/numbers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace ui::places {

namespace {

// No conversion takes place: a postcode sent as the number 10117 counts as absent, the text
// "10117" is kept.
std::optional<QString> textOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// A coordinate the service writes as text ("52.5170365") or, in some forms, as a number.
std::optional<double> numberOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble()) return v.toDouble();
    if (v.isString()) return platform::numbers::parseDouble(v.toString());
    return std::nullopt;
}

}  // namespace

platform::Expected<QList<FoundPlace>> parseSearchAnswer(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // An empty array passes and gives an empty list, so finding nothing is no error.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return platform::fail(QStringLiteral("Die Antwort des Suchdienstes ist ungültig."));
    QList<FoundPlace> out;
    for (const QJsonArray elements = doc.array(); const QJsonValue& v : elements) {
        if (!v.isObject()) continue;
        const QJsonObject o = v.toObject();
        const auto lat = numberOf(o, "lat");
        const auto lon = numberOf(o, "lon");
        // The negated comparisons also drop NaN, for which every comparison is false.
        if (!lat || !lon || !(std::abs(*lat) <= 90) || !(std::abs(*lon) <= 180)) continue;
        FoundPlace place;
        place.name = textOf(o, "name");
        if (place.name && place.name->isEmpty()) place.name.reset();
        Placemark& pm = place.placemark;
        pm.coordinate = Coordinate{*lat, *lon};
        pm.title = textOf(o, "display_name");
        // A missing or wrongly typed address becomes an empty object, which leaves all parts below
        // absent.
        const QJsonObject a = o.value(QLatin1String("address")).toObject();
        pm.houseNumber = textOf(a, "house_number");
        pm.street = textOf(a, "road");
        if (!pm.street) pm.street = textOf(a, "pedestrian");
        pm.postalCode = textOf(a, "postcode");
        // The first key present wins: with both "village" and "municipality" the village becomes
        // the town.
        for (const char* key : {"city", "town", "village", "municipality", "hamlet"}) {
            if ((pm.town = textOf(a, key))) break;
        }
        pm.region = textOf(a, "state");
        pm.country = textOf(a, "country");
        out << place;
    }
    return out;
}

}  // namespace ui::places
