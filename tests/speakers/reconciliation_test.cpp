// Joining the speakers of separately diarized chunks: overlap links between neighbouring chunks
// and voice-vector matching of the linked components.

#include "common/testing.h"
#include "platform/errors.h"
#include "speaker_audio.h"
#include "speakers/embedding_runtime.h"
#include "speakers/fake_speaker_engine.h"
#include "speakers/reconciliation.h"

#include <gtest/gtest.h>

namespace {

using speakers::CanonicalEntry;
using speakers::DiarizationInterval;
using testing_support::run;

// Fields are filled by position, so the order chunk, speaker, start, end, core must match
// DiarizationInterval. Times are in seconds, and core is on unless a test turns it off.
DiarizationInterval iv(qint64 chunk, qint64 speaker, double start, double end, bool core = true) {
    return {chunk, speaker, start, end, core};
}

TEST(ChunkReconciliation, KeysSortNumericallyChunkFirst) {
    // Compared as plain text, "10|0" would sort before "2|1" and "3|10" before "3|2", so a string
    // comparison would fail the first three checks.
    EXPECT_TRUE(speakers::localSpeakerKeyLess(QStringLiteral("2|1"), QStringLiteral("10|0")));
    EXPECT_FALSE(speakers::localSpeakerKeyLess(QStringLiteral("10|0"), QStringLiteral("2|1")));
    EXPECT_TRUE(speakers::localSpeakerKeyLess(QStringLiteral("3|2"), QStringLiteral("3|10")));
    EXPECT_TRUE(speakers::localSpeakerKeyLess(QStringLiteral("x"), QStringLiteral("1|0")));  // no number: chunk 0
}

TEST(ChunkReconciliation, OverlapLinksNeedEnoughJointSpeechAndAClearMutualPartner) {
    // Keys have the form "chunk|speaker": iv(1, 0, ...) appears in the result as "1|0".
    struct Case {
        const char* name;
        QList<DiarizationInterval> intervals;
        QList<std::pair<const char*, const char*>> linked;    // same component
        QList<std::pair<const char*, const char*>> separate;  // different components
    };
    // The joint time decides each case. In the first, 0–280 and 250–300 share 30 s. In the ratio
    // case, joint speech is divided by the shorter of the two speaking times: 3.0 / 3.333 = 0.9
    // and 2.0 / 2.5 = 0.8, so 0|0 has no clear partner. Speaker 0|1 is there so that chunk 0
    // reaches 256. In the chain, 250–280 and 520–560 link three chunks, while 1|1 stays outside.
    const Case cases[] = {
        {"shared speech links the pair",
         {iv(0, 0, 0, 280), iv(1, 0, 250, 300)},
         {{"0|0", "1|0"}}, {}},
        {"spans overlapping by 0.8 s are never linked",
         {iv(0, 0, 0, 100), iv(1, 0, 99.2, 200)},
         {}, {{"0|0", "1|0"}}},
        {"joint speech of 1.4 s does not link even at ratio 1",
         {iv(0, 0, 0, 10), iv(0, 1, 250, 251.4), iv(1, 1, 250, 251.4), iv(1, 0, 260, 300)},
         {}, {{"0|1", "1|1"}}},
        {"partners 0.9 and 0.8 are too close to choose",
         // 0|0 speaks 3.33 s of the stretch 250–256; 1|2 shares 3.0 s with it (ratio 0.9), 1|3 2.0 s of its 2.5 (0.8).
         {iv(0, 0, 250, 253.333), iv(0, 1, 254, 256), iv(1, 2, 250, 253.0), iv(1, 2, 254, 254.4), iv(1, 3, 251.3, 253.3),
          iv(1, 3, 255.5, 256)},
         {}, {{"0|0", "1|2"}, {"0|0", "1|3"}}},
        {"links chain across chunks but never join two speakers of one chunk",
         {iv(0, 0, 0, 280), iv(1, 0, 250, 560), iv(2, 0, 520, 600), iv(1, 1, 300, 310)},
         {{"0|0", "1|0"}, {"1|0", "2|0"}}, {{"1|0", "1|1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QHash<QString, int> components = speakers::linkChunkSpeakersByOverlap(c.intervals);
        // The differing defaults -1 and -2 make a pair fail when neither key is in the result. The
        // next loop uses -1 twice for the same reason, since there equal values are the failure.
        for (const auto& [a, b] : c.linked) EXPECT_EQ(components.value(QString::fromLatin1(a), -1), components.value(QString::fromLatin1(b), -2)) << a << " " << b;
        for (const auto& [a, b] : c.separate) EXPECT_NE(components.value(QString::fromLatin1(a), -1), components.value(QString::fromLatin1(b), -1)) << a << " " << b;
    }
}

// Sets the listed positions and leaves the rest zero. It does not normalise: the result has unit
// length only if the squares of the given values add up to 1, and some tests below pass 2.0f to
// get a longer vector.
QVector<float> unitVector(std::initializer_list<std::pair<int, float>> values) {
    QVector<float> v(speakers::kEmbeddingSize, 0.0f);
    for (auto [i, x] : values) v[i] = x;
    return v;
}

TEST(ChunkReconciliation, MatchingNeedsAScoreOfPointSixFiveAndALeadOfPointZeroFiveInSinglePrecision) {
    // With all its weight at position 0, the probe's dot product with another vector is simply
    // that vector's element 0.
    const QVector<float> probe = unitVector({{0, 1.0f}});
    // A vector scoring exactly s against the probe (its other part elsewhere keeps unit length).
    auto scoring = [](float s) { return unitVector({{0, s}, {1, std::sqrt(1 - s * s)}}); };
    struct Case {
        const char* name;
        QList<CanonicalEntry> entries;
        QSet<qint64> chunks;
        std::optional<qint64> match;
    };
    // 0.65f is about 0.64999998, slightly under the double 0.65, so the first case matches only
    // when the threshold is held in single precision and is inclusive. 0.70 against 0.66 leads by
    // just 0.04. Speaker 4 with entries at 0.2 and 0.9 is judged by 0.9 and beats 0.8 by 0.1. The
    // entry at 0.95 would win but shares chunk 1 with the probe, which leaves speaker 5 without a
    // rival.
    const Case cases[] = {
        {"exactly 0.65 alone matches", {{4, {0}, scoring(0.65f)}}, {1}, 4},
        {"just below 0.65 does not", {{4, {0}, scoring(0.6499f)}}, {1}, std::nullopt},
        {"0.70 beside 0.66 leads by too little", {{4, {0}, scoring(0.70f)}, {5, {0}, scoring(0.66f)}}, {1}, std::nullopt},
        {"0.75 beside 0.70 leads enough", {{4, {0}, scoring(0.75f)}, {5, {0}, scoring(0.70f)}}, {1}, 4},
        {"a speaker's best entry counts", {{4, {0}, scoring(0.2f)}, {5, {0}, scoring(0.8f)}, {4, {2}, scoring(0.9f)}}, {1}, 4},
        {"an entry sharing a chunk is no candidate", {{4, {0, 1}, scoring(0.95f)}, {5, {0}, scoring(0.7f)}}, {1, 2}, 5},
        {"vectors of other lengths score -1", {{4, {0}, QVector<float>(10, 1.0f)}}, {1}, std::nullopt},
        {"no candidates", {}, {1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speakers::matchCanonicalSpeaker(probe, c.chunks, c.entries), c.match);
    }
}

// Voice vectors by the audio read: the tone's pitch decides the vector, so two tones are two
// voices, as a real embedding of two people would be.
QCoro::Task<platform::Expected<QVector<float>>> embedByFakeEngine(QVector<float> samples, platform::CancellationToken) {
    QVector<float> v = speakers::FakeSpeakerEngine::voiceVector(samples.constData(), samples.size());
    // An empty vector is turned into an error here, so the caller gets a failed result instead of
    // a vector of length 0.
    if (v.isEmpty()) co_return speakers::embeddingFailed();
    co_return v;
}

TEST(ChunkReconciliation, ChunksOfOneVoiceJoinAndEmbeddingFailuresKeepSpeakersApart) {
    testing_support::TempFolder dir;
    // 0–30 s a tone of 220 Hz, 30–60 s one of 330 Hz, 60–90 s 220 Hz again.
    const QString audio = speaker_audio::writeWav(dir.file("tones.wav"), speaker_audio::tones({{220, 30}, {330, 30}, {220, 30}}));
    // Three "chunks" that do not overlap in time: only the vectors can join them.
    const QList<DiarizationInterval> input{iv(0, 0, 1, 29), iv(1, 0, 31, 59), iv(2, 1, 61, 89), iv(2, 0, 89.5, 89.9, false)};
    speakers::VoiceEmbedder embedder = embedByFakeEngine;
    auto joined = run(speakers::reconcileChunkSpeakerIdentities(audio, input, {}, embedder));
    ASSERT_TRUE(joined) << joined.errorMessage().toStdString();
    ASSERT_EQ(joined->size(), input.size());
    // 0|0 and 2|1 both lie in 220 Hz stretches and 1|0 in the 330 Hz one, so the first and third
    // intervals share an ID and the second differs.
    EXPECT_EQ(joined->at(0).speakerID, joined->at(2).speakerID);
    EXPECT_NE(joined->at(0).speakerID, joined->at(1).speakerID);
    // The result keeps the order and the other fields of the input, so callers can pair both lists
    // by index. The last interval, the one with core off, checks that this flag survives too.
    for (qsizetype i = 0; i < input.size(); ++i) {
        EXPECT_EQ(joined->at(i).start, input[i].start);
        EXPECT_EQ(joined->at(i).chunkIndex, input[i].chunkIndex);
        EXPECT_EQ(joined->at(i).isCore, input[i].isCore);
    }

    // A single chunk: every local speaker is its own, numbered in key order.
    const QList<DiarizationInterval> single{iv(0, 2, 61, 89), iv(0, 0, 1, 29), iv(0, 1, 31, 59)};
    // Speakers 0 and 2 both cover 220 Hz audio, yet they keep separate IDs: voices are not matched
    // within one chunk. The IDs follow the keys 0|0, 0|1, 0|2 and not the input order, hence 2, 0,
    // 1.
    auto own = run(speakers::reconcileChunkSpeakerIdentities(audio, single, {}, embedder));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->at(0).speakerID, 2);
    EXPECT_EQ(own->at(1).speakerID, 0);
    EXPECT_EQ(own->at(2).speakerID, 1);

    // Every embedding failing: each component stays a speaker of its own; nothing fails.
    speakers::VoiceEmbedder failing = [](QVector<float>, platform::CancellationToken) -> QCoro::Task<platform::Expected<QVector<float>>> {
        co_return speakers::modelUnavailable();
    };
    auto apart = run(speakers::reconcileChunkSpeakerIdentities(audio, input, {}, failing));
    ASSERT_TRUE(apart);
    QSet<qint64> ids;
    for (const DiarizationInterval& i : *apart) ids.insert(i.speakerID);
    // The four intervals have four different keys and no overlap in time, so without vectors
    // nothing can join them.
    EXPECT_EQ(ids.size(), 4);

    // Cancellation and unreadable audio fail the whole run; an empty input is an empty result.
    platform::CancellationSource cancel;
    // Cancelling before the call makes the outcome independent of timing.
    cancel.cancel();
    auto cancelled = run(speakers::reconcileChunkSpeakerIdentities(audio, input, cancel.token(), embedder));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
    EXPECT_FALSE(run(speakers::reconcileChunkSpeakerIdentities(dir.file("missing.wav"), input, {}, embedder)));
    auto empty = run(speakers::reconcileChunkSpeakerIdentities(audio, {}, {}, embedder));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

TEST(SpeakerEmbeddingRuntime, CondensesTheDominantSpeakersCompleteChunksWeightedByLength) {
    using speakers::ChunkEmbedding;
    auto chunk = [](const char* speaker, double start, double end, QVector<float> v) {
        return ChunkEmbedding{QString::fromLatin1(speaker), 0, 0, start, end, std::move(v)};
    };
    // The length of 2 in x and y is deliberate: the expected values below hold only if the result
    // is scaled to unit length.
    const QVector<float> x = unitVector({{0, 2.0f}}), y = unitVector({{1, 2.0f}}), z = unitVector({{2, 1.0f}});
    QVector<float> short255(255, 0.1f), withNan = x;
    withNan[7] = std::nanf("");

    // Speaker a talks 6.0 s, b 2.5 s: only a's chunks count, 4 s of x against 2 s of y.
    auto mixed = speakers::SpeakerEmbeddingRuntime::condense({chunk("a", 0, 4, x), chunk("b", 4, 6.5, z), chunk("a", 6.5, 8.5, y)});
    ASSERT_TRUE(mixed);
    ASSERT_EQ(mixed->size(), speakers::kEmbeddingSize);
    EXPECT_NEAR((*mixed)[0], 2 / std::sqrt(5.0), 1e-5);
    EXPECT_NEAR((*mixed)[1], 1 / std::sqrt(5.0), 1e-5);
    EXPECT_NEAR((*mixed)[2], 0, 1e-7);

    // Chunks of 0.01 s and of negative length weigh 0.05 like one of 0.05 s.
    auto tiny = speakers::SpeakerEmbeddingRuntime::condense({chunk("a", 0, 0.01, x), chunk("a", 1, 0.5, y)});
    ASSERT_TRUE(tiny);
    EXPECT_NEAR((*tiny)[0], (*tiny)[1], 1e-6);

    struct Failing {
        const char* name;
        QList<ChunkEmbedding> chunks;
    };
    // In the first three cases no usable chunk is left. In the last two the chunks are well formed
    // but their mean is zero, which has no direction to scale to unit length. All must end in the
    // same error code.
    const Failing failing[] = {
        {"no chunks", {}},
        {"only a chunk of 255 values", {chunk("a", 0, 2, short255)}},
        {"only a chunk with NaN", {chunk("a", 0, 2, withNan)}},
        {"a mean of zeros", {chunk("a", 0, 1, QVector<float>(256, 0.0f))}},
        {"the cancelling vectors", {chunk("a", 0, 1, x), chunk("a", 1, 2, [&] { QVector<float> m = x; m[0] = -2; return m; }())}},
    };
    for (const Failing& f : failing) {
        SCOPED_TRACE(f.name);
        auto r = speakers::SpeakerEmbeddingRuntime::condense(f.chunks);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, QLatin1String(speakers::kEmbeddingFailed));
    }
}

TEST(SpeakerEmbeddingRuntime, GivesUnitVectorsFromTheEngineAndLoadsNothingWhenCancelled) {
    speakers::FakeSpeakerEngine::install();
    auto& runtime = speakers::SpeakerEmbeddingRuntime::shared();
    platform::CancellationSource cancel;
    cancel.cancel();
    // This call comes before the successful ones, so the runtime has not yet produced an embedding
    // in this test when it meets the cancelled token.
    auto cancelled = run(runtime.embeddings(speaker_audio::samplesOf("fake-a1.f32"), cancel.token()));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));

    auto a1 = run(runtime.embeddings(speaker_audio::samplesOf("fake-a1.f32")));
    auto a2 = run(runtime.embeddings(speaker_audio::samplesOf("fake-a2.f32")));
    auto b1 = run(runtime.embeddings(speaker_audio::samplesOf("fake-b1.f32")));
    ASSERT_TRUE(a1 && a2 && b1);
    ASSERT_EQ(a1->size(), speakers::kEmbeddingSize);
    EXPECT_NEAR(speakers::voiceSimilarity(*a1, *a1), 1.0f, 1e-5);
    // Only the ranking is checked: the two "a" samples must be closer to each other than "a" is to
    // "b".
    EXPECT_GT(speakers::voiceSimilarity(*a1, *a2), speakers::voiceSimilarity(*a1, *b1));
    auto silence = run(runtime.embeddings(QVector<float>(32000, 0.0f)));
    ASSERT_FALSE(silence);
    EXPECT_EQ(silence.error().code, QLatin1String(speakers::kEmbeddingFailed));

    // The same shared runtime has just succeeded with the previous engine, so this also checks
    // that a newly installed engine takes effect for later calls.
    speakers::FakeSpeakerEngine::install({speakers::modelUnavailable(), {}});
    auto unavailable = run(runtime.embeddings(speaker_audio::samplesOf("fake-a1.f32")));
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error().code, QLatin1String(speakers::kModelUnavailable));
    // The installed factory outlives the test, so an empty one replaces it to keep the failing
    // fake from reaching tests that run later in the process.
    speakers::installSpeakerEngineFactory({});
}

}  // namespace
