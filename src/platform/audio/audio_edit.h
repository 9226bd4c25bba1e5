#pragma once
// Writes an edited copy of an audio file: everything from a range's start on, everything up to
// its end, or everything but the range. The kept ranges are decoded and encoded once into a
// plain M4A (AAC); the source is never changed. A source with more than two channels is mixed
// down to stereo. Only the file's first audio stream is carried into the result.

#include "platform/result.h"

#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace platform::audio {

enum class AudioEditOperation { trimBefore, trimAfter, removeSelection };

struct AudioEditSelection {
    double start = 0;
    double end = 0;
    AudioEditOperation operation = AudioEditOperation::trimBefore;
    bool operator==(const AudioEditSelection&) const = default;
};

// Error codes of the edit (Error::code); the messages are the ones shown to the user.
inline constexpr const char* kAudioEditInvalidRange = "invalidRange";
inline constexpr const char* kAudioEditNoAudioTrack = "noAudioTrack";
inline constexpr const char* kAudioEditExportFailed = "exportFailed";
QString audioEditInvalidRangeText();    // "Der markierte Bereich ist ungültig oder zu kurz."
QString audioEditNoAudioTrackText();    // "Die Aufnahme enthält keine bearbeitbare Audiospur."

inline constexpr double kAudioEditMinimumLength = 0.25;

// Whether the range may be edited in a file of `duration` seconds: all finite, 0 <= start,
// end <= duration, end - start >= 0.25.
bool audioEditRangeIsValid(double duration, double start, double end);

// The kept ranges as (start, length) pairs in 1/600 s ticks, each only when it is longer than 0.
std::vector<std::pair<qint64, qint64>> audioEditKeptRanges(double duration, double start, double end,
                                                           AudioEditOperation operation);

// Blocking (run it on the work pool). Returns the kept duration in seconds, the sum of the kept
// ranges. An existing file at `outputPath` is replaced only after every check has passed.
Expected<double> exportAudioEdit(const QString& sourcePath, double start, double end, AudioEditOperation operation,
                                 const QString& outputPath);

}  // namespace platform::audio
