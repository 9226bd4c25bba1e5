#pragma once
// Plain PCM WAV files read without FFmpeg. Opening FFmpeg maps some hundred libraries (tens of
// megabytes of the process's memory, and time on the first use); a WAV file of integer or float
// samples needs none of that to be measured, and none to be read at its own rate. audio_file.cpp
// reads such files here and hands everything else (other containers, other codecs, damaged or
// unusual headers, and any resampling) to FFmpeg, which also words what is wrong with a file.

#include "platform/result.h"

#include <QFile>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace platform::audio::wave {

struct Layout {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;  // of the container: 8, 16, 24 or 32 for integers, 32 or 64 for floats
    bool isFloat = false;
    int blockAlign = 0;       // bytes of one frame
    qint64 dataOffset = 0;    // where the first frame starts in the file
    qint64 frames = 0;        // whole frames in the file's data
    qint64 bitRate = 0;       // the header's byte rate in bits, as FFmpeg reports it
    QString codecName;        // as FFmpeg names the codec ("pcm_s16le", "pcm_f32le", ...)
};

// The layout of `path` when it is a RIFF/WAVE file this reader can convert itself: a "fmt "
// chunk of integer or float PCM (or its extensible form) with a rate and channel count inside
// the plausible ones, before a "data" chunk. Nothing otherwise, also for a file that cannot be
// opened or read. A data chunk of size 0 or 0xFFFFFFFF (a writer that never came back to fill it
// in) runs to the end of the file, as one longer than the file does; a partial frame at its end
// is not read.
std::optional<Layout> readLayout(const QString& path);

// Reads frames of such a file as floats in the scale FFmpeg's conversion gives them: interleaved,
// or as the mean of the channels when `mono`.
class Reader {
public:
    // The frames [firstFrame, firstFrame + frameCount) of the file, cut at its end; a negative
    // count reads to the end.
    static Expected<Reader> open(const QString& path, const Layout& layout, qint64 firstFrame, qint64 frameCount,
                                 bool mono);

    int channels() const { return m_mono ? 1 : m_layout.channels; }

    // Appends up to `maxFrames` frames to `out`; the number appended, 0 at the end of the range.
    Expected<qint64> read(std::vector<float>& out, qint64 maxFrames);

    Reader(Reader&&) = default;
    Reader& operator=(Reader&&) = default;

private:
    Reader() = default;
    std::unique_ptr<QFile> m_file;
    Layout m_layout;
    bool m_mono = false;
    qint64 m_remaining = 0;
    QString m_path;
    std::vector<char> m_bytes;
};

}  // namespace platform::audio::wave
