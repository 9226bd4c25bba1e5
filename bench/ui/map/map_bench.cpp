// The recordings map with 10,000 pins: a pan across the map in 120 steps, each step a frame of
// drawing the map with its pins plus the visible-pin computation of the end of a movement. It
// prints the longest and the median frame (goal: the longest under 16 ms), and the visible-pin
// computations (the map's pass over its projected pins, and the recordings map's report with its
// set of ids) beside a plain loop over the same projected points in the same run, as ratios.
//
//   QT_QPA_PLATFORM=offscreen build/bench/ui/map/bench_ui_map [pins]

#include "../bench_home.h"
#include "records/recording_payload.h"
#include "ui/places/geo.h"
#include "ui/places/map_view.h"
#include "ui/places/recordings_map.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace ui::places;

namespace {
using bench_ui::ms;
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QRandomGenerator random(38);
    QList<RecordingPayload> recordings;
    for (int i = 0; i < count; ++i) {
        RecordingPayload r;
        r.id = QUuid::createUuid();
        r.title = QStringLiteral("Aufnahme %1").arg(i);
        // Across Europe, denser around a few cities.
        const double lat = 36 + random.generateDouble() * 24;
        const double lon = -9 + random.generateDouble() * 38;
        r.latitude = lat;
        r.longitude = lon;
        recordings << r;
    }
    const QList<MapPin> pins = mapPins(recordings);
    MapView map(nullptr);
    map.resize(1000, 700);
    std::vector<MapView::Pin> drawn;
    for (const MapPin& p : pins) drawn.push_back(MapView::Pin{mapPoint(p.coordinate), annotationTitle(p.recording), false});
    map.setPins(drawn);
    map.setRegion(clampedRegion(fittingRegion(maprules::coordinatesOf(pins))));
    map.zoomBy(1);

    QImage frame(map.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    std::vector<double> viewPasses, reports, plains;
    RecordingsMapState state;
    std::vector<MapPoint> points;
    for (const MapPin& p : pins) points.push_back(mapPoint(p.coordinate));
    size_t sink = 0;
    // The first frame also sets up the painter's caches (glyphs, the pin pictures): timed apart.
    QElapsedTimer first;
    first.start();
    {
        QPainter painter(&frame);
        map.render(&painter);
    }
    const double firstFrame = ms(first);
    for (int step = 0; step < 120; ++step) {
        map.panBy(QPointF(step < 60 ? -14 : 14, step % 2 ? 6 : -6));
        QElapsedTimer t;
        t.start();
        {
            QPainter painter(&frame);
            map.render(&painter);
        }
        sink += map.visiblePinIndices().size();
        frames.push_back(ms(t));

        QElapsedTimer a;
        a.start();
        sink += map.visiblePinIndices().size();
        viewPasses.push_back(ms(a));
        QElapsedTimer b;
        b.start();
        sink += size_t(maprules::reportVisiblePins(state, pins, map.visibleRegion(), map.visibleRect()).size());
        reports.push_back(ms(b));
        QElapsedTimer c;
        c.start();
        const MapRect rect = map.visibleRect();
        size_t inside = 0;
        for (const MapPoint& p : points) inside += rect.contains(p) ? 1 : 0;
        sink += inside;
        plains.push_back(ms(c));
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double longest = *std::max_element(frames.begin(), frames.end());
    const long worst = std::max_element(frames.begin(), frames.end()) - frames.begin();
    std::printf("longest frame: step %ld of %zu\n", worst, frames.size());
    std::printf("pins: %d, visible at the end: %zu; first frame %.2f ms\n", count, map.visiblePinIndices().size(), firstFrame);
    std::printf("frame (paint + visible pins): longest %.2f ms, median %.2f ms (goal: longest < 16 ms) %s\n", longest,
                median(frames), longest < 16 ? "ok" : "OVER");
    const double plain = median(plains);
    std::printf("visible pins, median: plain loop %.3f ms; map pass %.3f ms (x%.2f); recordings map report %.3f ms (x%.2f)\n", plain,
                median(viewPasses), median(viewPasses) / plain, median(reports), median(reports) / plain);
    std::printf("(%zu)\n", sink % 7);
    return 0;
}
