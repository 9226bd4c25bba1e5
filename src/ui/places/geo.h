#pragma once
// The arithmetic of the maps, apart from any widget: coordinates and regions in degrees, the Web
// Mercator plane the tiles are cut from (the whole world is the unit square, x to the east, y to
// the south), the strict reading of typed coordinates, and the region that shows a set of places.

#include <QList>
#include <QString>
#include <optional>

namespace ui::places {

struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Coordinate&) const = default;
};

// Degrees of latitude and longitude a region covers.
struct Span {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    bool operator==(const Span&) const = default;
};

struct Region {
    Coordinate center;
    Span span;
    bool operator==(const Region&) const = default;
};

// A point of the Mercator plane (the world is 0..1 on both axes).
struct MapPoint {
    double x = 0;
    double y = 0;
};

// A rectangle of the Mercator plane; it holds the points on its left and top edge, not those on
// its right and bottom edge, so that two rectangles side by side share no point.
struct MapRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(MapPoint p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

// The latitude beyond which Web Mercator shows nothing (the square world's edge).
inline constexpr double kMercatorLatitudeLimit = 85.05112877980659;
// The largest spans a region may ask for: the map can show no more than this.
inline constexpr double kLargestLatitudeSpan = 170;
inline constexpr double kLargestLongitudeSpan = 360;

MapPoint mapPoint(Coordinate c);
Coordinate coordinateOf(MapPoint p);

// A region whose spans are limited to what the map can show (and never negative).
Region clampedRegion(Region r);

// A region centred on `c` with the same span on both axes.
Region regionAround(Coordinate c, double span);

// The typed latitude and longitude as a coordinate: both texts must be numbers in the C-locale
// form over their whole length (no blanks around them, a point as decimal separator, no
// overflow), the latitude at most 90 and the longitude at most 180 away from zero. A value that
// is not a number is never in range.
std::optional<Coordinate> parseCoordinate(const QString& latitude, const QString& longitude);

// The shortest decimal text that reads back as the same double ("52.52", "13.405", "13.0").
QString coordinateText(double value);
// The identity of a place on a map: both numbers in their shortest form, joined by "-". A new
// identity means a new place, and with it a fresh camera.
QString coordinateIdentity(Coordinate c);

// The region that shows all the places: centred on the middle of the smallest and largest value
// of each axis, each span the larger of 0.01 and the range, times 1.35. Without places (0, 0)
// with spans 40 and 60. Longitudes are plain numbers (no wrapping at 180 degrees). The spans are
// not limited here; clampedRegion() does that where a map takes the region.
Region fittingRegion(const QList<Coordinate>& places);

}  // namespace ui::places
