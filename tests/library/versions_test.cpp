/*
 * Records versions of a recording's results and checks what each one froze, how versions are
 * numbered and how they are restored or deleted. A test fills a recording's columns, calls
 * library::recordSummaryRun and then save(), and reads the outcome through current(), which finds
 * the version marked as current and loads its snapshot. The order matters: a snapshot takes the
 * recording as it stands at the call, and a later version may carry over details from the one
 * before it. The small builders at the top supply segments, log entries, runs and context
 * references with predictable times.
 */
#include "library_fixture.h"

#include "library/versions.h"
#include "store/processing_state.h"

using store::LibraryStore;
using store::RecordingEntity;

using records::ProcessingLogEntry;
using records::SummaryContextReferenceSnapshot;
using records::TranscriptSegmentPayload;
using records::VersionPayload;
using records::VersionSnapshotPayload;

using namespace library_testing;

namespace {

// The end follows from the start, so a segment starting at 2 ends at 3.5. The speaker is fixed to
// "Speaker 1", the key under which the tests store a speaker name.
TranscriptSegmentPayload segment(const QString& model, double start, const QString& text, std::optional<QString> manual = std::nullopt) {
    TranscriptSegmentPayload s;
    s.model = model;
    s.start = start;
    s.end = start + 1.5;
    s.text = text;
    s.speaker = QStringLiteral("Speaker 1");
    s.manualSpeakerName = std::move(manual);
    return s;
}

// The duration tells the two ends of a transcription apart: an entry without one stands for a
// start, an entry with one for a finish.
ProcessingLogEntry logEntry(qint64 second, const QString& modelID, std::optional<double> duration) {
    ProcessingLogEntry e = store::processingLogEntry(at(second), records::ProcessingPhase::transcribing, QStringLiteral("Transkription."),
                                                     QStringLiteral("info"));
    e.modelID = modelID;
    e.durationSeconds = duration;
    return e;
}

// The run ends twenty seconds after it starts, so the default gives at(100) to at(120). Passing no
// model is allowed and describes a run whose model is unknown.
records::VersionSummaryRunPayload run(std::optional<QString> model, qint64 startSecond = 100) {
    records::VersionSummaryRunPayload r;
    r.model = std::move(model);
    r.reasoningEffort = QStringLiteral("medium");
    r.startedAt = at(startSecond);
    r.endedAt = at(startSecond + 20);
    return r;
}

// Each call creates a new recording id, so tests recognise a reference by its title.
SummaryContextReferenceSnapshot reference(const QString& title) {
    SummaryContextReferenceSnapshot s;
    s.recordingID = QUuid::createUuid();
    s.title = title;
    s.startedAt = at(5);
    s.shortSummary = QStringLiteral("Kontext");
    return s;
}

}  // namespace

class Versions : public LibraryTest {
protected:
    // Writes both summaries on each call: leaving out the detailed one clears it. The change
    // becomes part of a version only when recordSummaryRun is called afterwards.
    void setSummary(RecordingEntity& r, std::optional<QString> shortSummary, std::optional<QString> detailed = std::nullopt) {
        r.setSummary(std::move(shortSummary));
        r.setDetailedSummary(std::move(detailed));
    }
    // Looks for the current version in the list and then loads it by id, since the tests read the
    // snapshot from the loaded version. Failures are reported with EXPECT_TRUE and ADD_FAILURE
    // because googletest's ASSERT macros cannot be used in a function that returns a value. After
    // such a failure the caller still gets a payload, but possibly one without a snapshot.
    VersionPayload current(const QUuid& id) {
        for (const auto& v : library::versions(*store, id)) {
            if (v.isCurrent) {
                auto full = library::version(*store, id, v.id);
                EXPECT_TRUE(full && full->snapshot);
                return full ? *full : v;
            }
        }
        ADD_FAILURE() << "no current version";
        return {};
    }
};

TEST_F(Versions, NumbersGrowOverTheHighestPresentAndOnlyTheNewOneIsCurrent) {
    RecordingEntity r = add();
    // No run and no context are passed, so the snapshot has neither a summary model nor
    // references.
    library::recordSummaryRun(*store, r, library::kTranscriptionVersion);
    save();
    VersionPayload first = current(r.id());
    EXPECT_EQ(first.versionNumber, 1);
    EXPECT_EQ(first.versionType, QStringLiteral("transcription"));
    EXPECT_EQ(first.title, QStringLiteral("Titel"));
    EXPECT_FALSE(first.snapshot->summaryModel.has_value());
    EXPECT_FALSE(first.snapshot->summaryContextReferences.has_value());

    // Versions 1 and 3 remain after 2 is deleted: the next one is 4, not a refilled 2.
    library::recordSummaryRun(*store, r, library::kSummaryVersion, run(QStringLiteral("openai::gpt-4.1")));
    save();
    library::recordSummaryRun(*store, r, library::kMergeVersion);
    save();
    QList<VersionPayload> list = library::versions(*store, r.id());
    ASSERT_EQ(list.size(), 3);
    // The second entry is version 2, which is no longer current and may go. The third is the
    // current one and is refused.
    ASSERT_TRUE(library::deleteVersion(*store, r.id(), list[1].id));
    EXPECT_FALSE(library::deleteVersion(*store, r.id(), list[2].id)) << "the current version stays";
    // Versions 1 and 3 are left, so the new number is 3 + 1 = 4. Counting the remaining versions
    // would give 3, which is already taken.
    library::recordSummaryRun(*store, r, library::kSessionSummaryVersion);
    save();

    stored(r.id());
    list = library::versions(*store, r.id());
    QList<qint64> numbers;
    QList<bool> currents;
    // Both lists are filled in the same pass, so that equal positions describe the same version.
    for (const auto& v : list) numbers << v.versionNumber, currents << v.isCurrent;
    EXPECT_EQ(numbers, (QList<qint64>{1, 3, 4}));
    EXPECT_EQ(currents, (QList<bool>{false, false, true}));
    EXPECT_EQ(list[1].versionType, QStringLiteral("merge"));
    EXPECT_EQ(list[2].versionType, QStringLiteral("session_summary"));
}

// The text before "::" names the provider if it is a known one. A single colon belongs to the
// model, so "ollama::llama3:8b" still gives "ollama". With no prefix, or an unknown one, the
// provider is "codex"; with no model there is no provider either.
TEST_F(Versions, TheProviderComesFromTheModelText) {
    const struct {
        std::optional<QString> model;
        std::optional<QString> provider;
    } cases[] = {
        {QStringLiteral("openai::gpt-4.1"), QStringLiteral("openai")},
        {QStringLiteral("ollama::llama3:8b"), QStringLiteral("ollama")},
        {QStringLiteral("gpt-5"), QStringLiteral("codex")},
        {QStringLiteral("irgendwer::modell"), QStringLiteral("codex")},
        {std::nullopt, std::nullopt},
    };
    RecordingEntity r = add();
    setSummary(r, QStringLiteral("Kurz"));
    // The cases share one recording, so each pass adds a version and current() must return the
    // newest one, not the result of an earlier case.
    for (const auto& c : cases) {
        library::recordSummaryRun(*store, r, library::kSummaryVersion, run(c.model));
        save();
        const VersionPayload v = current(r.id());
        EXPECT_EQ(v.snapshot->summaryModel, c.model);
        EXPECT_EQ(v.snapshot->summaryProvider, c.provider) << c.model.value_or(QStringLiteral("(none)")).toStdString();
        EXPECT_EQ(v.snapshot->summaryReasoningEffort, QStringLiteral("medium"));
        EXPECT_EQ(v.snapshot->summaryStartedAt, at(100));
        EXPECT_EQ(v.snapshot->summaryEndedAt, at(120));
    }
}

// A new transcription does not write a summary. If the recording still shows the summary that the
// previous version froze, the details of how it was made remain true and move along; once either
// part differs, they would describe a text that is gone.
TEST_F(Versions, ATranscriptionPassKeepsTheRunAndContextOfTheSummaryThatStillStands) {
    const struct {
        const char* name;
        std::optional<QString> shortAfter;
        std::optional<QString> detailedAfter;
        bool carried;
    } cases[] = {
        {"unchanged", QStringLiteral("Kurz"), QStringLiteral("Lang"), true},
        {"short summary changed", QStringLiteral("Anders"), QStringLiteral("Lang"), false},
        {"detailed summary emptied", QStringLiteral("Kurz"), std::nullopt, false},
    };
    // A new recording for each case keeps the versions of one case from serving as the predecessor
    // in the next.
    for (const auto& c : cases) {
        RecordingEntity r = add();
        setSummary(r, QStringLiteral("Kurz"), QStringLiteral("Lang"));
        library::recordSummaryRun(*store, r, library::kSummaryVersion, run(QStringLiteral("anthropic::claude"), 300),
                                  QList<SummaryContextReferenceSnapshot>{reference(QStringLiteral("Vorher"))});
        save();
        // Changed after the first version was saved, so the recording and the frozen summary
        // really differ in the second and third case.
        setSummary(r, c.shortAfter, c.detailedAfter);
        // Called without a run or references: whatever the new snapshot holds of them was carried
        // over from the version before.
        library::recordSummaryRun(*store, r, library::kTranscriptionVersion);
        save();
        const VersionSnapshotPayload s = *current(r.id()).snapshot;
        if (c.carried) {
            EXPECT_EQ(s.summaryModel, QStringLiteral("anthropic::claude")) << c.name;
            EXPECT_EQ(s.summaryProvider, QStringLiteral("anthropic")) << c.name;
            EXPECT_EQ(s.summaryReasoningEffort, QStringLiteral("medium")) << c.name;
            EXPECT_EQ(s.summaryStartedAt, at(300)) << c.name;
            ASSERT_TRUE(s.summaryContextReferences.has_value()) << c.name;
            EXPECT_EQ(s.summaryContextReferences->value(0).title, QStringLiteral("Vorher")) << c.name;
        } else {
            // The condition is true as soon as one of the four is present, so a partly carried run
            // fails too.
            EXPECT_FALSE(s.summaryModel || s.summaryProvider || s.summaryStartedAt || s.summaryEndedAt) << c.name;
            EXPECT_FALSE(s.summaryContextReferences.has_value()) << c.name;
        }
    }

    // Two absent summaries are equal for the context references but give no run to carry.
    RecordingEntity empty = add();
    // A run and a reference are passed although the recording has no summary. The next version
    // keeps the one reference but not the model "gpt-5".
    library::recordSummaryRun(*store, empty, library::kMergeVersion, run(QStringLiteral("gpt-5")),
                              QList<SummaryContextReferenceSnapshot>{reference(QStringLiteral("Leer"))});
    save();
    library::recordSummaryRun(*store, empty, library::kTranscriptionVersion);
    save();
    const VersionSnapshotPayload s = *current(empty.id()).snapshot;
    EXPECT_FALSE(s.summaryModel.has_value());
    ASSERT_TRUE(s.summaryContextReferences.has_value());
    EXPECT_EQ(s.summaryContextReferences->size(), 1);
}

// Fills each source a snapshot draws from, records one version and checks that the sources are
// joined by model: transcript, segments, log entries and language selection all meet under the
// model's id.
TEST_F(Versions, TheSnapshotFreezesTranscriptsRunsAndTheRecordingsResults) {
    RecordingEntity r = add();
    const QString whisper = QStringLiteral("whisper:large-v3"), parakeet = QStringLiteral("parakeet:v2");
    QList<records::TranscriptPayload> transcripts{{whisper, QStringLiteral("Hallo Welt"), std::nullopt}, {parakeet, QStringLiteral("Hallo"), std::nullopt}};
    // Both segments belong to whisper, which leaves parakeet with a transcript but no segments.
    QList<TranscriptSegmentPayload> segments{segment(whisper, 0, QStringLiteral("Hallo")), segment(whisper, 2, QStringLiteral("Welt"))};
    ASSERT_TRUE(LibraryStore::writeJSONColumn(r, &RecordingEntity::setTranscriptsJSON, LibraryStore::encodeTranscriptsJSON(transcripts)));
    ASSERT_TRUE(LibraryStore::writeJSONColumn(r, &RecordingEntity::setSegmentsJSON, LibraryStore::encodeSegmentsJSON(segments)));
    // Parakeet is switched off and whisper is switched on. Both still appear among the runs, since
    // both have a transcript.
    QList<records::TranscriptionModelSelectionPayload> selections{{parakeet, QStringLiteral("en"), false}, {whisper, QStringLiteral("de"), true}};
    ASSERT_TRUE(LibraryStore::writeJSONColumn(r, &RecordingEntity::setTranscriptionModelsJSON,
                                              LibraryStore::encodeTranscriptionModelsJSON(selections)));
    // Whisper ran twice within the log: the first start without duration, the last end with one.
    QList<ProcessingLogEntry> log{logEntry(10, whisper, std::nullopt), logEntry(20, whisper, 10.0), logEntry(30, whisper, std::nullopt),
                                  logEntry(40, whisper, 10.0)};
    ASSERT_TRUE(LibraryStore::writeJSONColumn(r, &RecordingEntity::setProcessingLogJSON, LibraryStore::encodeProcessingLogJSON(log)));
    r.setSpeakerNamesJSON(QStringLiteral("{\"Speaker 1\":\"Anna\"}"));
    // Set as raw text, past the encoders used above, because the column is meant to hold something
    // that cannot be decoded.
    r.setMarkerTopicsJSON(QStringLiteral("kein JSON"));
    r.setPrimaryTranscriptionModel(whisper);
    r.setProcessingRunID(QUuid::createUuid());
    setSummary(r, QStringLiteral("Kurz"), QStringLiteral("Lang"));
    library::recordSummaryRun(*store, r, library::kTranscriptionVersion);
    save();

    const VersionSnapshotPayload s = *current(stored(r.id()).id()).snapshot;
    // Parakeet comes first here although whisper leads the list of transcripts, because the
    // snapshot keeps them by model id in sorted order.
    ASSERT_EQ(s.transcripts.keys(), (QStringList{parakeet, whisper}));
    EXPECT_EQ(s.transcripts[whisper].plainText, QStringLiteral("Hallo Welt"));
    ASSERT_TRUE(s.transcripts[whisper].segments.has_value());
    EXPECT_EQ(s.transcripts[whisper].segments->size(), 2);
    EXPECT_EQ(s.transcripts[whisper].segments->value(1).startSeconds, 2);
    EXPECT_FALSE(s.transcripts[parakeet].segments.has_value()) << "no segments is absent, not an empty list";

    ASSERT_TRUE(s.transcriptionRuns && s.transcriptionRuns->size() == 2);
    const auto& p = s.transcriptionRuns->at(0);
    const auto& w = s.transcriptionRuns->at(1);
    EXPECT_EQ(p.modelID, parakeet);
    EXPECT_EQ(p.language, QStringLiteral("en")) << "a disabled selection still gives the language";
    // The log has no entry for parakeet, so its run has no times.
    EXPECT_FALSE(p.startedAt || p.endedAt);
    // Of the entries at 10, 20, 30 and 40, the run takes the earliest start and the latest finish.
    // The finish at 20 and the second start at 30 fall inside that span and do not show.
    EXPECT_EQ(w.startedAt, at(10));
    EXPECT_EQ(w.endedAt, at(40));
    EXPECT_EQ(w.language, QStringLiteral("de"));

    EXPECT_EQ(s.speakerNames, (QMap<QString, QString>{{QStringLiteral("Speaker 1"), QStringLiteral("Anna")}}));
    EXPECT_EQ(s.markerTopics, QList<records::MarkerTopicPayload>{}) << "an undecodable column freezes as an empty list";
    EXPECT_EQ(s.processingLog->size(), 4);
    EXPECT_EQ(s.primaryTranscriptionModel, whisper);
    EXPECT_EQ(s.processingRunID, r.processingRunID());
    EXPECT_EQ(s.summary.shortSummary, QStringLiteral("Kurz"));
    EXPECT_EQ(s.summary.title, QStringLiteral("Titel"));
}

// Three recordings share a session, and a version recorded for one of them lists the audio of them
// all. Their starts at 10, 30 and 50 give the order gone, edited, kept, which differs from the
// order of creation.
TEST_F(Versions, AudioTracksCoverTheSessionEarliestFirst) {
    const QUuid session = QUuid::createUuid();
    RecordingEntity kept = add(QStringLiteral("completed"), session);
    RecordingEntity gone = add(QStringLiteral("completed"), session);
    RecordingEntity edited = add(QStringLiteral("completed"), session);
    kept.setStartedAt(at(50));
    kept.setEndedAt(at(20));  // ends before it starts: no duration
    gone.setStartedAt(at(10));
    // The recording stays in the list of tracks, but with no audio version and no active number.
    gone.setAudioPermanentlyDeleted(true);
    edited.setStartedAt(at(30));
    records::StoredAudioVersion original{QUuid::createUuid(), 1, QStringLiteral("a.m4a"), 60, at(30), at(30), true, {}};
    // The second version is the active one, so the track reports its 42.5 seconds, not the 60 of
    // the original or the span between the recording's start and end.
    records::StoredAudioVersion cut{QUuid::createUuid(), 2, QStringLiteral("b.m4a"), 42.5, at(30), at(31), false, {}};
    ASSERT_TRUE(LibraryStore::writeJSONColumn(edited, &RecordingEntity::setAudioVersionsJSON,
                                              LibraryStore::encodeAudioVersionsJSON({original, cut})));
    edited.setActiveAudioVersionID(cut.id);
    save();
    library::recordSummaryRun(*store, kept, library::kTranscriptionVersion);
    save();

    const auto tracks = *current(kept.id()).snapshot->audioTracks;
    ASSERT_EQ(tracks.size(), 3);
    EXPECT_EQ(tracks[0].recordingID, gone.id());
    EXPECT_EQ(tracks[0].audioVersionCount, 0);
    EXPECT_FALSE(tracks[0].activeAudioVersionNumber.has_value());
    // The start was moved to 10 and the end left as add() set it, so a span of 80 puts that end at
    // 90.
    EXPECT_EQ(tracks[0].durationSeconds, 80) << "no audio versions: the recording's own span";
    EXPECT_EQ(tracks[1].recordingID, edited.id());
    EXPECT_EQ(tracks[1].audioVersionCount, 2);
    EXPECT_EQ(tracks[1].activeAudioVersionNumber, 2);
    EXPECT_EQ(tracks[1].durationSeconds, 42.5);
    EXPECT_EQ(tracks[2].recordingID, kept.id());
    // Nothing was written to its list of audio versions, yet its audio is still there and counts
    // as version 1.
    EXPECT_EQ(tracks[2].audioVersionCount, 1);
    EXPECT_EQ(tracks[2].activeAudioVersionNumber, 1);
    // The span would be 20 - 50 = -30 seconds; it is reported as absent instead of as a negative
    // number.
    EXPECT_FALSE(tracks[2].durationSeconds.has_value());
}

TEST_F(Versions, RestoringPutsTheFrozenResultsBackAndUnknownVersionsAreRefused) {
    RecordingEntity r = add();
    setSummary(r, QStringLiteral("Erste Fassung"));
    r.setSpeakerNamesJSON(QStringLiteral("{\"Speaker 1\":\"Anna\"}"));
    library::recordSummaryRun(*store, r, library::kTranscriptionVersion);
    save();
    // Kept now, because the next version takes over the current mark and current() would no longer
    // find this one.
    const QUuid first = current(r.id()).id;
    setSummary(r, QStringLiteral("Zweite Fassung"));
    r.setSpeakerNamesJSON(QStringLiteral("{}"));
    library::recordSummaryRun(*store, r, library::kSummaryVersion, run(QStringLiteral("gpt-5")));
    save();

    EXPECT_FALSE(library::restoreVersion(*store, r.id(), QUuid::createUuid()));
    // The version id is real but the recording id is not, so both have to match before something
    // is restored.
    EXPECT_FALSE(library::restoreVersion(*store, QUuid::createUuid(), first));
    EXPECT_FALSE(library::deleteVersion(*store, r.id(), QUuid::createUuid()));
    ASSERT_TRUE(library::restoreVersion(*store, r.id(), first));
    RecordingEntity back = stored(r.id());
    EXPECT_EQ(back.summary(), QStringLiteral("Erste Fassung"));
    EXPECT_EQ(back.speakerNamesJSON(), QStringLiteral("{\"Speaker 1\":\"Anna\"}"));
    // Restoring moves the current mark back to the first version. It adds no version of its own,
    // so two remain, the second among them.
    EXPECT_EQ(current(r.id()).id, first);
    EXPECT_EQ(library::versions(*store, r.id()).size(), 2);
}
