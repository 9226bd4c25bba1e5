/*
 * Exercises library::merge against a store and a recordings folder on disk, from checking a
 * selection through the default, append and tracks modes to trashing the sources and sweeping up
 * partial files. A typical case creates source rows with track(), calls merge() from the fixture,
 * and checks the result through the store, the files and decoded PCM. libraryPicture() is the
 * shared yardstick: equal snapshots mean a refused merge left nothing behind, and finding the old
 * lines in the new snapshot means a successful one only added. Changes made through setters after
 * track() have to be followed by save() before the merge or the snapshot. An error injected on
 * purpose is taken away before the assertions that follow it.
 */
#include "merge_fixture.h"

#include "library/lifecycle.h"
#include "library/processing_queue.h"
#include "platform/audio/audio_composer.h"

#include <QDir>
#include <QTimer>

using store::LibraryStore;
using store::RecordingEntity;

using records::ContextDocumentPayload;
using records::MarkerPayload;
using records::TranscriptPayload;

using namespace library_testing;
namespace merge = library::merge;

namespace {

QString text(const char* s) { return QString::fromUtf8(s); }
QString idText(const QUuid& id) { return platform::uuid::toText(id); }
// A merge shifts a marker's seconds and keeps its date. The shared default date lets an expected
// marker be written by its new offset alone: marker(10) behind 60 s of audio has to equal
// marker(70).
MarkerPayload marker(double seconds, qint64 date = 500) { return MarkerPayload{seconds, at(date)}; }

// The queue as the operations see it, keeping what it was asked to queue.
class RecordingQueue : public library::ProcessingQueue {
public:
    using ProcessingQueue::ProcessingQueue;
    // Ids are appended without a check for duplicates, so a merge that queued one copy twice would
    // fail the comparison in the tracks test.
    void enqueue(const QUuid& id) override { queued << id; }
    void requeue(const QList<QUuid>&) override {}
    // Answers from the list that enqueue() fills. Nothing here takes ids out again, so an id
    // counts as scheduled from its first enqueue on.
    bool isScheduled(const QUuid& id) const override { return queued.contains(id); }
    void cancel(const QSet<QUuid>&) override {}
    bool isRunning() const override { return false; }
    QList<QUuid> queued;
};

}  // namespace

// ---- Selection ------------------------------------------------------------------------------------

TEST_F(MergeTest, SelectionChecksComeInTheirOrder) {
    // a and a2 share a session, so picking both still makes one session, which is too few to
    // merge. b gets no session here and stands for a second one.
    const QUuid s1 = QUuid::createUuid();
    const RecordingEntity a = track({.session = s1, .start = 0});
    const RecordingEntity a2 = track({.session = s1, .start = 2});
    const RecordingEntity b = track({.start = 100});
    const RecordingEntity failedDoc = track({.start = 200, .documents = {contextDocument(QStringLiteral("kaputt.pdf"), QStringLiteral("failed"))}});
    RecordingEntity deleted = track({.start = 300});
    deleted.setAudioPermanentlyDeleted(true);
    const QUuid s2 = QUuid::createUuid();
    const RecordingEntity withMissing = track({.session = s2, .start = 400});
    // This track is the missing half of session s2. The case that selects only withMissing must
    // still be refused, because a selected track brings in the other tracks of its session.
    const RecordingEntity missing = track({.session = s2, .start = 401});
    save();
    // Removed after save(), so the row still names an audio file that is no longer there.
    QFile::remove(path(missing.audioFilename()));
    const QUuid nothing = QUuid::createUuid();

    struct Case {
        const char* what;
        QList<QUuid> ids;
        bool confirm;
        const char* message;  // null: passes
    };
    // The order of the checks decides the message, not the order of the ids: {missing, deleted, b}
    // reports the deleted audio although the missing file is named first. The cases run from too
    // few sessions through deleted audio and missing files to failed documents, and only the last
    // of these can be waved through by the confirm flag.
    const Case cases[] = {
        {"no ids", {}, false, merge::kTooFewSessions},
        {"one id", {a.id()}, false, merge::kTooFewSessions},
        {"one id twice", {b.id(), b.id()}, false, merge::kTooFewSessions},
        {"two tracks of one session", {a.id(), a2.id()}, false, merge::kTooFewSessions},
        {"an id without a recording is ignored", {nothing, a.id(), b.id()}, false, nullptr},
        {"an unselected track without its file", {b.id(), withMissing.id()}, false, merge::kMissingAudioFile},
        {"deleted audio comes before a missing file", {missing.id(), deleted.id(), b.id()}, false, merge::kAudioDeleted},
        {"a missing file comes before failed documents", {failedDoc.id(), withMissing.id()}, false, merge::kMissingAudioFile},
        {"failed documents unconfirmed", {failedDoc.id(), b.id()}, false, merge::kConfirmFailedDocuments},
        {"failed documents confirmed", {failedDoc.id(), b.id()}, true, nullptr},
    };
    for (const Case& c : cases) {
        auto groups = merge::validateMergeSelection(*store, c.ids, c.confirm);
        if (!c.message) {
            EXPECT_TRUE(groups.ok()) << c.what << ": " << groups.errorMessage().toStdString();
        } else {
            ASSERT_FALSE(groups.ok()) << c.what;
            EXPECT_EQ(groups.errorMessage(), text(c.message)) << c.what;
            // The refusals share one code, so the message is what tells them apart.
            EXPECT_EQ(groups.error().code, QStringLiteral("invalidUpload")) << c.what;
        }
    }
}

TEST_F(MergeTest, SessionsAreExpandedAndOrderedByTheirEarliestTrack) {
    const QUuid s1 = QUuid::createUuid();
    const RecordingEntity late = track({.start = 500});
    // Created and selected before the track that starts earlier, so neither creation order nor
    // selection order can produce the expected order by accident.
    const RecordingEntity second = track({.session = s1, .start = 20});
    const RecordingEntity first = track({.session = s1, .start = 10});
    // Two single recordings with one start: the smaller id text goes first.
    const RecordingEntity tieA = track({.start = 300});
    const RecordingEntity tieB = track({.start = 300});
    // The ids are random, so which of the two comes first is worked out at run time with the same
    // text comparison the sort is expected to use.
    const bool aFirst = idText(tieA.id()) < idText(tieB.id());

    // Four ids from four sessions, given out of order. The earliest starts are 10 for s1, 300 for
    // both ties and 500 for late, which gives the group order checked below.
    auto groups = merge::validateMergeSelection(*store, {late.id(), tieB.id(), second.id(), tieA.id()}, false);
    ASSERT_TRUE(groups.ok()) << groups.errorMessage().toStdString();
    ASSERT_EQ(groups->size(), 4);
    EXPECT_EQ((*groups)[0].size(), 2);  // the unselected first track is in its session's group
    EXPECT_EQ((*groups)[0][0].id(), first.id());
    EXPECT_EQ((*groups)[0][1].id(), second.id());
    EXPECT_EQ((*groups)[1][0].id(), aFirst ? tieA.id() : tieB.id());
    EXPECT_EQ((*groups)[2][0].id(), aFirst ? tieB.id() : tieA.id());
    EXPECT_EQ((*groups)[3][0].id(), late.id());

    // A group without recordings has no start to compare and goes to the end: {empty, 500, 10}
    // becomes {10, 500, empty}.
    QList<merge::MergeGroup> withEmpty = {{}, {late}, {first}};
    merge::sortMergeGroups(withEmpty);
    EXPECT_EQ(withEmpty[0][0].id(), first.id());
    EXPECT_TRUE(withEmpty[2].isEmpty());
}

TEST_F(MergeTest, DeviceKindsAndTheMainTrackOrder) {
    // Lower numbers go first when the main track is chosen. "Watch on a Mac" names two kinds and
    // must give 1, so watch has to be tested before mac. An unknown or empty source gets 3, the
    // last place.
    const struct {
        const char* source;
        int kind;
    } kinds[] = {{"iPhone", 0}, {"Apple Watch", 1}, {"mac", 2}, {"Watch on a Mac", 1}, {"imported", 3}, {"", 3}};
    for (const auto& k : kinds) EXPECT_EQ(merge::sourceDeviceKind(QString::fromUtf8(k.source)), k.kind) << k.source;

    // The starts run against the kinds: the Macs start at 0 and still go last, and the watch at 50
    // goes before them. The start counts only within one kind, as with the two phones at 30 and
    // 40. The mixed spellings "iPhone" and "iphone" must rank the same.
    const RecordingEntity mac = track({.source = QStringLiteral("mac"), .start = 0});
    const RecordingEntity watch = track({.source = QStringLiteral("watch"), .start = 50});
    const RecordingEntity phoneLate = track({.source = QStringLiteral("iPhone"), .start = 40});
    const RecordingEntity phoneEarly = track({.source = QStringLiteral("iphone"), .start = 30});
    const RecordingEntity twinA = track({.source = QStringLiteral("mac"), .start = 0});
    QList<RecordingEntity> list = {mac, twinA, watch, phoneLate, phoneEarly};
    merge::sortRecordings(list);
    EXPECT_EQ(list[0].id(), phoneEarly.id());
    EXPECT_EQ(list[1].id(), phoneLate.id());
    EXPECT_EQ(list[2].id(), watch.id());
    // Same kind, same start: by id text.
    EXPECT_EQ(list[3].id(), idText(mac.id()) < idText(twinA.id()) ? mac.id() : twinA.id());
}

TEST_F(MergeTest, ThePreparationRecordCountsSessionsTracksAndFailedDocuments) {
    const QUuid s1 = QUuid::createUuid();
    const RecordingEntity a = track({.session = s1, .documents = {contextDocument(QStringLiteral("b.pdf"), QStringLiteral("failed")),
                                                                  contextDocument(QStringLiteral("ok.txt"))}});
    // Not kept in a variable because no case selects it. It is counted through its session:
    // selecting a alone must give one session and two tracks.
    track({.session = s1, .start = 3});
    const RecordingEntity b = track({.start = 50, .documents = {contextDocument(QStringLiteral("b.pdf"), QStringLiteral("failed")),
                                                              contextDocument(QStringLiteral("a.docx"), QStringLiteral("failed")),
                                                              contextDocument(QStringLiteral("c.txt"), QStringLiteral("processing"))}});
    // Names come back sorted and without repeats. For {a, b, a} the failed names are b.pdf, b.pdf
    // and a.docx, which become a.docx, b.pdf. c.txt is still processing and does not count as
    // failed, and the repeated a adds neither a session nor a track.
    const struct {
        const char* what;
        QList<QUuid> ids;
        qint64 sessions, tracks;
        QStringList failed;
    } cases[] = {
        {"empty", {}, 0, 0, {}},
        {"an unknown id", {QUuid::createUuid()}, 0, 0, {}},
        {"one track of two", {a.id()}, 1, 2, {QStringLiteral("b.pdf")}},
        {"both sessions, a name in both once", {a.id(), b.id(), a.id()}, 2, 3, {QStringLiteral("a.docx"), QStringLiteral("b.pdf")}},
    };
    for (const auto& c : cases) {
        const records::MergePreparationPayload p = merge::failedMergeDocuments(*store, c.ids);
        EXPECT_EQ(p.sourceRecordingCount, c.sessions) << c.what;
        EXPECT_EQ(p.resultingTrackCount, c.tracks) << c.what;
        EXPECT_EQ(p.failedDocumentNames, c.failed) << c.what;
        // The modes do not depend on the selection; even an empty one gets the same two names. The
        // default merge has no name and is asked for by leaving the mode out.
        EXPECT_EQ(p.supportedModes, QStringList({QStringLiteral("tracks"), QStringLiteral("append")})) << c.what;
    }
}

TEST(MergeMarkers, MarkerFileText) {
    const QDateTime d = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    // An offset is split into hours, minutes and seconds with three decimals: 3723.5 is 1 h, 2 min
    // and 3.5 s. Markers stay in the given order, so 3725.5 is written before 59.9996. The line
    // feed separates entries and does not end the last one. Negative, NaN, infinite and huge
    // offsets are dropped without affecting the others, so 5 still comes out.
    const struct {
        const char* what;
        QList<MarkerPayload> markers;
        const char* text;
    } cases[] = {
        {"none", {}, ""},
        {"hours and minutes", {{3723.5, d}}, "01:02:03.500\t2026-03-01T09:30:00Z"},
        {"two markers, one line feed", {{3725.5, d}, {59.9996, d}},
         "01:02:05.500\t2026-03-01T09:30:00Z\n00:00:60.000\t2026-03-01T09:30:00Z"},
        {"offsets that cannot be written are left out",
         {{-1, d}, {std::nan(""), d}, {INFINITY, d}, {1e300, d}, {5, d}},
         "00:00:05.000\t2026-03-01T09:30:00Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(merge::markerFileText(c.markers), QString::fromUtf8(c.text)) << c.what;
}

// ---- Dispatch -------------------------------------------------------------------------------------

TEST_F(MergeTest, OnlyTheExactModeNamesSelectAMode) {
    const RecordingEntity a = track({.start = 0});
    const RecordingEntity b = track({.start = 100});
    const QString before = libraryPicture();
    // Matching is by exact case, and an empty string is an unknown mode, not the default merge;
    // that one needs std::nullopt. Confirming and trashing are both switched on, so a refusal has
    // to come before either can have an effect.
    for (const char* mode : {"Tracks", "", "APPEND", "zip"}) {
        auto merged = merge(QList<QUuid>{a.id(), b.id()}, QString::fromUtf8(mode), true, true);
        ASSERT_FALSE(merged.ok()) << mode;
        EXPECT_EQ(merged.errorMessage(), text(merge::kUnknownMode)) << mode;
        EXPECT_EQ(libraryPicture(), before) << mode;
    }
}

TEST_F(MergeTest, TrashingMovesEachSessionOnceAndCountsOneAlreadyThere) {
    const QUuid s1 = QUuid::createUuid();
    const RecordingEntity a = track({.session = s1, .start = 0});
    const RecordingEntity a2 = track({.session = s1, .start = 1});
    const RecordingEntity b = track({.start = 100});
    // Four ids, two sessions. Trashing a takes a2 along with it, so when a2 and the second a come
    // up they are already in the trash; that has to count as done, not as a failure.
    auto merged = merge({a.id(), a2.id(), b.id(), a.id()}, QStringLiteral("tracks"), false, true);
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    for (const auto& id : {a.id(), a2.id(), b.id()}) EXPECT_EQ(store->recording(id)->lifecycleState(), QStringLiteral("trashed"));
    EXPECT_EQ(merged->lifecycleState(), QStringLiteral("active"));

    // With the last argument false the sources stay where they are. The source here is itself the
    // result of a merge, which may be merged again like any other recording.
    auto kept = merge({merged->id(), track({.start = 900}).id()}, std::nullopt, false, false);
    ASSERT_TRUE(kept.ok()) << kept.errorMessage().toStdString();
    EXPECT_EQ(store->recording(merged->id())->lifecycleState(), QStringLiteral("active"));
}

// A trashing that fails part way stops there: the sessions before are in the trash, those after
// are not, and the merged recording stays.
TEST_F(MergeTest, TrashingStopsAtTheFirstSessionThatCannotBeMoved) {
    const RecordingEntity a = track({.start = 0});
    const RecordingEntity b = track({.start = 100});
    const RecordingEntity c = track({.start = 200});
    // The trigger makes SQLite abort an UPDATE of b's row and leaves other rows alone. Building
    // the merged recording does not update b, so the merge itself goes through and the refusal
    // comes only when b is to be moved to the trash.
    const QByteArray trigger = "CREATE TRIGGER refuseB BEFORE UPDATE ON ZMACBACKENDRECORDING WHEN OLD.ZAUDIOFILENAME = '" +
                               b.audioFilename().toUtf8() + "' BEGIN SELECT RAISE(ABORT, 'refused'); END";
    sql(trigger.constData());
    const qsizetype before = recordingCount();
    auto merged = merge({a.id(), b.id(), c.id()}, std::nullopt, false, true);
    // Dropped before the first ASSERT, which would leave the test at once and keep the trigger in
    // the database.
    sql("DROP TRIGGER refuseB");
    ASSERT_FALSE(merged.ok());
    // The call reports an error although the merged recording exists. A caller must therefore not
    // take this message to mean that nothing was created.
    EXPECT_EQ(merged.errorMessage(), text(merge::kTrashIncomplete));
    // Opens the store afresh, so the states below are the saved ones and not those of objects
    // still in memory.
    reopen();
    EXPECT_EQ(store->recording(a.id())->lifecycleState(), QStringLiteral("trashed"));
    EXPECT_EQ(store->recording(b.id())->lifecycleState(), QStringLiteral("active"));
    EXPECT_EQ(store->recording(c.id())->lifecycleState(), QStringLiteral("active"));
    EXPECT_EQ(recordingCount(), before + 1);  // the merged recording
}

// ---- The default merge ----------------------------------------------------------------------------

TEST_F(MergeTest, DefaultMergeLaysTheSourcesEndToEndOnOneTimeLine) {
    // Requested later first: the merge goes by start.
    const RecordingEntity b = track({.start = 1000, .seconds = 30, .hz = 1000, .title = std::nullopt,
                                     .transcript = QStringLiteral("zweiter Teil"),
                                     .segments = {segment(5, 8, QStringLiteral("mitte")), segment(20, std::nullopt, QStringLiteral("offen"), std::nullopt)},
                                     .markers = {marker(10)},
                                     .documents = {contextDocument(QStringLiteral("notiz.txt")), contextDocument(QStringLiteral("x.pdf"), QStringLiteral("failed"))},
                                     .tags = {QStringLiteral("b"), QStringLiteral("a")},
                                     .instructions = QStringLiteral("kurz")});
    const QUuid context = QUuid::createUuid();
    RecordingEntity a = track({.start = 0, .seconds = 60, .hz = 440, .title = QStringLiteral("Planung"),
                               .transcript = QStringLiteral("erster Teil"), .tags = {QStringLiteral("b")},
                               .instructions = QStringLiteral("kurz"), .contextIDs = {context}});
    // Deletion is declined for this source, and the audio checks below need that: a merge with a
    // transcript loses its audio when a source asks for it.
    a.setDeleteAudioAfterProcessing(false);
    save();
    // Taken after save(), so the changed flag belongs to the state that the sources must still
    // show at the end.
    const QString sourcesBefore = libraryPicture();

    // b carries the failed x.pdf. Without the confirmation the merge is refused; with it the merge
    // runs and leaves that document out, so one document of two arrives.
    auto refused = merge({b.id(), a.id()}, std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorMessage(), text(merge::kConfirmFailedDocuments));

    auto merged = merge({b.id(), a.id()}, std::nullopt, true);
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    const RecordingEntity m = stored(merged->id());
    // The default merge yields a single recording whose session id is its own id. Appending makes
    // a separate session id instead.
    EXPECT_EQ(m.sessionID(), m.id());
    EXPECT_EQ(m.title(), QStringLiteral("Zusammenführung: Planung"));
    EXPECT_EQ(m.source(), QStringLiteral("mac"));
    EXPECT_EQ(m.status(), QStringLiteral("completed"));
    EXPECT_EQ(m.processingPhase(), QStringLiteral("completed"));
    EXPECT_EQ(m.startedAt(), at(0));
    // The length is the sum of the audio, 60 s + 30 s. The roughly quarter of an hour between the
    // two real starts leaves no gap on the new time line.
    EXPECT_EQ(m.endedAt(), at(90));
    // A source's text stands under its title in brackets, with "Aufnahme" for one without a title,
    // and a blank line separates the sources.
    EXPECT_EQ(m.transcript(), QStringLiteral("[Planung]\nerster Teil\n\n[Aufnahme]\nzweiter Teil"));
    // Text but no entries: the one entry "merged".
    EXPECT_EQ(m.transcriptsJSON(), *LibraryStore::encodeTranscriptsJSON({TranscriptPayload{QStringLiteral("merged"), *m.transcript(), std::nullopt}}));
    auto segments = LibraryStore::decodeSegmentsJSON(*m.segmentsJSON());
    ASSERT_TRUE(segments && segments->size() == 2);
    // Times of b move by the 60 s of a before it: 5 to 65, 8 to 68 and 20 to 80. A segment without
    // an end stays without one.
    EXPECT_EQ((*segments)[0].start, 65);
    EXPECT_EQ((*segments)[0].end, 68);
    // The source's id goes in front of the model name, which keeps entries of different sources
    // apart when both used the same model. A segment without a model gets "-transcript" in its
    // place, as the second one shows.
    EXPECT_EQ((*segments)[0].model, idText(b.id()) + QStringLiteral("-whisper"));
    EXPECT_EQ((*segments)[0].speaker, QStringLiteral("S1"));
    EXPECT_FALSE((*segments)[0].manualSpeakerName.has_value());
    EXPECT_EQ((*segments)[1].start, 80);
    EXPECT_FALSE((*segments)[1].end.has_value());
    EXPECT_EQ((*segments)[1].model, idText(b.id()) + QStringLiteral("-transcript"));
    EXPECT_EQ(m.markerFilename(), idText(m.id()) + QStringLiteral(".markers.txt"));
    EXPECT_EQ(library::loadMarkers(m), QList<MarkerPayload>({marker(70)}));
    // The tags {b} and {b, a} are united and sorted. The summary instructions below are the same
    // in both sources and appear once.
    EXPECT_EQ(m.tagsJSON(), LibraryStore::encodeStringArrayJSON({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(m.summaryInstructions(), QStringLiteral("kurz"));
    EXPECT_EQ(m.summaryContextRecordingIDsJSON(), LibraryStore::encodeUUIDArrayJSON({context}));
    EXPECT_FALSE(m.versionsJSON().has_value() && m.versionsJSON() != QStringLiteral("[]"));  // no writer, no version
    auto documents = LibraryStore::decodeContextDocumentsJSON(*m.contextDocumentsJSON());
    ASSERT_TRUE(documents && documents->size() == 1);
    EXPECT_EQ((*documents)[0].originalName, QStringLiteral("notiz.txt"));
    // The document lies in the merged recording's own context folder, under a name made from its
    // id there. The content is compared too, so an entry without its file would not pass.
    EXPECT_EQ(readFile(library::contextFolderName(m.id()) + QLatin1Char('/') + library::documentFileName((*documents)[0].id, QStringLiteral("notiz.txt"))),
              QByteArrayLiteral("notiz.txt"));

    // The audio: AAC, 90 s within one AAC frame, each source's tone at its place.
    auto info = platform::audio::probe(path(m.audioFilename()));
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(m.audioFilename(), idText(m.id()) + QStringLiteral(".m4a"));
    EXPECT_EQ(info->codecName, QStringLiteral("aac"));
    EXPECT_EQ(info->channels, 1);
    // AAC is stored in frames of 1024 samples, about 23 ms at 44100 Hz, so the length can only be
    // expected to match within one frame.
    EXPECT_NEAR(info->durationSeconds, 90, 1024.0 / 44100);
    EXPECT_EQ(m.audioSizeBytes(), QFileInfo(path(m.audioFilename())).size());
    auto pcm = platform::audio::decodePcm(path(m.audioFilename()), 0, std::nullopt, 44100, true);
    ASSERT_TRUE(pcm.ok());
    // The windows keep a second away from the start, the join at 60 s and the end, where a mixture
    // of tones would blur the measured frequency.
    EXPECT_NEAR(frequencyOf(*pcm, 1, 59), 440, 3);
    EXPECT_NEAR(frequencyOf(*pcm, 61, 89), 1000, 3);
    // A window across the join. Silence put between the sources would pull the level down here,
    // while the two frequency checks would not notice it.
    EXPECT_GT(rmsOf(*pcm, 59.9, 60.1), 0.2);

    // The sources and their files are as they were; the merge only added.
    const QString after = libraryPicture();
    for (const QString& line : sourcesBefore.split(QLatin1Char('\n'))) EXPECT_TRUE(after.contains(line)) << line.toStdString();
    // The composer's partial files begin with a dot, so the listing has to ask for hidden files or
    // it could not find one.
    EXPECT_FALSE(QDir(folder).entryList(QDir::Hidden | QDir::Files).join(QLatin1Char(' ')).contains(QStringLiteral(".partial")));
}

TEST_F(MergeTest, DefaultMergeKeepsEntriesAndPassesOverSourcesWithoutAudio) {
    const RecordingEntity a = track({.start = 0, .seconds = 4,
                                     .transcripts = {TranscriptPayload{QStringLiteral("whisper"), QStringLiteral("eins"), std::nullopt}}});
    // hz = 0 gives a file without audio to merge. Such a source adds no length and no transcript,
    // but its tag still reaches the merged recording.
    const RecordingEntity silentFile = track({.start = 10, .hz = 0, .transcript = QStringLiteral("nie gehört"), .tags = {QStringLiteral("z")}});
    auto merged = merge({a.id(), silentFile.id()}, std::nullopt);
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    const RecordingEntity m = stored(merged->id());
    // Entries but no text: no joint transcript, no "merged" entry, no markers file.
    EXPECT_FALSE(m.transcript().has_value());
    EXPECT_EQ(m.transcriptsJSON(), *LibraryStore::encodeTranscriptsJSON({TranscriptPayload{idText(a.id()) + QStringLiteral("-whisper"), QStringLiteral("eins"), std::nullopt}}));
    EXPECT_FALSE(m.markerFilename().has_value());
    EXPECT_EQ(m.endedAt(), at(4));
    EXPECT_EQ(m.tagsJSON(), LibraryStore::encodeStringArrayJSON({QStringLiteral("z")}));
    // The context folder is made even when there are no documents to put in it.
    EXPECT_TRUE(QFileInfo(path(library::contextFolderName(m.id()))).isDir());
    EXPECT_EQ(m.contextDocumentsJSON(), QStringLiteral("[]"));

    // With no audio in either source there is nothing to compose, and the merge must end before it
    // has changed anything.
    const RecordingEntity c = track({.start = 20, .hz = 0});
    const QString before = libraryPicture();
    auto none = merge({silentFile.id(), c.id()}, std::nullopt);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.errorMessage(), text(merge::kNoLocalAudio));
    EXPECT_EQ(libraryPicture(), before);
}

// ---- Appending ------------------------------------------------------------------------------------

TEST_F(MergeTest, AppendLaysMainTracksEndToEndAndKeepsTheOtherTracksAsCopies) {
    const QUuid s1 = QUuid::createUuid();
    // Session 1: the iPhone track (20 s of audio, ended after 25 s) and a Mac track 5 s later.
    const RecordingEntity phone = track({.session = s1, .source = QStringLiteral("iPhone"), .start = 0, .end = 25, .seconds = 20, .hz = 440,
                                         .title = QStringLiteral("Team"), .transcript = QStringLiteral("Telefon"),
                                         .segments = {segment(1, 2, QStringLiteral("a"))}, .markers = {marker(3)}});
    const RecordingEntity mac = track({.session = s1, .source = QStringLiteral("mac"), .start = 5, .seconds = 10, .hz = 1000,
                                       .transcript = QStringLiteral("Rechner"), .segments = {segment(1, 2, QStringLiteral("b"))},
                                       .markers = {marker(4)}});
    // Session 2, later: one track of 10 s.
    const RecordingEntity other = track({.start = 600, .seconds = 10, .hz = 660, .segments = {segment(0.5, 1, QStringLiteral("c"))}});
    const QString sourcesBefore = libraryPicture();

    // The Mac track is selected, not the phone. Its session is brought in whole, and the phone
    // becomes the main track because its kind ranks first, so source and title come from a track
    // nobody selected.
    auto merged = merge({other.id(), mac.id()}, QStringLiteral("append"));
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    reopen();
    const QList<RecordingEntity> session = store->sessionRecordings(merged->id());
    ASSERT_EQ(session.size(), 2);
    const RecordingEntity m = *store->recording(merged->id());
    // The main recording and the copy share a start-independent session id, and the merged id
    // tells them apart; the test does not rely on the order in which the session is listed.
    const RecordingEntity copy = session[0].id() == m.id() ? session[1] : session[0];
    EXPECT_NE(m.sessionID(), std::optional<QUuid>(m.id()));
    EXPECT_EQ(copy.sessionID(), m.sessionID());
    EXPECT_EQ(m.source(), QStringLiteral("iPhone"));
    EXPECT_EQ(m.title(), QStringLiteral("Zusammenführung: Team"));
    EXPECT_EQ(m.startedAt(), at(0));
    // Session 1 spans its audio, 20 s (its stored end, 25 s, is not its length), session 2 10 s.
    EXPECT_EQ(m.endedAt(), at(30));
    // The Mac's text is joined in although its audio stays in a track of its own. The later
    // session has segments but no transcript and gets no heading.
    EXPECT_EQ(m.transcript(), QStringLiteral("[Team]\nTelefon\n\n[Titel]\nRechner"));

    auto segments = LibraryStore::decodeSegmentsJSON(*m.segmentsJSON());
    ASSERT_TRUE(segments && segments->size() == 3);
    // An offset is the session's place plus the track's distance from its session's start. Phone:
    // 1 + 0. Mac: 1 + 5 = 6. The second session begins at 20, so 0.5 becomes 20.5. The markers
    // follow the same rule: 3 stays and the Mac's 4 becomes 9.
    EXPECT_EQ((*segments)[0].start, 1);
    EXPECT_EQ((*segments)[1].start, 6);  // the Mac track's offset
    EXPECT_EQ((*segments)[1].model, idText(mac.id()) + QStringLiteral("-whisper"));
    EXPECT_EQ((*segments)[2].start, 20.5);
    EXPECT_EQ(library::loadMarkers(m), QList<MarkerPayload>({marker(3), marker(9)}));

    // The Mac track: a copy at merge start + 5 s with its own audio and without the text.
    EXPECT_EQ(copy.startedAt(), at(5));
    EXPECT_EQ(copy.endedAt(), at(15));
    EXPECT_EQ(copy.source(), QStringLiteral("mac"));
    EXPECT_FALSE(copy.transcript().has_value());
    EXPECT_EQ(copy.segmentsJSON(), QStringLiteral("[]"));
    // Byte for byte the same file: the extra track is copied, not encoded again. Its marker file
    // is copied too, with offsets still counted from the track's own start, as the track keeps its
    // place in the session.
    EXPECT_EQ(readFile(copy.audioFilename()), readFile(mac.audioFilename()));
    EXPECT_EQ(copy.markerFilename(), idText(copy.id()) + QStringLiteral(".markers.txt"));
    EXPECT_EQ(readFile(*copy.markerFilename()), readFile(*mac.markerFilename()));

    auto pcm = platform::audio::decodePcm(path(m.audioFilename()), 0, std::nullopt, 44100, true);
    ASSERT_TRUE(pcm.ok());
    EXPECT_NEAR(pcm->size() / 44100.0, 30, 1024.0 / 44100);
    // The main file holds the phone's 440 Hz here. The Mac's 1000 Hz tone runs at the same time in
    // its own track.
    EXPECT_NEAR(frequencyOf(*pcm, 1, 19), 440, 3);
    EXPECT_NEAR(frequencyOf(*pcm, 21, 29), 660, 3);  // the next session right after the iPhone track's audio

    const QString after = libraryPicture();
    for (const QString& line : sourcesBefore.split(QLatin1Char('\n'))) EXPECT_TRUE(after.contains(line)) << line.toStdString();
}

TEST_F(MergeTest, AppendPlacesEachSessionByItsAudioNotByItsStoredTimes) {
    // A phone's clock sent an end a quarter of an hour after the start of 2 s of audio; its
    // session's Mac track (3 s of audio, 1 s later) claims twenty minutes. The next session
    // follows the audio that is heard.
    const QUuid s1 = QUuid::createUuid();
    const RecordingEntity phone = track({.session = s1, .source = QStringLiteral("iPhone"), .start = 0, .end = 900, .seconds = 2, .hz = 440,
                                         .segments = {segment(0.5, 1.5, QStringLiteral("a"))}});
    const RecordingEntity mac = track({.session = s1, .source = QStringLiteral("mac"), .start = 1, .end = 1201, .seconds = 3, .hz = 1000});
    // The segment and the marker both sit at 1 s. Session 1 is 4 s long, because the Mac's audio
    // ends at 1 + 3 and outlasts the phone's 2 s, so both must arrive at 5.
    const RecordingEntity next = track({.start = 3600, .end = 3600 + 1200, .seconds = 2, .hz = 660,
                                        .segments = {segment(1, 1.5, QStringLiteral("c"))}, .markers = {marker(1)}});
    auto merged = merge({phone.id(), next.id()}, QStringLiteral("append"));
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    reopen();
    const RecordingEntity m = *store->recording(merged->id());
    // Session 1 reaches to the end of the Mac track's audio (1 s + 3 s), session 2 has 2 s.
    EXPECT_EQ(m.endedAt(), at(6));
    auto segments = LibraryStore::decodeSegmentsJSON(*m.segmentsJSON());
    ASSERT_TRUE(segments && segments->size() == 2);
    EXPECT_EQ((*segments)[1].start, 5);
    EXPECT_EQ(library::loadMarkers(m), QList<MarkerPayload>({marker(5)}));
    const QList<RecordingEntity> session = store->sessionRecordings(m.id());
    ASSERT_EQ(session.size(), 2);
    const RecordingEntity copy = session[0].id() == m.id() ? session[1] : session[0];
    EXPECT_EQ(copy.startedAt(), at(1));
    EXPECT_EQ(copy.endedAt(), at(4));  // its audio's length, not the twenty minutes it claimed

    auto pcm = platform::audio::decodePcm(path(m.audioFilename()), 0, std::nullopt, 44100, true);
    ASSERT_TRUE(pcm.ok());
    // The phone's tone ends at 2 s and the next session starts at 4 s, so the main file is 4 + 2 =
    // 6 s long. The stretch between them belongs to the Mac track alone; without it the 660 Hz
    // tone would come two seconds early and drift from its segments.
    EXPECT_NEAR(pcm->size() / 44100.0, 6, 1024.0 / 44100);
    EXPECT_NEAR(frequencyOf(*pcm, 0.2, 1.8), 440, 5);
    EXPECT_NEAR(frequencyOf(*pcm, 4.2, 5.8), 660, 5);
}

// ---- Tracks -----------------------------------------------------------------------------------------

TEST_F(MergeTest, TracksModeCopiesEveryTrackIntoOneNewSession) {
    // Belongs to the store it is given, so the test does not delete it and must not use it once
    // the store has been reopened.
    auto* queue = new RecordingQueue(store.get());
    const QUuid s1 = QUuid::createUuid();
    const QUuid s2 = QUuid::createUuid();
    const QUuid contextA = QUuid::createUuid();
    const QUuid contextB = QUuid::createUuid();
    const RecordingEntity a1 = track({.session = s1, .start = 10, .markers = {marker(1)}, .documents = {contextDocument(QStringLiteral("d.txt"))},
                                      .contextIDs = {contextB}});
    // This track has no document of its own, yet its copy must come with one, because d.txt of a1
    // counts for the whole session. The context ids of both tracks overlap in contextB, which may
    // appear only once in the result.
    const RecordingEntity a2 = track({.session = s1, .start = 12, .status = QStringLiteral("queued"), .contextIDs = {contextA, contextB}});
    const RecordingEntity b1 = track({.session = s2, .start = 5, .status = QStringLiteral("failed")});
    const RecordingEntity b2 = track({.session = s2, .start = 7, .status = QStringLiteral("processing")});
    const QString sourcesBefore = libraryPicture();

    auto merged = merge({a2.id(), b1.id()}, QStringLiteral("tracks"));
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    QList<QUuid> queued = queue->queued;  // the queue goes with the store when it is opened again below
    const QList<RecordingEntity> session = store->sessionRecordings(merged->id());
    ASSERT_EQ(session.size(), 4);
    EXPECT_EQ(merged->startedAt(), at(5));  // the earliest track
    EXPECT_NE(merged->sessionID(), s1);
    // The ids are united and ordered by their text. They are random, so the expected order is
    // worked out here.
    EXPECT_EQ(merged->summaryContextRecordingIDsJSON(),
              LibraryStore::encodeUUIDArrayJSON(idText(contextA) < idText(contextB) ? QList<QUuid>{contextA, contextB} : QList<QUuid>{contextB, contextA}));
    EXPECT_EQ(stored(merged->id()).summaryContextRecordingIDsJSON(), merged->summaryContextRecordingIDsJSON());

    // Keyed by seconds after at(0). The four starts are different, which the map needs: a second
    // entry with the same key would replace the first. Tracks mode keeps the real starts, 5, 7, 10
    // and 12, and closes no gaps.
    QMap<qint64, RecordingEntity> byStart;
    for (const auto& r : store->sessionRecordings(merged->id())) byStart.insert(at(0).secsTo(r.startedAt()), r);
    ASSERT_EQ(byStart.keys(), QList<qint64>({5, 7, 10, 12}));
    const RecordingEntity copyA1 = byStart[10];
    EXPECT_EQ(readFile(copyA1.audioFilename()), readFile(a1.audioFilename()));
    EXPECT_EQ(copyA1.audioSizeBytes(), QFileInfo(path(a1.audioFilename())).size());
    EXPECT_EQ(library::loadMarkers(copyA1), QList<MarkerPayload>({marker(1)}));
    // Both tracks of session 1 carry their own copy of the session's document.
    auto docsA1 = LibraryStore::decodeContextDocumentsJSON(*copyA1.contextDocumentsJSON());
    auto docsA2 = LibraryStore::decodeContextDocumentsJSON(*byStart[12].contextDocumentsJSON());
    ASSERT_TRUE(docsA1 && docsA2 && docsA1->size() == 1 && docsA2->size() == 1);
    EXPECT_NE((*docsA1)[0].id, (*docsA2)[0].id);
    // Queued again only where the source had not finished.
    QList<QUuid> expected = {byStart[7].id(), byStart[12].id()};
    // Both lists are sorted because the ids are random and the order of queueing is not part of
    // what is checked. Of the four copies only those of the processing and queued tracks belong in
    // it; completed and failed ones are left alone.
    std::sort(expected.begin(), expected.end());
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, expected);

    const QString after = libraryPicture();
    for (const QString& line : sourcesBefore.split(QLatin1Char('\n'))) EXPECT_TRUE(after.contains(line)) << line.toStdString();
}

// ---- Failures leave the library as it was -----------------------------------------------------------

// Every file or folder a merge creates gets something put in its way, one at a time; then every
// save is refused. Each failing merge must leave every row and every file as before.
TEST_F(MergeTest, AFailedMergeLeavesTheLibraryAsItFoundIt) {
    const QUuid s1 = QUuid::createUuid();
    const RecordingEntity phone = track({.session = s1, .source = QStringLiteral("iPhone"), .start = 0, .seconds = 3,
                                         .transcript = QStringLiteral("eins"), .markers = {marker(1)},
                                         .documents = {contextDocument(QStringLiteral("a.txt"))}});
    // A second track with a marker file gives append and tracks more files to create, and with
    // that more points at which they can be made to fail.
    track({.session = s1, .source = QStringLiteral("mac"), .start = 1, .seconds = 2, .markers = {marker(0.5)}});
    const RecordingEntity other = track({.start = 100, .seconds = 2, .transcript = QStringLiteral("zwei"), .markers = {marker(1)},
                                         .documents = {contextDocument(QStringLiteral("b.txt"))}});
    const QList<QUuid> ids = {phone.id(), other.id()};

    for (const std::optional<QString>& mode : {std::optional<QString>(), std::optional<QString>(QStringLiteral("append")),
                                              std::optional<QString>(QStringLiteral("tracks"))}) {
        const std::string name = mode.value_or(QStringLiteral("default")).toStdString();
        const QString before = libraryPicture();
        const qsizetype count = recordingCount();
        int failedSteps = 0;
        // Runs without an upper limit of its own. If a merge creates n things, steps 0 to n - 1
        // each block one of them, and step n finds nothing left to block, so that merge succeeds
        // and ends the loop.
        for (int step = 0;; ++step) {
            int seen = 0;
            QString obstacle;
            merge::setBeforeCreatingHook([&](const QString& target) {
                // Counts the calls and lets through all but the one numbered step. The count goes
                // on after that, so one merge meets at most one obstacle.
                if (seen++ != step) return;
                obstacle = target;
                // The obstacle is of the opposite kind to the target: a file where a context
                // folder is to be made, a folder where a file is to be written. Something of the
                // same kind might simply be reused or overwritten, and the step would not fail.
                if (target.endsWith(QLatin1String("-context"))) {
                    ASSERT_TRUE(platform::files::writeAtomically(target, "in the way").ok());
                } else {
                    ASSERT_TRUE(QDir().mkdir(target));
                }
            });
            auto merged = merge(ids, mode);
            // The hook captures variables of this round by reference and must be gone before they
            // are.
            merge::setBeforeCreatingHook(nullptr);
            if (merged.ok()) {
                // Past the last step: this merge went through; take it away again.
                EXPECT_TRUE(obstacle.isEmpty()) << name;
                // The count goes back to its starting value for the check after the refused save.
                // Whatever files this merge leaves count as part of the starting state there,
                // since a new snapshot is taken first.
                for (const auto& r : store->sessionRecordings(merged->id())) store->context().remove(r);
                save();
                break;
            }
            ++failedSteps;
            // A failure without an obstacle has some other cause, and the step would prove nothing
            // about cleaning up.
            ASSERT_FALSE(obstacle.isEmpty()) << name << " step " << step << ": " << merged.errorMessage().toStdString();
            // The obstacle is the test's own and has to go first, or the snapshot could not match.
            QFileInfo(obstacle).isDir() ? QDir(obstacle).removeRecursively() : QFile::remove(obstacle);
            EXPECT_EQ(recordingCount(), count) << name << " step " << step;
            EXPECT_EQ(libraryPicture(), before) << name << " step " << step << " (" << obstacle.toStdString() << ")";
        }
        // Guards the loop itself: were the hook never called, step 0 would succeed at once and the
        // test would pass without having blocked anything.
        EXPECT_GE(failedSteps, 4) << name;

        // A refused save.
        const QString beforeRefusal = libraryPicture();
        refuseRecordingWrites();
        auto merged = merge(ids, mode);
        // Writes are allowed again before the assertions, so a failing one cannot leave the store
        // refusing them.
        allowRecordingWrites();
        ASSERT_FALSE(merged.ok()) << name;
        EXPECT_EQ(recordingCount(), count) << name;
        EXPECT_EQ(libraryPicture(), beforeRefusal) << name;
    }
}

// A source that deletes its audio after processing passes that on: the merged recording's audio
// goes once it has its transcript, the sources' files stay.
TEST_F(MergeTest, DefaultMergeDeletesItsAudioWhenASourceAsksForIt) {
    RecordingEntity a = track({.start = 0, .seconds = 2, .transcript = QStringLiteral("eins")});
    a.setDeleteAudioAfterProcessing(true);
    save();
    // b leaves the flag alone: one source asking for deletion is enough for the merged recording.
    const RecordingEntity b = track({.start = 10, .seconds = 2});
    auto merged = merge({a.id(), b.id()}, std::nullopt);
    ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
    const RecordingEntity m = stored(merged->id());
    EXPECT_EQ(m.deleteAudioAfterProcessing(), true);
    EXPECT_EQ(m.audioPermanentlyDeleted(), true);
    // The row keeps the file name after the audio is gone, so the flag, not an empty name, says
    // that it was deleted.
    EXPECT_FALSE(exists(m.audioFilename()));
    EXPECT_TRUE(exists(a.audioFilename()));
    EXPECT_TRUE(exists(b.audioFilename()));
}

// Work on the main thread while the audio is composed (an edit of a source) is seen by the steps
// after the wait. The default merge reads the text after the audio; appending reads it in its
// pass over the sessions, before the composition, and the combined values after it.
TEST_F(MergeTest, AnEditDuringTheCompositionIsSeenAfterIt) {
    const struct {
        std::optional<QString> mode;
        const char* transcript;
    } cases[] = {{std::nullopt, "[Titel]\nneu"}, {QStringLiteral("append"), "[Titel]\nalt"}};
    for (const auto& [mode, transcript] : cases) {
        RecordingEntity a = track({.start = 0, .seconds = 2, .transcript = QStringLiteral("alt")});
        const RecordingEntity b = track({.start = 10, .seconds = 2});
        // A timer of 0 ms fires as soon as the event loop runs. Nothing before merge() runs it, so
        // the edit falls into the wait for the composition. The lambda holds a by reference and
        // has to fire within this round of the loop.
        QTimer::singleShot(0, [&] {
            a.setTranscript(QStringLiteral("neu"));
            a.setTagsJSON(LibraryStore::encodeStringArrayJSON({QStringLiteral("später")}));
            save();
        });
        auto merged = merge({a.id(), b.id()}, mode);
        ASSERT_TRUE(merged.ok()) << merged.errorMessage().toStdString();
        // The default merge shows the new text, appending the old one, while the tags are the new
        // ones in both. Moving the reading of the text to the other side of the wait would change
        // this result. b has no transcript and gets no heading.
        EXPECT_EQ(merged->transcript(), QString::fromUtf8(transcript)) << mode.value_or("default").toStdString();
        EXPECT_EQ(merged->tagsJSON(), LibraryStore::encodeStringArrayJSON({QStringLiteral("später")}));
    }
}

TEST_F(MergeTest, SourceCopiesCarryTheirOwnFilesAndAreNotInserted) {
    // Two documents with the same name. Their files can lie in one folder because the file name is
    // made from the id as well as the original name.
    const ContextDocumentPayload twinA = contextDocument(QStringLiteral("Protokoll.txt"));
    const ContextDocumentPayload twinB = contextDocument(QStringLiteral("Protokoll.txt"), QStringLiteral("processing"));
    ContextDocumentPayload gone = contextDocument(QStringLiteral("weg.txt"));
    RecordingEntity source = track({.start = 0, .noEnd = true, .markers = {marker(2)},
                                    .documents = {twinA, twinB, contextDocument(QStringLiteral("x.pdf"), QStringLiteral("failed")), gone}});
    // The entry stays in the source while its file is gone. The copy must leave such a document
    // out and not fail over it.
    QFile::remove(path(library::contextFolderName(source.id()) + QLatin1Char('/') + library::documentFileName(gone.id, gone.originalName)));
    source.setCodexModel(QStringLiteral("m"));
    // The run id belongs to the source's own processing and must not be carried over, unlike the
    // model name set above.
    source.setProcessingRunID(QUuid::createUuid());
    save();
    const QUuid session = QUuid::createUuid();

    merge::MergeUndo undo;
    auto copy = merge::copyMergeSources(*store, source, session, at(7), std::nullopt, false, undo);
    ASSERT_TRUE(copy.ok()) << copy.errorMessage().toStdString();
    // The copy is handed back without being put in the store; that is left to the caller. It
    // already names its audio file, but the file does not exist yet either.
    EXPECT_FALSE(store->recording(copy->id()).has_value());
    EXPECT_EQ(copy->sessionID(), session);
    EXPECT_EQ(copy->startedAt(), at(7));
    EXPECT_FALSE(copy->endedAt().has_value());
    EXPECT_EQ(copy->audioFilename(), idText(copy->id()) + QStringLiteral(".m4a"));
    EXPECT_FALSE(exists(copy->audioFilename()));
    EXPECT_EQ(copy->codexModel(), QStringLiteral("m"));
    EXPECT_FALSE(copy->processingRunID().has_value());
    EXPECT_EQ(readFile(*copy->markerFilename()), readFile(*source.markerFilename()));
    auto documents = LibraryStore::decodeContextDocumentsJSON(*copy->contextDocumentsJSON());
    // Two of four arrive: x.pdf is left out as failed and weg.txt for its missing file. One that
    // is still processing is copied with its status, and the copies get new ids.
    ASSERT_TRUE(documents && documents->size() == 2);
    EXPECT_EQ((*documents)[0].originalName, QStringLiteral("Protokoll.txt"));
    EXPECT_EQ((*documents)[1].status, QStringLiteral("processing"));
    EXPECT_NE((*documents)[0].id, twinA.id);
    EXPECT_EQ(QDir(path(library::contextFolderName(copy->id()))).entryList(QDir::Files).size(), 2);

    // The marker file gone: no marker file name, no error; a second copy has names of its own.
    QFile::remove(path(*source.markerFilename()));
    // Uses the same undo object as the first copy, so a single undo() below has to take back what
    // both of them made.
    auto second = merge::copyMergeSources(*store, source, session, at(7), at(9), false, undo);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->markerFilename().has_value());
    EXPECT_EQ(second->endedAt(), at(9));
    EXPECT_NE(second->id(), copy->id());

    // What the copies made goes with the undo.
    undo.undo(*store);
    EXPECT_FALSE(exists(*copy->markerFilename()));
    EXPECT_FALSE(exists(library::contextFolderName(copy->id())));
    // The second copy has no marker file, so its context folder is what there is to remove.
    EXPECT_FALSE(exists(library::contextFolderName(second->id())));
}

// A merge killed while it composed leaves its hidden partial file beside the target; the start's
// sweep of the recordings folder removes it and nothing that merely looks alike.
TEST_F(MergeTest, PartialFilesOfAKilledMergeGoAtTheNextStart) {
    const RecordingEntity kept = track({.start = 0, .seconds = 1});
    const QString target = path(idText(QUuid::createUuid()) + QStringLiteral(".m4a"));
    QStringList partials;
    for (int i = 0; i < 3; ++i) {
        // Asked three times for one target, and the three names have to differ: equal ones would
        // overwrite each other and leave fewer files than the list expects.
        const QString partial = platform::audio::AudioComposer::partialPathFor(target);
        ASSERT_TRUE(platform::files::writeAtomically(partial, QByteArray(4096, 'p')).ok());
        partials << QFileInfo(partial).fileName();
    }
    // A partial file's name is a dot, the target's name, an id and ".partial.m4a". These miss one
    // part each: the id, the leading dot, and the ending, which is followed by ".keep".
    const QString lookalikes[] = {QStringLiteral(".x.m4a.partial.m4a"), QStringLiteral("visible.m4a.") + idText(QUuid::createUuid()) + ".partial.m4a",
                                  QStringLiteral(".x.m4a.") + idText(QUuid::createUuid()) + ".partial.m4a.keep"};
    for (const QString& name : lookalikes) writeFile(name, "keep");
    // A folder or a link of that form is nothing a merge wrote.
    const QString folderLike = QStringLiteral(".y.m4a.") + idText(QUuid::createUuid()) + ".partial.m4a";
    ASSERT_TRUE(QDir(folder).mkdir(folderLike));
    const QString linkLike = QStringLiteral(".z.m4a.") + idText(QUuid::createUuid()) + ".partial.m4a";
    ASSERT_TRUE(QFile::link(path(kept.audioFilename()), path(linkLike)));

    QStringList removed = library::removeLeftoverTemporaryFiles();
    // Both lists are sorted since the order of the sweep is not fixed. The result holds bare file
    // names, not paths, which is why partials collects fileName().
    removed.sort();
    partials.sort();
    EXPECT_EQ(removed, partials);
    for (const QString& p : partials) EXPECT_FALSE(QFileInfo::exists(path(p))) << p.toStdString();
    for (const QString& name : lookalikes) EXPECT_TRUE(QFileInfo::exists(path(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(path(folderLike)).isDir());
    // isSymLink() looks at the link itself, whereas exists() would follow it to the recording. The
    // recording is checked separately, as neither the link nor its target may be removed.
    EXPECT_TRUE(QFileInfo(path(linkLike)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(path(kept.audioFilename())));
    // A second sweep finds nothing, so what the first one reported is really gone, and repeating
    // it does no harm to the files that stayed.
    EXPECT_TRUE(library::removeLeftoverTemporaryFiles().isEmpty());
}
