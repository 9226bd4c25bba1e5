// The window's detail column with the detail view in it: what a person types reaches the store
// once, even when they move on to another recording before the pause has run out.

#include "window_fixture.h"

#include "common/testing.h"
#include "records/model_choice.h"
#include "store/json_columns.h"
#include "transcription/catalogue.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/window/column_widths.h"

#include <QImage>
#include <QScopeGuard>
#include <QSplitter>
#include <ctime>

#include <QLineEdit>
#include <QListView>

using store::LibraryStore;

using namespace window_testing;
using namespace std::chrono_literals;

namespace {

class DetailColumnTest : public WindowTest {
public:
    QListView* list() { return need<QListView>(QStringLiteral("Aufnahmen")); }
    ui_testing::ScopedManualClock clock;
};

TEST_F(DetailColumnTest, ATitleTypedAndLeftWithinThePauseIsWrittenOnce) {
    const QUuid budget = add({.title = QStringLiteral("Budgetrunde"), .start = 100});
    const QUuid other = add({.title = QStringLiteral("Interview"), .start = 0});
    save();
    open();
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Budgetrunde")));
    settle();
    ASSERT_EQ(runtime.selectedRecordingID(), budget);

    // The titles the first recording takes from here on, one entry per save that changed it.
    QStringList storedTitles;
    QString lastTitle = QStringLiteral("Budgetrunde");
    QObject::connect(store.get(), &LibraryStore::saved, [&] {
        const QString now = store->recording(budget)->title().value_or(QString());
        if (now != lastTitle) storedTitles << now;
        lastTitle = now;
    });

    auto* title = need<QLineEdit>(QStringLiteral("Aufnahmetitel"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Budgetrunde"));
    title->setFocus();
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" 2025"));
    clock.clock.advance(300ms);  // within the title's pause of 0.45 s
    EXPECT_TRUE(storedTitles.isEmpty()) << "nothing is written while the pause runs";

    ASSERT_TRUE(clickRow(list(), QStringLiteral("Interview")));
    settle();
    ASSERT_EQ(runtime.selectedRecordingID(), other);
    EXPECT_EQ(store->recording(budget)->title(), QStringLiteral("Budgetrunde 2025")) << "leaving the recording writes the draft";
    EXPECT_EQ(storedTitles, QStringList{QStringLiteral("Budgetrunde 2025")});
    EXPECT_EQ(need<QLineEdit>(QStringLiteral("Aufnahmetitel"))->text(), QStringLiteral("Interview"));

    // A title set elsewhere afterwards stays: the pause that was running is gone with its view.
    ASSERT_TRUE(library::setTitle(*store, budget, QStringLiteral("Von anderswo")));
    clock.clock.advance(2s);
    settle();
    EXPECT_EQ(store->recording(budget)->title(), QStringLiteral("Von anderswo"));
    EXPECT_EQ(storedTitles, (QStringList{QStringLiteral("Budgetrunde 2025"), QStringLiteral("Von anderswo")})) << "written exactly once";
    EXPECT_EQ(store->recording(other)->title(), QStringLiteral("Interview")) << "the draft never reaches the other recording";
}

TEST_F(DetailColumnTest, ANewListFromTheListsCardTakesTheRecording) {
    const QUuid budget = add({.title = QStringLiteral("Budgetrunde"), .start = 100});
    save();
    open();
    ASSERT_TRUE(clickRow(list(), QStringLiteral("Budgetrunde")));
    settle();
    auto* view = window->detailView();
    ASSERT_TRUE(view && view->sections() && view->sections()->summaryInspector());
    Q_EMIT view->sections()->summaryInspector()->newListRequested();  // "Neue Liste …" of its menu
    settle();
    QTest::keyClicks(need<QLineEdit>(QStringLiteral("Name")), QStringLiteral("Budget 2027"));
    click(QStringLiteral("Anlegen"));
    settle();
    std::optional<records::RecordingListPayload> made;
    for (const auto& l : store->listsPayload().lists) {
        if (l.name == QStringLiteral("Budget 2027")) made = l;
    }
    ASSERT_TRUE(made);
    const auto ids = store::json::decodeColumn<QList<QUuid>>(store->recording(budget)->listIDsJSON());
    ASSERT_TRUE(ids);
    EXPECT_TRUE(ids->contains(made->id)) << "the recording is in the list it asked for";

    // The lists menu, opened right after (it is built as it opens), shows the new list ticked.
    auto* lists = need<QToolButton>(QStringLiteral("Zu Liste hinzufügen …"));
    ASSERT_NE(lists, nullptr);
    QStringList ticked;
    Q_EMIT lists->menu()->aboutToShow();
    for (QAction* a : lists->menu()->actions())
        if (a->isChecked()) ticked << a->text();
    EXPECT_EQ(ticked, QStringList{QStringLiteral("Budget 2027")});
}

TEST_F(DetailColumnTest, MinimisingWritesNothingAndQuittingWritesThePendingTitle) {
    const QUuid id = add({.title = QStringLiteral("Budgetrunde")});
    save();
    open();
    runtime.setSelectedRecordingID(id);
    settle();
    auto* title = need<QLineEdit>(QStringLiteral("Aufnahmetitel"));
    ASSERT_NE(title, nullptr);
    title->setFocus();
    title->end(false);
    QTest::keyClicks(title, QStringLiteral("!"));
    // Going to the task bar is no leaving: the pause still runs and nothing is written yet.
    window->showMinimized();
    settle();
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Budgetrunde"));
    window->showNormal();
    settle();
    // The program quits within the pause: the title is written on the way out.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Budgetrunde!"));
    clock.clock.advance(1s);
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Budgetrunde!"));
}

// The detail view as a person sees it first: in the window at its default size, with the
// program's whole catalogue of speech models. QBC_UPDATE_REFERENCE=1 writes the pictures of the
// documentation (the note, the summary, the transcript).
TEST_F(DetailColumnTest, PicturesOfTheDetailViewInTheWindow) {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    const auto restoreZone = qScopeGuard([&] {
        if (zone.isNull()) qunsetenv("TZ");
        else qputenv("TZ", zone);
        tzset();
    });
    const QString model = QString::fromLatin1(records::models::kWhisperLargeV3);
    const QUuid id = add({.title = QStringLiteral("Wochenplanung Produktteam"), .start = 86400 * 6, .duration = 2710,
                          .tags = {QStringLiteral("Planung"), QStringLiteral("Team")},
                          .notes = QStringLiteral("# Ziele\n- Release vorbereiten\n- **Budget** klären"),
                          .summary = QStringLiteral("Die Gruppe einigt sich auf die Ziele der Woche: Freigabe am Freitag, das Budget bis Donnerstag."),
                          .speakerNames = QStringLiteral("{\"SPEAKER_00\":\"Anna Berger\",\"SPEAKER_01\":\"Jonas Keller\"}")});
    save();
    {
        const auto segment = [&](double start, double end, const char* text, const char* speaker) {
            records::TranscriptSegmentPayload s;
            s.model = model;
            s.start = start;
            s.end = end;
            s.text = QString::fromUtf8(text);
            s.speaker = QString::fromLatin1(speaker);
            return s;
        };
        const QList<records::TranscriptSegmentPayload> segments{
            segment(0, 6.5, "Guten Morgen zusammen. Heute geht es um den Stand des Releases und um das Budget.", "SPEAKER_00"),
            segment(7, 15, "Die Tests für die Anmeldung laufen, zwei Fehler sind noch offen. Bis Donnerstag sollten beide behoben sein.", "SPEAKER_01"),
            segment(15.5, 21, "Gut. Dann planen wir die Freigabe für Freitag.", "SPEAKER_00"),
            segment(21.5, 30, "Beim Budget fehlt uns noch die Zusage für die externen Tests.", "SPEAKER_02"),
            segment(30.5, 38, "Ich kläre das heute mit der Buchhaltung.", "SPEAKER_01")};
        auto r = store->recording(id);
        ASSERT_TRUE(r.has_value());
        r->setDetailedSummary(QStringLiteral("# Überblick\nDas Team bespricht den Stand des **Releases** und das Budget.\n\n"
                                             "- Zwei Fehler der Anmeldung sind offen\n- Die Freigabe ist für Freitag geplant\n\n"
                                             "## Nächste Schritte\n1. Fehler bis Donnerstag beheben\n2. Zusage für externe Tests einholen\n"));
        r->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        r->setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({records::TranscriptPayload{model, QStringLiteral("..."), {}}}));
        r->setPrimaryTranscriptionModel(model);
        ASSERT_TRUE(store->save().ok());
    }
    ui::TranscriptionModelsState models;
    models.catalogue = transcription::catalogueOptions();
    runtime.setTranscriptionModels(models);
    open();
    runtime.setSelectedRecordingID(id);
    settle(50);
    auto* view = window->detailView();
    ASSERT_NE(view, nullptr);
    const std::pair<const char*, const char*> pictures[] = {
        {"Notiz", "detail-view"}, {"Zusammenfassung", "detail-view-summary"}, {"Transkript", "transcript"}};
    for (const auto& [section, name] : pictures) {
        view->state().selectSection(QString::fromUtf8(section));
        settle(80);
        EXPECT_EQ(window->size(), QSize(1200, 760));
        const QImage picture = window->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        shot(*window, QString::fromLatin1(name));
        EXPECT_TRUE(ui_testing::matchesReference(picture, QStringLiteral("docs/") + QString::fromLatin1(name) + QStringLiteral(".png")))
            << section;
    }
}

TEST(ColumnWidths, TheListGivesWayFirstThenTheSidebarThenTheInspector) {
    using ui::columns::Widths;
    using ui::columns::widthsFor;
    struct Row {
        int available;
        Widths widths;
    };
    const QList<Row> rows{
        {1800, {280, 520, 1000}},  // room for every ideal width: the rest is the detail's
        {1491, {280, 520, 691}},   // exactly the ideal widths beside the detail's minimum
        {1400, {280, 429, 691}},   // the list gives way
        {1198, {231, 276, 691}},   // the window's minimum: the list at its minimum, the sidebar gives way
        {1188, {221, 276, 691}},   // a 1200-px screen less a window manager's frame: the inspector keeps its room
        {1000, {220, 276, 504}},   // a small screen: the detail gives way, the inspector steps aside
        {900, {220, 276, 440}},    // narrower than every least width: each column at its least
    };
    for (const Row& r : rows) EXPECT_EQ(widthsFor(r.available), r.widths) << r.available;
}

TEST_F(DetailColumnTest, TheDetailViewWithItsInspectorFitsTheWindow) {
    const QUuid id = add({.title = QStringLiteral("Budgetrunde")});
    save();
    for (const int width : {1200, 1600}) {
        open();
        window->resize(width, 760);
        runtime.setSelectedRecordingID(id);
        settle();
        auto* view = window->findChild<ui::detail::RecordingDetailView*>();
        ASSERT_NE(view, nullptr);
        QWidget* inspector = view->inspector();
        ASSERT_TRUE(inspector->isVisible()) << width;
        const QRect inWindow(inspector->mapTo(window.get(), QPoint(0, 0)), inspector->size());
        EXPECT_LE(inWindow.right(), window->width() - 1) << width << ": the inspector ends inside the window";
        EXPECT_GE(inspector->width(), ui::detail::kInspectorMinimum) << width;
        EXPECT_LE(inspector->width(), ui::detail::kInspectorMaximum) << width;
        EXPECT_GE(view->splitter()->widget(0)->width(), ui::detail::kSectionColumnMinimum) << width;
        auto* columns = window->findChild<QSplitter*>();
        ASSERT_NE(columns, nullptr);
        EXPECT_GE(columns->widget(0)->width(), ui::columns::kSidebarMinimum) << width;
        EXPECT_GE(columns->widget(1)->width(), ui::columns::kListMinimum) << width;
        window.reset();
    }
}

}  // namespace
