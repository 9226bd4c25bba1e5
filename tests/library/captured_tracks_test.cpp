/*
 * Checks how a finished capture becomes a recording. The captured audio already lies in the
 * recordings folder under the track's id, and library::saveCapturedTrack adds the entity and the
 * markers file to it. The tests cover a save that fails, a markers file that cannot be written,
 * and the values the track brings along.
 */
#include "library_fixture.h"
#include "library/captured_tracks.h"

using records::MarkerPayload;

using namespace library_testing;

class CapturedTracks : public library_testing::LibraryTest {
protected:
    library::CapturedTrack track(const QUuid& id, QList<MarkerPayload> markers = {}) { return capturedTrack(id, std::move(markers)); }
    QString audioOf(const QUuid& id) { return platform::uuid::toText(id) + QStringLiteral(".m4a"); }
};

TEST_F(CapturedTracks, AFailedSaveLeavesNoRecordingAndNoMarkersFile) {
    const QUuid id = QUuid::createUuid();
    writeFile(audioOf(id), "captured audio");
    const QStringList before = folderContents();
    refuseRecordingWrites();
    EXPECT_FALSE(library::saveCapturedTrack(*store, track(id, {MarkerPayload{1, at(1)}})).has_value());
    // The list was taken with the captured audio in place, so equality means two things: no
    // markers file is left, and the audio was not deleted along with it.
    EXPECT_EQ(folderContents(), before);
    EXPECT_FALSE(store->recording(id).has_value());
    allowRecordingWrites();
}

TEST_F(CapturedTracks, AMarkersFileThatCannotBeWrittenDoesNotDropTheTrack) {
    // A folder in the markers file's place: its write fails, the captured audio must still get
    // its recording (else the storage audit would later take it for an orphan).
    const QUuid id = QUuid::createUuid();
    writeFile(audioOf(id), "captured audio");
    const QString markersName = platform::uuid::toText(id) + QStringLiteral(".markers.txt");
    ASSERT_TRUE(QDir().mkpath(path(markersName)));
    const auto saved = library::saveCapturedTrack(*store, track(id, {MarkerPayload{1, at(1)}}));
    ASSERT_TRUE(saved.has_value());
    reopen();
    const store::RecordingEntity r = stored(id);
    EXPECT_EQ(r.audioFilename(), audioOf(id));
    // The name is stored although the write failed.
    EXPECT_EQ(r.markerFilename(), markersName);
    EXPECT_EQ(readFile(audioOf(id)), "captured audio");
    EXPECT_TRUE(QFileInfo(path(markersName)).isDir());
}

TEST_F(CapturedTracks, SettingsOfTheTrack) {
    const QUuid id = QUuid::createUuid();
    const QUuid session = QUuid::createUuid();
    writeFile(audioOf(id), "a");
    auto t = track(id);
    t.sessionID = session;
    // An unknown kind is stored as general instead of being refused.
    t.recordingKind = QStringLiteral("gibt-es-nicht");
    t.sourceURL = QStringLiteral("https://youtu.be/dQw4w9WgXcQ");
    t.tags = {QStringLiteral("Video"), QStringLiteral(" Team ")};
    t.summaryLanguage = QString();
    t.notes = QString(100'001, QLatin1Char('n'));
    t.label = QStringLiteral("Mikrofon");
    ASSERT_TRUE(library::saveCapturedTrack(*store, t).has_value());
    const store::RecordingEntity r = stored(id);
    EXPECT_EQ(r.sessionID(), session);
    EXPECT_EQ(r.recordingKindRawValue(), QStringLiteral("general"));
    // " Team " is trimmed and keeps its capital, "Video" ends up once as "video", and "youtube"
    // was not among the given tags. The result is in sorted order.
    EXPECT_EQ(*store::LibraryStore::decodeStringArrayJSON(r.tagsJSON()), (QStringList{QStringLiteral("Team"), QStringLiteral("video"), QStringLiteral("youtube")}));
    EXPECT_EQ(r.deleteAudioAfterProcessing(), false);
    EXPECT_EQ(r.summaryOutputLanguage(), std::nullopt);
    // 100,001 characters were given: the notes are cut to 100,000 and the track is still saved.
    EXPECT_EQ(r.notes()->size(), 100'000);
    EXPECT_EQ(r.audioTrackLabel(), QStringLiteral("Mikrofon"));
}
