// The transcript: which segments show, which one the playhead is on, playing from a segment,
// the speaker menu of a row, selecting text, and naming one segment's speaker in a real store.

#include "detail_fixture.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/audio/fake_player.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/detail/speaker_inspector.h"
#include "ui/detail/transcript_inspector.h"
#include "ui/detail/transcript_view.h"
#include "ui/kit/search_field.h"

#include <QLineEdit>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>
#include <limits>

using store::LibraryStore;

using records::TranscriptSegmentPayload;

using namespace detail_testing;
using ui::detail::TranscriptView;

namespace {

// Builds one segment from positional values. Without a speaker the segment has no detected label,
// without a manual name nothing overrides that label, and an empty end leaves the segment open.
TranscriptSegmentPayload seg(std::optional<QString> model, double start, std::optional<double> end, QString text,
                             std::optional<QString> speaker = std::nullopt, std::optional<QString> manual = std::nullopt) {
    TranscriptSegmentPayload s;
    s.model = std::move(model);
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.speaker = std::move(speaker);
    s.manualSpeakerName = std::move(manual);
    return s;
}

const QString m1 = QStringLiteral("m1");

}  // namespace

// The expected rows are indexes into the stored list, and a segment must pass both the model and
// the search filter. "über" finds 0 and 3 but not the "uber" of 2; with a leading space it finds
// only 3, since segment 0 begins with the word.
TEST(TranscriptRules, VisibleSegmentsFilterByModelAndCaseButNotAccents) {
    const QList<TranscriptSegmentPayload> segments{seg(m1, 0, 1, QStringLiteral("Über den Plan")), seg(std::nullopt, 1, 2, QStringLiteral("ohne Modell")),
                                                   seg(QStringLiteral("m2"), 2, 3, QStringLiteral("uber alles")),
                                                   seg(m1, 3, 4, QStringLiteral("zum Schluss über"))};
    struct Case {
        QString model, search;
        QList<int> rows;
    };
    const QList<Case> cases{
        {QString(), QString(), {0, 1, 2, 3}},                    // all models, in stored order
        {m1, QString(), {0, 3}},                                 // a chosen model hides segments without one
        {QStringLiteral("m3"), QString(), {}},                   // a model no segment carries
        {QString(), QStringLiteral("über"), {0, 3}},             // case ignored ...
        {QString(), QStringLiteral("uber"), {2}},                // ... accents not
        {QString(), QStringLiteral(" über"), {3}},               // the search is not trimmed
        {QStringLiteral("m2"), QStringLiteral("ÜBER"), {}},
        {QString(), QStringLiteral("Modell"), {1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::detail::visibleTranscriptSegments(segments, c.model, c.search), c.rows) << c.model.toStdString() << "/" << c.search.toStdString();
}

TEST(TranscriptRules, PlayheadFindsTheLastStartAtOrBeforeIt) {
    // The starts are sorted, with 5 at indexes 1 and 2. A playhead at 5 gives 2, the later of the
    // equal starts; 4.99 still gives 0, and 99 stays on the last one.
    const QList<double> starts{0, 5, 5, 10};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with every start, so it needs an answer of its own: no segment, like a
    // playhead before the first start.
    const QList<std::pair<double, std::optional<int>>> cases{{-1, std::nullopt}, {0, 0}, {4.99, 0}, {5, 2}, {7, 2}, {10, 3}, {99, 3},
                                                             {nan, std::nullopt}};
    for (const auto& [t, expected] : cases) EXPECT_EQ(ui::detail::segmentAtPlayhead(starts, t), expected) << t;
    EXPECT_EQ(ui::detail::segmentAtPlayhead({}, 3), std::nullopt);
}

TEST(TranscriptRules, FollowedSegmentsAreOneModelSortedStably) {
    const QList<TranscriptSegmentPayload> segments{seg(m1, 5, 6, QStringLiteral("a")), seg(QStringLiteral("m2"), 1, 2, QStringLiteral("x")),
                                                   seg(m1, 5, 7, QStringLiteral("b")), seg(m1, 2, 3, QStringLiteral("c"))};
    // Sorted by start, with ties in stored order: m1 starts at 5, 5 and 2 under indexes 0, 2 and
    // 3, which gives 3, 0, 2. Without a model the m2 segment at 1 second comes first.
    EXPECT_EQ(ui::detail::followedTranscriptSegments(segments, m1), (QList<int>{3, 0, 2}));
    EXPECT_EQ(ui::detail::followedTranscriptSegments(segments, std::nullopt), (QList<int>{1, 3, 0, 2}));

    records::RecordingDetailPayload detail;
    detail.segments = segments;
    // The three checks fix the precedence: an explicit choice wins, then the recording's primary
    // model, then the model of the first segment.
    EXPECT_EQ(ui::detail::followedTranscriptModel(QString(), detail), m1);  // the first segment's model
    detail.primary_transcription_model = QStringLiteral("m2");
    EXPECT_EQ(ui::detail::followedTranscriptModel(QString(), detail), QStringLiteral("m2"));
    // A chosen model wins even when no segment carries it.
    EXPECT_EQ(ui::detail::followedTranscriptModel(QStringLiteral("m9"), detail), QStringLiteral("m9"));
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c3c6e-2b1d-4d59-9a55-0c7d3a1b2c3d}"));
    // The key joins its four parts with bars: the id in upper case without braces, "all" when
    // there is no model, and the two numbers as they are.
    EXPECT_EQ(ui::detail::transcriptFollowKey(id, std::nullopt, 4, 7), QStringLiteral("6F1C3C6E-2B1D-4D59-9A55-0C7D3A1B2C3D|all|4|7"));
}

// Runs the transcript view without a store. Playback goes to a fake player whose calls land in a
// shared log, and requests to name a segment are collected in a list, so tests can check both
// directly.
class TranscriptViewTest : public DetailTest {
public:
    void SetUp() override {
        DetailTest::SetUp();
        log = std::make_shared<audio_testing::FakePlayerLog>();
    }
    void TearDown() override {
        // The view holds a pointer to the controller, so it goes first.
        view.reset();
        DetailTest::TearDown();
    }

    TranscriptView& show(const TranscriptView::Inputs& inputs) {
        view = std::make_unique<TranscriptView>(&controller);
        view->resize(720, 520);
        view->setInputs(inputs);
        // Takes the place of the store: each request from a row menu is copied into the list with
        // its segment, recording and name.
        view->setSaveSegmentSpeaker([this](const TranscriptSegmentPayload& s, const QUuid& id, const std::optional<QString>& name) {
            saved.append({s, id, name});
        });
        view->show();
        settle();
        return *view;
    }
    // Inside this fixture the name hides the inputs(id) used by the other tests. The audio path is
    // entered under the same recording id as the inputs; without that entry playing a row only
    // moves the playhead.
    TranscriptView::Inputs inputs(const QList<TranscriptSegmentPayload>& segments) {
        TranscriptView::Inputs in;
        records::RecordingDetailPayload d;
        d.segments = segments;
        in.detail = d;
        in.recordingID = recording;
        in.audioPaths.insert(recording, QStringLiteral("/audio/one.m4a"));
        return in;
    }
    // Each row covers a case: row 2 has no end and a manual name, row 3 has no speaker, and row 4
    // has a label that the menu test leaves unnamed. Rows 1, 2 and 4 contain "Planung", and each
    // row contains an "n"; the search tests depend on these counts, so change the texts with care.
    QList<TranscriptSegmentPayload> meeting() {
        return {seg(m1, 0, 4.5, QStringLiteral("Guten Morgen zusammen, wir fangen an."), QStringLiteral("S1")),
                seg(m1, 5, 9, QStringLiteral("Danke. Zuerst der Stand der Planung."), QStringLiteral("S2")),
                seg(m1, 10, std::nullopt, QStringLiteral("Die Planung ist fertig."), QStringLiteral("S1"), QStringLiteral("Anna")),
                seg(m1, 15, 18, QStringLiteral("Ein Satz ohne Sprecher.")),
                seg(m1, 20, 24, QStringLiteral("Und noch ein Punkt zur Planung."), QStringLiteral("S3"))};
    }
    // Looks at one menu level only, so entries of a submenu need that submenu passed in. Returns
    // null when no text matches exactly.
    static QAction* action(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    std::shared_ptr<audio_testing::FakePlayerLog> log;
    // The factory reads the log when it is called, not when the controller is built, so SetUp can
    // fill the log after this member has been initialized. The log is declared earlier and
    // therefore outlives the controller.
    ui::audio::AudioPlayerController controller{[this] { return std::make_unique<audio_testing::FakePlayer>(log, 600.0); }};
    QUuid recording = QUuid::createUuid();
    std::unique_ptr<TranscriptView> view;
    struct Saved {
        TranscriptSegmentPayload segment;
        QUuid recordingID;
        // No name means going back to the detected assignment.
        std::optional<QString> name;
    };
    QList<Saved> saved;
};

TEST_F(TranscriptViewTest, ShowsThePlaceholderOnlyWithADetail) {
    // An id without a detail is the loading state: the search field shows, but neither the text
    // nor the placeholder does, because it is not yet known whether there is a transcript.
    TranscriptView::Inputs loading;
    loading.recordingID = recording;
    auto& v = show(loading);
    EXPECT_TRUE(v.searchField()->isVisible());
    EXPECT_FALSE(v.textView()->isVisible());
    EXPECT_EQ(find(QStringLiteral("Kein Transkript")), nullptr);

    v.setInputs(inputs({}));
    EXPECT_NE(find(QStringLiteral("Kein Transkript")), nullptr);

    auto in = inputs(meeting());
    v.setInputs(in);
    EXPECT_EQ(find(QStringLiteral("Kein Transkript")), nullptr);
    EXPECT_EQ(v.rowCount(), 5);
    // The segments are there but none carries this model, so the filtered list is empty and the
    // same placeholder appears.
    in.selectedModel = QStringLiteral("m-unbekannt");
    v.setInputs(in);
    EXPECT_NE(find(QStringLiteral("Kein Transkript")), nullptr);
    // An empty model stands for all models.
    in.selectedModel.clear();
    v.setInputs(in);
    // Typed, then the pause after which the rows follow the search.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("Transkript durchsuchen")), QStringLiteral("Planung"));
    advance(std::chrono::milliseconds(TranscriptView::kSearchPauseMs));
    EXPECT_EQ(v.rowCount(), 3);
    // The keys are added to the text already in the field, so the search becomes "Planungxyz",
    // which no segment contains.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("Transkript durchsuchen")), QStringLiteral("xyz"));
    advance(std::chrono::milliseconds(TranscriptView::kSearchPauseMs));
    EXPECT_NE(find(QStringLiteral("Kein Transkript")), nullptr);
}

TEST_F(TranscriptViewTest, ATypedSearchFiltersOnceTypingRestsAndKeepsTheDocumentWhenEveryRowStays) {
    auto& v = show(inputs(meeting()));
    QLineEdit* field = v.searchField()->lineEdit();
    // Kept only to compare addresses. Once a filter changes the rows the view may show another
    // document, so this pointer must not be used to read text later.
    QTextDocument* shown = v.textView()->document();

    // Every segment holds an "n": after the pause the rows are the same, and so is their layout.
    QTest::keyClicks(field, QStringLiteral("N"));
    EXPECT_EQ(v.searchText(), QString()) << "nothing filtered while typing";
    advance(std::chrono::milliseconds(TranscriptView::kSearchPauseMs));
    EXPECT_EQ(v.searchText(), QStringLiteral("N"));
    EXPECT_EQ(v.rowCount(), 5);
    EXPECT_EQ(v.textView()->document(), shown) << "the laid-out document stays";

    // A word typed key by key, each key within the pause of the one before: one filtering, after
    // the last key, case ignored.
    field->clear();
    for (const QChar c : QStringLiteral("PLAN")) {
        QTest::keyClicks(field, QString(c));
        // Each step stops 50 ms short of the pause, so the rows stay unfiltered only if each key
        // restarts the wait. A wait counted from the first key could run out between two keys.
        advance(std::chrono::milliseconds(TranscriptView::kSearchPauseMs - 50));
        EXPECT_EQ(v.rowCount(), 5) << "not yet filtered after " << QString(c).toStdString();
    }
    // These 50 ms complete the pause after the last key.
    advance(50ms);
    EXPECT_EQ(v.searchText(), QStringLiteral("PLAN"));
    ASSERT_EQ(v.rowCount(), 3);
    // Rows are numbered as shown, segments as stored: after the filter rows 0, 1 and 2 stand for
    // segments 1, 2 and 4.
    EXPECT_EQ((QList<int>{v.segmentOfRow(0), v.segmentOfRow(1), v.segmentOfRow(2)}), (QList<int>{1, 2, 4}));
    EXPECT_TRUE(v.textView()->toPlainText().contains(QStringLiteral("Die Planung ist fertig.")));
    EXPECT_FALSE(v.textView()->toPlainText().contains(QStringLiteral("Guten Morgen"))) << "the other rows left the document";

    // Accents count: "plän" finds nothing, and the placeholder says so.
    field->setText(QStringLiteral("plän"));
    // Text set by code waits for the same pause as typed text.
    advance(std::chrono::milliseconds(TranscriptView::kSearchPauseMs));
    EXPECT_EQ(v.rowCount(), 0);
    EXPECT_FALSE(v.textView()->isVisible());

    // Cleared: every row again.
    field->clear();
    advance(std::chrono::milliseconds(TranscriptView::kSearchPauseMs));
    EXPECT_EQ(v.rowCount(), 5);
    EXPECT_TRUE(v.textView()->toPlainText().contains(QStringLiteral("Guten Morgen zusammen, wir fangen an.")));
}

TEST_F(TranscriptViewTest, TheTimeOfASegmentPlaysJustThatSegment) {
    auto& v = show(inputs(meeting()));
    // Starts a sequence first, so that the click has one to end.
    controller.playSequence(QStringLiteral("/audio/one.m4a"), {meeting()[0], meeting()[1]});
    ASSERT_TRUE(controller.sequenceID());
    // Cleared so that a "play" found later can only come from the click.
    log->calls.clear();

    const QRect time = v.timeRect(1);
    ASSERT_FALSE(time.isEmpty());
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // text view itself.
    QTest::mouseClick(v.textView()->viewport(), Qt::LeftButton, {}, time.center());
    EXPECT_FALSE(controller.sequenceID());  // the sample sequence has ended
    EXPECT_EQ(controller.currentTime(), 5);
    EXPECT_TRUE(controller.isPlaying());
    EXPECT_EQ(controller.playbackSegmentEnd(), 9.0);
    EXPECT_TRUE(log->calls.contains(QStringLiteral("play")));

    // No end: plays on.
    v.playRow(2);
    // Row 2 has no end, so the limit of 9 left by the row played before must be removed, or
    // playback that starts at 10 would already be past it.
    EXPECT_EQ(controller.playbackSegmentEnd(), std::nullopt);
    EXPECT_EQ(controller.currentTime(), 10);

    // Without a file for the recording only the playhead moves.
    controller.stop();
    auto in = inputs(meeting());
    // Dropping the path while keeping the recording leaves row 4 with a start but nothing to play.
    // The playhead goes to 20, and the freshly cleared log stays without a "play".
    in.audioPaths.clear();
    v.setInputs(in);
    log->calls.clear();
    v.playRow(4);
    EXPECT_EQ(controller.currentTime(), 20);
    EXPECT_FALSE(log->calls.contains(QStringLiteral("play")));
}

TEST_F(TranscriptViewTest, FollowsThePlayheadExceptWhileSearching) {
    QList<TranscriptSegmentPayload> many;
    // Segment i starts at i * 5 seconds, so a time maps to a row by division: 502 falls in segment
    // 100, which starts at 500, and 903 in segment 180, which starts at 900.
    for (int i = 0; i < 200; ++i) many << seg(m1, i * 5, i * 5 + 4, QStringLiteral("Satz %1 der langen Besprechung.").arg(i), QStringLiteral("S%1").arg(i % 3));
    auto& v = show(inputs(many));
    EXPECT_EQ(v.activeSegment(), 0);  // shown at 0 s: the first segment

    controller.seek(502);
    EXPECT_EQ(v.activeSegment(), 100);
    // Centred: the active row's middle is the viewport's middle.
    const QRect row = v.rowRect(100);
    // Two pixels of tolerance allow for rounding in the layout and in the halved height.
    EXPECT_NEAR(row.center().y(), v.textView()->viewport()->height() / 2, 2);

    controller.seek(-1);  // before the first start: the highlight stays
    EXPECT_EQ(v.activeSegment(), 100);

    v.setSearchText(QStringLiteral("Satz 1"));
    controller.seek(903);
    EXPECT_EQ(v.activeSegment(), 100);  // not followed while a search is typed

    // Scrolled to the top so that a centred row below proves that the view scrolled by itself.
    v.textView()->verticalScrollBar()->setValue(0);
    v.setSearchText(QString());
    // Clearing the search catches up with the seek to 903 made while it was active; no new seek is
    // needed.
    EXPECT_EQ(v.activeSegment(), 180);
    EXPECT_NEAR(v.rowRect(180).center().y(), v.textView()->viewport()->height() / 2, 2);

    // Another recording clears the highlight and finds the segment at the playhead anew.
    auto other = inputs(many.mid(0, 10));
    // The new id marks another recording. Its ten segments start at 0 to 45 and the playhead is
    // still at 903, so the last one, 9, is active. Keeping the old highlight of 180 would point
    // past the end of the list.
    other.recordingID = QUuid::createUuid();
    v.setInputs(other);
    EXPECT_EQ(v.activeSegment(), 9);
}

TEST_F(TranscriptViewTest, IdenticalSegmentsStayTwoRows) {
    // The same segment goes in twice, equal in each field, so rows can be told apart only by
    // position. Matching by content would merge them or mark both as active.
    const auto twin = seg(m1, 5, 6, QStringLiteral("Ja."), QStringLiteral("S1"));
    auto& v = show(inputs({seg(m1, 0, 4, QStringLiteral("Alles klar?"), QStringLiteral("S2")), twin, twin}));
    EXPECT_EQ(v.rowCount(), 3);
    controller.seek(5.5);
    // The later of two equal starts is current, and only that row is active.
    EXPECT_EQ(v.activeSegment(), 2);
    EXPECT_EQ(v.activeRow(), 2);
}

TEST_F(TranscriptViewTest, TheRowMenuOffersEveryNameAndTheDetectedAssignment) {
    auto in = inputs(meeting());
    // S4 labels no segment, yet its name is offered too. "Anna" is both the name of S2 and the
    // manual name of row 2 but appears once, and "bernd" sorts between "Anna" and "Carla", so case
    // does not affect the order.
    in.speakerNames = {{QStringLiteral("S1"), QStringLiteral("bernd")}, {QStringLiteral("S2"), QStringLiteral("Anna")},
                       {QStringLiteral("S4"), QStringLiteral("Carla")}};
    auto& v = show(in);

    // The menu is made without a parent, so the test owns it and must delete it.
    std::unique_ptr<QMenu> menu(v.menuForRow(2, nullptr));  // S1, manual "Anna"
    QAction* speakers = action(menu.get(), QStringLiteral("Sprecher für dieses Segment"));
    ASSERT_TRUE(speakers && speakers->menu());
    QStringList texts;
    for (QAction* a : speakers->menu()->actions())
        if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Erkannte Zuordnung verwenden"), QStringLiteral("Anna"), QStringLiteral("bernd"),
                                  QStringLiteral("Carla")}));
    EXPECT_FALSE(action(speakers->menu(), QStringLiteral("Anna"))->icon().isNull());   // the manual name is checked
    EXPECT_TRUE(action(speakers->menu(), QStringLiteral("bernd"))->icon().isNull());
    action(speakers->menu(), QStringLiteral("Carla"))->trigger();
    action(speakers->menu(), QStringLiteral("Erkannte Zuordnung verwenden"))->trigger();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].name, QStringLiteral("Carla"));  // another speaker's name may be given to one segment
    // The callback gets the segment as it was shown, still with the manual name "Anna"; the new
    // name travels separately.
    EXPECT_EQ(saved[0].segment, meeting()[2]);
    EXPECT_EQ(saved[0].recordingID, recording);
    EXPECT_EQ(saved[1].name, std::nullopt);

    // A label without a name shows the hint; a segment without a label has no speaker menu.
    std::unique_ptr<QMenu> unnamed(v.menuForRow(4, nullptr));
    // Row 4 is labelled S3, which has no entry in the names, so the hint appears. Row 0 is S1,
    // named "bernd", and does not get it.
    EXPECT_NE(action(action(unnamed.get(), QStringLiteral("Sprecher für dieses Segment"))->menu(),
                     QStringLiteral("Sprechername rechts in den Optionen bearbeiten")),
              nullptr);
    std::unique_ptr<QMenu> named(v.menuForRow(0, nullptr));
    EXPECT_EQ(action(action(named.get(), QStringLiteral("Sprecher für dieses Segment"))->menu(),
                     QStringLiteral("Sprechername rechts in den Optionen bearbeiten")),
              nullptr);
    std::unique_ptr<QMenu> nobody(v.menuForRow(3, nullptr));
    EXPECT_EQ(action(nobody.get(), QStringLiteral("Sprecher für dieses Segment")), nullptr);
    QAction* play = action(nobody.get(), QStringLiteral("Audio ab diesem Segment abspielen"));
    ASSERT_NE(play, nullptr);
    play->trigger();
    EXPECT_EQ(controller.currentTime(), 15);
}

TEST_F(TranscriptViewTest, TextIsSelectedWithTheMouseAndCopied) {
    auto& v = show(inputs(meeting()));
    QWidget* port = v.textView()->viewport();
    const QRect first = v.rowRect(0);
    const QRect second = v.rowRect(1);
    // Drag from the start of the first segment's text into the second one.
    const QPoint from(first.left() + 90, v.timeRect(0).center().y());
    const QPoint to(second.right() - 20, v.timeRect(1).center().y());
    QTest::mousePress(port, Qt::LeftButton, {}, from);
    // The move names no button as its cause but the left one as held; the text view extends a
    // selection only while that button is down.
    QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, to);
    // Qt puts a paragraph separator, not a newline, between blocks in selectedText(), so the
    // checks look for pieces within one segment.
    const QString selected = v.textView()->textCursor().selectedText();
    EXPECT_TRUE(selected.contains(QStringLiteral("wir fangen an."))) << selected.toStdString();
    EXPECT_TRUE(selected.contains(QStringLiteral("Danke."))) << selected.toStdString();
    v.textView()->copy();
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("wir fangen an.")));
    EXPECT_FALSE(controller.isPlaying());  // a drag over the text plays nothing
}

TEST_F(DetailTest, NamingOneSegmentWritesOnlyASegmentThatIsStillThere) {
    const QUuid id = add({});
    const QList<TranscriptSegmentPayload> segments{seg(m1, 0, 4, QStringLiteral("Hallo."), QStringLiteral("S1")),
                                                   seg(m1, 5, 9, QStringLiteral("Guten Tag."), QStringLiteral("S2"))};
    {
        auto r = store->recording(id);
        ASSERT_TRUE(r);
        r->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        ASSERT_TRUE(store->save().ok());
    }
    // Reads the recording anew on each call, so the checks see what the store holds and not the
    // local copies.
    const auto stored = [&] { return *store->recordingDetail(id, true)->segments; };

    // An empty result means success, otherwise it is the text to show. The name is trimmed: "
    // Anna " is stored as "Anna".
    EXPECT_EQ(ui::detail::saveSegmentSpeaker(*store, id, segments[1], QStringLiteral("  Anna ")), std::nullopt);
    EXPECT_EQ(stored()[1].manualSpeakerName, QStringLiteral("Anna"));

    // The transcript changed meanwhile: the row's segment is gone, nothing is written, and it says so.
    auto changed = segments[0];
    changed.text = QStringLiteral("Hallo, alle.");
    {
        auto r = store->recording(id);
        // The second segment is written back as stored, with its name "Anna", which the last step
        // of the test removes again.
        r->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON({changed, stored()[1]}));
        ASSERT_TRUE(store->save().ok());
    }
    // The caller still holds the old segment with "Hallo." while the store now has "Hallo, alle.".
    // Writing by position would put the name on a text the user never saw, so the call is refused.
    const auto failure = ui::detail::saveSegmentSpeaker(*store, id, segments[0], QStringLiteral("Ben"));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->contains(QStringLiteral("nicht mehr im Transkript")));
    EXPECT_EQ(stored()[0].manualSpeakerName, std::nullopt);

    // Back to the detected assignment.
    auto named = stored()[1];
    EXPECT_EQ(ui::detail::saveSegmentSpeaker(*store, id, named, std::nullopt), std::nullopt);
    EXPECT_EQ(stored()[1].manualSpeakerName, std::nullopt);
}

// The transcript section of the detail view over a real store: the speakers' names from the
// recording, the options beside it, and a segment named through the row menu reaching the store.
TEST_F(DetailTest, TheTranscriptSectionOfTheDetailView) {
    Seed s;
    s.title = QStringLiteral("Wochenplanung Produktteam");
    // SPEAKER_02 is left out on purpose of the checks below: the transcript must show its bare
    // label, and the options must still offer a field to name it.
    s.speakerNames = QStringLiteral("{\"SPEAKER_00\":\"Anna Berger\",\"SPEAKER_01\":\"Jonas Keller\"}");
    const QUuid id = add(s);
    const QList<TranscriptSegmentPayload> segments{
        seg(m1, 0, 6.5, QStringLiteral("Guten Morgen zusammen. Heute geht es um den Stand des Releases und um das Budget."), QStringLiteral("SPEAKER_00")),
        seg(m1, 7, 15, QStringLiteral("Die Tests für die Anmeldung laufen, zwei Fehler sind noch offen. Bis Donnerstag sollten beide behoben sein."),
            QStringLiteral("SPEAKER_01")),
        seg(m1, 15.5, 21, QStringLiteral("Gut. Dann planen wir die Freigabe für Freitag."), QStringLiteral("SPEAKER_00")),
        seg(m1, 21.5, 30, QStringLiteral("Beim Budget fehlt uns noch die Zusage für die externen Tests."), QStringLiteral("SPEAKER_02")),
        seg(m1, 30.5, 38, QStringLiteral("Ich kläre das heute mit der Buchhaltung."), QStringLiteral("SPEAKER_01"), QStringLiteral("Jonas Keller")),
        seg(m1, 38.5, 44, QStringLiteral("Danke, dann sind wir für heute durch.")),
    };
    {
        auto r = store->recording(id);
        r->setSegmentsJSON(*LibraryStore::encodeSegmentsJSON(segments));
        r->setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({records::TranscriptPayload{m1, QStringLiteral("..."), {}}}));
        r->setPrimaryTranscriptionModel(m1);
        ASSERT_TRUE(store->save().ok());
    }
    // A local object, so the view is gone before the fixture's TearDown runs.
    ui::detail::RecordingDetailView view(*store, inputs(id));
    view.resize(1200, 760);
    view.show();
    settle();
    view.state().selectSection(ui::detail::section::transcript);
    settle();
    TranscriptView* t = view.transcript();
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->isVisible());
    EXPECT_EQ(t->rowCount(), 6);
    EXPECT_TRUE(t->textView()->toPlainText().contains(QStringLiteral("● Anna Berger")));
    EXPECT_TRUE(t->textView()->toPlainText().contains(QStringLiteral("● SPEAKER_02")));
    EXPECT_NE(find(QStringLiteral("Name von SPEAKER_02")), nullptr);
    EXPECT_NE(find(QStringLiteral("Sprechanteile")), nullptr);

    // The third segment starts at 15.5 and the next at 21.5, so 16 makes row 2 active.
    t->player()->seek(16);  // the playhead in the third segment
    settle();
    EXPECT_EQ(t->activeRow(), 2);
    // The statistics are not there as soon as the section shows, so the test polls for up to five
    // seconds before it goes on to the picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.transcriptInspector()->speakerStatistics().has_value(); }, 5000));
    // The speakers' card in sight beside the transcript.
    for (QWidget* w = view.transcriptInspector(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(view.transcriptInspector()->speakerInspector(), 0, 120);
            break;
        }
    settle();
    shot(view, QStringLiteral("transcript"));

    // The row menu names the fourth segment; the store has it and the view reloads it.
    std::unique_ptr<QMenu> menu(t->menuForRow(3, nullptr));
    QMenu* speakers = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Sprecher für dieses Segment")) speakers = a->menu();
    ASSERT_NE(speakers, nullptr);
    // The menu has no parent and belongs to the test, so it survives the reload that the trigger
    // causes while this loop is still running over its actions.
    for (QAction* a : speakers->actions())
        if (a->text() == QStringLiteral("Jonas Keller")) a->trigger();
    settle();
    // The segment labelled SPEAKER_02 gets the name of SPEAKER_01 as its own manual name. The
    // store shows that it was written; the next check shows that the view has read it again.
    EXPECT_EQ((*store->recordingDetail(id, true)->segments)[3].manualSpeakerName, QStringLiteral("Jonas Keller"));
    EXPECT_EQ((*view.state().shownDetail()->segments)[3].manualSpeakerName, QStringLiteral("Jonas Keller"));
}
