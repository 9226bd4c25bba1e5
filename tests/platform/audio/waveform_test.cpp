#include "common/testing.h"
#include "common/wav_writer.h"
#include "platform/audio/aac_writer.h"
#include "platform/audio/audio_file.h"
#include "platform/audio/waveform.h"
#include "platform/audio/waveform_service.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

using namespace platform;
using namespace platform::audio;
using testing_support::TempFolder;
using testing_support::writeWav;

namespace {

// Silence with single clicks: amplitude `value` at the middle of stretch `stretch` of 220.
std::vector<float> clicks(int frames, int channels, const std::vector<std::pair<int, float>>& peaks, int channel = 0) {
    std::vector<float> out(static_cast<size_t>(frames) * channels, 0.0f);
    for (const auto& [stretch, value] : peaks) {
        const qint64 frame = (static_cast<qint64>(frames) * stretch + frames / 2) / 220;
        out[static_cast<size_t>(frame * channels + channel)] = value;
    }
    return out;
}

QStringList cacheFiles() {
    return QDir(paths::cacheFolder() + QStringLiteral("/Waveforms")).entryList(QDir::Files);
}

void clearCache() { QDir(paths::cacheFolder() + QStringLiteral("/Waveforms")).removeRecursively(); }

struct Recorded {
    QList<double> fractions;
    WaveformProgress callback() {
        return [this](double f) { fractions << f; };
    }
};

}  // namespace

TEST(Waveform, PeaksPerStretchScaledToTheLoudest) {
    clearCache();
    TempFolder t;
    struct Case {
        const char* name;
        int frames;
        int channels;
        std::vector<std::pair<int, float>> peaks;
        int channel;
        std::vector<std::pair<int, double>> expected;  // stretch -> value
    };
    const Case cases[] = {
        {"silent", 44100, 1, {}, 0, {{0, 0.04}, {110, 0.04}, {219, 0.04}}},
        {"three clicks", 44100 * 2, 1, {{10, 1.0f}, {20, 0.1f}, {30, 0.01f}}, 0, {{10, 1.0}, {20, 0.1}, {30, 0.04}, {40, 0.04}}},
        {"right channel only", 44100, 2, {{50, 0.5f}, {60, 0.25f}}, 1, {{50, 1.0}, {60, 0.5}, {0, 0.04}}},
        // Fewer frames than stretches: the stretches without a frame stay at the floor.
        {"100 frames", 100, 1, {{0, 0.8f}}, 0, {{0, 1.0}, {1, 0.04}}},
    };
    for (const Case& c : cases) {
        const QString path = t.file(QString::fromUtf8(c.name) + QStringLiteral(".wav"));
        ASSERT_TRUE(writeWav(path, clicks(c.frames, c.channels, c.peaks, c.channel), 44100, c.channels));
        Recorded progress;
        const Waveform w = computeWaveform(path, progress.callback());
        ASSERT_EQ(w.samples.size(), 220) << c.name;
        EXPECT_NEAR(w.duration, c.frames / 44100.0, 1e-9) << c.name;
        for (const auto& [stretch, value] : c.expected) EXPECT_NEAR(w.samples[stretch], value, 2e-3) << c.name << " " << stretch;
        // A full decode ends with 1.0 twice: after the last block and after the cache was written.
        ASSERT_GE(progress.fractions.size(), 2) << c.name;
        EXPECT_EQ(progress.fractions.last(), 1.0);
        EXPECT_EQ(progress.fractions[progress.fractions.size() - 2], 1.0);
        EXPECT_TRUE(waveformCacheIsValid(path)) << c.name;
    }
}

TEST(Waveform, AnAacFileShortOfItsStatedLengthIsStillWhole) {
    clearCache();
    TempFolder t;
    const QString path = t.file(QStringLiteral("speech.m4a"));
    {
        AacWriterOptions options;
        options.channels = 1;
        auto writer = AacWriter::create(path, options);
        ASSERT_TRUE(writer.ok());
        const auto samples = clicks(44100 * 3 + 300, 1, {{100, 0.7f}});
        ASSERT_TRUE((*writer)->write(samples.data(), 44100 * 3 + 300));
        ASSERT_TRUE((*writer)->finish());
    }
    const Waveform w = computeWaveform(path, {});
    ASSERT_EQ(w.samples.size(), 220);
    EXPECT_NEAR(w.duration, probe(path)->durationSeconds, 1e-3);
    EXPECT_EQ(cacheFiles().size(), 1);
}

TEST(Waveform, TheCacheAnswersAnUnchangedFileAndATouchedOneIsDecodedAgain) {
    clearCache();
    TempFolder t;
    const QString path = t.file(QStringLiteral("a.wav"));
    ASSERT_TRUE(writeWav(path, clicks(22050, 1, {{5, 0.5f}}), 44100, 1));
    const Waveform first = computeWaveform(path, {});
    Recorded progress;
    const Waveform second = computeWaveform(path, progress.callback());
    EXPECT_EQ(second, first);
    EXPECT_EQ(progress.fractions, QList<double>{1.0});

    const auto before = files::fileSizeAndModificationDate(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_NE(files::fileSizeAndModificationDate(path)->modificationTime, before->modificationTime);
    EXPECT_FALSE(waveformCacheIsValid(path));
    (void)computeWaveform(path, {});
    // A new file for the new state; the old one stays.
    EXPECT_EQ(cacheFiles().size(), 2);
}

TEST(Waveform, ACacheEntryIsTakenOnlyWhenWhole) {
    clearCache();
    TempFolder t;
    const QString path = t.file(QStringLiteral("a.wav"));
    ASSERT_TRUE(writeWav(path, clicks(22050, 1, {{5, 0.5f}}), 44100, 1));
    const Waveform good = computeWaveform(path, {});
    const QString cache = *waveformCacheFilePath(path);
    QFile in(cache);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QJsonObject original = QJsonDocument::fromJson(in.readAll()).object();
    in.close();

    const auto withSamples = [&](int count, double value) {
        QJsonObject o = original;
        QJsonArray samples;
        for (int i = 0; i < count; ++i) samples.append(value);
        o.insert(QStringLiteral("samples"), samples);
        return o;
    };
    QJsonObject noDuration = original;
    noDuration.remove(QStringLiteral("duration"));
    QJsonObject textSize = original;
    textSize.insert(QStringLiteral("sourceSize"), QStringLiteral("44144"));
    const QByteArray broken[] = {
        QJsonDocument(noDuration).toJson(),
        QJsonDocument(textSize).toJson(),
        QJsonDocument(withSamples(219, 0.5)).toJson(),
        QJsonDocument(withSamples(221, 0.5)).toJson(),
        QJsonDocument(withSamples(220, 1.5)).toJson(),
        QJsonDocument(withSamples(220, 0.01)).toJson(),
        QByteArray("{not json"),
    };
    for (const QByteArray& content : broken) {
        EXPECT_FALSE(decodeWaveformCacheEntry(content)) << content.left(80).toStdString();
        QFile out(cache);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        EXPECT_FALSE(waveformCacheIsValid(path));
        Recorded progress;
        EXPECT_EQ(computeWaveform(path, progress.callback()), good);
        EXPECT_GT(progress.fractions.size(), 1);  // decoded, not read
        EXPECT_TRUE(waveformCacheIsValid(path));  // and replaced
    }
    // Keys beyond the four are ignored.
    QJsonObject extra = original;
    extra.insert(QStringLiteral("other"), 1);
    EXPECT_TRUE(decodeWaveformCacheEntry(QJsonDocument(extra).toJson()));
}

TEST(Waveform, ModificationTimesRoundTripExactlyThroughTheCacheText) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < 10000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double time = 1.6e9 + static_cast<double>(state >> 11) / static_cast<double>(1ULL << 53) * 2e8;
        WaveformCacheEntry entry{12345, time, 2.5, QList<float>(220, 0.5f)};
        const auto back = decodeWaveformCacheEntry(encodeWaveformCacheEntry(entry));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->sourceModificationTime, time);
    }
}

TEST(Waveform, MissingCutOffAndCancelledFilesGiveNoSamplesAndNoCache) {
    clearCache();
    TempFolder t;
    EXPECT_EQ(computeWaveform(t.file(QStringLiteral("missing.wav")), {}), Waveform{});

    const QString full = t.file(QStringLiteral("full.m4a"));
    {
        AacWriterOptions options;
        options.channels = 1;
        auto writer = AacWriter::create(full, options);
        ASSERT_TRUE(writer.ok());
        const auto samples = clicks(44100 * 4, 1, {{10, 0.5f}});
        ASSERT_TRUE((*writer)->write(samples.data(), 44100 * 4));
        ASSERT_TRUE((*writer)->finish());
    }
    QFile source(full);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString cut = t.file(QStringLiteral("cut.m4a"));
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes.left(bytes.size() / 2));
    out.close();
    EXPECT_TRUE(computeWaveform(cut, {}).samples.isEmpty());
    EXPECT_TRUE(cacheFiles().isEmpty());

    CancellationSource cancel;
    int reports = 0;
    const Waveform cancelled = computeWaveform(full, [&](double) {
        if (++reports == 1) cancel.cancel();
    }, cancel.token());
    EXPECT_TRUE(cancelled.samples.isEmpty());
    EXPECT_GT(cancelled.duration, 3.9);
    EXPECT_TRUE(cacheFiles().isEmpty());
}

// ---- The service --------------------------------------------------------------------------------

namespace {

// A computation the test releases by hand, counting how often it ran.
struct GatedCompute {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    std::atomic<bool> sawCancel{false};
    WaveformService::Compute compute() {
        return [this](const QString& path, const WaveformProgress& progress, CancellationToken token) {
            ++runs;
            progress(0.5);
            while (!release && !token.isCancelled()) QThread::msleep(1);
            if (token.isCancelled()) {
                sawCancel = true;
                return Waveform{};
            }
            return computeWaveform(path, progress, token);
        };
    }
};

}  // namespace

TEST(WaveformService, OneComputationPerFileSharedByEverySpelling) {
    clearCache();
    TempFolder t;
    QDir().mkpath(t.file(QStringLiteral("a/b")));
    const QString path = t.file(QStringLiteral("a/x.wav"));
    ASSERT_TRUE(writeWav(path, clicks(22050, 1, {{5, 0.5f}}), 44100, 1));
    GatedCompute gate;
    WaveformService service(gate.compute());
    const QString one = t.path() + QStringLiteral("/a/./x.wav");
    const QString two = t.path() + QStringLiteral("/a/b/../x.wav");
    EXPECT_EQ(service.completionToken(one), 0);
    std::optional<Waveform> first;
    std::optional<Waveform> second;
    auto a = [&]() -> QCoro::Task<void> { first = co_await service.load(one); };
    auto b = [&]() -> QCoro::Task<void> { second = co_await service.load(two); };
    auto ta = a();
    auto tb = b();
    EXPECT_EQ(service.progress(path), std::optional<double>(0.0));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return service.progress(path) == std::optional<double>(0.5); }));
    gate.release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return first && second; }));
    EXPECT_EQ(gate.runs, 1);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(first->samples.size(), 220);
    EXPECT_EQ(service.completionToken(path), 1);
    EXPECT_EQ(service.progress(path), std::nullopt);
    // Late reports stay dropped.
    testing_support::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(service.progress(path), std::nullopt);
    // A missing file completes too.
    std::optional<Waveform> missing;
    auto c = [&]() -> QCoro::Task<void> { missing = co_await service.load(t.file(QStringLiteral("none.wav"))); };
    auto tc = c();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return missing.has_value(); }));
    EXPECT_TRUE(missing->samples.isEmpty());
    EXPECT_EQ(service.completionToken(t.file(QStringLiteral("none.wav"))), 1);
}

TEST(WaveformService, AJoinerKeepsTheComputationWhenTheStarterLeaves) {
    clearCache();
    TempFolder t;
    const QString path = t.file(QStringLiteral("x.wav"));
    ASSERT_TRUE(writeWav(path, clicks(22050, 1, {{5, 0.5f}}), 44100, 1));
    GatedCompute gate;
    WaveformService service(gate.compute());
    CancellationSource starter;
    std::optional<Waveform> started;
    std::optional<Waveform> joined;
    auto a = [&]() -> QCoro::Task<void> { started = co_await service.load(path, starter.token()); };
    auto b = [&]() -> QCoro::Task<void> { joined = co_await service.load(path); };
    auto ta = a();
    auto tb = b();
    starter.cancel();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return started.has_value(); }));
    EXPECT_TRUE(started->samples.isEmpty());
    EXPECT_TRUE(service.isComputing(path));
    gate.release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return joined.has_value(); }));
    EXPECT_EQ(joined->samples.size(), 220);
    EXPECT_FALSE(gate.sawCancel);

    // Both leave: the computation ends and writes nothing.
    clearCache();
    GatedCompute gate2;
    WaveformService service2(gate2.compute());
    CancellationSource x;
    CancellationSource y;
    std::optional<Waveform> rx;
    std::optional<Waveform> ry;
    auto c = [&]() -> QCoro::Task<void> { rx = co_await service2.load(path, x.token()); };
    auto d = [&]() -> QCoro::Task<void> { ry = co_await service2.load(path, y.token()); };
    auto tc = c();
    auto td = d();
    x.cancel();
    y.cancel();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return rx && ry && !service2.isComputing(path); }));
    EXPECT_TRUE(gate2.sawCancel);
    EXPECT_TRUE(cacheFiles().isEmpty());
    EXPECT_EQ(service2.completionToken(path), 1);
}
