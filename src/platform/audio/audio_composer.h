#pragma once
// Lays audio files out on one new time line and encodes the result once: every input starts at
// its own position (in seconds), the stretches between inputs are silence, inputs that overlap
// are mixed. Each input is decoded through the streaming PcmReader and resampled to 44,100 Hz;
// the output is AAC-LC in M4A (the AacWriter), mono when every input is mono, else stereo, at
// 64 kbit/s per channel. Memory does not grow with the length of the inputs.
//
// Packets are never joined by stream copy: the encoder priming of every input would leave a gap
// at each joint. Blocking; run it on the work pool.
//
// The output is written under a hidden partial name beside the target and moved to the target
// only when it is complete, never replacing anything there; a failed run leaves neither file.

#include "platform/result.h"

#include <QList>
#include <QString>

namespace platform::audio {

struct AudioPlacement {
    QString path;
    double positionSeconds = 0;  // where the input's first sample lands; negative counts as 0
};

struct ComposedAudio {
    qint64 frames = 0;
    int sampleRate = 44100;
    int channels = 1;
    double seconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0; }
};

class AudioComposer {
public:
    // Error codes of compose().
    static constexpr const char* kNoEncoder = "audio.noEncoder";    // FFmpeg has no "aac" encoder
    // kAudioUnavailable (audio_file.h): FFmpeg cannot be opened
    static constexpr const char* kDecodeFailed = "audio.decode";    // an input could not be read
    static constexpr const char* kEncodeFailed = "audio.encode";    // the encoder or muxer failed
    static constexpr const char* kFileSystem = "audio.fileSystem";  // creating or moving the file failed

    static constexpr int kSampleRate = 44100;
    static constexpr int kBitRatePerChannel = 64000;

    // Whether FFmpeg offers the "aac" encoder.
    static bool encoderAvailable();

    // Composes `placements` into `targetPath`. Fails when there is nothing to write (no input
    // frame), when an input cannot be opened or decoded, when encoding fails, or when a file
    // already exists at `targetPath`.
    static Expected<ComposedAudio> compose(const QList<AudioPlacement>& placements, const QString& targetPath);

    // The hidden partial name compose() writes before the move: "." + target name + "." + a new
    // UUID + ".partial.m4a", in the target's folder.
    static QString partialPathFor(const QString& targetPath);
};

}  // namespace platform::audio
