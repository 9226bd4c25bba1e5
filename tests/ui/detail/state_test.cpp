// The detail view's state on a real store: drafts, debounced saves, loads and the sound forms of
// the saving rules.

#include "detail_fixture.h"

#include "library/field_edits.h"
#include "library/permanent_deletion.h"
#include "platform/text.h"
#include "library/processing_queue.h"
#include "records/model_choice.h"

using store::LibraryStore;

using namespace detail_testing;
using ui::detail::DraftGroup;

namespace {

// Loads the same recording in three ways and then lets time pass. Filling the drafts from the
// store must not count as an edit, or opening a recording would write it back.
TEST_F(DetailTest, ALoadNeverSaves) {
    const QUuid id = add({.notes = QStringLiteral("Eine Notiz"), .instructions = QStringLiteral("Kurz bitte"),
                          .speakerNames = QStringLiteral("{\"S1\":\"Anna\"}")});
    auto& s = makeState(id);
    s.appear();
    s.loadDetail();
    s.reloadDetail();
    settle();
    // Longer than any saving pause used in these tests, so a save scheduled by one of the loads
    // would have run.
    advance(5s);
    EXPECT_EQ(s.state().notesDraft, QStringLiteral("Eine Notiz"));
    EXPECT_EQ(s.state().instructionsDraft, QStringLiteral("Kurz bitte"));
    EXPECT_EQ(s.speakerNamesDraft().value(QStringLiteral("S1")), QStringLiteral("Anna"));
    const auto& c = s.counters();
    // Counters do not go below zero, so a sum of zero means that none of the six kinds of save
    // happened.
    EXPECT_EQ(c.notesSaves + c.instructionsSaves + c.speakerNameSaves + c.titleSaves + c.tagsSaves + c.locationSaves, 0);
    // Evidence independent of the counters: saving a note switches this flag on, as the test of
    // the note limit shows, so false means the note was left alone.
    EXPECT_EQ(store->recording(id)->includeNotesInSummary(), std::optional<bool>(false)) << "the note was not written again";
    // Leaving the view writes nothing either.
    s.flushPendingSaves();
    EXPECT_EQ(s.counters().notesSaves + s.counters().titleSaves, 0);
}

// Follows one title through a burst of edits, a pause and a flush, with the tags as a second draft
// on their own timer.
TEST_F(DetailTest, AnEditBurstSavesOnceAfterThePause) {
    const QUuid id = add({.title = QStringLiteral("Alt")});
    auto& s = makeState(id);
    s.appear();
    s.setTitleDraft(QStringLiteral("N"));
    EXPECT_EQ(s.state().saveStatus, QStringLiteral("Änderung …"));
    // The pause restarts with each edit. The edits fall at 0, 200 and 400 ms and the save at 850
    // ms; counted from the first edit it would come at 450 ms, inside the stretch where no save is
    // allowed.
    advance(200ms);
    s.setTitleDraft(QStringLiteral("Ne"));
    advance(200ms);
    s.setTitleDraft(QStringLiteral("Neu"));
    // One millisecond short of the 450 ms pause, so the two checks around the next step pin its
    // length exactly.
    advance(449ms);
    EXPECT_EQ(s.counters().titleSaves, 0);
    advance(1ms);
    EXPECT_EQ(s.counters().titleSaves, 1);
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Neu"));
    EXPECT_EQ(s.state().saveStatus, QStringLiteral("Gespeichert"));
    // Other drafts save after their own pauses and show no pending status.
    s.setTagsDraft(QStringLiteral(" a ,, b, a, A"));
    // This is still the status of the title's save; an edit of the tags does not replace it with
    // the pending text.
    EXPECT_EQ(s.state().saveStatus, QStringLiteral("Gespeichert"));
    advance(650ms);
    // The draft is split at commas and trimmed, empty pieces and the repeated "a" are dropped, and
    // the first order is kept. "A" survives because the comparison respects case.
    EXPECT_EQ(store->recordingDetail(id)->tags, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("A")}));
    // A flush right after an edit writes it once; a second flush finds nothing.
    s.setTitleDraft(QStringLiteral("Zuletzt"));
    // The first flush saves at once and must also cancel the timer of that edit. If the timer
    // survived, the 2 s below would bring the count to 3.
    s.flushPendingSaves();
    s.flushPendingSaves();
    advance(2s);
    // One save from the burst and one from the flush.
    EXPECT_EQ(s.counters().titleSaves, 2);
    EXPECT_EQ(store->recording(id)->title(), QStringLiteral("Zuletzt"));
}

// Names belong to a single track although two tracks share a session, so an edit must be saved to
// the track that was shown when it was made.
TEST_F(DetailTest, SpeakerNamesGoToTheirOwnTrack) {
    const QUuid session = QUuid::createUuid();
    // Both tracks use the label S1 with different names, so a mix-up of the tracks shows in the
    // value and not merely in the key.
    const QUuid a = add({.title = QStringLiteral("Sitzung"), .speakerNames = QStringLiteral("{\"S1\":\"Anna\"}"), .session = session});
    const QUuid b = add({.title = QStringLiteral("Sitzung"), .start = 10, .speakerNames = QStringLiteral("{\"S1\":\"Bernd\"}"), .session = session});
    auto& s = makeState(a);
    s.appear();
    s.selectTrack(b);
    EXPECT_EQ(s.speakerNamesDraft().value(QStringLiteral("S1")), QStringLiteral("Bernd")) << "the shown track's own names";
    s.setSpeakerName(QStringLiteral("S2"), QStringLiteral("Clara"));
    // A reload of the recording meanwhile neither replaces nor redirects the edit.
    s.loadDetail();
    // The saving pause for names. The reload before it happens while the edit is still waiting,
    // which is the moment it could be lost or sent to the first track.
    advance(900ms);
    EXPECT_EQ(store->recordingDetail(b)->speaker_names->value(QStringLiteral("S2")), QStringLiteral("Clara"));
    // The new name is added to the track's map; the existing entry must not be replaced by the
    // draft of the other track.
    EXPECT_EQ(store->recordingDetail(b)->speaker_names->value(QStringLiteral("S1")), QStringLiteral("Bernd"));
    // The whole map is compared, so a stray S2 written to the first track would fail here.
    EXPECT_EQ(*store->recordingDetail(a)->speaker_names, (QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna")}}));
    EXPECT_EQ(s.state().saveStatus, QStringLiteral("Gespeichert"));
}

// Takes the recording away under an open view and then edits three drafts, each with its own
// pause.
TEST_F(DetailTest, AFailedSaveNeverSaysSaved) {
    const QUuid id = add({.title = QStringLiteral("Weg"), .notes = QStringLiteral("x")});
    auto& s = makeState(id);
    s.appear();
    // The state was loaded before and keeps its drafts and the id, so the edits below are accepted
    // and fail when they are saved.
    ASSERT_TRUE(library::deletePermanently(*store, id));
    s.setTitleDraft(QStringLiteral("Neu"));
    advance(450ms);
    ASSERT_TRUE(s.state().saveStatus.has_value());
    // The start of the text is what is fixed; the rest may explain the cause.
    EXPECT_TRUE(s.state().saveStatus->startsWith(QStringLiteral("Nicht gespeichert"))) << s.state().saveStatus->toStdString();
    s.setNotesDraft(QStringLiteral("y"));
    advance(700ms);
    // Notes and tags are held to less than the title: their failure may leave any status except
    // the one that claims success.
    EXPECT_NE(s.state().saveStatus, QStringLiteral("Gespeichert"));
    s.setTagsDraft(QStringLiteral("t"));
    advance(650ms);
    EXPECT_NE(s.state().saveStatus, QStringLiteral("Gespeichert"));
}

TEST_F(DetailTest, ANoteCutToTheLimitSaysSo) {
    const QUuid id = add({.notes = QString()});
    auto& s = makeState(id);
    s.appear();
    // One character more than allowed. Each plain letter is one grapheme, so here the length of
    // the string and the counted length agree.
    const QString longNote = QString(ui::detail::kNoteLimit + 1, QLatin1Char('a'));
    s.setNotesDraft(longNote);
    advance(700ms);
    // The limit counts graphemes, what a reader sees as characters, not the code units that
    // QString::size returns.
    EXPECT_EQ(platform::text::graphemeCount(store->recording(id)->notes().value_or(QString())), ui::detail::kNoteLimit);
    // Saving a note with text also marks it for use in the summary; the recording was not set up
    // that way.
    EXPECT_EQ(store->recording(id)->includeNotesInSummary(), std::optional<bool>(true));
    ASSERT_TRUE(s.state().saveStatus.has_value());
    // The message names the limit with the German thousands point, so the person learns why the
    // stored note is shorter than the typed one.
    EXPECT_TRUE(s.state().saveStatus->contains(QStringLiteral("100.000"))) << s.state().saveStatus->toStdString();
    EXPECT_EQ(s.state().notesDraft.size(), longNote.size()) << "the draft keeps every character";
}

TEST_F(DetailTest, PlaceSavesOnceAndRefusesBadCoordinates) {
    const QUuid id = add({});
    auto& s = makeState(id);
    s.appear();
    // The decimal comma makes the latitude invalid. The whole place is then refused, including the
    // name and the valid longitude.
    s.setLocationDrafts(QStringLiteral("Berlin"), QStringLiteral("52,5"), QStringLiteral("13.4"));
    advance(900ms);
    // The message comes after the pause, at the point where a save would otherwise have happened.
    EXPECT_EQ(s.state().locationMessage, QStringLiteral("Bitte gültige Koordinaten eingeben."));
    EXPECT_EQ(s.counters().locationSaves, 0);
    s.setLocationDrafts(QStringLiteral("Berlin"), QStringLiteral("52.5"), QStringLiteral("13.4"));
    // Only part of the 900 ms pause passes before the name changes again, which restarts it. The
    // two valid edits therefore end in one save holding the last name.
    advance(500ms);
    s.setLocationDrafts(QStringLiteral("Berlin Mitte"), QStringLiteral("52.5"), QStringLiteral("13.4"));
    advance(900ms);
    EXPECT_EQ(s.counters().locationSaves, 1);
    EXPECT_EQ(store->recording(id)->latitude(), std::optional<double>(52.5));
    EXPECT_EQ(store->recording(id)->locationName(), QStringLiteral("Berlin Mitte"));
    EXPECT_EQ(s.state().locationMessage, QStringLiteral("Standort gespeichert."));
}

TEST_F(DetailTest, TheDateEditorMovesTheEndByTheSameShift) {
    // Runs from 0 to 600 seconds. Moving the start by 3600 has to give an end of 600 + 3600 =
    // 4200, so the duration stays 600.
    const QUuid id = add({.start = 0, .duration = 600});
    auto& s = makeState(id);
    s.appear();
    s.openDateEditor();
    EXPECT_TRUE(s.state().isDateEditorPresented);
    s.setDateEditorDraft(at(3600));
    // Compared as a difference: saving the date raises the revision by exactly one, which makes
    // the views read the detail once more.
    const qint64 before = s.state().detailRevision;
    s.saveDate();
    EXPECT_FALSE(s.state().isDateEditorPresented);
    EXPECT_EQ(store->recording(id)->startedAt(), at(3600));
    EXPECT_EQ(store->recording(id)->endedAt(), at(4200));
    EXPECT_EQ(s.state().detailRevision, before + 1);
}

// Counts the timers of the test clock to tell how many pollers run, since a second poller would
// otherwise go unnoticed.
TEST_F(DetailTest, ContextDocumentsHaveOnePollerPerView) {
    const QUuid id = add({});
    // The recording's one context document, in that state of its reading.
    const auto documentIs = [&](const char* status) {
        records::ContextDocumentPayload doc;
        // The id is fixed, so a later call stands for the same document in a new state. The column
        // is written as a list of one, replacing the former entry.
        doc.id = QUuid(QStringLiteral("{0c0c0c0c-0000-4000-8000-000000000001}"));
        doc.originalName = QStringLiteral("Plan.txt");
        doc.extensionName = QStringLiteral("txt");
        doc.mimeType = QStringLiteral("text/plain");
        doc.status = QString::fromLatin1(status);
        doc.createdAt = at(0);
        auto r = store->recording(id);
        // A failing ASSERT leaves this lambda and not the test around it, and it requires a
        // function that returns void, which is why the lambda returns nothing.
        ASSERT_TRUE(r);
        ASSERT_TRUE(store::LibraryStore::writeJSONColumn(*r, &store::RecordingEntity::setContextDocumentsJSON, store::LibraryStore::encodeContextDocumentsJSON({doc})));
        save();
    };
    auto& s = makeState(id);
    s.appear();
    EXPECT_FALSE(s.isPollingContextDocuments()) << "nothing is being read: no poll";
    // The baseline for the counts below: one more while polling, the same again once the polling
    // has ended.
    const int watching = clock.clock.activeTimers();  // the processing watch

    // A document being read: the view polls, with one poller however often it is asked to watch.
    documentIs("processing");
    s.watchContextDocuments();
    EXPECT_TRUE(s.isPollingContextDocuments());
    s.watchContextDocuments();
    s.watchContextDocuments();
    EXPECT_EQ(clock.clock.activeTimers(), watching + 1);
    // One polling interval. The document is still unread, so the poller must carry on without
    // adding a timer beside the old one.
    advance(2000ms);
    EXPECT_TRUE(s.isPollingContextDocuments()) << "still being read: the poll goes on";
    EXPECT_EQ(clock.clock.activeTimers(), watching + 1);

    // Read: the next poll shows it ready and ends.
    documentIs("ready");
    // The state learns of the new status through this poll alone; nothing calls
    // watchContextDocuments again.
    advance(2000ms);
    EXPECT_FALSE(s.isPollingContextDocuments());
    ASSERT_EQ(s.state().contextDocuments.size(), 1);
    EXPECT_EQ(s.state().contextDocuments.first().status, QStringLiteral("ready"));
    // Back at the baseline, so the finished poller has left no timer behind.
    EXPECT_EQ(clock.clock.activeTimers(), watching);
}

// Opens the sheet on one of three tracks of a session and applies changes that must reach all
// three, then tries a value that has to be refused.
TEST_F(DetailTest, CaptureSettingsApplyToEveryTrackAndSayWhatTheyNeed) {
    const QUuid session = QUuid::createUuid();
    const QUuid a = add({.session = session});
    const QUuid b = add({.start = 10, .session = session});
    const QUuid c = add({.start = 20, .session = session});
    auto& s = makeState(a);
    s.appear();
    s.captureSettings().openCaptureSettings();
    ASSERT_TRUE(s.state().isShowingCaptureSettings);
    // The sheet's values are changed as a copy and handed back as a whole; nothing is stored until
    // applyCaptureSettings.
    auto values = s.state().captureSettings;
    values.models = ui::detail::defaultSelectionList();
    values.audioLanguage = QStringLiteral("de");
    values.summaryLanguage = QStringLiteral("en");
    s.captureSettings().setCaptureSettings(values);
    ASSERT_TRUE(s.captureSettings().applyCaptureSettings());
    EXPECT_FALSE(s.state().isShowingCaptureSettings);
    // The spoken language and the model list affect the transcript, so a new transcription is
    // needed, and the person is asked before it starts.
    EXPECT_TRUE(s.state().captureSettingsFlags.retranscription);
    EXPECT_TRUE(s.state().showingCaptureSettingsReprocessPrompt);
    for (const QUuid& t : {a, b, c}) {
        const auto d = store->recordingDetail(t);
        EXPECT_EQ(d->summary_output_language, QStringLiteral("en"));
        ASSERT_TRUE(d->transcription_models.has_value());
        // The spoken language is stored in each model entry, not once per recording, so every
        // entry of every track has to carry it.
        for (const auto& m : *d->transcription_models) EXPECT_EQ(m.language, QStringLiteral("de"));
    }
    // An unknown kind keeps the sheet open and says why.
    s.captureSettings().openCaptureSettings();
    // Taken again after the sheet was reopened, so the unknown kind is the one difference from
    // what is stored.
    values = s.state().captureSettings;
    values.kindID = QStringLiteral("gibt-es-nicht");
    s.captureSettings().setCaptureSettings(values);
    EXPECT_FALSE(s.captureSettings().applyCaptureSettings());
    EXPECT_TRUE(s.state().isShowingCaptureSettings);
    EXPECT_TRUE(s.state().captureSettingsError.has_value());
}

// What an applied change needs, read against the detail the sheet opened from: a recording with a
// stored model list and main model unless a row takes them away.
TEST_F(DetailTest, CaptureSettingsApplyTable) {
    using Values = ui::detail::CaptureSettingsValues;
    const QString whisper = QString::fromLatin1(records::models::kWhisperLargeV3);
    // The defaults describe the ordinary recording: completed, with a stored model list and main
    // model. A row sets just what departs from that, plus the edit and the expected answers.
    struct Case {
        const char* what;
        QString status = QStringLiteral("completed");
        bool storedList = true;
        bool storedPrimary = true;
        std::function<void(Values&)> edit;
        bool retranscription, summary, prompt;
    };
    // Model list, main model and spoken language lead to a new transcription; summary language,
    // kind and summary model lead to a new summary. The prompt needs one of these and a completed
    // recording: the last two rows need work done but must not ask.
    const QList<Case> cases{
        {.what = "no change", .edit = [](Values&) {}, .retranscription = false, .summary = false, .prompt = false},
        // The sheet's "Fertig" stands in the default models for an empty list.
        {.what = "no stored list", .storedList = false, .edit = [](Values& v) { v.models = records::models::defaultTranscriptionModels(); },
         .retranscription = true, .summary = false, .prompt = true},
        {.what = "no stored main model", .storedPrimary = false, .edit = [](Values&) {}, .retranscription = true, .summary = false, .prompt = true},
        {.what = "empty reasoning choice, none stored",
         .edit = [](Values& v) { v.summaryReasoningEffortOverride = QString(); },
         .retranscription = false, .summary = false, .prompt = false},
        {.what = "summary language only", .edit = [](Values& v) { v.summaryLanguage = QStringLiteral("en"); },
         .retranscription = false, .summary = true, .prompt = true},
        {.what = "kind only", .edit = [](Values& v) { v.kindID = QStringLiteral("interview"); },
         .retranscription = false, .summary = true, .prompt = true},
        {.what = "model override", .edit = [](Values& v) { v.summaryModelOverride = QStringLiteral("openai::gpt-5"); },
         .retranscription = false, .summary = true, .prompt = true},
        {.what = "audio language and kind", .edit = [](Values& v) {
             // Two edits in one go, one of each sort, so both flags have to be set together
             // instead of one hiding the other.
             v.audioLanguage = QStringLiteral("en");
             v.kindID = QStringLiteral("interview");
         },
         .retranscription = true, .summary = true, .prompt = true},
        {.what = "still processing", .status = QStringLiteral("processing"),
         .edit = [](Values& v) { v.audioLanguage = QStringLiteral("en"); }, .retranscription = true, .summary = false, .prompt = false},
        {.what = "failed", .status = QStringLiteral("failed"),
         .edit = [](Values& v) { v.summaryLanguage = QStringLiteral("en"); }, .retranscription = false, .summary = true, .prompt = false},
    };
    for (const Case& c : cases) {
        // A fresh recording for each row, so what an earlier row applied cannot make a later
        // change look like none.
        const QUuid id = add({.status = c.status});
        {
            auto r = store->recording(id);
            ASSERT_TRUE(r);
            // Leaving these out is what the second and third rows test: without a stored value,
            // applying the sheet counts as a change even though the person edited nothing that
            // differs from the defaults.
            if (c.storedList)
                r->setTranscriptionModelsJSON(*store::LibraryStore::encodeTranscriptionModelsJSON({{whisper, QStringLiteral("de"), true}}));
            if (c.storedPrimary) r->setPrimaryTranscriptionModel(whisper);
            ASSERT_TRUE(store->save().ok());
        }
        auto& s = makeState(id);
        s.appear();
        s.captureSettings().openCaptureSettings();
        // Starts from what the sheet loaded, so after the row's edit everything else equals the
        // opened values.
        Values values = s.state().captureSettings;
        c.edit(values);
        s.captureSettings().setCaptureSettings(values);
        const qint64 revision = s.state().detailRevision;
        // Applying succeeds even without a change; a failure stops here, as the flags would mean
        // nothing.
        ASSERT_TRUE(s.captureSettings().applyCaptureSettings()) << c.what;
        EXPECT_EQ(s.state().captureSettingsFlags, (ui::detail::ReprocessFlags{c.retranscription, c.summary})) << c.what;
        EXPECT_EQ(s.state().showingCaptureSettingsReprocessPrompt, c.prompt) << c.what;
        EXPECT_EQ(s.state().detailRevision, revision + 1) << c.what << ": the detail loads again in every case";
        const auto stored = store->recordingDetail(id, true);
        // A recording without a stored kind counts as "general".
        EXPECT_EQ(stored->recording_kind.value_or(QStringLiteral("general")), values.kindID) << c.what;
        // The fallback to an empty list covers a recording that has no stored models.
        for (const auto& m : stored->transcription_models.value_or(QList<records::TranscriptionModelSelectionPayload>{}))
            EXPECT_EQ(m.language, values.audioLanguage) << c.what << ": every entry carries the spoken language";
    }
}

// The processing queue as the store's operations find it, keeping what was queued.
class RecordingQueue : public library::ProcessingQueue {
public:
    using ProcessingQueue::ProcessingQueue;
    // Records the id and starts nothing, so a test can read the request while the recording stays
    // as the operation left it. isScheduled answers from the same list, so a queued recording is
    // reported as scheduled.
    void enqueue(const QUuid& id) override { queued << id; }
    void requeue(const QList<QUuid>&) override {}
    bool isScheduled(const QUuid& id) const override { return queued.contains(id); }
    void cancel(const QSet<QUuid>&) override {}
    bool isRunning() const override { return false; }
    QList<QUuid> queued;
};

TEST_F(DetailTest, ReprocessKeepsOnlyKnownModelsAndQueuesTheTrack) {
    // Set up before reprocess is called, so the id queued there ends up in this list.
    auto* queue = new RecordingQueue(store.get());
    const QUuid id = add({.status = QStringLiteral("completed")});
    {
        auto r = store->recording(id);
        // The stored list holds one model the program does not know, and the stored main model is
        // another id. Both are there to see what reprocess keeps.
        r->setTranscriptionModelsJSON(*store::LibraryStore::encodeTranscriptionModelsJSON({{QStringLiteral("gibt-es-nicht"), QStringLiteral("de"), true}}));
        r->setPrimaryTranscriptionModel(QStringLiteral("alt"));
        ASSERT_TRUE(store->save().ok());
    }
    auto& s = makeState(id);
    s.appear();
    // The loaded list drops the unknown model; the person switches it on again by its id.
    s.captureSettings().setTranscriptionModelEnabled(QStringLiteral("gibt-es-nicht"), true);
    // Everything else is switched off, leaving the unknown id as the one enabled choice. That gets
    // past the check for an empty selection and reaches the filter for known models.
    for (const auto& m : s.state().transcriptionSelections)
        if (m.modelID != QLatin1String("gibt-es-nicht")) s.captureSettings().setTranscriptionModelEnabled(m.modelID, false);
    s.captureSettings().reprocess(id);
    EXPECT_TRUE(s.state().isRetranscribing);
    EXPECT_EQ(s.state().transcriptionMessage, QStringLiteral("Verarbeitung wird gestartet …"));
    const auto r = store->recording(id);
    // The track is queued exactly once, although the chosen model was unknown.
    EXPECT_EQ(queue->queued, QList<QUuid>{id});
    EXPECT_EQ(r->primaryTranscriptionModel(), QStringLiteral("alt")) << "no primary among the known models: the stored one stays";
    // Read again from the store, since the rule concerns what was saved for the run and not what
    // the state still shows.
    const auto stored = store->recordingDetail(id, true);
    for (const auto& m : stored->transcription_models.value_or(QList<records::TranscriptionModelSelectionPayload>{}))
        EXPECT_TRUE(records::models::knownModelIDs().contains(m.modelID)) << m.modelID.toStdString();
    // The starting message and the busy flag last one second on the test clock, then give way to
    // the final message.
    advance(1000ms);
    EXPECT_FALSE(s.state().isRetranscribing);
    EXPECT_EQ(s.state().transcriptionMessage, QStringLiteral("Verarbeitung gestartet."));
}

TEST_F(DetailTest, ReprocessWithoutModelsOnlySaysSo) {
    const QUuid id = add({});
    auto& s = makeState(id);
    s.appear();
    // An empty selection is refused before the run begins: the busy flag stays down and the
    // message tells the person what to switch on.
    for (const auto& m : s.state().transcriptionSelections) s.captureSettings().setTranscriptionModelEnabled(m.modelID, false);
    s.captureSettings().reprocess(id);
    EXPECT_EQ(s.state().transcriptionMessage, QStringLiteral("Mindestens ein Transkriptionsmodell muss aktiviert sein."));
    EXPECT_FALSE(s.state().isRetranscribing);
}

TEST_F(DetailTest, SectionsLoadTheFullDetailOutsideTheSummary) {
    const QUuid id = add({});
    auto& s = makeState(id);
    s.appear();
    EXPECT_FALSE(s.state().didLoadFullDetail) << "the summary needs only the light detail";
    // Taken after the first load, so the differences below count what selecting a section adds.
    const int loads = s.counters().detailLoads;
    s.selectSection(ui::detail::section::summary);
    // Selecting the summary, for which the light detail is enough, must not read the store again.
    EXPECT_EQ(s.counters().detailLoads, loads);
    s.selectSection(ui::detail::section::chat);
    // The chat needs the full detail, so this switch costs one load, and the state remembers that
    // it now has it.
    EXPECT_EQ(s.counters().detailLoads, loads + 1);
    EXPECT_TRUE(s.state().didLoadFullDetail);
}

}  // namespace

namespace {

// The speech models chosen for the next transcription are the person's until the run starts: a
// reload (the processing watch, a save elsewhere) keeps them; without a choice they follow the store.
TEST_F(DetailTest, AChoiceOfSpeechModelsNotYetUsedOutlastsAReload) {
    const QUuid id = add({});
    auto& s = makeState(id);
    s.appear();
    const QString parakeet = QString::fromLatin1(records::models::kParakeetMultilingual);
    // A model that is missing from the list counts as switched off, so the helper gives an answer
    // either way.
    const auto enabledOf = [&](const QString& model) {
        for (const auto& e : s.state().transcriptionSelections)
            if (e.modelID == model) return e.enabled;
        return false;
    };
    const bool before = enabledOf(parakeet);
    // Flips whatever the default is, so the choice always differs from the store's and a reload
    // that overwrote it would be seen.
    s.captureSettings().setTranscriptionModelEnabled(parakeet, !before);
    ASSERT_EQ(enabledOf(parakeet), !before);
    // Two different causes of a reload: a raised revision, and a title changed in the store past
    // this state.
    s.raiseDetailRevision();
    ASSERT_TRUE(library::setTitle(*store, id, QStringLiteral("Anderswo benannt")));
    settle();
    EXPECT_EQ(enabledOf(parakeet), !before) << "the choice stays through the reloads";
    // Shows that the reload really happened; without it the surviving choice above would prove
    // nothing. The title had no edit of its own waiting, so it takes the stored value.
    EXPECT_EQ(s.state().titleDraft, QStringLiteral("Anderswo benannt")) << "while the title follows the store";
}

}  // namespace
