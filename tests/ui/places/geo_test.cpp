// The arithmetic of the maps: the strict reading of typed coordinates, the shortest number texts,
// the fitting region, the spans a map can show, and the Mercator plane with its rectangle test.

#include "ui/places/geo.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ui::places;

TEST(CoordinateTexts, OnlyWholeCLocaleNumbersInRangeMakeAPlace) {
    struct Case {
        const char* latitude;
        const char* longitude;
        bool place;
    };
    const Case cases[] = {
        {"52.52", "13.405", true},
        {"52,52", "13.405", false},        // a decimal comma
        {" 52.52", "13.405", false},       // a blank before the digits
        {"52.52 ", "13.405", false},       // a blank after them
        {"52.52", "13.405\n", false},      // a line break after them
        {"90", "-180", true},
        {"-90", "180", true},
        {"90.0001", "0", false},
        {"0", "180.0000001", false},
        {"", "13.405", false},
        {"52.52", "", false},
        {"1e400", "0", false},             // beyond the range of a double
        {"nan", "0", false},
        {"0", "nan", false},
        {"inf", "0", false},
        {"-inf", "0", false},
        {"5e1", "1e2", true},              // exponents are numbers too
        {"52.52abc", "13.405", false},
        {"+52.52", "13.405", true},
    };
    for (const Case& c : cases) {
        const auto parsed = parseCoordinate(QString::fromUtf8(c.latitude), QString::fromUtf8(c.longitude));
        EXPECT_EQ(parsed.has_value(), c.place) << c.latitude << " / " << c.longitude;
    }
    const auto berlin = parseCoordinate(QStringLiteral("52.52"), QStringLiteral("13.405"));
    ASSERT_TRUE(berlin);
    EXPECT_DOUBLE_EQ(berlin->latitude, 52.52);
    EXPECT_DOUBLE_EQ(berlin->longitude, 13.405);
}

TEST(CoordinateTexts, AreTheShortestTextThatReadsBack) {
    EXPECT_EQ(coordinateText(13.405), QStringLiteral("13.405"));
    EXPECT_EQ(coordinateText(52.52), QStringLiteral("52.52"));
    EXPECT_EQ(coordinateText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(coordinateText(13.0), QStringLiteral("13.0"));
    EXPECT_EQ(coordinateText(-0.5), QStringLiteral("-0.5"));
    // What the editor writes, it reads back as the same number.
    for (double v : {13.405, 0.1 + 0.2, -89.99999999999999, 1e-7, 179.123456789012}) {
        const auto read = parseCoordinate(QStringLiteral("0"), coordinateText(v));
        ASSERT_TRUE(read) << v;
        EXPECT_EQ(read->longitude, v) << v;
    }
    EXPECT_EQ(coordinateIdentity({52.52, 13.405}), QStringLiteral("52.52-13.405"));
    EXPECT_NE(coordinateIdentity({52.52, 13.405}), coordinateIdentity({52.53, 13.405}));
}

TEST(FittingRegion, CentresOnTheRangeAndWidensItByAThird) {
    struct Case {
        QList<Coordinate> places;
        Region expected;
    };
    const Case cases[] = {
        {{}, {{0, 0}, {40, 60}}},
        {{{52.52, 13.405}}, {{52.52, 13.405}, {0.0135, 0.0135}}},
        {{{52.52, 13.405}, {52.52, 13.405}}, {{52.52, 13.405}, {0.0135, 0.0135}}},
        {{{10, 5}, {20, 7}}, {{15, 6}, {13.5, 2.7}}},
        {{{20, 7}, {10, 5}, {15, 6}}, {{15, 6}, {13.5, 2.7}}},
        // Only one axis spread: the other keeps the smallest span.
        {{{48, 11}, {48, 12}}, {{48, 11.5}, {0.0135, 1.35}}},
        // No wrapping at the 180-degree meridian, no limit here.
        {{{-80, -179}, {80, 179}}, {{0, 0}, {216, 483.3}}},
    };
    for (const Case& c : cases) {
        const Region r = fittingRegion(c.places);
        EXPECT_NEAR(r.center.latitude, c.expected.center.latitude, 1e-9);
        EXPECT_NEAR(r.center.longitude, c.expected.center.longitude, 1e-9);
        EXPECT_NEAR(r.span.latitudeDelta, c.expected.span.latitudeDelta, 1e-9);
        EXPECT_NEAR(r.span.longitudeDelta, c.expected.span.longitudeDelta, 1e-9);
    }
}

TEST(FittingRegion, IsLimitedToWhatTheMapCanShowWhenAMapTakesIt) {
    const Region wide = clampedRegion(fittingRegion({{-80, -179}, {80, 179}}));
    EXPECT_DOUBLE_EQ(wide.span.latitudeDelta, 170);
    EXPECT_DOUBLE_EQ(wide.span.longitudeDelta, 360);
    const Region small = clampedRegion(regionAround({1, 2}, 0.012));
    EXPECT_DOUBLE_EQ(small.span.latitudeDelta, 0.012);
    EXPECT_DOUBLE_EQ(clampedRegion(Region{{0, 0}, {NAN, -3}}).span.latitudeDelta, 170);
    EXPECT_DOUBLE_EQ(clampedRegion(Region{{0, 0}, {NAN, -3}}).span.longitudeDelta, 0);
}

TEST(MercatorPlane, ProjectsAndContainsAsTheTilesAreCut) {
    struct Case {
        Coordinate c;
        double x, y;
    };
    const Case cases[] = {
        {{0, 0}, 0.5, 0.5},
        {{0, -180}, 0, 0.5},
        {{0, 180}, 1, 0.5},
        {{kMercatorLatitudeLimit, 0}, 0.5, 0},
        {{-kMercatorLatitudeLimit, 0}, 0.5, 1},
        {{89.9, 0}, 0.5, 0},  // beyond the square world: at its edge
    };
    for (const Case& c : cases) {
        const MapPoint p = mapPoint(c.c);
        EXPECT_NEAR(p.x, c.x, 1e-12) << c.c.latitude << "," << c.c.longitude;
        EXPECT_NEAR(p.y, c.y, 1e-12) << c.c.latitude << "," << c.c.longitude;
    }
    const Coordinate berlin{52.52, 13.405};
    const Coordinate back = coordinateOf(mapPoint(berlin));
    EXPECT_NEAR(back.latitude, berlin.latitude, 1e-9);
    EXPECT_NEAR(back.longitude, berlin.longitude, 1e-9);

    const MapRect rect{0.25, 0.25, 0.5, 0.5};
    EXPECT_TRUE(rect.contains({0.25, 0.25}));   // the left and top edge belong to it
    EXPECT_FALSE(rect.contains({0.75, 0.5}));   // the right edge does not
    EXPECT_FALSE(rect.contains({0.5, 0.75}));   // nor the bottom edge
    EXPECT_TRUE(rect.contains({0.5, 0.5}));
    EXPECT_FALSE(rect.contains({0.2, 0.5}));
}
