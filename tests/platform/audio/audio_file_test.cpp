#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <limits>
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

// What decodePcm gives, read by FFmpeg also where the file is a plain WAV file.
Expected<std::vector<float>> decodeWithFfmpeg(const QString& path, double start, std::optional<double> duration, int rate,
                                              bool mono) {
    auto reader = audio::PcmReader::openWithFfmpeg(path, start, duration, rate, mono);
    if (!reader) return reader.error();
    std::vector<float> samples;
    for (;;) {
        auto n = (*reader)->read(samples, 1 << 16);
        if (!n) return n.error();
        if (*n == 0) return samples;
    }
}

}  // namespace

TEST(AudioFile, ProbeReadsTheFormatOfAWaveFile) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("stereo.wav"));
    ASSERT_TRUE(testing_support::writeWav(path, ramp(44100 * 2 + 22050, 2), 44100, 2));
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
    ASSERT_TRUE(testing_support::writeWav(good, ramp(100, 1), 8000, 1));
    EXPECT_FALSE(audio::decodePcm(good, 0, std::nullopt, 0, true).ok());
    EXPECT_FALSE(audio::decodePcm(good, std::nan(""), std::nullopt, 8000, true).ok());
}

TEST(AudioFile, DecodingAtTheFileRateGivesTheSamplesBack) {
    TempFolder t;
    const QString path = t.file(QStringLiteral("ramp.wav"));
    const auto source = ramp(16000, 2);
    ASSERT_TRUE(testing_support::writeWav(path, source, 16000, 2));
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
    ASSERT_TRUE(testing_support::writeWav(path, source, rate, 1));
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
    ASSERT_TRUE(testing_support::writeWav(path, sine(440, 2.0, 48000, 2, 0.4), 48000, 2));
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
    ASSERT_TRUE(testing_support::writeWav(path, source, 11025, 1));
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

namespace {

// A WAV file of `frames` frames of a ramp in the sample format given, built byte by byte so the
// header can carry what other writers put there.
struct WaveShape {
    const char* name;
    quint16 tag;  // 1 integer PCM, 3 float, 0xFFFE extensible
    quint16 subTag;
    int bits;
    int channels;
    int frames;
    bool chunkBeforeData;  // an odd-sized "LIST" chunk (padded) between "fmt " and "data"
    quint32 declaredData;  // the data chunk's size field; 1 for "the real size"
    int extraBytes;        // bytes after the frames (a partial frame, or a chunk after the data)
};

QByteArray waveBytes(const WaveShape& s, int rate) {
    QByteArray out;
    const auto u32 = [&out](quint32 v) { testing_support::appendLittleEndian(out, v, 4); };
    const auto u16 = [&out](quint16 v) { testing_support::appendLittleEndian(out, v, 2); };
    const int width = s.bits / 8;
    out.append("RIFF");
    u32(0);  // readers do not rely on it
    out.append("WAVEfmt ");
    u32(s.tag == 0xFFFE ? 40 : 16);
    u16(s.tag);
    u16(static_cast<quint16>(s.channels));
    u32(static_cast<quint32>(rate));
    u32(static_cast<quint32>(rate * s.channels * width));
    u16(static_cast<quint16>(s.channels * width));
    u16(static_cast<quint16>(s.bits));
    if (s.tag == 0xFFFE) {
        u16(22);
        u16(static_cast<quint16>(s.bits));
        u32(0);  // no channel mask
        u16(s.subTag);
        out.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    if (s.chunkBeforeData) {
        out.append("LIST");
        u32(5);
        out.append("INFOx\0", 6);
    }
    const qsizetype dataBytes = static_cast<qsizetype>(s.frames) * s.channels * width;
    out.append("data");
    u32(s.declaredData == 1 ? static_cast<quint32>(dataBytes) : s.declaredData);
    const bool isFloat = s.tag == 3 || (s.tag == 0xFFFE && s.subTag == 3);
    for (int i = 0; i < s.frames; ++i)
        for (int c = 0; c < s.channels; ++c) {
            // Values over the whole range, channels apart, none repeating within the file.
            const double v = std::sin(i * 0.01 + c) * (0.3 + 0.2 * c) + (i % 7) * 1e-4;
            if (isFloat && s.bits == 32) {
                const float f = static_cast<float>(v);
                out.append(reinterpret_cast<const char*>(&f), 4);
            } else if (isFloat) {
                out.append(reinterpret_cast<const char*>(&v), 8);
            } else if (s.bits == 8) {
                out.append(static_cast<char>(std::lrint(v * 127) + 128));
            } else {
                const auto n = static_cast<qint64>(std::llround(v * static_cast<double>((1LL << (s.bits - 1)) - 1)));
                testing_support::appendLittleEndian(out, static_cast<quint64>(n), width);
            }
        }
    out.append(QByteArray(s.extraBytes, '\x11'));
    return out;
}

}  // namespace

TEST(AudioFile, PlainWaveFilesReadAsFfmpegReadsThem) {
    // Plain WAV files are read without FFmpeg; every shape here must come out as FFmpeg gives it:
    // the same figures, the same floats, the same frames of a range.
    const WaveShape shapes[] = {
        {"u8 mono", 1, 0, 8, 1, 4000, false, 1, 0},
        {"s16 stereo", 1, 0, 16, 2, 4000, false, 1, 0},
        {"s24 mono", 1, 0, 24, 1, 4000, false, 1, 0},
        {"s32 three channels", 1, 0, 32, 3, 4000, false, 1, 0},
        {"f32 stereo", 3, 0, 32, 2, 4000, false, 1, 0},
        {"f64 mono", 3, 0, 64, 1, 4000, false, 1, 0},
        {"extensible s16 six channels", 0xFFFE, 1, 16, 6, 4000, false, 1, 0},
        {"extensible f32 stereo", 0xFFFE, 3, 32, 2, 4000, false, 1, 0},
        {"a padded chunk before the data", 1, 0, 16, 1, 4000, true, 1, 0},
        {"a chunk after the data", 1, 0, 16, 2, 4000, false, 1, 21},
        {"a data size never filled in", 1, 0, 16, 1, 4000, false, 0, 0},
        {"the largest data size", 1, 0, 16, 2, 4000, false, 0xFFFFFFFFu, 0},
    };
    const int rate = 16000;
    TempFolder t;
    for (const WaveShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const QString path = t.file(QString::fromLatin1(shape.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".wav"));
        ASSERT_TRUE(files::writeAtomically(path, waveBytes(shape, rate)));
        struct Read {
            audio::AudioInfo info;
            std::vector<std::vector<float>> ranges;
        };
        const auto readAll = [&path](bool native) -> Read {
            Read read;
            auto info = native ? audio::probe(path) : audio::probeWithFfmpeg(path);
            EXPECT_TRUE(info.ok()) << info.errorMessage().toStdString();
            if (info) read.info = *info;
            for (const bool mono : {true, false})
                for (const auto& [start, duration] : {std::pair<double, std::optional<double>>{0, std::nullopt},
                                                      {0.0371, 0.05}, {0.2, std::nullopt}, {0.24, 1.0}, {9.0, 1.0},
                                                      {1e300, 1.0}, {0.1, 1e300}}) {
                    auto pcm = native ? audio::decodePcm(path, start, duration, rate, mono)
                                      : decodeWithFfmpeg(path, start, duration, rate, mono);
                    EXPECT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
                    read.ranges.push_back(pcm ? *pcm : std::vector<float>{});
                }
            return read;
        };
        const Read ours = readAll(true);
        const Read theirs = readAll(false);
        EXPECT_EQ(ours.info.sampleRate, theirs.info.sampleRate);
        EXPECT_EQ(ours.info.channels, theirs.info.channels);
        EXPECT_EQ(ours.info.codecName, theirs.info.codecName);
        EXPECT_EQ(ours.info.formatName, theirs.info.formatName);
        EXPECT_EQ(ours.info.bitRate, theirs.info.bitRate);
        EXPECT_NEAR(ours.info.durationSeconds, 0.25, 1e-9);
        EXPECT_NEAR(ours.info.durationSeconds, theirs.info.durationSeconds, 1e-3);
        ASSERT_EQ(ours.ranges.size(), theirs.ranges.size());
        EXPECT_EQ(ours.ranges[0].size(), static_cast<size_t>(shape.frames));
        // Times far beyond the file (the last two ranges): a start there gives nothing, a length
        // there reads to the end.
        EXPECT_TRUE(ours.ranges[5].empty());
        EXPECT_EQ(ours.ranges[6].size(), static_cast<size_t>(shape.frames - 1600));
        for (size_t r = 0; r < ours.ranges.size(); ++r) {
            // Where the header leaves the data's size open, FFmpeg reads in packets and drops the
            // last one, which the file's end cuts short: those frames are read here.
            if (shape.declaredData == 1)
                ASSERT_EQ(ours.ranges[r].size(), theirs.ranges[r].size()) << "range " << r;
            else
                ASSERT_GE(ours.ranges[r].size(), theirs.ranges[r].size()) << "range " << r;
            for (size_t i = 0; i < theirs.ranges[r].size(); ++i)
                ASSERT_NEAR(ours.ranges[r][i], theirs.ranges[r][i], 1e-7f) << "range " << r << ", sample " << i;
        }
    }
}

TEST(AudioFile, AWaveFileCutShortGivesEveryWholeFrame) {
    // A recorder that stopped mid-write: the header claims more than the file holds, and the
    // last frame is cut. Every whole frame is read and the duration is what is there.
    TempFolder t;
    const QString path = t.file(QStringLiteral("cut.wav"));
    const WaveShape shape{"cut", 1, 0, 16, 2, 3001, false, 48000, 3};
    ASSERT_TRUE(files::writeAtomically(path, waveBytes(shape, 16000)));
    auto info = audio::probe(path);
    ASSERT_TRUE(info.ok()) << info.errorMessage().toStdString();
    EXPECT_NEAR(info->durationSeconds, 3001 / 16000.0, 1e-9);
    auto pcm = audio::decodePcm(path, 0, std::nullopt, 16000, false);
    ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
    EXPECT_EQ(pcm->size(), 2u * 3001u);
    EXPECT_NEAR(pcm->back(), std::sin(3000 * 0.01 + 1) * 0.5 + (3000 % 7) * 1e-4, kQuantum);

    // Times far beyond the file: a start there gives nothing, a length there reads to the end.
    auto beyond = audio::decodePcm(path, 1e300, 1.0, 16000, true);
    ASSERT_TRUE(beyond.ok()) << beyond.errorMessage().toStdString();
    EXPECT_TRUE(beyond->empty());
    auto toTheEnd = audio::decodePcm(path, 0.0625, 1e300, 16000, true);
    ASSERT_TRUE(toTheEnd.ok()) << toTheEnd.errorMessage().toStdString();
    EXPECT_EQ(toTheEnd->size(), 3001u - 1000u);
}

TEST(AudioFile, AWaveFileAtTheEnginesRateIsReadWithoutOpeningFfmpeg) {
    if (audio::audioLibrariesTried()) GTEST_SKIP() << "an earlier test in this process opened FFmpeg";
    TempFolder t;
    const QString path = t.file(QStringLiteral("speech.wav"));
    const auto source = ramp(16000 * 3, 2);
    ASSERT_TRUE(testing_support::writeWav(path, source, 16000, 2));
    auto info = audio::probe(path);
    ASSERT_TRUE(info.ok()) << info.errorMessage().toStdString();
    auto pcm = audio::decodePcm(path, 1.0, 1.0, 16000, true);
    ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
    EXPECT_EQ(pcm->size(), 16000u);
    EXPECT_FALSE(audio::audioLibrariesTried());
    // Another rate is resampled, by FFmpeg.
    auto resampled = audio::decodePcm(path, 1.0, 1.0, 8000, true);
    ASSERT_TRUE(resampled.ok()) << resampled.errorMessage().toStdString();
    EXPECT_EQ(resampled->size(), 8000u);
    EXPECT_TRUE(audio::audioLibrariesTried());
}

TEST(AudioFile, FloatSamplesBeyondFullScaleAreHeldToIt) {
    // A float file can hold anything; what comes out is always within [-1, 1], and a sample that
    // is not a number is silence. In-range samples are kept exactly, by both readers.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        float stored;
        float read;
    } samples[] = {
        {0.5f, 0.5f},   {-0.25f, -0.25f}, {1.0f, 1.0f},  {-1.0f, -1.0f},
        {1.5e32f, 1.0f}, {-3e31f, -1.0f}, {2.0f, 1.0f},  {kInf, 1.0f},
        {-kInf, -1.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    constexpr int kFrames = 4000;
    constexpr int kRate = 16000;
    TempFolder t;
    for (const int bits : {32, 64}) {
        SCOPED_TRACE(bits);
        std::vector<float> stored;
        std::vector<float> expected;
        for (int i = 0; i < kFrames * 2; ++i) {
            const auto& s = samples[static_cast<size_t>(i) % std::size(samples)];
            stored.push_back(s.stored);
            expected.push_back(s.read);
        }
        const QString path = t.file(QStringLiteral("wild-%1.wav").arg(bits));
        ASSERT_TRUE(files::writeAtomically(path, testing_support::floatWaveFile(stored, kRate, 2, bits)));
        for (const bool native : {true, false}) {
            SCOPED_TRACE(native ? "read without FFmpeg" : "read by FFmpeg");
            auto pcm = native ? audio::decodePcm(path, 0, std::nullopt, kRate, false)
                              : decodeWithFfmpeg(path, 0, std::nullopt, kRate, false);
            ASSERT_TRUE(pcm.ok()) << pcm.errorMessage().toStdString();
            ASSERT_EQ(pcm->size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ((*pcm)[i], expected[i]) << "sample " << i;
        }
        // Resampled and mixed down, it stays within full scale too.
        auto resampled = audio::decodePcm(path, 0, std::nullopt, 44100, true);
        ASSERT_TRUE(resampled.ok()) << resampled.errorMessage().toStdString();
        EXPECT_GT(resampled->size(), 10000u);
        for (const float v : *resampled) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
    }
}
