// Archived tracks stored as recordings: what is taken over from which record, the files in the
// recordings folder, a repeated import of the same track, and a failed one.

#include "library_fixture.h"

#include "library/archived_recordings.h"

#include <QDir>

using store::RecordingEntity;

using records::ContextDocumentPayload;

using namespace library_testing;
using library::ImportedDocument;
using library::RemoteRecordingImport;

// Each test changes what track() returns, runs it through imported() and checks the recording read
// back from the store together with the files in the recordings folder. Sources are staged in a
// separate temporary folder, so whatever shows up in the recordings folder was put there by the
// import.
class ArchivedRecordings : public LibraryTest {
protected:
    // A finished track with one staged audio file; the detail record holds what the list
    // record holds too, so tests change one side to see which wins.
    RemoteRecordingImport track(const QUuid& id = QUuid::createUuid()) {
        // Both records share one id, which importArchivedRecording hands back as the id of the
        // stored recording. Only the list record has a start date here, so a test about precedence
        // has to set the one in the detail record itself.
        RemoteRecordingImport in;
        in.listItem.id = id;
        in.listItem.createdAt = at(-3600);
        in.listItem.startedAt = at(100);
        in.listItem.status = QStringLiteral("completed");
        in.listItem.title = QStringLiteral("Listentitel");
        in.detail.id = id;
        in.detail.status = QStringLiteral("completed");
        in.detail.processing_phase = QStringLiteral("completed");
        in.detail.source = QStringLiteral("iphone");
        in.detail.lifecycleState = QStringLiteral("active");
        in.detail.title = QStringLiteral("Detailtitel");
        in.audioFilename = QStringLiteral("audio-x.m4a");
        in.audioFilePath = staged(QStringLiteral("audio-x.m4a"), "archived audio");
        return in;
    }
    // The path comes back even when the write failed. EXPECT_TRUE records that failure without
    // ending the test.
    QString staged(const QString& name, const QByteArray& bytes) {
        const QString path = temp.file(name);
        EXPECT_TRUE(platform::files::writeAtomically(path, bytes).ok());
        return path;
    }
    // EXPECT is used throughout because the ASSERT macros of GoogleTest return without a value and
    // so do not compile in a function that returns a recording.
    RecordingEntity imported(const RemoteRecordingImport& in) {
        auto stored = library::importArchivedRecording(*store, in);
        EXPECT_TRUE(stored.ok()) << stored.errorMessage().toStdString();
        // The result may be dereferenced only when it holds a value, so a failed import skips the
        // id check.
        if (stored.ok()) { EXPECT_EQ(stored->id, in.listItem.id); }
        // The local variable hides the fixture method of the same name, so this-> is needed to
        // reach the method.
        return this->stored(in.listItem.id);
    }
    // The text form of the id is the stem of the names the import gives its files: id plus
    // extension for the audio, id plus .markers.txt, and id plus -context for the document folder.
    static QString id(const RemoteRecordingImport& in) { return platform::uuid::toText(in.listItem.id); }

    testing_support::TempFolder temp;
};

// Where both records hold a value, the two sides differ, so each check shows which one was used.
// The start is 200 from the detail record and not 100 from the list, the end 800 and not 900.
TEST_F(ArchivedRecordings, TheRecordsAreTakenOverWithTheirPreferencesAndTheFilesCopied) {
    RemoteRecordingImport in = track();
    // The staged file itself is called audio-x.m4a. The .WAV in the result therefore comes from
    // this field and not from the path of the source.
    in.audioFilename = QStringLiteral("audio-x.WAV");
    in.detail.started_at = at(200);
    in.listItem.endedAt = at(900);
    in.detail.ended_at = at(800);
    // The primary model names the second transcript, so an import that simply took the first would
    // store "Text A" and fail.
    in.detail.transcripts = {{QStringLiteral("A"), QStringLiteral("Text A"), std::nullopt}, {QStringLiteral("B"), QStringLiteral("Text B"), std::nullopt}};
    in.detail.primary_transcription_model = QStringLiteral("B");
    // The detail record wins only with a text that is not blank. Three spaces count as no address,
    // and the one from the list record is stored.
    in.detail.sourceURL = QStringLiteral("   ");
    in.listItem.sourceURL = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    in.detail.tags = {QStringLiteral("Team")};
    // Notes are cut on import: of these 150,000 characters 100,000 remain.
    in.listItem.notes = QString(150'000, QLatin1Char('n'));
    in.detail.codex_model = QStringLiteral("gpt-x");
    // Two efforts compete here. The explicit override "high" wins over the general "low".
    in.detail.summary_reasoning_effort_override = QStringLiteral("high");
    in.detail.codex_reasoning_effort = QStringLiteral("low");
    in.detail.chat_codex_model = QStringLiteral("not taken over");
    // The flag is set in the archive but must not arrive. The check below accepts false as well as
    // no value.
    in.detail.summary_outdated = true;
    in.markerData = QByteArrayLiteral("00:00:01.000\t2024-01-01T00:00:01Z");
    // The version travels inside the detail record. After the import the store must return it as
    // one version with its snapshot.
    in.detail.versions = QList<records::VersionPayload>{summaryVersion(QStringLiteral("Kurz"), 300)};

    // One document replaces the record of the same id, one is appended, one keeps its record
    // without a file because its name would not lie inside the document folder.
    const ContextDocumentPayload kept = contextDocument(QStringLiteral("agenda.txt"), QStringLiteral("processing"));
    // The copy keeps the id and differs in its status alone. The first stored record then shows
    // whether the processing entry gave way to the ready one.
    ContextDocumentPayload replacement = kept;
    replacement.status = QStringLiteral("ready");
    const ContextDocumentPayload appended = contextDocument(QStringLiteral("notizen.md"));
    // This document still counts as the third record, but the listing of the document folder below
    // holds two names and none for it.
    const ContextDocumentPayload outside = contextDocument(QStringLiteral("../../Böses.txt"));
    // Only one document is listed in the detail record. The other two reach the import solely
    // through the list of files, and their records are appended in that order.
    in.detail.contextDocuments = {kept};
    // The staged names d1 to d3 have nothing in common with the document names, so the names in
    // the document folder can only come from the records.
    in.documents = {ImportedDocument{replacement, staged(QStringLiteral("d1"), "agenda")},
                    ImportedDocument{appended, staged(QStringLiteral("d2"), "notizen")},
                    ImportedDocument{outside, staged(QStringLiteral("d3"), "böse")}};

    const RecordingEntity r = imported(in);
    EXPECT_EQ(r.startedAt(), at(200));
    EXPECT_EQ(r.endedAt(), at(800));
    EXPECT_EQ(r.createdAt(), at(-3600));
    EXPECT_EQ(r.title(), QStringLiteral("Detailtitel"));
    EXPECT_EQ(r.transcript(), QStringLiteral("Text B"));
    EXPECT_EQ(r.sourceURL(), in.listItem.sourceURL);
    // The track brings just "Team". The import adds the other two tags for this source address.
    EXPECT_EQ(store::LibraryStore::decodeStringArrayJSON(r.tagsJSON()), (QStringList{QStringLiteral("Team"), QStringLiteral("video"), QStringLiteral("youtube")}));
    EXPECT_EQ(r.notes()->size(), 100'000);
    EXPECT_EQ(r.summaryModelOverride(), QStringLiteral("gpt-x"));
    EXPECT_EQ(r.summaryReasoningEffortOverride(), QStringLiteral("high"));
    EXPECT_FALSE(r.chatCodexModel().has_value());
    EXPECT_FALSE(r.summaryOutdated().value_or(false));
    EXPECT_TRUE(r.summaryConfigurationMigrated().value_or(false));
    EXPECT_EQ(r.recordingKindRawValue(), QStringLiteral("general"));

    // The extension is kept as written.
    EXPECT_EQ(r.audioFilename(), id(in) + QStringLiteral(".WAV"));
    EXPECT_EQ(readFile(r.audioFilename()), "archived audio");
    // "archived audio" is 14 bytes long, so the size is that of the copied file.
    EXPECT_EQ(r.audioSizeBytes(), 14);
    EXPECT_EQ(r.markerFilename(), id(in) + QStringLiteral(".markers.txt"));
    EXPECT_EQ(readFile(*r.markerFilename()), *in.markerData);
    const QString documents = id(in) + QStringLiteral("-context");
    QStringList copied{platform::uuid::toText(kept.id) + QStringLiteral("-agenda.txt"), platform::uuid::toText(appended.id) + QStringLiteral("-notizen.md")};
    // The names start with random ids, so their order changes from run to run. Sorting makes them
    // comparable with the listing, which is sorted by name.
    copied.sort();
    EXPECT_EQ(QDir(path(documents)).entryList(QDir::Files, QDir::Name), copied);
    const auto records = *store::LibraryStore::decodeContextDocumentsJSON(*r.contextDocumentsJSON());
    // The next lines index the list, so a wrong size has to end the test here.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], replacement);
    EXPECT_EQ(records[1], appended);
    EXPECT_EQ(records[2], outside);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Böses.txt")));

    const auto versions = store->versionsWithSnapshots(in.listItem.id);
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions[0].snapshot->summary.shortSummary, QStringLiteral("Kurz"));
}

TEST_F(ArchivedRecordings, AudioThatWasDeletedForGoodOrIsMissing) {
    // Deleted for good: nothing is copied, even with a staged file.
    RemoteRecordingImport gone = track();
    // track() has staged an audio file, yet this flag takes precedence over it.
    gone.detail.audioPermanentlyDeleted = true;
    RecordingEntity r = imported(gone);
    EXPECT_TRUE(r.audioPermanentlyDeleted().value_or(false));
    // The wish to delete the audio is stored along with the fact that it is gone, and no size is
    // kept.
    EXPECT_TRUE(r.deleteAudioAfterProcessing().value_or(false));
    EXPECT_FALSE(r.audioSizeBytes().has_value());
    EXPECT_FALSE(exists(id(gone) + QStringLiteral(".m4a")));

    // Missing without a message of its own: the import's message; an archived message stays.
    const struct {
        std::optional<QString> archived;
        QString stored;
    } cases[] = {
        {std::nullopt, QStringLiteral("Die Audiodatei fehlt im importierten Datensatz.")},
        {QString(), QStringLiteral("Die Audiodatei fehlt im importierten Datensatz.")},
        {QStringLiteral("Importiert ohne Audiodatei."), QStringLiteral("Importiert ohne Audiodatei.")},
    };
    // Each round gets a new id from track(), so no case updates the recording of the one before
    // it.
    for (const auto& c : cases) {
        RemoteRecordingImport missing = track();
        missing.audioFilePath.reset();
        // A name without an extension still has to give a usable file name. The import falls back
        // to .m4a, although there is no file to copy.
        missing.audioFilename = QStringLiteral("ohne Endung");
        missing.detail.error_message = c.archived;
        r = imported(missing);
        EXPECT_EQ(r.errorMessage(), c.stored);
        EXPECT_EQ(r.audioFilename(), id(missing) + QStringLiteral(".m4a"));
        // Missing audio is an error with a message and must not be recorded as a deliberate
        // deletion.
        EXPECT_FALSE(r.audioPermanentlyDeleted().value_or(false));
    }
}

TEST_F(ArchivedRecordings, WithoutAStartDateTheImportTimeIsTaken) {
    RemoteRecordingImport in = track();
    // track() sets no start in the detail record, so after this reset neither record has one.
    in.listItem.startedAt.reset();
    // The exact import time is unknown to the test. A margin of one second on both sides also
    // tolerates a stored date that lost its fraction.
    const QDateTime before = platform::dates::now().addSecs(-1);
    const RecordingEntity r = imported(in);
    EXPECT_GE(r.startedAt(), before);
    EXPECT_LE(r.startedAt(), platform::dates::now().addSecs(1));
}

TEST_F(ArchivedRecordings, ImportingTheSameTrackAgainUpdatesTheRecording) {
    // Counting beforehand keeps the test independent of what the store already holds. Two imports
    // of one id may add one recording.
    const auto count = store->allRecordings().size();
    RemoteRecordingImport first = track();
    first.markerData = QByteArrayLiteral("markers");
    const ContextDocumentPayload doc = contextDocument(QStringLiteral("alt.txt"));
    first.detail.contextDocuments = {doc};
    first.documents = {ImportedDocument{doc, staged(QStringLiteral("alt"), "alt")}};
    imported(first);
    // Without this check the missing old document at the end would prove nothing, since it might
    // never have been copied.
    ASSERT_TRUE(exists(id(first) + QStringLiteral("-context/") + platform::uuid::toText(doc.id) + QStringLiteral("-alt.txt")));

    // The same id makes this an update. track() sets no marker data, so the second import is also
    // one without markers.
    RemoteRecordingImport second = track(first.listItem.id);
    // The new extension puts the audio under id.wav, beside the id.m4a of the first import and not
    // over it.
    second.audioFilename = QStringLiteral("neu.wav");
    second.audioFilePath = staged(QStringLiteral("neu.wav"), "new audio");
    const ContextDocumentPayload other = contextDocument(QStringLiteral("neu.txt"));
    second.detail.contextDocuments = {other};
    second.documents = {ImportedDocument{other, staged(QStringLiteral("neu"), "neu")}};
    const RecordingEntity r = imported(second);
    EXPECT_EQ(store->allRecordings().size(), count + 1);
    EXPECT_EQ(readFile(r.audioFilename()), "new audio");
    // The audio of the first import under its other extension stays; the markers file goes, the
    // document folder is built anew.
    EXPECT_EQ(readFile(id(first) + QStringLiteral(".m4a")), "archived audio");
    EXPECT_FALSE(r.markerFilename().has_value());
    EXPECT_FALSE(exists(id(first) + QStringLiteral(".markers.txt")));
    // Comparing the whole listing proves both that the new document is there and that the old one
    // is gone.
    EXPECT_EQ(QDir(path(id(first) + QStringLiteral("-context"))).entryList(QDir::Files),
              QStringList{platform::uuid::toText(other.id) + QStringLiteral("-neu.txt")});
}

TEST_F(ArchivedRecordings, AFailedSaveLeavesNoRecordingAndNoFileOfTheImport) {
    // The listing is taken before anything is imported, so it can serve as the expected state
    // after the failure.
    const QStringList before = folderContents();
    RemoteRecordingImport in = track();
    in.markerData = QByteArrayLiteral("markers");
    const ContextDocumentPayload doc = contextDocument(QStringLiteral("agenda.txt"));
    in.detail.contextDocuments = {doc};
    in.documents = {ImportedDocument{doc, staged(QStringLiteral("d"), "agenda")}};
    // Audio, markers, a document and a version are all present, so the failed import has every
    // kind of file to take back.
    in.detail.versions = QList<records::VersionPayload>{summaryVersion(QStringLiteral("Kurz"))};

    refuseRecordingWrites();
    EXPECT_FALSE(library::importArchivedRecording(*store, in).ok());
    // Writing is allowed again before the store is asked, so the checks run against a store in its
    // normal state.
    allowRecordingWrites();
    EXPECT_FALSE(store->recording(in.listItem.id).has_value());
    QStringList after = folderContents();
    // The snapshot folder is left out of both listings. The test therefore accepts it whether or
    // not the failed import created it; its content is not looked at.
    after.removeAll(QStringLiteral("VersionSnapshots"));
    QStringList expected = before;
    expected.removeAll(QStringLiteral("VersionSnapshots"));
    EXPECT_EQ(after, expected);
}

// The chosen text is returned unchanged: "  a  " keeps its spaces, since white space matters only
// for the choice. If no candidate has any other character the result is null, not the last blank
// text.
TEST(FirstNonBlank, TakesTheFirstTextWithMoreThanWhiteSpace) {
    using library::firstNonBlank;
    EXPECT_EQ(firstNonBlank(QStringLiteral(" \n\t "), QStringLiteral("b")), QStringLiteral("b"));
    EXPECT_EQ(firstNonBlank(QStringLiteral("  a  "), QStringLiteral("b")), QStringLiteral("  a  "));
    EXPECT_EQ(firstNonBlank(std::nullopt, QStringLiteral(" ")), std::nullopt);
    EXPECT_EQ(firstNonBlank(std::nullopt, QStringLiteral("b")), QStringLiteral("b"));
}
