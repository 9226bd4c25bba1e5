#pragma once
// The overview waveform of an audio file: 220 peak values between 0.04 and 1 (the loudest
// sample of each of 220 equal stretches, scaled to the loudest stretch) and the duration, kept
// in a cache folder with one JSON file per state of an audio file, so an unchanged file is
// decoded once.
//
// Cache file: $XDG_CACHE_HOME/org.quillbergcast.app/Waveforms/<file fingerprint, variant 220>.json
// holding {"sourceSize", "sourceModificationTime", "duration", "samples"}.

#include "platform/async.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace platform::audio {

inline constexpr int kWaveformSampleCount = 220;
inline constexpr double kWaveformFloor = 0.04;

struct Waveform {
    QList<double> samples;  // empty when the file could not be read (or the work was cancelled)
    double duration = 0;    // seconds
    bool operator==(const Waveform&) const = default;
};

struct WaveformCacheEntry {
    qint64 sourceSize = 0;
    double sourceModificationTime = 0;
    double duration = 0;
    QList<float> samples;
};

// Accepts only an object with all four keys of the right types and exactly 220 finite samples
// within 0.04 … 1; anything else is no entry (and the waveform is computed again).
std::optional<WaveformCacheEntry> decodeWaveformCacheEntry(const QByteArray& json);
QByteArray encodeWaveformCacheEntry(const WaveformCacheEntry& entry);

// The cache file of an audio file in its present state; none when its size and modification
// time cannot be read.
std::optional<QString> waveformCacheFilePath(const QString& audioPath);
// Writes the entry atomically, creating the folder; failures are silent (the next load computes
// again).
void writeWaveformCache(const QString& audioPath, qint64 size, double modificationTime, double duration,
                        const QList<float>& samples);
// Whether the file's cache holds a valid entry for its present size and modification time.
bool waveformCacheIsValid(const QString& audioPath);

using WaveformProgress = std::function<void(double fraction)>;

// Blocking: the cached waveform, or the decoded one (written to the cache). `progress` runs on
// the calling thread with fractions in steps of at least 0.01 and 1.0 at the end (twice after a
// decode: after the last block and after the cache was written). Cancellation ends the decode
// with no samples and writes nothing.
Waveform computeWaveform(const QString& audioPath, const WaveformProgress& progress, CancellationToken token = {});

}  // namespace platform::audio
