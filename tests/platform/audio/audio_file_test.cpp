#include "common/testing.h"
#include "platform/audio/audio_file.h"
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace platform;
using testing_support::TempFolder;

namespace {

// A ramp that never repeats within the file, so any offset error shows in the values.
std::vector<float> ramp(int frames, int channels) {
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(static_cast<float>((i % 20000) / 20000.0 * (c == 0 ? 0.9 : -0.9)));
    return out;
}

std::vector<float> sine(double hz, double seconds, int rate, int channels, double amplitude = 0.5) {
    const int frames = static_cast<int>(seconds * rate);
    std::vector<float> out;
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

int zeroCrossings(const std::vector<float>& s) {
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
    return n;
}

constexpr float kQuantum = 1.5f / 32767.0f;

}  // namespace

TEST(AudioFile, ProbeReadsTheFormatOfAWaveFile) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("stereo.wav"));
    ASSERT_TRUE(audio::writeWav(path, ramp(44100 * 2 + 22050, 2), 44100, 2));
    auto info = audio::probe(path);
    ASSERT_TRUE(info.ok()) << info.errorMessage().toStdString();
    EXPECT_NEAR(info->durationSeconds, 2.5, 1e-6);
    EXPECT_EQ(info->sampleRate, 44100);
    EXPECT_EQ(info->channels, 2);
    EXPECT_EQ(info->codecName, QStringLiteral("pcm_s16le"));
    EXPECT_EQ(info->formatName, QStringLiteral("wav"));
    EXPECT_EQ(info->bitRate, 44100 * 2 * 16);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(audio::looksLikeWave(f.read(12)));
    EXPECT_FALSE(audio::looksLikeWave("RIFF\0\0\0\0AVI "));
    EXPECT_FALSE(audio::looksLikeWave("RIFF"));
}

TEST(AudioFile, BadInputFailsWithAMessage) {
    TempFolder t;
    const QString text = t.file(QStringLiteral("notes.wav"));
    ASSERT_TRUE(files::writeAtomically(text, "this is not audio at all, just a few words of text"));
    const QString empty = t.file(QStringLiteral("empty.m4a"));
    ASSERT_TRUE(files::writeAtomically(empty, ""));
    for (const QString& path : {t.file(QStringLiteral("missing.wav")), text, empty, t.path()}) {
        auto info = audio::probe(path);
        EXPECT_FALSE(info.ok()) << path.toStdString();
        // The message names the file by its name, never by the folders it lies in.
        EXPECT_TRUE(info.errorMessage().startsWith(QStringLiteral("Die Audiodatei %1 ").arg(QFileInfo(path).fileName())))
            << info.errorMessage().toStdString();
        EXPECT_FALSE(info.errorMessage().contains(t.path())) << info.errorMessage().toStdString();
        EXPECT_FALSE(audio::decodePcm(path, 0, std::nullopt, 16000, true).ok());
    }
    const QString good = t.file(QStringLiteral("good.wav"));
    ASSERT_TRUE(audio::writeWav(good, ramp(100, 1), 8000, 1));
    EXPECT_FALSE(audio::decodePcm(good, 0, std::nullopt, 0, true).ok());
    EXPECT_FALSE(audio::decodePcm(good, std::nan(""), std::nullopt, 8000, true).ok());
}

TEST(AudioFile, DecodingAtTheFileRateGivesTheSamplesBack) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("ramp.wav"));
    const auto source = ramp(16000, 2);
    ASSERT_TRUE(audio::writeWav(path, source, 16000, 2));
    auto all = audio::decodePcm(path, 0, std::nullopt, 16000, false);
    ASSERT_TRUE(all.ok()) << all.errorMessage().toStdString();
    ASSERT_EQ(all->size(), source.size());
    for (size_t i = 0; i < source.size(); i += 997) EXPECT_NEAR((*all)[i], source[i], kQuantum) << i;
}

TEST(AudioFile, RangesAreSampleAccurate) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("ramp.wav"));
    const int rate = 8000;
    const auto source = ramp(rate * 10, 1);
    ASSERT_TRUE(audio::writeWav(path, source, rate, 1));
    struct Case {
        double start;
        std::optional<double> duration;
        size_t expectedFrames;
    };
    const Case cases[] = {
        {0.0, 0.25, 2000},
        {3.3, 0.5, 4000},
        {7.123, std::nullopt, static_cast<size_t>(rate * 10 - 56984)},
        {9.9, 5.0, 800},   // a range past the end stops at the end
        {10.0, 1.0, 0},    // the start at the end
        {42.0, std::nullopt, 0},
        {-3.0, 0.125, 1000},  // a negative start reads from the beginning
    };
    for (const Case& c : cases) {
        auto pcm = audio::decodePcm(path, c.start, c.duration, rate, true);
        ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
        ASSERT_EQ(pcm->size(), c.expectedFrames) << c.start;
        const auto first = static_cast<size_t>(std::ceil(std::max(0.0, c.start) * rate - 1e-6));
        for (size_t i = 0; i < pcm->size(); i += 131) EXPECT_NEAR((*pcm)[i], source[first + i], kQuantum) << c.start;
    }
}

TEST(AudioFile, ResamplesAndMixesDownToMono) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("tone.wav"));
    ASSERT_TRUE(audio::writeWav(path, sine(440, 2.0, 48000, 2, 0.4), 48000, 2));
    auto pcm = audio::decodePcm(path, 0.5, 1.0, 16000, true);
    ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
    EXPECT_EQ(pcm->size(), 16000u);
    // 440 Hz crosses zero 880 times a second; the pitch survives the rate change.
    EXPECT_NEAR(zeroCrossings(*pcm), 880, 3);
    // Two equal channels mix down to the same level, not louder or quieter.
    float peak = 0;
    for (float v : *pcm) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.4f, 0.02f);

    auto stereo = audio::decodePcm(path, 0, 0.5, 22050, false);
    ASSERT_TRUE(stereo.ok());
    EXPECT_EQ(stereo->size(), 2u * 11025u);
}

TEST(AudioFile, StreamingReaderDeliversTheWholeRangeInPieces) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("ramp.wav"));
    const auto source = ramp(12345, 1);
    ASSERT_TRUE(audio::writeWav(path, source, 11025, 1));
    auto reader = audio::PcmReader::open(path, 0.1, std::nullopt, 11025, true);
    ASSERT_TRUE(reader.ok());
    std::vector<float> got;
    for (;;) {
        auto n = (*reader)->read(got, 1000);
        ASSERT_TRUE(n.ok());
        EXPECT_LE(*n, 1000);
        if (*n == 0) break;
    }
    const size_t skipped = 1103;  // 0.1 s at 11025 Hz, rounded
    ASSERT_EQ(got.size(), source.size() - skipped);
    EXPECT_NEAR(got.front(), source[skipped], kQuantum);
    EXPECT_NEAR(got.back(), source.back(), kQuantum);
}

TEST(AudioFile, ReadsCompressedFilesMadeBySox) {
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (sox.isEmpty()) GTEST_SKIP() << "sox is not installed";
    TempFolder t;
    const QString path = t.file(QStringLiteral("tone.flac"));
    const int rc = QProcess::execute(sox, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"),
                                           QStringLiteral("-c"), QStringLiteral("1"), path, QStringLiteral("synth"),
                                           QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("1000")});
    ASSERT_EQ(rc, 0);
    auto info = audio::probe(path);
    ASSERT_TRUE(info.ok()) << info.errorMessage().toStdString();
    EXPECT_EQ(info->codecName, QStringLiteral("flac"));
    EXPECT_EQ(info->formatName, QStringLiteral("flac"));
    EXPECT_NEAR(info->durationSeconds, 3.0, 0.01);
    EXPECT_EQ(info->sampleRate, 22050);
    auto pcm = audio::decodePcm(path, 1.0, 1.0, 16000, true);
    ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
    EXPECT_EQ(pcm->size(), 16000u);
    EXPECT_NEAR(zeroCrossings(*pcm), 2000, 4);
}

TEST(AudioFile, ImplausibleRatesAndChannelCountsAreRefusedBeforeDecoding) {
    // Headers as fuzzing found them: resampling from the rate they claim took 20 s and 1.6 GB.
    TempFolder t;
    const struct {
        quint32 rate;
        quint16 channels;
        const char* refusal;  // the start of the message after the path; empty when decoded
    } cases[] = {
        {1'526'742'656, 1, "hat eine ungültige Abtastrate (1526742656 Hz)"},
        {536'886'912, 1, "hat eine ungültige Abtastrate (536886912 Hz)"},
        {768'001, 1, "hat eine ungültige Abtastrate (768001 Hz)"},
        {16'000, 33, "hat eine ungültige Zahl von Kanälen (33)"},
        {768'000, 1, ""},
        {16'000, 32, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const QString path = t.file(QStringLiteral("claim-%1-%2.wav").arg(c.rate).arg(c.channels));
        const QByteArray header = testing_support::waveHeader(c.rate, c.channels);
        ASSERT_EQ(header.size(), 44);
        ASSERT_TRUE(files::writeAtomically(path, header));

        // The header is reported as it is: the upload that stores such a file still measures it.
        auto info = audio::probe(path);
        ASSERT_TRUE(info.ok()) << info.errorMessage().toStdString();
        EXPECT_EQ(info->sampleRate, static_cast<int>(c.rate));
        EXPECT_EQ(info->channels, c.channels);

        for (const bool mono : {true, false}) {
            auto pcm = audio::decodePcm(path, 0, std::nullopt, 16000, mono);
            auto reader = audio::PcmReader::open(path, 0, std::nullopt, 16000, mono);
            if (*c.refusal == 0) {
                ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
                EXPECT_TRUE(pcm->empty());
                EXPECT_TRUE(reader.ok());
                continue;
            }
            ASSERT_FALSE(pcm.ok());
            EXPECT_TRUE(pcm.errorMessage().startsWith(QStringLiteral("Die Audiodatei %1 ").arg(QFileInfo(path).fileName()) + QString::fromUtf8(c.refusal)))
                << pcm.errorMessage().toStdString();
            ASSERT_FALSE(reader.ok());
            EXPECT_EQ(reader.errorMessage(), pcm.errorMessage());
        }
    }
}
