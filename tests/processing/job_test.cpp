// The processing job on a real store file: its stages in order, what each writes and logs, the
// summary's outcomes with the fake provider failing on demand, cancellation and the trash in each
// stage, and strict one-at-a-time order.

#include "pipeline_fixture.h"

#include "library/lifecycle.h"
#include "library/versions.h"

using store::RecordingEntity;

using records::ProcessingPhase;
using records::RecordingStatus;

using namespace pipeline_testing;

namespace {

// Two enabled models with different language settings. The start entry shows "de" as it stands and
// "auto" as "automatische Spracherkennung", and m-a, listed first, is the one expected as the
// primary model.
const QString kTwoModels = QStringLiteral(R"([{"modelID":"m-a","language":"de","enabled":true},{"modelID":"m-b","language":"auto","enabled":true}])");

// A provider error reply with a JSON error body. The callers here pass no status, so the
// completion request is answered with 500.
FakeHttpServer::Response failing(int status = 500) {
    return FakeHttpServer::Response::json(R"({"error":{"message":"Modell überlastet"}})", status);
}

}  // namespace

class Job : public PipelineTest {};

TEST_F(Job, ARecordingRunsThroughEveryStageAndItsRunBecomesAVersion) {
    install();
    RecordingEntity r = addRecording(QStringLiteral("Besprechung"), 0, kTwoModels);
    queue->enqueue(r.id());
    ASSERT_TRUE(settled(r.id()));

    const RecordingEntity done = now(r.id());
    EXPECT_EQ(done.status(), RecordingStatus::completed);
    EXPECT_EQ(done.processingPhase(), ProcessingPhase::completed);
    // The progress fields are cleared at the end: no total remains and no model is named as being
    // worked on.
    EXPECT_EQ(done.processingTotal(), 0);
    EXPECT_FALSE(done.processingModel().has_value());
    // The whole log is compared, so an extra, missing or reordered entry fails the test. Each
    // model adds its own start and end entry with 2 segments, which gives the 4 segments in the
    // saving entry.
    EXPECT_EQ(logLines(r.id()),
              (QStringList{"queued|Verarbeitung gestartet.",
                           "transcribing|Transkription mit 2 Modell(en) gestartet: m-a (de), m-b (automatische Spracherkennung).",
                           "transcribing|Modellverarbeitung gestartet.", "transcribing|Transkription abgeschlossen (2 Segmente).",
                           "transcribing|Modellverarbeitung gestartet.", "transcribing|Transkription abgeschlossen (2 Segmente).",
                           "diarizing|Sprechererkennung gestartet.", "diarizing|Sprechererkennung abgeschlossen (2 erkannte Sprecher).",
                           "transcribing|Transkripte und Segmente gespeichert (2 Modelltranskript(e), 4 Segmente).",
                           "summarizing|Zusammenfassung gestartet mit Reasoning-Level nicht gesetzt oder nicht unterstützt; 0 erfolgreich "
                           "analysierte Kontextdokument(e) verfügbar.",
                           "summarizing|Zusammenfassung, Marker-Themen und Aufgaben erstellt.",
                           "completed|Verarbeitung vollständig abgeschlossen."}));
    EXPECT_TRUE(lastEntry(r.id(), QStringLiteral("Verarbeitung vollständig")).durationSeconds.has_value());
    EXPECT_EQ(lastEntry(r.id(), QStringLiteral("Zusammenfassung, Marker")).model, QStringLiteral("lmstudio::m"));
    // Two models ran, yet the list holds a single entry: the recognition was asked once for the
    // recording, not once per model.
    EXPECT_EQ(speakers->throwsAsked, QList<bool>{false}) << "a failed recognition leaves the segments unlabelled instead of failing";

    // Transcripts, segments and the primary model in one step; the primary text alone in `transcript`.
    EXPECT_EQ(done.primaryTranscriptionModel(), QStringLiteral("m-a"));
    EXPECT_EQ(done.transcript(), QStringLiteral("Satz 1. Satz 2."));
    // The segments of both models share one flat list in model order: indexes 0 and 1 belong to
    // m-a, 2 and 3 to m-b.
    const auto segments = *store::LibraryStore::decodeSegmentsJSON(*done.segmentsJSON());
    ASSERT_EQ(segments.size(), 4);
    EXPECT_EQ(segments[0].model, QStringLiteral("m-a"));
    EXPECT_EQ(segments[1].speaker, QStringLiteral("Speaker 2"));
    EXPECT_EQ(segments[3].model, QStringLiteral("m-b"));
    EXPECT_EQ(store::LibraryStore::decodeTranscriptsJSON(*done.transcriptsJSON())->size(), 2);

    // The prompt holds both transcripts under their headings; the provider's summary is stored.
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("=== Transkript m-a ===\nSatz 1. Satz 2.\n\n=== Transkript m-b ===")));
    EXPECT_EQ(done.summary(), QStringLiteral("Kurz gefasst."));
    EXPECT_EQ(done.detailedSummary(), QStringLiteral("## Punkte\n\n- Budget steht"));
    EXPECT_EQ(done.title(), QStringLiteral("Titel vom Modell"));
    EXPECT_EQ(done.codexModel(), QStringLiteral("lmstudio::m"));

    const auto versions = library::versions(*store, r.id());
    // One completed run leaves exactly one version. The assertion also guards the access to
    // versions[0] below.
    ASSERT_EQ(versions.size(), 1);
    const auto v = *library::version(*store, r.id(), versions[0].id);
    EXPECT_EQ(v.versionType, QStringLiteral("transcription"));
    EXPECT_EQ(v.snapshot->summaryModel, QStringLiteral("lmstudio::m"));
    EXPECT_EQ(v.snapshot->summaryProvider, QStringLiteral("lmstudio"));
    ASSERT_EQ(v.snapshot->transcriptionRuns->size(), 2);
    // A run's start and end times depend on log entries that name its model, so a missing time
    // here means the entries could not be matched to the model.
    for (const auto& run : *v.snapshot->transcriptionRuns) {
        EXPECT_TRUE(run.startedAt && run.endedAt) << run.modelID.toStdString() << ": the log entries carry the model's id";
    }
    EXPECT_EQ(v.snapshot->transcriptionRuns->at(0).language, QStringLiteral("de"));
}

TEST_F(Job, QueuedRecordingsRunOneAtATimeInTheirOrder) {
    install();
    // Holding the transcription keeps A in its first stage, so B and C can be observed while they
    // still wait.
    script->hold = true;
    // The offsets 30, 10 and 20 would give B, C, A in ascending order and A, C, B in descending
    // order. Neither is the enqueue order A, B, C, so sorting by time could not pass unnoticed.
    const QUuid a = addRecording(QStringLiteral("A"), 30).id(), b = addRecording(QStringLiteral("B"), 10).id(),
                c = addRecording(QStringLiteral("C"), 20).id();
    for (const QUuid& id : {a, b, c}) queue->enqueue(id);
    ASSERT_TRUE(inPhase(a, ProcessingPhase::transcribing));
    // The recording being processed is not part of queued(); the list holds just those still
    // waiting.
    EXPECT_EQ(queue->queued(), (QList<QUuid>{b, c}));
    EXPECT_EQ(now(b).status(), RecordingStatus::queued);
    script->hold = false;
    for (const QUuid& id : {a, b, c}) ASSERT_TRUE(settled(id));
    EXPECT_EQ(script->recordings, (QList<QUuid>{a, b, c})) << "enqueue order, not start time";
    EXPECT_EQ(script->mostAtOnce, 1);
    // Equal times are accepted, since one job may end and the next begin within the same clock
    // tick.
    EXPECT_LE(*now(a).processingEndedAt(), *now(b).processingStartedAt());
    EXPECT_LE(*now(b).processingEndedAt(), *now(c).processingStartedAt());
}

TEST_F(Job, TheModelsOfARunAndWhatEndsTheTranscription) {
    const struct Case {
        const char* name;
        QString models;
        QString primary;
        QStringList failing;
        // The models the engine was asked for, in order, including the one that fails.
        QStringList calls;
        QString startLine;  // the first transcription entry ("" when there is none)
        QString error;      // the failure, or "" for a completed job
    } cases[] = {
        {"selection", R"([{"modelID":"m-a","language":"Auto","enabled":true},{"modelID":"aus","enabled":false}])", {}, {}, {"m-a"},
         "Transkription mit 1 Modell(en) gestartet: m-a (Auto).", ""},
        {"nothing enabled, primary ignored", R"([{"modelID":"m-a","enabled":false}])", "m-p", {}, {}, "",
         "Für diese Aufnahme ist kein Transkriptionsmodell aktiviert."},
        {"no selection: the primary model", "[]", "m-p", {}, {"m-p"}, "Transkription mit 1 Modell(en) gestartet: m-p (automatische Spracherkennung).", ""},
        {"undecodable selection: the defaults", "kein JSON", "", {}, {"default-model"},
         "Transkription mit 1 Modell(en) gestartet: default-model (automatische Spracherkennung).", ""},
        {"an empty model id asks for the service's default", R"([{"modelID":"","enabled":true}])", {}, {}, {""},
         "Transkription mit 1 Modell(en) gestartet: Whisper Large v3 (automatische Spracherkennung).", ""},
        {"the second of three fails", R"([{"modelID":"m-a","enabled":true},{"modelID":"m-b","enabled":true},{"modelID":"m-c","enabled":true}])",
         {}, {"m-b"}, {"m-a", "m-b"}, "Transkription mit 3 Modell(en) gestartet: m-a (automatische Spracherkennung), m-b (automatische "
                                       "Spracherkennung), m-c (automatische Spracherkennung).", "Modell m-b nicht geladen."},
    };
    install();
    for (const Case& c : cases) {
        // The script is shared by the cases, so the calls and failures of the previous case must
        // go before the next one is set up.
        script->calls.clear();
        script->failures.clear();
        // The engine's message is built here with the model's id, and the same text is later
        // expected unchanged as the recording's error and in its last log entry.
        for (const QString& m : c.failing) script->failures.insert(m, QStringLiteral("Modell %1 nicht geladen.").arg(m));
        RecordingEntity r = addRecording(QString::fromUtf8(c.name), 0, c.models);
        if (!c.primary.isEmpty()) r.setPrimaryTranscriptionModel(c.primary);
        // Results of an earlier run are put in place so that a failing case can show they are
        // neither cleared nor partly replaced.
        r.setTranscriptsJSON(QStringLiteral(R"([{"model":"alt","text":"Vorher"}])"));
        r.setTranscript(QStringLiteral("Vorher"));
        save();
        queue->enqueue(r.id());
        ASSERT_TRUE(settled(r.id())) << c.name;
        EXPECT_EQ(script->calls, c.calls) << c.name;
        const RecordingEntity after = now(r.id());
        const QStringList lines = logLines(r.id());
        // Entry 0 is the "queued" line, so the transcription's start entry is at index 1. The case
        // with nothing enabled has no such entry and skips this check.
        if (!c.startLine.isEmpty()) { EXPECT_EQ(lines.value(1), QStringLiteral("transcribing|") + c.startLine) << c.name; }
        if (c.error.isEmpty()) {
            EXPECT_EQ(after.status(), RecordingStatus::completed) << c.name;
            continue;
        }
        EXPECT_EQ(after.status(), RecordingStatus::failed) << c.name;
        EXPECT_EQ(after.errorMessage(), c.error) << c.name;
        EXPECT_EQ(lines.last(), QStringLiteral("failed|") + c.error) << c.name;
        // With three models and m-b failing, m-a has already finished, yet its new text must not
        // reach the recording: results are stored for the run as a whole.
        EXPECT_EQ(after.transcript(), QStringLiteral("Vorher")) << c.name << ": the previous run's results stay";
        EXPECT_EQ(after.transcriptsJSON(), QStringLiteral(R"([{"model":"alt","text":"Vorher"}])")) << c.name;
        // The last model called is the one that failed, so one less has finished: calls m-a and
        // m-b give 2 - 1 = 1 entry. With no calls the difference is -1, which max raises to 0.
        EXPECT_EQ(lines.count(QStringLiteral("transcribing|Transkription abgeschlossen (2 Segmente).")), std::max<qsizetype>(c.calls.size() - 1, 0))
            << c.name;
        EXPECT_TRUE(library::versions(*store, r.id()).isEmpty()) << c.name;
    }
}

TEST_F(Job, TheSummaryFallsBackToMarkdownAndAFailedSummaryKeepsTheEarlierOne) {
    struct Case {
        const char* name;
        int failures;  // answers that fail before the provider answers
        QString shortSummary, detailedSummary;
        QStringList lines;  // the stage's entries after its start entry
        bool run;           // the version records a summary run
    };
    // The expected lines are prefixes. Those ending in a colon are followed by error text that the
    // test leaves open.
    const Case cases[] = {
        {"structured", 0, "Kurz gefasst.", "## Punkte\n\n- Budget steht", {"summarizing|Zusammenfassung, Marker-Themen und Aufgaben erstellt."}, true},
        {"fallback", 1, "Alt kurz", "## Nur Markdown",
         {"summarizing|Strukturierte Zusammenfassung fehlgeschlagen: ", "summarizing|Zusammenfassung über den vereinfachten Fallback erstellt."}, true},
        {"both fail", 2, "Alt kurz", "Alt lang",
         {"summarizing|Strukturierte Zusammenfassung fehlgeschlagen: ", "summarizing|Zusammenfassung konnte nicht erstellt werden: "}, false},
    };
    install();
    for (const Case& c : cases) {
        // The handler must remember its count between requests, and a value captured by copy could
        // not be changed in a non-mutable lambda. The shared pointer solves this, and each case
        // starts with a new counter at 0.
        auto answered = std::make_shared<int>(0);
        const int failures = c.failures;
        fake.on("POST", "/v1/chat/completions", [answered, failures](const FakeHttpServer::Request&) {
            // The count is compared before it is raised. With failures = 1 the first request (0 <
            // 1) fails and the second (1 < 1 is false) is answered; with 2, both the structured
            // attempt and the fallback fail.
            if ((*answered)++ < failures) return failing();
            // Without a failure the first request is the structured one and needs the structured
            // answer. After a failure the request comes from the fallback, which is given plain
            // Markdown.
            return FakeProvider::chatCompletion(failures == 0 ? summaryAnswer() : QStringLiteral("## Nur Markdown"));
        });
        RecordingEntity r = addRecording(QStringLiteral("Eigener Titel"));
        r.setSummary(QStringLiteral("Alt kurz"));
        r.setDetailedSummary(QStringLiteral("Alt lang"));
        // Marked outdated beforehand, so the test can tell a summary that was renewed, which
        // clears the mark, from one that was merely kept.
        r.setSummaryOutdated(true);
        save();
        queue->enqueue(r.id());
        ASSERT_TRUE(settled(r.id())) << c.name;
        const RecordingEntity after = now(r.id());
        EXPECT_EQ(after.status(), RecordingStatus::completed) << c.name;
        EXPECT_EQ(after.summary(), c.shortSummary) << c.name;
        EXPECT_EQ(after.detailedSummary(), c.detailedSummary) << c.name;
        // The title changes with the structured answer alone. The Markdown fallback replaces the
        // detailed summary but leaves the title and the short summary as they were.
        EXPECT_EQ(after.title(), c.failures == 0 ? QStringLiteral("Titel vom Modell") : QStringLiteral("Eigener Titel")) << c.name;
        EXPECT_EQ(after.summaryOutdated(), c.failures < 2 ? std::optional<bool>(false) : std::optional<bool>(true)) << c.name;
        EXPECT_EQ(after.codexModel(), c.failures < 2 ? std::optional<QString>(QStringLiteral("lmstudio::m")) : std::nullopt) << c.name;
        QStringList lines = logLines(r.id());
        qsizetype start = -1;
        // Stops at the first match, because start is no longer negative then; -1 remains if the
        // stage never logged its start.
        for (qsizetype i = 0; i < lines.size() && start < 0; ++i) {
            if (lines[i].startsWith(QStringLiteral("summarizing|Zusammenfassung gestartet"))) start = i;
        }
        ASSERT_GE(start, 0) << c.name;
        lines = lines.mid(start + 1, c.lines.size());
        // value(i) yields an empty string past the end, so a log that is too short fails the
        // comparison instead of reading out of range.
        for (qsizetype i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(lines.value(i).startsWith(c.lines[i])) << c.name << ": " << lines.value(i).toStdString();
        if (c.failures == 2) {
            const auto e = lastEntry(r.id(), QStringLiteral("Zusammenfassung konnte nicht"));
            EXPECT_EQ(e.severity, QStringLiteral("error"));
            EXPECT_EQ(e.model, QStringLiteral("Codex")) << "a recording without a model of its last summary";
        }
        const auto versions = library::versions(*store, r.id());
        // A failed summary does not fail the job: the transcription still becomes a version, just
        // without a summary model or context references.
        ASSERT_EQ(versions.size(), 1) << c.name;
        const auto v = *library::version(*store, r.id(), versions[0].id);
        EXPECT_EQ(v.snapshot->summaryModel.has_value(), c.run) << c.name;
        EXPECT_EQ(v.snapshot->summaryContextReferences.has_value(), c.run) << c.name;
    }
}

TEST_F(Job, ATitleTheUserChangesWhileTheModelWritesStays) {
    install();
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        auto reply = FakeProvider::chatCompletion(summaryAnswer());
        // The delay leaves time to change the title while the request is under way, after the job
        // has entered the summarizing phase.
        reply.delayMs = 600;
        return reply;
    });
    RecordingEntity r = addRecording(QStringLiteral("Alt"));
    queue->enqueue(r.id());
    ASSERT_TRUE(inPhase(r.id(), ProcessingPhase::summarizing));
    // The new title has to be saved before the answer arrives. The job then keeps it but still
    // takes over the summary from the same answer.
    now(r.id()).setTitle(QStringLiteral("Von Hand"));
    save();
    ASSERT_TRUE(settled(r.id()));
    EXPECT_EQ(now(r.id()).title(), QStringLiteral("Von Hand"));
    EXPECT_EQ(now(r.id()).summary(), QStringLiteral("Kurz gefasst."));
}

TEST_F(Job, CancellingInEachStageRequeuesOrLeavesTheRecordingInTheTrash) {
    enum class Stage { transcribing, diarizing, summarizing };
    const struct Case {
        Stage stage;
        bool trash;
    } cases[] = {{Stage::transcribing, true}, {Stage::diarizing, true}, {Stage::summarizing, true},
                 {Stage::transcribing, false}, {Stage::diarizing, false}, {Stage::summarizing, false}};
    install();
    for (const Case& c : cases) {
        const QString phase = c.stage == Stage::transcribing ? ProcessingPhase::transcribing
                              : c.stage == Stage::diarizing  ? ProcessingPhase::diarizing
                                                             : ProcessingPhase::summarizing;
        const std::string name = phase.toStdString() + (c.trash ? ", trashed" : ", cancelled");
        speakers->calls = 0;
        // Only the engine of the stage under test is held back; the others run through, so the job
        // comes to rest in that stage.
        script->hold = c.stage == Stage::transcribing;
        speakers->hold = c.stage == Stage::diarizing;
        // The provider has no hold switch, so its stage is stretched by a slow reply. The flag is
        // read as each request arrives, so once it is cleared below, the repeated run and the
        // second recording get their answers without delay.
        auto hold = std::make_shared<bool>(c.stage == Stage::summarizing);
        fake.on("POST", "/v1/chat/completions", [hold](const FakeHttpServer::Request&) {
            auto reply = FakeProvider::chatCompletion(summaryAnswer());
            if (*hold) reply.delayMs = 1500;
            return reply;
        });
        // Emptied per case, since the counts further down tell how often this case's recordings
        // were transcribed.
        script->recordings.clear();
        RecordingEntity r = addRecording(QStringLiteral("Abbruch"));
        r.setTranscript(QStringLiteral("Vorher"));
        save();
        // A second recording waits behind the first. That it finishes shows the queue moves on
        // after the interruption, and its place in the order shows whether the first one ran again
        // before it.
        const QUuid other = addRecording(QStringLiteral("Dahinter"), 100).id();
        queue->enqueue(r.id());
        queue->enqueue(other);
        ASSERT_TRUE(inPhase(r.id(), phase)) << name;
        // The engine of that stage has been called.
        ASSERT_TRUE(pumpUntil([&] { return c.stage != Stage::transcribing || script->running == 1; })) << name;
        // For the other stages the condition is true at once. Reaching the phase is not enough
        // here, as the phase can be set before the engine is called.
        ASSERT_TRUE(pumpUntil([&] { return c.stage != Stage::diarizing || speakers->calls > 0; })) << name;
        // Trashing goes through the library with no cancel call, so the running job has to stop
        // because of the state change itself.
        if (c.trash) ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("trashed"))) << name;
        else queue->cancel({r.id()});
        // Released only after the interruption; earlier, the held stage could finish and there
        // would be nothing left to cancel.
        script->hold = speakers->hold = *hold = false;
        ASSERT_TRUE(settled(other)) << name;
        const RecordingEntity after = now(r.id());
        if (c.trash) {
            // A trashed recording returns to the status "queued" but has the phase "cancelled" and
            // is not scheduled, so it does not run again by itself.
            EXPECT_EQ(after.status(), RecordingStatus::queued) << name;
            EXPECT_EQ(after.processingPhase(), ProcessingPhase::cancelled) << name;
            EXPECT_EQ(logLines(r.id()).last(), QStringLiteral("cancelled|Verarbeitung abgebrochen; die Aufnahme bleibt im Papierkorb.")) << name;
            EXPECT_FALSE(queue->isScheduled(r.id())) << name;
            EXPECT_TRUE(library::versions(*store, r.id()).isEmpty()) << name;
            // By the summarizing stage the new transcript has already been saved, so the old text
            // can be expected only when the job stopped earlier.
            if (c.stage != Stage::summarizing) { EXPECT_EQ(after.transcript(), QStringLiteral("Vorher")) << name; }
            EXPECT_EQ(script->recordings.count(r.id()), 1) << name;
        } else {
            // Back at the front of the line: it runs again before the one that waited behind it.
            EXPECT_EQ(after.status(), RecordingStatus::completed) << name;
            // The interrupted run and its repetition both reach the transcription, hence 2. The
            // interrupted one leaves no version, so a single version is expected.
            EXPECT_EQ(script->recordings.count(r.id()), 2) << name;
            EXPECT_EQ(script->recordings.last(), other) << name;
            EXPECT_EQ(library::versions(*store, r.id()).size(), 1) << name;
        }
        EXPECT_EQ(now(other).status(), RecordingStatus::completed) << name;
    }
}

TEST_F(Job, ACancellationAfterTheRunIsSavedOnlySkipsWhatFollows) {
    install();
    // The session's other track is transcribed: the completion waits for the joint summary, which
    // the provider answers slowly; the job is cancelled meanwhile.
    const QUuid session = QUuid::createUuid();
    RecordingEntity other = add(QStringLiteral("Andere Spur"), 0, session);
    other.setTranscript(QStringLiteral("Die andere Spur spricht."));
    other.setStatus(RecordingStatus::completed);
    other.setProcessingPhase(ProcessingPhase::completed);
    RecordingEntity r = addRecording(QStringLiteral("Diese Spur"), 5);
    r.setSessionID(session);
    save();
    auto requests = std::make_shared<int>(0);
    fake.on("POST", "/v1/chat/completions", [requests](const FakeHttpServer::Request&) {
        auto reply = FakeProvider::chatCompletion(summaryAnswer());
        // The first request is the recording's own summary and is answered at once. Later ones are
        // slowed down, which keeps the joint summary open long enough to cancel during it.
        if ((*requests)++ > 0) reply.delayMs = 800;
        return reply;
    });
    queue->enqueue(r.id());
    // A second request means the recording's own summary has been answered and the joint one is in
    // progress, the moment this test needs.
    ASSERT_TRUE(pumpUntil([&] { return *requests >= 2; }));
    EXPECT_TRUE(queue->isScheduled(r.id())) << "the job waits for the joint summary";
    queue->cancel({r.id()});
    ASSERT_TRUE(pumpUntil([&] { return !queue->isScheduled(r.id()); }));
    // Runs events that are still pending, so that a late return to the queue would show in the
    // checks below.
    QCoreApplication::processEvents();

    EXPECT_EQ(now(r.id()).status(), RecordingStatus::completed);
    EXPECT_TRUE(queue->queued().isEmpty()) << "not queued again";
    EXPECT_EQ(script->recordings.count(r.id()), 1);
    qsizetype transcriptionVersions = 0;
    // The comparison adds 1 for a version of type "transcription" and 0 for another type, so
    // versions of other types do not affect the count.
    for (const auto& v : library::versions(*store, r.id())) transcriptionVersions += v.versionType == QLatin1String("transcription");
    EXPECT_EQ(transcriptionVersions, 1);
    for (const QString& line : logLines(r.id())) EXPECT_FALSE(line.startsWith(QStringLiteral("cancelled|"))) << line.toStdString();
}

TEST_F(Job, AnyErrorOfACancelledJobTakesTheCancellationPath) {
    // An engine that reports its abort as an ordinary error, and a provider request aborted in
    // flight: the job is cancelled, not failed.
    const struct {
        const char* name;
        QString phase;
    } cases[] = {{"engine", ProcessingPhase::transcribing}, {"provider", ProcessingPhase::summarizing}};
    install();
    for (const auto& c : cases) {
        const bool engine = c.phase == ProcessingPhase::transcribing;
        // The engine is held just in its own case. In the provider case the transcription must run
        // through so that the job reaches the summary.
        script->hold = engine;
        script->failWhenCancelled = true;
        fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
            auto reply = failing();
            // The error arrives 300 ms late, so the cancellation comes while the request is still
            // open.
            reply.delayMs = 300;
            return reply;
        });
        RecordingEntity r = addRecording(QString::fromUtf8(c.name));
        queue->enqueue(r.id());
        ASSERT_TRUE(inPhase(r.id(), c.phase)) << c.name;
        if (engine) { ASSERT_TRUE(pumpUntil([&] { return script->running == 1; })) << c.name; }
        // Cancelled with nothing to run afterwards: the test stops the queue from starting it again.
        queue->setJob({});
        queue->cancel({r.id()});
        script->hold = false;
        ASSERT_TRUE(pumpUntil([&] { return !queue->isRunning(); })) << c.name;
        const RecordingEntity after = now(r.id());
        EXPECT_EQ(after.status(), RecordingStatus::queued) << c.name;
        // Unlike a trashed recording, whose phase becomes "cancelled", one that is merely
        // cancelled gets the phase "queued" and stays in line.
        EXPECT_EQ(after.processingPhase(), ProcessingPhase::queued) << c.name;
        EXPECT_FALSE(after.errorMessage().has_value()) << c.name;
        EXPECT_EQ(logLines(r.id()).last(), QStringLiteral("cancelled|Verarbeitung abgebrochen und zur späteren Fortsetzung vorgemerkt.")) << c.name;
        EXPECT_EQ(queue->queued(), QList<QUuid>{r.id()}) << c.name << ": first in line again";
        // The recording is still waiting, so it is cancelled once more before install() prepares
        // the queue, left without a job above, for the next case.
        queue->cancel({r.id()});
        install();
    }
}
