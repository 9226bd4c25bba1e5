// The capture bar without a sound server: its rows and sources, the application picker, the
// capture settings, and storing a finished capture as recordings (the capture itself is the
// recorder's; these tests hand the window finished captures as the recorder would).

#include "seeded_library.h"

#include "capture/capture_draft.h"
#include "capture/recording_controller.h"
#include "platform/files.h"
#include "records/model_choice.h"
#include "ui/shared/capture_settings_sheet.h"
#include "ui/window/capture_desk.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

using capture::LocalRecordingResult;

using records::MarkerPayload;

using namespace window_testing;
using namespace ui;

namespace {

QString recordingsFolder() { return store::recordingsDirectory(); }

// A finished track file as finalisation leaves it (its content does not matter for storing).
void writeTrackFile(const QUuid& id) {
    // Storing looks for a track's audio under the track's id, so the file must bear that name. The
    // ASSERT below ends only this helper: after a failed open the calling test still runs on.
    QDir().mkpath(recordingsFolder());
    QFile f(recordingsFolder() + QLatin1Char('/') + platform::uuid::toText(id) + QStringLiteral(".m4a"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'a'));
}

// Builds one track for each label, in order, so an empty list gives a capture without tracks.
// Session and track ids are new on every call, and nothing is put on disk: a test calls
// writeTrackFile for each track it wants to be storable.
LocalRecordingResult finishedCapture(const QStringList& labels, QList<MarkerPayload> markers = {}) {
    LocalRecordingResult r;
    r.sessionID = QUuid::createUuid();
    r.audioLanguage = QStringLiteral("de");
    // Left empty on purpose: the stored recording is expected to have no summary language at all,
    // not an empty one.
    r.summaryLanguage = QString();
    r.startedAt = at(0);
    r.endedAt = at(600);
    r.markers = std::move(markers);
    for (const auto& label : labels) r.tracks << capture::LocalAudioTrackResult{QUuid::createUuid(), label};
    return r;
}

// The offset keeps its fraction while the date is cut to whole seconds: 3725.5 stays 3725.5 in
// relativeSeconds but gives at(3725).
MarkerPayload marker(double seconds) {
    MarkerPayload m;
    m.relativeSeconds = seconds;
    m.absoluteDate = at(static_cast<qint64>(seconds));
    return m;
}

// The result is null when no such box is visible, so tests assert it before reading its text.
QMessageBox* alertTitled(const QString& title) { return ui_testing::findVisible<QMessageBox>(title); }

}  // namespace

class CaptureBarTest : public WindowTest {
protected:
    // Without the flag set here, open() would show the setup assistant over the window, as the
    // last test of this file relies on.
    void SetUp() override {
        WindowTest::SetUp();
        // The window here is one of a user who has set it up.
        platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    }
    // The click is handed over as a function, so that pickFromMenu decides when the menu opens.
    // The result holds the entries it saw, the top level first. Tests pass "-", which is none of
    // the entries, to read the menu without changing a source.
    QList<QStringList> pickSource(const QStringList& path) {
        return pickFromMenu([&] { QTest::mouseClick(need<QToolButton>(QStringLiteral("Quellen")), Qt::LeftButton); }, path);
    }
    // Writes all three switches, so nothing a previous case left in the settings carries over.
    // Tests call it before open(), so that the window is built with these values.
    static void setSources(bool microphone, bool system, bool application) {
        auto& s = platform::Settings::shared();
        s.setBoolean(QString::fromLatin1(keys::captureMicrophone), microphone);
        s.setBoolean(QString::fromLatin1(keys::captureSystemAudio), system);
        s.setBoolean(QString::fromLatin1(keys::captureApplicationAudio), application);
    }
    // The application list the picker offers, instead of the sound server's clients.
    void offerApplications(std::optional<QList<capture::AudioCaptureApplication>> apps, QString failure = {}) {
        // Both values are captured by copy because the desk calls the lister after this method has
        // returned. A coroutine lambda reads its captures from the closure, not from its own
        // frame, so the closure must outlive the task. The lister belongs to the current window's
        // desk: call this after open(), and again for every new window.
        window->captureDesk().setApplicationLister([apps, failure]() -> QCoro::Task<platform::Expected<QList<capture::AudioCaptureApplication>>> {
            // No list at all means that the query failed, with the given text as the reason. An
            // empty list is a query that succeeded and found nothing.
            if (!apps) co_return platform::Error(failure);
            co_return *apps;
        });
    }
};

// Runs each combination through a new window. The rule under test is that at least one source is
// on and that an application source has its application: in the fourth case the microphone alone
// would do, yet the incomplete application source keeps the button disabled.
TEST_F(CaptureBarTest, TheStartButtonFollowsTheChosenSources) {
    const ui::AudioCaptureApplication meeting{4711, QStringLiteral("meet"), QStringLiteral("Besprechung")};
    struct Case {
        bool microphone, system, application;
        bool chosen;
        bool enabled;
    } cases[] = {
        {true, false, false, false, true},   // the defaults
        {false, false, false, false, false},
        {false, true, false, false, true},
        {true, false, true, false, false},   // an application source without an application
        {false, false, true, true, true},
        {true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.microphone << c.system << c.application << c.chosen);
        setSources(c.microphone, c.system, c.application);
        // The empty string is written too, since settings outlast the window and the previous
        // case's application would otherwise still count as chosen.
        platform::Settings::shared().setString(QString::fromLatin1(keys::captureApplicationJSON),
                                               c.chosen ? encodeCaptureApplication(meeting) : QString());
        open();
        auto* start = need<QAbstractButton>(QStringLiteral("Aufnahme starten"));
        ASSERT_TRUE(start);
        EXPECT_EQ(start->isEnabled(), c.enabled);
        EXPECT_TRUE(find(QStringLiteral("Aufnahmeeinstellungen")));
        EXPECT_FALSE(find(QStringLiteral("Beenden")));
        const auto offered = pickSource({QStringLiteral("-")});
        ASSERT_FALSE(offered.isEmpty());
        QStringList expected{QStringLiteral("Mikrofon"), QStringLiteral("Systemaudio"), QStringLiteral("App-Audio")};
        // The fourth row exists only while the application source is on. Its text depends on
        // whether an application is stored, so {true, false, true} without one expects "App
        // auswählen …".
        if (c.application) expected << (c.chosen ? QStringLiteral("App: Besprechung ändern …") : QStringLiteral("App auswählen …"));
        expected << QStringLiteral("Jede Quelle wird als eigene Tonspur gespeichert. (aus)");
        EXPECT_EQ(offered.first(), expected);
        // The next case changes the settings first and then opens a window that reads them afresh.
        window.reset();
    }
}

// Calls the desk directly because the start button is disabled without a source, so a click could
// not reach this refusal.
TEST_F(CaptureBarTest, NoSourceAtAllIsRefusedWithAMessageAndNoDraft) {
    setSources(false, false, false);
    open();
    testing_support::run(window->captureDesk().startLocalRecording());
    settle();
    EXPECT_FALSE(window->recorder().draft());
    auto* box = alertTitled(QStringLiteral("Aufnahme"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Wähle mindestens eine Audioquelle aus."));
    click(QStringLiteral("OK"));
    // Confirming the box also clears the recorder's error; it does not stay behind as state after
    // the alert is gone.
    EXPECT_FALSE(window->recorder().errorMessage());
}

// Goes through three stages on one window: the picker cancelled, an application chosen, and the
// source switched off and on with that choice kept. Each stage builds on the settings the one
// before it left.
TEST_F(CaptureBarTest, TheApplicationPickerChoosesStoresAndSwitchesOffWhenLeftEmpty) {
    open();
    const QList<capture::AudioCaptureApplication> apps{{101, QStringLiteral("meet"), QStringLiteral("Besprechung")},
                                                {202, QStringLiteral("radio"), QStringLiteral("Radio")}};
    offerApplications(apps);
    // The source is off at this point and no application is stored, so switching it on brings up
    // the picker.
    pickSource({QStringLiteral("App-Audio")});
    settle();
    ASSERT_TRUE(find(QStringLiteral("App-Audio auswählen")));
    // Closed without a choice: the application source goes off again.
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(CaptureDesk::applicationAudioEnabled());

    pickSource({QStringLiteral("App-Audio")});
    settle();
    click(QStringLiteral("Radio"));
    EXPECT_FALSE(find(QStringLiteral("App-Audio auswählen")));
    EXPECT_TRUE(CaptureDesk::applicationAudioEnabled());
    // Decodes the setting itself, so the check covers what a later window would read and not only
    // what this one shows.
    const auto stored = decodeCaptureApplication(platform::Settings::shared().string(QString::fromLatin1(keys::captureApplicationJSON), QString()));
    ASSERT_TRUE(stored.application);
    EXPECT_EQ(*stored.application, (ui::AudioCaptureApplication{202, QStringLiteral("radio"), QStringLiteral("Radio")}));
    // Entry 3 of the top level is the application row, after the three sources at 0 to 2. Using
    // value() makes a missing row a failed comparison instead of an access out of range.
    EXPECT_EQ(pickSource({QStringLiteral("-")}).value(0).value(3), QStringLiteral("App: Radio ändern …"));

    // Off and on again with a chosen application: the list is not fetched again.
    int fetched = 0;
    // Replaces the earlier lister with one that counts its calls. It captures the counter by
    // reference, which holds because both picks below finish within this test body.
    window->captureDesk().setApplicationLister([&fetched]() -> QCoro::Task<platform::Expected<QList<capture::AudioCaptureApplication>>> {
        ++fetched;
        co_return QList<capture::AudioCaptureApplication>{};
    });
    // The first pick switches the source off and the second switches it on again. Only the second
    // could ask for the list, so a needless query would show as a count of 1.
    pickSource({QStringLiteral("App-Audio")});
    pickSource({QStringLiteral("App-Audio")});
    settle();
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(CaptureDesk::applicationAudioEnabled());
}

TEST_F(CaptureBarTest, AnEmptyOrRefusedApplicationListIsExplained) {
    struct Case {
        std::optional<QList<capture::AudioCaptureApplication>> apps;
        QString failure;
        QString message;
    } cases[] = {
        {QList<capture::AudioCaptureApplication>{}, {},
         QStringLiteral("Es wurden keine verfügbaren Apps gefunden. Starte zuerst die Meeting-App und versuche es erneut.")},
        {std::nullopt, QStringLiteral("Verbindung abgelehnt"), QStringLiteral("Der Audiodienst ist nicht erreichbar.\n\nVerbindung abgelehnt")},
    };
    for (const auto& c : cases) {
        // Each case starts with the application source off, so that the pick below turns it on and
        // triggers the query.
        setSources(true, false, false);
        open();
        offerApplications(c.apps, c.failure);
        pickSource({QStringLiteral("App-Audio")});
        settle();
        EXPECT_FALSE(find(QStringLiteral("App-Audio auswählen")));
        auto* box = alertTitled(QStringLiteral("App-Audio nicht verfügbar"));
        ASSERT_TRUE(box);
        // A failed query shows its reason after a blank line; an empty result has a fixed text
        // with advice.
        EXPECT_EQ(box->informativeText(), c.message);
        click(QStringLiteral("OK"));
        EXPECT_FALSE(window->captureDesk().state().audioCaptureApplicationError);
        window.reset();
    }
}

// Fractions are cut, not rounded, so 59.99 stays at 00:59. There is no hour field: 3725.9 seconds
// are 62 full minutes (3720) and 5 seconds, and from 6000 seconds on the minutes take three
// digits.
TEST_F(CaptureBarTest, ElapsedTimeShowsWholeMinutesAndSeconds) {
    const std::pair<double, const char*> cases[] = {{0, "00:00"}, {59.99, "00:59"}, {3725.9, "62:05"}, {4500, "75:00"}, {6000, "100:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatCaptureElapsed(seconds), QString::fromLatin1(text)) << seconds;
}

// ---- Storing ------------------------------------------------------------------------------------

TEST_F(CaptureBarTest, EveryTrackBecomesARecordingOfTheSessionAndOnlyTheFirstKeepsTheMarkers) {
    open();
    CaptureDesk& desk = window->captureDesk();
    // Confirming a choice first gives the reset at the end something to undo; on an untouched desk
    // those checks would pass without any reset.
    shared::CaptureSettingsValues chosen = desk.captureSettingsValues();
    chosen.summaryModelOverride = QStringLiteral("openai::gpt-test");
    desk.confirmCaptureSettings(chosen);
    ASSERT_TRUE(desk.state().captureSummaryModelChoiceWasSet);

    LocalRecordingResult result = finishedCapture({QStringLiteral("Mikrofon"), QStringLiteral("Systemaudio")}, {marker(0.25), marker(3725.5)});
    // A kind that does not exist; both recordings are expected to be stored as "general" instead.
    result.recordingKind = QStringLiteral("gibt-es-nicht");
    for (const auto& t : result.tracks) writeTrackFile(t.id);
    const int revision = state().listRevision;
    EXPECT_TRUE(desk.saveLocalRecording(result));
    settle();

    const auto first = store->recording(result.tracks[0].id);
    const auto second = store->recording(result.tracks[1].id);
    ASSERT_TRUE(first && second);
    for (const auto* r : {&*first, &*second}) {
        EXPECT_EQ(r->sessionID(), result.sessionID);
        EXPECT_EQ(r->title(), QStringLiteral("Computer-Aufnahme"));
        EXPECT_EQ(r->source(), QStringLiteral("mac"));
        EXPECT_EQ(r->startedAt(), result.startedAt);
        EXPECT_EQ(r->recordingKindRawValue(), QStringLiteral("general"));
        EXPECT_FALSE(r->summaryOutputLanguage());
        EXPECT_EQ(r->status(), QStringLiteral("uploaded"));
        const QString lists = r->listIDsJSON().value_or(QString()).toUpper();
        EXPECT_TRUE(lists.contains(platform::uuid::toText(records::RecordingListPayload::inboxListID)));
    }
    EXPECT_EQ(first->audioTrackLabel(), QStringLiteral("Mikrofon"));
    EXPECT_EQ(second->audioTrackLabel(), QStringLiteral("Systemaudio"));
    EXPECT_FALSE(second->markerFilename());
    ASSERT_TRUE(first->markerFilename());
    QFile markers(recordingsFolder() + QLatin1Char('/') + *first->markerFilename());
    ASSERT_TRUE(markers.open(QIODevice::ReadOnly));
    // Exactly two parts also means that the file does not end in a line break, which would add an
    // empty third one.
    const QStringList lines = QString::fromUtf8(markers.readAll()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("00:00:00.250\t")));
    // 3725.5 seconds are one hour (3600), two minutes (120) and 5.5 seconds. The time has three
    // decimals and ends at a tab.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("01:02:05.500\t")));
    // The window's own choices go back to the defaults; the window is told to read the lists again.
    EXPECT_FALSE(desk.state().captureSummaryModelChoiceWasSet);
    EXPECT_TRUE(desk.state().captureSummaryModelOverride.isEmpty());
    // One step for the whole capture, though it stored two recordings.
    EXPECT_EQ(state().listRevision, revision + 1);
    EXPECT_FALSE(desk.state().mediaImportError);
}

// Storing is not all or nothing: a track whose file exists is kept even when another fails. The
// call then returns false, so the same result can be handed over again, and tracks already stored
// are recognised by their ids.
TEST_F(CaptureBarTest, AMissingTrackFileKeepsTheRestForAnotherTry) {
    open();
    CaptureDesk& desk = window->captureDesk();
    const LocalRecordingResult result = finishedCapture({QStringLiteral("Mikrofon"), QStringLiteral("Systemaudio")}, {marker(1)});
    // Only the first track gets its file; the second one's absence is the failure under test.
    writeTrackFile(result.tracks[0].id);
    const int revision = state().listRevision;
    EXPECT_FALSE(desk.saveLocalRecording(result));
    settle();
    EXPECT_TRUE(store->recording(result.tracks[0].id));
    EXPECT_FALSE(store->recording(result.tracks[1].id));
    // The revision stays as it was although one track was stored: an incomplete save does not
    // announce new lists.
    EXPECT_EQ(state().listRevision, revision);
    auto* box = alertTitled(QStringLiteral("Medienimport"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("Die Aufnahme wurde noch nicht vollständig in der Datenbank gespeichert. Die Teilaufnahmen "
                                          "bleiben zur Wiederherstellung erhalten."));
    click(QStringLiteral("OK"));

    // Once the file is there, storing again adds the second track and leaves the first alone.
    const QString firstMarkers = *store->recording(result.tracks[0].id)->markerFilename();
    // The deleted file serves as a probe: had the second try processed the first track again, its
    // markers file would be back. Its name has to be read from the store beforehand.
    QFile::remove(recordingsFolder() + QLatin1Char('/') + firstMarkers);
    writeTrackFile(result.tracks[1].id);
    EXPECT_TRUE(desk.saveLocalRecording(result));
    EXPECT_TRUE(store->recording(result.tracks[1].id));
    EXPECT_FALSE(QFile::exists(recordingsFolder() + QLatin1Char('/') + firstMarkers)) << "an already stored track is not written again";
    EXPECT_FALSE(desk.state().mediaImportError);
}

TEST_F(CaptureBarTest, MarkersThatCannotBeWrittenAreReportedWhileTheRecordingIsStored) {
    open();
    CaptureDesk& desk = window->captureDesk();
    const LocalRecordingResult result = finishedCapture({QStringLiteral("Mikrofon")}, {marker(2), marker(5)});
    writeTrackFile(result.tracks[0].id);
    // A folder where the markers file belongs keeps it from being written.
    ASSERT_TRUE(QDir().mkpath(recordingsFolder() + QLatin1Char('/') + platform::uuid::toText(result.tracks[0].id) + QStringLiteral(".markers.txt")));
    // The result is still true, because it speaks for the recording and not for its markers. Their
    // loss reaches the user through the alert alone.
    EXPECT_TRUE(desk.saveLocalRecording(result));
    settle();
    const auto stored = store->recording(result.tracks[0].id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->markerFilename());
    auto* box = alertTitled(QStringLiteral("Medienimport"));
    ASSERT_TRUE(box) << "the lost markers are not kept quiet";
    EXPECT_EQ(box->informativeText(), QStringLiteral("Die Aufnahme wurde gespeichert, aber ihre Markierungen konnten nicht gesichert werden."));
}

// With no track there is nothing that can fail, so the call succeeds and does the same closing
// steps as a full save: the revision goes up by one and the window's choices are reset.
TEST_F(CaptureBarTest, ACaptureWithoutTracksStoresNothingAndStillResets) {
    open();
    CaptureDesk& desk = window->captureDesk();
    // Confirms the values unchanged, which is enough to mark the choices as set, so that the reset
    // can be seen.
    desk.confirmCaptureSettings(desk.captureSettingsValues());
    const int revision = state().listRevision;
    EXPECT_TRUE(desk.saveLocalRecording(finishedCapture({})));
    EXPECT_EQ(state().listRevision, revision + 1);
    EXPECT_FALSE(desk.state().captureSummaryReasoningChoiceWasSet);
}

// ---- Capture settings ---------------------------------------------------------------------------

TEST_F(CaptureBarTest, TheSettingsSheetWritesTheWindowsChoicesWithoutADraft) {
    open();
    click(QStringLiteral("Aufnahmeeinstellungen"));
    // The button that opens the sheet has the same accessible name, so the type is what picks out
    // the sheet.
    auto* sheet = find<shared::CaptureSettingsSheet>(QStringLiteral("Aufnahmeeinstellungen"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->draft().options().defaultSummaryModel, QStringLiteral("Standard"));
    EXPECT_EQ(sheet->draft().options().defaultSummaryReasoningEffort, QStringLiteral("medium"));
    EXPECT_FALSE(sheet->draft().options().isRecording);
    auto* language = need<QComboBox>(QStringLiteral("Sprache der Zusammenfassung"));
    ASSERT_TRUE(language);
    const int english = language->findData(QStringLiteral("en"));
    // findData gives -1 for a missing entry, and setCurrentIndex(-1) would silently clear the
    // choice.
    ASSERT_GE(english, 0);
    // Changing the index from code does not emit activated, which Qt keeps for choices made by a
    // person; hence the signal sent by hand below.
    language->setCurrentIndex(english);
    Q_EMIT language->activated(english);  // as a person's choice in the list reports it
    click(QStringLiteral("Fertig"));
    EXPECT_FALSE(find(QStringLiteral("Fertig")));
    EXPECT_FALSE(window->captureDesk().state().isShowingCaptureSettings);
    // "Fertig" takes over the sheet's values as a whole: model and reasoning count as chosen
    // although only the language was touched.
    EXPECT_TRUE(window->captureDesk().state().captureSummaryModelChoiceWasSet);
    EXPECT_TRUE(window->captureDesk().state().captureSummaryReasoningChoiceWasSet);
    // The language goes into the settings and so outlasts the window, unlike the model and
    // reasoning choices, which are held in the desk's state.
    EXPECT_FALSE(platform::Settings::shared().string(QString::fromLatin1(keys::captureSummaryLanguage), QString()).isEmpty());
    EXPECT_EQ(store->allRecordingPayloads().size(), 0);

    // "Abbrechen" changes nothing.
    click(QStringLiteral("Aufnahmeeinstellungen"));
    click(QStringLiteral("Abbrechen"));
    EXPECT_FALSE(window->captureDesk().state().isShowingCaptureSettings);
}

// The default summary model of the settings, a local server's, is named in the sheet as the
// model pickers name it: while the model list is not loaded, and once it holds the model.
TEST_F(CaptureBarTest, TheSettingsSheetNamesTheDefaultSummaryModelAsThePickersDo) {
    // The setting joins provider and model with "::". The sheet must turn this into the pickers'
    // wording even when no model list can supply a name.
    platform::Settings::shared().setString(QStringLiteral("macBackend.codexModel"), QStringLiteral("lmstudio::walk-modell"));
    open();
    // The unlisted pass comes first, on a window that has not been given this model yet; the
    // second pass then shows that loading the list leaves the default's text unchanged.
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        LanguageModelsState models;
        if (listed) {
            models.models << llm::LlmService::providerModelPayload(QStringLiteral("gemma-3"), llm::LlmProvider::lmstudio)
                          << llm::LlmService::providerModelPayload(QStringLiteral("walk-modell"), llm::LlmProvider::lmstudio);
        }
        // Set before the sheet opens, so that its model box is filled from this list.
        runtime.setLanguageModels(models);
        settle();
        click(QStringLiteral("Aufnahmeeinstellungen"));
        auto* model = need<QComboBox>(QStringLiteral("Modell"));
        ASSERT_TRUE(model);
        EXPECT_EQ(model->itemText(0), QStringLiteral("Standard · LM Studio · walk-modell"));
        if (listed) {
            // Entry 0 is the default, and the two listed models follow in their order, which puts
            // the second one at 2.
            EXPECT_EQ(model->itemText(2), QStringLiteral("LM Studio · walk-modell")) << "the picker's own entry";
        }
        click(QStringLiteral("Abbrechen"));
    }
}

namespace {

// A capture draft as a run that ended abruptly leaves it: one paused microphone track.
capture::CaptureDraft leftOverDraft() {
    capture::CaptureDraft d;
    d.sessionID = QUuid::createUuid();
    d.recordingKind = QStringLiteral("general");
    d.audioLanguage = QStringLiteral("de");
    d.startedAt = at(0);
    d.tracks << capture::CaptureTrackDraft{QUuid::createUuid(), QStringLiteral("Mikrofon"), true, std::nullopt, {}};
    d.paused = true;
    return d;
}

}  // namespace

TEST_F(CaptureBarTest, ADraftThatCannotBeWrittenIsReportedAndTheChoicesStay) {
    // A capture left by an earlier run: the window opens paused with "Wiederherstellen".
    QDir().mkpath(recordingsFolder());
    // The draft has to lie under this exact name before open(), because the window takes it up
    // while it is being opened.
    const QString draftPath = recordingsFolder() + QLatin1Char('/') + QString::fromLatin1(capture::kDraftFileName);
    const auto encoded = capture::encodeDraft(leftOverDraft());
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(platform::files::writeAtomically(draftPath, *encoded));
    open();
    ASSERT_TRUE(window->recorder().draft()) << "the left-over draft is taken up";
    EXPECT_TRUE(find(QStringLiteral("Wiederherstellen")));
    EXPECT_TRUE(find(QStringLiteral("Fortsetzen")));
    EXPECT_TRUE(find(QStringLiteral("Beenden")));
    // The sources cannot be changed while a capture is pending, even a paused one.
    EXPECT_FALSE(need<QToolButton>(QStringLiteral("Quellen"))->isEnabled());

    // The draft's place is taken by a folder: the file cannot be replaced.
    ASSERT_TRUE(QFile::remove(draftPath));
    // The file had to go first, as mkpath cannot create a folder where a file stands. The draft in
    // the recorder's memory is unaffected by this.
    ASSERT_TRUE(QDir().mkpath(draftPath));
    CaptureDesk& desk = window->captureDesk();
    shared::CaptureSettingsValues values = desk.captureSettingsValues();
    values.summaryLanguage = QStringLiteral("en");
    // With a draft present the choices go to that draft, which is changed in memory and then
    // written to disk; only the second step fails here.
    desk.confirmCaptureSettings(values);
    settle();
    EXPECT_EQ(window->recorder().draft()->summaryLanguage, QStringLiteral("en")) << "the running capture keeps the choice in memory";
    auto* box = alertTitled(QStringLiteral("Aufnahme"));
    ASSERT_TRUE(box) << "a failed write of the draft is not dropped";
    // Compares just the beginning, since the reason that follows depends on the system.
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Die Aufnahmeeinstellungen konnten nicht gesichert werden: ")));
}

// ---- The setup assistant ------------------------------------------------------------------------

TEST_F(CaptureBarTest, TheSetupAssistantGreetsAFreshStartOnceHoweverItCloses) {
    for (const char* closing : {"Später", "Escape"}) {
        SCOPED_TRACE(closing);
        // Removed in each pass: SetUp sets the flag, and closing the assistant in the first pass
        // sets it again.
        platform::Settings::shared().remove(QStringLiteral("macBackend.setupAssistant.completed"));
        open();
        ASSERT_TRUE(state().showingSetupAssistant);
        ASSERT_TRUE(window->setupAssistantSheet());
        EXPECT_TRUE(find(QStringLiteral("Einrichtungsschritt")));
        if (QString::fromUtf8(closing) == QLatin1String("Escape")) {
            // The key goes to the sheet itself, so this path does not use any of its buttons.
            QTest::keyClick(window->setupAssistantSheet(), Qt::Key_Escape);
            settle();
        } else {
            click(QString::fromUtf8(closing));
        }
        EXPECT_FALSE(state().showingSetupAssistant);
        EXPECT_FALSE(find(QStringLiteral("Einrichtungsschritt")));
        // The fallback is false, so the check passes only if closing really stored the flag.
        EXPECT_TRUE(platform::Settings::shared().boolean(QStringLiteral("macBackend.setupAssistant.completed"), false));
        window.reset();
        // Opens a second window with the flag left as the assistant stored it, as the next start
        // would find it.
        open();
        EXPECT_FALSE(state().showingSetupAssistant) << "not offered again";
        window.reset();
    }
}
