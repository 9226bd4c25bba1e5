// Diarizing a recording: the chunk plan, the core marking, the labels written into the segments,
// and whole runs on the fake engine, long recordings included.

#include "common/testing.h"
#include "platform/errors.h"
#include "speaker_audio.h"
#include "speakers/diarization.h"
#include "speakers/fake_speaker_engine.h"

#include <gtest/gtest.h>

using records::TranscriptSegmentPayload;

namespace {

using speakers::DiarizationChunk;
using speakers::SpeakerInterval;
using speakers::SpeakerTurn;
using testing_support::run;

// The steps of diarization are tested alone with tables, then together on WAV files in a temporary
// folder. A recording is cut into overlapping windows, the turns found in each window become
// intervals on the recording's time line, and each segment takes its label from the intervals it
// overlaps. The whole runs go through speakers::diarize with a fake engine, whose factory is
// shared state that the fixture installs and clears around each test. The bool passed to diarize
// decides whether a failure returns the input segments or the error.
TranscriptSegmentPayload seg(double start, std::optional<double> end, const char* speaker = nullptr) {
    TranscriptSegmentPayload s;
    s.start = start;
    s.end = end;
    s.text = QStringLiteral("t");
    s.model = QStringLiteral("m");
    if (speaker) s.speaker = QString::fromLatin1(speaker);
    return s;
}

// Keeps an empty entry for a segment without a speaker, so positions still match the segments.
QList<std::optional<QString>> labels(const QList<TranscriptSegmentPayload>& segments) {
    QList<std::optional<QString>> out;
    for (const auto& s : segments) out.append(s.speaker);
    return out;
}

// A null text means no label at all, which is not the same as an empty label.
std::optional<QString> label(const char* text) { return text ? std::optional<QString>(QString::fromLatin1(text)) : std::nullopt; }

// Cores are up to 270 s long and meet without gaps; windows reach 20 s further on both sides but
// stay inside the recording. At 541 s the second window would end at 560 and is cut to 541, and
// the last second gets a core of its own with a window from 520. At exactly 540 s no empty third
// chunk appears.
TEST(Diarization, ChunkPlanGivesEveryMomentOneCoreWithTwentySecondMargins) {
    struct Case {
        double duration;
        QList<std::pair<double, double>> cores;
        QList<std::pair<double, double>> windows;
    };
    const Case cases[] = {
        {0, {}, {}},
        {100, {{0, 100}}, {{0, 100}}},
        {270, {{0, 270}}, {{0, 270}}},
        {540, {{0, 270}, {270, 540}}, {{0, 290}, {250, 540}}},
        {541, {{0, 270}, {270, 540}, {540, 541}}, {{0, 290}, {250, 541}, {520, 541}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        QList<std::pair<double, double>> cores, windows;
        for (const DiarizationChunk& k : speakers::diarizationChunkPlan(c.duration)) {
            cores.append({k.coreStart, k.coreEnd});
            windows.append({k.windowStart, k.windowEnd});
        }
        EXPECT_EQ(cores, c.cores);
        EXPECT_EQ(windows, c.windows);
    }
    // The results fit 84 + 14 * (chunk + fraction) / chunks: half of the second of three chunks
    // gives 84 + 14 * 1.5 / 3 = 91. A fraction above 1 counts as 1, so chunks never report more
    // than 98.
    EXPECT_EQ(speakers::diarizationChunkPercent(0, 0, 3), 84);
    EXPECT_EQ(speakers::diarizationChunkPercent(0.5, 1, 3), 91);
    EXPECT_EQ(speakers::diarizationChunkPercent(7, 2, 3), 98);  // clamped
}

// Turn times count from the window's start and the midpoint decides. In the middle chunk a turn
// from 5 to 15 has its midpoint at 250 + 10 = 260, before the core; 15 to 25 gives 270, which is
// inside; 285 to 295 gives 540, which belongs to the next chunk. In the last chunk 520 + 21 = 541
// equals the core's end and still counts, since no later chunk could take it.
TEST(Diarization, TurnsInTheMarginsOnlyLinkAndTheEndOfTheAudioBelongsToTheLastChunk) {
    const DiarizationChunk middle{1, 270, 540, 250, 560};
    const DiarizationChunk last{2, 540, 541, 520, 541};
    struct Case {
        const char* name;
        DiarizationChunk chunk;
        bool lastChunk;
        SpeakerTurn turn;
        std::optional<bool> core;  // none: dropped
    };
    const Case cases[] = {
        {"midpoint in the leading margin", middle, false, {0, 5, 15}, false},
        {"midpoint at the core start", middle, false, {0, 15, 25}, true},
        {"midpoint at the core end of a middle chunk", middle, false, {0, 285, 295}, false},
        {"midpoint at the end of the audio", last, true, {1, 20, 22}, true},
        {"an empty turn", middle, false, {0, 30, 30}, std::nullopt},
        {"a reversed turn", middle, false, {0, 31, 30}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto intervals = speakers::chunkIntervals({c.turn}, c.chunk, c.lastChunk);
        // Fatal on a wrong count, because the checks below index the first interval.
        ASSERT_EQ(intervals.size(), c.core ? 1 : 0);
        if (!c.core) continue;
        EXPECT_EQ(intervals[0].isCore, *c.core);
        EXPECT_EQ(intervals[0].chunkIndex, c.chunk.index);
        // The interval is moved to recording time but not cut to the core: the turn from 15 starts
        // at 265, before the core at 270.
        EXPECT_DOUBLE_EQ(intervals[0].start, c.chunk.windowStart + c.turn.start);
    }
}

// The segment from 0 to 4.5 shares 4.5 s with the first interval and 0.5 s with the second; the
// one from 4.2 to 8 shares 0.8 s and 3.8 s. The segment from 22 to 25 shares 3 s with both late
// intervals, and the earlier one in the list wins. Without any overlap an existing label is
// removed, not kept.
TEST(Diarization, EachSegmentTakesTheSpeakerOfTheLargestOverlap) {
    const QList<SpeakerInterval> intervals{{0, 0, 5}, {1, 4, 9}, {2, 20, 30}, {3, 20, 30}};
    struct Case {
        const char* name;
        TranscriptSegmentPayload segment;
        const char* label;
    };
    const Case cases[] = {
        {"mostly the first", seg(0, 4.5), "Speaker 1"},
        {"mostly the second", seg(4.2, 8), "Speaker 2"},
        {"equal overlaps: the interval met first", seg(22, 25), "Speaker 3"},
        {"no end", seg(1, std::nullopt, "Speaker 9"), nullptr},
        {"end equal to start", seg(2, 2), nullptr},
        {"in the silence between", seg(10, 19, "Speaker 9"), nullptr},
    };
    QList<TranscriptSegmentPayload> segments;
    for (const Case& c : cases) segments.append(c.segment);
    // Out of time order on purpose: the result keeps the input order.
    std::swap(segments[0], segments[4]);
    const auto out = speakers::assignSpeakerLabels(segments, intervals);
    ASSERT_EQ(out.size(), segments.size());
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Undoes the swap above: result 0 belongs to case 4 and result 4 to case 0.
        const qsizetype caseIndex = i == 0 ? 4 : i == 4 ? 0 : i;
        SCOPED_TRACE(cases[caseIndex].name);
        EXPECT_EQ(out[i].speaker, label(cases[caseIndex].label));
        EXPECT_EQ(out[i].start, segments[i].start);
        EXPECT_EQ(out[i].model, segments[i].model);
    }
}

// The factory outlives a single test, so it is cleared afterwards. A test may call install again
// to replace the engine with one that behaves differently.
class DiarizationRun : public ::testing::Test {
protected:
    void SetUp() override {
        speakers::FakeSpeakerEngine::install();
    }
    void TearDown() override {
        speakers::installSpeakerEngineFactory({});
    }
    testing_support::TempFolder dir;
};

// A second engine first reports where the turns lie, and the segments are built from its answer.
// Trimming 0.1 s at both ends keeps each segment inside one turn, so the expected label is not in
// doubt, and the "old" labels show that existing ones are replaced.
TEST_F(DiarizationRun, LabelsTheVoicesOfAConversationAndReportsProgressInOrder) {
    const QString audio = speaker_audio::writeWav(dir.file("conversation.wav"), speaker_audio::samplesOf("fake-conversation.f32"));
    // The three turns: voice A, voice B, voice A again (about 3 s each with pauses).
    speakers::FakeSpeakerEngine probe;
    run(probe.prepare());
    auto found = run(probe.diarize(speaker_audio::samplesOf("fake-conversation.f32")));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 3);
    QList<TranscriptSegmentPayload> segments;
    for (const SpeakerTurn& t : *found) segments.append(seg(t.start + 0.1, t.end - 0.1, "old"));
    QList<int> progress;
    auto labelled = run(speakers::diarize(audio, segments, [&](int p) { progress.append(p); }, false));
    ASSERT_TRUE(labelled) << labelled.errorMessage().toStdString();
    EXPECT_EQ(labels(*labelled), (QList<std::optional<QString>>{label("Speaker 1"), label("Speaker 2"), label("Speaker 1")}));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 84);
    EXPECT_EQ(progress.last(), 100);
    // Equal neighbours are allowed; progress may repeat a value but not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // A step of its own between the chunks, which end at 98, and the final 100.
    EXPECT_TRUE(progress.contains(99));
}

TEST_F(DiarizationRun, ALongRecordingKeepsItsSpeakersAcrossChunks) {
    // 600 s in three chunks: two tones taking turns every 50 s, with short pauses.
    std::vector<speaker_audio::Piece> pieces;
    for (int i = 0; i < 12; ++i) pieces.push_back({i % 2 ? 330.0 : 220.0, 49.5}), pieces.push_back({0, 0.5});
    const QString audio = speaker_audio::writeWav(dir.file("long.wav"), speaker_audio::tones(pieces));
    QList<TranscriptSegmentPayload> segments;
    // Each segment covers seconds 10 to 40 of its 50 s turn. Segment 5 runs from 260 to 290 and so
    // crosses the core border at 270; segment 10 ends exactly on the one at 540.
    for (int i = 0; i < 12; ++i) segments.append(seg(i * 50 + 10, i * 50 + 40));
    auto labelled = run(speakers::diarize(audio, segments, {}, true));
    ASSERT_TRUE(labelled) << labelled.errorMessage().toStdString();
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(labelled->at(i).speaker);
        // Compares with the first segment of the same tone instead of a fixed name, so the
        // numbering may differ but must hold across chunks.
        EXPECT_EQ(*labelled->at(i).speaker, *labelled->at(i % 2).speaker);
    }
    // Without this, one speaker for the whole recording would pass the loop above.
    EXPECT_NE(*labelled->at(0).speaker, *labelled->at(1).speaker);
}

TEST_F(DiarizationRun, FailuresGiveTheInputBackOrTheErrorAndCancellationAlwaysFails) {
    const QString audio = speaker_audio::writeWav(dir.file("tones.wav"), speaker_audio::samplesOf("fake-tones.f32"));
    const QString empty = speaker_audio::writeWav(dir.file("empty.wav"), std::vector<float>{});
    const QList<TranscriptSegmentPayload> segments{seg(0.2, 1.8, "Speaker 7"), seg(2.7, 4.3)};

    // An engine that cannot load its models.
    speakers::FakeSpeakerEngine::install({speakers::modelUnavailable(), {}});
    QList<int> progress;
    auto kept = run(speakers::diarize(audio, segments, [&](int p) { progress.append(p); }, false));
    ASSERT_TRUE(kept);
    // The old label "Speaker 7" survives, since nothing better was found.
    EXPECT_EQ(*kept, segments);
    // Progress reaches 100 after a tolerated failure too, so a caller waiting for the end is not
    // left hanging.
    EXPECT_EQ(progress.last(), 100);
    auto thrown = run(speakers::diarize(audio, segments, {}, true));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, QLatin1String(speakers::kModelUnavailable));

    // A file without frames: no speakers, or the message for re-recognition.
    speakers::FakeSpeakerEngine::install();
    auto none = run(speakers::diarize(empty, segments, {}, false));
    ASSERT_TRUE(none);
    // An empty recording counts as a result, not a failure: the old label is cleared, unlike in
    // the case above where the engine failed.
    EXPECT_EQ(labels(*none), (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
    auto refused = run(speakers::diarize(empty, segments, {}, true));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              QStringLiteral("Die Sprechererkennung hat keine Sprachabschnitte geliefert; die bisherigen Zuordnungen bleiben erhalten."));

    // A missing file with the flag clear is a failure like any other.
    auto missing = run(speakers::diarize(dir.file("missing.wav"), segments, {}, false));
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, segments);

    platform::CancellationSource cancel;
    cancel.cancel();
    // The flag is clear, yet the error comes back; returning the input here would make a cancelled
    // run look like a finished one.
    auto cancelled = run(speakers::diarize(audio, segments, {}, false, cancel.token()));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
}

}  // namespace
