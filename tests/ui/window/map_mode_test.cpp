// The main window's map mode on a real store: the sidebar's "Karte" row, the pin list in the
// recordings column's place and the recordings map in the detail column, a pin's card opening its
// recording, and the pin's help text in a recording row.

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
    dash().selectMapPin(munich);
    EXPECT_NE(state().mapCenterRequestID, request);

    click(QStringLiteral("Aufnahme öffnen"));
    EXPECT_FALSE(state().showingMap);
    EXPECT_EQ(runtime.selectedRecordingID(), munich);
    ASSERT_NE(window->detailView(), nullptr);
    EXPECT_EQ(window->detailView()->recordingID(), munich);
    EXPECT_TRUE(window->recordingsColumn()->isVisible());
    EXPECT_FALSE(window->pinList()->isVisible());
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
    RecordingPayload r;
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
        const auto rec = index.data(ui::RecordingsModel::RecordingRole).value<RecordingPayload>();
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
