#pragma once
// The audio versions of a recording: the original and every replacement, one of them active.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QUuid>
#include <optional>

class LibraryStore;

namespace library {

platform::Expected<QList<StoredAudioVersion>> ensureAudioVersions(LibraryStore& store, RecordingEntity& recording);
AudioVersionPayload audioVersionPayload(const StoredAudioVersion& version, const RecordingEntity& recording);
std::optional<QList<AudioVersionPayload>> audioVersions(LibraryStore& store, const QUuid& recordingID);
// With `takeFile`, a `file` in the recordings folder (one an upload staged there) becomes the new
// version's file by rename instead of being copied; when it is not taken the caller removes it.
platform::Expected<AudioVersionPayload> replaceAudio(LibraryStore& store, const QUuid& recordingID, const QString& file,
                                                     const QDateTime& startedAt, const QList<MarkerPayload>& markers,
                                                     double durationSeconds, bool takeFile = false);
platform::Expected<AudioVersionPayload> replaceAudioWithData(LibraryStore& store, const QUuid& recordingID, const QByteArray& audio,
                                                             const QDateTime& startedAt, const QList<MarkerPayload>& markers,
                                                             double durationSeconds);
platform::Expected<AudioVersionPayload> activateAudioVersion(LibraryStore& store, const QUuid& recordingID, const QUuid& versionID);

}  // namespace library
