// The fake speaker engine that the tests of the profile functions and the API harness use: it
// must tell two voices (or two tones) apart and recognise a voice saying other words.

#include "common/testing.h"
#include "speakers/fake_speaker_engine.h"
#include "platform/errors.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using speakers::FakeSpeakerEngine;
using speakers::SpeakerTurn;
using testing_support::run;

// Reads the whole fixture as raw floats in the machine's own byte order; bytes past the last full
// float are dropped by the division. A file that can't be opened is reported here and yields an
// empty vector.
QVector<float> samplesOf(const char* name) {
    QFile f(QStringLiteral(QBC_SPEAKER_TEST_DATA "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QByteArray bytes = f.readAll();
    QVector<float> v(bytes.size() / static_cast<qsizetype>(sizeof(float)));
    std::memcpy(v.data(), bytes.constData(), static_cast<size_t>(v.size()) * sizeof(float));
    return v;
}

// Sums in double so that rounding stays far below the tolerances used here. `b` needs at least as
// many values as `a`; a zero vector gives 0/0, a NaN that fails every comparison.
double cosine(const QVector<float>& a, const QVector<float>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

// Builds the engine directly, so options passed to `install` don't reach it. The check is an
// EXPECT because an ASSERT can't be used in a function that returns a value.
std::unique_ptr<speakers::SpeakerEngine> preparedFake() {
    auto engine = std::make_unique<FakeSpeakerEngine>();
    EXPECT_TRUE(run(engine->prepare()));
    return engine;
}

TEST(FakeSpeakerEngine, TellsTwoVoicesAndTwoTonesApartTurnByTurn) {
    struct Case {
        const char* audio;
        QList<int> speakers;
        // Left empty, no start is checked.
        QList<float> starts;  // seconds, give or take a tenth
    };
    const Case cases[] = {
        {"fake-conversation.f32", {0, 1, 0}, {}},
        {"fake-tones.f32", {0, 1, 0}, {0.0f, 2.5f, 5.0f}},
    };
    auto engine = preparedFake();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audio);
        const QVector<float> audio = samplesOf(c.audio);
        auto turns = run(engine->diarize(audio));
        ASSERT_TRUE(turns);
        QList<int> speakers;
        for (const SpeakerTurn& t : *turns) speakers.append(t.speaker);
        EXPECT_EQ(speakers, c.speakers);
        // Both bounds are needed: when turns are missing, the speaker comparison above reports it
        // and `at` is not called out of range.
        for (qsizetype i = 0; i < c.starts.size() && i < turns->size(); ++i) EXPECT_NEAR(turns->at(i).start, c.starts[i], 0.1);
        for (const SpeakerTurn& t : *turns) {
            EXPECT_LT(t.start, t.end);
            // Samples come at 16000 a second, so a recording of 32000 samples may have no turn
            // ending after 2 s.
            EXPECT_LE(t.end, audio.size() / 16000.0f);
        }
        // The same engine is asked again, so state carried over from the first call would show as
        // a difference.
        auto again = run(engine->diarize(audio));
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *turns);  // deterministic
    }
}

TEST(FakeSpeakerEngine, AVoiceSayingOtherWordsIsCloserToItselfThanToTheOtherVoice) {
    auto engine = preparedFake();
    auto vectorOf = [&engine](const char* name) {
        auto chunks = run(engine->chunkEmbeddings(samplesOf(name)));
        EXPECT_TRUE(chunks);
        EXPECT_EQ(chunks->size(), 1);
        return chunks->isEmpty() ? QVector<float>() : chunks->first().embedding;
    };
    const QVector<float> a1 = vectorOf("fake-a1.f32"), a2 = vectorOf("fake-a2.f32"), b1 = vectorOf("fake-b1.f32");
    ASSERT_EQ(a1.size(), speakers::kEmbeddingSize);
    // 0.7 and 0.4 lie on either side of the 0.5 at which the fake joins stretches, with room to
    // spare both ways.
    EXPECT_GE(cosine(a1, a2), 0.7);
    EXPECT_LE(cosine(a1, b1), 0.4);
    EXPECT_LE(cosine(a2, b1), 0.4);
    EXPECT_NEAR(cosine(a1, a1), 1.0, 1e-6);
    // Silence has no voice.
    auto silent = run(engine->chunkEmbeddings(QVector<float>(32000, 0.0f)));
    // Two seconds of zeros must succeed with an empty list, not fail.
    ASSERT_TRUE(silent);
    EXPECT_TRUE(silent->isEmpty());
}

TEST(FakeSpeakerEngine, InstalledItIsWhatCallersGetWithItsHooksAndFailures) {
    int hooked = 0;
    FakeSpeakerEngine::install({std::nullopt, [&hooked] { ++hooked; }});
    auto engine = speakers::createSpeakerEngine();
    ASSERT_NE(dynamic_cast<FakeSpeakerEngine*>(engine.get()), nullptr);
    auto early = run(engine->chunkEmbeddings(samplesOf("fake-a1.f32")));
    ASSERT_FALSE(early);  // not prepared yet
    EXPECT_EQ(early.error().code, QLatin1String(speakers::kModelUnavailable));
    ASSERT_TRUE(run(engine->prepare()));
    // The count covers the whole process, earlier tests included, so only the difference can be
    // checked.
    const int before = FakeSpeakerEngine::embeddingCalls();
    EXPECT_TRUE(run(engine->chunkEmbeddings(samplesOf("fake-a1.f32"))));
    // Two, because the hook also runs for the call refused before `prepare`.
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(FakeSpeakerEngine::embeddingCalls(), before + 1);

    FakeSpeakerEngine::install({speakers::modelUnavailable(), {}});
    auto failing = speakers::createSpeakerEngine();
    auto prepared = run(failing->prepare());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().code, QLatin1String(speakers::kModelUnavailable));

    platform::CancellationSource cancel;
    cancel.cancel();
    // The token is cancelled before the call starts, and the engine is prepared, so cancellation
    // is the one reason left to fail.
    auto cancelled = run(preparedFake()->diarize(samplesOf("fake-tones.f32"), {}, cancel.token()));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));

    // The factory outlives this test; left installed, it would hand the failing fake to later
    // callers in the process.
    speakers::installSpeakerEngineFactory({});
    EXPECT_EQ(dynamic_cast<FakeSpeakerEngine*>(speakers::createSpeakerEngine().get()), nullptr);
}

}  // namespace
