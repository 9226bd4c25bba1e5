#pragma once
// Audio files and videos that the user picks become new recordings: the sound is written into the
// recordings folder as "<ID>.m4a", a recording of its own session is saved with the import's
// settings (source "imported", kind "general", the lists "Eingang" and "Ungeöffnet", the default
// transcription models with automatic language detection) and queued for processing. The picked
// file is never changed. After any failure neither the audio file nor a recording is left.

#include "platform/result.h"
#include "records/records.h"

#include <QCoroTask>
#include <QString>

namespace store {
class LibraryStore;
}

namespace importing {

// An audio file; the recording carries no tag.
QCoro::Task<platform::Expected<records::RecordingPayload>> registerImportedAudio(store::LibraryStore& store, QString file);
// A video's sound; the recording carries the tag "video".
QCoro::Task<platform::Expected<records::RecordingPayload>> registerExtractedAudio(store::LibraryStore& store, QString file);

// The title of an imported file: its name without the last extension ("a.b.mp4" gives "a.b"; a
// name whose only dot leads it stays whole).
QString importedTitle(const QString& file);

}  // namespace importing
