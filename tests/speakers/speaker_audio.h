/*
 * Supplies speaker tests with mono float samples, either read from raw data files or synthesised
 * as sine tones, and writes such samples to WAV files. The writer returns the path it was given,
 * so a call can be nested where a path is needed. Failures are recorded as non-fatal test
 * expectations, and the helper still returns.
 */
#pragma once
// Audio files for the speaker tests: tones and the synthesised voices written as WAV files.

#include "common/wav_writer.h"
#include "platform/audio/audio_file.h"

#include <QFile>
#include <QString>
#include <QVector>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace speaker_audio {

inline QVector<float> samplesOf(const char* name) {
    QFile f(QStringLiteral(QBC_SPEAKER_TEST_DATA "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QByteArray bytes = f.readAll();
    // Division drops trailing bytes that do not fill a float, which keeps the copy within bounds.
    // An empty read gives an empty vector.
    QVector<float> v(bytes.size() / static_cast<qsizetype>(sizeof(float)));
    std::memcpy(v.data(), bytes.constData(), static_cast<size_t>(v.size()) * sizeof(float));
    return v;
}

// A stretch of a sine tone (frequency 0: silence).
struct Piece {
    double frequency;
    double seconds;
};

inline std::vector<float> tones(const std::vector<Piece>& pieces, int rate = 16000) {
    std::vector<float> out;
    for (const Piece& p : pieces) {
        // Rounds instead of truncating, so a product just below a whole number loses no sample; 30
        // s at 16000 gives 480000.
        const auto n = static_cast<size_t>(std::llround(p.seconds * rate));
        for (size_t i = 0; i < n; ++i)
            out.push_back(p.frequency > 0 ? 0.4f * static_cast<float>(std::sin(2 * M_PI * p.frequency * double(i) / rate)) : 0.0f);
    }
    return out;
}

inline QString writeWav(const QString& path, const std::vector<float>& mono, int rate = 16000, int channels = 1) {
    std::vector<float> interleaved;
    interleaved.reserve(mono.size() * static_cast<size_t>(channels));
    for (float v : mono)
        for (int c = 0; c < channels; ++c) interleaved.push_back(v);
    EXPECT_TRUE(testing_support::writeWav(path, interleaved, rate, channels));
    return path;
}

inline QString writeWav(const QString& path, const QVector<float>& mono) { return writeWav(path, std::vector<float>(mono.begin(), mono.end())); }

}  // namespace speaker_audio
