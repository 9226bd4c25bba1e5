// What start-up finds of processing that a quit interrupted: failures by a cancellation queued
// again, an interrupted speaker re-recognition closed as completed, every pending recording
// outside the trash queued by its start time.

#include "pipeline_fixture.h"

using store::RecordingEntity;

using records::RecordingStatus;

using namespace pipeline_testing;

class Recovery : public PipelineTest {};

TEST_F(Recovery, InterruptedWorkIsRepairedAndQueuedByStartTime) {
    // A re-recognition of speakers and the speaker stage of a job share status, phase and model;
    // the total tells them apart, 1 for the first and 100 for the second. The first is closed, the
    // second queued again. A failed recording returns to the queue only when its error is a
    // cancellation. Interrupted jobs keep the status processing while they wait.
    const struct Case {
        const char* name;
        QString status, phase, model;
        qint64 total;
        QString error;
        bool trashed;
        qint64 startedAt;
        QString statusAfter;
        bool queued;
    } cases[] = {
        {"failed by a cancellation", "failed", "failed", "", 0, "Swift.cancellationerror()", false, 50, "queued", true},
        {"failed otherwise", "failed", "failed", "", 0, "Modell fehlt.", false, 40, "failed", false},
        {"speaker re-recognition", "processing", "diarizing", "Sprechererkennung", 1, "", false, 30, "completed", false},
        {"job in its speaker stage", "processing", "diarizing", "Sprechererkennung", 100, "", false, 60, "processing", true},
        {"job transcribing", "processing", "transcribing", "m", 100, "", false, 20, "processing", true},
        {"job summarizing", "processing", "summarizing", "Sprechererkennung", 0, "", false, 70, "processing", true},
        {"uploaded, not processed", "uploaded", "queued", "", 0, "", false, 10, "uploaded", true},
        {"queued", "queued", "queued", "", 0, "", false, 80, "queued", true},
        {"in the trash", "processing", "transcribing", "m", 100, "", true, 0, "processing", false},
        {"completed", "completed", "completed", "", 0, "", false, 5, "completed", false},
    };
    QList<QUuid> ids;
    for (const Case& c : cases) {
        // The start times do not follow the order of the table, so a queue filled in the order of
        // creation would fail the check.
        RecordingEntity r = addRecording(QString::fromUtf8(c.name), c.startedAt);
        r.setStatus(c.status);
        r.setProcessingPhase(c.phase);
        r.setProcessingModel(c.model.isEmpty() ? std::nullopt : std::optional<QString>(c.model));
        r.setProcessingTotal(c.total);
        r.setErrorMessage(c.error.isEmpty() ? std::nullopt : std::optional<QString>(c.error));
        if (c.trashed) r.setLifecycleState(QStringLiteral("trashed"));
        ids << r.id();
    }
    // Saved before the recovery, so the check for open changes further down speaks only of what
    // the recovery itself did.
    save();
    queue->recoverInterrupted();

    QList<std::pair<qint64, QUuid>> expected;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const Case& c = cases[i];
        const RecordingEntity r = now(ids[i]);
        EXPECT_EQ(r.status(), c.statusAfter) << c.name;
        if (c.queued) expected.append({c.startedAt, ids[i]});
    }
    // Pairs sort by their first part, the start time, and no two are equal here. The expected
    // order is 10, 20, 50, 60, 70, 80: uploaded, transcribing, cancelled, speaker stage,
    // summarizing, queued.
    std::sort(expected.begin(), expected.end());
    QList<QUuid> order;
    for (const auto& [t, id] : expected) order << id;
    EXPECT_EQ(queue->queued(), order);

    // The recording that failed by a cancellation loses its error and gets the phase queued, so
    // nothing of the failure shows while it waits.
    const RecordingEntity cancelled = now(ids[0]);
    EXPECT_EQ(cancelled.processingPhase(), records::ProcessingPhase::queued);
    EXPECT_FALSE(cancelled.errorMessage().has_value());
    const RecordingEntity closed = now(ids[2]);
    EXPECT_EQ(closed.processingPhase(), records::ProcessingPhase::completed);
    EXPECT_FALSE(closed.processingModel().has_value());
    EXPECT_TRUE(closed.processingEndedAt().has_value());
    // With an empty log this gives a default entry, so a missing entry fails the comparisons
    // instead of stopping the test program.
    const auto entry = store::processingLog(closed).value(0);
    EXPECT_EQ(entry.message, QStringLiteral("Sprecher-Neuerkennung beim Beenden der App unterbrochen; bisherige Zuordnungen bleiben erhalten."));
    EXPECT_EQ(entry.severity, QStringLiteral("error"));
    EXPECT_FALSE(store->context().hasChanges()) << "the repairs are saved";

    // With the job installed the first of them starts, and each is processed in that order.
    install();
    for (const QUuid& id : order) ASSERT_TRUE(settled(id));
    EXPECT_EQ(script->recordings, order);
    // The recording that failed for another reason is still failed after the whole queue has run,
    // so it was not picked up along the way.
    EXPECT_EQ(now(ids[1]).status(), RecordingStatus::failed);
}

TEST_F(Recovery, EnqueueChecksInTheirOrder) {
    install();
    // The script holds the first job open, which keeps the second recording waiting while both
    // states are tested.
    script->hold = true;
    const QUuid running = addRecording(QStringLiteral("Läuft")).id();
    queue->enqueue(running);
    ASSERT_TRUE(pumpUntil([&] { return script->running == 1; }));
    const QUuid waiting = addRecording(QStringLiteral("Wartet")).id();
    queue->enqueue(waiting);
    // Leaves no open changes, so the check after the repeated enqueues shows whether those calls
    // wrote anything.
    save();

    // Queued or running: nothing changes, not even when the audio file has gone meanwhile.
    QFile::remove(store::recordingsDirectory() + QLatin1Char('/') + now(running).audioFilename());
    const QString runningLog = *now(running).processingLogJSON();
    queue->enqueue(running);
    queue->enqueue(waiting);
    EXPECT_FALSE(store->context().hasChanges());
    EXPECT_EQ(now(running).status(), RecordingStatus::processing);
    EXPECT_EQ(*now(running).processingLogJSON(), runningLog);
    EXPECT_EQ(queue->queued(), QList<QUuid>{waiting});

    // A recording that had a run keeps it when it fails at enqueue.
    RecordingEntity old = addRecording(QStringLiteral("Alt"), 0, QString(), false);
    // With a run already there, the failure is added to that run's log and the id stays. Only a
    // recording that never had a run gets a new one at this point.
    const QUuid oldRun = QUuid::createUuid();
    old.setProcessingRunID(oldRun);
    old.setProcessingLogJSON(*store::LibraryStore::encodeProcessingLogJSON({store::processingLogEntry(at(0), "completed", "Früher.", "info")}));
    save();
    queue->enqueue(old.id());
    EXPECT_EQ(now(old.id()).processingRunID(), oldRun);
    EXPECT_EQ(logLines(old.id()), (QStringList{"completed|Früher.", "failed|Die lokale Audiodatei ist nicht vorhanden."}));
    // Releasing the script lets the held job finish, and its end starts the one that waited.
    script->hold = false;
    ASSERT_TRUE(settled(waiting));
    // The one that waited runs next.
    EXPECT_EQ(now(waiting).status(), RecordingStatus::completed);

    // A queued id whose recording has gone is dropped without a trace; the next one starts.
    const QUuid next = addRecording(QStringLiteral("Danach")).id();
    now(next).setStatus(RecordingStatus::queued);
    save();
    // The unknown id stands first on purpose: were it not passed over, the recording behind it
    // would never start and the wait below would fail.
    queue->requeue({QUuid::createUuid(), next});
    ASSERT_TRUE(settled(next));
    EXPECT_EQ(now(next).status(), RecordingStatus::completed);
    // The last recording the script saw is the one behind the unknown id, so no job was started
    // for the id itself after it.
    EXPECT_EQ(script->recordings.last(), next);
}
