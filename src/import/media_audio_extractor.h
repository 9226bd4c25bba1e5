#pragma once
// The sound of an audio or video file as an M4A file, for the imports. Runs the extraction on the
// work pool and fails with the import's own German texts, each under its own error code:
//   "noAudioTrack"       "Die Datei enthält keine Audiospur."
//   "exportUnavailable"  "Das Audioformat kann auf diesem Gerät nicht extrahiert werden."
//   "exportFailed"       "Die Audiospur konnte nicht als M4A gespeichert werden: " and the reason
// The target must not exist; a failed call leaves nothing there.

#include "platform/result.h"

#include <QCoroTask>
#include <QString>

namespace importing {

inline constexpr const char* kNoAudioTrack = "noAudioTrack";
inline constexpr const char* kExportUnavailable = "exportUnavailable";
inline constexpr const char* kExportFailed = "exportFailed";

// The duration of the source in seconds, as its container reports it.
QCoro::Task<platform::Expected<double>> exportM4A(QString source, QString target);

// The same, blocking (for the work pool and the benchmark).
platform::Expected<double> exportM4ABlocking(const QString& source, const QString& target);

}  // namespace importing
