#include "common/wav_writer.h"
#include "import/media_audio_extractor.h"
#include "media_files.h"

#include "common/testing.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/media_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/resource.h>

using namespace import_testing;

namespace {

constexpr double kOneAacFrame = 1024.0 / 44100.0;

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(MediaAudioExtractor, WritesTheSoundOfEveryKindOfSourceAsAudioOnlyM4A) {
    testing_support::TempFolder folder;
    const struct {
        const char* name;
        QStringList args;
        double seconds;
        int channels;  // of the written file
        bool copied;   // AAC packets taken over unchanged
    } cases[] = {
        {"stereo.wav", tone(3.0, 48000, 2), 3.0, 2, false},
        {"mono.mp3", tone(2.5, 22050, 1) + QStringList{"-c:a", "libmp3lame", "-b:a", "64k"}, 2.5, 1, false},
        {"speech.m4a", tone(4.0, 44100, 1) + QStringList{"-c:a", "aac", "-b:a", "64k"}, 4.0, 1, true},
        {"raw.aac", tone(2.0, 44100, 2) + QStringList{"-c:a", "aac", "-f", "adts"}, 2.0, 2, true},
        {"voice.opus", tone(3.2, 48000, 2) + QStringList{"-c:a", "libopus"}, 3.2, 2, false},
        {"clip.mp4", picture(3.0) + tone(3.0, 44100, 2) + QStringList{"-c:v", "mpeg4", "-c:a", "aac", "-shortest"}, 3.0, 2, true},
        {"clip.mkv", picture(2.0) + tone(2.0, 48000, 2) + QStringList{"-c:v", "mpeg4", "-c:a", "libopus", "-shortest"}, 2.0, 2, false},
        {"surround.wav", tone(1.5, 48000, 6), 1.5, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = folder.file(QString::fromLatin1(c.name));
        ASSERT_TRUE(makeMedia(source, c.args));
        const QString target = folder.file(QString::fromLatin1(c.name) + QStringLiteral(".out.m4a"));
        const auto seconds = testing_support::run(importing::exportM4A(source, target));
        ASSERT_TRUE(seconds.ok()) << seconds.errorMessage().toStdString();
        EXPECT_NEAR(*seconds, c.seconds, 0.05);

        const StreamFacts facts = streams(target);
        EXPECT_EQ(facts.audioStreams, 1);
        EXPECT_EQ(facts.otherStreams, 0);
        EXPECT_EQ(facts.codec, QStringLiteral("aac"));
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_TRUE(facts.format.contains(QStringLiteral("m4a")));
        if (!c.copied) {
            EXPECT_EQ(facts.sampleRate, 44100);
        }
        const auto written = platform::audio::probe(target);
        ASSERT_TRUE(written.ok()) << written.errorMessage().toStdString();
        EXPECT_NEAR(written->durationSeconds, *seconds, kOneAacFrame + 1e-3);
        if (c.copied) {
            // The same AAC frames; an ADTS stream loses only its frame headers in the M4A.
            auto in = audioPackets(source);
            if (streams(source).format == QLatin1String("aac")) {
                for (QByteArray& p : in)
                    if (p.size() > 9) p.remove(0, (p[1] & 1) ? 7 : 9);
            }
            const auto out = audioPackets(target);
            ASSERT_FALSE(in.empty());
            EXPECT_EQ(out.size(), in.size());
            EXPECT_TRUE(out == in) << "the packets differ";
        }
        EXPECT_EQ(QFileInfo(target).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    }
}

TEST(MediaAudioExtractor, RefusesFilesWithoutUsableSoundAndLeavesNothingBehind) {
    testing_support::TempFolder folder;
    const QString silentVideo = folder.file(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(makeMedia(silentVideo, picture(2.0) + QStringList{"-c:v", "mpeg4"}));
    const QString noSamples = folder.file(QStringLiteral("empty.wav"));
    ASSERT_TRUE(testing_support::writeWav(noSamples, {}, 44100, 1).ok());
    const QString zeroBytes = folder.file(QStringLiteral("zero.m4a"));
    QFile(zeroBytes).open(QIODevice::WriteOnly);
    const QString garbage = folder.file(QStringLiteral("garbage.mp3"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5a'));
    }
    const QString failed = QStringLiteral("Die Audiospur konnte nicht als M4A gespeichert werden: ");
    const struct {
        QString source;
        QString code;
        QString message;  // the whole text, or its beginning when `prefixOnly`
        bool prefixOnly;
    } cases[] = {
        {silentVideo, "noAudioTrack", "Die Datei enthält keine Audiospur.", false},
        {noSamples, "exportFailed", failed + "Ungültige oder leere Dauer.", false},
        {zeroBytes, "exportFailed", failed, true},
        {garbage, "exportFailed", failed, true},
        {folder.file(QStringLiteral("missing.wav")), "exportFailed", failed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString target = folder.file(QStringLiteral("target.m4a"));
        const auto before = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        const auto result = testing_support::run(importing::exportM4A(c.source, target));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, c.code);
        if (c.prefixOnly) {
            EXPECT_TRUE(result.errorMessage().startsWith(c.message)) << result.errorMessage().toStdString();
            EXPECT_GT(result.errorMessage().size(), c.message.size()) << "FFmpeg's text follows";
        } else {
            EXPECT_EQ(result.errorMessage(), c.message);
        }
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name), before);
    }
}

TEST(MediaAudioExtractor, AFileCutOffGivesTheSoundItHolds) {
    testing_support::TempFolder folder;
    const QString wav = folder.file(QStringLiteral("full.wav"));
    ASSERT_TRUE(makeMedia(wav, tone(3.0, 44100, 1)));
    const QString m4a = folder.file(QStringLiteral("full.m4a"));
    ASSERT_TRUE(makeMedia(m4a, tone(3.0, 44100, 1) + QStringList{"-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"}));
    const QString endIndex = folder.file(QStringLiteral("index-last.m4a"));
    ASSERT_TRUE(makeMedia(endIndex, tone(3.0, 44100, 1) + QStringList{"-c:a", "aac"}));
    const auto cut = [&](const QString& from, const QString& name, double share) {
        QFile in(from);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QFile out(folder.file(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(static_cast<qsizetype>(bytes.size() * share)));
        return out.fileName();
    };
    const struct {
        QString source;
        std::optional<double> seconds;  // none: refused
    } cases[] = {
        {cut(wav, QStringLiteral("half.wav"), 0.5), 1.5},
        {cut(m4a, QStringLiteral("half.m4a"), 0.5), 1.5},
        // The index comes last and is cut away: nothing to go by.
        {cut(endIndex, QStringLiteral("no-index.m4a"), 0.5), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString target = c.source + QStringLiteral(".out.m4a");
        const auto result = testing_support::run(importing::exportM4A(c.source, target));
        if (!c.seconds) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().code, QStringLiteral("exportFailed"));
            EXPECT_FALSE(QFileInfo::exists(target));
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        EXPECT_NEAR(*result, *c.seconds, 0.1);
        const auto written = platform::audio::probe(target);
        ASSERT_TRUE(written.ok());
        EXPECT_NEAR(written->durationSeconds, *result, kOneAacFrame + 1e-3);
    }
}

TEST(MediaAudioExtractor, NeverReplacesAnExistingTarget) {
    testing_support::TempFolder folder;
    const QString source = folder.file(QStringLiteral("a.wav"));
    ASSERT_TRUE(makeMedia(source, tone(1.0)));
    const QString aacSource = folder.file(QStringLiteral("b.m4a"));
    ASSERT_TRUE(makeMedia(aacSource, tone(1.0) + QStringList{"-c:a", "aac"}));
    for (const QString& from : {source, aacSource}) {
        const QString target = folder.file(QStringLiteral("taken.m4a"));
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("keep me");
        }
        const auto result = testing_support::run(importing::exportM4A(from, target));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, QStringLiteral("exportFailed"));
        EXPECT_EQ(contents(target), QByteArray("keep me"));
    }
}

TEST(MediaAudioExtractor, RefusesImplausibleRatesBeforeReadingSound) {
    testing_support::TempFolder folder;
    for (const quint32 rate : {1'526'742'656u, 536'886'912u}) {
        SCOPED_TRACE(rate);
        const QString source = folder.file(QStringLiteral("claim-%1.wav").arg(rate));
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(testing_support::waveHeader(rate, 1));
        }
        const QString target = folder.file(QStringLiteral("claim-%1.m4a").arg(rate));
        const auto direct = platform::audio::extractAudioToM4A(source, target);
        ASSERT_FALSE(direct.ok());
        EXPECT_EQ(direct.error().kind, platform::audio::ExtractionFailure::Kind::failed);
        const QString refusal = QStringLiteral("Die Audiodatei %1 hat eine ungültige Abtastrate (%2 Hz); unterstützt werden 1 bis 768000 Hz.")
                                    .arg(QFileInfo(source).fileName())
                                    .arg(rate);
        EXPECT_EQ(direct.error().message, refusal);

        const auto result = testing_support::run(importing::exportM4A(source, target));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, QStringLiteral("exportFailed"));
        EXPECT_EQ(result.errorMessage(), QStringLiteral("Die Audiospur konnte nicht als M4A gespeichert werden: ") + refusal);
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

// A damaged float file's samples far beyond full scale once kept the encoder from ever ending;
// not-a-number and infinite samples must not spoil the rest of the sound either.
TEST(MediaAudioExtractor, SamplesBeyondFullScaleAreClippedAndTheFileIsWritten) {
    testing_support::TempFolder folder;
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<float> wild;  // repeated through the first half of the file
    } cases[] = {
        {"huge", {1.5e32f, -3e31f, 7e28f, -1.5e32f}},
        {"infinite", {kInf, -kInf, 0.25f, kInf}},
        {"not-a-number", {kNaN, 0.5f, kNaN, -kNaN}},
        {"mixed", {1.5e32f, kNaN, -kInf, 2.0f}},
    };
    constexpr quint32 kRate = 16000;
    constexpr int kFrames = 8000;  // 0.5 s, stereo
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(static_cast<size_t>(kFrames) * 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            // The second half is a quiet tone, to show the wild half did not spoil what follows.
            samples[i] = i < samples.size() / 2 ? c.wild[i % c.wild.size()]
                                                : static_cast<float>(0.25 * std::sin(static_cast<double>(i / 2) * 0.2));
        }
        const QString source = folder.file(QStringLiteral("%1.wav").arg(QLatin1String(c.name)));
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(testing_support::floatWaveFile(samples, kRate, 2));
        }
        const QString target = folder.file(QStringLiteral("%1.m4a").arg(QLatin1String(c.name)));
        const auto result = testing_support::run(importing::exportM4A(source, target));
        ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
        EXPECT_NEAR(*result, 0.5, 0.05);

        const auto decoded = platform::audio::decodePcm(target, 0, std::nullopt, 44100, true);
        ASSERT_TRUE(decoded.ok()) << decoded.errorMessage().toStdString();
        ASSERT_GT(decoded->size(), 20000u);
        float peak = 0;
        bool finite = true;
        for (const float v : *decoded) {
            finite = finite && std::isfinite(v);
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_TRUE(finite);
        EXPECT_LT(peak, 1.5f);  // full scale, and the codec's own overshoot
        // The tone of the second half came through.
        float tail = 0;
        for (size_t i = decoded->size() * 3 / 4; i < decoded->size() * 9 / 10; ++i) tail = std::max(tail, std::abs((*decoded)[i]));
        EXPECT_GT(tail, 0.15f);
        EXPECT_LT(tail, 0.35f);
    }
}

// A size field of a file's metadata claims 1.8 GB after the sound: FFmpeg allocated and zeroed
// that much before reading the chunk. The sound is still taken, without that memory.
TEST(MediaAudioExtractor, AMetadataChunkClaimingGigabytesCostsNoGigabytes) {
    testing_support::TempFolder folder;
    const QString source = folder.file(QStringLiteral("claims.wav"));
    std::vector<float> sound(16000);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.1));
    ASSERT_TRUE(testing_support::writeWav(source, sound, 16000, 1).ok());
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::Append));
        QByteArray list("LIST");
        testing_support::appendLittleEndian(list, 0x7FFFFFF0u, 4);
        list.append("INFOINAM");
        testing_support::appendLittleEndian(list, 0x6C000000u, 4);
        list.append("Besprechung");
        f.write(list);
    }
    const auto peak = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<qint64>(usage.ru_maxrss) * 1024;
    };
    const qint64 before = peak();
    const auto info = platform::audio::probe(source);
    ASSERT_TRUE(info.ok()) << info.errorMessage().toStdString();
    EXPECT_NEAR(info->durationSeconds, 1.0, 1e-3);
    const QString target = folder.file(QStringLiteral("claims.m4a"));
    const auto result = testing_support::run(importing::exportM4A(source, target));
    ASSERT_TRUE(result.ok()) << result.errorMessage().toStdString();
    EXPECT_NEAR(*result, 1.0, 0.05);
    EXPECT_LT(peak() - before, qint64{1} << 30);
}
