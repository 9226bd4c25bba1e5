// The detail view's "Standort" card on a real store: an address searched at a search service of
// the test's own on 127.0.0.1, a result taken and stored 0.9 s later, and the "Adresssuche" alert
// when no search service is set.

#include "detail_fixture.h"

#include "common/fake_http_server.h"
#include "common/testing.h"
#include "platform/settings.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/places/place_editor.h"
#include "ui/places/place_search.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace detail_testing;
using ui::detail::RecordingDetailView;
using testing_support::FakeHttpServer;
using namespace std::chrono_literals;

namespace {

// Drives the place card through real widgets and checks three things: the text on screen, the
// view's state and save counter, and the recording read back from the store. A test sets up its
// search service and adds a recording before it calls open(), then types, clicks and pumps events
// until the reply shows. The fixture owns the view and drops it ahead of the store that the view
// was built on.
class PlaceSectionTest : public DetailTest {
public:
    RecordingDetailView& open(const QUuid& id) {
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->resize(1100, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        return *view;
    }
    // Selecting the old text first makes the typed text replace it. Key events are used because
    // QLineEdit does not emit textEdited for setText(). A missing field ends this helper alone;
    // the calling test runs on.
    void type(const QString& field, const QString& text) {
        auto* f = find<QLineEdit>(field);
        ASSERT_NE(f, nullptr) << field.toStdString();
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, text);
    }
    void TearDown() override {
        // The view works on the fixture's store, so it goes before the base class tears down. Left
        // to the member's destructor, it would outlive that teardown.
        view.reset();
        DetailTest::TearDown();
    }
    std::unique_ptr<RecordingDetailView> view;
};

}  // namespace

TEST_F(PlaceSectionTest, AChosenAddressBecomesTheRecordingsPlace) {
    FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", "/search", [](const FakeHttpServer::Request&) {
        QJsonObject address{{"road", "Rathausstraße"}, {"house_number", "1"}, {"postcode", "10178"}, {"city", "Berlin"}, {"country", "Deutschland"}};
        // The coordinates are JSON strings here, not numbers. The draft is later expected to hold
        // the same text, the store the parsed double.
        QJsonObject place{{"name", "Rotes Rathaus"}, {"lat", "52.5186"}, {"lon", "13.4081"}, {"address", address}};
        return FakeHttpServer::Response::json(QJsonDocument(QJsonArray{place}).toJson());
    });
    platform::Settings::shared().setString(QString::fromLatin1(ui::places::kSearchAddressKey), server.baseUrl().toString());
    const QUuid id = add({});
    open(id);
    type(QStringLiteral("Adresse oder Ort suchen"), QStringLiteral("Rotes Rathaus"));
    auto* search = find<QPushButton>(QStringLiteral("Suchen"));
    ASSERT_NE(search, nullptr);
    search->click();
    search->click();  // twice quickly: one search
    // The result shows up as a button under the place's name, so its appearance tells that the
    // reply has been handled. The requests are counted after that.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return find<QPushButton>(QStringLiteral("Rotes Rathaus")) != nullptr; }));
    EXPECT_EQ(server.requestsTo("/search").size(), 1);
    find<QPushButton>(QStringLiteral("Rotes Rathaus"))->click();
    settle();
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("Ortsname"))->text(), QStringLiteral("Rotes Rathaus, Rathausstraße 1, 10178 Berlin, Deutschland"));
    EXPECT_EQ(view->state().state().latitudeDraft, QStringLiteral("52.5186"));
    // The name field gets place name plus address, while the search query is expected to hold the
    // address without the name.
    EXPECT_EQ(view->state().state().locationSearchQuery, QStringLiteral("Rathausstraße 1, 10178 Berlin, Deutschland"));
    EXPECT_NE(find(QStringLiteral("Karte des Aufnahmestandorts")), nullptr);
    // Pins the delay from both sides: after 899 ms nothing is saved, and the 900th millisecond
    // brings exactly one save.
    advance(899ms);
    EXPECT_EQ(view->state().counters().locationSaves, 0);
    advance(1ms);
    EXPECT_EQ(view->state().counters().locationSaves, 1);
    const auto stored = payload(id);
    ASSERT_TRUE(stored.latitude && stored.longitude);
    EXPECT_DOUBLE_EQ(*stored.latitude, 52.5186);
    EXPECT_DOUBLE_EQ(*stored.longitude, 13.4081);
    EXPECT_EQ(stored.locationName.value_or(QString()), QStringLiteral("Rotes Rathaus, Rathausstraße 1, 10178 Berlin, Deutschland"));
    settle();
    EXPECT_EQ(view->state().state().locationMessage.value_or(QString()), QStringLiteral("Standort gespeichert."));
}

TEST_F(PlaceSectionTest, WithoutASearchServiceTheSearchFailsIntoTheAlert) {
    const QUuid id = add({});
    open(id);
    type(QStringLiteral("Adresse oder Ort suchen"), QStringLiteral("Berlin"));
    find<QPushButton>(QStringLiteral("Suchen"))->click();
    QMessageBox* box = nullptr;
    // The alert is a top-level window of its own, so it is looked for among the application's
    // windows and not inside the view. Hidden boxes are passed over.
    ASSERT_TRUE(testing_support::pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        return box != nullptr;
    }));
    // Both texts are joined without a separator, hence "AdresssucheDie". The check holds however
    // the wording is split between them; the failure message shows the split with a bar.
    EXPECT_EQ(box->text() + box->informativeText(), QStringLiteral("AdresssucheDie Adresssuche ist fehlgeschlagen: Kein Suchdienst eingerichtet."))
        << QString(box->text() + "|" + box->informativeText()).toStdString();
    box->accept();
    settle();
}
