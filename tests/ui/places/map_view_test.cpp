// The map widget over a tile server of the test's own on 127.0.0.1: only the tiles in view are
// asked for, each once, a second map is served from the disk cache, answers that are no picture
// are dropped, no request at all without a tile address; the camera's regions, pans and zooms and
// the end-of-movement notice on the test clock.

#include "common/hostile_http_server.h"
#include "places_fixture.h"
#include "ui/kit/manual_clock.h"
#include "ui/places/map_view.h"
#include "ui/places/tile_source.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <set>

using namespace ui::places;
using places_testing::FakeHttpServer;
using namespace std::chrono_literals;

namespace {

class TileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        places_testing::serveTiles(server);
        ASSERT_TRUE(cache.isValid());
    }
    // Paints the map until every tile it asked for has answered.
    void drawFully(MapView& map, TileSource& source) {
        map.grab();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return source.pending() == 0; }));
        map.grab();
    }
    std::set<QByteArray> paths() const {
        std::set<QByteArray> out;
        for (const auto& r : server.requests()) out.insert(r.path);
        return out;
    }
    FakeHttpServer server;
    QTemporaryDir cache;
};

}  // namespace

TEST_F(TileTest, AsksOnlyForTheTilesInViewOnceAndASecondMapReadsTheDiskCache) {
    {
        TileSource source(places_testing::tileTemplate(server), QStringLiteral("© Testkarten"), cache.path());
        MapView map(&source);
        map.resize(400, 300);
        map.setCamera(MapPoint{0.5, 0.5}, 3);  // 8 x 8 tiles of 2048 px; the view sees 4 x 4 around the middle
        drawFully(map, source);
        const std::set<QByteArray> expected = {
            "/tiles/3/3/3.png", "/tiles/3/4/3.png", "/tiles/3/3/4.png", "/tiles/3/4/4.png",
        };
        EXPECT_EQ(paths(), expected);
        EXPECT_EQ(source.failedTiles(), 0);
        for (const auto& r : server.requests()) EXPECT_TRUE(r.header("User-Agent").startsWith("Quillbergcast/"));
        // Drawing again asks for nothing new.
        drawFully(map, source);
        EXPECT_EQ(server.requests().size(), 4);
    }
    server.clearRequests();
    TileSource second(places_testing::tileTemplate(server), QString(), cache.path());
    MapView map(&second);
    map.resize(400, 300);
    map.setCamera(MapPoint{0.5, 0.5}, 3);
    drawFully(map, second);
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size() << " requests reached the server";
    EXPECT_EQ(second.tilesFromCache(), 4);
}

// Preparing a map's first frame asks for no tile, over http or https (where it loads the TLS
// library ahead); the frame afterwards asks for the tiles in view as before.
TEST_F(TileTest, PreparingTheFirstFrameAsksForNothing) {
    for (const QString& scheme : {QStringLiteral("http"), QStringLiteral("https")}) {
        SCOPED_TRACE(scheme.toStdString());
        QString address = places_testing::tileTemplate(server);
        address.replace(QRegularExpression(QStringLiteral("^http")), scheme);
        TileSource source(address, QString(), cache.path());
        MapView map(&source);
        map.resize(400, 300);
        map.setCamera(MapPoint{0.5, 0.5}, 3);
        map.prepareFirstFrame();
        testing_support::pumpUntil([] { return false; }, 50);
        EXPECT_EQ(source.requestsSent(), 0);
        EXPECT_EQ(source.pending(), 0);
    }
    EXPECT_TRUE(server.requests().empty());
    TileSource source(places_testing::tileTemplate(server), QString(), cache.path());
    MapView map(&source);
    map.resize(400, 300);
    map.setCamera(MapPoint{0.5, 0.5}, 3);
    map.prepareFirstFrame();
    drawFully(map, source);
    EXPECT_GT(source.requestsSent(), 0);
    EXPECT_EQ(server.requests().size(), size_t(source.requestsSent()));
}

TEST_F(TileTest, AnswersThatAreNoPictureAreDroppedAndNotAskedAgain) {
    server.setFallback([](const FakeHttpServer::Request& r) {
        if (r.path == "/tiles/1/0/0.png") return FakeHttpServer::Response::text("<html/>", 200, "text/html");
        if (r.path == "/tiles/1/1/0.png") return FakeHttpServer::Response::text("not a png", 200, "image/png");
        if (r.path == "/tiles/1/0/1.png") return FakeHttpServer::Response::text(QByteArray(kLargestTileAnswer + 100, 'x'), 200, "image/png");
        return FakeHttpServer::Response::text(places_testing::tilePicture(1, 1, 1), 200, "image/png");
    });
    TileSource source(places_testing::tileTemplate(server), QString(), cache.path());
    MapView map(&source);
    map.resize(512, 512);
    map.setCamera(MapPoint{0.5, 0.5}, 1);
    drawFully(map, source);
    EXPECT_EQ(source.failedTiles(), 3);
    EXPECT_NE(source.tile(TileKey{1, 1, 1}), nullptr);
    EXPECT_EQ(source.tile(TileKey{1, 0, 0}), nullptr);
    drawFully(map, source);
    EXPECT_EQ(server.requests().size(), 4);
}

namespace {

QByteArray pngOf(int width, int height) {
    // One bit per pixel: a picture of 5,600 x 5,600 pixels is a few KiB here and as a file.
    QImage image(width, height, QImage::Format_Mono);
    image.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

constexpr qint64 kMiB = 1024 * 1024;

}  // namespace

TEST_F(TileTest, APictureOfAnyOtherSizeIsRefusedBeforeItIsDecoded) {
    const QByteArray huge = pngOf(5600, 5600);
    ASSERT_LT(huge.size(), 200 * 1024) << "a small, valid file";
    server.setFallback([huge](const FakeHttpServer::Request& r) {
        if (r.path == "/tiles/1/0/0.png") return FakeHttpServer::Response::text(huge, 200, "image/png");
        if (r.path == "/tiles/1/1/0.png") return FakeHttpServer::Response::text(pngOf(512, 512), 200, "image/png");
        if (r.path == "/tiles/1/0/1.png") return FakeHttpServer::Response::text(pngOf(256, 255), 200, "image/png");
        return FakeHttpServer::Response::text(places_testing::tilePicture(1, 1, 1), 200, "image/png");
    });
    testing_support::resetPeakResident();
    const long before = testing_support::residentKiB();
    TileSource source(places_testing::tileTemplate(server), QString(), cache.path());
    MapView map(&source);
    map.resize(512, 512);
    map.setCamera(MapPoint{0.5, 0.5}, 1);
    drawFully(map, source);
    EXPECT_EQ(source.failedTiles(), 3);
    ASSERT_NE(source.tile(TileKey{1, 1, 1}), nullptr);
    EXPECT_EQ(source.tile(TileKey{1, 1, 1})->size(), QSize(256, 256));
    EXPECT_EQ(source.memoryBytes(), 256 * 256 * 4);
    // Decoding the large picture alone would take 120 MiB.
    EXPECT_LT((testing_support::peakResidentKiB() - before) / 1024, 48);
    // Reading tiles leaves every other picture of the program readable (a larger one included).
    EXPECT_EQ(QImage::fromData(pngOf(1200, 800)).size(), QSize(1200, 800));
}

TEST(HostileTileServer, SixteenEndlessTilesAreEachStoppedAtTheCap) {
    testing_support::HostileHttpServer server([](const QByteArray&, const QByteArray&) {
        testing_support::HostileHttpServer::Answer a;
        a.headers = {{"Content-Type", "image/png"}};
        a.prefix = places_testing::tilePicture(0, 0, 0);
        a.fillBytes = -1;
        a.sendLength = false;
        a.giveUpAfter = 64 * kMiB;
        return a;
    });
    QTemporaryDir cache;
    testing_support::resetPeakResident();
    const long before = testing_support::residentKiB();
    testing_support::MainThreadWatch watch;
    TileSource source(server.baseUrl().toString() + QStringLiteral("/tiles/{z}/{x}/{y}.png"), QString(), cache.path());
    MapView map(&source);
    map.resize(1024, 1024);
    map.setCamera(MapPoint{0.5, 0.5}, 2);  // all 16 tiles of zoom 2
    map.grab();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return source.requestsSent() == 16 && source.pending() == 0; }, 60000));
    const long grownMiB = (testing_support::peakResidentKiB() - before) / 1024;
    std::cout << "16 endless tiles: " << server.bytesSent() / kMiB << " MiB sent, longest main-thread gap " << watch.longestGapMs()
              << " ms, peak +" << grownMiB << " MiB\n";
    EXPECT_EQ(source.failedTiles(), 16);
    // Each transfer stops at 2 MiB, plus the piece read ahead and what the two sockets' buffers hold.
    EXPECT_LT(server.bytesSent(), 16 * 12 * kMiB);
    EXPECT_LT(grownMiB, 100);
}

TEST(HostileTileServer, ATileTrickledOutEndsAtItsDeadline) {
    testing_support::HostileHttpServer server([](const QByteArray&, const QByteArray&) {
        testing_support::HostileHttpServer::Answer a;
        a.headers = {{"Content-Type", "image/png"}};
        a.prefix = places_testing::tilePicture(0, 0, 0);
        a.sendLength = false;
        a.trickleMs = 2000;  // well within the 20 seconds the request may go without data
        return a;
    });
    QTemporaryDir cache;
    TileSource source(server.baseUrl().toString() + QStringLiteral("/tiles/{z}/{x}/{y}.png"), QString(), cache.path());
    source.setRequestDeadline(3s);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(source.tile(TileKey{0, 0, 0}), nullptr);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return source.pending() == 0; }, 15000)) << "the trickle held the tile";
    EXPECT_EQ(source.failedTiles(), 1);
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_EQ(kTileDeadline, 30s);
}

TEST(MapWithoutTiles, DrawsTheGridAndAsksNobody) {
    FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    QTemporaryDir cache;
    TileSource unset(QStringLiteral("   "), QString(), cache.path());
    EXPECT_FALSE(unset.isConfigured());
    for (TileSource* source : {static_cast<TileSource*>(nullptr), &unset}) {
        MapView map(source);
        map.resize(300, 200);
        map.setRegion(regionAround({52.52, 13.405}, 0.012));
        const QImage picture = map.grab().toImage();
        EXPECT_FALSE(picture.isNull());
        EXPECT_EQ(unset.requestsSent(), 0);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(TileSource::shared(), nullptr);  // a fresh program has no tile address
}

TEST(MapWithoutTiles, TheHintForTheTileAddressIsWholeAndLeavesTheScaleFree) {
    // The place card's map in the narrowest inspector, and a wide one.
    for (const QSize size : {QSize(218, 160), QSize(388, 160)}) {
        MapView map(nullptr);
        map.resize(size);
        map.setRegion(regionAround({48.137, 11.575}, 0.012));
        const QRect hint = map.tileHintRect();
        const QRect scale = map.scaleRect();
        EXPECT_FALSE(hint.intersects(scale)) << size.width();
        EXPECT_TRUE(map.rect().contains(hint)) << size.width();
        // The whole text in its box, wrapped rather than shortened.
        QFont small = map.font();
        small.setPixelSize(10);
        const QRect needed = QFontMetrics(small).boundingRect(QRect(0, 0, hint.width() - 12, 1000), Qt::AlignCenter | Qt::TextWordWrap,
                                                              QStringLiteral("Kartenkacheln: Adresse in den Einstellungen eintragen"));
        EXPECT_LE(needed.height(), hint.height() - 4) << size.width();
        EXPECT_LE(needed.width(), hint.width() - 12) << size.width();
    }
}

TEST(MapCamera, FitsARegionWholeAndReportsWhatItShows) {
    MapView map(nullptr);
    map.resize(400, 300);
    map.setRegion(regionAround({52.52, 13.405}, 0.012));
    const Region shown = map.visibleRegion();
    EXPECT_NEAR(shown.center.latitude, 52.52, 1e-9);
    EXPECT_NEAR(shown.center.longitude, 13.405, 1e-9);
    // The whole region fits; one axis fills the view exactly.
    EXPECT_GE(shown.span.latitudeDelta, 0.012 - 1e-9);
    EXPECT_GE(shown.span.longitudeDelta, 0.012 - 1e-9);
    EXPECT_TRUE(std::abs(shown.span.latitudeDelta - 0.012) < 1e-6 || std::abs(shown.span.longitudeDelta - 0.012) < 1e-6);
    // A new size fits the same region again, until the person moves the map.
    map.resize(800, 300);
    EXPECT_NEAR(map.visibleRegion().span.latitudeDelta, 0.012, 1e-6);
    map.panBy(QPointF(100, 0));
    const double zoom = map.zoom();
    map.resize(400, 300);
    EXPECT_EQ(map.zoom(), zoom);
    // A span beyond the world's is limited: the whole world shows at most.
    map.setRegion(Region{{0, 0}, {400, 900}});
    EXPECT_GE(map.zoom(), 0);
    EXPECT_LE(map.visibleRegion().span.longitudeDelta, 400 * 360.0 / 256 + 1e-9);
}

TEST(MapCamera, ZoomKeepsThePointUnderTheWheelAndPansMoveByPixels) {
    MapView map(nullptr);
    map.resize(400, 300);
    map.setCamera(MapPoint{0.5, 0.5}, 4);
    const QPointF anchor(300, 100);
    const MapPoint before = map.pointAt(anchor);
    map.zoomBy(1, anchor);
    const MapPoint after = map.pointAt(anchor);
    EXPECT_NEAR(before.x, after.x, 1e-12);
    EXPECT_NEAR(before.y, after.y, 1e-12);
    EXPECT_EQ(map.zoom(), 5);
    const MapPoint centre = map.center();
    map.panBy(QPointF(-256 * 8, 0));  // one world width at zoom 5 is 8192 px: a quarter of it
    EXPECT_NEAR(map.center().x, centre.x + 0.25, 1e-12);
    map.zoomBy(40);
    EXPECT_EQ(map.zoom(), kLargestZoom);
    map.zoomBy(-40);
    EXPECT_EQ(map.zoom(), 0);
}

TEST(MapCamera, SaysSettledOnceAQuarterSecondAfterTheLastChange) {
    ui_testing::ScopedManualClock clock;
    MapView map(nullptr);
    map.resize(400, 300);
    QSignalSpy settled(&map, &MapView::cameraSettled);
    map.setCamera(MapPoint{0.5, 0.5}, 3);
    clock.clock.advance(200ms);
    map.panBy(QPointF(10, 0));
    clock.clock.advance(200ms);
    map.zoomBy(1);
    clock.clock.advance(249ms);
    EXPECT_EQ(settled.count(), 0);
    clock.clock.advance(1ms);
    ASSERT_EQ(settled.count(), 1);
    const auto rect = settled.front().at(1).value<MapRect>();
    EXPECT_NEAR(rect.width, 400.0 / (256 * 16), 1e-12);
    EXPECT_NEAR(map.visibleRect().x, rect.x, 1e-15);
}

TEST(MapScale, ReadsTheLatitudeAndZoom) {
    EXPECT_NEAR(MapView::metresPerPixel(0, 0), 156543.03, 0.01);
    EXPECT_NEAR(MapView::metresPerPixel(60, 1), 156543.03 / 4, 0.01);
    EXPECT_EQ(MapView::scaleText(500), QStringLiteral("500 m"));
    EXPECT_EQ(MapView::scaleText(2000), QStringLiteral("2 km"));
    EXPECT_EQ(MapView::scaleText(5e6), QStringLiteral("5000 km"));
}

// Thousands of pins overlap many times over, and the map leaves out what ends up hidden under
// pins drawn later. The picture must stay exactly the one that drawing every pin gives: pins in
// a crowd, crossing every edge of the map, stacked on one spot, the selected one beneath others
// (it is drawn on top), few enough for titles, inside a card's rounded frame, drawn into a
// picture at an offset, and on a screen with two device pixels to the point.
TEST(MapPins, LeavingOutHiddenPinsKeepsThePictureExactlyTheSame) {
    struct Scene {
        const char* name;
        int crowd;         // pins around the centre, in a square of `spread` pixels
        double spread;
        int border;        // pins on the map's edges
        int stacked;       // pins on one spot
        bool selectInside;
        double radius;     // the card's rounded frame
        qreal ratio;
        QPoint offset;     // where the map lands in the picture
        double scale = 1;  // the picture's painter scales what it is given
    };
    const Scene scenes[] = {
        {"a crowd", 3000, 260, 0, 0, false, 0, 1, {0, 0}},
        {"across every edge", 400, 120, 1200, 0, false, 0, 1, {0, 0}},
        {"stacked, the selected one beneath", 1500, 90, 0, 400, true, 0, 1, {0, 0}},
        {"few, with titles", 150, 150, 0, 0, true, 0, 1, {0, 0}},
        {"in a card's frame, at an offset", 2000, 300, 600, 0, true, 12, 1, {17, 9}},
        {"at an offset", 2000, 300, 600, 0, true, 0, 1, {17, 9}},
        {"through a painter that scales", 2000, 300, 600, 0, true, 0, 1, {3, 2}, 1.5},
        {"two device pixels to the point", 2000, 200, 300, 0, true, 0, 2, {0, 0}},
    };
    const QSize size(420, 300);
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        MapView map(nullptr);
        map.resize(size);
        map.setCamera(MapPoint{0.5, 0.5}, 10);
        map.setFrameRadius(scene.radius);
        // Fixed pseudo-random places, the same for both pictures.
        quint32 seed = 7;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return double(seed >> 8) / double(1u << 24);
        };
        std::vector<MapView::Pin> pins;
        const auto at = [&](double x, double y) { return map.pointAt(QPointF(x, y)); };
        for (int i = 0; i < scene.crowd; ++i)
            pins.push_back({at(size.width() / 2.0 + (next() - 0.5) * scene.spread, size.height() / 2.0 + (next() - 0.5) * scene.spread),
                            QStringLiteral("Aufnahme %1").arg(i), false});
        for (int i = 0; i < scene.border; ++i) {
            // Along the four edges, up to a pin's size inside or outside.
            const double along = next(), across = (next() - 0.5) * 60;
            const double x = i % 4 == 0 ? across : i % 4 == 1 ? size.width() + across : along * size.width();
            const double y = i % 4 == 2 ? across : i % 4 == 3 ? size.height() + across : along * size.height();
            pins.push_back({at(x, y), QString(), false});
        }
        for (int i = 0; i < scene.stacked; ++i) pins.push_back({at(150.3, 120.6), QString(), false});
        if (scene.selectInside) pins[pins.size() / 3].selected = true;
        map.setPins(pins);

        QImage drawn[2];
        for (int skips = 0; skips < 2; ++skips) {
            map.setSkipsCoveredPins(skips == 1);
            QImage picture((size + QSize(40, 30)) * scene.ratio, QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(scene.ratio);
            picture.fill(Qt::darkCyan);
            QPainter painter(&picture);
            painter.scale(scene.scale, scene.scale);
            map.render(&painter, scene.offset);
            painter.end();
            drawn[skips] = picture;
        }
        ASSERT_EQ(drawn[0].size(), drawn[1].size());
        int differing = 0;
        for (int y = 0; y < drawn[0].height(); ++y)
            for (int x = 0; x < drawn[0].width(); ++x) differing += drawn[0].pixel(x, y) != drawn[1].pixel(x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0);
    }
}

// Over tiles drawn at a zoom between two levels (so scaled smoothly) the pins left out change no
// pixel either.
TEST_F(TileTest, HiddenPinsLeftOutOverScaledTilesKeepThePicture) {
    TileSource source(places_testing::tileTemplate(server), QString(), cache.path());
    MapView map(&source);
    map.resize(420, 300);
    map.setCamera(MapPoint{0.5, 0.5}, 3.3);
    std::vector<MapView::Pin> pins;
    for (int i = 0; i < 2500; ++i) pins.push_back({map.pointAt(QPointF(60 + (i * 37) % 300 + (i % 7) * 0.37, 40 + (i * 53) % 220 + (i % 5) * 0.29)), {}, i == 900});
    map.setPins(pins);
    drawFully(map, source);
    ASSERT_EQ(source.failedTiles(), 0);
    map.setSkipsCoveredPins(false);
    const QImage every = map.grab().toImage();
    map.setSkipsCoveredPins(true);
    const QImage skipping = map.grab().toImage();
    EXPECT_TRUE(every == skipping);
}
