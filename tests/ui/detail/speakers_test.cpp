// The speakers of the transcript's options: the rows of the speaker list, the clips of a
// speaker's sample, playing and stopping samples, naming a speaker through the sheet, the
// statistics computed once per key, and a speaker recognition that fails.

#include "detail_fixture.h"
#include "library/recordings_folder.h"
#include "platform/async.h"
#include "speakers/profiler_settings.h"
#include "ui/audio/audio_player_controller.h"
#include "ui/audio/fake_player.h"
#include "ui/detail/speaker_inspector.h"
#include "ui/detail/transcript_inspector.h"
#include "ui/people/speaker_assignment_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QThreadPool>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QToolButton>
#include <atomic>

using records::TranscriptSegmentPayload;

using namespace detail_testing;
using ui::detail::SpeakerInspectorInputs;

namespace {

// Builds one segment from the fields these tests vary. The model defaults to "m1", the same id
// seedTranscript stores as the main model, so a segment belongs to the shown transcript unless a
// test names another model. An end of std::nullopt gives a segment that never got an end time.
records::TranscriptSegmentPayload seg(double start, std::optional<double> end, QString text, std::optional<QString> speaker,
                             std::optional<QString> manual = std::nullopt, std::optional<QString> model = QStringLiteral("m1")) {
    records::TranscriptSegmentPayload s;
    s.model = std::move(model);
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.speaker = std::move(speaker);
    s.manualSpeakerName = std::move(manual);
    return s;
}

}  // namespace

// The first part feeds the active row with positions in a sequence, the second checks the name and
// the play button of rows that are not active.
TEST(SpeakerRows, ActiveRowButtonsAndPosition) {
    struct Case {
        std::optional<int> index;
        int count;
        bool previous, next;
        QString position;
    };
    // The index counts from zero and the shown position from one. For index 2 of 12 the text is
    // 3/12, previous is on because 2 > 0 and next is on because 2 < 11. Without an index the row
    // behaves as if it stood at 0: a count of 1 disables both buttons, a count of 2 enables next.
    const QList<Case> cases{{0, 5, false, true, QStringLiteral("· 1/5")},
                            {4, 5, true, false, QStringLiteral("· 5/5")},
                            {std::nullopt, 1, false, false, QStringLiteral("· 1/1")},
                            {std::nullopt, 2, false, true, QStringLiteral("· 1/2")},
                            {2, 12, true, true, QStringLiteral("· 3/12")}};
    for (const auto& c : cases) {
        SpeakerInspectorInputs in;
        in.speakerIDs = {QStringLiteral("S1")};
        // The row is active because its id equals the active sample's id. No clips are given here,
        // so the two step buttons depend on index and count alone.
        in.activeSampleSpeakerID = QStringLiteral("S1");
        in.sequenceIndex = c.index;
        in.sequenceCount = c.count;
        const auto row = ui::detail::speakerRowState(in, QStringLiteral("S1"));
        EXPECT_TRUE(row.active);
        EXPECT_EQ(row.previousEnabled, c.previous) << c.count;
        EXPECT_EQ(row.nextEnabled, c.next) << c.count;
        EXPECT_EQ(row.position, c.position);
    }
    SpeakerInspectorInputs in;
    // S1 has an entry with an empty name, which must read like no name at all and show the
    // placeholder. S2 has a name and one clip, and that clip is what enables its play button.
    in.speakerNames = {{QStringLiteral("S1"), QString()}, {QStringLiteral("S2"), QStringLiteral("Anna")}};
    in.clipsBySpeaker = {{QStringLiteral("S2"), {seg(0, 1, QStringLiteral("x"), QStringLiteral("S2"))}}};
    in.activeSampleSpeakerID = QStringLiteral("S9");  // matches no row
    EXPECT_EQ(ui::detail::speakerRowState(in, QStringLiteral("S1")).name, QStringLiteral("Sprecher zuweisen"));
    EXPECT_EQ(ui::detail::speakerRowState(in, QStringLiteral("S2")).name, QStringLiteral("Anna"));
    EXPECT_FALSE(ui::detail::speakerRowState(in, QStringLiteral("S1")).playEnabled);
    EXPECT_TRUE(ui::detail::speakerRowState(in, QStringLiteral("S2")).playEnabled);
    EXPECT_FALSE(ui::detail::speakerRowState(in, QStringLiteral("S2")).active);
}

// Six of the eight segments break one condition each for S1: a manual name, blank text, no end, an
// end before the start, a negative start, another speaker. The two that remain are playable.
TEST(SpeakerRows, SampleClipsLeaveOutWhatCannotBePlayed) {
    const QList<records::TranscriptSegmentPayload> segments{
        seg(9, 12, QStringLiteral("später"), QStringLiteral("S1")),
        seg(1, 3, QStringLiteral("benannt"), QStringLiteral("S1"), QStringLiteral("Anna")),  // a manual name
        seg(2, 4, QStringLiteral("  \n"), QStringLiteral("S1")),                             // no text
        seg(3, std::nullopt, QStringLiteral("kein Ende"), QStringLiteral("S1")),
        seg(5, 4, QStringLiteral("endet vorher"), QStringLiteral("S1")),
        seg(-1, 2, QStringLiteral("vor null"), QStringLiteral("S1")),
        seg(4, 6, QStringLiteral("anderer"), QStringLiteral("S2")),
        seg(6, 8, QStringLiteral("früher"), QStringLiteral("S1")),
    };
    QStringList texts;
    // The clip starting at 9 stands before the one starting at 6 in the input, so the expected
    // order also proves that the result is sorted by start time.
    for (const auto& c : ui::detail::speakerSampleClips(segments, QStringLiteral("S1"))) texts << c.text;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("früher"), QStringLiteral("später")}));
}

// Drives the panel without a detail state: inputs go in through setInputs, clicks come back
// through four callbacks that append to one list, so both the target and the order of the calls
// can be compared.
TEST_F(DetailTest, SpeakerListDrawsItsRowsAndReportsClicks) {
    ui::detail::SpeakerInspector panel;
    QStringList calls;
    // The callbacks are matched by position: previous, next, toggle, assign. The last two receive
    // the speaker's id; the first two need none, because one sequence at most is active.
    panel.setActions({[&] { calls << QStringLiteral("previous"); }, [&] { calls << QStringLiteral("next"); },
                      [&](const QString& id) { calls << QStringLiteral("toggle ") + id; },
                      [&](const QString& id) { calls << QStringLiteral("assign ") + id; }});
    panel.show();
    EXPECT_NE(find(QStringLiteral("Keine Sprecher erkannt.")), nullptr);

    SpeakerInspectorInputs in;
    // The three rows cover different states: S1 has a clip but no name, S2 has a name and three
    // clips and is being played, S3 has neither. Index 1 of 3 therefore has to appear as 2/3 in
    // the row of S2.
    in.speakerIDs = {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")};
    in.speakerNames = {{QStringLiteral("S2"), QStringLiteral("Anna")}};
    const auto clip = seg(0, 1, QStringLiteral("x"), QStringLiteral("S1"));
    in.clipsBySpeaker = {{QStringLiteral("S1"), {clip}}, {QStringLiteral("S2"), {clip, clip, clip}}};
    in.activeSampleSpeakerID = QStringLiteral("S2");
    in.sequenceIndex = 1;
    in.sequenceCount = 3;
    panel.setInputs(in);
    settle();
    EXPECT_EQ(find(QStringLiteral("Keine Sprecher erkannt.")), nullptr);
    int dividers = 0;
    for (auto* w : panel.findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("Trennlinie") && w->isVisible()) ++dividers;
    EXPECT_EQ(dividers, 2);  // between rows, none after the last
    EXPECT_EQ(find<QLabel>(QStringLiteral("Segmentposition"))->text(), QStringLiteral("· 2/3"));
    // One active row: one stop button, one previous and one next.
    EXPECT_NE(find(QStringLiteral("Sprecherwiedergabe stoppen")), nullptr);
    // With one active row these names are unique in the panel, so looking a button up by name hits
    // the row of S2. The name buttons carry the speaker id in their own names instead.
    find<QToolButton>(QStringLiteral("Vorheriges Segment"))->click();
    find<QToolButton>(QStringLiteral("Nächstes Segment"))->click();
    find<QToolButton>(QStringLiteral("Sprecherwiedergabe stoppen"))->click();
    find<QToolButton>(QStringLiteral("Name von S3"))->click();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("previous"), QStringLiteral("next"), QStringLiteral("toggle S2"), QStringLiteral("assign S3")}));
    EXPECT_EQ(find<QToolButton>(QStringLiteral("Name von S2"))->text(), QStringLiteral("Anna"));
    // A speaker missing from speakerNames shows the same placeholder as one stored with an empty
    // name.
    EXPECT_EQ(find<QToolButton>(QStringLiteral("Name von S3"))->text(), QStringLiteral("Sprecher zuweisen"));
    const QString shotFile = shot(panel, QStringLiteral("speaker-inspector"));
    Q_UNUSED(shotFile);

    // Deleted audio: no playback controls on any row, the names still work.
    in.isAudioPermanentlyDeleted = true;
    // The other inputs stay as they were, including the active speaker, so the deleted audio alone
    // has to remove the controls even from a row that was playing.
    panel.setInputs(in);
    settle();
    EXPECT_EQ(find(QStringLiteral("Sprecherwiedergabe stoppen")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Sprechersegmente nacheinander abspielen")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Vorheriges Segment")), nullptr);
    // The four earlier clicks are dropped, so the next comparison holds the click on S1 and
    // nothing else.
    calls.clear();
    find<QToolButton>(QStringLiteral("Name von S1"))->click();
    EXPECT_EQ(calls, QStringList{QStringLiteral("assign S1")});
}

// Opens a TranscriptInspector on a recording seeded in the store, with a player controller that
// builds fake players and a statistics worker that counts its runs and can be held at a gate.
// Tests seed with seedTranscript, then call open, then act on the inherited state or on the
// widgets.
class TranscriptInspectorTest : public DetailTest {
public:
    // The log can be created after the controller, because the controller's factory reads the
    // member when a player is made and not when the controller is constructed.
    void SetUp() override {
        DetailTest::SetUp();
        log = std::make_shared<audio_testing::FakePlayerLog>();
    }
    // The inspector was built on the state from makeState, so it has to go before the base class
    // tears its own things down.
    void TearDown() override {
        inspector.reset();
        DetailTest::TearDown();
    }
    // Stores a completed set: the segments, one transcript for "m1" and "m1" as the main model,
    // with S1 already named Anna. That single stored name matters to the statistics tests, which
    // tell their runs apart by the number of names.
    QUuid seedTranscript(const QList<records::TranscriptSegmentPayload>& segments, bool withAudio) {
        Seed s;
        s.speakerNames = QStringLiteral("{\"S1\":\"Anna\"}");
        const QUuid id = add(s);
        auto r = store->recording(id);
        r->setSegmentsJSON(*store::LibraryStore::encodeSegmentsJSON(segments));
        r->setTranscriptsJSON(*store::LibraryStore::encodeTranscriptsJSON({records::TranscriptPayload{QStringLiteral("m1"), QStringLiteral("..."), {}}}));
        r->setPrimaryTranscriptionModel(QStringLiteral("m1"));
        // Saved before the id is handed out, so a state made for it afterwards finds the
        // transcript in the store.
        EXPECT_TRUE(store->save().ok());
        if (withAudio) {
            const auto path = library::safeAppendingPath(r->audioFilename());
            EXPECT_TRUE(path);
            // QFile creates a file but no directories, so the folder has to exist before open is
            // called.
            QDir().mkpath(QFileInfo(*path).absolutePath());
            QFile f(*path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            // A few bytes are enough to make the file exist; playback goes through FakePlayer. The
            // file is flushed and closed when f leaves the block.
            f.write("audio");
        }
        return id;
    }
    // The worker is installed before the view is shown and the state appears, so the very first
    // computation already runs through the counter. Selecting the transcript section then brings
    // up the content the tests look for.
    ui::detail::TranscriptInspector& open(const QUuid& id) {
        auto& st = makeState(id);
        inspector = std::make_unique<ui::detail::TranscriptInspector>(st, &controller);
        inspector->setStatisticsWorker([this](const ui::detail::SpeakerStatisticsInputs& in) {
            // Counted before the gate, so a test can see that a held computation has started
            // although it has no result yet.
            ++computations;
            // A run whose number of names equals holdFor waits here until the test releases the
            // gate. The initial -1 equals no size, so nothing is held by default. A test that sets
            // holdFor must release the gate, or the worker thread stays blocked.
            if (in.speakerNames.size() == holdFor) gate.acquire();
            auto result = ui::detail::computeSpeakerStatistics(in);
            result.unassignedSeconds = in.speakerNames.size();  // tells the results apart
            return result;
        });
        // The inspector is the receiver of this connection, so Qt drops the connection when the
        // inspector is destroyed and later changes of the state do not reach a dead view.
        QObject::connect(&st, &ui::detail::DetailState::changed, inspector.get(), &ui::detail::TranscriptInspector::redraw);
        inspector->resize(320, 900);
        inspector->show();
        st.appear();
        st.selectSection(QStringLiteral("Transkript"));
        settle();
        return *inspector;
    }
    // S1 speaks twice and S2 once, so their samples are sequences of different length. S2 has no
    // stored name until a test gives it one.
    QList<records::TranscriptSegmentPayload> twoSpeakers() {
        return {seg(0, 4, QStringLiteral("Hallo."), QStringLiteral("S1")), seg(5, 9, QStringLiteral("Guten Tag."), QStringLiteral("S2")),
                seg(10, 12, QStringLiteral("Und weiter."), QStringLiteral("S1"))};
    }

    std::shared_ptr<audio_testing::FakePlayerLog> log;
    // Members are destroyed in reverse order of declaration: the inspector, which holds a pointer
    // to the controller, goes first, and the log outlives both.
    ui::audio::AudioPlayerController controller{[this] { return std::make_unique<audio_testing::FakePlayer>(log, 600.0); }};
    std::unique_ptr<ui::detail::TranscriptInspector> inspector;
    // The worker touches this counter and holdFor from a pool thread while the test reads or sets
    // them on its own, hence the atomics.
    std::atomic<int> computations{0};
    std::atomic<int> holdFor{-1};
    // Starts with no permits, so the first acquire blocks until a test calls release.
    QSemaphore gate;
};

// Uses the number of names as a fingerprint of each result: the seed has one, the first rename
// makes two, the second makes three.
TEST_F(TranscriptInspectorTest, StatisticsAreComputedOncePerKeyAndALateResultIsDropped) {
    auto& i = open(seedTranscript(twoSpeakers(), false));
    int settled = 0;
    QObject::connect(&i, &ui::detail::TranscriptInspector::statisticsSettled, [&] { ++settled; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return i.speakerStatistics().has_value(); }, 5000));
    EXPECT_EQ(i.speakerStatistics()->speakers.size(), 1);  // only Anna is named
    // A baseline rather than a fixed number, as the claim is about what later actions add to it.
    const int before = computations.load();

    // Redraws of the same track and model compute nothing.
    state->selectSection(QStringLiteral("Notiz"));
    state->selectSection(QStringLiteral("Transkript"));
    i.redraw();
    settle();
    EXPECT_EQ(computations.load(), before);

    // A rename starts a computation that is held back; a second rename overtakes it.
    holdFor = 2;
    // The names are now S1 and S2, two entries, which equals holdFor, so this run stops at the
    // gate.
    state->setSpeakerName(QStringLiteral("S2"), QStringLiteral("Ben"));
    EXPECT_FALSE(i.speakerStatistics());  // cleared while it runs
    // Three entries no longer match holdFor, so this run passes the gate. It has to finish on
    // another thread while the first one is still blocked.
    state->setSpeakerName(QStringLiteral("S3"), QStringLiteral("Carla"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return i.speakerStatistics().has_value(); }, 5000));
    EXPECT_EQ(i.speakerStatistics()->unassignedSeconds, 3);
    // Carla is named but S3 has no segment in this transcript, so the statistics list Anna and
    // Ben.
    EXPECT_EQ(i.speakerStatistics()->speakers.size(), 2);
    // statisticsSettled is also emitted for a result that is thrown away, which gives the test
    // something to wait for. Had the late result been taken, unassignedSeconds would read 2
    // instead of 3.
    const int settledBefore = settled;
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled > settledBefore; }, 5000));  // the held one ends and is dropped
    EXPECT_EQ(i.speakerStatistics()->unassignedSeconds, 3);
    // One computation for each rename: dropping the late result must not start a third one.
    EXPECT_EQ(computations.load(), before + 2);
}

TEST_F(TranscriptInspectorTest, SamplesPlayStopAndSwitchSpeakers) {
    auto& i = open(seedTranscript(twoSpeakers(), true));
    // The seeded file must have been found before the play button can do anything, so this is
    // checked ahead of the click.
    ASSERT_FALSE(state->state().audioPaths.isEmpty());
    find<QToolButton>(QStringLiteral("Sprechersegmente nacheinander abspielen"))->click();  // the first row: S1
    ASSERT_TRUE(controller.sequenceID());
    // The two segments of S1, from 0 to 4 and from 10 to 12; the one of S2 between them is left
    // out.
    EXPECT_EQ(controller.sequenceSegments().size(), 2);
    settle();
    EXPECT_EQ(find<QLabel>(QStringLiteral("Segmentposition"))->text(), QStringLiteral("· 1/2"));
    // Kept to tell a new sequence from the old one continuing with other segments.
    const auto first = controller.sequenceID();

    // Another speaker: a new sequence at once.
    i.toggleSpeakerSample(QStringLiteral("S2"));
    settle();
    ASSERT_TRUE(controller.sequenceID());
    EXPECT_NE(controller.sequenceID(), first);
    EXPECT_EQ(controller.sequenceSegments().size(), 1);
    // The same speaker again: stops.
    settle();
    find<QToolButton>(QStringLiteral("Sprecherwiedergabe stoppen"))->click();
    // The sequence ends within the click itself, while the row's stop button is looked up after
    // settle has let the view redraw.
    EXPECT_FALSE(controller.sequenceID());
    settle();
    EXPECT_EQ(find(QStringLiteral("Sprecherwiedergabe stoppen")), nullptr);
}

// Walks through the three things the sheet can do to a speaker: take an existing name, remove the
// assignment, and add a new name.
TEST_F(TranscriptInspectorTest, TheAssignmentSheetNamesTheSpeaker) {
    auto& i = open(seedTranscript(twoSpeakers(), false));
    state->setSpeakerName(QStringLiteral("S2"), QStringLiteral("Zoë"));  // typed a moment ago: offered
    settle();
    find<QToolButton>(QStringLiteral("Name von S1"))->click();
    auto* sheet = i.assignmentSheet();
    ASSERT_NE(sheet, nullptr);
    // The library's totals (an unnamed label counts under its label), the people, the drafts.
    EXPECT_EQ(sheet->shownNames(), (QStringList{QStringLiteral("Anna"), QStringLiteral("S2"), QStringLiteral("Zoë")}));
    auto* list = find<QListWidget>(QStringLiteral("Vorhandene Sprecher"));
    ASSERT_NE(list, nullptr);
    // Row 2 counts from zero and is the third shown name, Zoë. The signal is emitted directly, so
    // no mouse position within the list is needed.
    Q_EMIT list->itemClicked(list->item(2));
    EXPECT_EQ(state->speakerNamesDraft().value(QStringLiteral("S1")), QStringLiteral("Zoë"));
    settle();
    EXPECT_EQ(find<QToolButton>(QStringLiteral("Name von S1"))->text(), QStringLiteral("Zoë"));

    find<QToolButton>(QStringLiteral("Name von S1"))->click();
    settle();
    find<QPushButton>(QStringLiteral("Zuordnung entfernen"))->click();
    // Removing the assignment deletes the key from the draft instead of leaving an empty name
    // behind.
    EXPECT_FALSE(state->speakerNamesDraft().contains(QStringLiteral("S1")));

    // A new name joins the people list and names the speaker.
    settle();
    find<QToolButton>(QStringLiteral("Name von S2"))->click();
    settle();
    // Typed with a space on either side; the draft and the people list must both hold the trimmed
    // "Ben".
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("Neuen Sprechernamen eingeben")), QStringLiteral(" Ben "));
    find<QPushButton>(QStringLiteral("Hinzufügen"))->click();
    EXPECT_EQ(state->speakerNamesDraft().value(QStringLiteral("S2")), QStringLiteral("Ben"));
    EXPECT_TRUE(speakers::speakerProfilerPeople().contains(QStringLiteral("Ben")));
}

TEST_F(TranscriptInspectorTest, AFailedRecognitionSaysWhyAndChangesNoNames) {
    auto& i = open(seedTranscript(twoSpeakers(), false));
    auto* button = find<QPushButton>(QStringLiteral("Sprecher neu erkennen"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    // The failure is known by the time click returns, so the busy flag is already down and the
    // message can be read without waiting.
    EXPECT_FALSE(i.isReanalyzingSpeakers());
    ASSERT_TRUE(i.speakerReanalysisMessage());
    EXPECT_TRUE(i.speakerReanalysisMessage()->startsWith(QStringLiteral("Sprecher-Neuerkennung fehlgeschlagen: ")))
        << i.speakerReanalysisMessage()->toStdString();
    // Longer than the prefix alone, which means a reason follows it, whatever its wording.
    EXPECT_GT(i.speakerReanalysisMessage()->size(), QStringLiteral("Sprecher-Neuerkennung fehlgeschlagen: ").size());
    // Well beyond the pause after which edited names are saved, so a save wrongly scheduled by the
    // failure would have been counted by now.
    advance(2s);
    EXPECT_EQ(state->counters().speakerNameSaves, 0);
    EXPECT_EQ(state->state().detailRevision, 0);

    // A track without segments cannot be re-detected.
    auto& empty = open(seedTranscript({}, false));
    Q_UNUSED(empty);
    // The button is looked up again because open replaced the inspector, and the earlier pointer
    // went with it.
    ASSERT_NE(find<QPushButton>(QStringLiteral("Sprecher neu erkennen")), nullptr);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("Sprecher neu erkennen"))->isEnabled());
}

TEST_F(TranscriptInspectorTest, ModelRowsAndMarkers) {
    records::RecordingDetailPayload d;
    // The second "b" is a duplicate and disappears, while "B" stays because case counts. The order
    // is by character code, which puts the capital before "a" and "b".
    d.transcripts = {{QStringLiteral("b"), {}, {}}, {QStringLiteral("B"), {}, {}}, {QStringLiteral("a"), {}, {}}, {QStringLiteral("b"), {}, {}}};
    EXPECT_EQ(ui::detail::transcriptModelRows(&d), (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(ui::detail::transcriptModelRows(nullptr).isEmpty());
    // Three segments belong to "m1" and one to "m2", with labels chosen so that plain text order
    // would put S10 before S2.
    d.segments = QList<records::TranscriptSegmentPayload>{seg(0, 1, QStringLiteral("x"), QStringLiteral("S10")), seg(1, 2, QStringLiteral("x"), QStringLiteral("Gast")),
                                                 seg(2, 3, QStringLiteral("x"), QStringLiteral("S2"), std::nullopt, QStringLiteral("m2")),
                                                 seg(3, 4, QStringLiteral("x"), QStringLiteral("S2"))};
    d.primary_transcription_model = QStringLiteral("m1");
    // An empty model id falls back to the main model "m1". Numbered labels are ordered by number,
    // 2 before 10, and a label without a number comes after them.
    EXPECT_EQ(ui::detail::transcriptSpeakerLabels(QString(), d), (QStringList{QStringLiteral("S2"), QStringLiteral("S10"), QStringLiteral("Gast")}));
    EXPECT_EQ(ui::detail::transcriptSpeakerLabels(QStringLiteral("m2"), d), QStringList{QStringLiteral("S2")});

    auto& i = open(seedTranscript(twoSpeakers(), false));
    Q_UNUSED(i);
    EXPECT_NE(find(QStringLiteral("Noch keine Markierungen")), nullptr);
    EXPECT_EQ(find(QStringLiteral("Bereich Tonspur")), nullptr);
    EXPECT_NE(find(QStringLiteral("Bereich Markierungen")), nullptr);  // one track: no track card
}

TEST_F(TranscriptInspectorTest, AComputationEndingAfterTheViewHasGoneWritesNothing) {
    open(seedTranscript(twoSpeakers(), false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inspector->speakerStatistics().has_value(); }, 5000));
    // Adding S2 to the stored S1 gives two names, so the computation started by the rename below
    // is the one that gets held.
    holdFor = 2;
    const int before = computations.load();
    state->setSpeakerName(QStringLiteral("S2"), QStringLiteral("Ben"));
    // Waiting for the counter makes sure the worker has really started; otherwise the view could
    // be gone before there was any computation to outlive it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return computations.load() > before; }, 5000));  // running on the pool
    inspector.reset();
    // Released after the view is destroyed, which fixes the order: the result cannot exist before
    // there is no one to receive it. The worker uses counter and gate of the test object, and
    // these are still alive.
    gate.release();
    // The result arrives for a view that has gone and is dropped; the state is untouched.
    QThreadPool* pool = platform::workPool();
    ASSERT_TRUE(pool->waitForDone(5000));
    // The pool being done means the computation has ended; settle then lets anything it posted to
    // this thread arrive while the test can still notice.
    settle();
    EXPECT_EQ(state->speakerNamesDraft().value(QStringLiteral("S2")), QStringLiteral("Ben"));
}

TEST_F(TranscriptInspectorTest, TheNewTranscriptionPanel) {
    auto& i = open(seedTranscript(twoSpeakers(), false));
    // Two models on offer, each with an id, a shown name and an engine. The checkboxes below are
    // found by the shown name, the state is asked by the id.
    i.setTranscriptionCatalogue({records::TranscriptionModelOption{QStringLiteral("whisper:large-v3"), QStringLiteral("Whisper Large V3"), QStringLiteral("whisper"), {}},
                                 records::TranscriptionModelOption{QStringLiteral("parakeet:multi"), QStringLiteral("Parakeet Multi"), QStringLiteral("parakeet"), {}}});
    settle();
    // An enabled model the program does not offer stays in the main-model picker by its id.
    state->captureSettings().setTranscriptionModelEnabled(QStringLiteral("custom:model"), true);
    settle();
    auto* primary = find<QComboBox>(QStringLiteral("Hauptmodell"));
    ASSERT_NE(primary, nullptr);
    QStringList rows;
    for (int r = 0; r < primary->count(); ++r) rows << primary->itemText(r);
    EXPECT_TRUE(rows.contains(QStringLiteral("custom:model"))) << rows.join(QLatin1Char(',')).toStdString();

    // Every model off: the message, and the button stays usable.
    for (const auto& e : state->state().transcriptionSelections) state->captureSettings().setTranscriptionModelEnabled(e.modelID, false);
    settle();
    for (const QString& name : {QStringLiteral("Whisper Large V3"), QStringLiteral("Parakeet Multi")})
        EXPECT_FALSE(find<QCheckBox>(name)->isChecked()) << name.toStdString();
    auto* start = find<QPushButton>(QStringLiteral("Neu transkribieren"));
    ASSERT_NE(start, nullptr);
    start->click();
    settle();
    // Starting with no model enabled is refused with a message, and the button must not be left in
    // a busy state, since the person needs it again after switching a model on.
    EXPECT_EQ(find<QLabel>(QStringLiteral("Meldung der Neutranskribierung"))->text(),
              QStringLiteral("Mindestens ein Transkriptionsmodell muss aktiviert sein."));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("Neu transkribieren"))->isEnabled());

    // A toggle switches the model on in the state.
    find<QCheckBox>(QStringLiteral("Parakeet Multi"))->click();
    settle();
    // The click on the checkbox has to arrive in the state under the model's id, not merely change
    // the look of the box.
    EXPECT_TRUE(std::any_of(state->state().transcriptionSelections.begin(), state->state().transcriptionSelections.end(),
                            [](const auto& e) { return e.modelID == QStringLiteral("parakeet:multi") && e.enabled; }));
}
