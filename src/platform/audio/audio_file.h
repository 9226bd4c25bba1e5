#pragma once
// Audio files on disk: what a file holds (duration, rate, channels, codec, container) and its
// samples as float PCM at a chosen rate, read through FFmpeg (plain WAV files are measured, and
// read at their own rate, without it: wave_reader.h). Decoding is a streaming reader so long files
// never have to be held whole; decodePcm is the one-call form for a range.
// Encoders (m4a/AAC, WAV) live beside this in their own headers and reuse the FFmpeg helpers.

#include "platform/result.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace platform::audio {

struct AudioInfo {
    double durationSeconds = 0;  // 0 when the container does not tell and no packet carries time
    int sampleRate = 0;
    int channels = 0;
    QString codecName;   // FFmpeg codec name: "aac", "pcm_s16le", "mp3", "opus", ...
    QString formatName;  // FFmpeg container name: "wav", "mov,mp4,m4a,3gp,3g2,mj2", "mp3", ...
    qint64 bitRate = 0;  // bits per second; 0 when unknown
};

// The code (Error::code) of a failure because FFmpeg, which reads and writes the audio files here,
// cannot be opened on this computer; the message names the missing library.
inline constexpr const char* kAudioUnavailable = "audio.unavailable";

// Opens FFmpeg if that has not happened yet; every call below does so itself. It loads some
// hundred libraries the first time: a caller on the main thread runs it on the work pool first.
Status openAudioLibraries();
// Whether that has happened (then openAudioLibraries answers at once, with the same result).
bool audioLibrariesTried();

// Opens the file, reads its header and the first packets of its best audio stream. Reports the
// header's figures as they are, plausible or not (see checkPlausibleFormat).
Expected<AudioInfo> probe(const QString& path);
// The same through FFmpeg for every file, plain WAV files included: what probe falls back to.
Expected<AudioInfo> probeWithFfmpeg(const QString& path);

// The widest formats audio uses; a header beyond them is damaged.
inline constexpr int kMaxSampleRate = 768000;
inline constexpr int kMaxChannels = 32;

// How a message names an audio file: by its own name, without the folders it lies in. Messages
// are stored with what they are about and reach the phone; a recording's file is named by the
// recording's id, and no message tells where this computer keeps its files.
QString fileNameInMessages(const QString& path);

// Refuses a sample rate or channel count outside 1..kMaxSampleRate and 1..kMaxChannels, with a
// message naming the file. Decoding believes the header: resampling from a rate a damaged header
// claims costs time and memory in proportion to that rate (a 44-byte file can ask for gigabytes),
// so PcmReader and extractAudioToM4A check here before they decode anything.
Status checkPlausibleFormat(const QString& path, int sampleRate, int channels);

// A sample held to full scale [-1, 1]; one that is not a number becomes silence. Float files
// can hold anything, and neither the encoder nor the speech engines cope with far more.
inline float fullScale(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v == v ? v : 0.0f;
}

// Decodes `path` from `startSeconds` on, for `durationSeconds` (to the end when absent), resampled
// to `targetSampleRate` and either down-mixed to one channel or kept with the file's channel
// count. Interleaved floats in [-1, 1]. A file whose format checkPlausibleFormat refuses fails
// with its message. Seeking is sample-accurate: the decoder starts at the
// packet before the start and the samples before it are dropped. A start at or past the end gives
// an empty result.
Expected<std::vector<float>> decodePcm(const QString& path, double startSeconds, std::optional<double> durationSeconds,
                                       int targetSampleRate, bool mono);

// The streaming form of decodePcm.
class PcmReader {
public:
    static Expected<std::unique_ptr<PcmReader>> open(const QString& path, double startSeconds,
                                                     std::optional<double> durationSeconds, int targetSampleRate,
                                                     bool mono);
    // The same through FFmpeg for every file: what open falls back to for all but a plain WAV
    // file read at its own rate. Both give the same frames of such a file.
    static Expected<std::unique_ptr<PcmReader>> openWithFfmpeg(const QString& path, double startSeconds,
                                                               std::optional<double> durationSeconds,
                                                               int targetSampleRate, bool mono);
    ~PcmReader();
    PcmReader(const PcmReader&) = delete;
    PcmReader& operator=(const PcmReader&) = delete;

    int channels() const;  // of the output: 1 when mono was asked

    // Appends up to `maxFrames` frames (a frame is one sample of every channel) to `out`.
    // Returns the number of frames appended; 0 means the range has been read to its end.
    Expected<qint64> read(std::vector<float>& out, qint64 maxFrames);

private:
    struct State;
    explicit PcmReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// True when the first bytes are a RIFF/WAVE header ("RIFF", 4 bytes of size, "WAVE").
bool looksLikeWave(const QByteArray& head);

}  // namespace platform::audio
