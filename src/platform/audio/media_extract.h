#pragma once
// The sound of any media file FFmpeg opens, written as an audio-only M4A file: the best audio
// stream of the file, its AAC packets copied unchanged when it already is AAC, anything else
// decoded and encoded once by AacWriter (AAC-LC, 44,100 Hz, mono for a mono source, else stereo).
//
// The stream's sample rate and channel count must pass checkPlausibleFormat (audio_file.h) and
// the container must report a finite duration above zero before anything is written. The
// duration returned is the container's for copied packets and the decoded length for encoded
// sound. The target is created exclusively: an existing file there is never replaced. A failure
// after the target was created removes it again, so a failed call leaves nothing behind.

#include "platform/result.h"

#include <QString>

namespace platform::audio {

struct ExtractionFailure {
    enum class Kind {
        noAudioStream,        // the file holds no audio stream
        invalidDuration,      // the container reports no finite duration above zero
        encoderUnavailable,   // this FFmpeg has no "aac" encoder or "ipod" muxer
        unavailable,          // FFmpeg cannot be opened (the message names the missing library)
        failed,               // unreadable file, implausible format, existing target, decoder or encoder failure
    };
    Kind kind = Kind::failed;
    QString message;  // FFmpeg's (or the system's) text for `failed`
};

// How the sound reached the file.
enum class ExtractionMode { copied, encoded };

struct ExtractionResult {
    double durationSeconds = 0;
    ExtractionMode mode = ExtractionMode::encoded;
};

// Blocking; runs on any thread.
Expected<ExtractionResult, ExtractionFailure> extractAudioToM4A(const QString& source, const QString& target);

}  // namespace platform::audio
