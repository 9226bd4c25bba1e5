/*
 * Sends upload forms and extra audio tracks to a library store and checks the outcome in three
 * places: the returned result, the stored row and the files in the library folder. A test builds
 * its fields with form() and its file parts with part(), hands them to
 * library::createRecordingFromUpload directly or through upload(), then reads the row back with
 * now() or stored() and the files with readFile() or folderContents(). The id in the form ties
 * these together, because it becomes both the recording's id and the stem of its file names. Later
 * tests pass a file path and a target recording to library::importAudioTrack, whose task finish()
 * drives to its result.
 */
#include "library_fixture.h"

#include "platform/audio/audio_file.h"
#include "platform/coding.h"
#include "platform/errors.h"
#include "platform/settings.h"
#include "records/multipart_file.h"
#include "library/field_edits.h"
#include "library/markers.h"
#include "library/permanent_deletion.h"
#include "library/uploads.h"

using store::LibraryStore;
using store::RecordingEntity;

using records::MultipartFile;

using namespace library_testing;

namespace {

// Sixteen bytes that are recognised as a WAV file by their RIFF and WAVE marks. The literal macro
// keeps the full length; built from a plain C string, the array would end at the first zero byte,
// after five bytes.
const QByteArray kWave = QByteArrayLiteral("RIFF\x24\x00\x00\x00WAVEfmt ");

// The content travels in memory through data, and filePath stays unset. The content type is the
// same generic one for each part, so it gives no hint about the audio format and the extension has
// to come from the bytes or the name.
MultipartFile part(const QString& name, const QByteArray& data) {
    MultipartFile f;
    f.filename = name;
    f.contentType = QStringLiteral("application/octet-stream");
    f.data = data;
    return f;
}

// A tags column that cannot be decoded yields a marker text instead of an empty list, so it shows
// up as a mismatch and cannot pass for "no tags".
QStringList tags(const RecordingEntity& r) { return LibraryStore::decodeStringArrayJSON(r.tagsJSON()).value_or(QStringList{QStringLiteral("<unlesbar>")}); }
// An absent column counts as an empty list. A column that is present must decode, because the
// result is dereferenced directly.
QList<QUuid> lists(const RecordingEntity& r) { return *LibraryStore::decodeUUIDArrayJSON(r.listIDsJSON().value_or(QStringLiteral("[]"))); }

}  // namespace

class Uploads : public library_testing::LibraryTest {
protected:
    // Builds the smallest valid set of fields around what the test passes in. The id replaces one
    // already in the map. The default start is added when neither spelling is present, so a test
    // can send a broken date or the "started_at" form without the default getting in its way. The
    // id goes out in lower case, while the tests build the expected file names from toText(id)
    // without that change.
    QMap<QString, QString> form(const QUuid& id, QMap<QString, QString> more = {}) {
        more.insert(QStringLiteral("id"), platform::uuid::toText(id).toLower());
        if (!more.contains(QStringLiteral("startedAt")) && !more.contains(QStringLiteral("started_at")))
            more.insert(QStringLiteral("startedAt"), QStringLiteral("2024-05-01T08:30:00+02:00"));
        return more;
    }
    // The default bytes match no known audio format, so with the default name the extension falls
    // to "m4a". Tests that leave both arguments out therefore expect a file called <id>.m4a.
    platform::Expected<records::RecordingPayload> upload(const QMap<QString, QString>& fields, const QByteArray& audio = QByteArrayLiteral("ftyp-less"),
                                                   const QString& name = QStringLiteral("aufnahme.m4a")) {
        return library::createRecordingFromUpload(*store, fields, {{QStringLiteral("audio"), part(name, audio)}});
    }
    // The recording must exist, since the lookup is dereferenced unchecked. The returned entity is
    // also a way to change the row: a setter called on it takes effect in the store with the next
    // save().
    RecordingEntity now(const QUuid& id) { return *store->recording(id); }
    testing_support::TempFolder temp;
};

// Recognised content wins over the name: the first case is named .m4a but holds WAV bytes and
// becomes .wav. Without recognised content the name's ending decides, whatever its case, so
// "AUFNAHME.MP3" gives mp3. A name with no ending, or with ".ogg", ends up as m4a.
TEST_F(Uploads, TheAudioExtensionComesFromTheContentThenTheName) {
    const struct {
        const char* name;
        QByteArray bytes;
        const char* extension;
    } cases[] = {
        {"aufnahme.m4a", kWave, "wav"},
        {"AUFNAHME.MP3", "not recognised", "mp3"},
        {"aufnahme", "not recognised", "m4a"},
        {"aufnahme.ogg", "not recognised", "m4a"},
        {"stimme.aiff", QByteArrayLiteral("\0\0\0\x18" "ftypM4A "), "m4a"},
    };
    for (const auto& c : cases) {
        const QUuid id = QUuid::createUuid();
        auto result = upload(form(id), c.bytes, QString::fromLatin1(c.name));
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        EXPECT_EQ(result->id, id);
        EXPECT_EQ(result->status, QStringLiteral("uploaded"));
        // The stored name is built from the id and the chosen extension; the uploaded name
        // contributes nothing beyond its ending.
        const QString file = platform::uuid::toText(id) + QLatin1Char('.') + QString::fromLatin1(c.extension);
        EXPECT_EQ(stored(id).audioFilename(), file) << c.name;
        EXPECT_EQ(readFile(file), c.bytes);
    }
}

// A client may send the same upload again, for instance when the first answer was lost. As long as
// the recording and its audio are intact, the second call succeeds and answers with the first
// one's data.
TEST_F(Uploads, ARepeatedUploadWithTheSameIdChangesNothing) {
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(upload(form(id, {{QStringLiteral("title"), QStringLiteral("Erst")}}), kWave).ok());
    const QStringList filesBefore = folderContents();
    // Encoding the whole detail to bytes compares all of its encoded fields at once, so a change
    // to one that the test does not name would still be noticed.
    const QByteArray rowBefore = *coding::encodeBytes(*store->recordingDetail(id));
    // Everything but the id differs here: another title, an unreadable start, other bytes and an
    // mp3 name. The call still succeeds, so a repeat is answered from the stored recording and is
    // not refused over its date. An .mp3 beside the .wav would show in the folder listing below.
    auto again = upload(form(id, {{QStringLiteral("title"), QStringLiteral("Zweit")}, {QStringLiteral("startedAt"), QStringLiteral("kaputt")}}),
                        QByteArrayLiteral("ID3 anders"), QStringLiteral("x.mp3"));
    ASSERT_TRUE(again.ok()) << again.errorMessage().toStdString();
    EXPECT_EQ(again->title, QStringLiteral("Erst"));
    EXPECT_EQ(folderContents(), filesBefore);
    EXPECT_EQ(readFile(platform::uuid::toText(id) + QStringLiteral(".wav")), kWave);
    reopen();
    EXPECT_EQ(*coding::encodeBytes(*store->recordingDetail(id)), rowBefore);
}

// The refused forms share one id wherever they carry a valid one. That lets the checks further
// down prove at once that no refusal left a file or a row, and that the id is still free for a
// proper upload.
TEST_F(Uploads, Refusals) {
    const QUuid id = QUuid::createUuid();
    // Audio is included by default so that the fields remain the reason for the refusal.
    const auto message = [&](const QMap<QString, QString>& fields, bool withAudio = true) {
        QMap<QString, MultipartFile> files;
        if (withAudio) files.insert(QStringLiteral("audio"), part(QStringLiteral("a.m4a"), "a"));
        return library::createRecordingFromUpload(*store, fields, files).errorMessage();
    };
    EXPECT_EQ(message({{QStringLiteral("id"), QStringLiteral("keine-uuid")}}), QStringLiteral("Die Upload-ID ist ungültig."));
    EXPECT_EQ(message({}), QStringLiteral("Die Upload-ID ist ungültig."));
    EXPECT_EQ(message(form(id), false), QStringLiteral("Die Audiodatei fehlt."));
    const QString badDate = QStringLiteral("Das Aufnahmedatum fehlt oder ist ungültig.");
    // The map is written out by hand because form() would add a valid start.
    EXPECT_EQ(message({{QStringLiteral("id"), platform::uuid::toText(id)}}), badDate);
    // Fractions of a second are not accepted in the start, even though the rest of the text is a
    // valid time.
    EXPECT_EQ(message(form(id, {{QStringLiteral("startedAt"), QStringLiteral("2024-05-01T08:30:00.5Z")}})), badDate);
    // "startedAt" decides when present, even when "started_at" would do.
    EXPECT_EQ(message(form(id, {{QStringLiteral("startedAt"), QStringLiteral("gestern")}, {QStringLiteral("started_at"), QStringLiteral("2024-05-01T08:30:00Z")}})),
              badDate);
    // An end before the start (a phone's clock set back while it recorded) is refused, under
    // either name; an end equal to the start is a recording of no length and stands.
    const QString endBeforeStart = QStringLiteral("Das Aufnahmeende liegt vor dem Aufnahmebeginn.");
    // Called directly instead of through message(), since the error code is checked as well as the
    // text.
    const auto early = library::createRecordingFromUpload(
        *store, form(id, {{QStringLiteral("startedAt"), QStringLiteral("2024-05-01T08:30:00Z")}, {QStringLiteral("endedAt"), QStringLiteral("2024-05-01T08:29:59Z")}}),
        {{QStringLiteral("audio"), part(QStringLiteral("a.m4a"), "a")}});
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.errorMessage(), endBeforeStart);
    EXPECT_EQ(early.error().code, QLatin1String(platform::kInvalidUpload));  // answered 400
    // The two times carry different offsets: 10:30 at +02:00 is 08:30 UTC, so an end at 08:00 UTC
    // lies thirty minutes before the start.
    EXPECT_EQ(message(form(id, {{QStringLiteral("startedAt"), QStringLiteral("2024-05-01T10:30:00+02:00")}, {QStringLiteral("ended_at"), QStringLiteral("2024-05-01T08:00:00Z")}})),
              endBeforeStart);
    EXPECT_TRUE(folderContents().isEmpty()) << folderContents().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(store->recording(id).has_value());
    // The same id now goes through, with "started_at" as the sole start and an end equal to it.
    EXPECT_TRUE(upload(form(id, {{QStringLiteral("started_at"), QStringLiteral("2024-05-01T08:30:00Z")}, {QStringLiteral("endedAt"), QStringLiteral("2024-05-01T08:30:00Z")}})).ok());
    EXPECT_EQ(now(id).startedAt(), QDateTime::fromString(QStringLiteral("2024-05-01T08:30:00Z"), Qt::ISODate));

    // Audio removed for good: the upload never brings it back.
    RecordingEntity removed = add();
    // The row exists and its audio is marked as removed for good. This flag is what separates the
    // case from a file that is merely missing, which an upload with the same id does restore.
    removed.setAudioPermanentlyDeleted(true);
    save();
    EXPECT_EQ(message(form(removed.id())), QStringLiteral("Audio wurde für diese Aufnahme dauerhaft gelöscht und kann nicht wiederhergestellt werden."));
}

// Optional fields do not make an upload fail. Values that cannot be used are dropped, shortened or
// replaced by a default, in contrast to the id, the audio and the dates, where a bad value refuses
// the whole upload.
TEST_F(Uploads, FieldsOfANewRecording) {
    platform::Settings::shared().setString(QStringLiteral("macBackend.defaultPrimaryTranscriptionModel"), QStringLiteral("ripplevox:parakeet-v3-multilingual"));
    auto kind = store->createRecordingKind(QStringLiteral("Werkstattgespräch XY"), QString());
    ASSERT_TRUE(kind.ok());
    // Deleting the kind again leaves an id that was once valid but can no longer be chosen. The
    // upload sends it and the row falls back to "general".
    ASSERT_TRUE(store->deleteRecordingKind(kind->id).ok());
    const QUuid id = QUuid::createUuid();
    // Longer than the limit on purpose: of these 150,000 characters the row keeps 100,000.
    const QString notes(150'000, QLatin1Char('n'));
    // Several values are wrong in one small way. "FALSE" is not read as false, so the notes stay
    // included, whereas the lower-case "false" further down does switch them off. "13,4" has a
    // decimal comma and gives no longitude, yet the latitude is kept without it. An empty title is
    // stored as an empty text, while an empty end or summary language is stored as absent.
    auto result = upload(form(id, {{QStringLiteral("endedAt"), QString()},
                                   {QStringLiteral("tags"), QStringLiteral("kein json")},
                                   {QStringLiteral("notes"), notes},
                                   {QStringLiteral("includeNotesInSummary"), QStringLiteral("FALSE")},
                                   {QStringLiteral("deleteAudioAfterProcessing"), QStringLiteral("true")},
                                   {QStringLiteral("recordingKind"), kind->id},
                                   {QStringLiteral("summaryLanguage"), QString()},
                                   {QStringLiteral("title"), QString()},
                                   {QStringLiteral("latitude"), QStringLiteral("52.5")},
                                   {QStringLiteral("longitude"), QStringLiteral("13,4")},
                                   {QStringLiteral("transferID"), QStringLiteral("x")}}));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    const RecordingEntity r = stored(id);
    EXPECT_EQ(r.endedAt(), std::nullopt);
    EXPECT_EQ(r.tagsJSON(), QStringLiteral("[]"));
    EXPECT_EQ(r.notes()->size(), 100'000);
    EXPECT_EQ(r.includeNotesInSummary(), true);
    EXPECT_EQ(r.deleteAudioAfterProcessing(), true);
    EXPECT_EQ(r.recordingKindRawValue(), QStringLiteral("general"));
    EXPECT_EQ(r.summaryOutputLanguage(), std::nullopt);
    EXPECT_EQ(r.title(), QString());
    EXPECT_EQ(r.source(), QStringLiteral("iphone"));
    EXPECT_EQ(r.latitude(), 52.5);
    EXPECT_EQ(r.longitude(), std::nullopt);
    EXPECT_EQ(r.transferID(), std::nullopt);
    EXPECT_EQ(r.markerFilename(), std::nullopt);
    // Inbox and unopened, in this order; the default models with the configured primary model.
    EXPECT_EQ(r.listIDsJSON(), LibraryStore::encodeUUIDArrayJSON({records::RecordingListPayload::inboxListID, records::RecordingListPayload::unopenedListID}));
    EXPECT_EQ(r.primaryTranscriptionModel(), QStringLiteral("ripplevox:parakeet-v3-multilingual"));
    // No transcriptionModels field was sent, so the list was filled in with one model.
    EXPECT_EQ(LibraryStore::decodeTranscriptionModelsJSON(*r.transcriptionModelsJSON())->size(), 1);

    // With an empty model list: "[]" stored and no primary model; tags as an object read as none.
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(upload(form(other, {{QStringLiteral("transcriptionModels"), QStringLiteral("[]")},
                                    {QStringLiteral("tags"), QStringLiteral("{\"a\":1}")},
                                    {QStringLiteral("includeNotesInSummary"), QStringLiteral("false")}}))
                    .ok());
    EXPECT_EQ(now(other).transcriptionModelsJSON(), QStringLiteral("[]"));
    EXPECT_EQ(now(other).primaryTranscriptionModel(), std::nullopt);
    // This text is valid JSON and is stored as sent, while "kein json" above was replaced by "[]".
    EXPECT_EQ(now(other).tagsJSON(), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(now(other).includeNotesInSummary(), false);
}

// For a video link the wish to delete the audio after processing is overruled. The tags "video"
// and "youtube" are added, and the sent "YouTube " does not remain beside "youtube" as a near
// duplicate, though "Musik" keeps its spelling.
TEST_F(Uploads, AVideoLinkKeepsItsAudioAndGainsTags) {
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(upload(form(id, {{QStringLiteral("sourceURL"), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ")},
                                 {QStringLiteral("deleteAudioAfterProcessing"), QStringLiteral("true")},
                                 {QStringLiteral("tags"), QStringLiteral("[\"YouTube \",\"Musik\"]")}}))
                    .ok());
    EXPECT_EQ(now(id).deleteAudioAfterProcessing(), false);
    EXPECT_EQ(tags(now(id)), (QStringList{QStringLiteral("Musik"), QStringLiteral("video"), QStringLiteral("youtube")}));
}

// When the row exists but its audio file is gone, the upload fills the gap instead of creating a
// second recording. What the user arranged on the computer survives, and processing starts over.
TEST_F(Uploads, AMissingAudioFileIsRestoredUnderTheSameId) {
    const QUuid id = QUuid::createUuid();
    const QUuid team = store->createList(QStringLiteral("Team"), QStringLiteral("manual"), {})->id;
    ASSERT_TRUE(upload(form(id, {{QStringLiteral("title"), QStringLiteral("Alt")},
                                 {QStringLiteral("notes"), QStringLiteral("Notiz")},
                                 {QStringLiteral("locationName"), QStringLiteral("Büro")},
                                 {QStringLiteral("deleteAudioAfterProcessing"), QStringLiteral("true")}}))
                    .ok());
    ASSERT_TRUE(library::setManualLists(*store, id, {team}));
    ASSERT_TRUE(library::setTags(*store, id, {QStringLiteral("behalten")}));
    // Moving the status away from "uploaded" makes the later check meaningful: it can pass only if
    // the restore resets the status.
    now(id).setStatus(QStringLiteral("completed"));
    save();
    // The first upload used the default bytes and name, hence .m4a. Just the file goes; the row
    // still refers to it.
    ASSERT_TRUE(QFile::remove(path(platform::uuid::toText(id) + QStringLiteral(".m4a"))));

    auto restored = upload(form(id, {{QStringLiteral("title"), QString()}}), kWave);
    ASSERT_TRUE(restored.ok()) << restored.errorMessage().toStdString();
    EXPECT_EQ(restored->status, QStringLiteral("uploaded"));
    const RecordingEntity r = stored(id);
    // The new content is WAV, so the row has to switch from the .m4a name to the .wav name.
    EXPECT_EQ(r.audioFilename(), platform::uuid::toText(id) + QStringLiteral(".wav"));
    EXPECT_EQ(r.processingPhase(), QStringLiteral("queued"));
    EXPECT_EQ(r.title(), QStringLiteral("Alt"));
    EXPECT_EQ(tags(r), QStringList{QStringLiteral("behalten")});
    EXPECT_TRUE(lists(r).contains(team));
    EXPECT_EQ(r.deleteAudioAfterProcessing(), true);
    // Notes and location follow the new form, which has neither, and are cleared. The title was
    // sent empty and the old one stays.
    EXPECT_EQ(r.notes(), std::nullopt);
    EXPECT_EQ(r.locationName(), std::nullopt);
}

TEST_F(Uploads, AnAudioFileOfAnotherSizeThanTheRowRecordedIsReplaced) {
    // The row records the size of the audio it stored; a file of another size under that name
    // (cut short) is not taken as the repeated upload's result.
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(upload(form(id), kWave).ok());
    const QString name = platform::uuid::toText(id) + QStringLiteral(".wav");
    EXPECT_EQ(stored(id).audioSizeBytes(), kWave.size());
    // Seven of the sixteen bytes remain under the same name. The file exists and still starts with
    // "RIFF", so its size is what gives it away.
    writeFile(name, kWave.left(7));
    auto again = upload(form(id), kWave);
    ASSERT_TRUE(again.ok()) << again.errorMessage().toStdString();
    EXPECT_EQ(readFile(name), kWave);
    EXPECT_EQ(stored(id).audioSizeBytes(), kWave.size());
}

TEST_F(Uploads, TheMarkersPartBecomesTheMarkersFile) {
    const QUuid id = QUuid::createUuid();
    const QByteArray markers = "00:00:01.000\t2024-05-01T06:30:01Z";
    auto result = library::createRecordingFromUpload(*store, form(id),
                                                     {{QStringLiteral("audio"), part(QStringLiteral("a.m4a"), "a")},
                                                      {QStringLiteral("markers"), part(QStringLiteral("m.txt"), markers)}});
    ASSERT_TRUE(result.ok());
    // The markers file takes its name from the recording's id too, not from the part's own name
    // "m.txt".
    const QString name = platform::uuid::toText(id) + QStringLiteral(".markers.txt");
    EXPECT_EQ(now(id).markerFilename(), name);
    EXPECT_EQ(readFile(name), markers);
    EXPECT_EQ(library::loadMarkers(now(id)).size(), 1);
}

TEST_F(Uploads, AFailedUploadRemovesOnlyWhatItCreated) {
    // A file under the audio name that no stored recording vouches for (what a crash in an
    // earlier copy left) is no reason to refuse: the staged part replaces it whole.
    const QUuid blocked = QUuid::createUuid();
    const QString occupant = platform::uuid::toText(blocked) + QStringLiteral(".wav");
    writeFile(occupant, "schon da");
    const QString stagedFile = temp.file(QStringLiteral("staged"));
    ASSERT_TRUE(platform::files::writeAtomically(stagedFile, kWave).ok());
    // This part carries a path instead of bytes, the form in which content already written to disk
    // is handed over.
    MultipartFile stagedPart;
    stagedPart.filename = QStringLiteral("a.wav");
    stagedPart.filePath = stagedFile;
    EXPECT_TRUE(library::createRecordingFromUpload(*store, form(blocked), {{QStringLiteral("audio"), stagedPart}}).ok());
    EXPECT_EQ(readFile(occupant), kWave);
    ASSERT_TRUE(store->recording(blocked).has_value());
    // The recorded size is that of the sixteen new bytes, not of the eight that lay there before.
    EXPECT_EQ(store->recording(blocked)->audioSizeBytes(), kWave.size());

    // A failed save takes back the files this call wrote and puts a replaced markers file back.
    const QUuid id = QUuid::createUuid();
    const QString markersName = platform::uuid::toText(id) + QStringLiteral(".markers.txt");
    writeFile(markersName, "alte Marker");
    // The listing holds names alone, so the content of the markers file is compared separately; an
    // overwritten file would leave the listing unchanged.
    const QStringList before = folderContents();
    // The save fails once writes to recordings are refused. The block lasts until it is lifted at
    // the end of the test.
    refuseRecordingWrites();
    EXPECT_FALSE(library::createRecordingFromUpload(*store, form(id),
                                                    {{QStringLiteral("audio"), part(QStringLiteral("a.m4a"), "a")},
                                                     {QStringLiteral("markers"), part(QStringLiteral("m.txt"), "neu")}})
                     .ok());
    EXPECT_EQ(folderContents(), before);
    EXPECT_EQ(readFile(markersName), "alte Marker");
    EXPECT_FALSE(store->recording(id).has_value());
    allowRecordingWrites();
}

class ExtraTracks : public Uploads {
protected:
    // Writes a WAV file of the given length into the temporary folder and returns its path; a
    // length of 0 gives a file without a usable duration.
    QString wav(double seconds) { return wavFile(temp, seconds); }
};

// A file of zero length and a file that holds no audio get the same message. For a path that does
// not exist, the test asks for some message without fixing its wording.
TEST_F(ExtraTracks, Refusals) {
    RecordingEntity target = add();
    const auto message = [&](const QUuid& id, const QString& file) {
        return finish(library::importAudioTrack(*store, id, file)).errorMessage();
    };
    EXPECT_EQ(message(QUuid::createUuid(), wav(1)), QStringLiteral("Die Zielaufnahme wurde nicht gefunden."));
    const QString noDuration = QStringLiteral("Die Audiodatei hat keine lesbare Dauer.");
    EXPECT_EQ(message(target.id(), wav(0)), noDuration);
    const QString text = temp.file(QStringLiteral("kein-audio.wav"));
    ASSERT_TRUE(platform::files::writeAtomically(text, "nur Text").ok());
    EXPECT_EQ(message(target.id(), text), noDuration);
    EXPECT_FALSE(message(target.id(), temp.file(QStringLiteral("fehlt.wav"))).isEmpty());
    // Set after the cases about the file, so that those fail because of the file and not because
    // of the target.
    target.setAudioPermanentlyDeleted(true);
    save();
    EXPECT_EQ(message(target.id(), wav(1)), QStringLiteral("Audio wurde für diese Aufnahme dauerhaft gelöscht und kann nicht wiederhergestellt werden."));
    // The target is still the one recording in the store, so no refused import left a row behind.
    EXPECT_EQ(store->allRecordings().size(), 1);
}

TEST_F(ExtraTracks, ATargetThatGoesWhileTheDurationLoadsFailsWithItsOwnMessage) {
    RecordingEntity target = add();
    const QString file = wav(1);
    // The duration loads on the work pool; the target is deleted before the task resumes.
    auto task = library::importAudioTrack(*store, target.id(), file);
    // Must come between starting the task and finish(). The message expected below differs from
    // the one for an unknown id, so the task has looked the target up before waiting and looks
    // again once the duration is known.
    ASSERT_TRUE(library::deletePermanently(*store, target.id()));
    auto result = finish(std::move(task));
    EXPECT_EQ(result.errorMessage(), QStringLiteral("Die Zielaufnahme wurde während des Imports entfernt."));
    EXPECT_TRUE(store->allRecordings().isEmpty());
}
