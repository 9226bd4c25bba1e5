/*
 * Checks how a recording's audio versions are listed, replaced and activated, against the store
 * and recordings folder of the shared fixture. A test adds a recording, changes it through the
 * library functions and compares the entity, the version list and the files on disk. A replacement
 * or an activation leaves the recording waiting for processing, where further changes are refused,
 * so finishProcessing has to run between two of them. Tests that call reopen look at what was
 * stored, not just at what is in memory.
 */
#include "library_fixture.h"

#include "platform/paths.h"
#include "library/audio_versions.h"
#include "library/markers.h"

using store::RecordingEntity;

using records::MarkerPayload;

using namespace library_testing;

namespace {

// The date is cut to whole seconds, so marker(1.3) carries at(1). It counts from at(0), while
// replace() starts at at(1000), which lets a test tell a recomputed date from one passed through.
MarkerPayload marker(double seconds) { return MarkerPayload{seconds, at(static_cast<qint64>(seconds))}; }

QList<double> offsets(const QList<MarkerPayload>& markers) {
    QList<double> out;
    for (const auto& m : markers) out << m.relativeSeconds;
    return out;
}

}  // namespace

class AudioVersions : public library_testing::LibraryTest {
protected:
    // A recording whose audio file holds `seconds` of sound. `withoutEnd`: its end taken away and
    // saved, as an import or a capture leaves a recording before its end is known.
    RecordingEntity withAudioOf(int seconds, bool withoutEnd = true) {
        QFile audio(wavFile(temp, seconds));
        EXPECT_TRUE(audio.open(QIODevice::ReadOnly));
        RecordingEntity r = add(QStringLiteral("completed"), std::nullopt, audio.readAll());
        if (withoutEnd) {
            r.setEndedAt(std::nullopt);
            save();
        }
        return r;
    }
    // A replacement file outside the recordings folder, as the upload staging hands it over.
    QString newAudio(const QByteArray& bytes = QByteArrayLiteral("new audio")) {
        // The counter gives each staged file its own name, upload-1.m4a, then upload-2.m4a, so a
        // later call does not overwrite a file a test still holds.
        const QString file = temp.file(QStringLiteral("upload-%1.m4a").arg(++uploads));
        EXPECT_TRUE(platform::files::writeAtomically(file, bytes).ok());
        return file;
    }
    // Stages the bytes as a new file and replaces the audio with it. The start is at(1000), far
    // from the at(0) of add(), so a recording's start shows which version is active. On success
    // the recording waits for processing.
    platform::Expected<records::AudioVersionPayload> replace(const QUuid& id, double duration, const QList<MarkerPayload>& markers = {},
                                                       const QByteArray& bytes = QByteArrayLiteral("new audio")) {
        return library::replaceAudio(*store, id, newAudio(bytes), at(1000), markers, duration);
    }
    // The recording as processing leaves it, so that its audio may change again.
    void finishProcessing(const QUuid& id) {
        // The id must be one the store knows, since the result is used unchecked. The entity is a
        // handle on the store's own record: setting the status through it and saving is enough,
        // nothing has to be handed back.
        auto r = store->recording(id);
        r->setStatus(QStringLiteral("completed"));
        save();
    }

    testing_support::TempFolder temp;
    int uploads = 0;
};

TEST_F(AudioVersions, TheOriginalIsCreatedOnceWhenFirstListed) {
    RecordingEntity r = add();
    const auto first = library::audioVersions(*store, r.id());
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->size(), 1);
    EXPECT_EQ(first->at(0).versionNumber, 1);
    EXPECT_TRUE(first->at(0).isOriginal);
    EXPECT_TRUE(first->at(0).isActive);
    EXPECT_EQ(first->at(0).durationSeconds, 90);
    // Stored: a fresh store lists the same version.
    reopen();
    EXPECT_EQ(library::audioVersions(*store, r.id())->at(0).id, first->at(0).id);

    // No end, an end 5 s before the start and an end equal to the start give no usable length.
    // Each is listed as 0.001 s, so the duration stays above zero.
    const struct {
        std::optional<qint64> endedAt;
        double duration;
    } durations[] = {{std::nullopt, 0.001}, {-5, 0.001}, {0, 0.001}};
    for (const auto& c : durations) {
        RecordingEntity other = add();
        other.setEndedAt(c.endedAt ? std::optional<QDateTime>(at(*c.endedAt)) : std::nullopt);
        save();
        EXPECT_DOUBLE_EQ(library::audioVersions(*store, other.id())->at(0).durationSeconds, c.duration);
    }
    RecordingEntity withoutAudio = add(QStringLiteral("completed"), std::nullopt, QByteArray());
    EXPECT_FALSE(library::audioVersions(*store, withoutAudio.id()).has_value());
}

TEST_F(AudioVersions, ARecordingWithoutAnEndTakesTheLengthOfItsAudioFile) {
    // 85 s of audio, as an import or a capture leaves it before its end is known.
    RecordingEntity r = withAudioOf(85);
    const auto listed = library::audioVersions(*store, r.id());
    ASSERT_TRUE(listed.has_value());
    EXPECT_NEAR(listed->at(0).durationSeconds, 85, 0.05) << "the original is as long as its file, not 0 s";

    // A cut, then the original restored: the recording is 85 s long again, not 00:00.
    ASSERT_TRUE(replace(r.id(), 20).ok());
    finishProcessing(r.id());
    ASSERT_TRUE(library::activateAudioVersion(*store, r.id(), listed->at(0).id).ok());
    const auto restored = store->recording(r.id());
    ASSERT_TRUE(restored && restored->endedAt());
    // Activation sets the end to the start plus the version's duration, so a recording that came
    // without an end now has one.
    EXPECT_NEAR(platform::dates::secondsBetween(restored->startedAt(), *restored->endedAt()), 85, 0.05);
}

TEST_F(AudioVersions, AStoredOriginalWithoutALengthIsMendedFromItsFile) {
    RecordingEntity r = withAudioOf(12, false);
    // What an earlier listing stored for a recording without an end, and the end it then set.
    const auto original = records::StoredAudioVersion::original(QUuid::createUuid(), r.audioFilename(), r.startedAt(), std::nullopt, r.createdAt(), {});
    r.setActiveAudioVersionID(original.id);
    r.setAudioVersionsJSON(*store::LibraryStore::encodeAudioVersionsJSON({original}));
    // 0.001 s is the length a listing gives when it finds none. Read back from the store it must
    // count as unknown and not as a real length, else the 12 s of the file would never replace it.
    r.setEndedAt(platform::dates::addSeconds(r.startedAt(), 0.001));
    save();
    const auto listed = library::audioVersions(*store, r.id());
    ASSERT_TRUE(listed.has_value());
    EXPECT_NEAR(listed->at(0).durationSeconds, 12, 0.05);
    // Reading from a reopened store shows that the listing saved the corrected end and did not
    // just return it.
    reopen();
    const auto again = store->recording(r.id());
    ASSERT_TRUE(again && again->endedAt());
    EXPECT_NEAR(platform::dates::secondsBetween(again->startedAt(), *again->endedAt()), 12, 0.05) << "the mended length is stored";
}

// A request measures the lengths only the files know ahead, on the work pool, and hands them in:
// what it hands in is all the listing uses, so nothing reads an audio file where it runs.
TEST_F(AudioVersions, LengthsMeasuredAheadAreTheOnlyOnesAListingUses) {
    RecordingEntity r = withAudioOf(30);
    const library::MeasuredDurations measured = testing_support::run(library::measureUnknownDurations(*store, r.id()));
    ASSERT_EQ(measured.size(), 1);
    ASSERT_TRUE(measured.value(r.audioFilename()).has_value());
    EXPECT_NEAR(*measured.value(r.audioFilename()), 30, 0.05);

    // Handed nothing, the listing leaves the length unknown instead of reading the file itself.
    const library::MeasuredDurations none;
    // A pointer to an empty map is not the same as leaving the argument out. Without the argument
    // the listing reads the file itself, as the 85 s test relies on; with it, a length missing
    // from the map stays unknown.
    const auto unmeasured = library::audioVersions(*store, r.id(), &none);
    ASSERT_TRUE(unmeasured.has_value());
    // Below 1 s means the length was not taken from the 30 s file. Version 1 is now stored without
    // a real length, and the next measuring still has to report it.
    EXPECT_LT(unmeasured->at(0).durationSeconds, 1);
    // The stored original without a length is mended by the next listing that has it.
    EXPECT_EQ(testing_support::run(library::measureUnknownDurations(*store, r.id())), measured);
    const auto listed = library::audioVersions(*store, r.id(), &measured);
    ASSERT_TRUE(listed.has_value());
    EXPECT_NEAR(listed->at(0).durationSeconds, 30, 0.05);
    // Once every length is known there is nothing left to measure.
    EXPECT_TRUE(testing_support::run(library::measureUnknownDurations(*store, r.id())).isEmpty());
    EXPECT_TRUE(testing_support::run(library::measureUnknownDurations(*store, QUuid::createUuid())).isEmpty());
}

TEST_F(AudioVersions, TheActiveVersionShowsQueuedWhileTheRecordingIsBusy) {
    RecordingEntity r = add();
    ASSERT_TRUE(replace(r.id(), 10).ok());
    for (const char* status : {"queued", "processing", "uploaded", "completed", "failed"}) {
        store->recording(r.id())->setStatus(QString::fromLatin1(status));
        save();
        const auto versions = *library::audioVersions(*store, r.id());
        // Anything but completed and failed counts as busy, so a recording that is merely uploaded
        // does too. The inactive original stays ready throughout.
        const bool busy = QByteArray(status) != "completed" && QByteArray(status) != "failed";
        EXPECT_EQ(versions.at(0).status, QStringLiteral("ready")) << status;
        EXPECT_EQ(versions.at(1).status, busy ? QStringLiteral("queued") : QStringLiteral("ready")) << status;
        EXPECT_TRUE(versions.at(1).isActive);
        EXPECT_FALSE(versions.at(0).isActive);
    }
}

TEST_F(AudioVersions, MetadataLimits) {
    RecordingEntity r = add();
    const QString invalid = QStringLiteral("Ungültige Audio-Metadaten.");
    QList<MarkerPayload> many;
    // The markers lie 1 ms apart, the last at 10 s and so well inside the 100 s used below, which
    // leaves their number as the only ground for refusal. The limit applies to the markers handed
    // in, before close ones are dropped.
    for (int i = 0; i < 10001; ++i) many << marker(i * 0.001);
    const struct {
        const char* what;
        double duration;
        QList<MarkerPayload> markers;
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"a whole day", 86400, {}, "a", true},
        {"half a second more", 86400.5, {}, "a", false},
        {"no duration", 0, {}, "a", false},
        {"a negative duration", -1, {}, "a", false},
        {"an endless duration", std::numeric_limits<double>::infinity(), {}, "a", false},
        {"an empty file", 10, {}, "", false},
        {"a marker at the end", 10, {marker(10)}, "a", true},
        {"a marker before the start", 10, {marker(-0.1)}, "a", false},
        {"a marker past the end", 10, {marker(10.001)}, "a", false},
        {"a marker without a date", 10, {MarkerPayload{1, QDateTime()}}, "a", false},
        {"10000 markers", 100, many.mid(0, 10000), "a", true},
        {"10001 markers", 100, many, "a", false},
    };
    // One recording serves all cases. Three are accepted, the whole day, the marker at the end and
    // the 10000 markers; with version 1 that gives the size of 4 checked after the loop.
    for (const auto& c : cases) {
        auto result = replace(r.id(), c.duration, c.markers, c.bytes);
        EXPECT_EQ(result.ok(), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(result.errorMessage(), invalid) << c.what;
            EXPECT_EQ(result.error().code, QStringLiteral("invalidUpload"));
        }
        // An accepted replacement leaves the recording busy. Without this step the next case would
        // be refused for that reason, with another message than the expected one.
        if (result) finishProcessing(r.id());
    }
    // The refused ones wrote nothing: four accepted versions next to the original.
    EXPECT_EQ(library::audioVersions(*store, r.id())->size(), 4);
}

TEST_F(AudioVersions, MarkersCloserThanAQuarterSecondToTheLastKeptOneAreDropped) {
    RecordingEntity r = add();
    // The markers are sorted first: 1.0, 1.1, 1.3, 5.0. 1.1 is 0.1 s after the kept 1.0 and goes.
    // 1.3 is only 0.2 s after 1.1 but 0.3 s after 1.0, the last one kept, so it stays.
    auto result = replace(r.id(), 10, {marker(5.0), marker(1.0), marker(1.1), marker(1.3)});
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    const auto now = *store->recording(r.id());
    const QList<MarkerPayload> kept = library::loadMarkers(now);
    EXPECT_EQ(offsets(kept), (QList<double>{1.0, 1.3, 5.0}));
    // Each kept marker is dated from the new start, not by the date it came with (the file keeps
    // whole seconds).
    EXPECT_EQ(kept.at(2).absoluteDate, at(1005));
    EXPECT_EQ(kept.at(1).absoluteDate, at(1001));
    finishProcessing(r.id());
    // A gap of exactly 0.25 s is enough to keep both. The two offsets are exact in binary, so
    // rounding cannot tip this case.
    ASSERT_TRUE(replace(r.id(), 10, {marker(1.0), marker(1.25)}).ok());
    EXPECT_EQ(offsets(library::loadMarkers(*store->recording(r.id()))), (QList<double>{1.0, 1.25}));
}

TEST_F(AudioVersions, ReplacingAddsAVersionAndKeepsTheEarlierFile) {
    RecordingEntity r = add();
    const QString originalFile = r.audioFilename();
    // Topics and their error belong to the markers of the old audio. They are set here so that the
    // checks below can see the replacement reset them.
    r.setMarkerTopicsJSON(QStringLiteral("[{\"markerSeconds\":1,\"topic\":\"T\",\"context\":\"C\"}]"));
    r.setMarkerTopicsError(QStringLiteral("alt"));
    save();
    auto result = replace(r.id(), 42.5, {}, "fresh bytes");
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(result->versionNumber, 2);
    EXPECT_TRUE(result->isActive);
    EXPECT_EQ(result->status, QStringLiteral("queued"));

    const RecordingEntity now = stored(r.id());
    EXPECT_EQ(now.audioFilename(), platform::uuid::toText(r.id()) + QStringLiteral("-audio-") + platform::uuid::toText(result->id) +
                                       QStringLiteral(".m4a"));
    // Two ids of 36 characters, the 7 of "-audio-" and the 4 of ".m4a" make 83.
    EXPECT_EQ(now.audioFilename().size(), 83);
    EXPECT_EQ(readFile(now.audioFilename()), "fresh bytes");
    // The version's id in the new name keeps it apart from the original file, which has to stay so
    // that version 1 can be activated again.
    EXPECT_TRUE(exists(originalFile));
    EXPECT_EQ(now.activeAudioVersionID(), result->id);
    EXPECT_EQ(now.startedAt(), at(1000));
    EXPECT_EQ(now.endedAt(), at(1000).addMSecs(42'500));
    EXPECT_EQ(now.audioSizeBytes(), 11);
    EXPECT_EQ(now.markerTopicsJSON(), QStringLiteral("[]"));
    EXPECT_EQ(now.markerTopicsError(), std::nullopt);
    EXPECT_EQ(now.status(), QStringLiteral("uploaded"));
    EXPECT_EQ(now.processingPhase(), QStringLiteral("queued"));
    // The markers file is named after the recording alone, so the versions share one file and its
    // contents change with the active version.
    EXPECT_EQ(now.markerFilename(), platform::uuid::toText(r.id()) + QStringLiteral(".markers.txt"));
    const auto versions = *library::audioVersions(*store, r.id());
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions.last().id, result->id);
    EXPECT_EQ(versions.last().versionNumber, 2);

    // Right after, the recording waits for processing and refuses another change.
    EXPECT_EQ(replace(r.id(), 5).errorMessage(), QStringLiteral("Die Aufnahme wird gerade verarbeitet."));
    EXPECT_EQ(library::activateAudioVersion(*store, r.id(), versions.first().id).errorMessage(),
              QStringLiteral("Die Aufnahme wird gerade verarbeitet."));
    EXPECT_EQ(library::replaceAudio(*store, QUuid::createUuid(), newAudio(), at(0), {}, 1).errorMessage(),
              QStringLiteral("Die Aufnahme oder Audiodatei wurde nicht gefunden."));
    // The given file is copied, not moved: its owner removes it.
    const QString given = newAudio();
    finishProcessing(r.id());
    ASSERT_TRUE(library::replaceAudio(*store, r.id(), given, at(0), {}, 1).ok());
    EXPECT_TRUE(QFileInfo::exists(given));
}

TEST_F(AudioVersions, ActivatingVersionOneAgainPutsTheOriginalBack) {
    RecordingEntity r = add(QStringLiteral("completed"), std::nullopt, QByteArrayLiteral("original audio"));
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {marker(3)}));
    // The bytes are read before the first replacement, because the replacements write their own
    // markers, at 4 s and 7 s, to the same file.
    const QByteArray originalMarkers = readFile(platform::uuid::toText(r.id()) + QStringLiteral(".markers.txt"));
    const auto original = library::audioVersions(*store, r.id())->first();
    // Two replacements put another version between the original and the active one, so going back
    // to the original is more than undoing the last step.
    ASSERT_TRUE(replace(r.id(), 20, {marker(4)}).ok());
    finishProcessing(r.id());
    ASSERT_TRUE(replace(r.id(), 30, {marker(7)}).ok());
    finishProcessing(r.id());
    // Activating changes which version is active but must leave the list itself as it was; the
    // column is compared as text further down.
    const QString versionsBefore = *store->recording(r.id())->audioVersionsJSON();

    auto activated = library::activateAudioVersion(*store, r.id(), original.id);
    ASSERT_TRUE(activated.ok()) << activated.errorMessage().toStdString();
    EXPECT_TRUE(activated->isOriginal);
    EXPECT_EQ(activated->status, QStringLiteral("queued"));
    const RecordingEntity now = stored(r.id());
    EXPECT_EQ(now.audioFilename(), platform::uuid::toText(r.id()) + QStringLiteral(".m4a"));
    EXPECT_EQ(now.startedAt(), at(0));
    EXPECT_EQ(now.endedAt(), at(90));
    EXPECT_EQ(now.audioSizeBytes(), 14);
    EXPECT_EQ(now.activeAudioVersionID(), original.id);
    EXPECT_EQ(now.status(), QStringLiteral("uploaded"));
    EXPECT_EQ(now.audioVersionsJSON(), versionsBefore);
    EXPECT_EQ(readFile(*now.markerFilename()), originalMarkers);
}

TEST_F(AudioVersions, ActivationRefusals) {
    RecordingEntity r = add();
    EXPECT_EQ(library::activateAudioVersion(*store, QUuid::createUuid(), QUuid::createUuid()).errorMessage(),
              QStringLiteral("Die Aufnahme wurde nicht gefunden."));
    EXPECT_EQ(library::activateAudioVersion(*store, r.id(), QUuid::createUuid()).errorMessage(),
              QStringLiteral("Die Audiofassung wurde nicht gefunden."));
    // A second version makes the original inactive, and finishing its processing keeps the busy
    // refusal from hiding the one for the missing file.
    auto second = replace(r.id(), 10);
    ASSERT_TRUE(second.ok());
    finishProcessing(r.id());
    const RecordingEntity before = stored(r.id());
    ASSERT_TRUE(QFile::remove(path(platform::uuid::toText(r.id()) + QStringLiteral(".m4a"))));
    const auto original = library::audioVersions(*store, r.id())->first();
    EXPECT_EQ(library::activateAudioVersion(*store, r.id(), original.id).errorMessage(),
              QStringLiteral("Die Audiodatei dieser Fassung fehlt."));
    EXPECT_EQ(stored(r.id()).audioFilename(), before.audioFilename());
    EXPECT_EQ(store->recording(r.id())->activeAudioVersionID(), second->id);
}

TEST_F(AudioVersions, AFailedSaveLeavesRecordingMarkersAndFolderAsBefore) {
    RecordingEntity r = add();
    ASSERT_TRUE(library::setMarkers(*store, r.id(), {marker(2)}));
    ASSERT_TRUE(library::audioVersions(*store, r.id()).has_value());  // version 1 exists and is stored
    // Taken after the markers and version 1 are stored, because creating them changes the folder
    // and the column and would otherwise show up as a difference.
    const QStringList filesBefore = folderContents();
    const QString markersName = *store->recording(r.id())->markerFilename();
    const QByteArray markersBefore = readFile(markersName);
    const QString columnBefore = *store->recording(r.id())->audioVersionsJSON();

    refuseRecordingWrites();
    EXPECT_FALSE(replace(r.id(), 10, {marker(5)}).ok());
    // Whatever was written before the save failed has to be undone: no additional audio file may
    // remain, and the markers file must hold the marker at 2 s again, not the one at 5 s.
    EXPECT_EQ(folderContents(), filesBefore);
    EXPECT_EQ(readFile(markersName), markersBefore);
    // The store's record in memory has to go back too, else a later save would write the refused
    // version.
    EXPECT_EQ(store->recording(r.id())->audioVersionsJSON(), columnBefore);
    EXPECT_EQ(store->recording(r.id())->status(), QStringLiteral("completed"));

    const auto original = library::audioVersions(*store, r.id())->first();
    EXPECT_FALSE(library::activateAudioVersion(*store, r.id(), original.id).ok());
    EXPECT_EQ(folderContents(), filesBefore);
    EXPECT_EQ(readFile(markersName), markersBefore);
    allowRecordingWrites();
    EXPECT_EQ(stored(r.id()).status(), QStringLiteral("completed"));
}

TEST_F(AudioVersions, EditedAudioFromBytesPassesThroughThePrivateFolderOnly) {
    RecordingEntity r = add();
    // This variant takes bytes instead of a path. They pass through a file in the private folder,
    // which must be gone once the recording has its own copy.
    auto result = library::replaceAudioWithData(*store, r.id(), QByteArrayLiteral("edited"), at(5), {}, 3);
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(readFile(store->recording(r.id())->audioFilename()), "edited");
    EXPECT_TRUE(QDir(platform::paths::privateTempFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    // A refused replacement leaves no temporary file behind either.
    EXPECT_FALSE(library::replaceAudioWithData(*store, r.id(), QByteArrayLiteral("x"), at(5), {}, 3).ok());
    EXPECT_TRUE(QDir(platform::paths::privateTempFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}
