// The recordings map with 10,000 pins.
//
// The first frame: what a person waits for when the map mode opens on 10,000 recordings with a
// place. The pin list and the recordings map stand side by side at the main window's sizes in a
// program that has drawn texts in the fonts of its recordings list (as the window has by then;
// the map's own fonts stay cold) and shows the map mode's placeholders; the clock
// runs from handing both the pins until both are drawn (the map's first fit, its pins, the list's
// rows). Goal: under 16 ms in every round. The quarter second later, when the camera comes to rest,
// the turn of the visible-pin report, the pins' buttons, the list's new rows and the next frame is
// timed too (no goal; printed), and then the first frame of a second map mode whose tile address
// is set (https on 127.0.0.1, where nothing answers: the frame asks for the tiles in view, and
// the program's first request loads the TLS library). Each round also times the map widget's own
// first frame in a fresh widget, alternately with the pins hidden under others left out (as the
// map draws) and with every pin drawn (the anchor), and prints the ratio of the medians.
//
// The pan: a pan across the map in 120 steps, each step a frame of drawing the map with its pins
// plus the visible-pin computation of the end of a movement. It prints the longest and the median
// frame (goal: the longest under 16 ms), and the visible-pin computations (the map's pass over its
// projected pins, and the recordings map's report with its set of ids) beside a plain loop over
// the same projected points in the same run, as ratios.
//
// Before the map mode opens the window stands idle for two seconds on the test clock, as a
// program does between its start and a person's first click on "Karte" (the map prepares then
// what its first frame draws); with --at-once the map mode opens without that pause, right after
// the window was built. --picture=FILE writes the first round's frame of the map mode (a PNG),
// so that two builds can be shown to draw the same picture.
//
// With BUSY=N in the environment, N other programs keep a processor busy each meanwhile (in
// sessions of their own); the load average is printed beside the figures.
//
//   [BUSY=N] QT_QPA_PLATFORM=offscreen build/bench/ui/map/bench_ui_map [pins] [rounds] [--at-once] [--picture=FILE]

#include "../../common/busy_programs.h"
#include "../bench_home.h"
#include "records/recording_payload.h"
#include "ui/kit/manual_clock.h"
#include "ui/places/geo.h"
#include "ui/places/map_view.h"
#include "ui/places/pin_list.h"
#include "ui/places/recordings_map.h"
#include "ui/places/tile_source.h"
#include "../../common/figures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

using records::RecordingPayload;

using namespace ui::places;

namespace {
using bench_ui::ms;
constexpr std::chrono::milliseconds kIdleBeforeMap{2000};

QList<RecordingPayload> recordingsAcrossEurope(int count) {
    QRandomGenerator random(38);
    QList<RecordingPayload> recordings;
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1735725600);
    for (int i = 0; i < count; ++i) {
        RecordingPayload r;
        r.id = QUuid::createUuid();
        r.title = QStringLiteral("Aufnahme %1").arg(i);
        r.latitude = 36 + random.generateDouble() * 24;
        r.longitude = -9 + random.generateDouble() * 38;
        // Most rows carry a place name and every one a start, as recordings made in the field do.
        if (i % 4 != 0) r.locationName = QStringLiteral("Ort %1, Straße %2").arg(i % 97).arg(i % 13);
        r.startedAt = start.addSecs(qint64(i) * 3600);
        recordings << r;
    }
    return recordings;
}

// The main window's map mode: the pin list in the middle column, the map in the detail column,
// and the window's answers to the map (its state kept, the reported pins handed to the list).
struct MapMode {
    QWidget window;
    PinListView* list;
    RecordingsMapView* map;
    QList<MapPin> pins;
    RecordingsMapState state;
    std::optional<QSet<QUuid>> visible;
    explicit MapMode(TileSource* tiles = nullptr) {
        auto* h = new QHBoxLayout(&window);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        list = new PinListView(&window);
        list->setFixedWidth(288);
        map = new RecordingsMapView(tiles, &window);
        h->addWidget(list);
        h->addWidget(map, 1);
        window.resize(980, 760);
        state.centerRequestID = QUuid::createUuid();
        // The window takes the map's own writes without drawing the map again (it has them).
        QObject::connect(map, &RecordingsMapView::stateEdited, &window, [this](const RecordingsMapState& s) { state = s; });
        QObject::connect(map, &RecordingsMapView::visiblePinsChanged, &window, [this](const QSet<QUuid>& ids) {
            visible = ids;
            map->setContent(pins, state);
            list->setContent(pins, visible, state.selectedPinID);
        });
    }
    void show(const QList<MapPin>& shown) {
        pins = shown;
        map->setContent(pins, state);
        list->setContent(pins, visible, state.selectedPinID);
    }
    // The map mode opened with its placeholders drawn (and, unless `atOnce`, the window idle a
    // while), then handed `shown`: the milliseconds until both are drawn into `frame`.
    double firstFrame(ui_testing::ScopedManualClock& clock, const QList<MapPin>& shown, bool atOnce, QImage& frame) {
        window.show();
        show({});
        QImage empty(window.size(), QImage::Format_ARGB32_Premultiplied);
        window.render(&empty);
        QApplication::processEvents();
        if (!atOnce) clock.clock.advance(kIdleBeforeMap);
        // The window's picture exists already (its backing store): its memory is not new.
        frame = QImage(window.size(), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::white);
        QElapsedTimer t;
        t.start();
        show(shown);
        window.render(&frame);
        return ms(t);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    bench_ui::useHome(home);
    QApplication app(argc, argv);
    QStringList numbers;
    bool atOnce = false;
    QString picture;
    for (const QString& a : QApplication::arguments().mid(1)) {
        if (a == QStringLiteral("--at-once")) atOnce = true;
        else if (a.startsWith(QStringLiteral("--picture="))) picture = a.mid(10);
        else numbers << a;
    }
    const int count = numbers.size() > 0 ? std::max(1, numbers[0].toInt()) : 10000;
    const int rounds = numbers.size() > 1 ? std::max(1, numbers[1].toInt()) : 3;
    const QList<RecordingPayload> recordings = recordingsAcrossEurope(count);
    const QList<MapPin> pins = mapPins(recordings);

    // The program's window has drawn its recordings list before the map mode opens: a list view
    // with a scroll bar, its titles, places and dates in the body font and at 0.85 and 0.78 of it.
    {
        QStringListModel rows;
        QStringList texts;
        for (int i = 0; i < 200; ++i) texts << QStringLiteral("Aufnahme %1").arg(i);
        rows.setStringList(texts);
        QListView list;
        list.setModel(&rows);
        list.resize(288, 700);
        list.grab();
        QLabel warm;
        for (const double scale : {1.0, 0.85, 0.78}) {
            for (const QFont::Weight weight : {QFont::Normal, QFont::DemiBold}) {
                QFont f = QApplication::font();
                f.setPointSizeF(f.pointSizeF() * scale);
                f.setWeight(weight);
                warm.setFont(f);
                warm.setText(QStringLiteral("Aufnahme 0123456789 · Ort, Straße · 1. Jan. 2025, 10:05"));
                warm.resize(warm.sizeHint());
                warm.grab();
            }
        }
    }

    const bench::BusyPrograms busy(bench::BusyPrograms::fromEnvironment(), true);
    std::printf("load average at the start %s (%d busy programs of the bench)\n", qPrintable(bench::loadAverage()), busy.count());
    std::vector<double> modeFrames, restFrames, tileFrames, mapFrames, allPinFrames;
    QTemporaryDir tileCache;
    size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            ui_testing::ScopedManualClock clock;
            MapMode mode;
            QImage frame;
            modeFrames.push_back(mode.firstFrame(clock, pins, atOnce, frame));
            if (round == 0 && !picture.isEmpty()) frame.save(picture);
            // A quarter second later the camera rests: the report, the pins' buttons, the list's
            // rows of the pins in view, and the frame that shows them.
            QElapsedTimer r;
            r.start();
            clock.clock.advance(std::chrono::milliseconds(kSettleDelayMs));
            mode.window.render(&frame);
            restFrames.push_back(ms(r));
            sink += size_t(mode.visible ? mode.visible->size() : 0) + size_t(frame.pixel(500, 400) & 7);
        }
        {
            // The same with a tile address set (https, on this computer: no tile arrives), so that
            // the frame asks for the tiles in view.
            ui_testing::ScopedManualClock clock;
            TileSource tiles(QStringLiteral("https://127.0.0.1:1/tiles/{z}/{x}/{y}.png"), QStringLiteral("© Karten"), tileCache.path());
            MapMode mode(&tiles);
            QImage frame;
            tileFrames.push_back(mode.firstFrame(clock, pins, atOnce, frame));
            sink += size_t(tiles.pending()) + size_t(frame.pixel(500, 400) & 7);
        }
        // The map widget's own first frame, alternately with every pin drawn (the anchor) and
        // with the pins hidden under others left out.
        for (const bool skips : round % 2 ? std::array{false, true} : std::array{true, false}) {
            MapView map(nullptr);
            map.resize(1000, 700);
            map.setSkipsCoveredPins(skips);
            QImage frame(map.size(), QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::white);
            QElapsedTimer t;
            t.start();
            std::vector<MapView::Pin> drawn;
            drawn.reserve(size_t(pins.size()));
            for (const MapPin& p : pins) drawn.push_back(MapView::Pin{mapPoint(p.coordinate), annotationTitle(p.recording), false});
            map.setPins(std::move(drawn));
            map.setRegion(clampedRegion(fittingRegion(maprules::coordinatesOf(pins))));
            {
                QPainter painter(&frame);
                map.render(&painter);
            }
            (skips ? mapFrames : allPinFrames).push_back(ms(t));
            sink += size_t(frame.pixel(500, 350) & 7);
        }
    }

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
    {
        QPainter painter(&frame);
        map.render(&painter);
    }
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
    const auto list = [](const std::vector<double>& v) {
        QString out;
        for (double x : v) out += QString::asprintf("%s%.2f", out.isEmpty() ? "" : " / ", x);
        return out.toStdString();
    };
    const double slowestMode = *std::max_element(modeFrames.begin(), modeFrames.end());
    std::printf("pins: %d\n", count);
    std::printf("first frame of the map mode (map and pin list): %s ms (goal: each < 16 ms) %s\n", list(modeFrames).c_str(),
                slowestMode < 16 ? "ok" : "OVER");
    std::printf("first rest of the camera (report, pin buttons, list rows, frame): %s ms\n", list(restFrames).c_str());
    std::printf("first frame of the map mode with an https tile address (asking for its tiles): %s ms\n", list(tileFrames).c_str());
    std::printf("first frame of the map widget alone: %s ms; drawing every pin: %s ms (x%.2f of that)\n", list(mapFrames).c_str(),
                list(allPinFrames).c_str(), median(mapFrames) / median(allPinFrames));
    const double longest = *std::max_element(frames.begin(), frames.end());
    std::printf("pan frame (paint + visible pins): longest %.2f ms, median %.2f ms (goal: longest < 16 ms) %s; visible at the end: %zu\n",
                longest, median(frames), longest < 16 ? "ok" : "OVER", map.visiblePinIndices().size());
    const double plain = median(plains);
    std::printf("visible pins, median: plain loop %.3f ms; map pass %.3f ms (x%.2f); recordings map report %.3f ms (x%.2f)\n", plain,
                median(viewPasses), median(viewPasses) / plain, median(reports), median(reports) / plain);
    std::printf("load average at the end %s\n", qPrintable(bench::loadAverage()));
    std::printf("(%zu)\n", sink % 7);
    return 0;
}
