// Speaker labels across runs: manual names carried to the segments of a new run, speaker names
// following renamed labels, and the speaker re-recognition with its refusals, its carry-over and
// the state it puts back when it fails.

#include "pipeline_fixture.h"

#include "library/versions.h"
#include "processing/rerecognition.h"

using store::LibraryStore;
using store::RecordingEntity;

using records::RecordingStatus;
using records::TranscriptSegmentPayload;

using namespace pipeline_testing;

namespace {

// The defaults describe a one-second segment of model "m" without a manual name, so a test row
// spells out just what matters to it.
TranscriptSegmentPayload seg(double start, const QString& text, std::optional<QString> speaker, std::optional<QString> manual = std::nullopt,
                             std::optional<double> end = std::nullopt, QString model = QStringLiteral("m")) {
    TranscriptSegmentPayload s;
    s.model = model;
    s.start = start;
    // A missing end becomes start + 1, for example 2 to 3, so this helper cannot build a segment
    // without an end.
    s.end = end ? end : std::optional<double>(start + 1);
    s.text = text;
    s.speaker = std::move(speaker);
    s.manualSpeakerName = std::move(manual);
    return s;
}

// Yields a present value even for "", which lets a row tell an empty manual name from none,
// written as {}.
std::optional<QString> S(const char* s) { return QString::fromUtf8(s); }

// Writes "-" for a missing name and leaves an empty one as "". The row with an empty old name thus
// also proves that the new segment gets no name at all instead of an empty one.
QStringList manualNames(const QList<TranscriptSegmentPayload>& segments) {
    QStringList out;
    for (const auto& s : segments) out << s.manualSpeakerName.value_or(QStringLiteral("-"));
    return out;
}

}  // namespace

TEST(SpeakerCarryOver, ManualNamesFollowOnlyAnUnambiguousMatch) {
    // The key of a segment is its model, start, end, text and label. A name is carried when one
    // new segment has that key and the old ones agree on a name. If two new segments share it, or
    // the old ones say both "Anna" and "Ben", nobody is named, as a missing name is preferred to a
    // wrong one.
    const struct {
        const char* name;
        QList<TranscriptSegmentPayload> previous, labelled;
        QStringList names;
    } cases[] = {
        {"first run", {}, {seg(0, "a", S("Speaker 1"))}, {"-"}},
        {"same model, times, text and label", {seg(0, "a", S("Speaker 1"), S("Anna"))}, {seg(0, "a", S("Speaker 1"))}, {"Anna"}},
        {"times equal to the millisecond", {seg(0.0004, "a", S("Speaker 1"), S("Anna"), 1.0004)}, {seg(0, "a", S("Speaker 1"), {}, 1.0)}, {"Anna"}},
        {"another label", {seg(0, "a", S("Speaker 1"), S("Anna"))}, {seg(0, "a", S("Speaker 2"))}, {"-"}},
        {"two new segments share the key", {seg(0, "a", S("Speaker 1"), S("Anna"))}, {seg(0, "a", S("Speaker 1")), seg(0, "a", S("Speaker 1"))}, {"-", "-"}},
        {"two old names for one key", {seg(0, "a", S("Speaker 1"), S("Anna")), seg(0, "a", S("Speaker 1"), S("Ben"))}, {seg(0, "a", S("Speaker 1"))}, {"-"}},
        {"another model", {seg(0, "a", S("Speaker 1"), S("Anna"))}, {seg(0, "a", S("Speaker 1"), {}, {}, QStringLiteral("n"))}, {"-"}},
        {"an empty old name", {seg(0, "a", S("Speaker 1"), S(""))}, {seg(0, "a", S("Speaker 1"))}, {"-"}},
    };
    for (const auto& c : cases) EXPECT_EQ(manualNames(processing::carryOverManualSpeakerNames(c.previous, c.labelled)), c.names) << c.name;
}

// Unlike manual names, these belong to a label. The segments found in both runs show which old
// label became which new one, and the name moves along.
TEST(SpeakerCarryOver, SpeakerNamesFollowRenamedLabels) {
    const QMap<QString, QString> names{{QStringLiteral("Speaker 1"), QStringLiteral("Anna")}, {QStringLiteral("Speaker 2"), QStringLiteral("Ben")}};
    const QList<TranscriptSegmentPayload> previous{seg(0, "a", S("Speaker 1")), seg(2, "b", S("Speaker 2")), seg(4, "c", S("Speaker 1"))};
    const struct {
        const char* name;
        QList<TranscriptSegmentPayload> labelled;
        QMap<QString, QString> expected;
    } cases[] = {
        {"labels unchanged", {seg(0, "a", S("Speaker 1")), seg(2, "b", S("Speaker 2")), seg(4, "c", S("Speaker 1"))}, names},
        {"labels swapped", {seg(0, "a", S("Speaker 2")), seg(2, "b", S("Speaker 1")), seg(4, "c", S("Speaker 2"))},
         {{QStringLiteral("Speaker 2"), QStringLiteral("Anna")}, {QStringLiteral("Speaker 1"), QStringLiteral("Ben")}}},
        {"two old speakers under one label", {seg(0, "a", S("Speaker 1")), seg(2, "b", S("Speaker 1")), seg(4, "c", S("Speaker 1"))}, {}},
        {"no segment matches: the map stays", {seg(0, "neu", S("Speaker 3")), seg(9, "b", S("Speaker 4"))}, names},
    };
    for (const auto& c : cases) EXPECT_EQ(processing::speakerNamesForNewLabels(names, previous, c.labelled), c.expected) << c.name;
}

TEST(SpeakerCarryOver, RerecognisedNamesGoByPosition) {
    const QMap<QString, QString> names{{QStringLiteral("A"), QStringLiteral("Anna")}, {QStringLiteral("B"), QStringLiteral("Ben")},
                                       {QStringLiteral("C"), QStringLiteral("   ")}};
    const QList<TranscriptSegmentPayload> old{seg(0, "1", S("A")), seg(1, "2", S("A")), seg(2, "3", S("B")), seg(3, "4", S("C")),
                                              seg(4, "5", S("B"))};
    // Old and fresh line up entry by entry: X covers the two segments of A and becomes Anna, Y
    // covers one of B and becomes Ben. Z takes the place of C, whose name is blank, so it gets
    // none. The fifth entry has no label and adds nothing, though its old one was B.
    const QList<TranscriptSegmentPayload> fresh{seg(0, "1", S("X")), seg(1, "2", S("X")), seg(2, "3", S("Y")), seg(3, "4", S("Z")),
                                                seg(4, "5", std::nullopt)};
    EXPECT_EQ(processing::rerecognisedSpeakerNames(names, old, fresh),
              (QMap<QString, QString>{{QStringLiteral("X"), QStringLiteral("Anna")}, {QStringLiteral("Y"), QStringLiteral("Ben")}}));
    // X now covers two segments of Anna and one of Ben. The larger share does not win; a mixed
    // label stays unnamed.
    const QList<TranscriptSegmentPayload> merged{seg(0, "1", S("X")), seg(1, "2", S("X")), seg(2, "3", S("X"))};
    EXPECT_EQ(processing::rerecognisedSpeakerNames(names, old, merged), (QMap<QString, QString>{})) << "Anna and Ben under one label: no name, Ben lost";
}

// Adds a ready-made recording to the pipeline fixture. The tests follow the two steps of a
// re-recognition: prepare checks the recording and marks it as processing, then run consumes the
// job, stores the result and restores the earlier state.
class Rerecognition : public PipelineTest {
protected:
    // A processed recording with two labelled segments, one named by hand.
    RecordingEntity processed(const QString& status = RecordingStatus::completed) {
        RecordingEntity r = addRecording();
        r.setStatus(status);
        // Phase and error message follow the status, so a failed recording looks like one left by
        // a real failure. That gives the tests a complete earlier state to compare with
        // afterwards.
        r.setProcessingPhase(status == RecordingStatus::failed ? records::ProcessingPhase::failed : records::ProcessingPhase::completed);
        r.setErrorMessage(status == RecordingStatus::failed ? std::optional<QString>(QStringLiteral("Früher fehlgeschlagen.")) : std::nullopt);
        r.setSegmentsJSON(*LibraryStore::encodeSegmentsJSON({seg(0, "Hallo", S("Speaker 1"), S("Anna")), seg(2, "Welt", S("Speaker 2"))}));
        // The names are set for the labels too, so one recording covers both kinds: the manual
        // name of a segment and the map from label to name.
        r.setSpeakerNamesJSON(QStringLiteral(R"({"Speaker 1":"Anna","Speaker 2":"Ben"})"));
        save();
        return r;
    }
};

TEST_F(Rerecognition, NewLabelsTakeTheNamesAndTheRecordingKeepsItsState) {
    install();
    // Neither label occurs in the stored segments, so names found under them later must have been
    // moved.
    speakers->labels = {QStringLiteral("Speaker 7"), QStringLiteral("Speaker 8")};
    // Starts from a failed recording with a message. Had it been completed, a run that simply sets
    // "completed" at the end would look the same as one that restores the state.
    RecordingEntity r = processed(RecordingStatus::failed);
    const QString summaryBefore = QStringLiteral("bleibt");
    r.setSummary(summaryBefore);
    save();
    // Preparing alone already changes the stored recording to processing with a total of 1, before
    // anything has run. A prepared job therefore has to be run, or the recording would stay in
    // that state.
    auto job = processing::prepareSpeakerRerecognition(*store, r.id());
    ASSERT_TRUE(job.ok()) << job.errorMessage().toStdString();
    EXPECT_EQ(now(r.id()).status(), RecordingStatus::processing);
    EXPECT_EQ(now(r.id()).processingTotal(), 1);
    // A recording queued meanwhile waits for the slot.
    const QUuid waiting = addRecording(QStringLiteral("Wartet")).id();
    queue->enqueue(waiting);
    EXPECT_EQ(now(waiting).status(), RecordingStatus::queued);

    // The job is moved in and must not be used again. The returned number counts speakers, two
    // here, as the closing log line also says.
    auto count = testing_support::run(processing::runSpeakerRerecognition(*store, std::move(*job)));
    ASSERT_TRUE(count.ok()) << count.errorMessage().toStdString();
    EXPECT_EQ(*count, 2);
    const RecordingEntity after = now(r.id());
    EXPECT_EQ(after.status(), RecordingStatus::failed) << "the state before it comes back";
    EXPECT_EQ(after.errorMessage(), QStringLiteral("Früher fehlgeschlagen."));
    EXPECT_EQ(after.summary(), summaryBefore);
    const auto segments = *LibraryStore::decodeSegmentsJSON(*after.segmentsJSON());
    EXPECT_EQ(segments[0].speaker, QStringLiteral("Speaker 7"));
    // The manual name survives although the label went from Speaker 1 to Speaker 7. The plain
    // carry-over between transcription runs would drop it, since there the label is part of the
    // key.
    EXPECT_EQ(segments[0].manualSpeakerName, QStringLiteral("Anna"));
    EXPECT_EQ(*LibraryStore::decodeSpeakerNamesJSON(*after.speakerNamesJSON()),
              (QMap<QString, QString>{{QStringLiteral("Speaker 7"), QStringLiteral("Anna")}, {QStringLiteral("Speaker 8"), QStringLiteral("Ben")}}));
    // Just the last two lines are compared, so entries written earlier do not matter.
    EXPECT_EQ(logLines(r.id()).mid(logLines(r.id()).size() - 2),
              (QStringList{"diarizing|Sprecher-Neuerkennung gestartet; Transkript und Zusammenfassung bleiben erhalten.",
                           "diarizing|Sprecher-Neuerkennung abgeschlossen: 2 Sprecher; Transkript, Zeitmarken und Zusammenfassung unverändert."}));
    EXPECT_EQ(speakers->throwsAsked.last(), true);
    EXPECT_TRUE(library::versions(*store, r.id()).isEmpty()) << "no version";
    // The recording that waited is picked up without another call to the queue, which shows that
    // the end of the run hands the slot on.
    ASSERT_TRUE(settled(waiting));
    EXPECT_EQ(now(waiting).status(), RecordingStatus::completed);
}

TEST_F(Rerecognition, AFailedRunPutsEverythingBack) {
    RecordingEntity r = processed();
    // Kept as raw JSON text, so the later comparison also notices a rewrite that would decode to
    // the same values.
    const QString segmentsBefore = *r.segmentsJSON(), namesBefore = *r.speakerNamesJSON();
    // The text must arrive unchanged as the error of the run and, behind a fixed prefix, as the
    // last log line.
    speakers->failure = QStringLiteral("Die Sprechererkennung hat keine Sprachabschnitte geliefert; die bisherigen Zuordnungen bleiben erhalten.");
    auto job = processing::prepareSpeakerRerecognition(*store, r.id());
    ASSERT_TRUE(job.ok());
    auto count = testing_support::run(processing::runSpeakerRerecognition(*store, std::move(*job)));
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.errorMessage(), *speakers->failure);
    const RecordingEntity after = now(r.id());
    EXPECT_EQ(after.status(), RecordingStatus::completed);
    EXPECT_EQ(after.segmentsJSON(), segmentsBefore);
    EXPECT_EQ(after.speakerNamesJSON(), namesBefore);
    EXPECT_EQ(logLines(r.id()).last(), QStringLiteral("diarizing|Sprecher-Neuerkennung fehlgeschlagen: ") + *speakers->failure);
    EXPECT_FALSE(queue->isRunning()) << "the slot is free again";
}

TEST_F(Rerecognition, OnlyAnIdleTranscribedRecordingWithAudioCanBeRecognisedAgain) {
    const QString unavailable = QStringLiteral("Die Aufnahme ist gerade nicht für eine Sprecher-Neuerkennung verfügbar.");
    // Each row spoils one thing on a recording that is otherwise fit, so the refusal can be traced
    // to that change. An empty transcript has its own message; the other rows share the general
    // one.
    const struct {
        const char* name;
        std::function<void(RecordingEntity&)> change;
        QString error;
    } cases[] = {
        {"in the trash", [](RecordingEntity& r) { r.setLifecycleState(QStringLiteral("trashed")); }, unavailable},
        {"queued", [](RecordingEntity& r) { r.setStatus(RecordingStatus::queued); }, unavailable},
        {"uploaded", [](RecordingEntity& r) { r.setStatus(RecordingStatus::uploaded); }, unavailable},
        {"audio deleted", [](RecordingEntity& r) { r.setAudioPermanentlyDeleted(true); }, unavailable},
        {"no segments", [](RecordingEntity& r) { r.setSegmentsJSON(QStringLiteral("[]")); },
         QStringLiteral("Für diese Aufnahme gibt es kein Transkript, dessen Sprecher neu erkannt werden können.")},
    };
    for (const auto& c : cases) {
        // A fresh recording per row keeps the change of one case out of the next.
        RecordingEntity r = processed();
        c.change(r);
        save();
        const QString before = *r.segmentsJSON();
        auto job = processing::prepareSpeakerRerecognition(*store, r.id());
        ASSERT_FALSE(job.ok()) << c.name;
        EXPECT_EQ(job.errorMessage(), c.error) << c.name;
        // A refusal must leave no unsaved change behind, since a later save for some other purpose
        // would write it too.
        EXPECT_FALSE(store->context().hasChanges()) << c.name;
        EXPECT_FALSE(queue->isRunning()) << c.name;
    }
    EXPECT_FALSE(processing::prepareSpeakerRerecognition(*store, QUuid::createUuid()).ok());

    // A voice-profile analysis of the recording is running.
    RecordingEntity analysed = processed();
    // The check is installed for the whole process and captures the id by value. It has to be
    // removed again below, so that later calls do not ask a leftover of this test.
    processing::setProfileAnalysisRunning([id = analysed.id()](const QUuid& r) { return r == id; });
    EXPECT_EQ(processing::prepareSpeakerRerecognition(*store, analysed.id()).errorMessage(), unavailable);
    processing::setProfileAnalysisRunning({});

    // Something waiting in the queue keeps it from starting.
    RecordingEntity r = processed();
    const QUuid waiting = addRecording(QStringLiteral("Wartet")).id();
    queue->enqueue(waiting);
    // The recording itself is idle and complete, so the refusal is due to the queue. Starting is
    // tested here rather than preparing.
    EXPECT_EQ(processing::startSpeakerRerecognition(*store, r.id()).errorMessage(), unavailable);
}
