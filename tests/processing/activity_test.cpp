// The activity feed and the stage items of one recording, on a real store file: what each stage
// shows from the recording's processing fields and its log, the window of 24 hours, the phone's
// items kept across a restart, and the session's combined status.

#include "common/testing.h"
#include "processing/activity_feed.h"
#include "processing/activity_timeline.h"
#include "records/model_choice.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/uuid.h"

#include <gtest/gtest.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::ActivityItem;
using records::ProcessingLogEntry;
using records::ProcessingPhase;
using records::ProcessingSnapshot;
using records::RecordingStatus;
using records::YouTubeImportJob;

// GoogleTest looks for PrintTo in the namespace of the printed type, which for QString is the
// global one, so it has to stand outside the unnamed namespace below. It makes failed comparisons
// show readable text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kModelA = QStringLiteral("corvanel:openai_whisper-large-v3-v20240930");
const QString kModelB = QStringLiteral("ripplevox:parakeet-v3-multilingual");
// A fixed present moment: the feed functions take the time as an argument, so ages and the 24-hour
// window come out the same on each run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);

// Larger arguments lie further back, so ago(900) is before ago(800). Test logs are listed with
// falling numbers to be in time order.
QDateTime ago(qint64 seconds) { return kNow.addSecs(-seconds); }

ProcessingLogEntry entry(qint64 secondsAgo, const QString& phase, const QString& message, const std::optional<QString>& modelID = std::nullopt,
                         const QString& severity = QStringLiteral("info")) {
    // The model is set afterwards, because store::processingLogEntry is called without one;
    // entries of speaker recognition and summary leave it unset.
    ProcessingLogEntry e = store::processingLogEntry(ago(secondsAgo), phase, message, severity);
    e.modelID = modelID;
    return e;
}

class Activity : public ::testing::Test {
protected:
    void SetUp() override {
        // The phone's items live in the shared settings and not in the temporary data folder, so
        // those of an earlier test have to be removed separately.
        platform::Settings::shared().remove(QString::fromLatin1(records::activity::kPairedPhoneActivitiesKey));
        // The folder must be redirected before the store is opened; otherwise openContainer()
        // would go to the regular data folder.
        platform::paths::overrideAppDataFolder(m_data.path());
        ASSERT_TRUE(platform::paths::ensureAppDataFolder().ok());
        openStore();
    }
    void TearDown() override {
        // The store goes first, while the temporary folder it was opened in still exists.
        store.reset();
        platform::paths::overrideAppDataFolder(QString());
    }
    void openStore() {
        // The old store is released before the container is opened again. Called in the middle of
        // a test, this stands for a restart of the application: what is read afterwards comes from
        // what was stored.
        store.reset();
        auto c = store::openContainer();
        ASSERT_TRUE(c.ok());
        store = std::make_unique<LibraryStore>(*c);
    }
    // A recording with the run's fields; `models` is the selection column.
    RecordingEntity add(const QString& status, const QString& phase, const QList<ProcessingLogEntry>& log = {},
                        const QString& models = QString(), const std::optional<QUuid>& session = std::nullopt) {
        const QUuid id = platform::uuid::make();
        // The recording begins two hours before kNow and its run starts one hour before it, so a
        // test can tell from ago(3600) that an item took its time from the run.
        RecordingEntity r(id, session, ago(7200), std::nullopt, platform::uuid::toText(id) + QStringLiteral(".m4a"), std::nullopt,
                          QStringLiteral("mac"), QStringLiteral("Kundentermin"));
        r.setStatus(status);
        r.setProcessingPhase(phase);
        r.setProcessingRunID(platform::uuid::make());
        r.setProcessingStartedAt(ago(3600));
        // A null string leaves the selection column unset, which is a different case from a
        // selection that cannot be read.
        if (!models.isNull()) r.setTranscriptionModelsJSON(models);
        r.setProcessingLogJSON(*LibraryStore::encodeProcessingLogJSON(log));
        EXPECT_TRUE(store->context().insert(r));
        // Saved at once. Tests go on changing the returned entity, and save again where the feed
        // or the status is read through the store.
        EXPECT_TRUE(store->save().ok());
        return r;
    }
    static QString twoModels() {
        // Three entries with two enabled: "x:off" must not lead to a transcription item. %1 and %2
        // are filled by one two-argument arg() call, so a percent sign in a model id would not be
        // replaced again.
        return QStringLiteral(R"([{"modelID":"%1","language":"de","enabled":true},{"modelID":"x:off","enabled":false},{"modelID":"%2","enabled":true}])")
            .arg(kModelA, kModelB);
    }
    // The second argument is the cutoff, 24 hours before kNow; runs that ended earlier give an
    // empty list.
    QList<ActivityItem> items(const RecordingEntity& r) { return processing::activityTimeline(r, ago(86'400), kNow); }
    static const ActivityItem* kind(const QList<ActivityItem>& items, const QString& k, int nth = 0) {
        for (const auto& a : items) {
            // nth is counted down on matching items only, since && skips the right side for other
            // kinds. The pointer leads into the caller's list, so that list must outlive it; null
            // means there are fewer matches than asked for.
            if (a.kind == k && nth-- == 0) return &a;
        }
        return nullptr;
    }
    static QStringList kinds(const QList<ActivityItem>& items) {
        QStringList out;
        for (const auto& a : items) out << a.kind + QLatin1Char('=') + a.state;
        return out;
    }
    // A phone item that started ten seconds before its last update. The now parameter lets a test
    // use the real clock instead of kNow.
    static ActivityItem phoneItem(const QString& id, const QString& state, qint64 updatedSecondsAgo, const QDateTime& now = kNow) {
        ActivityItem a;
        a.id = id;
        a.title = QStringLiteral("Upload ") + id;
        a.kind = QStringLiteral("upload");
        a.state = state;
        a.phase = QStringLiteral("uploading");
        a.startedAt = now.addSecs(-updatedSecondsAgo - 10);
        a.updatedAt = now.addSecs(-updatedSecondsAgo);
        // The source has to be the phone: pairedPhoneActivities drops items from another device.
        a.sourceDevice = QStringLiteral("iphone");
        return a;
    }

    // Declared before the store, so it is destroyed after it; the folder outlasts the store even
    // without TearDown.
    testing_support::TempFolder m_data;
    std::unique_ptr<LibraryStore> store;
};

}  // namespace

TEST(ModelDisplayNames, TableAndFallbacks) {
    // Ids must match exactly: a capital C or a leading space makes a known id unknown, and an
    // unknown id is shown as it is. The empty id is the exception and gets a model's name.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("parakeet-pro:nvidia_parakeet-v3"), QStringLiteral("Parakeet V3")},
        {QStringLiteral("ripplevox:parakeet-v3-multilingual"), QStringLiteral("Parakeet v3 (mehrsprachig, Ripplevox/ggml)")},
        {QStringLiteral("ripplevox:parakeet-primeline-de"), QStringLiteral("Parakeet v3 · Deutsch (Primeline-Fine-Tune)")},
        {QStringLiteral("corvanel:openai_whisper-large-v3-v20240930"), QStringLiteral("Whisper Large v3")},
        {QStringLiteral("corvanel:openai_whisper-large-v3-v20240930_turbo"), QStringLiteral("Whisper Large v3 Turbo")},
        {QStringLiteral("whisper:tiny"), QStringLiteral("whisper:tiny")},
        {QString(), QStringLiteral("Whisper Large v3")},
        {QStringLiteral("Corvanel:openai_whisper-large-v3-v20240930"), QStringLiteral("Corvanel:openai_whisper-large-v3-v20240930")},
        {QStringLiteral(" ripplevox:parakeet-v3-multilingual"), QStringLiteral(" ripplevox:parakeet-v3-multilingual")},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(records::models::modelDisplayName(id), name) << id.toStdString();
}

TEST_F(Activity, OnlyWaitingRunningAndRecentlyEndedRunsShow) {
    // Builds a run with a summary log, sets its end and returns how many items it shows. The end
    // is set after add(), so each call differs in status and age alone.
    auto ended = [&](const QString& status, qint64 secondsAgo) {
        auto r = add(status, status, {entry(secondsAgo + 60, ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung erstellt."))});
        r.setProcessingEndedAt(ago(secondsAgo));
        return items(r).size();
    };
    // 25 hours lie outside the window and 23 inside. The failed run below ends exactly 86,400
    // seconds back, on the cutoff, which still counts.
    EXPECT_EQ(ended(RecordingStatus::completed, 25 * 3600), 0u);
    EXPECT_GT(ended(RecordingStatus::completed, 23 * 3600), 0u);
    EXPECT_GT(ended(RecordingStatus::failed, 86'400), 0u) << "the cutoff itself is inside the window";
    EXPECT_EQ(ended(QStringLiteral("imported"), 60), 0u) << "only completed and failed runs end";
    // With no end time there is nothing to hold against the window, so the finished run does not
    // show.
    auto withoutEnd = add(RecordingStatus::completed, ProcessingPhase::completed);
    EXPECT_TRUE(items(withoutEnd).isEmpty());
    auto old = add(RecordingStatus::processing, ProcessingPhase::summarizing);
    old.setProcessingStartedAt(ago(10 * 86'400));
    EXPECT_FALSE(items(old).isEmpty()) << "a running recording shows however old";
}

TEST_F(Activity, AWaitingRecordingShowsEveryStageQueued) {
    // Both states mean waiting: an uploaded recording is listed just like a queued one.
    for (const QString& status : {RecordingStatus::queued, RecordingStatus::uploaded}) {
        auto r = add(status, ProcessingPhase::queued, {}, twoModels());
        // The summary's model appears in its item exactly as stored, whereas transcription ids are
        // turned into display names.
        r.setCodexModel(QStringLiteral("openai::gpt-5"));
        const auto list = items(r);
        EXPECT_EQ(kinds(list), (QStringList{"transcription=queued", "transcription=queued", "speakerRecognition=queued", "summary=queued"}));
        for (const auto& a : list) {
            EXPECT_FALSE(a.progressCurrent.has_value()) << a.id.toStdString();
            EXPECT_FALSE(a.progressTotal.has_value());
            EXPECT_FALSE(a.message.has_value());
            // The log is empty, so both times fall back to the start of the run.
            EXPECT_EQ(a.startedAt, ago(3600));
            EXPECT_EQ(a.updatedAt, ago(3600));
            EXPECT_EQ(a.recordingID, r.id());
            EXPECT_EQ(a.title, QStringLiteral("Kundentermin"));
            EXPECT_EQ(a.sourceDevice, QStringLiteral("mac"));
        }
        // Item ids are built from recording, run and stage, with the model id added for
        // transcriptions. The run id keeps a repeated run from reusing the ids of the one before,
        // and the model id separates the two transcription items.
        const QString run = platform::uuid::toText(r.id()) + QLatin1Char(':') + platform::uuid::toText(*r.processingRunID());
        EXPECT_EQ(list[0].id, run + QStringLiteral(":transcription:") + kModelA);
        EXPECT_EQ(list[0].model, QStringLiteral("Whisper Large v3"));
        EXPECT_EQ(list[1].id, run + QStringLiteral(":transcription:") + kModelB);
        EXPECT_EQ(list[2].id, run + QStringLiteral(":diarization"));
        EXPECT_EQ(list[2].model, QStringLiteral("Sprechererkennung"));
        EXPECT_EQ(list[3].id, run + QStringLiteral(":summary"));
        EXPECT_EQ(list[3].model, QStringLiteral("openai::gpt-5"));
    }
}

TEST_F(Activity, TheRunningModelShowsItsShareOfTheProgress) {
    const QList<ProcessingLogEntry> log{
        entry(600, ProcessingPhase::transcribing, QStringLiteral("Transkription mit Whisper Large v3 gestartet."), kModelA),
        entry(500, ProcessingPhase::transcribing, QStringLiteral("Whisper Large v3: 50 %."), kModelA, QStringLiteral("progress")),
        entry(400, ProcessingPhase::transcribing, QStringLiteral("Transkription abgeschlossen: Whisper Large v3."), kModelA),
        entry(390, ProcessingPhase::transcribing, QStringLiteral("Transkription mit Parakeet gestartet."), kModelB),
        entry(30, ProcessingPhase::transcribing, QStringLiteral("Parakeet: 37 %."), kModelB, QStringLiteral("progress")),
    };
    auto r = add(RecordingStatus::processing, ProcessingPhase::transcribing, log, twoModels());
    r.setProcessingModel(kModelB);
    // The run counts all models in one number: two models at 100 each make 200.
    r.setProcessingTotal(200);
    struct Case {
        qint64 current;
        qint64 shownForB;
    };
    // Model B is second, so its share is the current value minus 100, kept within 0 to 100: 137
    // gives 37, 50 would be -50 and gives 0, and 350 would be 250 and gives 100.
    for (const Case c : {Case{137, 37}, Case{50, 0}, Case{100, 0}, Case{350, 100}}) {
        r.setProcessingCurrent(c.current);
        // The list is held in a local because kind() returns pointers into it.
        const auto list = items(r);
        const ActivityItem* a = kind(list, QStringLiteral("transcription"), 0);
        const ActivityItem* b = kind(list, QStringLiteral("transcription"), 1);
        ASSERT_TRUE(a && b);
        // A is finished by its log entry, whatever the run's counter says: with current at 50 it
        // still shows 100 of 100.
        EXPECT_EQ(a->state, QStringLiteral("completed"));
        EXPECT_EQ(a->progressCurrent, 100);
        EXPECT_EQ(a->progressTotal, 100);
        EXPECT_EQ(a->startedAt, ago(600));
        EXPECT_EQ(a->updatedAt, ago(400));
        EXPECT_FALSE(a->message.has_value());
        EXPECT_EQ(b->state, QStringLiteral("running"));
        EXPECT_EQ(b->progressCurrent, c.shownForB) << c.current;
        EXPECT_EQ(b->progressTotal, 100);
        EXPECT_EQ(b->message, QStringLiteral("Transkription mit Parakeet v3 (mehrsprachig, Ripplevox/ggml)"));
        // B starts with its own log entry, not with the run.
        EXPECT_EQ(b->startedAt, ago(390));
        EXPECT_EQ(b->updatedAt, ago(30)) << "the running model is as fresh as the log";
    }
    EXPECT_EQ(kinds(items(r)).size(), 2) << "later stages show once the run has reached them";

    // With a total of 0 the share is left out, while the item still names 100 as its end.
    r.setProcessingTotal(0);
    const auto noTotal = items(r);
    EXPECT_FALSE(noTotal[1].progressCurrent.has_value()) << "no total: no share to show";
    EXPECT_EQ(noTotal[1].progressTotal, 100);
}

TEST_F(Activity, StagesOfFailedAndFinishedRuns) {
    const QString failure = QStringLiteral("Die Sprechererkennung ist fehlgeschlagen.");
    // The common beginning of most runs below: one model started at 900 and finished at 800
    // seconds before kNow. Later entries are appended with smaller numbers.
    const auto transcribed = QList<ProcessingLogEntry>{
        entry(900, ProcessingPhase::transcribing, QStringLiteral("Transkription mit Whisper gestartet."), kModelA),
        entry(800, ProcessingPhase::transcribing, QStringLiteral("Transkription abgeschlossen."), kModelA),
    };
    const QString oneModel = QStringLiteral(R"([{"modelID":"%1","enabled":true}])").arg(kModelA);

    // Failed in speaker recognition: the stages before keep their state, the stage that did not
    // finish shows the failure with the run's message (not "completed", and no second item).
    auto inSpeakers = add(RecordingStatus::failed, ProcessingPhase::failed,
                          transcribed + QList<ProcessingLogEntry>{entry(700, ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung gestartet."))},
                          oneModel);
    inSpeakers.setErrorMessage(failure);
    // The run names the stage it failed in as its model here. The item is still recognised by the
    // log's phase, as beforeStages shows: the same name with an empty log gives no speaker item.
    inSpeakers.setProcessingModel(QStringLiteral("Sprechererkennung"));
    inSpeakers.setProcessingEndedAt(ago(650));
    auto list = items(inSpeakers);
    // The start entry without a matching end marks the stage that failed. No summary item follows,
    // because the log has no entry of that phase.
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "speakerRecognition=failed"}));
    EXPECT_EQ(list[1].updatedAt, ago(700)) << "no done entry: the start entry's time";
    EXPECT_FALSE(list[1].progressCurrent.has_value());
    EXPECT_EQ(list[1].errorMessage, failure);
    EXPECT_FALSE(list[0].errorMessage.has_value());

    // Failed while transcribing the second model: the first is done, the second failed, and a
    // failed summary that never started does not show.
    const QString twoModels = QStringLiteral(R"([{"modelID":"%1","enabled":true},{"modelID":"%2","enabled":true}])").arg(kModelA, kModelB);
    // The local twoModels hides the fixture's function of that name and holds just the two enabled
    // models.
    auto inSecondModel = add(RecordingStatus::failed, ProcessingPhase::failed,
                             transcribed + QList<ProcessingLogEntry>{entry(700, ProcessingPhase::transcribing,
                                                                           QStringLiteral("Transkription mit Whisper gestartet."), kModelB)},
                             twoModels);
    inSecondModel.setErrorMessage(QStringLiteral("Modell nicht lesbar."));
    inSecondModel.setProcessingEndedAt(ago(650));
    list = items(inSecondModel);
    // The failure is tied to the model whose start entry has no end entry. Model A keeps its
    // completed state and the run's message goes to B alone.
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "transcription=failed"}));
    EXPECT_EQ(list[1].errorMessage, QStringLiteral("Modell nicht lesbar."));
    // A failed transcription has no progress total, unlike a running one, which shows 100.
    EXPECT_FALSE(list[1].progressTotal.has_value());

    // A failure before any stage logged anything: the run's own item tells.
    auto beforeStages = add(RecordingStatus::failed, ProcessingPhase::failed, {}, oneModel);
    beforeStages.setErrorMessage(failure);
    beforeStages.setProcessingModel(QStringLiteral("Sprechererkennung"));
    beforeStages.setProcessingEndedAt(ago(650));
    list = items(beforeStages);
    // ASSERT, because the lines below read list[0]. The selected model gets no item: without a log
    // entry nothing shows that its transcription ever began.
    ASSERT_EQ(kinds(list), (QStringList{"processing=failed"}));
    EXPECT_EQ(list[0].errorMessage, failure);
    EXPECT_EQ(list[0].phase, ProcessingPhase::failed);
    EXPECT_EQ(list[0].model, QStringLiteral("Sprechererkennung"));
    EXPECT_EQ(list[0].updatedAt, ago(650));
    // The id ends in a stage name of its own, so the fallback item cannot share an id with a
    // stage's item.
    EXPECT_TRUE(list[0].id.endsWith(QStringLiteral(":processing")));

    // The summary logged its error, then the run failed: the summary item is the failure.
    auto inSummary = add(RecordingStatus::failed, ProcessingPhase::failed,
                         transcribed + QList<ProcessingLogEntry>{
                                           entry(600, ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung gestartet.")),
                                           entry(500, ProcessingPhase::summarizing, QStringLiteral("Zeitüberschreitung."), std::nullopt, QStringLiteral("error")),
                                       },
                         oneModel);
    inSummary.setProcessingEndedAt(ago(400));
    list = items(inSummary);
    // There is no speaker recognition in this log, so the list goes from transcription straight to
    // summary.
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "summary=failed"}));
    // No message is set on the run; the text comes from the error entry, and so does the time, 500
    // seconds back instead of the run's end at 400.
    EXPECT_EQ(list[1].errorMessage, QStringLiteral("Zeitüberschreitung."));
    EXPECT_EQ(list[1].updatedAt, ago(500));

    // Both summaries failed and the run completed: the last entry is the error.
    auto bothFailed = add(RecordingStatus::completed, ProcessingPhase::completed,
                          transcribed + QList<ProcessingLogEntry>{
                                            entry(600, ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung gestartet.")),
                                            entry(550, ProcessingPhase::summarizing, QStringLiteral("Erster Fehler."), std::nullopt, QStringLiteral("error")),
                                            entry(500, ProcessingPhase::summarizing, QStringLiteral("Zweiter Fehler."), std::nullopt, QStringLiteral("error")),
                                        },
                          oneModel);
    bothFailed.setProcessingEndedAt(ago(450));
    list = items(bothFailed);
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "summary=failed"}));
    // With two error entries the later one gives message and time, while the start stays with the
    // start entry at 600.
    EXPECT_EQ(list[1].errorMessage, QStringLiteral("Zweiter Fehler."));
    EXPECT_EQ(list[1].updatedAt, ago(500));
    EXPECT_EQ(list[1].startedAt, ago(600));

    // A fallback summary after the failed structured one; the words are matched without case.
    auto fallback = add(RecordingStatus::completed, ProcessingPhase::completed,
                        transcribed + QList<ProcessingLogEntry>{
                                          entry(600, ProcessingPhase::summarizing, QStringLiteral("ZUSAMMENFASSUNG GESTARTET.")),
                                          entry(550, ProcessingPhase::summarizing, QStringLiteral("Strukturiert fehlgeschlagen."), std::nullopt,
                                                QStringLiteral("error")),
                                          entry(500, ProcessingPhase::summarizing, QStringLiteral("Markdown-Zusammenfassung ERSTELLT.")),
                                      },
                        oneModel);
    fallback.setProcessingEndedAt(ago(450));
    list = items(fallback);
    // The entry at 500 reports a written summary after the error at 550, so the stage counts as
    // completed. The error text is kept, which means a set errorMessage does not by itself mark an
    // item as failed.
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "summary=completed"}));
    EXPECT_EQ(list[1].errorMessage, QStringLiteral("Strukturiert fehlgeschlagen."));
    EXPECT_EQ(list[1].updatedAt, ago(500));
    EXPECT_EQ(list[1].startedAt, ago(600));

    // An error entry saying "erstellt" is no done entry; a skipped summary is done.
    auto skipped = add(RecordingStatus::completed, ProcessingPhase::completed,
                       {entry(500, ProcessingPhase::summarizing, QStringLiteral("Zusammenfassung übersprungen."))}, oneModel);
    skipped.setProcessingEndedAt(ago(450));
    // A model is selected, but the log has no transcription entry, so a finished run shows no
    // transcription item for it.
    EXPECT_EQ(kinds(items(skipped)), (QStringList{"summary=completed"})) << "no transcription entry with a model: no model items";
    auto errorSaysWritten = add(RecordingStatus::completed, ProcessingPhase::completed,
                                {entry(500, ProcessingPhase::summarizing, QStringLiteral("Nicht erstellt."), std::nullopt, QStringLiteral("error"))});
    errorSaysWritten.setProcessingEndedAt(ago(450));
    // The severity outweighs the wording: "Nicht erstellt." contains the word that marks a written
    // summary, but it is an error entry.
    EXPECT_EQ(kinds(items(errorSaysWritten)), (QStringList{"summary=failed"}));
}

TEST_F(Activity, RunningSpeakerRecognitionAndSummary) {
    const QString oneModel = QStringLiteral(R"([{"modelID":"%1","enabled":true}])").arg(kModelA);
    auto r = add(RecordingStatus::processing, ProcessingPhase::diarizing,
                 {entry(900, ProcessingPhase::transcribing, QStringLiteral("Transkription abgeschlossen."), kModelA),
                  entry(800, ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung gestartet."))},
                 oneModel);
    r.setProcessingCurrent(40);
    r.setProcessingTotal(100);
    auto list = items(r);
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "speakerRecognition=running"}));
    // The log has the end of the transcription without its beginning, so the start falls back to
    // the run's, 3600 seconds back, before the entry at 900.
    EXPECT_EQ(list[0].startedAt, ago(3600)) << "no start entry: the run's start";
    // Speaker recognition shows current and total as they are; the subtraction per model applies
    // to transcription.
    EXPECT_EQ(list[1].progressCurrent, 40);
    EXPECT_EQ(list[1].progressTotal, 100);
    EXPECT_EQ(list[1].startedAt, ago(800));

    // The same run moves on to its last stage. Phase and log change together, since the phase
    // decides what is running and the log what is finished.
    r.setProcessingPhase(ProcessingPhase::summarizing);
    r.setCodexModel(std::nullopt);
    auto log = store::processingLog(r);
    log.append(entry(100, ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung abgeschlossen.")));
    // The log is a JSON column: processingLog() gives a list, and the appended entry counts once
    // it has been encoded and set again.
    r.setProcessingLogJSON(*LibraryStore::encodeProcessingLogJSON(log));
    list = items(r);
    EXPECT_EQ(kinds(list), (QStringList{"transcription=completed", "speakerRecognition=completed", "summary=running"}));
    EXPECT_EQ(list[2].message, QStringLiteral("Zusammenfassung wird erstellt"));
    // The summary has no log entry yet and the newest line is 100 seconds old; the running item
    // nevertheless carries the present moment.
    EXPECT_EQ(list[2].updatedAt, kNow);
    EXPECT_FALSE(list[2].model.has_value());
    // Current and total still hold 40 and 100 from the stage before. They must not be shown as the
    // summary's progress.
    EXPECT_FALSE(list[2].progressCurrent.has_value());
}

TEST_F(Activity, NamesRunKeysAndTheModelsOfARecordingWithoutSelection) {
    auto r = add(RecordingStatus::queued, ProcessingPhase::queued);
    // A title of nothing but white space counts as none and is replaced by a general name.
    r.setTitle(QStringLiteral(" \n\t "));
    // Without a run id the ids carry "current" in its place, so they keep the same number of
    // parts.
    r.setProcessingRunID(std::nullopt);
    r.setPrimaryTranscriptionModel(kModelA);
    auto list = items(r);
    // One transcription, speaker recognition and summary. With no selection stored, the
    // recording's primary model is the single one to transcribe with.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].title, QStringLiteral("Aufnahme"));
    EXPECT_EQ(list[0].id, platform::uuid::toText(r.id()) + QStringLiteral(":current:transcription:") + kModelA);
    EXPECT_EQ(list[2].id, platform::uuid::toText(r.id()) + QStringLiteral(":current:summary"));

    // A primary model outside the catalogue and no selection: the default selection.
    r.setPrimaryTranscriptionModel(QStringLiteral("whisper:tiny"));
    // The text is not JSON. It must neither fail nor empty the list; the first item then belongs
    // to kModelB.
    r.setTranscriptionModelsJSON(QStringLiteral("kaputt"));
    list = items(r);
    EXPECT_EQ(list[0].id, platform::uuid::toText(r.id()) + QStringLiteral(":current:transcription:") + kModelB);
}

TEST_F(Activity, FeedJoinsPhoneRecordingsAndImportsActiveFirst) {
    auto running = add(RecordingStatus::processing, ProcessingPhase::diarizing,
                       {entry(60, ProcessingPhase::diarizing, QStringLiteral("Sprechererkennung gestartet."))});
    auto trashed = add(RecordingStatus::queued, ProcessingPhase::queued);
    trashed.setLifecycleState(QStringLiteral("trashed"));
    // The feed reads recordings through the store, so the move to the trash is saved first.
    ASSERT_TRUE(store->save().ok());

    processing::pairedPhoneActivities(*store, {phoneItem(QStringLiteral("w"), QStringLiteral("waiting"), 3600),
                                               phoneItem(QStringLiteral("c"), QStringLiteral("completed"), 60)},
                                      kNow);
    YouTubeImportJob downloading;
    downloading.id = platform::uuid::make();
    downloading.state = YouTubeImportJob::State::downloading;
    downloading.message = QStringLiteral("Lädt …");
    // Thirty hours old, outside the window, but still active and therefore listed. Its failed copy
    // below has the same age and is finished, so it has to drop out.
    downloading.createdAt = ago(30 * 3600);
    downloading.updatedAt = ago(30 * 3600);
    YouTubeImportJob failedLongAgo = downloading;
    failedLongAgo.id = platform::uuid::make();
    failedLongAgo.state = YouTubeImportJob::State::failed;

    const auto feed = processing::activityItems(*store, {downloading, failedLongAgo}, kNow);
    QStringList order;
    for (const auto& a : feed) order << a.kind + QLatin1Char('=') + a.state;
    // Active first (latest first among them), then the finished phone item.
    EXPECT_EQ(order.size(), 4) << order.join(QLatin1Char(' ')).toStdString();
    // Four items: speaker recognition (1 minute old), the waiting upload (1 hour) and the running
    // import (30 hours), then the finished upload. That one is also just a minute old, so being
    // active outranks being recent.
    EXPECT_EQ(order.last(), QStringLiteral("upload=completed"));
    EXPECT_TRUE(order.contains(QStringLiteral("upload=waiting")));
    EXPECT_TRUE(order.contains(QStringLiteral("youtubeImport=running")));
    EXPECT_EQ(order.count(QStringLiteral("speakerRecognition=running")), 1);
    // The trashed recording is queued and would otherwise show every stage as waiting.
    for (const auto& a : feed) EXPECT_NE(a.recordingID, trashed.id()) << "the trash has no items";
    // The bound leaves out the last pair on purpose: the finished item at the end is newer than
    // the active import before it, so the order by time holds among the active ones only.
    for (qsizetype i = 1; i + 1 < feed.size(); ++i) EXPECT_GE(feed[i - 1].updatedAt, feed[i].updatedAt);
    EXPECT_EQ(feed[0].recordingID, running.id()) << "updated a minute ago, the latest active item";
}

TEST_F(Activity, PhoneItemsArePersistedMergedAndAgeOut) {
    // The store reads the stored items with the real clock, so this test runs on it.
    const QDateTime now = platform::dates::now();
    processing::pairedPhoneActivities(*store, {phoneItem(QStringLiteral("a"), QStringLiteral("running"), 60, now),
                                               phoneItem(QStringLiteral("b"), QStringLiteral("running"), 23 * 3600, now)},
                                      now);
    // The same id again replaces; a missing one stays; one that is not the phone's is dropped.
    ActivityItem mac = phoneItem(QStringLiteral("m"), QStringLiteral("running"), 10, now);
    // This item differs from an accepted one in its source alone, so the source must be what keeps
    // it out.
    mac.sourceDevice = QStringLiteral("mac");
    processing::pairedPhoneActivities(*store, {phoneItem(QStringLiteral("a"), QStringLiteral("completed"), 5, now), mac}, now);
    // Reads the store anew on each call, so the same lambda serves before and after reopening.
    const auto ids = [&] {
        QStringList out;
        for (const auto& a : store->pairedPhoneItems()) out << a.id + QLatin1Char('=') + a.state;
        return out;
    };
    // The second report did not mention b. A report adds and replaces; absence from it is no
    // reason to delete.
    EXPECT_EQ(ids(), (QStringList{"a=completed", "b=running"}));
    openStore();
    EXPECT_EQ(ids(), (QStringList{"a=completed", "b=running"})) << "kept across a restart";

    // Two hours later an empty report drops the item that is now older than a day, and stores that.
    processing::pairedPhoneActivities(*store, {}, now.addSecs(2 * 3600));
    // At that later time b is 23 + 2 = 25 hours old and goes, while a, updated 5 seconds before
    // now, is about two hours old and stays.
    EXPECT_EQ(ids(), (QStringList{"a=completed"}));
    // Opened once more to show that the removal was written down: otherwise b would come back with
    // the restart.
    openStore();
    EXPECT_EQ(ids(), (QStringList{"a=completed"}));
    const auto feed = processing::activityItems(*store, {}, now);
    // No recordings were added and no imports passed, so the one item must be the phone's.
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_EQ(feed[0].sourceDevice, QStringLiteral("iphone"));
}

TEST_F(Activity, RecordingStatusListAndSessionStatus) {
    // An id that belongs to no recording here; the single recording that carries it forms a
    // session of its own.
    const QUuid session = platform::uuid::make();
    auto owner = add(RecordingStatus::completed, ProcessingPhase::completed);
    // The owner's own id is the session identity; the siblings carry it.
    auto sibling = add(RecordingStatus::processing, ProcessingPhase::summarizing, {}, QString(), owner.id());
    // Set on the sibling alone, so the model in the snapshot shows which track it was taken from.
    sibling.setProcessingModel(QStringLiteral("lmstudio::m"));
    auto waiting = add(RecordingStatus::uploaded, ProcessingPhase::queued, {}, QString(), owner.id());
    auto alone = add(RecordingStatus::failed, ProcessingPhase::failed, {}, QString(), session);
    auto trashed = add(RecordingStatus::completed, ProcessingPhase::completed);
    trashed.setLifecycleState(QStringLiteral("trashed"));
    ASSERT_TRUE(store->save().ok());

    for (const auto& asked : {owner, waiting}) {
        const auto status = processing::processingStatusCounts(*store, asked.id());
        ASSERT_TRUE(status);
        // Of completed, processing and uploaded, processing wins, whichever track is asked for.
        // Phase and model come from the track that is running, not from the one asked.
        EXPECT_EQ(*status, (ProcessingSnapshot{RecordingStatus::processing, ProcessingPhase::summarizing, QStringLiteral("lmstudio::m")}));
    }
    // The owner carries no session id; asked from a sibling, it still belongs to the session.
    owner.setStatus(RecordingStatus::processing);
    owner.setProcessingPhase(ProcessingPhase::diarizing);
    sibling.setStatus(RecordingStatus::completed);
    sibling.setProcessingPhase(ProcessingPhase::completed);
    ASSERT_TRUE(store->save().ok());
    // Now the owner is the running one. It has no model, so the snapshot has none either, although
    // the completed sibling still names one.
    EXPECT_EQ(processing::processingStatusCounts(*store, waiting.id()),
              (ProcessingSnapshot{RecordingStatus::processing, ProcessingPhase::diarizing, std::nullopt}));
    owner.setStatus(RecordingStatus::completed);
    owner.setProcessingPhase(ProcessingPhase::completed);
    ASSERT_TRUE(store->save().ok());
    // Nobody is running: two tracks are completed and one is uploaded, which counts as queued for
    // the session as a whole.
    EXPECT_EQ(processing::processingStatusCounts(*store, owner.id()),
              (ProcessingSnapshot{RecordingStatus::queued, ProcessingPhase::completed, std::nullopt}))
        << "an uploaded track makes the session wait; the phase is the asked one's";
    EXPECT_EQ(processing::processingStatusCounts(*store, alone.id()),
              (ProcessingSnapshot{RecordingStatus::failed, ProcessingPhase::failed, std::nullopt}));
    // A trashed recording and an unknown id both give no status, so the caller cannot tell them
    // apart here.
    EXPECT_FALSE(processing::processingStatusCounts(*store, trashed.id()));
    EXPECT_FALSE(processing::processingStatusCounts(*store, platform::uuid::make()));

    QStringList expected;
    // The trashed recording belongs in this list, unlike in the feed and the status above. Each
    // line is the id and the status joined by a bar.
    for (const auto& r : {owner, sibling, waiting, alone, trashed}) expected << platform::uuid::toText(r.id()) + QLatin1Char('|') + r.status();
    // The ids are random, so the expected order is not known beforehand; sorting the lines as text
    // gives the order the function has to return.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(processing::activityRecordings(*store), expected);
}
