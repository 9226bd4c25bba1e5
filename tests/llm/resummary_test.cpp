// Summarising a recording again and the joint summary of a session, on a real store file with the
// fake provider answering: the run each writes into the recordings' logs, the results and the
// versions, the fall-back to the session summary, failures that keep the earlier summary, and
// saves made to fail by a trigger while the model answers.

#include "llm/store_fixture.h"
#include "library/processing_queue.h"
#include "llm/store_resummary.h"
#include "platform/dates.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include <QJsonArray>

using store::LibraryStore;
using store::RecordingEntity;

using records::ProcessingPhase;
using records::RecordingStatus;

using llm_testing::at;
using llm_testing::FakeProvider;
using testing_support::FakeHttpServer;
using testing_support::run;

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the global
// namespace beside QString; inside the anonymous namespace below it would not be found. With it a
// failed comparison shows readable text in quotes.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Builds the JSON text the fake model gives back. A null title leaves the key out altogether,
// while an empty but non-null one would still be sent as "title":"". Tests pass QString() to play
// a model that names no title.
QString summaryAnswer(const QString& title = QStringLiteral("Neuer Titel")) {
    QJsonObject o{{QStringLiteral("shortSummary"), QStringLiteral("Kurz und neu.")},
                  {QStringLiteral("detailedSummary"), QStringLiteral("## Punkte\n\n- Budget steht")},
                  {QStringLiteral("actionItems"), QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Angebot schicken")}}}}};
    if (!title.isNull()) o.insert(QStringLiteral("title"), title);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Flattens a log to "phase|message" strings, so one list comparison checks the number of entries,
// their order, their phases and their texts. Model, severity and duration are not part of it and
// are checked on the entries themselves.
QStringList messages(const RecordingEntity& r) {
    QStringList out;
    for (const auto& e : store::processingLog(r)) out << e.phase + QLatin1Char('|') + e.message;
    return out;
}

// A processing queue that only says which recordings it holds.
class ScheduledOnly final : public library::ProcessingQueue {
public:
    // The store handed to the base is the only link between this queue and the code under test:
    // regenerateSummary and summarizeSession are given the store, never the queue.
    explicit ScheduledOnly(LibraryStore& store) : library::ProcessingQueue(&store) {}
    void enqueue(const QUuid&) override {}
    void requeue(const QList<QUuid>&) override {}
    bool isScheduled(const QUuid& id) const override { return scheduled.contains(id); }
    void cancel(const QSet<QUuid>&) override {}
    bool isRunning() const override { return !scheduled.isEmpty(); }
    // Tests edit this set directly between calls. isScheduled() and isRunning() both read it at
    // the moment they are asked, so a change takes effect at once.
    QSet<QUuid> scheduled;
};

}  // namespace

// Every test starts with a store and a model that answers with a complete summary including a
// title. Tests that need another answer call answer() again or replace the handler on the fake.
class Resummary : public llm_testing::StoreLlmTest {
protected:
    void SetUp() override {
        // This override hides the base version, so the base has to be called by hand before its
        // store and fake provider are used.
        StoreLlmTest::SetUp();
        answer(summaryAnswer());
    }
    // A processed recording with a transcript, saved.
    RecordingEntity add(const QString& title, qint64 startedAt = 0, std::optional<QUuid> session = std::nullopt,
                        const QString& transcript = QStringLiteral("Wir besprechen das Budget."), const QString& source = QStringLiteral("mac")) {
        RecordingEntity r = StoreLlmTest::add(title, startedAt, session, source);
        // A null transcript leaves the field unset, which plays a track not yet transcribed. A
        // blank one such as " \n " is not null and is stored, so both cases can be tested.
        if (!transcript.isNull()) r.setTranscript(transcript);
        r.setStatus(RecordingStatus::completed);
        r.setProcessingPhase(ProcessingPhase::completed);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an entity.
        EXPECT_TRUE(store->save().ok());
        return r;
    }
    // Asks the store again for the recording, so checks do not rest on an entity fetched before
    // the run. The result is dereferenced without a check, so the id must exist.
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
};

TEST_F(Resummary, ARecordingSummarisedAloneGetsItsRunResultsAndVersion) {
    auto r = add(QStringLiteral("Alter Titel"));
    // Four hundred old entries make the difference between replacing and appending plain: after
    // the run messages() has to return exactly three.
    r.setProcessingLogJSON(*LibraryStore::encodeProcessingLogJSON(QList<records::ProcessingLogEntry>(400, store::processingLogEntry(at(0), "x", "alt", "info"))));
    const QUuid oldRun = platform::uuid::make();
    // A known earlier run id lets the test show that summarising starts a run with an id of its
    // own.
    r.setProcessingRunID(oldRun);
    r.setSummaryOutdated(true);
    auto dependent = add(QStringLiteral("Nutzt den Kontext"), 500);
    dependent.setSummary(QStringLiteral("alt"));
    // This recording lists r as context and the next one does not. Both already have a summary, so
    // only the reference decides which of them becomes outdated.
    dependent.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON({r.id()}));
    auto unrelated = add(QStringLiteral("Ohne Bezug"), 600);
    unrelated.setSummary(QStringLiteral("alt"));
    ASSERT_TRUE(store->save().ok());

    auto summary = run(llm::regenerateSummary(*store, *service, r.id()));
    ASSERT_TRUE(summary.ok()) << summary.errorMessage().toStdString();
    EXPECT_EQ(summary->shortSummary, QStringLiteral("Kurz und neu."));
    EXPECT_TRUE(sentPrompt().contains(QStringLiteral("Wir besprechen das Budget.")));

    const RecordingEntity after = now(r.id());
    EXPECT_EQ(after.status(), RecordingStatus::completed);
    EXPECT_EQ(after.processingPhase(), ProcessingPhase::completed);
    EXPECT_FALSE(after.errorMessage().has_value());
    EXPECT_EQ(after.title(), QStringLiteral("Neuer Titel"));
    EXPECT_EQ(after.summary(), QStringLiteral("Kurz und neu."));
    EXPECT_EQ(after.detailedSummary(), QStringLiteral("## Punkte\n\n- Budget steht"));
    // The recording keeps the model with its provider in front. The snapshot below holds the same
    // text and also the provider alone, "lmstudio".
    EXPECT_EQ(after.codexModel(), QStringLiteral("lmstudio::m"));
    EXPECT_FALSE(after.codexReasoningEffort().has_value());
    // The flag was set to true above, so this shows that a successful run clears it.
    EXPECT_EQ(after.summaryOutdated(), false);
    EXPECT_EQ(LibraryStore::decodeActionItemsJSON(*after.actionItemsJSON())->size(), 1);
    ASSERT_TRUE(after.processingRunID());
    EXPECT_NE(*after.processingRunID(), oldRun);
    ASSERT_TRUE(after.processingEndedAt() && after.processingStartedAt());
    // Less or equal, since the fake can answer so fast that both times fall on the same clock
    // tick.
    EXPECT_LE(*after.processingStartedAt(), *after.processingEndedAt());

    // The old log is replaced, so nothing of it is trimmed away within the run.
    EXPECT_EQ(messages(after), (QStringList{"summarizing|Neuzusammenfassung gestartet.",
                                            "summarizing|Codex-Modell lmstudio::m, Reasoning-Level nicht gesetzt oder nicht unterstützt, "
                                            "0 Kontextdokument(e).",
                                            "completed|Neuzusammenfassung erstellt."}));
    const auto log = store::processingLog(after);
    // The start entry carries no model; the two entries after it name the one used.
    EXPECT_FALSE(log[0].model.has_value());
    EXPECT_EQ(log[1].model, QStringLiteral("lmstudio::m"));
    EXPECT_EQ(log[2].model, QStringLiteral("lmstudio::m"));
    ASSERT_TRUE(log[2].durationSeconds);
    EXPECT_GE(*log[2].durationSeconds, 0.0);

    const auto versions = store->versionsWithSnapshots(r.id());
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions[0].versionNumber, 1);
    EXPECT_EQ(versions[0].versionType, QStringLiteral("summary"));
    EXPECT_TRUE(versions[0].isCurrent);
    EXPECT_EQ(versions[0].title, QStringLiteral("Neuer Titel"));
    ASSERT_TRUE(versions[0].snapshot);
    const auto& snapshot = *versions[0].snapshot;
    EXPECT_EQ(snapshot.summary.shortSummary, QStringLiteral("Kurz und neu."));
    EXPECT_EQ(snapshot.summaryModel, QStringLiteral("lmstudio::m"));
    EXPECT_EQ(snapshot.summaryProvider, QStringLiteral("lmstudio"));
    EXPECT_EQ(snapshot.processingRunID, after.processingRunID());
    // The snapshot already holds the closing entry, three in all, so the log has to be complete
    // before the version is made.
    EXPECT_EQ(snapshot.processingLog->size(), 3);
    // An empty list and not an unset value: the snapshot states that the summary was made without
    // any context recordings.
    EXPECT_EQ(snapshot.summaryContextReferences, QList<records::SummaryContextReferenceSnapshot>{});

    EXPECT_EQ(now(dependent.id()).summaryOutdated(), true) << "its context changed";
    // Not equal to true, rather than equal to false, because nothing ever wrote this flag; the
    // check only asks that it was not raised.
    EXPECT_NE(now(unrelated.id()).summaryOutdated(), true);

    // Again: a second version, the first no longer current.
    answer(summaryAnswer(QString()));
    ASSERT_TRUE(run(llm::regenerateSummary(*store, *service, r.id())).ok());
    EXPECT_EQ(now(r.id()).title(), QStringLiteral("Neuer Titel")) << "an answer without a title keeps the recording's";
    const auto two = store->versions(r.id());
    ASSERT_EQ(two.size(), 2);
    // Versions come oldest first, so index 0 is version 1 and index 1 is version 2. Exactly one of
    // them may be current.
    EXPECT_FALSE(two[0].isCurrent);
    EXPECT_TRUE(two[1].isCurrent);
    EXPECT_EQ(two[1].versionNumber, 2);
}

TEST_F(Resummary, AFailedGenerationKeepsTheSummaryAndLogsTheLastGoodModel) {
    auto r = add(QStringLiteral("Titel"));
    r.setSummary(QStringLiteral("bisher"));
    // This is the model of the summary that already exists. It must survive the failure, and it
    // does not stand in for the missing selection: the run fails although the recording names a
    // model.
    r.setCodexModel(QStringLiteral("openai::gpt-4o"));
    ASSERT_TRUE(store->save().ok());
    // Without a selected model the generation fails, yet the run has already begun, so its start
    // and its end still land in the log.
    settings().remove(QStringLiteral("macBackend.codexModel"));

    auto failed = run(llm::regenerateSummary(*store, *service, r.id()));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorMessage(), QStringLiteral("Bitte zuerst ein Sprachmodell auswählen."));
    const RecordingEntity after = now(r.id());
    EXPECT_EQ(after.status(), RecordingStatus::failed);
    EXPECT_EQ(after.processingPhase(), ProcessingPhase::failed);
    EXPECT_EQ(after.errorMessage(), failed.errorMessage());
    // Only status, phase, error, end time and log tell of the failure. Summary, title and model
    // still belong together as they did before the run.
    EXPECT_EQ(after.summary(), QStringLiteral("bisher"));
    EXPECT_EQ(after.codexModel(), QStringLiteral("openai::gpt-4o"));
    EXPECT_EQ(after.title(), QStringLiteral("Titel"));
    EXPECT_TRUE(after.processingEndedAt().has_value());
    EXPECT_EQ(messages(after), (QStringList{"summarizing|Neuzusammenfassung gestartet.",
                                            "summarizing|Codex-Modell Standard, Reasoning-Level nicht gesetzt oder nicht unterstützt, "
                                            "0 Kontextdokument(e).",
                                            "failed|Bitte zuerst ein Sprachmodell auswählen."}));
    const auto log = store::processingLog(after);
    // With no model selected the message says "Standard" and the entry's model is the fallback
    // name "Codex". The failure entry instead takes the model stored on the recording.
    EXPECT_EQ(log[1].model, QStringLiteral("Codex"));
    EXPECT_EQ(log[2].model, QStringLiteral("openai::gpt-4o"));
    EXPECT_EQ(log[2].severity, QStringLiteral("error"));
    EXPECT_TRUE(log[2].durationSeconds.has_value());
    EXPECT_TRUE(store->versions(r.id()).isEmpty());

    // An unknown id comes back as an ordinary error result with its own message.
    auto missing = run(llm::regenerateSummary(*store, *service, platform::uuid::make()));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.errorMessage(), QStringLiteral("Aufnahme nicht gefunden."));
}

TEST_F(Resummary, ARecordingInTheProcessingQueueIsLeftToTheJob) {
    auto* queue = new ScheduledOnly(*store);
    auto r = add(QStringLiteral("Titel"));
    // The state of a job halfway through: status, phase and a log entry. None of these causes the
    // refusal; the id in the queue's set does, as the second half of the test shows.
    r.setStatus(RecordingStatus::processing);
    r.setProcessingPhase(ProcessingPhase::transcribing);
    r.setProcessingLogJSON(*LibraryStore::encodeProcessingLogJSON({store::processingLogEntry(at(0), "transcribing", "läuft", "info")}));
    ASSERT_TRUE(store->save().ok());
    queue->scheduled.insert(r.id());
    // The count taken before the call shows that the refusal comes before the model is asked.
    const auto requests = fake.requests().size();
    auto refused = run(llm::regenerateSummary(*store, *service, r.id()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Die Aufnahme wird gerade verarbeitet."));
    EXPECT_EQ(fake.requests().size(), requests);
    EXPECT_EQ(now(r.id()).status(), RecordingStatus::processing);
    EXPECT_EQ(messages(now(r.id())), QStringList{"transcribing|läuft"}) << "the job's log stays";

    // Not the queue's (a summary run that could not save its end, for instance): summarised.
    queue->scheduled.clear();
    // The status in the store is still processing here. Only the queue has let go of the
    // recording, and that is enough for the summary to run.
    ASSERT_TRUE(run(llm::regenerateSummary(*store, *service, r.id())).ok());
    EXPECT_EQ(now(r.id()).status(), RecordingStatus::completed);
}

TEST_F(Resummary, AFinalSaveThatFailsIsAnErrorAndKeepsTheEarlierSummary) {
    auto r = add(QStringLiteral("Titel"));
    r.setSummary(QStringLiteral("bisher"));
    ASSERT_TRUE(store->save().ok());
    // The store refuses writes from the moment the model is asked.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) {
        // Refusing from inside the handler lets every write before the request go through, so it
        // is the save after the answer that fails.
        refuseRecordingUpdates(true);
        return FakeProvider::chatCompletion(summaryAnswer());
    });
    auto result = run(llm::regenerateSummary(*store, *service, r.id()));
    // Lifted before the first assertion, because a failing ASSERT leaves the test body at once and
    // would skip it.
    refuseRecordingUpdates(false);
    ASSERT_FALSE(result.ok()) << "a summary that was not stored is not reported as done";
    // The read goes through the same store whose save failed, so the results that were not saved
    // must not be visible there either.
    EXPECT_EQ(now(r.id()).summary(), QStringLiteral("bisher"));
    EXPECT_TRUE(store->versions(r.id()).isEmpty());
}

TEST_F(Resummary, SessionTracksWithTranscriptsAreSummarisedTogether) {
    // The owner's own id is the session identity; the other tracks carry it.
    auto owner = add(QStringLiteral("Spur Mac"), 10);
    auto phone = add(QStringLiteral("Spur Telefon"), 0, owner.id(), QStringLiteral("Ich bin am Telefon."), QStringLiteral("iphone"));
    // This transcript is set but holds only whitespace, so the track belongs to the session
    // without counting as transcribed.
    auto blank = add(QStringLiteral("Stumm"), 20, owner.id(), QStringLiteral(" \n "));
    // The two tracks ask for different models, so the request shows whose choice wins. The phone
    // started at 0 and the owner at 10, so the phone's does, although the session carries the
    // owner's id.
    phone.setSummaryModelOverride(QStringLiteral("lmstudio::first"));
    phone.setSummaryOutputLanguage(QStringLiteral("en"));
    owner.setSummaryModelOverride(QStringLiteral("lmstudio::second"));
    // Both summarised tracks chose the same context recording: it is given once.
    auto context = add(QStringLiteral("Vorwoche"), -1000);
    context.setSummary(QStringLiteral("Damals"));
    phone.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON({context.id()}));
    owner.setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON({context.id()}));
    ASSERT_TRUE(store->save().ok());

    // Asked for one track, the joint summary runs: only a whitespace transcript would keep it alone,
    // and that track is the third one here, so it takes the single path.
    auto single = run(llm::regenerateSummary(*store, *service, blank.id()));
    ASSERT_TRUE(single.ok()) << single.errorMessage().toStdString();
    EXPECT_EQ(store->versions(phone.id()).size(), 0) << "the single path wrote only the asked track";
    EXPECT_EQ(store->versions(blank.id()).size(), 1);
    EXPECT_EQ(now(blank.id()).processingRunID().has_value(), true);

    // The joint summary takes the two tracks with a transcript.
    const QDateTime blankRunEnded = *now(blank.id()).processingEndedAt();
    auto joint = run(llm::summarizeSession(*store, *service, owner.id()));
    ASSERT_TRUE(joint.ok()) << joint.errorMessage().toStdString();

    const QString prompt = sentPrompt();
    // Tracks appear in order of their start, phone before owner, with a blank line between them.
    // The heading is made from the source, "iphone" becoming "Iphone", and the id.
    EXPECT_TRUE(prompt.contains(QStringLiteral("=== Audiospur Iphone (") + platform::uuid::toText(phone.id()) +
                                QStringLiteral(") ===\nIch bin am Telefon.\n\n=== Audiospur Mac (") + platform::uuid::toText(owner.id()) +
                                QStringLiteral(") ===\nWir besprechen das Budget.")))
        << prompt.toStdString();
    EXPECT_EQ(prompt.count(QStringLiteral("Damals")), 1);
    // The provider prefix chooses where the request goes and is cut off: "lmstudio::first" is sent
    // as "first".
    EXPECT_EQ(fake.lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("first")) << "the earliest track chooses";
    EXPECT_TRUE(prompt.contains(QStringLiteral("Spur Telefon")));

    for (const auto& t : {phone, owner}) {
        const RecordingEntity after = now(t.id());
        EXPECT_EQ(after.status(), RecordingStatus::completed);
        EXPECT_EQ(after.summary(), QStringLiteral("Kurz und neu."));
        EXPECT_EQ(after.codexModel(), QStringLiteral("lmstudio::first"));
        // Both tracks receive the same log. The chosen context recording is not counted as a
        // context document, so the message says 0 while the snapshot lists one reference.
        EXPECT_EQ(messages(after), (QStringList{"summarizing|Gemeinsame Sitzungszusammenfassung gestartet.",
                                                "summarizing|Codex-Modell lmstudio::first, Reasoning-Level nicht gesetzt oder nicht "
                                                "unterstützt, 0 Kontextdokument(e), 2 Audiospuren.",
                                                "completed|Gemeinsame Sitzungszusammenfassung aus 2 Audiospuren erstellt."}));
        const auto versions = store->versionsWithSnapshots(t.id());
        ASSERT_EQ(versions.size(), 1);
        EXPECT_EQ(versions[0].versionType, QStringLiteral("session_summary"));
        ASSERT_TRUE(versions[0].snapshot);
        ASSERT_TRUE(versions[0].snapshot->summaryContextReferences);
        EXPECT_EQ(versions[0].snapshot->summaryContextReferences->size(), 1);
        // The snapshot lists the blank track too, so it gives 3 tracks where the log speaks of the
        // 2 that were summarised.
        EXPECT_EQ(versions[0].snapshot->audioTracks->size(), 3) << "every track of the session";
    }
    EXPECT_EQ(now(phone.id()).title(), QStringLiteral("Neuer Titel"));
    EXPECT_EQ(now(blank.id()).processingEndedAt(), blankRunEnded) << "a track without transcript is left alone";
    EXPECT_EQ(store->versions(blank.id()).size(), 1);

    // With every track transcribed, asking for one of them summarises the session; a model that
    // names no title leaves each track its own.
    auto third = now(blank.id());
    third.setTranscript(QStringLiteral("Dritte Spur."));
    // A title of its own sets the owner apart from the phone, so the checks below can tell keeping
    // each title from copying one title to all tracks.
    auto renamed = now(owner.id());
    renamed.setTitle(QStringLiteral("Eigener Titel"));
    ASSERT_TRUE(store->save().ok());
    answer(summaryAnswer(QString()));
    // The owner has no session id set, only its own id that the others refer to, and still counts
    // as part of the session.
    auto viaTrack = run(llm::regenerateSummary(*store, *service, owner.id()));
    ASSERT_TRUE(viaTrack.ok());
    // The phone has one version from each joint run. The blank track also reaches two, one from
    // its single run and one from this joint run.
    EXPECT_EQ(store->versions(phone.id()).size(), 2);
    EXPECT_EQ(store->versions(blank.id()).size(), 2);
    EXPECT_EQ(now(owner.id()).title(), QStringLiteral("Eigener Titel"));
    EXPECT_EQ(now(phone.id()).title(), QStringLiteral("Neuer Titel"));
    EXPECT_TRUE(messages(now(owner.id())).last().endsWith(QStringLiteral("aus 3 Audiospuren erstellt.")));
}

TEST_F(Resummary, ASessionNeedsTwoTranscriptsAndAFailureMarksEveryTrack) {
    auto first = add(QStringLiteral("Eins"), 0);
    // The null transcript leaves this track without one, so only one of the two can be summarised.
    auto second = add(QStringLiteral("Zwei"), 10, first.id(), QString());
    auto none = run(llm::summarizeSession(*store, *service, first.id()));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.errorMessage(), QStringLiteral("Für die gemeinsame Zusammenfassung fehlen noch beide Transkriptspuren."));
    // The refusal comes before a run is begun, so the first track gets no run id and keeps its
    // completed state.
    EXPECT_FALSE(now(first.id()).processingRunID().has_value()) << "nothing written";
    EXPECT_FALSE(run(llm::summarizeSession(*store, *service, platform::uuid::make())).ok());

    second.setTranscript(QStringLiteral("Zweite Spur."));
    // Only the second track has an earlier model. In the failure entry it is named there, while
    // the first track falls back to "Codex".
    second.setCodexModel(QStringLiteral("lmstudio::alt"));
    ASSERT_TRUE(store->save().ok());
    // The provider fails after the run has begun on both tracks, so both have to be closed as
    // failed with the same message.
    fake.on("POST", "/v1/chat/completions", [](const FakeHttpServer::Request&) { return FakeHttpServer::Response::text("kaputt", 500); });
    auto failed = run(llm::summarizeSession(*store, *service, first.id()));
    ASSERT_FALSE(failed.ok());
    for (const auto& t : {first, second}) {
        const RecordingEntity after = now(t.id());
        EXPECT_EQ(after.status(), RecordingStatus::failed);
        EXPECT_EQ(after.errorMessage(), failed.errorMessage());
        const auto log = store::processingLog(after);
        ASSERT_EQ(log.size(), 3);
        EXPECT_EQ(log[2].phase, ProcessingPhase::failed);
        EXPECT_EQ(log[2].severity, QStringLiteral("error"));
        EXPECT_EQ(log[2].model, t.id() == second.id() ? QStringLiteral("lmstudio::alt") : QStringLiteral("Codex"));
        EXPECT_TRUE(store->versions(t.id()).isEmpty());
    }

    // A track in the processing queue keeps the session from being summarised.
    auto* queue = new ScheduledOnly(*store);
    // Only the second track is in the queue and the session is asked for through the first, so one
    // busy track is enough to refuse.
    queue->scheduled.insert(second.id());
    // The handler above would still answer 500. A working answer makes sure that the refusal can
    // only come from the queue.
    answer(summaryAnswer());
    auto refused = run(llm::summarizeSession(*store, *service, first.id()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Die Aufnahme wird gerade verarbeitet."));
}
