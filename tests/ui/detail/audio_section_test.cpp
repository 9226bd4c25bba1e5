// The audio section of the detail view with a session of several tracks on a real store: the
// track picker, its trash button with the view's confirmation, the compact form above the summary
// and the row that names where a track came from.

#include "detail_fixture.h"

#include "common/testing.h"
#include "library/audio_versions.h"
#include "library/markers.h"
#include "library/processing_queue.h"
#include "platform/dates.h"
#include "platform/audio/aac_writer.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "ui/audio/audio_card.h"
#include "ui/audio/audio_edit_flow.h"
#include "ui/audio/audio_player_view.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/kit/share_menu.h"
#include "ui/shared/runtime_link.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>
#include <cmath>

using namespace detail_testing;
using ui::detail::RecordingDetailView;

namespace {

// The tests find controls by these exact accessible names, which are the German interface texts. A
// name that no longer matches fails the checks that expect a control, but the checks that expect
// null would go on passing.
const QString kPicker = QStringLiteral("Audiospur auswählen");
const QString kTrash = QStringLiteral("Ausgewählte Audiospur in den Papierkorb verschieben");
const QString kTrackName = QStringLiteral("Audiospur-Name");
const QString kSource = QStringLiteral("Quelle der Audiospur");
const QString kMenu = QStringLiteral("Audiospur bearbeiten oder Audiofassung wählen");

// What addTrack stores for one track. Left as it is, a track has no label, comes from "mac", names
// no source address, has a playable file and carries no markers.
struct Track {
    std::optional<QString> label;
    QString source = QStringLiteral("mac");
    std::optional<QString> sourceURL;
    bool withFile = true;
    // Seconds from the start of the track; the test files last two seconds, so useful values lie
    // below 2.
    QList<double> markers;
};

// Runs the detail view on the store of the fixture. A test seeds its tracks with addTrack, shows
// one with open, works the controls and then reads the screen, the view's state or the store.
class AudioSectionTest : public DetailTest {
public:
    void SetUp() override {
        DetailTest::SetUp();
        // The opener is shared by the whole process, so it is kept here for TearDown to put back.
        // The replacement captures this fixture and must not outlive it.
        m_savedOpener = ui::kit::ShareHooks::shared().openUrl;
        ui::kit::ShareHooks::shared().openUrl = [this](const QUrl& url) {
            opened << url;
            // Tells the caller that the address was opened, while it is only noted in `opened` and
            // no browser starts.
            return true;
        };
    }
    void TearDown() override {
        ui::kit::ShareHooks::shared().openUrl = m_savedOpener;
        // The view was built on *store, so it goes before the base class tears its own things
        // down.
        view.reset();
        DetailTest::TearDown();
    }

    // One recording of the session, a second apart from the one before, with a real AAC file of
    // two seconds in the recordings folder when it has one.
    QUuid addTrack(const Track& t, const std::optional<QUuid>& session) {
        // Starts count up from 0 within a test, giving the tracks 0, 1, 2 and so on as start
        // seconds and the session a definite order. The seed's duration stays at 600 seconds,
        // although the file written below lasts two.
        const QUuid id = add({.start = m_next++, .session = session});
        auto r = store->recording(id);
        r->setAudioTrackLabel(t.label);
        r->setSource(t.source);
        r->setSourceURL(t.sourceURL);
        // add() only inserts the recording, so this stores it together with the three fields set
        // above, before markers are put on it.
        save();
        if (!t.markers.isEmpty()) {
            QList<records::MarkerPayload> markers;
            // Each marker holds its place in the track and a moment in time. The moment counts in
            // whole milliseconds from at(0): a marker at 1.5 lies 1500 ms after it.
            for (double s : t.markers) markers << records::MarkerPayload{s, at(0).addMSecs(static_cast<qint64>(s * 1000))};
            EXPECT_TRUE(library::setMarkers(*store, id, markers));
        }
        // Without this step the recording still names its .m4a file, but nothing lies at that
        // path. That is the state of a track whose audio is not on this computer.
        if (t.withFile) writeTone(filePath(id));
        return id;
    }
    // Must give the same name as seededRecording does, the id's text with ".m4a", or the tone
    // would be written where the recording does not point.
    static QString filePath(const QUuid& id) { return store::recordingsDirectory() + QLatin1Char('/') + platform::uuid::toText(id) + QStringLiteral(".m4a"); }
    // Returns nothing because the ASSERT macros leave a function with a plain return. A failure
    // here ends only this function; addTrack goes on and still returns its id.
    static void writeTone(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        platform::audio::AacWriterOptions options;
        // With one channel, each value in `samples` is a moment of its own, so the vector's size
        // is also the length in samples.
        options.channels = 1;
        auto writer = platform::audio::AacWriter::create(path, options);
        ASSERT_TRUE(writer.ok());
        // 88200 samples, two seconds at the 44100 per second that the formula below reckons with.
        std::vector<float> samples(44100 * 2);
        // A 220 Hz tone whose loudness swings with a 3 Hz sine, so that the waveform rises and
        // falls instead of being an even block. The factor 0.5 keeps every sample between -0.5 and
        // 0.5, clear of clipping.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * std::sin(6.283f * 3.0f * static_cast<float>(i) / 44100.0f) * std::sin(6.283f * 220.0f * static_cast<float>(i) / 44100.0f);
        ASSERT_TRUE((*writer)->write(samples.data(), static_cast<int>(samples.size())));
        ASSERT_TRUE((*writer)->finish());
    }

    // Shows the recording in a new window and then chooses the section. A second call replaces the
    // view, so references and control pointers from the earlier one are no longer valid.
    RecordingDetailView& open(const QUuid& id, const QString& tab = ui::detail::section::transcript) {
        view = std::make_unique<RecordingDetailView>(*store, inputs(id));
        view->resize(1000, 640);
        view->show();
        // The searches by name pass over windows that are not visible, so the window has to be on
        // the screen before a test looks for anything in it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        view->state().selectSection(tab);
        settle();
        return *view;
    }
    // Looked up anew at each call and null when the view has no card; tests that cannot take that
    // for granted assert it first.
    ui::audio::AudioCard* card() { return view->findChild<ui::audio::AudioCard*>(); }
    QStringList pickerEntries() {
        // Stays empty when no picker is visible, which a comparison with expected entries then
        // reports.
        QStringList out;
        auto* box = find<QComboBox>(kPicker);
        if (box)
            for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }
    void choose(const QString& entry) {
        auto* box = find<QComboBox>(kPicker);
        ASSERT_NE(box, nullptr);
        const int i = box->findText(entry);
        // findText gives -1 for an entry that is not there. Stopping here keeps that from clearing
        // the box's selection.
        ASSERT_GE(i, 0) << entry.toStdString();
        box->setCurrentIndex(i);
        // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand to stand for the person's choice.
        Q_EMIT box->activated(i);
        settle(60);
    }

    std::unique_ptr<RecordingDetailView> view;
    QList<QUrl> opened;

private:
    std::function<bool(const QUrl&)> m_savedOpener;
    // googletest makes a new fixture for each test, so the count begins at 0 every time.
    qint64 m_next = 0;
};

TEST_F(AudioSectionTest, ThePickerChoosesTheTrackThePlayerPlaysAndItsMarkers) {
    const QUuid session = QUuid::createUuid();
    // The stored labels differ on purpose from the names expected below: "iphone" is to be shown
    // as "iPhone".
    const QUuid phone = addTrack({.label = QStringLiteral("iphone")}, session);
    // A label of blanks counts as none, so the name has to come from the source: "apple_watch"
    // becomes "Apple Watch".
    const QUuid watch = addTrack({.label = QStringLiteral("   "), .source = QStringLiteral("apple_watch"), .markers = {0.5, 1.5}}, session);
    // Here "iphone" stands inside a longer label; only that word changes its spelling and the rest
    // stays as typed.
    const QUuid absent = addTrack({.label = QStringLiteral("Mein iphone Mitschnitt"), .withFile = false}, session);
    open(phone);

    // The session's tracks by their names, in the session's order; the recording's own is chosen
    // while no track is, and the name caption gives way to the picker and its trash button.
    const QHash<QUuid, QString> names{{phone, QStringLiteral("iPhone")}, {watch, QStringLiteral("Apple Watch")},
                                      {absent, QStringLiteral("Mein iPhone Mitschnitt")}};
    // The order is taken from the view's state, so this checks that the picker agrees with the
    // state, not that the order is by start time. An id missing from `names` would give an empty
    // text and fail the comparison.
    QStringList expected;
    for (const auto& t : view->state().state().sessionTracks) expected << names.value(t.id);
    ASSERT_EQ(expected.size(), 3);
    EXPECT_EQ(pickerEntries(), expected);
    EXPECT_EQ(find<QComboBox>(kPicker)->currentText(), QStringLiteral("iPhone"));
    EXPECT_NE(find(kTrash), nullptr);
    EXPECT_EQ(find(kTrackName), nullptr);
    EXPECT_EQ(card()->playerView()->path(), filePath(phone));

    choose(QStringLiteral("Apple Watch"));
    EXPECT_EQ(view->state().state().selectedTrackID, std::optional<QUuid>(watch));
    EXPECT_EQ(card()->playerView()->path(), filePath(watch));
    EXPECT_EQ(find<QComboBox>(kPicker)->currentText(), QStringLiteral("Apple Watch"));
    // The chosen track's own markers go onto its waveform.
    ASSERT_EQ(card()->playerView()->markers().size(), 2);
    EXPECT_EQ(card()->playerView()->markers()[1].relativeSeconds, 1.5);

    // A track without a file on this computer: no player, hence no picker, but its state line.
    choose(QStringLiteral("Mein iPhone Mitschnitt"));
    // The choice holds even though there is nothing to play; the view does not fall back to a
    // track with a file.
    EXPECT_EQ(view->state().state().selectedTrackID, std::optional<QUuid>(absent));
    EXPECT_NE(find(QStringLiteral("Audio lokal nicht vorhanden")), nullptr);
    EXPECT_EQ(find(kPicker), nullptr);
}

TEST_F(AudioSectionTest, TheTrashButtonAsksAndMovesTheChosenTrackOnly) {
    ui::RuntimeLink runtime;
    const QUuid session = QUuid::createUuid();
    const QUuid first = addTrack({.label = QStringLiteral("iPhone")}, session);
    const QUuid second = addTrack({.label = QStringLiteral("Mac")}, session);
    const QUuid third = addTrack({.label = QStringLiteral("Watch")}, session);
    open(first);
    view->setRuntime(&runtime);
    // The chosen track is deliberately not the one the view was opened for, so that the store can
    // show which of the two was moved.
    choose(QStringLiteral("Mac"));

    // "Abbrechen" moves nothing.
    click(kTrash);
    ASSERT_NE(find(QStringLiteral("Audiospur in den Papierkorb verschieben?")), nullptr);
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(view->state().state().isConfirmingTrackDeletion);
    for (const QUuid& id : {first, second, third}) EXPECT_EQ(store->recording(id)->lifecycleState(), QStringLiteral("active"));

    // Confirmed: the chosen track goes, not the recording the view was opened for.
    click(kTrash);
    click(QStringLiteral("In Papierkorb verschieben"));
    // Asks only that the track is no longer active, leaving open which state it went to.
    EXPECT_NE(store->recording(second)->lifecycleState(), QStringLiteral("active"));
    EXPECT_EQ(store->recording(first)->lifecycleState(), QStringLiteral("active"));
    EXPECT_EQ(store->recording(third)->lifecycleState(), QStringLiteral("active"));
    ASSERT_TRUE(runtime.selectedRecordingID().has_value());
    // Any recording but the moved one will do as the new selection; which of the remaining tracks
    // it is stays open.
    EXPECT_NE(*runtime.selectedRecordingID(), second);
    EXPECT_EQ(find(QStringLiteral("Audiospur konnte nicht verschoben werden")), nullptr);
}

TEST_F(AudioSectionTest, ARefusedMoveSaysWhyInTheViewsAlert) {
    const QUuid session = QUuid::createUuid();
    const QUuid first = addTrack({.label = QStringLiteral("iPhone")}, session);
    const QUuid second = addTrack({.label = QStringLiteral("Mac")}, session);
    open(first);
    choose(QStringLiteral("Mac"));
    // The click returns with the question still showing, which lets the test change the store
    // underneath it before answering.
    click(kTrash);
    // While the question is open the session stops being active (trashed from the phone).
    store->recording(first)->setLifecycleState(QStringLiteral("trashed"));
    save();
    click(QStringLiteral("In Papierkorb verschieben"));
    auto* failure = find<QMessageBox>(QStringLiteral("Audiospur konnte nicht verschoben werden"));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->accessibleDescription(), QStringLiteral("Audiospuren können nur aus einer aktiven Aufnahme entfernt werden."));
    click(QStringLiteral("OK"));
    // The chosen track itself was still active when the move was refused, so this shows that the
    // refusal left it untouched.
    EXPECT_EQ(store->recording(second)->lifecycleState(), QStringLiteral("active"));
}

TEST_F(AudioSectionTest, ASingleTrackShowsItsNameInPlaceOfThePicker) {
    // Without a session there are no sibling tracks. The label "ios" is also shown as "iPhone".
    const QUuid alone = addTrack({.label = QStringLiteral("ios")}, std::nullopt);
    open(alone);
    auto* name = find<QLabel>(kTrackName);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("iPhone"));
    EXPECT_EQ(find(kPicker), nullptr);
    EXPECT_EQ(find(kTrash), nullptr);
}

TEST_F(AudioSectionTest, TheCompactFormIsThePlayerAloneAboveWhereTheTrackCameFrom) {
    const QUuid session = QUuid::createUuid();
    // The capital letters of the scheme check that it is recognised as a web address in either
    // case, and "?" and "&" that the address survives being put into a label.
    const QUuid web = addTrack({.label = QStringLiteral("YouTube"), .sourceURL = QStringLiteral("HTTPS://example.org/watch?v=1&t=2")}, session);
    const QUuid file = addTrack({.label = QStringLiteral("Importiert"), .sourceURL = QStringLiteral("besprechung.m4a")}, session);
    const QUuid other = addTrack({.label = QStringLiteral("Ablage"), .sourceURL = QStringLiteral("ftp://example.org/a.m4a"), .withFile = false}, session);
    // An empty address, unlike one that is not set, is really stored, and it must lead to no
    // source row either.
    const QUuid none = addTrack({.label = QStringLiteral("Mac"), .sourceURL = QStringLiteral("")}, session);

    // The full form has the header with its menu and no source row.
    open(web);
    EXPECT_NE(find(kMenu), nullptr);
    EXPECT_EQ(find(kSource), nullptr);

    // Above the summary: the player and the picker without the header, and the link below.
    view->state().selectSection(ui::detail::section::summary);
    settle();
    EXPECT_EQ(find(kMenu), nullptr);
    EXPECT_NE(find(kPicker), nullptr);
    auto* source = find<QLabel>(kSource);
    ASSERT_NE(source, nullptr);
    // The description keeps the address letter by letter. The comparison of QUrl values after the
    // click cannot show that for the scheme, which QUrl turns into lower case.
    EXPECT_EQ(source->accessibleDescription(), QStringLiteral("HTTPS://example.org/watch?v=1&t=2"));
    // A click on the link opens it with the desktop, exactly as stored.
    const QPoint onText(source->width() - 6, source->height() / 2);
    QTest::mouseClick(source, Qt::LeftButton, {}, onText);
    settle();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("HTTPS://example.org/watch?v=1&t=2")));
    ui_testing::shot(*view, QStringLiteral("audio-section-compact"));

    // Anything else is text to copy, not a link; a click opens nothing.
    struct Case {
        QUuid track;
        QString entry;
        // The text the source row is to show; no value means that there must be no row.
        std::optional<QString> shown;
        bool withPlayer;
    };
    for (const Case& c : {Case{file, QStringLiteral("Importiert"), QStringLiteral("besprechung.m4a"), true},
                          Case{other, QStringLiteral("Ablage"), QStringLiteral("ftp://example.org/a.m4a"), false},
                          Case{none, QStringLiteral("Mac"), std::nullopt, true}}) {
        SCOPED_TRACE(c.entry.toStdString());
        // Chosen through the state and not with choose(): a track without a file takes the picker
        // away, so the case after it could not be reached from there.
        view->state().selectTrack(c.track);
        settle(60);
        EXPECT_EQ(find(QStringLiteral("Audio lokal nicht vorhanden")) != nullptr, !c.withPlayer);
        auto* row = find<QLabel>(kSource);
        // Checks both directions, a row where one is expected and none where not. After it, a
        // missing row can only be the expected one, and the loop moves on.
        ASSERT_EQ(row != nullptr, c.shown.has_value());
        if (!row) continue;
        EXPECT_EQ(row->text(), *c.shown);
        EXPECT_EQ(row->textFormat(), Qt::PlainText);
        EXPECT_TRUE(row->textInteractionFlags() & Qt::TextSelectableByMouse);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 6, row->height() / 2));
        settle();
        // Still the one address from the click on the web link further up; this click, at the same
        // distance from the right edge, added none.
        EXPECT_EQ(opened.size(), 1);
    }
}

TEST_F(AudioSectionTest, TheSourceRowFollowsAlsoADeletedTrack) {
    const QUuid gone = addTrack({.label = QStringLiteral("YouTube"), .sourceURL = QStringLiteral("https://example.org/v")}, std::nullopt);
    // The track keeps its file on disk, so the line about the deletion has to come from this flag
    // and not from a missing file.
    store->recording(gone)->setAudioPermanentlyDeleted(true);
    save();
    open(gone, ui::detail::section::summary);
    EXPECT_NE(find(QStringLiteral("Audio wurde dauerhaft gelöscht")), nullptr);
    auto* source = find<QLabel>(kSource);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->accessibleDescription(), QStringLiteral("https://example.org/v"));
    // The transcript's full form shows the state line alone.
    view->state().selectSection(ui::detail::section::transcript);
    settle();
    EXPECT_NE(find(QStringLiteral("Audio wurde dauerhaft gelöscht")), nullptr);
    EXPECT_EQ(find(kSource), nullptr);
}

TEST_F(AudioSectionTest, PictureOfTheSessionPicker) {
    const QUuid session = QUuid::createUuid();
    const QUuid phone = addTrack({.label = QStringLiteral("iPhone"), .markers = {0.6, 1.4}}, session);
    addTrack({.label = QStringLiteral("Mac")}, session);
    open(phone);
    auto* audio = card();
    ASSERT_NE(audio, nullptr);
    // The waveform is not there at once after opening; without this wait the picture could show
    // the card before its tone is drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !audio->playerView()->waveform().isEmpty(); }, 10000));
    settle();
    ui_testing::shot(*view, QStringLiteral("audio-section-full"));
    const QImage picture = audio->grab().toImage();
    // shot() does nothing unless its folder is set, so this grab makes sure the card is painted in
    // every run. It checks that a picture results, not how it looks.
    EXPECT_FALSE(picture.isNull());
}

}  // namespace

TEST_F(AudioSectionTest, TheTranscriptOptionsOfferTheSessionsTracksOnlyWhenThereAreTwo) {
    // This recording does belong to a session, but alone, so it is the number of tracks and not
    // the mere presence of a session that decides.
    const QUuid alone = addTrack({.label = QStringLiteral("iPhone")}, QUuid::createUuid());
    open(alone);
    EXPECT_EQ(find(QStringLiteral("Ausgewählte Spur")), nullptr) << "one track: nothing to choose";

    const QUuid session = QUuid::createUuid();
    const QUuid first = addTrack({.label = QStringLiteral("iPhone")}, session);
    const QUuid second = addTrack({.label = QStringLiteral("Mac")}, session);
    open(first);
    auto* tracks = find<QComboBox>(QStringLiteral("Ausgewählte Spur"));
    ASSERT_NE(tracks, nullptr);
    ASSERT_EQ(tracks->count(), 2);
    // The entries are told apart by the id they carry, so the test does not depend on their order.
    // If the second track is in neither place, the check that follows stops the test.
    const int other = tracks->itemData(0).toUuid() == second ? 0 : 1;
    ASSERT_EQ(tracks->itemData(other).toUuid(), second);
    tracks->setCurrentIndex(other);
    Q_EMIT tracks->activated(other);
    settle(60);
    // The choice is the view's: the audio card follows it.
    EXPECT_EQ(view->state().state().selectedTrackID, std::optional<QUuid>(second));
    EXPECT_EQ(card()->playerView()->path(), filePath(second));
    EXPECT_EQ(find<QComboBox>(kPicker)->currentText(), QStringLiteral("Mac"));
}

// A cut queues the recording again; its run fails between two checks of the processing watch
// (queued, then failed, never seen processing): within one check every status line says so. The
// same after the original audio is restored and its run fails again.
TEST_F(AudioSectionTest, AFailedRunsStatusLinesSayItFailedWithinOnePoll) {
    // The queue as the processing area keeps it: a queued recording is marked so and waits; the
    // test ends each run as a failing job does.
    class WaitingQueue : public library::ProcessingQueue {
    public:
        WaitingQueue(store::LibraryStore& store) : ProcessingQueue(&store), m_store(store) {}
        void enqueue(const QUuid& id) override {
            auto r = m_store.recording(id);
            r->setStatus(QStringLiteral("queued"));
            r->setProcessingPhase(QStringLiteral("queued"));
            // Saved at once, so that the queued state is in the store before the edit that asked
            // for the run goes on.
            EXPECT_TRUE(m_store.save().ok());
        }
        void requeue(const QList<QUuid>&) override {}
        // Read from the stored status, so a run stops being scheduled as soon as the test sets
        // "failed" or "completed"; there is no second list to keep in step.
        bool isScheduled(const QUuid& id) const override { return m_store.recording(id)->status() == QLatin1String("queued"); }
        void cancel(const QSet<QUuid>&) override {}
        bool isRunning() const override { return false; }

    private:
        store::LibraryStore& m_store;
    };
    new WaitingQueue(*store);
    const QUuid id = addTrack({.label = QStringLiteral("Mikrofon")}, std::nullopt);
    open(id);
    ASSERT_NE(card(), nullptr);
    const auto line = [&] {
        auto* l = find<QLabel>(QStringLiteral("Bearbeitungsstatus"));
        // Gives an empty text when the line is not visible, so a missing line fails a comparison
        // instead of crashing the test.
        return l ? l->text() : QString();
    };
    // Ends the waiting run as a failing job would. It has to be queued first, and each call gets
    // its own reason, so that the failure note can be traced to the run it belongs to.
    const auto failRun = [&](const QString& reason) {
        auto r = store->recording(id);
        ASSERT_EQ(r->status(), QStringLiteral("queued")) << "the edit queued the recording";
        r->setStatus(QStringLiteral("failed"));
        r->setProcessingPhase(QStringLiteral("failed"));
        r->setErrorMessage(reason);
        r->setProcessingEndedAt(platform::dates::now());
        save();
    };

    ui::audio::AudioEditRequest request;
    request.recordingID = id;
    request.audioPath = filePath(id);
    // The real length of the file from writeTone, not the 600 seconds of the seed.
    request.duration = 2;
    // The selection lies within the two seconds of the tone, so there is audio left to make a new
    // version from.
    card()->flow().startAudioEdit(request, {0.5, 1.0, platform::audio::AudioEditOperation::removeSelection});
    // The cut is finished while events are handled, so the status line and the queued state can be
    // checked only after this flag has dropped.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return !card()->flow().state().isApplyingAudioEdit; }));
    settle();
    EXPECT_EQ(line(), QStringLiteral("Schnitt gespeichert. Die neue Audiofassung wird transkribiert."));

    failRun(QStringLiteral("Das Transkriptionsmodell ist nicht geladen."));
    advance(15s);  // one check of the watch
    settle();
    EXPECT_EQ(line(), QStringLiteral("Schnitt gespeichert. Die Transkription der neuen Audiofassung ist fehlgeschlagen."));
    shot(*view, QStringLiteral("audio-card-run-failed"));
    EXPECT_NE(find(QStringLiteral("Verarbeitung fehlgeschlagen")), nullptr) << "the transcript's failure note";
    // The EXPECT above reports a missing note but lets the test run on; this one stops it before
    // the null pointer is used.
    ASSERT_NE(find(QStringLiteral("Verarbeitung fehlgeschlagen")), nullptr);
    EXPECT_TRUE(find(QStringLiteral("Verarbeitung fehlgeschlagen"))->accessibleDescription().startsWith(QStringLiteral("Das Transkriptionsmodell ist nicht geladen.")));

    // The original back: queued again, and failed again before the next check.
    const auto versions = library::audioVersions(*store, id);
    // One cut makes two versions, the original and the cut. The loops below rely on that when they
    // take the one that is not the original for the cut.
    ASSERT_TRUE(versions && versions->size() == 2);
    QUuid original;
    for (const records::AudioVersionPayload& v : *versions)
        if (v.isOriginal) original = v.id;
    card()->flow().restoreAudioVersion(original, id);
    settle();
    EXPECT_EQ(line(), QStringLiteral("Die Audiofassung wird wieder transkribiert."));
    // Shorter than the 15 seconds of a check, so the run fails while the watch has seen nothing of
    // it yet.
    advance(1s);
    failRun(QStringLiteral("Der Speicher reicht nicht aus."));
    advance(15s);
    settle();
    EXPECT_EQ(line(), QStringLiteral("Audiofassung wiederhergestellt. Ihre Transkription ist fehlgeschlagen."));
    ASSERT_NE(find(QStringLiteral("Verarbeitung fehlgeschlagen")), nullptr);
    EXPECT_TRUE(find(QStringLiteral("Verarbeitung fehlgeschlagen"))->accessibleDescription().startsWith(QStringLiteral("Der Speicher reicht nicht aus.")))
        << "the failure note follows the run that failed now";

    // The cut back, and its run ends well: the line goes.
    QUuid cut;
    for (const records::AudioVersionPayload& v : *versions)
        if (!v.isOriginal) cut = v.id;
    card()->flow().restoreAudioVersion(cut, id);
    settle();
    EXPECT_EQ(line(), QStringLiteral("Die Audiofassung wird wieder transkribiert."));
    auto r = store->recording(id);
    r->setStatus(QStringLiteral("completed"));
    // Set a little ahead, so that this run's end lies after the one failRun stored just before,
    // even if both are written at nearly the same moment.
    r->setProcessingEndedAt(platform::dates::now().addSecs(5));
    save();
    advance(15s);
    settle();
    // Asks for the label itself, because line() would give an empty text for a visible but empty
    // label too.
    EXPECT_EQ(find<QLabel>(QStringLiteral("Bearbeitungsstatus")), nullptr);
}
