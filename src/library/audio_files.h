#pragma once
// The audio files of recordings: the active file, all files of the library, and their removal
// (at once, when a recording is destroyed, and after processing).

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

// The existing active audio file (a regular file in the recordings folder), or nothing.
std::optional<QString> audioFilePath(store::LibraryStore& store, const QUuid& recordingID);
std::optional<QUuid> activeAudioVersionID(store::LibraryStore& store, const QUuid& recordingID);
// Usable names of the active audio and of every stored version, sorted; none once removed
// (unless `ignoringRemoval`).
QStringList recordingAudioFileNames(const store::RecordingEntity& recording, bool ignoringRemoval = false);
// Every existing audio file of the library, each once, sorted by path.
QStringList allAudioFiles(store::LibraryStore& store);
// Removes the recording's audio files and marks its audio removed; does not save. A file that
// another recording still names stays. Stops at the first failed removal, changing no property.
platform::Status deleteAudioFiles(store::LibraryStore& store, store::RecordingEntity& recording);
bool hasTranscriptText(const store::RecordingEntity& recording);
// Marks the recording's audio for removal after processing and removes it at once when its
// processing has completed with a transcript. Fails with the code "not_found" for an unknown id,
// and with the reason when the removal or the save fails.
platform::Status cleanUpAudio(store::LibraryStore& store, const QUuid& recordingID);
platform::Expected<qint64> cleanUpAudioOfCompletedRecordings(store::LibraryStore& store);
// Size in bytes of the item at `path` (not following a link); 0 when it cannot be read.
qint64 fileSize(const QString& path);

}  // namespace library
