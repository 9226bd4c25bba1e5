// The place editor as a person uses it, offscreen, with a small owner of the test's own (the
// drafts, the search controller, and the place saved 0.9 s after the last change on the test
// clock) and a search service and tile server on 127.0.0.1. Also the map card: the marker's
// title, the recentring button, and which edits keep or reset the camera.

#include "ui/common/ui_testing.h"
#include "places_fixture.h"
#include "ui/kit/clock.h"
#include "ui/places/map_view.h"
#include "ui/places/place_editor.h"
#include "ui/places/place_map_card.h"
#include "ui/places/place_search_controller.h"
#include "ui/places/tile_source.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace ui::places;
using places_testing::FakeHttpServer;
using ui_testing::findByName;
using namespace std::chrono_literals;

namespace {

// The owner: holds the drafts, searches through the controller, saves 0.9 s after the last change
// of the name or a coordinate.
class Owner : public QObject {
public:
    // Closes the loop between editor and controller: the editor reports an edit by signal, the
    // owner stores it or hands it to the controller, and changed() pushes the whole state back
    // through setInputs. Everything the editor is handed comes from here.
    Owner(PlaceEditor& editor, std::shared_ptr<PlaceSearchService> service) : editor(editor), search(std::move(service)) {
        // The timer comes from the shared clock, so the pause runs only when a test advances its
        // manual clock; time spent pumping the event loop does not count towards a save.
        save = ui::kit::Clock::shared().makeTimer();
        save->setSingleShot(true);
        save->setCallback([this] { ++saves; });
        QObject::connect(&editor, &PlaceEditor::locationNameEdited, this, [this](const QString& t) { name = t; changed(true); });
        QObject::connect(&editor, &PlaceEditor::latitudeEdited, this, [this](const QString& t) { latitude = t; changed(true); });
        QObject::connect(&editor, &PlaceEditor::longitudeEdited, this, [this](const QString& t) { longitude = t; changed(true); });
        // Search text goes to the controller alone. It does not pass through changed(true), so
        // typing a query never starts the save pause.
        QObject::connect(&editor, &PlaceEditor::searchQueryEdited, this, [this](const QString& t) { search.setQuery(t); });
        QObject::connect(&editor, &PlaceEditor::searchRequested, this, [this] { search.search(); });
        // All three fields are set before the single changed(true), so the editor never receives
        // the new name together with the old coordinates.
        QObject::connect(&editor, &PlaceEditor::resultChosen, this, [this](const PlaceSearchResult& r) {
            const auto chosen = search.select(r);
            name = chosen.name;
            latitude = chosen.latitude;
            longitude = chosen.longitude;
            changed(true);
        });
        // A change of the search state refreshes the editor but leaves the save timer as it is:
        // with false it neither starts nor postpones a save.
        QObject::connect(&search, &PlaceSearchController::changed, this, [this] { changed(false); });
        // Gives the editor its first inputs, before any signal has arrived.
        changed(false);
    }
    void changed(bool placeEdited) {
        // Starting again replaces the remaining wait: edits at 0 and 500 ms lead to one save at
        // 1400 ms, not to two.
        if (placeEdited) save->start(900ms);
        // Builds a full snapshot each time, never a difference, so a field left out here would
        // reach the editor with its default value.
        PlaceEditorInputs in;
        in.locationName = name;
        in.searchQuery = search.state().query;
        in.searchResults = search.state().results;
        in.isSearching = search.state().isSearching;
        in.didSearch = search.state().didSearch;
        in.latitude = latitude;
        in.longitude = longitude;
        editor.setInputs(in);
    }
    // Held by reference, so the editor has to outlive the owner; the fixture declares it earlier
    // for that.
    PlaceEditor& editor;
    PlaceSearchController search;
    QString name, latitude, longitude;
    std::unique_ptr<ui::kit::Timer> save;
    int saves = 0;
};

// Builds the whole chain for each test anew: server, tile source, editor, owner. Members are
// destroyed in reverse order of declaration, so the owner goes before the editor, and the editor
// before the tile source it was given as a raw pointer.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Listening comes first, because the tile template and the search address below are both
        // taken from this server. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(server.listen());
        places_testing::serveTiles(server);
        ASSERT_TRUE(cache.isValid());
        tiles = std::make_unique<TileSource>(places_testing::tileTemplate(server), QStringLiteral("© Testkarten"), cache.path());
        editor = std::make_unique<PlaceEditor>(tiles.get());
        editor->resize(340, 640);
        owner = std::make_unique<Owner>(*editor, std::make_shared<NominatimSearch>(*network, server.baseUrl()));
        editor->show();
    }
    // Replaces the field's content, since the first key overwrites the selection. Each character
    // is an edit of its own: "52.52" sends five, and the editor gets inputs back after each. An
    // empty text sends no key and leaves the old content selected, so use clear() for that.
    void type(const QString& name, const QString& text) {
        auto* field = findByName<QLineEdit>(editor.get(), name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        field->selectAll();
        // Key by key with its text, as a keyboard types it (umlauts included).
        for (const QChar ch : text) {
            // The key code is 0, so the character travels only in the event's text; no keyboard
            // layout has to know it.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(field, &press);
        }
    }
    // The field must exist, as there is no null check: call expand() before clearing a coordinate.
    void clear(const QString& name) {
        auto* field = findByName<QLineEdit>(editor.get(), name);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
    }
    QPushButton* searchButton() { return findByName<QPushButton>(editor.get(), QStringLiteral("Suchen")); }
    // Matches the label's full text. A label that exists but is hidden inside the editor counts as
    // not visible.
    bool visible(const QString& text) {
        for (auto* label : editor->findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(editor.get())) return true;
        return false;
    }
    void expand() {
        // Clicks only while the latitude field cannot be found, so a second call does not fold the
        // section up again.
        for (auto* b : editor->findChildren<QToolButton*>())
            if (b->text().contains(QStringLiteral("Koordinaten bearbeiten")) && !findByName<QLineEdit>(editor.get(), QStringLiteral("Breitengrad")))
                b->click();
    }

    // Declared first, so the manual clock is in place before the owner makes its timer and is
    // removed after that timer is gone.
    ui_testing::ScopedManualClock clock;
    FakeHttpServer server;
    QTemporaryDir cache;
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    std::unique_ptr<TileSource> tiles;
    std::unique_ptr<PlaceEditor> editor;
    std::unique_ptr<Owner> owner;
};

}  // namespace

TEST_F(EditorTest, ASearchedResultFillsThePlaceShowsTheMapAndIsSavedAfterThePause) {
    places_testing::serveSearch(server, 3);
    EXPECT_FALSE(searchButton()->isEnabled());
    type(QStringLiteral("Adresse oder Ort suchen"), QStringLiteral("Hauptstraße"));
    ASSERT_TRUE(searchButton()->isEnabled());
    EXPECT_EQ(searchButton()->toolTip(), QStringLiteral("Adresse suchen und als Aufnahmestandort übernehmen"));
    // The click reaches the controller and comes back as new inputs within this call. The checks
    // of the running state below come before pumpUntil lets the reply in.
    QTest::mouseClick(searchButton(), Qt::LeftButton);
    // While it runs: field and button are off, the button shows a small progress bar.
    EXPECT_FALSE(findByName<QLineEdit>(editor.get(), QStringLiteral("Adresse oder Ort suchen"))->isEnabled());
    EXPECT_FALSE(searchButton()->isEnabled());
    EXPECT_NE(findByName<QProgressBar>(editor.get(), QStringLiteral("Suche läuft")), nullptr);
    EXPECT_FALSE(visible(QStringLiteral("Keine Suchergebnisse. Prüfe die Adresse und versuche es erneut.")));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return findByName<QPushButton>(editor.get(), QStringLiteral("Ort 2")) != nullptr; }));
    // The eleven typed letters sent nothing; only the click made a request.
    EXPECT_EQ(server.requestsTo("/search").size(), 1);
    EXPECT_NE(findByName<QPushButton>(editor.get(), QStringLiteral("Ort 1")), nullptr);
    EXPECT_NE(findByName<QPushButton>(editor.get(), QStringLiteral("Ort 3")), nullptr);
    EXPECT_TRUE(visible(QStringLiteral("Hauptstraße 2, 10115 Berlin, Deutschland")));
    // Results alone set no coordinates, so there is no map until one is chosen.
    EXPECT_FALSE(editor->showsMap());

    // Hits the row at x 200, y 10 and not at its centre: the row has to take the click there too.
    QTest::mouseClick(findByName<QPushButton>(editor.get(), QStringLiteral("Ort 2")), Qt::LeftButton, {}, QPoint(200, 10));
    // The name joins the result's title and address with a comma, while the search field below
    // takes the address alone.
    EXPECT_EQ(findByName<QLineEdit>(editor.get(), QStringLiteral("Ortsname"))->text(), QStringLiteral("Ort 2, Hauptstraße 2, 10115 Berlin, Deutschland"));
    EXPECT_EQ(findByName<QLineEdit>(editor.get(), QStringLiteral("Adresse oder Ort suchen"))->text(), QStringLiteral("Hauptstraße 2, 10115 Berlin, Deutschland"));
    EXPECT_EQ(owner->latitude, QStringLiteral("52.522"));
    EXPECT_EQ(owner->longitude, QStringLiteral("13.405"));
    EXPECT_EQ(findByName<QPushButton>(editor.get(), QStringLiteral("Ort 1")), nullptr);  // the list closed
    ASSERT_TRUE(editor->showsMap());
    EXPECT_EQ(editor->mapCard()->title(), QStringLiteral("Ort 2, Hauptstraße 2, 10115 Berlin, Deutschland"));
    // The identity is latitude and longitude joined by a hyphen, here 52.522 and 13.405; the name
    // plays no part in it.
    EXPECT_EQ(editor->mapCard()->identity(), QStringLiteral("52.522-13.405"));
    // Checks both sides of the limit: nothing at 899 ms, the save at exactly 900 ms.
    clock.clock.advance(899ms);
    EXPECT_EQ(owner->saves, 0);
    clock.clock.advance(1ms);
    EXPECT_EQ(owner->saves, 1);
}

TEST_F(EditorTest, TheNoResultsLineShowsOnlyAfterAFinishedEmptySearch) {
    places_testing::serveSearch(server, 0);
    const QString none = QStringLiteral("Keine Suchergebnisse. Prüfe die Adresse und versuche es erneut.");
    EXPECT_FALSE(visible(none));
    type(QStringLiteral("Adresse oder Ort suchen"), QStringLiteral("Nirgendwo"));
    QTest::keyClick(findByName<QLineEdit>(editor.get(), QStringLiteral("Adresse oder Ort suchen")), Qt::Key_Return);
    EXPECT_FALSE(visible(none));  // still running
    // Waits on the controller's state, because an empty result adds no button to wait for.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !owner->search.state().isSearching; }));
    EXPECT_TRUE(visible(none));
    // One more character closes it at once.
    QTest::keyClicks(findByName<QLineEdit>(editor.get(), QStringLiteral("Adresse oder Ort suchen")), QStringLiteral("x"));
    EXPECT_FALSE(visible(none));
}

TEST_F(EditorTest, BlankSearchTextsKeepTheButtonOffAndReturnAsksTheOwnerWhoIgnoresIt) {
    type(QStringLiteral("Adresse oder Ort suchen"), QStringLiteral("   "));
    EXPECT_FALSE(searchButton()->isEnabled());
    // Return gets past the disabled button and does reach the owner, so it is the controller that
    // has to turn down a blank query.
    QTest::keyClick(findByName<QLineEdit>(editor.get(), QStringLiteral("Adresse oder Ort suchen")), Qt::Key_Return);
    EXPECT_EQ(owner->search.searchesStarted(), 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(EditorTest, TheMapShowsOnlyForValidCoordinates) {
    expand();
    ASSERT_NE(findByName<QLineEdit>(editor.get(), QStringLiteral("Breitengrad")), nullptr);
    struct Case {
        QString latitude, longitude;
        bool map;
    };
    // The limits themselves count as valid, as 90 and -180 show, and 90.0001 is just outside. A
    // decimal comma, a leading space and an empty text are refused. 1e400 is too large for a
    // double, and "nan" is no position.
    const Case cases[] = {
        {"52.52", "13.405", true}, {"52,52", "13.405", false}, {" 52.52", "13.405", false}, {"90", "-180", true},
        {"90.0001", "0", false},   {"", "13.405", false},      {"1e400", "0", false},       {"nan", "0", false},
    };
    for (const Case& c : cases) {
        // Both fields are emptied first, so no case is judged with a coordinate left over from the
        // one before.
        clear(QStringLiteral("Breitengrad"));
        clear(QStringLiteral("Längengrad"));
        if (!c.latitude.isEmpty()) type(QStringLiteral("Breitengrad"), c.latitude);
        type(QStringLiteral("Längengrad"), c.longitude);
        EXPECT_EQ(editor->showsMap(), c.map) << c.latitude.toStdString() << " / " << c.longitude.toStdString();
        // The placeholder has to be the exact opposite of the map: never both, never neither.
        EXPECT_EQ(visible(QStringLiteral("Kein Kartenstandort")), !c.map);
    }
    // Each edit restarts the pause: one save after the last.
    clock.clock.advance(900ms);
    EXPECT_EQ(owner->saves, 1);
}

TEST_F(EditorTest, TheCardKeepsItsCameraForANameAndStartsAgainForANewCoordinate) {
    expand();
    type(QStringLiteral("Breitengrad"), QStringLiteral("52.52"));
    type(QStringLiteral("Längengrad"), QStringLiteral("13.405"));
    ASSERT_TRUE(editor->showsMap());
    // Card and map are fetched once and used to the end of the test, so the edits below must
    // update these widgets and not replace them.
    PlaceMapCard* card = editor->mapCard();
    EXPECT_EQ(card->title(), QStringLiteral("Aufnahmestandort"));
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Karte des Aufnahmestandorts"));
    MapView* map = card->map();
    const double startZoom = map->zoom();
    // Moves the camera away from its start, otherwise a reset could not be told from a kept
    // camera.
    map->panBy(QPointF(60, 20));
    map->zoomBy(-2);
    const MapPoint moved = map->center();

    // A name of spaces only counts as no name and gives the default title; the next one keeps its
    // leading space, so the title is not trimmed.
    type(QStringLiteral("Ortsname"), QStringLiteral("   "));
    EXPECT_EQ(card->title(), QStringLiteral("Aufnahmestandort"));
    type(QStringLiteral("Ortsname"), QStringLiteral(" Café"));
    EXPECT_EQ(card->title(), QStringLiteral(" Café"));
    // Compared exactly, without a tolerance, because the camera must not be set again at all.
    EXPECT_EQ(map->center().x, moved.x);  // the name alone keeps the camera
    EXPECT_EQ(map->zoom(), startZoom - 2);

    // The scope button returns to the place with the 0.012-degree span.
    auto* scope = findByName<QToolButton>(card, QStringLiteral("Karte auf den Standort zentrieren"));
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->toolTip(), QStringLiteral("Karte auf den Standort zentrieren"));
    scope->click();
    Region shown = map->visibleRegion();
    EXPECT_NEAR(shown.center.latitude, 52.52, 1e-9);
    // The card is not square in degrees, so only the smaller of the two spans is 0.012; the other
    // one is larger to fill the view.
    EXPECT_NEAR(std::min(shown.span.latitudeDelta, shown.span.longitudeDelta), 0.012, 1e-6);

    // Pans sideways before only the latitude is edited. The longitude returning to 13.405 shows
    // that the camera was set anew, not just shifted north.
    map->panBy(QPointF(-80, 0));
    type(QStringLiteral("Breitengrad"), QStringLiteral("52.53"));
    shown = map->visibleRegion();
    EXPECT_NEAR(shown.center.latitude, 52.53, 1e-9);
    EXPECT_NEAR(shown.center.longitude, 13.405, 1e-9);
    EXPECT_EQ(card->identity(), QStringLiteral("52.53-13.405"));
}

// The picture of the documentation: three results above the map card of a typed place.
TEST_F(EditorTest, PictureOfTheSectionWithResultsAndMap) {
    places_testing::serveSearch(server, 3);
    expand();
    type(QStringLiteral("Ortsname"), QStringLiteral("Büro Mitte"));
    type(QStringLiteral("Breitengrad"), QStringLiteral("52.5219"));
    type(QStringLiteral("Längengrad"), QStringLiteral("13.4132"));
    type(QStringLiteral("Adresse oder Ort suchen"), QStringLiteral("Hauptstraße Berlin"));
    searchButton()->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return findByName<QPushButton>(editor.get(), QStringLiteral("Ort 3")) != nullptr; }));
    // Grows the editor to its full content at the same width, so results and map card both fit in
    // the picture.
    editor->resize(340, editor->sizeHint().height() + 20);
    // This first picture is thrown away: painting at the new size makes the map ask for its tiles,
    // and the wait below then has something to wait for.
    editor->grab();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return tiles->pending() == 0; }));
    // Runs out what still waits on the manual clock, the owner's 900 ms pause included, before the
    // final picture.
    clock.clock.advance(1000ms);
    const QImage picture = editor->grab().toImage();
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(tiles->failedTiles(), 0);
    // The file is written only when the variable names a folder; without it the test still checks
    // the picture and the tiles.
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty())
        picture.save(dir + QStringLiteral("/place-section.png"));
}
