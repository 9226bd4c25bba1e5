// The detail view as a person reads it in the window at its opening size: the place's map inside
// the scrolling inspector, the chat's newest message and an answer on its way, a cited source that
// leads to its moment of the transcript, and the view's actions menu inside the window.

#include "window_fixture.h"

#include "llm/fake_provider.h"
#include "llm/llm_service.h"
#include "platform/settings.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/detail/chat_section.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/section_actions.h"
#include "ui/detail/summary_section.h"
#include "ui/detail/summary_view.h"
#include "ui/detail/transcript_view.h"
#include "ui/places/map_view.h"
#include "ui/places/place_map_card.h"

#include <QHelpEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

using store::LibraryStore;

using records::ChatMessagePayload;

using namespace window_testing;
using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using namespace std::chrono_literals;

namespace {

// Every test stores its recording first, opens it with show() and then works on the widgets as a
// person would, by wheel, keys and clicks. Positions are measured in real widgets, so the results
// depend on the window's opening size.
class DetailReadingTest : public WindowTest {
public:
    // The setting is written after the base has been set up and before any window exists, since
    // show() opens the window later, in the test body.
    void SetUp() override {
        WindowTest::SetUp();
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    }
    // Expects the recording to be in the store already. The reference belongs to the window's
    // current detail view and must not be used after the window is gone.
    ui::detail::RecordingDetailView& show(const QUuid& id) {
        open();
        runtime.setSelectedRecordingID(id);
        settle();
        EXPECT_NE(window->detailView(), nullptr);
        return *window->detailView();
    }
    // Works directly after add() without a save() between: the row is found by id, changed, and
    // its own save() stores the result. A failed ASSERT leaves edit() only.
    template <class F>
    void edit(const QUuid& id, F change) {
        auto r = store->recording(id);
        ASSERT_TRUE(r.has_value());
        change(*r);
        save();
    }
    // The widget wholly inside the scroll area's visible part.
    static bool whollyInView(QAbstractScrollArea* area, QWidget* w) {
        // The widget's rectangle is moved into the viewport's coordinates, where scrolled-off
        // parts fall outside. One that starts a single pixel above the top, at y = -1, already
        // fails. The widget has to be a descendant of the viewport, as mapTo() requires.
        QWidget* viewport = area->viewport();
        return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
    }
    // Holds the time of the view's own pauses. The fake provider's reply delays pass in real time,
    // so the chat test waits for them with QTest::qWaitFor().
    ui_testing::ScopedManualClock clock;
};

// One notch of the wheel with Ctrl held, delivered as the window system does.
void turnWheelWithCtrl(QWidget* widget, QPoint at, int notches) {
    const QPoint global = widget->mapToGlobal(at);
    // 120 is Qt's angle delta for one notch, so 2 notches give 240. A positive value turns the
    // wheel away from the person, a negative one towards them.
    QWheelEvent wheel(at, global, QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Marks the event as coming from the window system. QApplication::sendEvent() would clear the
    // mark again, which is why the event goes straight to notify().
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(widget, &wheel);
}

// Starts at the parent, so a scroll area passed in is not its own answer. Returns the nearest one,
// or nullptr when there is none up to the window.
QScrollArea* enclosingScrollArea(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
    return nullptr;
}

}  // namespace

// The wheel over the place's map scrolls the inspector on, as over any other card; with Ctrl held
// it zooms the map, and the map's hover text says so.
TEST_F(DetailReadingTest, ThePlaceMapScrollsItsInspectorAndZoomsOnlyWithCtrl) {
    const QUuid id = add({.title = QStringLiteral("Begehung am Hafen"), .tags = {QStringLiteral("Kunde")}, .place = std::pair{53.5413, 9.9841}});
    save();
    show(id);
    auto* card = need<ui::places::PlaceMapCard>(QStringLiteral("Karte des Aufnahmestandorts"));
    ASSERT_NE(card, nullptr);
    ui::places::MapView* map = card->map();
    QScrollArea* inspector = enclosingScrollArea(map);
    ASSERT_NE(inspector, nullptr);
    QScrollBar* bar = inspector->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the inspector scrolls at the window's size";
    // Scrolls only as far as needed to show the map, with no margin. The wheel has to turn over a
    // visible part of the map.
    inspector->ensureWidgetVisible(map, 0, 0);
    settle();
    ASSERT_TRUE(whollyInView(inspector, map));
    // Turns in a direction that still has room. With space below, -1 scrolls down; with the bar
    // already at its maximum that would move nothing, so +1 scrolls up. This is why the check
    // below asks only for a different value, not a larger one.
    const int notches = bar->value() < bar->maximum() ? -1 : 1;
    const double zoom = map->zoom();
    const int before = bar->value();
    const QPoint over = map->rect().center() + QPoint(50, 20);
    ui_testing::turnWheel(map, over, notches);
    settle();
    EXPECT_NE(bar->value(), before) << "the page scrolls on";
    EXPECT_EQ(map->zoom(), zoom) << "the map keeps its zoom";

    // The first turn may have pushed the map partly out of view, so it is brought back. The bar's
    // position is read only after that, as the value the Ctrl turn must not change.
    inspector->ensureWidgetVisible(map, 0, 0);
    settle();
    const int kept = bar->value();
    turnWheelWithCtrl(map, map->rect().center() + QPoint(50, 20), 1);
    settle();
    EXPECT_GT(map->zoom(), zoom) << "with Ctrl the map zooms";
    EXPECT_EQ(bar->value(), kept);

    // Sent directly, so the test need not wait for the hover delay. The tooltip is shared by the
    // whole application and is hidden at the end so that it does not stay up for the next test.
    QHelpEvent help(QEvent::ToolTip, over, map->mapToGlobal(over));
    QApplication::sendEvent(map, &help);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8(ui::places::kScrollingPageZoomHint));
    QToolTip::hideText();
}

// After every question and every answer the newest message stands wholly in the list's view, and
// while an answer is on its way a line with a busy indicator says so, until it comes or fails.
TEST_F(DetailReadingTest, TheNewestChatMessageIsInViewAndAWaitingAnswerShows) {
    // Declared before the service that uses its configuration, so it is destroyed after it.
    FakeProvider fake;
    fake.useForLocalProviders();
    llm::LlmService service(fake.configuration(), nullptr);
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::m"));
    const QUuid id = add({.title = QStringLiteral("Budgetrunde")});
    // A conversation longer than the list: it scrolls.
    QList<ChatMessagePayload> earlier;
    // Even i makes a question and odd i an answer, so the twelve messages end with the assistant's
    // "Nachricht 12". The times rise by one per message and keep the order unambiguous.
    for (int i = 0; i < 12; ++i) {
        ChatMessagePayload m;
        m.id = QUuid::createUuid();
        m.recordingID = id;
        m.role = i % 2 ? ChatMessagePayload::assistantRole : ChatMessagePayload::userRole;
        m.content = QStringLiteral("Nachricht %1 über das Budget, die Planung und die nächsten Schritte des Teams.").arg(i + 1);
        m.status = QStringLiteral("completed");
        m.createdAt = at(100 + i);
        earlier << m;
    }
    edit(id, [&](store::RecordingEntity& r) { r.setChatMessagesJSON(*LibraryStore::encodeChatMessagesJSON(earlier)); });
    auto& view = show(id);
    view.sections()->setService(&service);
    view.state().selectSection(QStringLiteral("Chat"));
    settle();
    ui::detail::ChatSection* chat = view.sections()->chat();
    ASSERT_NE(chat, nullptr);
    QScrollArea* list = chat->messageArea();
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the conversation is longer than the list";

    // The lowest row the list shows: a message bubble or the waiting line.
    const auto newest = [&]() -> QWidget* {
        // Compares top edges in the coordinates of the list's content, which do not change while
        // it scrolls; the lowest row is found even when it is out of view. Hidden rows are
        // skipped, so a waiting line that is no longer shown does not count.
        QWidget* lowest = nullptr;
        QList<QWidget*> rows = list->widget()->findChildren<QWidget*>(QStringLiteral("bubble"));
        rows += list->widget()->findChildren<QWidget*>(QStringLiteral("chatWaiting"));
        for (QWidget* w : rows) {
            if (!w->isVisibleTo(list->widget())) continue;
            if (!lowest || w->mapTo(list->widget(), QPoint(0, 0)).y() > lowest->mapTo(list->widget(), QPoint(0, 0)).y()) lowest = w;
        }
        return lowest;
    };
    // Checks first that the lowest row is the expected one, then that it is fully visible. It
    // returns an AssertionResult so that a failure says which of the two went wrong and where the
    // row stands.
    const auto newestInView = [&](const QString& name) {
        QWidget* w = newest();
        if (!w) return ::testing::AssertionFailure() << "no rows";
        if (w->accessibleName() != name) return ::testing::AssertionFailure() << "the newest row is " << w->accessibleName().toStdString();
        if (!whollyInView(list, w))
            return ::testing::AssertionFailure() << name.toStdString() << " at " << w->mapTo(list->viewport(), QPoint(0, 0)).y() << " of "
                                                 << list->viewport()->height();
        return ::testing::AssertionSuccess();
    };
    EXPECT_TRUE(newestInView(QStringLiteral("Assistent: ") + earlier.last().content)) << "on opening";

    auto* field = chat->questionField();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // Registered anew in each round so that the answer carries the round's number; an answer
        // left from the round before cannot satisfy the wait below.
        fake.on("POST", "/v1/chat/completions", [i](const FakeHttpServer::Request&) {
            auto r = FakeProvider::chatCompletion(QStringLiteral(R"({"answer":"Antwort %1: Das Budget reicht bis zum Herbst.","sources":[]})").arg(i));
            // Holds the answer back long enough for the checks on the waiting line to run before
            // it arrives.
            r.delayMs = 400;
            return r;
        });
        QTest::keyClicks(field, QStringLiteral("Frage %1 zum Budget?").arg(i));
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        ASSERT_NE(chat->waitingRow(), nullptr) << "an answer on its way shows";
        EXPECT_TRUE(newestInView(QString::fromUtf8(ui::detail::kChatWaitingText)));
        QWidget* asked = find(QStringLiteral("Du: Frage %1 zum Budget?").arg(i));
        ASSERT_NE(asked, nullptr) << "the question shows at once";
        EXPECT_TRUE(whollyInView(list, asked)) << "and above the waiting line, in view";
        // Processes events until the answer appears, for at most 5 seconds. The reply takes 400
        // ms, so the limit is reached only when no answer comes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("Assistent: Antwort %1: Das Budget reicht bis zum Herbst.").arg(i)) != nullptr; },
                                    5000));
        settle();
        EXPECT_EQ(chat->waitingRow(), nullptr);
        EXPECT_TRUE(newestInView(QStringLiteral("Assistent: Antwort %1: Das Budget reicht bis zum Herbst.").arg(i)));
    }

    // A failed answer ends the waiting line too.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        auto r = FakeHttpServer::Response::json("{}", 500);
        r.delayMs = 200;
        return r;
    });
    QTest::keyClicks(field, QStringLiteral("Und danach?"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_NE(chat->waitingRow(), nullptr);
    // A failed request brings no answer text to wait for, so the wait is on the count of open
    // questions going back to zero.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.sections()->actions().state().pendingQuestions == 0; }, 5000));
    settle();
    EXPECT_EQ(chat->waitingRow(), nullptr);
    EXPECT_NE(find(QStringLiteral("Chatfehler")), nullptr);
}

// "Kontext anzeigen" on a passage, then its transcript source at 1:15: the transcript opens with
// the player at the source's start and the segment there marked and scrolled into view.
TEST_F(DetailReadingTest, ChoosingASourceGoesToItsTimeInTheTranscript) {
    const QString whisper = QStringLiteral("whisper");
    QList<records::TranscriptSegmentPayload> segments;
    // Forty segments of 5 s cover 0 to 200 s without gaps. Segment 15 runs from 75 to 80 s and is
    // the only one with the contract sentence; it lies far enough down that showing it takes
    // scrolling.
    for (int k = 0; k < 40; ++k) {
        records::TranscriptSegmentPayload s;
        s.model = whisper;
        s.start = 5.0 * k;
        s.end = 5.0 * k + 5;
        s.text = k == 15 ? QStringLiteral("Der Vertrag wird am Freitag unterschrieben.")
                         : QStringLiteral("Abschnitt %1 des Gesprächs über den Umzug ins neue Büro.").arg(k + 1);
        s.speaker = QStringLiteral("Speaker %1").arg(k % 2 + 1);
        segments << s;
    }
    records::SummarySourceReference source{QStringLiteral("transcript")};
    source.model = whisper;
    // Lies inside segment 15 but not at its start, so a player set to the segment's 75 s can be
    // told from one set to the source's own 75.9 s.
    source.startSeconds = 75.9;
    source.endSeconds = 80;
    source.quote = QStringLiteral("Der Vertrag wird am Freitag unterschrieben.");
    const QUuid id = add({.title = QStringLiteral("Umzugsplanung"), .summary = QStringLiteral("Über den Umzug.")});
    edit(id, [&](store::RecordingEntity& r) {
        r.setDetailedSummary(QStringLiteral("# Überblick\nDer Vertrag wird am Freitag unterschrieben.\n"));
        r.setSummaryOutputLanguage(QStringLiteral("de"));
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        r.setPrimaryTranscriptionModel(whisper);
        // Carries the same sentence as the paragraph in the detailed summary above; the source
        // belongs to that passage.
        records::SummaryBlockProvenance p{QStringLiteral("Der Vertrag wird am Freitag unterschrieben."), {source}, false};
        r.setSummaryBlockSourcesJSON(*LibraryStore::encodeSummaryBlockSourcesJSON({p}));
    });
    auto& view = show(id);
    auto* summary = view.sections()->summary();
    ASSERT_NE(summary, nullptr);
    auto& reader = *summary->summaryView();
    const auto passage = reader.passage(QStringLiteral("block-1"));
    ASSERT_TRUE(passage.has_value());
    // Runs the action by its text, without opening a context menu.
    reader.runPassageAction(*passage, QStringLiteral("Kontext anzeigen"));
    settle();
    // The label shows whole seconds: 75.9 s is 1 min 15.9 s and reads 1:15. The jump must still
    // use the full value, as the player check below demands.
    auto* row = need<QToolButton>(QStringLiteral("whisper · 1:15"));
    ASSERT_NE(row, nullptr);
    row->click();
    settle();

    EXPECT_EQ(view.state().state().selectedTab, QStringLiteral("Transkript"));
    ui::detail::TranscriptView* transcript = view.transcript();
    ASSERT_NE(transcript, nullptr);
    EXPECT_DOUBLE_EQ(transcript->player()->currentTime(), 75.9) << "the player is at the source's start";
    // 75.9 / 5 = 15.18, so the time falls into the segment with index 15, counted from zero.
    EXPECT_EQ(transcript->activeSegment(), 15) << "the segment there is the marked one";
    const auto active = transcript->activeRow();
    ASSERT_TRUE(active.has_value());
    // Compared with the viewport's rectangle as a whole, so a row cut off at the top or bottom
    // edge fails.
    const QRect shown = transcript->rowRect(*active);
    EXPECT_TRUE(transcript->textView()->viewport()->rect().contains(shown))
        << "row at " << shown.top() << ".." << shown.bottom() << " of " << transcript->textView()->viewport()->height();
}

// The actions menu of the detail view, at the window's trailing edge, opens inside the window.
TEST_F(DetailReadingTest, TheActionsMenuOpensInsideTheWindow) {
    const QUuid id = add({.title = QStringLiteral("Budgetrunde")});
    save();
    auto& view = show(id);
    auto* actions = ui_testing::findByName<QToolButton>(&view, QStringLiteral("Aktionen"));
    ASSERT_NE(actions, nullptr);
    // A default QRect is not valid. If no menu opens, it stays that way and the assertion after
    // the click reports it, instead of the edge checks passing on zeros.
    QRect opened;
    // Armed before the click, because a menu that runs its own event loop keeps mouseClick() from
    // returning until it is closed. The timer fires inside that loop, notes the geometry while the
    // menu is up and then closes it.
    QTimer::singleShot(60, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = menu->geometry();
            menu->close();
        }
    });
    QTest::mouseClick(actions, Qt::LeftButton, {}, actions->rect().center());
    settle();
    ASSERT_TRUE(opened.isValid());
    // Both rectangles are in screen coordinates, and the frame includes the window's border and
    // title bar. A menu that ends exactly at the frame's edge still counts as inside.
    const QRect frame = window->frameGeometry();
    EXPECT_LE(opened.right(), frame.right()) << "the menu ends at " << opened.right() << ", the window at " << frame.right();
    EXPECT_GE(opened.left(), frame.left());
    EXPECT_GE(opened.top(), actions->mapToGlobal(QPoint(0, 0)).y()) << "it opens below the button";
}
