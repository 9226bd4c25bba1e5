/*
 * Builds the whole file in memory, a 44-byte header followed by the samples, and writes it in one
 * call, so refused input never touches the disk.
 */
#include "common/wav_writer.h"

#include "platform/files.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace testing_support {

platform::Status writeWav(const QString& path, const std::vector<float>& interleaved, int sampleRate, int channels) {
    using platform::fail;
    // The channel check comes before the modulo, which would otherwise divide by zero. No samples
    // at all pass and give a header-only file.
    if (sampleRate <= 0 || channels <= 0 || interleaved.size() % static_cast<size_t>(channels) != 0)
        return fail(QStringLiteral("Ungültige Audiodaten für %1.").arg(QFileInfo(path).fileName()));
    const quint64 dataBytes = interleaved.size() * 2;
    // The RIFF size field below holds 36 + dataBytes and must fit in 32 bits.
    if (dataBytes > 0xFFFFFFFFull - 36) return fail(QStringLiteral("Die Audiodaten sind zu groß für WAV."));
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(44 + dataBytes));
    // Lowest byte first on any host: 44100 (0xAC44) becomes 44 AC 00 00.
    auto u32 = [&bytes](quint32 v) {
        for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&bytes](quint16 v) {
        bytes.append(static_cast<char>(v & 0xFF));
        bytes.append(static_cast<char>(v >> 8));
    };
    bytes.append("RIFF");
    u32(static_cast<quint32>(36 + dataBytes));
    bytes.append("WAVEfmt ");
    u32(16);
    u16(1);  // integer PCM
    u16(static_cast<quint16>(channels));
    u32(static_cast<quint32>(sampleRate));
    u32(static_cast<quint32>(sampleRate * channels * 2));
    u16(static_cast<quint16>(channels * 2));
    u16(16);
    bytes.append("data");
    u32(static_cast<quint32>(dataBytes));
    for (float f : interleaved) {
        // NaN would pass through clamp; it and the infinities become silence.
        const float clipped = std::isfinite(f) ? std::clamp(f, -1.0f, 1.0f) : 0.0f;
        // Scaling is symmetric: -1 gives -32767, never -32768.
        const auto v = static_cast<qint16>(std::lrint(clipped * 32767.0f));
        u16(static_cast<quint16>(v));
    }
    return platform::files::writeAtomically(path, bytes, 0600);
}

}  // namespace testing_support
