// The library's operations that queue recordings or stop their processing, with a real queue on
// the store.

#include "../library/library_fixture.h"
#include "processing/queue.h"
#include "store/processing_state.h"
#include "library/captured_tracks.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"
#include "library/storage_audit.h"
#include "library/uploads.h"

#include <functional>

using store::LibraryStore;
using store::RecordingEntity;

using records::MarkerPayload;
using records::RecordingListPayload;

using namespace library_testing;

namespace {

// An undecodable value becomes a text no test expects, so it fails the comparison instead of
// passing as an empty list.
QStringList tags(const RecordingEntity& r) { return LibraryStore::decodeStringArrayJSON(r.tagsJSON()).value_or(QStringList{QStringLiteral("<unlesbar>")}); }
// A recording without stored lists counts as being in none.
QList<QUuid> lists(const RecordingEntity& r) { return *LibraryStore::decodeUUIDArrayJSON(r.listIDsJSON().value_or(QStringLiteral("[]"))); }

class QueuedOperations : public LibraryTest {
protected:
    // Every store the fixture opens (also after a restart) has its processing queue.
    void attachAreas() override {
        // The queue is built before the base class attaches its areas, and again for each store,
        // because the earlier queue is destroyed with the store that was its parent.
        queue = new processing::Queue(*store);
        LibraryTest::attachAreas();
    }
    library::CapturedTrack track(const QUuid& id, QList<MarkerPayload> markers = {}) { return capturedTrack(id, std::move(markers)); }
    QString audioOf(const QUuid& id) { return platform::uuid::toText(id) + QStringLiteral(".m4a"); }
    QString wav(double seconds) { return wavFile(temp, seconds); }
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }

    processing::Queue* queue = nullptr;  // a child of the current store
    testing_support::TempFolder temp;
};

}  // namespace

TEST_F(QueuedOperations, ATrackBecomesARecordingQueuedOnce) {
    const QUuid id = QUuid::createUuid();
    // Without its audio file the track is refused: nothing is returned and no recording is
    // created.
    EXPECT_FALSE(library::saveCapturedTrack(*store, track(id)).has_value());
    EXPECT_TRUE(store->allRecordings().isEmpty());

    writeFile(audioOf(id), "captured audio");
    // The markers are given in seconds and written as hours, minutes, seconds and milliseconds:
    // 61.25 becomes 00:01:01.250.
    const auto first = library::saveCapturedTrack(*store, track(id, {MarkerPayload{0, at(0)}, MarkerPayload{61.25, at(61)}}));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id, id);
    // Saving the same track again finds the recording by its id and returns it, so the queue still
    // holds it once.
    const auto second = library::saveCapturedTrack(*store, track(id));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, id);
    EXPECT_EQ(queue->queued(), QList<QUuid>{id});

    const RecordingEntity r = stored(id);
    // A track that joins no other recording opens a session of its own, under its own id.
    EXPECT_EQ(r.sessionID(), id);
    EXPECT_EQ(r.status(), QStringLiteral("queued"));
    // The size is taken from the file: "captured audio" has 14 bytes.
    EXPECT_EQ(r.audioSizeBytes(), 14);
    EXPECT_EQ(r.listIDsJSON(), LibraryStore::encodeUUIDArrayJSON({RecordingListPayload::inboxListID, RecordingListPayload::unopenedListID}));
    const auto models = LibraryStore::decodeTranscriptionModelsJSON(*r.transcriptionModelsJSON());
    ASSERT_EQ(models->size(), 1);
    EXPECT_EQ(models->first().language, QStringLiteral("de"));
    EXPECT_EQ(r.primaryTranscriptionModel(), models->first().modelID);
    const QByteArray markers = readFile(*r.markerFilename());
    // Offset and time of day are separated by a tab and the lines by a newline, with none after
    // the last.
    EXPECT_EQ(markers, "00:00:00.000\t2024-01-01T00:00:00Z\n00:01:01.250\t2024-01-01T00:01:01Z");
}

TEST_F(QueuedOperations, WhenTheMarkersCannotBeWrittenTheTrackIsStillStoredAndQueued) {
    const QUuid id = QUuid::createUuid();
    writeFile(audioOf(id), "captured audio");
    // A folder in the way of the markers file: only the markers are lost, never the audio.
    writeFile(platform::uuid::toText(id) + QStringLiteral(".markers.txt/inner"), "x");
    ASSERT_TRUE(library::saveCapturedTrack(*store, track(id, {MarkerPayload{1, at(1)}})).has_value());
    ASSERT_TRUE(store->recording(id).has_value());
    EXPECT_EQ(store->recording(id)->audioFilename(), audioOf(id));
    EXPECT_EQ(queue->queued(), QList<QUuid>{id});
    EXPECT_TRUE(exists(audioOf(id)));
    // Without markers there is no markers file to write.
    const QUuid plain = QUuid::createUuid();
    writeFile(audioOf(plain), "captured audio");
    const auto saved = library::saveCapturedTrack(*store, track(plain));
    ASSERT_TRUE(saved.has_value());
    // No name is stored either, so the recording never points to a markers file that does not
    // exist.
    EXPECT_EQ(store->recording(plain)->markerFilename(), std::nullopt);
}

TEST_F(QueuedOperations, ATrackJoinsTheTargetsSessionWithItsSettings) {
    RecordingEntity target = add();
    target.setLatitude(52.52);
    target.setLongitude(13.405);
    target.setTagsJSON(LibraryStore::encodeStringArrayJSON({QStringLiteral("Team")}));
    target.setEndedAt(at(3600));
    const QUuid manual = store->createList(QStringLiteral("Hand"), QStringLiteral("manual"), {})->id;
    const QUuid smart = store->createList(QStringLiteral("Schlau"), QStringLiteral("smart"), {})->id;
    const QUuid deleted = store->createList(QStringLiteral("Weg"), QStringLiteral("manual"), {})->id;
    // The target names a manual list, a smart list, a list about to be deleted and the fixed list
    // of unopened recordings. Of the three created here, the new track may join only the manual
    // one that still exists.
    target.setListIDsJSON(LibraryStore::encodeUUIDArrayJSON({manual, smart, deleted, RecordingListPayload::unopenedListID}));
    save();
    // The list is deleted after the target was saved with its id, so the import meets a target
    // that was filed under a list now gone.
    ASSERT_TRUE(store->deleteList(deleted));

    // The file lasts 2.5 seconds, so the track ends 2 whole seconds after the target's start,
    // although the target itself ends at 3600.
    auto added = finish(library::importAudioTrack(*store, target.id(), wav(2.5)));
    ASSERT_TRUE(added.ok()) << added.errorMessage().toStdString();
    EXPECT_EQ(queue->queued(), QList<QUuid>{*added});
    const RecordingEntity track = stored(*added);
    EXPECT_EQ(track.status(), QStringLiteral("queued"));
    EXPECT_EQ(track.sessionID(), target.id());
    EXPECT_EQ(track.source(), QStringLiteral("mac-import"));
    EXPECT_EQ(track.title(), QStringLiteral("Titel"));
    EXPECT_EQ(track.startedAt(), target.startedAt());
    // The end is the target's start plus the file's duration (whole seconds), not the target's end.
    EXPECT_EQ(track.endedAt(), at(2));
    EXPECT_EQ(track.latitude(), 52.52);
    EXPECT_EQ(tags(track), QStringList{QStringLiteral("Team")});
    const QList<QUuid> joined = lists(track);
    EXPECT_TRUE(joined.contains(manual));
    EXPECT_FALSE(joined.contains(smart));
    EXPECT_FALSE(joined.contains(deleted));
    // The target and the new track make two recordings in the session.
    EXPECT_EQ(store->sessionRecordings(target.id()).size(), 2);
}

TEST_F(QueuedOperations, TrashingStopsProcessingAndRestoringQueuesItAgain) {
    RecordingEntity uploaded = add(QStringLiteral("uploaded"));
    // Empty audio bytes give a recording without an audio file, the counterpart to the one above
    // it.
    RecordingEntity withoutAudio = add(QStringLiteral("uploaded"), std::nullopt, QByteArray());
    ASSERT_TRUE(library::setLifecycleState(*store, uploaded.id(), QStringLiteral("trashed")));
    ASSERT_TRUE(library::setLifecycleState(*store, withoutAudio.id(), QStringLiteral("trashed")));
    const RecordingEntity cancelled = stored(uploaded.id());
    // A cancelled recording goes back to the status queued, and only its phase says cancelled.
    // That status alone does not mean it waits in the queue.
    EXPECT_EQ(cancelled.status(), QStringLiteral("queued"));
    EXPECT_EQ(cancelled.processingPhase(), QStringLiteral("cancelled"));
    EXPECT_TRUE(cancelled.processingEndedAt().has_value());
    const auto log = store::processingLog(cancelled);
    // The recording was never queued or running, yet the move to the trash leaves its one warning
    // in the log.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log.first().message, QStringLiteral("Verarbeitung beim Verschieben in den Papierkorb sofort abgebrochen."));
    EXPECT_EQ(log.first().severity, QStringLiteral("warning"));

    ASSERT_TRUE(library::setLifecycleState(*store, uploaded.id(), QStringLiteral("active")));
    ASSERT_TRUE(library::setLifecycleState(*store, withoutAudio.id(), QStringLiteral("active")));
    // Only the one whose audio still exists waits in the queue, once.
    EXPECT_EQ(queue->queued(), QList<QUuid>{uploaded.id()});
    // Setting a recording active that is already active succeeds and must not queue it a second
    // time.
    ASSERT_TRUE(library::setLifecycleState(*store, uploaded.id(), QStringLiteral("active")));
    EXPECT_EQ(queue->queued(), QList<QUuid>{uploaded.id()});
    // The trash takes it out of the queue again.
    ASSERT_TRUE(library::setLifecycleState(*store, uploaded.id(), QStringLiteral("trashed")));
    EXPECT_TRUE(queue->queued().isEmpty());
}

TEST_F(QueuedOperations, ArchivingLeavesARunningJobAloneWhileTheTrashCancelsIt) {
    RecordingEntity r = add(QStringLiteral("queued"));
    std::optional<platform::TaskHandle> job;
    // The handle is kept so the test can see a cancellation from outside. The job never reports
    // its end, so it stays the active one throughout.
    queue->setJob([&](const QUuid&, const platform::TaskHandle& task) { job = task; });
    queue->enqueue(r.id());
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(queue->activeRecordingID(), r.id());
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("archived")));
    // Archiving only files the recording away, so its processing may finish; the trash is the
    // state that stops it.
    EXPECT_FALSE(job->isCancelled());
    ASSERT_TRUE(library::setLifecycleState(*store, r.id(), QStringLiteral("trashed")));
    EXPECT_TRUE(job->isCancelled());
    EXPECT_EQ(now(r.id()).processingPhase(), QStringLiteral("cancelled"));
}

TEST_F(QueuedOperations, AMoveToTheTrashWhoseSaveFailsLeavesTheJobRunning) {
    // Both ways into the trash must keep the same rule: save first, and cancel the job only when
    // the save succeeded.
    struct Case {
        const char* name;
        std::function<bool(LibraryStore&, const QUuid&)> trash;
    };
    const Case cases[] = {
        {"the whole session", [](LibraryStore& s, const QUuid& id) { return library::setLifecycleState(s, id, QStringLiteral("trashed")); }},
        {"one track", [](LibraryStore& s, const QUuid& id) { return library::trashAudioTrack(s, id).ok(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid session = QUuid::createUuid();
        RecordingEntity r = add(QStringLiteral("queued"), session);
        // A second, completed recording makes this a session of two tracks, so trashing the
        // session and trashing one track are different operations here.
        add(QStringLiteral("completed"), session);
        std::optional<platform::TaskHandle> job;
        // The job function is installed anew in each pass because it writes to this pass's
        // variable, which is gone when the pass ends.
        queue->setJob([&](const QUuid&, const platform::TaskHandle& task) { job = task; });
        queue->enqueue(r.id());
        ASSERT_TRUE(job.has_value());
        ASSERT_EQ(now(r.id()).status(), QStringLiteral("processing"));

        // While writes are refused, the move must report failure and undo its changes in memory as
        // well. A job cancelled before the save could not be brought back.
        refuseRecordingWrites();
        EXPECT_FALSE(c.trash(*store, r.id()));
        allowRecordingWrites();
        // Exactly as before: still processing, still active, and the job goes on.
        EXPECT_FALSE(job->isCancelled());
        EXPECT_EQ(queue->activeRecordingID(), r.id());
        EXPECT_EQ(now(r.id()).status(), QStringLiteral("processing"));
        EXPECT_EQ(now(r.id()).lifecycleState(), QStringLiteral("active"));

        // Once saving works the move goes through and stops the job.
        EXPECT_TRUE(c.trash(*store, r.id()));
        EXPECT_TRUE(job->isCancelled());
        EXPECT_EQ(now(r.id()).processingPhase(), QStringLiteral("cancelled"));
        EXPECT_EQ(now(r.id()).lifecycleState(), QStringLiteral("trashed"));
        // Reports the end of the job and so frees the queue; otherwise the recording of the next
        // pass would wait and its job would never be set.
        queue->jobEnded(r.id());
    }
}

TEST_F(QueuedOperations, TheRunningJobOfATrashedRecordingIsCancelled) {
    RecordingEntity r = add(QStringLiteral("queued"));
    RecordingEntity waiting = add(QStringLiteral("queued"));
    std::optional<platform::TaskHandle> job;
    queue->setJob([&](const QUuid&, const platform::TaskHandle& task) { job = task; });
    queue->enqueue(r.id());
    queue->enqueue(waiting.id());
    ASSERT_TRUE(job.has_value());
    // The state is set directly on the records, past the operation that would stop their
    // processing. One job is therefore still running and one recording still waiting when the
    // trash is emptied, and emptying it has to end both.
    store->recording(r.id())->setLifecycleState(QStringLiteral("trashed"));
    store->recording(waiting.id())->setLifecycleState(QStringLiteral("trashed"));
    save();
    // The result counts the recordings removed, the running one and the waiting one.
    EXPECT_EQ(*library::emptyTrash(*store), 2);
    EXPECT_TRUE(job->isCancelled());
    EXPECT_TRUE(queue->queued().isEmpty());
    EXPECT_FALSE(store->recording(r.id()).has_value());
}

TEST_F(QueuedOperations, WhileAJobRunsARecordingShowingProcessingIsNotInconsistent) {
    RecordingEntity first = add(QStringLiteral("completed"));
    // This recording shows processing although no job has it, which the audit counts as
    // inconsistent as long as the queue is idle.
    add(QStringLiteral("processing"), std::nullopt, QByteArray());
    EXPECT_EQ(library::storageAudit(*store)->inconsistentRecordings, 1);
    // While a job runs, a recording showing "processing" is not inconsistent.
    queue->setJob([](const QUuid&, const platform::TaskHandle&) {});
    queue->enqueue(first.id());
    ASSERT_TRUE(queue->activeRecordingID().has_value());
    // The audit asks whether any job is active, not whether it belongs to this recording: the job
    // runs for the first one, and the other is still no longer counted.
    EXPECT_EQ(library::storageAudit(*store)->inconsistentRecordings, 0);
}
