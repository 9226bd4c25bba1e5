// The recordings map and its pin list: the rules of the camera and the selection as a table, and
// the widgets driven offscreen by a small owner of the test's own that answers their actions as
// the main window does (a chosen pin is selected and centred; the reported ids go to the list).

#include "places_fixture.h"
#include "ui/common/ui_testing.h"
#include "ui/kit/manual_clock.h"
#include "ui/kit/views.h"
#include "ui/places/map_view.h"
#include "ui/places/pin_list.h"
#include "ui/places/position_source.h"
#include "ui/places/recordings_map.h"
#include "ui/places/tile_source.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using records::RecordingPayload;

using namespace ui::places;
using ui_testing::findByName;
using namespace std::chrono_literals;

namespace {

RecordingPayload recording(std::optional<QString> title, std::optional<double> lat, std::optional<double> lon,
                           std::optional<QString> place = std::nullopt, std::optional<QDateTime> start = std::nullopt) {
    RecordingPayload r;
    r.id = QUuid::createUuid();
    r.title = std::move(title);
    r.latitude = lat;
    r.longitude = lon;
    r.locationName = std::move(place);
    r.startedAt = start;
    return r;
}

void expectRegion(const std::optional<Region>& r, Coordinate centre, double latSpan, double lonSpan) {
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->center.latitude, centre.latitude, 1e-9);
    EXPECT_NEAR(r->center.longitude, centre.longitude, 1e-9);
    EXPECT_NEAR(r->span.latitudeDelta, latSpan, 1e-9);
    EXPECT_NEAR(r->span.longitudeDelta, lonSpan, 1e-9);
}

// The window's side: the state, and the answers to the views' actions.
class Owner : public QWidget {
public:
    explicit Owner(TileSource* tiles) {
        auto* h = new QHBoxLayout(this);
        list = new PinListView(this);
        map = new RecordingsMapView(tiles, this);
        h->addWidget(list);
        h->addWidget(map, 1);
        state.centerRequestID = QUuid::createUuid();
        connect(map, &RecordingsMapView::stateEdited, this, [this](const RecordingsMapState& s) {
            state = s;
            redraw();
        });
        connect(map, &RecordingsMapView::visiblePinsChanged, this, [this](const QSet<QUuid>& ids) {
            visible = ids;
            ++reports;
            redraw();
        });
        const auto select = [this](const QUuid& id) {
            state.selectedPinID = id;
            state.centerRequestID = QUuid::createUuid();
            redraw();
        };
        connect(map, &RecordingsMapView::pinSelected, this, select);
        connect(list, &PinListView::pinSelected, this, select);
        connect(map, &RecordingsMapView::openRecording, this, [this](const QUuid& id) { opened = id; });
        resize(1000, 600);
    }
    void setRecordings(const QList<RecordingPayload>& recordings) {
        pins = mapPins(recordings);
        redraw();
    }
    void redraw() {
        if (inRedraw) return;
        inRedraw = true;
        map->setContent(pins, state);
        list->setContent(pins, visible, state.selectedPinID);
        inRedraw = false;
    }
    QList<MapPin> pins;
    RecordingsMapState state;
    std::optional<QSet<QUuid>> visible;
    std::optional<QUuid> opened;
    int reports = 0;
    bool inRedraw = false;
    PinListView* list;
    RecordingsMapView* map;
};

QStringList rowTitles(PinListView& list) {
    QStringList out;
    for (int i = 0; i < list.model()->rowCount(); ++i) out << list.model()->index(i).data().toString();
    return out;
}

}  // namespace

TEST(MapRules, FitOnceCentreOnTheSelectionAndDropWhatLeavesTheView) {
    const QList<MapPin> pins = mapPins({recording("a", 10, 5), recording("b", 20, 7), recording("only lat", 30, std::nullopt)});
    ASSERT_EQ(pins.size(), 2);
    RecordingsMapState s;
    EXPECT_FALSE(maprules::fitInitialViewport(s, {}));
    EXPECT_FALSE(s.viewportInitialized);
    EXPECT_TRUE(maprules::fitInitialViewport(s, pins));
    expectRegion(s.position, {15, 6}, 13.5, 2.7);
    s.position = Region{{1, 1}, {1, 1}};
    EXPECT_FALSE(maprules::fitInitialViewport(s, pins));  // once for the life of the state
    expectRegion(s.position, {1, 1}, 1, 1);

    // Before any report a centring uses 0.04; afterwards the span of the last region.
    s.selectedPinID = pins[1].id();
    EXPECT_TRUE(maprules::centerOnSelectedPin(s, pins));
    expectRegion(s.position, {20, 7}, 0.04, 0.04);
    s.currentRegion = Region{{0, 0}, {2, 3}};
    EXPECT_TRUE(maprules::centerOnSelectedPin(s, pins));
    expectRegion(s.position, {20, 7}, 2, 3);
    s.selectedPinID = QUuid::createUuid();  // filtered away
    EXPECT_FALSE(maprules::centerOnSelectedPin(s, pins));

    s.selectedPinID = pins[0].id();
    maprules::fitAll(s, pins);
    EXPECT_FALSE(s.selectedPinID);
    expectRegion(s.position, {15, 6}, 13.5, 2.7);
    s.selectedPinID = pins[0].id();
    maprules::goToCurrentPosition(s, pins, std::nullopt);
    EXPECT_FALSE(s.selectedPinID);
    expectRegion(s.position, {15, 6}, 13.5, 2.7);
    maprules::goToCurrentPosition(s, pins, Coordinate{48, 11});
    expectRegion(s.position, {48, 11}, 2, 3);

    // The visible set after movements: a rectangle around each pin, then around none.
    struct Report {
        Coordinate centre;
        double span;
        QSet<QUuid> expected;
    };
    const Report reports[] = {
        {{15, 6}, 30, {pins[0].id(), pins[1].id()}},
        {{10, 5}, 2, {pins[0].id()}},
        {{20, 7}, 2, {pins[1].id()}},
        {{-40, 100}, 2, {}},
    };
    s.selectedPinID = pins[0].id();
    for (const Report& r : reports) {
        const MapPoint a = mapPoint({r.centre.latitude + r.span / 2, r.centre.longitude - r.span / 2});
        const MapPoint b = mapPoint({r.centre.latitude - r.span / 2, r.centre.longitude + r.span / 2});
        const Region region{r.centre, {r.span, r.span}};
        EXPECT_EQ(maprules::reportVisiblePins(s, pins, region, MapRect{a.x, a.y, b.x - a.x, b.y - a.y}), r.expected);
        EXPECT_EQ(s.currentRegion, region);
    }
    EXPECT_FALSE(s.selectedPinID);  // it left the view on the third report
}

TEST(MapTexts, TitlesAndNamesOfPins) {
    const RecordingPayload untitled = recording(std::nullopt, 1, 1);
    const RecordingPayload empty = recording(QString(), 1, 1);
    const RecordingPayload named = recording(QStringLiteral("Kick-off"), 1, 1);
    EXPECT_EQ(annotationTitle(untitled), QStringLiteral("Aufnahme"));
    EXPECT_EQ(annotationTitle(empty), QString());
    EXPECT_EQ(pinTitle(untitled), QStringLiteral("Aufnahme"));
    EXPECT_EQ(pinTitle(empty), QStringLiteral("Aufnahme"));
    EXPECT_EQ(pinTitle(named), QStringLiteral("Kick-off"));
    EXPECT_EQ(pinAccessibleName(untitled), QStringLiteral("Aufnahme ohne Titel auswählen"));
    EXPECT_EQ(pinAccessibleName(named), QStringLiteral("Aufnahme Kick-off auswählen"));
}

TEST(PinListRules, ListsAllBeforeTheFirstReportAndFollowsThePinsOrder) {
    const QList<MapPin> pins = mapPins({recording("a", 1, 1), recording("b", 2, 2), recording("c", 3, 3)});
    EXPECT_EQ(visiblePinRows(pins, std::nullopt), (std::vector<qsizetype>{0, 1, 2}));
    EXPECT_EQ(visiblePinRows(pins, QSet<QUuid>{pins[2].id(), pins[0].id(), QUuid::createUuid()}), (std::vector<qsizetype>{0, 2}));
    EXPECT_TRUE(visiblePinRows(pins, QSet<QUuid>{}).empty());
}

class MapViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<Owner>(nullptr);
        // Every change of the pin list in these tests (pins set, narrowed by the map's reports,
        // selected, emptied) keeps the rules Qt's views rely on.
        tester = std::make_unique<QAbstractItemModelTester>(owner->list->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        owner->show();
    }
    void settle() { clock.clock.advance(std::chrono::milliseconds(kSettleDelayMs)); }
    MapView& map() { return *owner->map->map(); }

    ui_testing::ScopedManualClock clock;
    std::unique_ptr<Owner> owner;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(MapViewTest, ThePinListsEmptyTexts) {
    owner->setRecordings({recording("no place", std::nullopt, std::nullopt)});
    EXPECT_FALSE(owner->list->showsRows());
    EXPECT_EQ(owner->list->emptyState()->title(), QStringLiteral("Keine Standorte"));
    EXPECT_EQ(owner->list->emptyState()->text(), QStringLiteral("Für die aktuell gefilterten Aufnahmen sind keine Koordinaten gespeichert."));
    // The map's own placeholder says "angezeigten"; no report is made without pins.
    auto* placeholder = owner->map->findChild<ui::kit::EmptyStateView*>();
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisibleTo(owner->map));
    EXPECT_EQ(placeholder->title(), QStringLiteral("Keine Standorte"));
    EXPECT_EQ(placeholder->text(), QStringLiteral("Für die aktuell angezeigten Aufnahmen sind keine Koordinaten gespeichert."));
    settle();
    EXPECT_EQ(owner->reports, 0);
    owner->visible = QSet<QUuid>{};
    owner->redraw();
    EXPECT_EQ(owner->list->emptyState()->title(), QStringLiteral("Keine Standorte"));  // whatever the set holds

    owner->setRecordings({recording("Berlin", 52.52, 13.405), recording("Tokio", 35.68, 139.69)});
    owner->visible.reset();
    owner->redraw();
    EXPECT_TRUE(owner->list->showsRows());  // nothing reported yet: all pins
    EXPECT_EQ(rowTitles(*owner->list), (QStringList{"Berlin", "Tokio"}));
    owner->visible = QSet<QUuid>{};
    owner->redraw();
    EXPECT_FALSE(owner->list->showsRows());
    EXPECT_EQ(owner->list->emptyState()->title(), QStringLiteral("Keine Pins im Kartenausschnitt"));
    EXPECT_EQ(owner->list->emptyState()->text(), QStringLiteral("Bewege die Karte zu gespeicherten Aufnahmestandorten."));
}

TEST_F(MapViewTest, FitsOnceKeepsTheCameraForOtherPinsAndRefitsOnAllRecordings) {
    owner->setRecordings({recording("a", 52.52, 13.405)});
    EXPECT_TRUE(owner->state.viewportInitialized);
    expectRegion(owner->state.position, {52.52, 13.405}, 0.0135, 0.0135);
    settle();
    EXPECT_EQ(owner->reports, 1);
    const MapPoint camera = map().center();
    // Another list with other pins: the camera stays.
    owner->setRecordings({recording("b", 48.14, 11.58), recording("c", 48.2, 11.6)});
    settle();
    EXPECT_EQ(map().center().x, camera.x);
    owner->map->hide();
    owner->map->show();
    EXPECT_EQ(map().center().x, camera.x);
    // "Alle Aufnahmen" fits the new pins and ends the selection.
    owner->state.selectedPinID = owner->pins[0].id();
    owner->redraw();
    findByName<QPushButton>(owner->map, QStringLiteral("Alle Aufnahmen"))->click();
    EXPECT_FALSE(owner->state.selectedPinID);
    expectRegion(owner->state.position, {48.17, 11.59}, 0.06 * 1.35, 0.02 * 1.35);
    settle();
    EXPECT_EQ(owner->visible->size(), 2);
    // Without a known position "Aktuelle Position" fits all pins.
    owner->state.selectedPinID = owner->pins[1].id();
    owner->redraw();
    findByName<QPushButton>(owner->map, QStringLiteral("Aktuelle Position"))->click();
    EXPECT_FALSE(owner->state.selectedPinID);
}

namespace {
// A positioning service that answers when the test says so.
class TestPosition : public PositionSource {
public:
    void request() override { ++requests; }
    void answer(Coordinate here) {
        setLastKnown(here);
        Q_EMIT updated(here);
    }
    int requests = 0;
};
}  // namespace

TEST_F(MapViewTest, CurrentPositionGoesWhereTheComputerIsOnceItIsKnown) {
    TestPosition here;
    owner->map->setPositionSource(&here);
    owner->setRecordings({recording("a", 10, 5), recording("b", 20, 7)});
    owner->state.selectedPinID = owner->pins[0].id();
    owner->redraw();
    findByName<QPushButton>(owner->map, QStringLiteral("Aktuelle Position"))->click();
    // Not known yet: all pins, and the service is asked.
    EXPECT_FALSE(owner->state.selectedPinID);
    expectRegion(owner->state.position, {15, 6}, 13.5, 2.7);
    EXPECT_EQ(here.requests, 1);
    here.answer({48.1, 11.6});
    expectRegion(owner->state.position, {48.1, 11.6}, 0.04, 0.04);
    // A later answer nobody asked for leaves the map alone; the next click uses the known one.
    settle();
    here.answer({50, 8});
    ASSERT_TRUE(owner->state.position);
    EXPECT_NEAR(owner->state.position->center.latitude, 48.1, 1e-9);
    EXPECT_NEAR(owner->state.position->center.longitude, 11.6, 1e-9);
    const Span span = owner->state.currentRegion->span;
    findByName<QPushButton>(owner->map, QStringLiteral("Aktuelle Position"))->click();
    expectRegion(owner->state.position, {50, 8}, span.latitudeDelta, span.longitudeDelta);
}

TEST_F(MapViewTest, PinsArrivingAfterTheMapShowsAreFittedThen) {
    owner->setRecordings({});
    EXPECT_FALSE(owner->state.viewportInitialized);
    owner->setRecordings({recording("a", 10, 5), recording("b", 20, 7)});
    EXPECT_TRUE(owner->state.viewportInitialized);
    expectRegion(owner->state.position, {15, 6}, 13.5, 2.7);
}

TEST_F(MapViewTest, AClickedPinIsSelectedCentredAndOpensItsCard) {
    const QDateTime start(QDate(2026, 3, 4), QTime(9, 30), Qt::UTC);
    owner->setRecordings({recording("Planung", 52.52, 13.405, QStringLiteral("Büro"), start), recording(std::nullopt, 52.53, 13.41),
                          recording(QString(), 52.51, 13.39)});
    settle();
    auto* pin = findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme ohne Titel auswählen"));
    ASSERT_NE(pin, nullptr);
    pin->click();
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[1].id());
    ASSERT_NE(owner->map->card(), nullptr);
    EXPECT_NE(findByName<QLabel>(owner->map->card(), QStringLiteral("Aufnahme")), nullptr);
    // The centring keeps the zoom the map had when it came to rest.
    expectRegion(owner->state.position, {52.53, 13.41}, owner->state.currentRegion->span.latitudeDelta,
                 owner->state.currentRegion->span.longitudeDelta);
    // The first pin: place and date lines, and the button that opens it.
    findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme Planung auswählen"))->click();
    ASSERT_NE(owner->map->card(), nullptr);
    EXPECT_NE(findByName<QLabel>(owner->map->card(), QStringLiteral("Büro")), nullptr);
    EXPECT_NE(findByName<QLabel>(owner->map->card(), pinStartText(start)), nullptr);
    findByName<QPushButton>(owner->map->card(), QStringLiteral("Aufnahme öffnen"))->click();
    EXPECT_EQ(owner->opened, owner->pins[0].id());
    // The empty title: no title under the pin, "Aufnahme" on the card.
    EXPECT_EQ(map().pinTitle(2), QString());
    EXPECT_EQ(map().pinTitle(1), QStringLiteral("Aufnahme"));
}

// The card and the list write the start as every screen of the program does.
TEST_F(MapViewTest, TheCardAndTheListShowTheProgramsDateForm) {
    const QDateTime start(QDate(2026, 12, 28), QTime(14, 53));
    owner->setRecordings({recording("Planung", 52.52, 13.405, QStringLiteral("Büro"), start)});
    settle();
    EXPECT_EQ(owner->list->model()->index(0).data(PinListModel::startRole).toString(), QStringLiteral("28. Dez. 2026, 14:53"));
    findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme Planung auswählen"))->click();
    ASSERT_NE(owner->map->card(), nullptr);
    EXPECT_NE(findByName<QLabel>(owner->map->card(), QStringLiteral("28. Dez. 2026, 14:53")), nullptr);
}

TEST_F(MapViewTest, SelectingBeforeAnyReportUsesTheFirstSpan) {
    owner->setRecordings({recording("a", 10, 5), recording("b", 20, 7)});
    owner->list->list()->resize(300, 400);
    // A click on the list's second row, before the map came to rest even once.
    const QRect row = owner->list->list()->visualRect(owner->list->model()->index(1));
    QTest::mouseClick(owner->list->list()->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[1].id());
    expectRegion(owner->state.position, {20, 7}, 0.04, 0.04);
    EXPECT_TRUE(owner->list->model()->index(1).data(PinListModel::selectedRole).toBool());
}

TEST_F(MapViewTest, PanningTheSelectedPinAwayEndsTheSelectionAndTheListFollows) {
    owner->setRecordings({recording("a", 52.52, 13.405), recording("b", 52.5, 13.3), recording("c", 52.55, 13.5)});
    settle();
    EXPECT_EQ(rowTitles(*owner->list), (QStringList{"a", "b", "c"}));
    findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme c auswählen"))->click();
    settle();
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[2].id());
    EXPECT_TRUE(owner->visible->contains(owner->pins[2].id()));
    // Drag the map far to the right: the east-most pin leaves first.
    const QPointF cPixel = map().pixelOf(mapPoint(owner->pins[2].coordinate));
    map().panBy(QPointF(map().width() - cPixel.x() + 40, 0));
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[2].id());  // only once the camera rests
    settle();
    EXPECT_FALSE(owner->state.selectedPinID);
    EXPECT_EQ(owner->map->card(), nullptr);
    EXPECT_FALSE(owner->visible->contains(owner->pins[2].id()));
    EXPECT_FALSE(rowTitles(*owner->list).contains(QStringLiteral("c")));
    // An unchanged view is reported again after the next movement.
    const int reports = owner->reports;
    map().panBy(QPointF(0, 0));
    settle();
    EXPECT_EQ(owner->reports, reports + 1);
}

// A long list is measured a screenful at a time: the first rows show at once, the last one is
// reached and chosen once the rest is measured, and each row's date is its own pin's, also after
// the rows changed.
TEST_F(MapViewTest, ALongPinListReachesItsLastRowAndKeepsEachRowsDate) {
    const QDateTime start(QDate(2026, 3, 4), QTime(9, 30));
    QList<RecordingPayload> many;
    for (int i = 0; i < 1500; ++i)
        many << recording(QStringLiteral("Aufnahme Nummer %1 mit einem langen Titel über zwei Zeilen").arg(i), 48 + i * 1e-3, 11,
                          i % 2 ? std::optional<QString>(QStringLiteral("Ort %1").arg(i)) : std::nullopt, start.addDays(i));
    owner->setRecordings(many);
    QListView* view = owner->list->list();
    owner->list->grab();
    EXPECT_TRUE(view->visualRect(owner->list->model()->index(0)).isValid());
    const QModelIndex last = owner->list->model()->index(1499);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return view->visualRect(last).isValid(); }));
    view->scrollTo(last);
    const QRect row = view->visualRect(last);
    ASSERT_TRUE(view->viewport()->rect().contains(row.center()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[1499].id());
    EXPECT_EQ(last.data(PinListModel::startRole).toString(), pinStartText(start.addDays(1499)));

    // Other rows in the same places: each shows its own date, not the one asked for before.
    owner->setRecordings({recording("a", 48, 11, std::nullopt, start.addDays(-3)), recording("b", 48.001, 11)});
    EXPECT_EQ(owner->list->model()->index(0).data(PinListModel::startRole).toString(), pinStartText(start.addDays(-3)));
    EXPECT_FALSE(owner->list->model()->index(1).data(PinListModel::startRole).isValid());
}

// The pins' buttons (their names and keyboard handles) stand for the pins in view where the
// camera rests. Before the first fit has come to rest a click on a pin's spot selects it all the
// same, and a map left and shown again with other pins names the new ones at once.
TEST_F(MapViewTest, ThePinsButtonsFollowThePinsWhereTheCameraRests) {
    owner->setRecordings({recording("Nord", 52.51, 13.40), recording("Süd", 52.50, 13.405)});
    ASSERT_TRUE(map().isSettling());
    QTest::mouseClick(&map(), Qt::LeftButton, {}, map().pinRect(1).center().toPoint());
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[1].id());
    settle();
    EXPECT_NE(findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme Nord auswählen")), nullptr);
    EXPECT_NE(findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme Süd auswählen")), nullptr);

    owner->map->hide();
    owner->setRecordings({recording("West", 52.515, 13.39), recording("Ost", 52.515, 13.42)});
    settle();
    owner->map->show();
    EXPECT_FALSE(map().isSettling());
    EXPECT_EQ(findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme Nord auswählen")), nullptr);
    auto* east = findByName<QAbstractButton>(owner->map, QStringLiteral("Aufnahme Ost auswählen"));
    ASSERT_NE(east, nullptr);
    EXPECT_EQ(east->geometry(), map().pinRect(1).toAlignedRect());
    east->click();
    EXPECT_EQ(owner->state.selectedPinID, owner->pins[1].id());
}

// A while after the map mode's widgets are made they prepare what their first frame draws. That
// happens while the map is hidden (the window stands idle) or shown; either way nothing the
// person sees or the owner holds changes: no camera move, no report, no edit, the same picture as
// a twin that never prepared.
TEST(MapPreparation, PreparingTheFirstFrameChangesNothingShownOrHeld) {
    ui_testing::ScopedManualClock clock;
    const QDateTime start(QDate(2026, 3, 4), QTime(9, 30), Qt::UTC);
    const QList<RecordingPayload> recordings{recording(QStringLiteral("Planung"), 52.52, 13.405, QStringLiteral("Büro"), start),
                                             recording(QStringLiteral("Interview"), 52.53, 13.41, std::nullopt, start.addDays(1)),
                                             recording(std::nullopt, 52.51, 13.39)};
    const auto bringUp = [&](Owner& owner) {
        owner.show();
        owner.setRecordings(recordings);
        clock.clock.advance(std::chrono::milliseconds(kSettleDelayMs));
        findByName<QAbstractButton>(owner.map, QStringLiteral("Aufnahme Interview auswählen"))->click();
        clock.clock.advance(std::chrono::milliseconds(kSettleDelayMs));
    };
    // Prepared while hidden, before it ever showed.
    Owner hidden(nullptr);
    clock.clock.advance(std::chrono::milliseconds(kFirstFramePreparationDelayMs));
    // The twin is made now, so its preparation is still to come when both are drawn.
    Owner twin(nullptr);
    bringUp(hidden);
    bringUp(twin);
    ASSERT_NE(hidden.map->card(), nullptr);
    EXPECT_EQ(hidden.reports, twin.reports);
    EXPECT_TRUE(hidden.grab().toImage() == twin.grab().toImage());

    // The twin prepares while shown: it says nothing and draws what it drew.
    const QImage before = twin.grab().toImage();
    const RecordingsMapState state = twin.state;
    const int reports = twin.reports;
    const MapPoint centre = twin.map->map()->center();
    QSignalSpy moved(twin.map->map(), &MapView::cameraMoved);
    QSignalSpy edited(twin.map, &RecordingsMapView::stateEdited);
    clock.clock.advance(std::chrono::milliseconds(kFirstFramePreparationDelayMs));
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(twin.reports, reports);
    EXPECT_EQ(twin.state, state);
    EXPECT_EQ(twin.map->map()->center().x, centre.x);
    EXPECT_TRUE(twin.grab().toImage() == before);
}

// Three pins over the fake tiles, one selected with its card, all tiles drawn (a picture to look
// at with QBC_SHOTS_DIR; the documentation's picture is the main window's, in its map mode test).
TEST(MapPicture, RecordingsMapWithPinsAndACard) {
    ui_testing::ScopedManualClock clock;
    testing_support::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    places_testing::serveTiles(server);
    QTemporaryDir cache;
    TileSource tiles(places_testing::tileTemplate(server), QStringLiteral("© Testkarten"), cache.path());
    Owner owner(&tiles);
    owner.resize(1060, 620);
    owner.show();
    const QDateTime start(QDate(2026, 3, 4), QTime(9, 30), Qt::UTC);
    owner.setRecordings({recording(QStringLiteral("Wochenplanung"), 52.5219, 13.4132, QStringLiteral("Büro Mitte"), start),
                         recording(QStringLiteral("Kundentermin"), 52.5096, 13.3759, QStringLiteral("Potsdamer Platz"), start.addDays(2)),
                         recording(QStringLiteral("Interview"), 52.5351, 13.4481, std::nullopt, start.addDays(5))});
    clock.clock.advance(300ms);
    findByName<QAbstractButton>(owner.map, QStringLiteral("Aufnahme Wochenplanung auswählen"))->click();
    clock.clock.advance(300ms);
    owner.grab();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return tiles.pending() == 0; }));
    const QImage picture = owner.grab().toImage();
    EXPECT_EQ(tiles.failedTiles(), 0);
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) picture.save(dir + QStringLiteral("/recordings-map.png"));
}
