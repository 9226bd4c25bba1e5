// The run's log and the progress the engines report: dropped repeats, the cap, the save throttle
// on a clock moved by hand, the limits of the shown progress, the phase each report belongs to,
// and the log record.

#include "pipeline_fixture.h"

#include "processing/progress.h"

using store::RecordingEntity;

using records::ProcessingLogEntry;
using records::ProcessingPhase;
using records::RecordingStatus;

using namespace pipeline_testing;

namespace {

// The time and the text are fixed, so two entries built with the same arguments agree in
// everything the repeat check looks at, and each case below varies just one of these.
ProcessingLogEntry progressEntry(const QString& phase, std::optional<QString> model, std::optional<qint64> percent,
                                 const QString& severity = QStringLiteral("progress")) {
    ProcessingLogEntry e = store::processingLogEntry(at(0), phase, QStringLiteral("x"), severity);
    e.model = std::move(model);
    e.progressPercent = percent;
    return e;
}

}  // namespace

class Progress : public PipelineTest {
protected:
    void TearDown() override {
        // The clock a test installs may hold a reference to a local variable of that test. An
        // empty function replaces it before the fixture goes down, so no later report reads a
        // variable that no longer exists.
        processing::setProgressClock({});
        PipelineTest::TearDown();
    }
    // A recording as a running job shows it, saved.
    RecordingEntity running(const QString& phase) {
        // Progress is taken only while the status is processing and the phase fits the report, so
        // both are set here. The save at the end leaves the context without changes, which the
        // throttle test needs to tell whether a report saved by itself.
        RecordingEntity r = addRecording();
        r.setStatus(RecordingStatus::processing);
        r.setProcessingPhase(phase);
        save();
        return r;
    }
};

// A progress entry is dropped when the entry before it is also progress and has the same phase,
// model and percent. One difference is enough to let it in, and so is another severity on either
// side.
TEST_F(Progress, ARepeatedProgressEntryIsDroppedAndTheLogKeepsItsNewest400) {
    const struct {
        const char* name;
        ProcessingLogEntry second;
        bool appended;
    } cases[] = {
        {"same phase, model and percent", progressEntry("transcribing", QStringLiteral("Whisper"), 10), false},
        {"both without model and percent", progressEntry("transcribing", std::nullopt, std::nullopt), true},
        {"another percent", progressEntry("transcribing", QStringLiteral("Whisper"), 11), true},
        {"another phase", progressEntry("diarizing", QStringLiteral("Whisper"), 10), true},
        {"another model", progressEntry("transcribing", QStringLiteral("Parakeet"), 10), true},
        {"not progress", progressEntry("transcribing", QStringLiteral("Whisper"), 10, QStringLiteral("info")), true},
    };
    for (const auto& c : cases) {
        RecordingEntity r = addRecording();
        // A new recording for each case means the log holds exactly this one entry before the
        // second is tried, so a size of 2 or 1 shows whether it went in.
        store::appendProcessingLogEntry(r, progressEntry("transcribing", QStringLiteral("Whisper"), 10));
        // The return value tells whether the entry was appended; the size checked next confirms
        // that the log agrees with it.
        EXPECT_EQ(store::appendProcessingLogEntry(r, c.second), c.appended) << c.name;
        EXPECT_EQ(store::processingLog(r).size(), c.appended ? 2 : 1) << c.name;
    }
    // Without model or percent on both sides they count as equal too.
    RecordingEntity bare = addRecording();
    store::appendProcessingLogEntry(bare, progressEntry("diarizing", std::nullopt, std::nullopt));
    EXPECT_FALSE(store::appendProcessingLogEntry(bare, progressEntry("diarizing", std::nullopt, std::nullopt)));
    // A progress entry after an info entry of the same phase always goes in.
    RecordingEntity info = addRecording();
    store::appendProcessingLogEntry(info, progressEntry("transcribing", QStringLiteral("Whisper"), 10, QStringLiteral("info")));
    EXPECT_TRUE(store::appendProcessingLogEntry(info, progressEntry("transcribing", QStringLiteral("Whisper"), 10)));

    RecordingEntity full = addRecording();
    // The messages run from 0 to 400, which is 401 entries. With a cap of 400 the oldest one, "0",
    // falls out, so the log begins at "1" and ends at "400".
    for (int i = 0; i < 401; ++i) {
        ProcessingLogEntry e = progressEntry("transcribing", std::nullopt, i, QStringLiteral("info"));
        e.message = QString::number(i);
        store::appendProcessingLogEntry(full, e);
    }
    const auto log = store::processingLog(full);
    ASSERT_EQ(log.size(), 400);
    EXPECT_EQ(log.first().message, QStringLiteral("1"));
    EXPECT_EQ(log.last().message, QStringLiteral("400"));

    // An undecodable log counts as empty; the next append holds only the new entry.
    full.setProcessingLogJSON(QStringLiteral("{kaputt"));
    // Appending decodes the stored log, adds the entry and encodes the whole list again. Text that
    // cannot be decoded is therefore replaced: the size is 1, not 401 and not 400.
    store::appendProcessingLogEntry(full, progressEntry("transcribing", std::nullopt, 1));
    EXPECT_EQ(store::processingLog(full).size(), 1);
}

TEST_F(Progress, ReportsSaveAtMostEveryHalfSecondPerRecording) {
    QDateTime clock = at(1000);
    // The lambda captures the variable by reference, so moving the variable forward later also
    // moves the time the reports see.
    processing::setProgressClock([&clock] { return clock; });
    const QUuid a = running(ProcessingPhase::transcribing).id();
    const QUuid b = running(ProcessingPhase::transcribing).id();
    const struct {
        qint64 advanceMs;
        QUuid recording;
        int percent;
        bool saved;
    } steps[] = {
        {0, a, 1, true},     // the first report saves at once
        {100, a, 2, false},  // within half a second: in memory only
        {0, b, 1, true},     // another recording is not held back
        {399, a, 3, false},
        {1, a, 4, true},     // 0.5 s after the last save
        {499, a, 5, false},
    };
    for (const auto& s : steps) {
        // The advances add up. Recording a saves at 0 ms, stays in memory at 100 and 499 ms, saves
        // at 500 ms because exactly half a second is enough, and waits again at 999 ms, 499 ms
        // after that save. Recording b has its own count and saves at 100 ms.
        clock = clock.addMSecs(s.advanceMs);
        processing::reportModelProgress(*store, s.recording, 0, s.percent, 100, QStringLiteral("m"));
        // A report always changes the recording, so a context without changes afterwards means the
        // report saved it.
        EXPECT_EQ(!store->context().hasChanges(), s.saved) << "report " << s.percent;
        EXPECT_EQ(now(s.recording).processingCurrent(), s.percent);
        // Clears what an unsaved report left behind, so the next check speaks only of its own
        // report. This save does not restart the throttle: the report at 500 ms still saves,
        // although the test itself saved at 499 ms.
        save();
    }
    // Every report reached the log, saved or not.
    EXPECT_EQ(store::processingLog(now(a)).size(), 5);
}

TEST_F(Progress, TheShownProgressStaysWithinItsTotalAndItsStage) {
    // The shown value for a model is index * 100 + percent, limited to the total: 1 * 100 + 30
    // gives 130 of 200, while 1 * 100 + 150 gives 250 and is cut to 200. Speaker progress is
    // limited to 0 to 100 with a total of 100. Only the shown value is limited; the log keeps the
    // percent as reported, even 150 or -5. An empty model id is shown under a default name.
    const struct {
        const char* name;
        QString phase;
        bool diarization;
        int index, percent, total;
        QString modelID;
        std::optional<qint64> current, shownTotal;  // none: the report changes nothing
        QString model, message;
        qint64 logged;
    } cases[] = {
        {"second of two models", ProcessingPhase::transcribing, false, 1, 30, 200, "m", 130, 200, "m", "Modellfortschritt: 30 %.", 30},
        {"above the total", ProcessingPhase::transcribing, false, 1, 150, 200, "m", 200, 200, "m", "Modellfortschritt: 150 %.", 150},
        {"empty model id", ProcessingPhase::transcribing, false, 0, 5, 100, "", 5, 100, "Whisper Large v3", "Modellfortschritt: 5 %.", 5},
        {"speakers above 100", ProcessingPhase::diarizing, true, 0, 120, 0, "", 100, 100, "Sprechererkennung", "Sprechererkennung: 120 %.", 120},
        {"speakers below 0", ProcessingPhase::diarizing, true, 0, -5, 0, "", 0, 100, "Sprechererkennung", "Sprechererkennung: -5 %.", -5},
        {"model progress while diarizing", ProcessingPhase::diarizing, false, 0, 40, 100, "m", std::nullopt, std::nullopt, "", "", 0},
        {"speaker progress while summarizing", ProcessingPhase::summarizing, true, 0, 40, 0, "", std::nullopt, std::nullopt, "", "", 0},
    };
    for (const auto& c : cases) {
        RecordingEntity r = running(c.phase);
        // A starting value of 7 differs from every value a report could produce here, so an
        // ignored report is recognised by the 7 still being there.
        r.setProcessingCurrent(7);
        save();
        // Speaker progress takes only the percent, so index, total and model id of those cases
        // play no part.
        if (c.diarization) processing::reportDiarizationProgress(*store, r.id(), c.percent);
        else processing::reportModelProgress(*store, r.id(), c.index, c.percent, c.total, c.modelID);
        const RecordingEntity after = now(r.id());
        const auto log = store::processingLog(after);
        // A report that belongs to another phase must leave both the numbers and the log
        // untouched.
        if (!c.current) {
            EXPECT_EQ(after.processingCurrent(), 7) << c.name;
            EXPECT_TRUE(log.isEmpty()) << c.name;
            continue;
        }
        EXPECT_EQ(after.processingCurrent(), *c.current) << c.name;
        EXPECT_EQ(after.processingTotal(), *c.shownTotal) << c.name;
        EXPECT_EQ(after.processingModel(), c.model) << c.name;
        ASSERT_EQ(log.size(), 1) << c.name;
        EXPECT_EQ(log[0].message, c.message) << c.name;
        EXPECT_EQ(log[0].progressPercent, c.logged) << c.name;
        EXPECT_EQ(log[0].severity, QStringLiteral("progress")) << c.name;
    }
    // A report after the job ended leaves the recording alone.
    RecordingEntity ended = addRecording();
    // The phase would fit the report, so the status alone is what holds it back.
    ended.setStatus(RecordingStatus::completed);
    ended.setProcessingPhase(ProcessingPhase::transcribing);
    save();
    processing::reportModelProgress(*store, ended.id(), 0, 50, 100, QStringLiteral("m"));
    EXPECT_EQ(now(ended.id()).processingCurrent(), 0);
    EXPECT_FALSE(now(ended.id()).processingLogJSON().has_value());
}

TEST_F(Progress, CallbacksFromOtherThreadsReachTheMainThread) {
    const QUuid id = running(ProcessingPhase::transcribing).id();
    // The callback may be called on any thread: it only posts the report, and the event loop of
    // the main thread applies it later.
    auto callback = processing::postModelProgress(*store, id, 100, 0, QStringLiteral("m"));
    std::thread engine([&] {
        for (int p : {10, 20, 30}) callback(p);
    });
    // After the join all three calls have been made, but the main thread has not run its event
    // loop since, so the stored value must still be 0.
    engine.join();
    EXPECT_EQ(now(id).processingCurrent(), 0) << "nothing is applied on the engine's thread";
    // Pumping the event loop delivers the posted reports in order. Their percents differ, so none
    // is dropped as a repeat and the log gets three entries.
    ASSERT_TRUE(pumpUntil([&] { return now(id).processingCurrent() == 30; }));
    EXPECT_EQ(store::processingLog(now(id)).size(), 3);
    // A report still on its way when the store is gone does nothing.
    callback(40);
    // The report of 40 is already posted when the store is destroyed. Processing the events
    // afterwards shows that its delivery does not touch the destroyed store.
    store.reset();
    QCoreApplication::processEvents();
}

TEST_F(Progress, ARunBeginsAFreshLogAndTheRecordItSends) {
    // An unknown recording gives no payload at all, whereas one that never had a run gives a
    // payload with its status, no run data and no entries.
    EXPECT_FALSE(processing::processingLogPayload(*store, QUuid::createUuid()).has_value());
    RecordingEntity r = addRecording();
    const auto bare = *processing::processingLogPayload(*store, r.id());
    EXPECT_FALSE(bare.runID || bare.startedAt || bare.endedAt);
    EXPECT_TRUE(bare.entries.isEmpty());
    EXPECT_EQ(bare.status, RecordingStatus::uploaded);

    processing::beginProcessingRun(*store, r, ProcessingPhase::queued, QStringLiteral("Erster Lauf."));
    const QUuid first = *now(r.id()).processingRunID();
    // The first run gets a second log entry and an end time, so that the next run has something to
    // clear.
    processing::appendProcessingLogEntry(*store, r, ProcessingPhase::transcribing, QStringLiteral("Schritt."), {}, QStringLiteral("info"));
    r.setProcessingEndedAt(at(50));
    processing::beginProcessingRun(*store, r, ProcessingPhase::queued, QStringLiteral("Zweiter Lauf."));
    const auto payload = *processing::processingLogPayload(*store, r.id());
    EXPECT_NE(payload.runID, first);
    EXPECT_FALSE(payload.endedAt.has_value());
    // Three entries were written in all, yet only the start of the second run remains, because
    // beginning a run replaces the id, the end time and the log together.
    ASSERT_EQ(payload.entries.size(), 1);
    EXPECT_EQ(payload.entries[0].message, QStringLiteral("Zweiter Lauf."));
    EXPECT_EQ(payload.entries[0].severity, QStringLiteral("info"));
    EXPECT_FALSE(store->context().hasChanges()) << "beginning a run saves";
}
