#include "platform/audio/wave_reader.h"

#include "platform/failures.h"

#include "platform/audio/audio_file.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>

namespace platform::audio::wave {

namespace {

constexpr quint16 kTagPcm = 1;
constexpr quint16 kTagFloat = 3;
constexpr quint16 kTagExtensible = 0xFFFE;
// What follows the format tag in the sub-format GUID of an extensible header for PCM and float.
constexpr std::array<unsigned char, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Chunks looked at before "data" is given up on (a real file has a handful).
constexpr int kMaxChunks = 64;
constexpr qint64 kFramesPerRead = 1 << 15;

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }

QString codecNameFor(int bits, bool isFloat) {
    if (isFloat) return bits == 32 ? QStringLiteral("pcm_f32le") : QStringLiteral("pcm_f64le");
    switch (bits) {
    case 8: return QStringLiteral("pcm_u8");
    case 16: return QStringLiteral("pcm_s16le");
    case 24: return QStringLiteral("pcm_s24le");
    default: return QStringLiteral("pcm_s32le");
    }
}

// The sample at `p` as FFmpeg's decoder and converter make it a float: an integer is scaled by
// the power of two of its width (24-bit samples widened to 32 bits first), a double rounded; a
// float is held to full scale as PcmReader holds FFmpeg's.
float sampleAt(const char* p, const Layout& layout) {
    if (layout.isFloat) {
        if (layout.bitsPerSample == 32) return fullScale(qFromLittleEndian<float>(p));
        return fullScale(static_cast<float>(qFromLittleEndian<double>(p)));
    }
    switch (layout.bitsPerSample) {
    case 8: return static_cast<float>(static_cast<unsigned char>(*p) - 0x80) * (1.0f / (1 << 7));
    case 16: return static_cast<float>(qFromLittleEndian<qint16>(p)) * (1.0f / (1 << 15));
    case 24: {
        const auto widened = static_cast<qint32>((static_cast<quint32>(static_cast<unsigned char>(p[0])) << 8) |
                                                 (static_cast<quint32>(static_cast<unsigned char>(p[1])) << 16) |
                                                 (static_cast<quint32>(static_cast<unsigned char>(p[2])) << 24));
        return static_cast<float>(widened) * (1.0f / (1U << 31));
    }
    default: return static_cast<float>(qFromLittleEndian<qint32>(p)) * (1.0f / (1U << 31));
    }
}

}  // namespace

std::optional<Layout> readLayout(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    char riff[12];
    if (file.read(riff, 12) != 12 || !looksLikeWave(QByteArray::fromRawData(riff, 12))) return std::nullopt;

    std::optional<Layout> layout;
    qint64 at = 12;
    for (int chunk = 0; chunk < kMaxChunks && at + 8 <= size; ++chunk) {
        char head[8];
        if (!file.seek(at) || file.read(head, 8) != 8) return std::nullopt;
        const quint32 chunkSize = u32(head + 4);
        const qint64 body = at + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            if (layout || chunkSize < 16 || chunkSize > 1024) return std::nullopt;
            char fmt[1024];
            if (file.read(fmt, chunkSize) != chunkSize) return std::nullopt;
            quint16 tag = u16(fmt);
            if (tag == kTagExtensible) {
                // cbSize, valid bits, channel mask, then the sub-format GUID.
                if (chunkSize < 40 || u16(fmt + 16) < 22 ||
                    std::memcmp(fmt + 26, kGuidTail.data(), kGuidTail.size()) != 0)
                    return std::nullopt;
                tag = u16(fmt + 24);
            }
            Layout found;
            found.channels = u16(fmt + 2);
            found.sampleRate = static_cast<int>(std::min<quint32>(u32(fmt + 4), 0x7FFFFFFF));
            found.bitRate = static_cast<qint64>(u32(fmt + 8)) * 8;
            found.blockAlign = u16(fmt + 12);
            found.bitsPerSample = u16(fmt + 14);
            found.isFloat = tag == kTagFloat;
            const bool known = tag == kTagPcm ? (found.bitsPerSample == 8 || found.bitsPerSample == 16 ||
                                                 found.bitsPerSample == 24 || found.bitsPerSample == 32)
                                              : tag == kTagFloat && (found.bitsPerSample == 32 || found.bitsPerSample == 64);
            // A header outside these is damaged or unusual: FFmpeg reads it, or says why not.
            if (!known || found.channels < 1 || found.channels > kMaxChannels || found.sampleRate < 1 ||
                found.sampleRate > kMaxSampleRate || found.blockAlign != found.channels * found.bitsPerSample / 8)
                return std::nullopt;
            found.codecName = codecNameFor(found.bitsPerSample, found.isFloat);
            layout = found;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!layout) return std::nullopt;
            const qint64 available = size - body;
            const qint64 bytes = chunkSize == 0 || chunkSize == 0xFFFFFFFFu ? available
                                                                            : std::min<qint64>(chunkSize, available);
            layout->dataOffset = body;
            layout->frames = bytes / layout->blockAlign;
            return layout;
        }
        at = body + chunkSize + (chunkSize & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

Expected<Reader> Reader::open(const QString& path, const Layout& layout, qint64 firstFrame, qint64 frameCount,
                              bool mono) {
    Reader reader;
    reader.m_file = std::make_unique<QFile>(path);
    reader.m_layout = layout;
    reader.m_mono = mono;
    reader.m_path = path;
    const qint64 first = std::clamp<qint64>(firstFrame, 0, layout.frames);
    reader.m_remaining = frameCount < 0 ? layout.frames - first : std::min(frameCount, layout.frames - first);
    if (!reader.m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !reader.m_file->seek(layout.dataOffset + first * layout.blockAlign))
        return fail(QStringLiteral("Die Audiodatei %1 kann nicht geöffnet werden: %2")
                        .arg(fileNameInMessages(path), platform::failures::fileText(*reader.m_file)));
    return reader;
}

Expected<qint64> Reader::read(std::vector<float>& out, qint64 maxFrames) {
    qint64 delivered = 0;
    const int channels = m_layout.channels;
    const int width = m_layout.bitsPerSample / 8;
    while (delivered < maxFrames && m_remaining > 0) {
        const qint64 frames = std::min({maxFrames - delivered, m_remaining, kFramesPerRead});
        m_bytes.resize(static_cast<size_t>(frames * m_layout.blockAlign));
        const qint64 got = m_file->read(m_bytes.data(), static_cast<qint64>(m_bytes.size()));
        if (got < 0)
            return fail(QStringLiteral("Die Audiodatei %1 kann nicht gelesen werden: %2")
                            .arg(fileNameInMessages(m_path), platform::failures::fileText(*m_file)));
        const qint64 whole = got / m_layout.blockAlign;
        // A short read is the file's end: it got shorter since it was measured, and what is there
        // (its whole frames) is all there is.
        const bool ended = got < static_cast<qint64>(m_bytes.size());
        const size_t start = out.size();
        out.resize(start + static_cast<size_t>(whole * (m_mono ? 1 : channels)));
        float* to = out.data() + start;
        const char* from = m_bytes.data();
        if (m_mono && channels > 1) {
            // The mean of all channels, as the resampler's mix of them gives it.
            const float share = 1.0f / static_cast<float>(channels);
            for (qint64 i = 0; i < whole; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c, from += width) sum += sampleAt(from, m_layout) * share;
                *to++ = sum;
            }
        } else {
            for (qint64 i = 0, n = whole * channels; i < n; ++i, from += width) *to++ = sampleAt(from, m_layout);
        }
        delivered += whole;
        m_remaining = ended ? 0 : m_remaining - whole;
    }
    return delivered;
}

}  // namespace platform::audio::wave
