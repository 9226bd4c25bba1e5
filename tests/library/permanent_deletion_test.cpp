/*
 * Checks that removing recordings for good takes their files along, and that the files go only
 * once the database has accepted the removal. The tests put recordings with files into the
 * fixture's folder, delete by emptying the trash, by id or by due date, and then compare the
 * stored rows with what is left on disk. Entities act as handles on the open store: a setter
 * leaves a pending change, and save() has to come before the deletion or the reopen() that should
 * see it. Files are found again by the recording id at the start of their names, which works even
 * after the row is gone.
 */
#include "library_fixture.h"
#include "library/audio_files.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"

using store::LibraryStore;
using store::RecordingEntity;

using namespace library_testing;

// Adds recordings whose files all start with the recording id, and a lookup by that prefix. A file
// written under another name would escape filesOf() and so the checks built on it.
class PermanentDeletion : public library_testing::LibraryTest {
protected:
    // A recording with every kind of file: audio, an older audio version, markers and a context
    // document.
    RecordingEntity withFiles(const QString& lifecycle, std::optional<QUuid> session = std::nullopt) {
        RecordingEntity r = add(QStringLiteral("completed"), session);
        const QString id = platform::uuid::toText(r.id());
        writeFile(id + QStringLiteral("-audio-old.m4a"), "old");
        records::StoredAudioVersion old;
        old.id = QUuid::createUuid();
        old.versionNumber = 1;
        old.audioFilename = id + QStringLiteral("-audio-old.m4a");
        old.startedAt = at(0);
        old.createdAt = at(0);
        // The row names the old audio file through this list. Without it the file would be on disk
        // but tied to the recording by its name alone.
        r.setAudioVersionsJSON(*LibraryStore::encodeAudioVersionsJSON({old}));
        writeFile(id + QStringLiteral(".markers.txt"), "00:00:01.000\t2024-01-01T00:00:01Z");
        r.setMarkerFilename(id + QStringLiteral(".markers.txt"));
        // This document exists on disk only, as nothing enters it in the recording's document
        // list. Its disappearance shows that deletion clears the context folder and not just the
        // documents that the row lists.
        writeFile(id + QStringLiteral("-context/") + platform::uuid::toText(QUuid::createUuid()) + QStringLiteral("-Agenda.pdf"), "%PDF");
        r.setLifecycleState(lifecycle);
        // Writes the names and the lifecycle state together. The returned entity can still be
        // changed, as the tests do with setPurgeAt(), but such a change needs another save().
        save();
        return r;
    }
    // Matches by name and never asks the store, so it gives the same answer for a deleted
    // recording as for a stored one.
    QStringList filesOf(const RecordingEntity& r) {
        const QString id = platform::uuid::toText(r.id());
        QStringList out;
        for (const QString& entry : folderContents()) {
            if (entry.startsWith(id)) out << entry;
        }
        return out;
    }
};

TEST_F(PermanentDeletion, EmptyingTheTrashRemovesTheRecordingsAndAllTheirFiles) {
    // An empty trash is a success with the count 0, not an error; the result is unwrapped here.
    EXPECT_EQ(*library::emptyTrash(*store), 0);
    RecordingEntity trashed = withFiles(QStringLiteral("trashed"));
    RecordingEntity kept = withFiles(QStringLiteral("active"));
    // Four files make five entries, which fits the context folder being listed beside the document
    // inside it. The exact number guards the later isEmpty() check, which would also pass if
    // nothing had been written.
    ASSERT_EQ(filesOf(trashed).size(), 5);
    EXPECT_EQ(*library::emptyTrash(*store), 1);
    EXPECT_TRUE(filesOf(trashed).isEmpty());
    EXPECT_EQ(filesOf(kept).size(), 5);
    // Looks at the rows through a freshly opened store, so the removal must have reached the
    // database and not just the objects in memory.
    reopen();
    EXPECT_FALSE(store->recording(trashed.id()).has_value());
    EXPECT_TRUE(store->recording(kept.id()).has_value());
}

TEST_F(PermanentDeletion, AFailedSaveLeavesEveryFileInPlace) {
    RecordingEntity trashed = withFiles(QStringLiteral("trashed"));
    // The purge skips recordings without a due date, so without this line the purge call further
    // down would have nothing to attempt and would prove nothing.
    trashed.setPurgeAt(at(0));
    save();
    const QUuid session = QUuid::createUuid();
    RecordingEntity track = withFiles(QStringLiteral("trashed"), session);
    const QStringList before = folderContents();
    // Must come after all set-up, since withFiles() itself has to save. From here on the removal
    // of a row fails, and a file deleted before that failure would show up as a difference from
    // the earlier listing.
    refuseRecordingWrites();
    EXPECT_FALSE(library::emptyTrash(*store).ok());
    EXPECT_EQ(folderContents(), before);
    EXPECT_FALSE(library::deletePermanently(*store, track.id()));
    EXPECT_EQ(folderContents(), before);
    // The number returned is not checked here; the unchanged folder is what counts.
    library::purgeExpiredTrash(*store);
    EXPECT_EQ(folderContents(), before);
    // The recordings are still there, with the files that they name.
    EXPECT_TRUE(library::audioFilePath(*store, trashed.id()).has_value());
    EXPECT_TRUE(library::audioFilePath(*store, track.id()).has_value());
    EXPECT_EQ(store->recording(trashed.id())->lifecycleState(), QStringLiteral("trashed"));
}

TEST_F(PermanentDeletion, DeletingOneTrackDeletesItsWholeSession) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity first = withFiles(QStringLiteral("active"), session);
    RecordingEntity second = withFiles(QStringLiteral("active"), session);
    RecordingEntity other = withFiles(QStringLiteral("active"));
    // Names the second track, yet the first goes too, because both carry the same session id. The
    // recording without a session is the control.
    EXPECT_TRUE(library::deletePermanently(*store, second.id()));
    EXPECT_FALSE(store->recording(first.id()).has_value());
    EXPECT_FALSE(store->recording(second.id()).has_value());
    EXPECT_TRUE(filesOf(first).isEmpty());
    EXPECT_TRUE(filesOf(second).isEmpty());
    EXPECT_EQ(filesOf(other).size(), 5);
    // An id that is no longer stored gives false, so repeating a deletion is reported as having
    // removed nothing.
    EXPECT_FALSE(library::deletePermanently(*store, second.id()));
}

TEST_F(PermanentDeletion, AnAudioFileThatARemainingRecordingNamesStays) {
    RecordingEntity trashed = withFiles(QStringLiteral("trashed"));
    RecordingEntity copy = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    // Now two rows name one audio file. Emptying the trash has to look at the remaining rows
    // before it deletes a file, or the copy would lose its audio.
    copy.setAudioFilename(trashed.audioFilename());
    save();
    EXPECT_EQ(*library::emptyTrash(*store), 1);
    EXPECT_TRUE(exists(trashed.audioFilename()));
    EXPECT_TRUE(library::audioFilePath(*store, copy.id()).has_value());
    // Just the shared file is spared; the markers of the deleted recording go as usual.
    EXPECT_FALSE(exists(platform::uuid::toText(trashed.id()) + QStringLiteral(".markers.txt")));
}

TEST_F(PermanentDeletion, ATrackTrashedAloneGoesWhileItsSessionStays) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity stays = withFiles(QStringLiteral("active"), session);
    RecordingEntity leaves = withFiles(QStringLiteral("active"), session);
    // Trashing a single track marks that track alone. Emptying the trash then goes by each track's
    // own state, unlike deletePermanently(), which takes the whole session.
    ASSERT_TRUE(library::trashAudioTrack(*store, leaves.id()).ok());
    EXPECT_EQ(*library::emptyTrash(*store), 1);
    EXPECT_TRUE(store->recording(stays.id()).has_value());
    EXPECT_EQ(filesOf(stays).size(), 5);
    EXPECT_TRUE(filesOf(leaves).isEmpty());
}

TEST_F(PermanentDeletion, ThePurgeTakesWhatIsDueAtExactlyThatMoment) {
    // Later than the start-up purge of reopen() looks.
    const QDateTime moment = platform::dates::addSeconds(platform::dates::now(), 86'400).addMSecs(250);
    RecordingEntity due = withFiles(QStringLiteral("trashed"));
    RecordingEntity later = withFiles(QStringLiteral("trashed"));
    RecordingEntity undated = withFiles(QStringLiteral("trashed"));
    due.setPurgeAt(moment);
    // One millisecond past the limit. Together with the calls below this pins the comparison: due
    // at the moment itself counts, due a millisecond later does not, and the 250 ms have to
    // survive being stored and read back.
    later.setPurgeAt(moment.addMSecs(1));
    save();
    reopen();
    EXPECT_EQ(library::purgeExpiredTrash(*store, moment.addMSecs(-1)), 0);
    EXPECT_EQ(library::purgeExpiredTrash(*store, moment), 1);
    EXPECT_FALSE(store->recording(due.id()).has_value());
    EXPECT_TRUE(filesOf(due).isEmpty());
    EXPECT_TRUE(store->recording(later.id()).has_value());
    EXPECT_EQ(filesOf(later).size(), 5);
    // A trashed recording without a due date is not purged, however late the moment.
    EXPECT_TRUE(store->recording(undated.id()).has_value());
}

TEST_F(PermanentDeletion, TheStartUpTaskPurgesExpiredTrash) {
    RecordingEntity expired = withFiles(QStringLiteral("trashed"));
    // Already due by the time reopen() runs the start-up purge, because that reads the clock
    // later.
    expired.setPurgeAt(platform::dates::now());
    RecordingEntity active = withFiles(QStringLiteral("active"));
    active.setPurgeAt(at(0));  // only the trash is purged
    save();
    reopen();
    EXPECT_FALSE(store->recording(expired.id()).has_value());
    EXPECT_TRUE(filesOf(expired).isEmpty());
    EXPECT_TRUE(store->recording(active.id()).has_value());
}

TEST_F(PermanentDeletion, OthersLoseTheDeletedRecordingAsSummaryContext) {
    RecordingEntity gone = withFiles(QStringLiteral("trashed"));
    RecordingEntity summarised = add();
    RecordingEntity unsummarised = add();
    const QUuid other = QUuid::createUuid();
    for (RecordingEntity* r : {&summarised, &unsummarised}) {
        // The id called other belongs to no recording in this test. It must stay in the list all
        // the same: only the id of the deleted recording is taken out.
        r->setSummaryContextRecordingIDsJSON(LibraryStore::encodeUUIDArrayJSON({other, gone.id()}));
        r->setSummaryOutdated(false);
    }
    summarised.setSummary(QStringLiteral("Kurz"));
    save();
    EXPECT_EQ(*library::emptyTrash(*store), 1);
    const RecordingEntity a = stored(summarised.id());
    EXPECT_EQ(a.summaryContextRecordingIDsJSON(), LibraryStore::encodeUUIDArrayJSON({other}));
    // A summary was written with the deleted recording as context, so it is now out of date. The
    // recording without a summary loses the id as well but keeps its flag at false, having nothing
    // to renew.
    EXPECT_EQ(a.summaryOutdated(), true);
    const RecordingEntity b = *store->recording(unsummarised.id());
    EXPECT_EQ(b.summaryContextRecordingIDsJSON(), LibraryStore::encodeUUIDArrayJSON({other}));
    EXPECT_EQ(b.summaryOutdated(), false);
}

TEST_F(PermanentDeletion, MissingMarkersAndDocumentsAreNoError) {
    RecordingEntity r = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    // Names a file that was never written, and there is no context folder either. The recording
    // still has to go and be counted.
    r.setMarkerFilename(QStringLiteral("gone.markers.txt"));
    r.setLifecycleState(QStringLiteral("trashed"));
    save();
    EXPECT_EQ(*library::emptyTrash(*store), 1);
    EXPECT_FALSE(store->recording(r.id()).has_value());
}
