// The two engine runtimes with generated models on synthetic speech, and the text helpers they
// share. The models have random weights: these tests prove loading, audio formats, threading,
// pieces, progress and timing, not recognition.

#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/errors.h"
#include "transcription/parakeet_runtime.h"
#include "transcription/transcription_service.h"
#include "transcription/whisper_runtime.h"
#include "transcription_test_support.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

using transcription::LocalParakeetRuntime;
using transcription::LocalWhisperRuntime;

namespace svc = transcription;
using namespace transcription_testing;
using testing_support::run;

namespace {


// Both runtimes are reached through shared(), so a loaded engine and the load counter survive from
// one test to the next. Tests that depend on that state unload first and compare with a count
// taken before.
class Runtimes : public ::testing::Test {
protected:
    // Runs before each test but is cheap after the first, because models that are already verified
    // are skipped. A fatal failure in it keeps the test body from running.
    void SetUp() override { installGeneratedModels(); }
    static QString speech() { return QStringLiteral(QBC_TEST_SPEECH); }
    static QString longSpeech() { return QStringLiteral(QBC_TEST_SPEECH_LONG); }
};

// Starts at index 1, so an empty list or a single segment passes. Equal starts are accepted; only
// a step back in time fails.
void expectOrderedWithoutDuplicates(const QList<transcription::WhisperSegmentValue>& segments) {
    for (qsizetype i = 1; i < segments.size(); ++i) {
        EXPECT_LE(segments[i - 1].start, segments[i].start);
        // The same speech seen by two neighbouring pieces is kept once: no segment's midpoint
        // lies inside its predecessor.
        const double mid = (segments[i].start + segments[i].end) / 2;
        // Both bounds are strict, so segments that merely touch pass: 270 to 300 followed by 300
        // to 330 has its midpoint at 315. A segment from 299.2 to 300.6 after one from 299 to 301
        // has its midpoint at 299.9 and is reported.
        EXPECT_FALSE(mid > segments[i - 1].start && mid < segments[i - 1].end) << "overlap at " << segments[i].start;
    }
}

}  // namespace

// A piece holds its index, the 300 seconds it answers for, and the wider range that is read for
// it. That range adds one second on each side, so speech at a cut is heard whole, and is held
// within 0 and the duration.
TEST(WhisperChunks, PlanOfPieces) {
    using C = transcription::WhisperAudioChunk;
    EXPECT_EQ(transcription::LocalWhisperRuntime::makeAudioChunks(300), (QList<C>{C{0, 0, 300, 0, 300}}));
    // Half a second over 300 already makes a second piece. The first would read up to 301 but
    // stops at the end of the audio, 300.5; the second answers for 300 to 300.5 and reads from
    // 299.
    EXPECT_EQ(transcription::LocalWhisperRuntime::makeAudioChunks(300.5), (QList<C>{C{0, 0, 300, 0, 300.5}, C{1, 300, 300.5, 299, 300.5}}));
    const auto three = transcription::LocalWhisperRuntime::makeAudioChunks(900);
    ASSERT_EQ(three.size(), 3);
    // Only a middle piece gets its margin on both sides: 300 - 1 and 600 + 1.
    EXPECT_EQ(three[1], (C{1, 300, 600, 299, 601}));
    EXPECT_EQ(three[2], (C{2, 600, 900, 599, 900}));
    // A duration that is not a positive finite number gives an empty plan. NaN needs a case of its
    // own because every ordered comparison with it is false, so a plain test for zero or less lets
    // it through.
    for (double bad : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(transcription::LocalWhisperRuntime::makeAudioChunks(bad).isEmpty()) << bad;
    }
}

// A closed <|...|> mark is dropped, runs of blanks shrink to one space, and blank lines and blanks
// at line ends go, while a single line break between texts stays. Text made of marks alone becomes
// empty, and an unclosed mark is kept as ordinary text.
TEST(WhisperText, RemoveSpecialTokens) {
    const struct {
        QString in, out;
    } cases[] = {
        {QStringLiteral("<|de|><|transcribe|>Hallo   Welt<|0.00|>\n\n  drei  "), QStringLiteral("Hallo Welt\ndrei")},
        {QStringLiteral("  schon\t sauber  "), QStringLiteral("schon sauber")},
        {QStringLiteral("<|en|><|0.00|>\n<|1.20|>"), QString()},
        {QStringLiteral("a<|not closed b|"), QStringLiteral("a<|not closed b|")},
    };
    for (const auto& c : cases) EXPECT_EQ(svc::removeSpecialTokens(c.in), c.out) << c.in.toStdString();
}

// The last argument chooses between pieces and a single pass. The fixed text w100 w200 is what the
// generated model answers for a window, so it shows that a window was decoded and its marks were
// removed.
TEST_F(Runtimes, WhisperTranscribesSpeechInPieces) {
    auto& runtime = transcription::LocalWhisperRuntime::shared();
    Percents progress;
    auto out = run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), QStringLiteral("de"),
                                      progress.callback(), true));
    ASSERT_TRUE(out) << out.errorMessage().toStdString();
    ASSERT_FALSE(out->segments.isEmpty());
    EXPECT_EQ(out->segments.first().text, QStringLiteral("w100 w200"));
    EXPECT_EQ(out->text, QStringLiteral("w100 w200"));
    EXPECT_GE(out->segments.first().start, 0.0);
    const auto values = progress.get();
    ASSERT_FALSE(values.isEmpty());
    // The engine's own share of the progress runs from 35 to 80; the service reports the values
    // below and above it.
    EXPECT_EQ(values.first(), 35);
    EXPECT_EQ(values.last(), 80);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(runtime.activeModelID(), kLarge);
}

TEST_F(Runtimes, WhisperTenMinutesOnOneTimeLine) {
    auto& runtime = transcription::LocalWhisperRuntime::shared();
    Percents progress;
    auto out = run(runtime.transcribe(longSpeech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), std::nullopt,
                                      progress.callback(), true));
    ASSERT_TRUE(out) << out.errorMessage().toStdString();
    // Two pieces of 300 seconds; every 30-second window gives one segment.
    EXPECT_GE(out->segments.size(), 18);
    // The one-second margins make both pieces hear the speech around 300 seconds, so this is where
    // a segment kept twice would show.
    expectOrderedWithoutDuplicates(out->segments);
    EXPECT_GT(out->segments.last().start, 300.0);  // the second piece is placed after the first
    // A segment's end is not held to the length of the audio here, only its midpoint.
    for (const auto& s : out->segments) {
        const double mid = (s.start + s.end) / 2;
        EXPECT_LE(mid, 600.0);
    }
    const auto values = progress.get();
    EXPECT_EQ(values.first(), 35);
    EXPECT_EQ(values.last(), 80);
    // If each piece has 11 of the 22 windows, the end of the first stands at 35 + 45 * 11 / 22 =
    // 57.5, which lies inside the range looked for below.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    // About half-way when the first piece is done: its windows of 22 in all.
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](int v) { return v >= 54 && v <= 60; }));
    // Every segment must enter the joined text exactly once; a segment lost or repeated while
    // joining makes the two counts differ.
    EXPECT_EQ(out->text.count(QStringLiteral("w100 w200")), out->segments.size());
}

TEST_F(Runtimes, WhisperSinglePassAndFailures) {
    auto& runtime = transcription::LocalWhisperRuntime::shared();
    // Covers three variations at once: the language "auto", an empty progress callback and one
    // pass over the whole audio. The text must match the one made in pieces.
    auto single = run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), QStringLiteral("auto"), {}, false));
    ASSERT_TRUE(single) << single.errorMessage().toStdString();
    EXPECT_EQ(single->text, QStringLiteral("w100 w200"));

    testing_support::TempFolder dir;
    // A WAV file with a header but no samples can be opened, yet has a duration of zero. It must
    // be refused as an invalid upload, with its own message, before any piece is planned.
    const QString empty = dir.file(QStringLiteral("empty.wav"));
    ASSERT_TRUE(testing_support::writeWav(empty, {}, 16000, 1));
    auto noDuration = run(runtime.transcribe(empty, kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), {}, {}, true));
    EXPECT_EQ(noDuration.errorMessage(), QStringLiteral("Die Audiodatei hat keine gültige Dauer."));
    EXPECT_EQ(noDuration.error().code, QString::fromLatin1(platform::kInvalidUpload));

    auto missing = run(runtime.transcribe(dir.file(QStringLiteral("none.wav")), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), {}, {}, true));
    EXPECT_FALSE(missing.ok());

    // An unknown language code is an error; it does not fall back to detecting the language.
    auto badLanguage = run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), QStringLiteral("xx"), {}, true));
    EXPECT_FALSE(badLanguage.ok());

    // The token is cancelled before the call begins. The result has to be recognisable as a
    // cancellation, so that callers can tell it from a failed transcription.
    platform::CancellationSource cancel;
    cancel.cancel();
    auto cancelled = run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), {}, {}, true, cancel.token()));
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
}

TEST_F(Runtimes, WhisperStartsNoWindowInTheLastSecondOfItsAudio) {
    // The generated model answers every window with one segment, so segments count windows. A
    // window is begun every 30 seconds, but none within the last second of the audio; audio shorter
    // than that still gets its first window. Progress ends at 80 either way.
    const struct {
        double seconds;
        qsizetype windows;
    } cases[] = {{0.5, 1}, {1.5, 1}, {30.5, 1}, {31.2, 2}, {60.9, 2}, {61.2, 3}};
    // The cases sit on both sides of the one-second limit. At 30.5 seconds a second window would
    // have 0.5 seconds left and is not begun; at 31.2 it has 1.2 seconds and is. Likewise 60.9
    // leaves 0.9 for a third window and 61.2 leaves 1.2.
    auto& runtime = transcription::LocalWhisperRuntime::shared();
    testing_support::TempFolder dir;
    for (const auto& c : cases) {
        // At 16000 samples per second, 0.5 seconds are 8000 samples. The file is written at the
        // same rate, so its duration is the one in the case.
        std::vector<float> noise(static_cast<std::size_t>(c.seconds * 16000));
        // A quiet tone with an amplitude of 0.01, so that the samples are not plain silence. It is
        // the same on every run.
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0.01f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
        const QString file = dir.file(QStringLiteral("noise-%1.wav").arg(c.seconds));
        ASSERT_TRUE(testing_support::writeWav(file, noise, 16000, 1));
        for (const bool pieces : {false, true}) {
            Percents progress;
            auto out = run(runtime.transcribe(file, kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), QStringLiteral("de"),
                                              progress.callback(), pieces));
            ASSERT_TRUE(out) << out.errorMessage().toStdString();
            const auto values = progress.get();
            ASSERT_FALSE(values.isEmpty());
            EXPECT_EQ(values.last(), 80) << c.seconds << (pieces ? " in pieces" : " in one pass");
            EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
            if (!pieces) {
                EXPECT_EQ(out->segments.size(), c.windows) << c.seconds;
            } else {
                // In pieces a window's segment counts where its midpoint lies: never more than in one pass.
                EXPECT_LE(out->segments.size(), c.windows) << c.seconds;
            }
        }
    }
}

TEST_F(Runtimes, WhisperCallsRunOneAtATimeInArrivalOrder) {
    auto& runtime = transcription::LocalWhisperRuntime::shared();
    run(runtime.unloadModel());
    // The coroutines below append to this list by reference, so all of them must have ended before
    // the test returns.
    QList<QString> finished;
    // A coroutine lambda reaches its captures through the lambda object. It therefore has to stay
    // a named local that outlives its tasks; calling a temporary lambda would leave the suspended
    // coroutine with dangling captures.
    auto tracked = [&](QString name, QCoro::Task<platform::Expected<transcription::LocalWhisperRuntime::Output>> task) -> QCoro::Task<void> {
        auto r = co_await std::move(task);
        EXPECT_TRUE(r) << r.errorMessage().toStdString();
        finished.append(name);
    };
    auto unloadThenMark = [&]() -> QCoro::Task<void> {
        co_await runtime.unloadModel();
        finished.append(QStringLiteral("unload"));
    };
    const QString folder = svc::modelFolder(kLarge);
    // A QCoro task starts running when it is created, so these four lines themselves set the order
    // of arrival: a, b, unload, c.
    auto a = tracked(QStringLiteral("a"), runtime.transcribe(speech(), kLarge, svc::modelsFolder(), folder, {}, {}, true));
    auto b = tracked(QStringLiteral("b"), runtime.transcribe(speech(), kLarge, svc::modelsFolder(), folder, {}, {}, true));
    auto u = unloadThenMark();
    auto c = tracked(QStringLiteral("c"), runtime.transcribe(speech(), kLarge, svc::modelsFolder(), folder, {}, {}, true));
    // Waits for the last call first. The order in the list therefore comes from the runtime's
    // queue and not from the order in which the test waits.
    run(std::move(c));
    run(std::move(a));
    run(std::move(b));
    run(std::move(u));
    // Unloading takes its place in the same queue: it neither overtakes the running a and the
    // waiting b, nor lets c go ahead.
    EXPECT_EQ(finished, (QList<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("unload"), QStringLiteral("c")}));
}

TEST_F(Runtimes, WhisperKeepsTheEngineForTheSameModelAndFolder) {
    auto& runtime = transcription::LocalWhisperRuntime::shared();
    run(runtime.unloadModel());
    // The counter runs on for the whole process, so only the difference to this value says
    // anything.
    const int before = runtime.engineLoads();
    ASSERT_TRUE(run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), {}, {}, true)));
    ASSERT_TRUE(run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kLarge), {}, {}, true)));
    EXPECT_EQ(runtime.engineLoads(), before + 1);
    // Same id, other folder: loads again.
    ASSERT_TRUE(run(runtime.transcribe(speech(), kLarge, svc::modelsFolder(), svc::modelFolder(kTurbo), {}, {}, true)));
    EXPECT_EQ(runtime.engineLoads(), before + 2);
    // Unloading another model changes nothing; unloading this one empties the runtime.
    run(runtime.unloadModel(kTurbo));
    // The engine was last loaded from the folder of kTurbo, but under the id kLarge. Unloading
    // goes by the id, so naming kTurbo leaves it loaded.
    EXPECT_EQ(runtime.activeModelID(), kLarge);
    run(runtime.unloadModel(kLarge));
    EXPECT_EQ(runtime.activeModelID(), std::nullopt);
}

TEST_F(Runtimes, ParakeetTranscribesAndKeepsItsModel) {
    auto& runtime = transcription::LocalParakeetRuntime::shared();
    run(runtime.clearLoadedModel());
    const int before = runtime.engineLoads();
    Percents progress;
    auto out = run(runtime.transcribe(speech(), kMulti, svc::modelFolder(kMulti), progress.callback()));
    ASSERT_TRUE(out) << out.errorMessage().toStdString();
    ASSERT_FALSE(out->timings.isEmpty());
    const auto info = platform::audio::probe(speech());
    EXPECT_NEAR(out->duration, info->durationSeconds, 0.05);
    // Starting at 0 also rules out a negative first start. The small tolerance only absorbs
    // rounding, and equal starts are allowed.
    double last = 0;
    for (const auto& t : out->timings) {
        EXPECT_GE(t.start, last - 1e-9);
        EXPECT_LE(t.start, t.end);
        EXPECT_LE(t.end, out->duration + 0.1);
        last = t.start;
    }
    // value(0) gives 0 for an empty list, so a run without reports fails this check instead of
    // reading past the end.
    EXPECT_EQ(progress.get().value(0), 45);  // short audio: one encoder pass, no end report

    ASSERT_TRUE(run(runtime.transcribe(speech(), kMulti, svc::modelFolder(kMulti), {})));
    EXPECT_EQ(runtime.engineLoads(), before + 1);  // same model: no second load
    ASSERT_TRUE(run(runtime.transcribe(speech(), kGerman, svc::modelFolder(kGerman), {})));
    EXPECT_EQ(runtime.engineLoads(), before + 2);
    EXPECT_EQ(runtime.activeModelID(), kGerman);
    run(runtime.clearLoadedModel());
    EXPECT_FALSE(runtime.hasLoadedModel());
}

TEST_F(Runtimes, ParakeetTenMinutesAndFailures) {
    auto& runtime = transcription::LocalParakeetRuntime::shared();
    Percents progress;
    auto out = run(runtime.transcribe(longSpeech(), kMulti, svc::modelFolder(kMulti), progress.callback()));
    ASSERT_TRUE(out) << out.errorMessage().toStdString();
    EXPECT_NEAR(out->duration, 600.0, 0.1);
    const auto values = progress.get();
    ASSERT_GE(values.size(), 5);  // five pieces of two minutes
    EXPECT_EQ(values.first(), 45);
    EXPECT_EQ(values.last(), 85);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    for (qsizetype i = 1; i < out->timings.size(); ++i) EXPECT_LE(out->timings[i - 1].start, out->timings[i].start);
    ASSERT_FALSE(out->timings.isEmpty());
    EXPECT_GT(out->timings.last().end, 500.0);
    // Joins the real output of the runtime with the sentence splitter. Starts at least 5 seconds
    // apart are what the splitter's time limit gives; a sentence mark could end a segment sooner.
    const auto segments = svc::splitSentences(out->timings, kMulti, out->duration);
    ASSERT_GE(segments.size(), 2);
    for (qsizetype i = 1; i < segments.size(); ++i) EXPECT_GE(segments[i].start - segments[i - 1].start, 5.0);

    testing_support::TempFolder dir;
    writeFile(dir.file(QStringLiteral("broken.bin")), "not a model");
    QFile::copy(dir.file(QStringLiteral("broken.bin")), dir.file(QStringLiteral("ggml-parakeet-test.bin")));
    // Empties the runtime so that the broken file really has to be loaded and no earlier engine
    // can answer the call.
    run(runtime.clearLoadedModel());
    auto broken = run(runtime.transcribe(speech(), kMulti, dir.path(), {}));
    EXPECT_EQ(broken.errorMessage(), QStringLiteral("Ripplevox konnte das ausgewählte Modell nicht laden."));
    // A failed load must leave no half-loaded model behind, since the next call relies on the
    // runtime being empty.
    EXPECT_FALSE(runtime.hasLoadedModel());
    // After a failed load the next call loads again.
    ASSERT_TRUE(run(runtime.transcribe(speech(), kMulti, svc::modelFolder(kMulti), {})));

    platform::CancellationSource cancel;
    cancel.cancel();
    auto cancelled = run(runtime.transcribe(speech(), kMulti, svc::modelFolder(kMulti), {}, cancel.token()));
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
}

// A fraction is spread over the 40 points from 45 to 85, so 0.5 gives 45 + 20 = 65. Values outside
// 0 to 1 are held to the ends, and NaN counts as 0, since converting it to an integer would be
// undefined.
TEST(ParakeetProgress, FractionsToPercents) {
    EXPECT_EQ(transcription::LocalParakeetRuntime::percentForFraction(0.5), 65);
    EXPECT_EQ(transcription::LocalParakeetRuntime::percentForFraction(1.3), 85);
    EXPECT_EQ(transcription::LocalParakeetRuntime::percentForFraction(-0.2), 45);
    EXPECT_EQ(transcription::LocalParakeetRuntime::percentForFraction(std::nan("")), 45);
}
