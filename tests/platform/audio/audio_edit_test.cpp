/*
 * Exercises `exportAudioEdit` on real files: each test builds its input in a `TempFolder`, exports
 * it with one operation and then examines the returned value and the file on disk. Inputs are
 * synthetic tones, so length, pitch and level are known in advance. Results are read back through
 * `ffprobe` as an outside witness, and through `probe` and `decodePcm`, the readers of the same
 * library. Several tests start the `ffmpeg` or `ffprobe` program, which must be found on the
 * search path. The tests share no state and can run in any order.
 */
#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/audio_edit.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform.h"

#include <QFile>
#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace platform;
using namespace platform::audio;
using testing_support::TempFolder;
using testing_support::writeWav;

namespace {

// A steady sine tone at 0.3 of full scale.
std::vector<float> tone(double seconds, int rate, int channels, double hertz = 440) {
    // The cast drops a fractional frame: 3 s at 44100 Hz gives 132300 frames, and the vector holds
    // that many times `channels` values, interleaved.
    const auto frames = static_cast<qint64>(seconds * rate);
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames * channels));
    for (qint64 i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / rate));
        // Every channel gets the same value, so a mix-down by averaging leaves the level at 0.3;
        // the six-channel test relies on this.
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

// The output's duration as ffprobe reads it, and its audio stream count.
std::pair<double, int> ffprobe(const QString& path) {
    QProcess p;
    // With `csv=p=0` each stream becomes one bare line, the codec type first and then the
    // duration, such as `audio,3.000000`.
    p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                        QStringLiteral("stream=codec_type,duration"), QStringLiteral("-of"),
                                        QStringLiteral("csv=p=0"), path});
    // When the program can't start there is no output to parse, and the result is {0, 0}, which
    // fails the callers' check for one stream.
    p.waitForFinished(20000);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    double duration = 0;
    int audio = 0;
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(','));
        if (parts.value(0) == QStringLiteral("audio")) {
            ++audio;
            // Later audio streams are counted, but the duration stays that of the first.
            if (audio == 1) duration = parts.value(1).toDouble();
        }
    }
    return {duration, audio};
}

// The pitch of mono samples at `rate`, from their upward zero crossings.
double frequency(const std::vector<float>& samples, int rate) {
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    // A sine crosses zero upwards once per cycle, so 440 crossings in 44100 samples at 44100 Hz
    // give 440. A cycle cut at either edge shifts the count by about one, well inside the callers'
    // tolerance of 10 Hz. The empty case is split off because it would divide by zero.
    return samples.empty() ? 0 : crossings * static_cast<double>(rate) / static_cast<double>(samples.size());
}

// True needs all three: an end within 60 s, no crash, and exit code 0. `-y` overwrites an existing
// output instead of asking.
bool runFfmpeg(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

TEST(AudioEdit, KeptRangesAndTheLimits) {
    TempFolder t;
    const QString source = t.file(QStringLiteral("ten.wav"));
    ASSERT_TRUE(writeWav(source, tone(10, 44100, 1), 44100, 1));
    struct Case {
        double start;
        double end;
        AudioEditOperation operation;
        std::optional<double> kept;  // none: refused as an invalid range
    };
    // For the 10 s source, `trimBefore` keeps start to the file's end (10 - 2 = 8), `trimAfter`
    // keeps zero to the selection's end (3), and `removeSelection` keeps the rest (10 - 1 = 9).
    // The pair 5.25 and 5.2499 brackets the shortest selection accepted, 0.25 s. An end just 1 ms
    // past the file is refused, not clamped.
    const Case cases[] = {
        {2, 3, AudioEditOperation::trimBefore, 8},
        {2, 3, AudioEditOperation::trimAfter, 3},
        {1, 2, AudioEditOperation::removeSelection, 9},
        {0, 2, AudioEditOperation::removeSelection, 8},
        {8, 10, AudioEditOperation::removeSelection, 8},
        {0.1, 9.95, AudioEditOperation::removeSelection, std::nullopt},  // 0.15 s would be left
        {0, 10, AudioEditOperation::removeSelection, std::nullopt},
        {5, 5.25, AudioEditOperation::trimAfter, 5.25},
        {5, 5.2499, AudioEditOperation::trimAfter, std::nullopt},
        {9, 10, AudioEditOperation::trimBefore, 1},
        {9, 10.001, AudioEditOperation::trimBefore, std::nullopt},
        {-0.001, 3, AudioEditOperation::trimAfter, std::nullopt},
        {std::nan(""), 3, AudioEditOperation::trimAfter, std::nullopt},
        {1, INFINITY, AudioEditOperation::trimAfter, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString output = t.file(QStringLiteral("out.m4a"));
        // Clears the previous case's result, so the existence check below can only see a file this
        // call left behind.
        QFile::remove(output);
        const auto result = exportAudioEdit(source, c.start, c.end, c.operation, output);
        const std::string label = std::to_string(static_cast<int>(c.operation)) + " " + std::to_string(c.start) + "-" +
                                  std::to_string(c.end);
        if (!c.kept) {
            ASSERT_FALSE(result.ok()) << label;
            EXPECT_EQ(result.error().code, QString::fromLatin1(kAudioEditInvalidRange)) << label;
            EXPECT_EQ(result.error().message, QStringLiteral("Der markierte Bereich ist ungültig oder zu kurz.")) << label;
            EXPECT_FALSE(QFile::exists(output)) << label;
            // A refused case has no `kept` value to dereference below.
            continue;
        }
        ASSERT_TRUE(result.ok()) << label << " " << result.errorMessage().toStdString();
        EXPECT_NEAR(*result, *c.kept, 1e-9) << label;
        const auto [duration, streams] = ffprobe(output);
        EXPECT_EQ(streams, 1) << label;
        // The returned length must match to 1e-9, but the encoded file may be off by one block of
        // 1024 samples, about 23 ms at 44100 Hz, plus 1 ms.
        EXPECT_NEAR(duration, *c.kept, 1024.0 / 44100 + 1e-3) << label;
    }
}

TEST(AudioEdit, AnExistingOutputIsReplacedOnlyAfterTheChecks) {
    TempFolder t;
    const QString source = t.file(QStringLiteral("ten.wav"));
    ASSERT_TRUE(writeWav(source, tone(10, 44100, 2), 44100, 2));
    const QString output = t.file(QStringLiteral("edited.m4a"));
    QFile old(output);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content");
    old.close();
    // A selection of 0.1 s is too short, so the call fails and the old bytes must still be there.
    EXPECT_FALSE(exportAudioEdit(source, 0, 0.1, AudioEditOperation::trimAfter, output).ok());
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old content"));
    kept.close();
    // The same path with a valid range. The old text could not be probed as audio, so the checks
    // below also prove the replacement.
    auto result = exportAudioEdit(source, 0, 4, AudioEditOperation::trimAfter, output);
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_NEAR(probe(output)->durationSeconds, 4, 0.03);
    EXPECT_EQ(probe(output)->channels, 2);
}

TEST(AudioEdit, OnlyTheFirstAudioStreamAndAMixDownOfManyChannels) {
    // The first stream is 3 s at 440 Hz; the second, 5 s at 1000 Hz, is the one flagged as
    // default, which a "best stream" choice would take.
    TempFolder t;
    const QString low = t.file(QStringLiteral("low.wav"));
    const QString high = t.file(QStringLiteral("high.wav"));
    ASSERT_TRUE(writeWav(low, tone(3, 44100, 1, 440), 44100, 1));
    ASSERT_TRUE(writeWav(high, tone(5, 44100, 1, 1000), 44100, 1));
    // An M4A file: its tracks carry their own durations.
    const QString two = t.file(QStringLiteral("two.m4a"));
    // The explicit `-map` pairs put both tones in the file, in this order; without them ffmpeg
    // would choose a single audio stream.
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-i"), low, QStringLiteral("-i"), high, QStringLiteral("-map"), QStringLiteral("0:a"),
                           QStringLiteral("-map"), QStringLiteral("1:a"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                           QStringLiteral("-disposition:a:0"), QStringLiteral("0"), QStringLiteral("-disposition:a:1"),
                           QStringLiteral("default"), two}));

    // Playback and the waveform read the first stream.
    EXPECT_NEAR(probe(two)->durationSeconds, 3, 0.05);
    // Both streams cover 0.5 to 1.5 s, so it is the pitch, 440 or 1000 Hz, that tells which one
    // was decoded.
    auto played = decodePcm(two, 0.5, 1.0, 44100, true);
    ASSERT_TRUE(played.ok()) << played.errorMessage().toStdString();
    EXPECT_NEAR(frequency(*played, 44100), 440, 10);
    EXPECT_NEAR(computeWaveform(two, {}).duration, 3, 0.05);

    // The edit keeps the first stream alone.
    const QString output = t.file(QStringLiteral("out.m4a"));
    auto result = exportAudioEdit(two, 0, 2, AudioEditOperation::trimAfter, output);
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    const auto [duration, streams] = ffprobe(output);
    EXPECT_EQ(streams, 1);
    EXPECT_NEAR(duration, 2, 0.05);
    auto kept = decodePcm(output, 0.5, 1.0, 44100, true);
    ASSERT_TRUE(kept.ok()) << kept.errorMessage().toStdString();
    EXPECT_NEAR(frequency(*kept, 44100), 440, 10);

    const QString six = t.file(QStringLiteral("six.wav"));
    ASSERT_TRUE(writeWav(six, tone(2, 44100, 6), 44100, 6));
    // Keeps 0.5 s to the end, 1.5 s in all, and writes over the output of the edit above.
    result = exportAudioEdit(six, 0.5, 2, AudioEditOperation::trimBefore, output);
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_EQ(probe(output)->channels, 2);
    // Decoded without the mono mix, so the peak is taken over both output channels. Plain summing
    // of the six inputs would aim at 6 × 0.3 = 1.8, far outside the tolerance.
    auto pcm = decodePcm(output, 0.5, 0.5, 44100, false);
    ASSERT_TRUE(pcm.ok());
    float loudest = 0;
    for (float v : *pcm) loudest = std::max(loudest, std::abs(v));
    EXPECT_NEAR(loudest, 0.3, 0.05);  // the mean of equal channels keeps their level
}

TEST(AudioEdit, AFileWithoutAudioHasNoEditableTrack) {
    TempFolder t;
    const QString video = t.file(QStringLiteral("video.mkv"));
    // Generates two seconds of black picture, a valid media file with no audio stream.
    ASSERT_TRUE(runFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=c=black:s=32x32:d=2"), QStringLiteral("-c:v"), QStringLiteral("ffv1"), video}));
    // The range itself is long enough and within the two seconds, so the refusal must come from
    // the absent track; its code differs from the one for a bad range.
    const auto result = exportAudioEdit(video, 0, 1, AudioEditOperation::trimAfter, t.file(QStringLiteral("out.m4a")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, QStringLiteral("Die Aufnahme enthält keine bearbeitbare Audiospur."));
    EXPECT_EQ(result.error().code, QString::fromLatin1(kAudioEditNoAudioTrack));
}
