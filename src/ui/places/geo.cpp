/*
 * Converts between degrees and the Mercator plane, reads and writes coordinates as text, and
 * derives the regions a map shows. The functions keep no state and depend on their arguments
 * alone. Within the latitude limit, mapPoint() and coordinateOf() undo each other up to rounding.
 */
#include "ui/places/geo.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui::places {

MapPoint mapPoint(Coordinate c) {
    // Towards the poles the logarithm below grows without bound; at the limit y is about 0 in the
    // north and 1 in the south. Longitude is not clamped, so 190 degrees gives x of about 1.028.
    const double lat = std::clamp(c.latitude, -kMercatorLatitudeLimit, kMercatorLatitudeLimit);
    const double phi = lat * std::numbers::pi / 180.0;
    MapPoint p;
    p.x = (c.longitude + 180.0) / 360.0;
    p.y = 0.5 - std::log(std::tan(std::numbers::pi / 4.0 + phi / 2.0)) / (2.0 * std::numbers::pi);
    return p;
}

Coordinate coordinateOf(MapPoint p) {
    Coordinate c;
    c.longitude = p.x * 360.0 - 180.0;
    // Solves the y formula of mapPoint() for latitude: y = 0.5 gives n = 0, the equator.
    const double n = std::numbers::pi * (1.0 - 2.0 * p.y);
    c.latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return c;
}

Region clampedRegion(Region r) {
    // Any non-finite span, even minus infinity, becomes the largest one, since clamp would pass
    // NaN on. The centre is left as it is.
    const auto limit = [](double v, double most) { return std::isfinite(v) ? std::clamp(v, 0.0, most) : most; };
    r.span.latitudeDelta = limit(r.span.latitudeDelta, kLargestLatitudeSpan);
    r.span.longitudeDelta = limit(r.span.longitudeDelta, kLargestLongitudeSpan);
    return r;
}

Region regionAround(Coordinate c, double span) { return Region{c, Span{span, span}}; }

std::optional<Coordinate> parseCoordinate(const QString& latitude, const QString& longitude) {
    const auto lat = platform::numbers::parseDouble(latitude);
    const auto lon = platform::numbers::parseDouble(longitude);
    if (!lat || !lon) return std::nullopt;
    // Written so that NaN fails: every comparison with it is false.
    if (!(std::abs(*lat) <= 90.0) || !(std::abs(*lon) <= 180.0)) return std::nullopt;
    return Coordinate{*lat, *lon};
}

QString coordinateText(double value) { return platform::numbers::doubleDescription(value); }

QString coordinateIdentity(Coordinate c) {
    return platform::numbers::shortest(c.latitude) + QLatin1Char('-') + platform::numbers::shortest(c.longitude);
}

Region fittingRegion(const QList<Coordinate>& places) {
    if (places.isEmpty()) return Region{Coordinate{0, 0}, Span{40, 60}};
    // Starting from the first place keeps an invented 0 out of the range.
    double minLat = places.front().latitude, maxLat = minLat;
    double minLon = places.front().longitude, maxLon = minLon;
    for (const Coordinate& c : places) {
        minLat = std::min(minLat, c.latitude);
        maxLat = std::max(maxLat, c.latitude);
        minLon = std::min(minLon, c.longitude);
        maxLon = std::max(maxLon, c.longitude);
    }
    Region r;
    r.center = Coordinate{(minLat + maxLat) * 0.5, (minLon + maxLon) * 0.5};
    // Latitudes 48 and 52 give a span of 5.4; a single place gives 0.0135 instead of zero.
    r.span = Span{std::max(0.01, maxLat - minLat) * 1.35, std::max(0.01, maxLon - minLon) * 1.35};
    return r;
}

}  // namespace ui::places
