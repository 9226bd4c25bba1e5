// The main window's map mode on a real store: the sidebar's "Karte" row, the pin list in the
// recordings column's place and the recordings map in the detail column, a pin's card opening its
// recording, and the pin's help text in a recording row.

#include "ui/common/drawn_texts.h"
#include "ui/places/places_fixture.h"
#include "ui/places/map_view.h"
#include "ui/places/tile_source.h"
#include "ui/places/pin_list.h"
#include "ui/places/recordings_map.h"
#include "ui/window/main_window.h"
#include "ui/window/recordings_column.h"
#include "ui/window/recordings_model.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QHelpEvent>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolTip>
#include <ctime>

using namespace window_testing;
using namespace std::chrono_literals;

namespace {

class MapModeTest : public WindowTest {
protected:
    void seed() {
        berlin = add({.title = QStringLiteral("Berlin"), .start = 300, .place = std::pair{52.52, 13.405}});
        munich = add({.title = QStringLiteral("München"), .start = 200, .place = std::pair{48.137, 11.575}});
        nowhere = add({.title = QStringLiteral("Ohne Ort"), .start = 100});
        save();
    }
    ui_testing::ScopedManualClock clock;
    QUuid berlin, munich, nowhere;
};

}  // namespace

TEST_F(MapModeTest, KarteShowsThePinsBesideThePinListAndACardOpensTheRecording) {
    seed();
    open();
    runtime.setSelectedRecordingID(nowhere);
    settle();
    click(QStringLiteral("Karte"));
    EXPECT_TRUE(state().showingMap);
    EXPECT_FALSE(window->recordingsColumn()->isVisible());
    ASSERT_TRUE(window->pinList()->isVisible());
    ASSERT_TRUE(window->recordingsMap()->isVisible());
    // The window's list order, only recordings with both coordinates; the first fit is done.
    ASSERT_EQ(window->recordingsMap()->pins().size(), 2);
    EXPECT_EQ(window->recordingsMap()->pins()[0].id(), berlin);
    EXPECT_TRUE(state().mapViewportInitialized);
    clock.clock.advance(std::chrono::milliseconds(ui::places::kSettleDelayMs));
    ASSERT_TRUE(state().visibleMapPinIDs);
    EXPECT_EQ(state().visibleMapPinIDs->size(), 2);

    click(QStringLiteral("Aufnahme München auswählen"));
    EXPECT_EQ(state().selectedMapPinID, munich);
    ASSERT_NE(window->recordingsMap()->card(), nullptr);
    shot(*window, QStringLiteral("map-mode"));
    const QUuid request = state().mapCenterRequestID;
    // Choosing the same pin again centres again.
    windowState().selectMapPin(munich);
    EXPECT_NE(state().mapCenterRequestID, request);

    click(QStringLiteral("Aufnahme öffnen"));
    EXPECT_FALSE(state().showingMap);
    EXPECT_EQ(runtime.selectedRecordingID(), munich);
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_EQ(window->detailView()->recordingID(), munich);
    EXPECT_TRUE(window->recordingsColumn()->isVisible());
    EXPECT_FALSE(window->pinList()->isVisible());
}

// Seventeen recordings along one street and three at one place, on the map of the window at its
// opening size: no label lies over another at any zoom, the three show one label with their
// number (their titles on hover), and after "Alle Aufnahmen" no pin lies under the map's buttons.
TEST_F(MapModeTest, LabelsNeverOverlapAndPinsAtOnePlaceShareOneLabel) {
    // A street running east, its recordings a few dozen pixels apart, and north-east of its end an
    // office where three were made: the pins span the map about as wide as high.
    for (int i = 0; i < 17; ++i)
        add({.title = QStringLiteral("Übergabe Baustelle Abschnitt %1 mit Bauleitung").arg(i + 1),
             .start = 1000 - i,
             .place = std::pair{50.9350, 6.9400 + i * 0.0010625}});
    const QStringList together{QStringLiteral("Projektbesprechung 1"), QStringLiteral("Projektbesprechung 2"),
                               QStringLiteral("Projektbesprechung 3")};
    for (int i = 0; i < 3; ++i) add({.title = together[i], .start = 500 - i, .place = std::pair{50.9460, 6.9570}});
    save();
    open();
    click(QStringLiteral("Karte"));
    clock.clock.advance(std::chrono::milliseconds(ui::places::kSettleDelayMs));
    settle();
    ui::places::MapView* map = window->recordingsMap()->map();
    ASSERT_EQ(map->pins().size(), 20u);
    const auto pinTitles = [&](const QList<int>& pins) {
        QStringList out;
        for (int i : pins) out << *window->recordingsMap()->pins().at(i).recording.title;
        return out;
    };

    // No two labels intersect; returns how many labels show the three at one place.
    const auto checkLabels = [&](const char* where) {
        SCOPED_TRACE(where);
        const auto labels = map->pinLabels();
        EXPECT_FALSE(labels.empty());
        for (size_t a = 0; a < labels.size(); ++a)
            for (size_t b = a + 1; b < labels.size(); ++b)
                EXPECT_FALSE(labels[a].box.intersects(labels[b].box)) << labels[a].text.toStdString() << " / " << labels[b].text.toStdString();
        // The three at one place: one label, with their number, and none of their own titles.
        int shared = 0;
        for (const auto& label : labels) {
            EXPECT_FALSE(together.contains(label.text)) << label.text.toStdString();
            if (label.pins.size() > 1) {
                EXPECT_EQ(label.text, QStringLiteral("%1 Aufnahmen").arg(label.pins.size()));
                if (pinTitles(label.pins) == together) ++shared;
            }
        }
        return shared;
    };
    EXPECT_EQ(checkLabels("first fit"), 1);
    // Closer in, the street's pins part and more of them have their titles; the three stay one.
    size_t mostLabels = 0;
    int middle = -1;
    for (int i = 0; i < int(map->pins().size()); ++i)
        if (window->recordingsMap()->pins().at(i).recording.title->contains(QStringLiteral("Abschnitt 9 "))) middle = i;
    ASSERT_GE(middle, 0);
    for (int level = 0; level < 3; ++level) {
        map->zoomBy(1, map->pixelOf(map->pins()[size_t(middle)].point));
        clock.clock.advance(std::chrono::milliseconds(ui::places::kSettleDelayMs));
        checkLabels("zoomed in");
        const auto labels = map->pinLabels();
        mostLabels = std::max(mostLabels, labels.size());
        for (const auto& label : labels)
            if (label.pins.size() > 1) { EXPECT_EQ(pinTitles(label.pins), together); }
    }
    EXPECT_GT(mostLabels, 3u) << "titles are left out only where they would overlap";

    // Hovering over the place names all three.
    int placed = -1;
    for (int i = 0; i < int(map->pins().size()); ++i)
        if (*window->recordingsMap()->pins().at(i).recording.title == together[0]) placed = i;
    ASSERT_GE(placed, 0);
    EXPECT_EQ(map->placeTitles(placed), together.join(QLatin1Char('\n')));

    // "Alle Aufnahmen": every pin in view and clear of the buttons over the map.
    click(QStringLiteral("Alle Aufnahmen"));
    clock.clock.advance(std::chrono::milliseconds(ui::places::kSettleDelayMs));
    settle();
    QList<QRect> controls;
    for (const QString& name : {QStringLiteral("Alle Aufnahmen"), QStringLiteral("Aktuelle Position"), QStringLiteral("Vergrößern"),
                                QStringLiteral("Verkleinern")}) {
        auto* control = ui_testing::findByName<QAbstractButton>(map, name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        controls << QRect(control->mapTo(map, QPoint(0, 0)), control->size());
    }
    for (int i = 0; i < int(map->pins().size()); ++i) {
        const QRectF pin = map->pinRect(i);
        EXPECT_TRUE(QRectF(map->rect()).contains(pin)) << i;
        for (const QRect& control : controls) EXPECT_FALSE(pin.intersects(QRectF(control))) << "pin " << i << " under a button";
    }
    EXPECT_EQ(checkLabels("all recordings"), 1);
}

// The documentation's picture: the window at its size in map mode, three pins over the tiles of a
// loopback tile server, one chosen with its card.
TEST_F(MapModeTest, PictureOfTheMap) {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    testing_support::FakeHttpServer tiles;
    ASSERT_TRUE(tiles.listen());
    places_testing::serveTiles(tiles);
    auto& settings = platform::Settings::shared();
    settings.setString(QString::fromLatin1(ui::places::kTileAddressKey), places_testing::tileTemplate(tiles));
    settings.setString(QString::fromLatin1(ui::places::kTileAttributionKey), QStringLiteral("© Testkarten"));
    const auto restore = qScopeGuard([&] {
        ui::places::TileSource::resetShared();
        if (zone.isNull()) qunsetenv("TZ");
        else qputenv("TZ", zone);
        tzset();
    });
    add({.title = QStringLiteral("Wochenplanung"), .start = 300, .place = std::pair{52.5219, 13.4132}});
    add({.title = QStringLiteral("Kundentermin"), .start = 200, .place = std::pair{52.5096, 13.3759}});
    add({.title = QStringLiteral("Interview"), .start = 100, .place = std::pair{52.5351, 13.4481}});
    save();
    open();
    click(QStringLiteral("Karte"));
    clock.clock.advance(300ms);
    click(QStringLiteral("Aufnahme Wochenplanung auswählen"));
    clock.clock.advance(300ms);
    ASSERT_NE(window->recordingsMap()->card(), nullptr);
    ui::places::TileSource* source = ui::places::TileSource::shared();
    ASSERT_NE(source, nullptr);
    window->grab();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return source->pending() == 0; }));
    settle();
    EXPECT_EQ(source->failedTiles(), 0);
    EXPECT_EQ(window->size(), window->minimumSize());
    EXPECT_TRUE(ui_testing::matchesReference(window->grab().toImage(), QStringLiteral("docs/map.png")));
    shot(*window, QStringLiteral("map"));
}

TEST_F(MapModeTest, ThePinListSelectsAndEveryKarteClearsTheVisiblePins) {
    seed();
    open();
    click(QStringLiteral("Karte"));
    clock.clock.advance(300ms);
    QListView* list = window->pinList()->list();
    ASSERT_EQ(list->model()->rowCount(), 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
    settle();
    EXPECT_EQ(state().selectedMapPinID, berlin);
    ASSERT_TRUE(state().mapPosition);
    EXPECT_NEAR(state().mapPosition->center.latitude, 52.52, 1e-9);
    click(QStringLiteral("Karte"));
    EXPECT_FALSE(state().visibleMapPinIDs);
    EXPECT_FALSE(state().selectedMapPinID);
    EXPECT_TRUE(state().showingMap);
}

// A title that would take three lines in the pin list's column: two lines, the second ending in
// "…", and the whole title as the row's tooltip and accessible name.
TEST_F(MapModeTest, ALongTitleInThePinListEndsInAnEllipsisOnItsSecondLine) {
    const QString title = QStringLiteral("Vorlesung Statistik II: Multivariate Verfahren und ihre Anwendung in der empirischen Sozialforschung (Teil 3)");
    add({.title = title, .start = 400, .place = std::pair{50.7374, 7.0982}});
    seed();
    open();
    click(QStringLiteral("Karte"));
    clock.clock.advance(300ms);
    settle();
    QListView* list = window->pinList()->list();
    ASSERT_EQ(list->model()->rowCount(), 3);
    const QModelIndex row = list->model()->index(0, 0);
    ASSERT_EQ(row.data().toString(), title);
    EXPECT_EQ(row.data(Qt::ToolTipRole).toString(), title);
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), title);
    // What the row draws of its title, top to bottom (the place and date lines are other texts).
    const QRect box = list->visualRect(row);
    QStringList drawn;
    for (const auto& t : ui_testing::drawnTexts(list->viewport()))
        if (box.contains(t.at.toPoint()) && title.contains(t.text.left(6))) drawn << t.text;
    ASSERT_EQ(drawn.size(), 2) << drawn.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(title.startsWith(drawn[0])) << drawn[0].toStdString();
    ASSERT_TRUE(drawn[1].endsWith(QChar(0x2026))) << drawn[1].toStdString();
    const QString both = drawn[0] + QLatin1Char(' ') + drawn[1].chopped(1);
    EXPECT_TRUE(title.startsWith(both)) << both.toStdString();
    // Each line lies within the row's width.
    for (const QString& line : drawn) EXPECT_LE(QFontMetrics(list->font()).horizontalAdvance(line), box.width()) << line.toStdString();
}

TEST_F(MapModeTest, WithoutPlacesTheMapSaysSo) {
    add({.title = QStringLiteral("Ohne Ort")});
    save();
    open();
    click(QStringLiteral("Karte"));
    EXPECT_FALSE(window->pinList()->showsRows());
    EXPECT_TRUE(window->recordingsMap()->pins().isEmpty());
    EXPECT_FALSE(state().mapViewportInitialized);
}

TEST_F(MapModeTest, APinInARowHasThePlaceAsItsHelpText) {
    records::RecordingPayload r;
    EXPECT_EQ(ui::RecordingDelegate::pinHelpText(r), QStringLiteral("Standort vorhanden"));
    r.locationName = QStringLiteral("Büro Mitte");
    EXPECT_EQ(ui::RecordingDelegate::pinHelpText(r), QStringLiteral("Büro Mitte"));

    seed();
    open();
    QListView* rows = window->recordingsColumn()->listView();
    ASSERT_NE(rows, nullptr);
    // The rows of the list: find Berlin's, and one without a place.
    QModelIndex withPlace, without;
    for (int i = 0; i < rows->model()->rowCount(); ++i) {
        const QModelIndex index = rows->model()->index(i, 0);
        const auto rec = index.data(ui::RecordingsModel::RecordingRole).value<records::RecordingPayload>();
        if (rec.id == berlin) withPlace = index;
        if (rec.id == nowhere) without = index;
    }
    ASSERT_TRUE(withPlace.isValid());
    ASSERT_TRUE(without.isValid());
    QStyleOptionViewItem option;
    option.initFrom(rows);
    option.rect = rows->visualRect(without);
    EXPECT_TRUE(ui::RecordingDelegate::pinRect(option, without).isEmpty());
    option.rect = rows->visualRect(withPlace);
    const QRect pin = ui::RecordingDelegate::pinRect(option, withPlace);
    ASSERT_FALSE(pin.isEmpty());
    QHelpEvent help(QEvent::ToolTip, pin.center(), rows->viewport()->mapToGlobal(pin.center()));
    QApplication::sendEvent(rows->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Standort vorhanden"));
    QToolTip::hideText();
}
