/*
 * Checks the audio files on disk against the recordings that name them: finding, listing and
 * deleting files, and cleaning up audio that is no longer needed. Tests prepare entities, save
 * them, call the library and compare the stored recording with the folder. deleteAudioFiles works
 * on an entity, and the tests save before they read its changes back. The clean-up functions take
 * an id or the whole library, and their results are read without a further save.
 */
#include "library_fixture.h"

#include "platform/paths.h"
#include "library/audio_files.h"

#include <functional>

#include <sys/stat.h>

using store::LibraryStore;
using store::RecordingEntity;

using records::StoredAudioVersion;

using namespace library_testing;

namespace {

// Number 1 is the original. This builds the record only; a test that needs the file writes it
// separately.
StoredAudioVersion storedVersion(const QString& file, qint64 number) {
    StoredAudioVersion v;
    v.id = QUuid::createUuid();
    v.versionNumber = number;
    v.audioFilename = file;
    v.durationSeconds = 1;
    v.startedAt = at(0);
    v.createdAt = at(0);
    v.isOriginal = number == 1;
    return v;
}

// The last version becomes the active one, so the list must not be empty. The caller still has to
// save.
void setVersions(RecordingEntity& r, const QList<StoredAudioVersion>& versions) {
    r.setAudioVersionsJSON(*LibraryStore::encodeAudioVersionsJSON(versions));
    r.setActiveAudioVersionID(versions.last().id);
}

}  // namespace

class AudioFiles : public library_testing::LibraryTest {};

TEST_F(AudioFiles, OnlyAPlainNameInsideTheFolderIsAnAudioFile) {
    // A file outside the recordings folder that the unusable names would reach.
    const QString outside = platform::paths::appDataFolder() + QStringLiteral("/outside.m4a");
    ASSERT_TRUE(platform::files::writeAtomically(outside, "keep").ok());
    // Files really exist behind the nested and the outer name, so these names are turned down for
    // their form and not because nothing is there.
    writeFile(QStringLiteral("sub/a.m4a"), "keep");
    writeFile(QStringLiteral("a.m4a"), "audio");
    const struct {
        QString name;
        bool usable;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("sub/a.m4a"), false},
        {QStringLiteral("../outside.m4a"), false},
        {outside, false},
        {QStringLiteral("a.m4a"), true},
    };
    for (const auto& c : cases) {
        RecordingEntity r = add(QStringLiteral("completed"), std::nullopt, QByteArray());
        r.setAudioFilename(c.name);
        save();
        const auto url = library::audioFilePath(*store, r.id());
        EXPECT_EQ(url.has_value(), c.usable) << c.name.toStdString();
        if (url) {
            EXPECT_EQ(*url, path(QStringLiteral("a.m4a")));
        }
        // The usable name is left out of the deletion, because a.m4a has to survive for the last
        // check.
        if (c.usable) continue;
        // An unusable name is no error for the deletion: it reports success and removes nothing.
        EXPECT_TRUE(library::deleteAudioFiles(*store, r).ok());
        save();
    }
    // Nothing was removed under an unusable name.
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(exists(QStringLiteral("sub/a.m4a")));
    EXPECT_TRUE(exists(QStringLiteral("a.m4a")));
}

TEST_F(AudioFiles, TheFolderComesBackOwnerOnlyAfterTheUserRemovedIt) {
    RecordingEntity r = add();
    ASSERT_TRUE(platform::files::removeTree(folder).ok());
    // The lookup finds no file but creates the folder again on the way, which the lines below rely
    // on.
    EXPECT_FALSE(library::audioFilePath(*store, r.id()).has_value());
    struct stat st;
    // The structure is filled only if the call succeeds, so a failure must end the test before the
    // mode is read.
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits. What remains must be read, write and enter for the owner
    // and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AudioFiles, AllAudioFilesOfTheLibrary) {
    RecordingEntity versioned = add();
    writeFile(QStringLiteral("v2.m4a"), "2");
    writeFile(QStringLiteral("v3.m4a"), "3");
    // The first version names the same file as the recording itself, which must appear only once
    // in the listing.
    setVersions(versioned, {storedVersion(versioned.audioFilename(), 1), storedVersion(QStringLiteral("v2.m4a"), 2),
                            storedVersion(QStringLiteral("v3.m4a"), 3)});
    // Two recordings that name one file, a name that is a folder, a trashed and a removed one.
    RecordingEntity shared = add();
    RecordingEntity twin = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    twin.setAudioFilename(shared.audioFilename());
    RecordingEntity folderNamed = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    folderNamed.setAudioFilename(QStringLiteral("folder.m4a"));
    // Something does exist under this name, but it is a folder and so not an audio file.
    QDir().mkpath(path(QStringLiteral("folder.m4a")));
    RecordingEntity trashed = add();
    trashed.setLifecycleState(QStringLiteral("trashed"));
    RecordingEntity removed = add();
    removed.setAudioPermanentlyDeleted(true);
    save();

    // Five paths remain: three versions, the shared file once, and the trashed recording's file,
    // which still counts. The folder and the recording marked as deleted are left out.
    QStringList expected{path(versioned.audioFilename()), path(QStringLiteral("v2.m4a")), path(QStringLiteral("v3.m4a")),
                         path(shared.audioFilename()), path(trashed.audioFilename())};
    // The result is compared in order, so allAudioFiles has to return its paths sorted.
    expected.sort();
    EXPECT_EQ(library::allAudioFiles(*store), expected);
    EXPECT_FALSE(library::audioFilePath(*store, removed.id()).has_value());
    EXPECT_TRUE(store->recording(trashed.id()).has_value());

    ASSERT_TRUE(library::deleteAudioFiles(*store, versioned).ok());
    save();
    EXPECT_FALSE(exists(versioned.audioFilename()));
    EXPECT_FALSE(exists(QStringLiteral("v2.m4a")));
    EXPECT_FALSE(exists(QStringLiteral("v3.m4a")));
    const RecordingEntity after = stored(versioned.id());
    // The version list ends as an empty array, while the active version and the size have no value
    // at all.
    EXPECT_EQ(after.audioVersionsJSON(), QStringLiteral("[]"));
    EXPECT_EQ(after.activeAudioVersionID(), std::nullopt);
    EXPECT_EQ(after.audioSizeBytes(), std::nullopt);
    EXPECT_EQ(after.audioPermanentlyDeleted(), true);
    // A second call does nothing, also when a file of the old name turns up again.
    writeFile(after.audioFilename(), "new");
    // This recording is already marked as deleted, so the file just written under its name must
    // not be touched.
    RecordingEntity again = after;
    EXPECT_TRUE(library::deleteAudioFiles(*store, again).ok());
    EXPECT_TRUE(exists(after.audioFilename()));
}

TEST_F(AudioFiles, DeletingOneRecordingsAudioKeepsAFileThatAnotherStillNames) {
    RecordingEntity original = add();
    RecordingEntity copy = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    copy.setAudioFilename(original.audioFilename());
    save();
    // The call succeeds and marks the copy as deleted, although the file stays for the original,
    // which can still find it.
    ASSERT_TRUE(library::deleteAudioFiles(*store, copy).ok());
    save();
    EXPECT_TRUE(exists(original.audioFilename()));
    EXPECT_TRUE(stored(copy.id()).audioPermanentlyDeleted().value_or(false));
    EXPECT_TRUE(library::audioFilePath(*store, original.id()).has_value());
}

TEST_F(AudioFiles, RetentionOfOneRecording) {
    RecordingEntity queued = add(QStringLiteral("queued"));
    // Success does not mean that the audio is gone. A queued recording still needs its file, so
    // only the wish to delete it is stored.
    EXPECT_TRUE(library::cleanUpAudio(*store, queued.id()));
    EXPECT_TRUE(exists(queued.audioFilename()));
    EXPECT_EQ(stored(queued.id()).deleteAudioAfterProcessing(), true);

    RecordingEntity done = add();
    done.setTranscript(QStringLiteral("Hallo"));
    save();
    EXPECT_TRUE(library::cleanUpAudio(*store, done.id()));
    EXPECT_FALSE(exists(done.audioFilename()));
    EXPECT_EQ(stored(done.id()).audioPermanentlyDeleted(), true);
    // Cleaning up a second time is no error.
    EXPECT_TRUE(library::cleanUpAudio(*store, done.id()));

    // Completed without any transcript text: the audio stays for now.
    RecordingEntity silent = add();
    // The completed status alone is not enough: without transcript text the call reports success
    // and keeps the file.
    EXPECT_TRUE(library::cleanUpAudio(*store, silent.id()));
    EXPECT_TRUE(exists(silent.audioFilename()));
    EXPECT_FALSE(library::cleanUpAudio(*store, QUuid::createUuid()));
}

TEST_F(AudioFiles, RetentionOfOneRecordingSaysWhyItFailed) {
    const platform::Status unknown = library::cleanUpAudio(*store, QUuid::createUuid());
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code, QStringLiteral("not_found"));
    EXPECT_FALSE(unknown.errorMessage().isEmpty()) << "the screens show the reason after their own text";
    RecordingEntity done = add();
    done.setTranscript(QStringLiteral("Text"));
    save();
    refuseRecordingWrites();
    const platform::Status refused = library::cleanUpAudio(*store, done.id());
    allowRecordingWrites();
    ASSERT_FALSE(refused.ok());
    // Callers can tell the causes apart by the code: a refused save must not look like an unknown
    // recording.
    EXPECT_NE(refused.error().code, QStringLiteral("not_found"));
    EXPECT_FALSE(refused.errorMessage().isEmpty());
    // The failed attempt leaves the recording in a state from which the same call can succeed
    // later.
    EXPECT_TRUE(library::cleanUpAudio(*store, done.id()).ok());
}

TEST_F(AudioFiles, RetentionOfTheLibraryKeepsVideoImports) {
    EXPECT_EQ(*library::cleanUpAudioOfCompletedRecordings(*store), 0);
    RecordingEntity video = add();
    video.setSourceURL(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    video.setTranscript(QStringLiteral("Text"));
    RecordingEntity done = add();
    done.setTranscript(QStringLiteral("Text"));
    save();
    // The result counts the recordings cleaned up: one for the plain recording, none for the
    // video.
    EXPECT_EQ(*library::cleanUpAudioOfCompletedRecordings(*store), 1);
    EXPECT_TRUE(exists(video.audioFilename()));
    EXPECT_FALSE(exists(done.audioFilename()));
    // The video is not marked for a later deletion either.
    EXPECT_FALSE(stored(video.id()).deleteAudioAfterProcessing().value_or(false));
}

TEST_F(AudioFiles, ACleanUpThatStopsAtAFailedDeletionKeepsWhatItDid) {
    // The checks below need this recording to be handled before the blocked one, since the
    // clean-up stops at the first failure.
    RecordingEntity first = add();
    first.setTranscript(QStringLiteral("Text"));
    // The second recording's audio name is a folder with content: removing it fails.
    RecordingEntity second = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    second.setTranscript(QStringLiteral("Text"));
    second.setAudioFilename(QStringLiteral("blocked.m4a"));
    // Writing the inner file also makes blocked.m4a a folder that is not empty.
    writeFile(QStringLiteral("blocked.m4a/inner"), "x");
    save();

    EXPECT_FALSE(library::cleanUpAudioOfCompletedRecordings(*store).ok());
    // The first recording's files are gone, and the store says so after a restart.
    EXPECT_FALSE(exists(first.audioFilename()));
    EXPECT_EQ(stored(first.id()).audioPermanentlyDeleted(), true);
    const RecordingEntity blocked = stored(second.id());
    EXPECT_FALSE(blocked.audioPermanentlyDeleted().value_or(false));
    // The wish to delete stays stored without the mark that it happened, so the recording does not
    // claim its audio is gone.
    EXPECT_EQ(blocked.deleteAudioAfterProcessing(), true);
    EXPECT_TRUE(exists(QStringLiteral("blocked.m4a/inner")));
}

TEST_F(AudioFiles, ACleanUpWhoseSaveFailsDeletesNothing) {
    struct Case {
        const char* name;
        // Both clean-ups fit one signature so that they share the checks; the one for the library
        // ignores the id.
        std::function<bool(LibraryStore&, const QUuid&)> cleanUp;
    };
    const Case cases[] = {
        {"one recording", [](LibraryStore& s, const QUuid& id) { return library::cleanUpAudio(s, id).ok(); }},
        {"the library", [](LibraryStore& s, const QUuid&) { return library::cleanUpAudioOfCompletedRecordings(s).ok(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEntity done = add();
        done.setTranscript(QStringLiteral("Text"));
        save();
        refuseRecordingWrites();
        // A failed save must leave the file alone, so the deletion may not come before the
        // recording has been saved. Otherwise the store would still promise audio that no longer
        // exists.
        EXPECT_FALSE(c.cleanUp(*store, done.id()));
        allowRecordingWrites();
        // The audio is still there, and the recording still says so after a restart.
        EXPECT_TRUE(exists(done.audioFilename()));
        // Opening the store again drops the state in memory, so the checks see what was really
        // written.
        reopen();
        const RecordingEntity after = stored(done.id());
        EXPECT_FALSE(after.audioPermanentlyDeleted().value_or(false));
        EXPECT_TRUE(library::audioFilePath(*store, done.id()).has_value());
        // Once saving works again the clean-up goes through.
        EXPECT_TRUE(c.cleanUp(*store, done.id()));
        EXPECT_FALSE(exists(done.audioFilename()));
    }
}

TEST_F(AudioFiles, TranscriptText) {
    RecordingEntity r = add();
    EXPECT_FALSE(library::hasTranscriptText(r));
    // White space alone is no text, neither in the single transcript nor in the list set below.
    r.setTranscript(QStringLiteral(" \n\t"));
    records::TranscriptPayload blank, spoken;
    blank.model = QStringLiteral("a");
    blank.text = QStringLiteral("  ");
    spoken.model = QStringLiteral("b");
    spoken.text = QStringLiteral("Hallo");
    r.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({blank}));
    EXPECT_FALSE(library::hasTranscriptText(r));
    // One transcript with text is enough, even behind a blank one.
    r.setTranscriptsJSON(*LibraryStore::encodeTranscriptsJSON({blank, spoken}));
    EXPECT_TRUE(library::hasTranscriptText(r));
    // A list that cannot be decoded counts as no text and not as a failure.
    r.setTranscriptsJSON(QStringLiteral("{broken"));
    EXPECT_FALSE(library::hasTranscriptText(r));
}
