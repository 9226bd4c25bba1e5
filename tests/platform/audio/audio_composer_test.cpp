/*
 * Generates sine tones as WAV and AAC files, lets AudioComposer place them on a time line and
 * decodes the result to check it by ear-like measures: level, pitch and the quietest moment. The
 * inputs differ in rate, channels and format, and each tone has its own pitch where its place
 * matters, so a window of the output shows which input sounds there. Folder listings taken around
 * a run show whether it left extra files behind.
 */
#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_composer.h"
#include "platform/audio/audio_file.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace platform;
using audio::AudioComposer;
using audio::AudioPlacement;
using testing_support::TempFolder;

namespace {

// `amplitude` is the peak, so the default 0.5 has an RMS of about 0.354, the level that the
// thresholds below are measured against. Channels are interleaved and identical.
std::vector<float> sine(double hz, double seconds, int rate, int channels, double amplitude = 0.5) {
    const int frames = static_cast<int>(std::lround(seconds * rate));
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

QString m4aSine(const TempFolder& t, const QString& name, double hz, double seconds) {
    const QString path = t.file(name);
    audio::AacWriterOptions o;
    // With one channel the number of samples equals the number of frames, which is what write()
    // takes below.
    o.channels = 1;
    auto w = audio::AacWriter::create(path, o);
    EXPECT_TRUE(w.ok()) << w.errorMessage().toStdString();
    const auto s = sine(hz, seconds, 44100, 1);
    EXPECT_TRUE((*w)->write(s.data(), static_cast<qint64>(s.size())).ok());
    EXPECT_TRUE((*w)->finish().ok());
    return path;
}

QString wavSine(const TempFolder& t, const QString& name, double hz, double seconds, int rate, int channels, double amplitude = 0.5) {
    const QString path = t.file(name);
    EXPECT_TRUE(testing_support::writeWav(path, sine(hz, seconds, rate, channels, amplitude), rate, channels).ok());
    return path;
}

// Mono view of decoded samples.
std::vector<float> window(const std::vector<float>& mono, double from, double to, int rate = 44100) {
    const auto a = static_cast<size_t>(from * rate);
    const auto b = std::min(mono.size(), static_cast<size_t>(to * rate));
    // The end is clamped to the data, so a range past it gives a shorter or empty window and never
    // a reversed pair of iterators.
    return a < b ? std::vector<float>(mono.begin() + static_cast<long>(a), mono.begin() + static_cast<long>(b)) : std::vector<float>();
}
double rms(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += double(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}
// The tone's frequency from its zero crossings.
double frequency(const std::vector<float>& s, int rate = 44100) {
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
    // A sine changes sign twice per period: 440 Hz over 0.8 s gives about 704 changes, and 704 / 2
    // / 0.8 is 440.
    return n / 2.0 / (static_cast<double>(s.size()) / rate);
}
// The quietest 2 ms stretch of a range: a gap at a joint shows up as a near-zero value here.
double quietestStretch(const std::vector<float>& mono, double from, double to) {
    double lowest = 1;
    // Windows of 2 ms advance by 1 ms, so a gap of 3 ms or more covers at least one entirely. A
    // 440 Hz tone fills 0.88 of a period in 2 ms, so an unbroken tone stays near its normal level
    // at any phase.
    for (double t = from; t + 0.002 <= to; t += 0.001) lowest = std::min(lowest, rms(window(mono, t, t + 0.002)));
    return lowest;
}

// Hidden entries are listed too, so a partial file with a leading dot would show up in the
// comparisons.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

// Back to back without a gap at the joint (one input an AAC file with priming, one a WAV at
// another rate), then a silent stretch, then a stereo input: stereo output, each tone in its place.
TEST(AudioComposer, PlacesEveryInputAtItsPositionWithSilenceBetween) {
    TempFolder t;
    const QString a = wavSine(t, QStringLiteral("a.wav"), 440, 1.0, 48000, 1);
    const QString b = m4aSine(t, QStringLiteral("b.m4a"), 1000, 1.0);
    const QString c = wavSine(t, QStringLiteral("c.wav"), 660, 1.0, 22050, 2);
    const QString target = t.file(QStringLiteral("OUT.m4a"));
    // The tones fill 0 to 1 s, 1 to 2 s and 3 to 4 s, which leaves 2 to 3 s silent. One stereo
    // input is enough to make the output stereo.
    auto composed = AudioComposer::compose({{a, 0.0}, {b, 1.0}, {c, 3.0}}, target);
    ASSERT_TRUE(composed.ok()) << composed.errorMessage().toStdString();
    EXPECT_EQ(composed->channels, 2);

    auto info = audio::probe(target);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->codecName, QStringLiteral("aac"));
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_NEAR(info->durationSeconds, 4.0, 1024.0 / 44100);

    auto decoded = audio::decodePcm(target, 0, std::nullopt, 44100, true);
    ASSERT_TRUE(decoded.ok());
    EXPECT_NEAR(decoded->size() / 44100.0, 4.0, 1024.0 / 44100);
    // The windows keep 0.1 s away from the joints, so a neighbouring tone cannot disturb the count
    // of zero crossings.
    EXPECT_NEAR(frequency(window(*decoded, 0.1, 0.9)), 440, 5);
    EXPECT_NEAR(frequency(window(*decoded, 1.1, 1.9)), 1000, 5);
    // Both tones have an RMS near 0.354, so 0.1 leaves room for coding loss but not for a dropout.
    EXPECT_GT(quietestStretch(*decoded, 0.01, 1.99), 0.1) << "a gap in the audio around the joint at 1 s";
    EXPECT_LT(rms(window(*decoded, 2.05, 2.95)), 0.001);
    EXPECT_NEAR(frequency(window(*decoded, 3.1, 3.9)), 660, 5);
    EXPECT_EQ(entries(t.path()), QStringList({QStringLiteral("OUT.m4a"), QStringLiteral("a.wav"), QStringLiteral("b.m4a"), QStringLiteral("c.wav")}));
}

TEST(AudioComposer, MonoInputsGiveMonoAndOverlapsAreMixed) {
    TempFolder t;
    // Two peaks of 0.3 add up to 0.6, below full scale, so clipping cannot distort the ratio. At
    // 440 Hz one second is a whole number of periods, which is why the second input starts in
    // phase with the first.
    const QString a = wavSine(t, QStringLiteral("a.wav"), 440, 2.0, 44100, 1, 0.3);
    const QString b = wavSine(t, QStringLiteral("b.wav"), 440, 1.0, 44100, 1, 0.3);
    const QString target = t.file(QStringLiteral("OUT.m4a"));
    auto composed = AudioComposer::compose({{a, 0.0}, {b, 1.0}}, target);
    ASSERT_TRUE(composed.ok()) << composed.errorMessage().toStdString();
    EXPECT_EQ(composed->channels, 1);
    auto decoded = audio::decodePcm(target, 0, std::nullopt, 44100, true);
    ASSERT_TRUE(decoded.ok());
    // In phase from 1 s on: twice the level where both play.
    EXPECT_NEAR(rms(window(*decoded, 1.2, 1.8)) / rms(window(*decoded, 0.2, 0.8)), 2.0, 0.1);
}

// A failing run leaves neither its partial file nor a target, and never replaces a file there.
TEST(AudioComposer, FailuresLeaveNothingAndReplaceNothing) {
    TempFolder t;
    const QString a = wavSine(t, QStringLiteral("a.wav"), 440, 0.5, 44100, 1);
    const QString notAudio = t.file(QStringLiteral("text.m4a"));
    ASSERT_TRUE(files::writeAtomically(notAudio, QByteArrayLiteral("no audio here")).ok());
    const QString existing = t.file(QStringLiteral("EXISTING.m4a"));
    ASSERT_TRUE(files::writeAtomically(existing, QByteArrayLiteral("keep me")).ok());
    // Taken after the inputs and the existing target are in place, so that any name added or
    // removed by a failing run shows up as a difference.
    const QStringList before = entries(t.path());

    struct Case {
        const char* what;
        QList<AudioPlacement> placements;
        QString target;
        const char* code;
    };
    // The good input comes first in the first case, so the failure lies with the second placement.
    // An empty list of placements is an error with the decode code, not an empty output.
    const Case cases[] = {
        {"an input that is no audio", {{a, 0}, {notAudio, 1}}, t.file(QStringLiteral("NEW.m4a")), AudioComposer::kDecodeFailed},
        {"a file at the target", {{a, 0}}, existing, AudioComposer::kFileSystem},
        {"no input", {}, t.file(QStringLiteral("NEW.m4a")), AudioComposer::kDecodeFailed},
    };
    for (const Case& c : cases) {
        auto composed = AudioComposer::compose(c.placements, c.target);
        ASSERT_FALSE(composed.ok()) << c.what;
        EXPECT_EQ(composed.error().code, QString::fromLatin1(c.code)) << c.what;
        EXPECT_EQ(entries(t.path()), before) << c.what;
    }
    // The listing compares names only, so the content has to be read to prove that the existing
    // target was not replaced.
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArrayLiteral("keep me"));
}
