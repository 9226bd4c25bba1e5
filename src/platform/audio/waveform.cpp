/*
 * Reduces an audio file to a fixed row of scaled peaks and stores it as JSON, so that later calls
 * for the unchanged file skip the decode. computeWaveform reads the file's size and modification
 * time first; the pair goes into the name of the cache file and is stored inside it as well. On a
 * miss the audio is decoded block by block, the peaks are scaled, and the entry is written under
 * the pair read at the start. An unusable entry counts as a miss, and a file that cannot be
 * decoded gives a result without samples rather than an error.
 */
#include "platform/audio/waveform.h"

#include "platform/audio/audio_file.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

namespace platform::audio {

std::optional<WaveformCacheEntry> decodeWaveformCacheEntry(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue size = object.value(QStringLiteral("sourceSize"));
    const QJsonValue time = object.value(QStringLiteral("sourceModificationTime"));
    const QJsonValue duration = object.value(QStringLiteral("duration"));
    const QJsonValue samples = object.value(QStringLiteral("samples"));
    if (!size.isDouble() || !time.isDouble() || !duration.isDouble() || !samples.isArray()) return std::nullopt;
    const double sizeValue = size.toDouble();
    // The size must be a whole number. The bound lies just below 2^53 (about 9.007e15), up to
    // which a double holds every integer exactly.
    if (sizeValue != std::floor(sizeValue) || std::abs(sizeValue) > 9.0e15) return std::nullopt;
    WaveformCacheEntry entry;
    entry.sourceSize = size.toInteger();
    entry.sourceModificationTime = time.toDouble();
    entry.duration = duration.toDouble();
    if (!std::isfinite(entry.duration) || entry.duration < 0) return std::nullopt;
    const QJsonArray values = samples.toArray();
    if (values.size() != kWaveformSampleCount) return std::nullopt;
    entry.samples.reserve(kWaveformSampleCount);
    for (const QJsonValue& value : values) {
        if (!value.isDouble()) return std::nullopt;
        const auto sample = static_cast<float>(value.toDouble());
        // The floor is compared as a float because the samples are written from floats: 0.04 as a
        // float is about 0.0399999991, so against the double 0.04 every entry with a sample at the
        // floor would be rejected.
        if (!std::isfinite(sample) || sample < static_cast<float>(kWaveformFloor) || sample > 1.0f) return std::nullopt;
        entry.samples << sample;
    }
    return entry;
}

QByteArray encodeWaveformCacheEntry(const WaveformCacheEntry& entry) {
    QJsonArray samples;
    // Widening to double is exact, so the cast back in the decoder yields the same float.
    for (float sample : entry.samples) samples.append(static_cast<double>(sample));
    QJsonObject object;
    object.insert(QStringLiteral("sourceSize"), entry.sourceSize);
    object.insert(QStringLiteral("sourceModificationTime"), entry.sourceModificationTime);
    object.insert(QStringLiteral("duration"), entry.duration);
    object.insert(QStringLiteral("samples"), samples);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

namespace {

QString cacheFolderPath() { return paths::cacheFolder() + QStringLiteral("/Waveforms"); }

// writeWaveformCache builds the same name from its own arguments; the two must stay alike, or
// written entries are never found.
QString cachePathFor(const QString& audioPath, const files::SizeAndModificationTime& attributes) {
    return cacheFolderPath() + QLatin1Char('/') +
           files::fileFingerprint(audioPath, kWaveformSampleCount, attributes.size, attributes.modificationTime) +
           QStringLiteral(".json");
}

std::optional<WaveformCacheEntry> readEntry(const QString& cachePath) {
    QFile file(cachePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return decodeWaveformCacheEntry(file.readAll());
}

// The time is compared exactly, so it has to come back from the JSON as the same double. Any
// difference, an earlier time included, makes the entry stale.
bool matches(const WaveformCacheEntry& entry, const files::SizeAndModificationTime& attributes) {
    return entry.sourceSize == attributes.size && entry.sourceModificationTime == attributes.modificationTime;
}

}  // namespace

std::optional<QString> waveformCacheFilePath(const QString& audioPath) {
    const auto attributes = files::fileSizeAndModificationDate(audioPath);
    if (!attributes) return std::nullopt;
    return cachePathFor(audioPath, *attributes);
}

void writeWaveformCache(const QString& audioPath, qint64 size, double modificationTime, double duration,
                        const QList<float>& samples) {
    const QString target = cacheFolderPath() + QLatin1Char('/') +
                           files::fileFingerprint(audioPath, kWaveformSampleCount, size, modificationTime) +
                           QStringLiteral(".json");
    if (!QDir().mkpath(cacheFolderPath())) return;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) return;
    // A failed write is remembered by QSaveFile and makes commit() leave the target as it was, so
    // the result of write() needs no check here.
    file.write(encodeWaveformCacheEntry({size, modificationTime, duration, samples}));
    (void)file.commit();
}

bool waveformCacheIsValid(const QString& audioPath) {
    const auto attributes = files::fileSizeAndModificationDate(audioPath);
    if (!attributes) return false;
    const auto entry = readEntry(cachePathFor(audioPath, *attributes));
    return entry && matches(*entry, *attributes);
}

Waveform computeWaveform(const QString& audioPath, const WaveformProgress& progress, CancellationToken token) {
    const auto report = [&progress](double fraction) {
        if (progress) progress(fraction);
    };
    // Taken before the decode: if the file changes meanwhile, the entry written at the end carries
    // the old state and does not match the new one.
    const auto attributes = files::fileSizeAndModificationDate(audioPath);
    if (!attributes) return {};
    if (const auto entry = readEntry(cachePathFor(audioPath, *attributes)); entry && matches(*entry, *attributes)) {
        report(1.0);
        Waveform cached;
        cached.duration = entry->duration;
        for (float sample : entry->samples) cached.samples << static_cast<double>(sample);
        return cached;
    }

    // The file's own rate; probe's duration already has the encoder's priming taken off, so it
    // is the one length every screen shows.
    auto info = probe(audioPath);
    if (!info || info->sampleRate <= 0) return {};
    auto reader = PcmReader::open(audioPath, 0, std::nullopt, info->sampleRate, false);
    if (!reader) return {};
    const qint64 rate = info->sampleRate;
    // Rounded to whole frames, and the reported duration is derived back from them: 2.00001 s at
    // 44100 Hz is 88200.441, so 88200 frames and exactly 2 s.
    const qint64 total = std::llround(info->durationSeconds * static_cast<double>(rate));
    if (total <= 0) return {};
    Waveform result;
    result.duration = static_cast<double>(total) / static_cast<double>(rate);

    const int channels = (*reader)->channels();
    std::vector<double> peaks(kWaveformSampleCount, 0.0);
    std::vector<float> block;
    block.reserve(static_cast<size_t>(8192 * std::max(1, channels)));
    qint64 read = 0;
    double lastReported = 0;
    while (read < total) {
        if (token.isCancelled()) return {{}, result.duration};
        block.clear();
        auto n = (*reader)->read(block, std::min<qint64>(total - read, 8192));
        // A read error leaves the loop just as the end of the file does; the shortfall check after
        // the loop decides whether enough was read.
        if (!n || *n == 0) break;
        const qint64 f = read;
        const qint64 end = f + *n;
        qint64 w = f;
        while (w < end) {
            // The stretch that frame w belongs to, and e, the first frame after that stretch
            // (rounded up). With 480000 frames, stretch 0 ends at 2182: frame 2181 still gives 0
            // and frame 2182 gives 1. Since e is always greater than w, the loop advances. With
            // fewer than 220 frames some stretches get no frame and keep the peak 0.
            const auto b = std::min<qint64>(w * kWaveformSampleCount / total, kWaveformSampleCount - 1);
            const qint64 e = (total * (b + 1) + kWaveformSampleCount - 1) / kWaveformSampleCount;
            const qint64 stop = std::min(e, end);
            float largest = 0;
            const float* from = block.data() + (w - f) * channels;
            const float* to = block.data() + (stop - f) * channels;
            // The samples are interleaved, so this takes the largest magnitude over all channels,
            // not over a mix in which opposite channels could cancel out.
            for (const float* p = from; p < to; ++p) largest = std::max(largest, std::abs(*p));
            if (largest > peaks[static_cast<size_t>(b)]) peaks[static_cast<size_t>(b)] = largest;
            // The stretch reaches the block's end or goes on in the next block, which finds the
            // same b again and can only raise its peak.
            if (e >= end) break;
            w = e;
        }
        read = end;
        const double fraction = static_cast<double>(read) / static_cast<double>(total);
        // Limits the calls on long files: an hour at 48000 Hz has 172800000 frames, so about every
        // 211th block reports.
        if (fraction >= 1.0 || fraction - lastReported >= 0.01) {
            report(fraction);
            lastReported = fraction;
        }
    }
    // AAC's priming and padding leave the decoder a little short of the length the container
    // states; a shortfall under one AAC packet is the whole file.
    constexpr qint64 kOnePacket = 1024;
    // A shortfall of 1023 frames passes, one of 1024 does not; the latter returns the duration
    // without samples and caches nothing.
    if (read < total - kOnePacket + 1 && read < total) return {{}, result.duration};
    // The loop never reached the fraction 1.0 in this case, so the end of the decode is reported
    // here.
    if (read < total) report(1.0);

    const double loudest = *std::max_element(peaks.begin(), peaks.end());
    QList<float> samples;
    samples.reserve(kWaveformSampleCount);
    for (double peak : peaks) {
        // With a loudest peak of 0.5, a peak of 0.1 becomes 0.2, and one of 0.01 becomes 0.02 and
        // is lifted to 0.04. A silent file skips the division by zero and gets 0.04 throughout.
        const double ratio = loudest > 0 ? peak / loudest : 0;
        samples << static_cast<float>(std::max(ratio, kWaveformFloor));
    }
    if (token.isCancelled()) return {{}, result.duration};
    writeWaveformCache(audioPath, attributes->size, attributes->modificationTime, result.duration, samples);
    report(1.0);
    // Taken from the floats rather than from the ratios, so a fresh result holds the same values
    // as a later one from the cache.
    for (float sample : samples) result.samples << static_cast<double>(sample);
    return result;
}

}  // namespace platform::audio
