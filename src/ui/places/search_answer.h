#pragma once
// What a Nominatim-compatible search service answers: the found places with their address parts,
// read from the answer's JSON. Nothing in the answer is trusted: a malformed one is refused, never
// misread.

#include "platform/result.h"
#include "ui/places/geo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace ui::places {

// The address parts of a found place, each possibly absent.
struct Placemark {
    Coordinate coordinate;
    std::optional<QString> houseNumber;  // the number within the street
    std::optional<QString> street;
    std::optional<QString> postalCode;
    std::optional<QString> town;
    std::optional<QString> region;  // state or province
    std::optional<QString> country;
    std::optional<QString> title;  // the whole address as the service writes it
};

// One place the service found.
struct FoundPlace {
    std::optional<QString> name;
    Placemark placemark;
};

// The places of a service answer ("jsonv2" form: an array of objects with "lat", "lon", "name",
// "display_name" and an "address" object), in the answer's order. Entries without a usable
// coordinate are skipped. An error when the answer is no such array.
platform::Expected<QList<FoundPlace>> parseSearchAnswer(const QByteArray& json);

}  // namespace ui::places
