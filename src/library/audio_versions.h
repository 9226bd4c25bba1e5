#pragma once
// The audio versions of a recording: the original and every replacement, one of them active.

#include "platform/result.h"
#include "records/records.h"
#include "store/entities.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

// The lengths, by file name, of the audio files whose versions do not know their length yet (a
// version made from a recording without an end): nothing for a file that cannot be read.
using MeasuredDurations = QHash<QString, std::optional<double>>;
// Measures those of one recording on the work pool, so the audio library is never opened on the
// caller's thread. The functions below take the result; without one they measure where they run.
QCoro::Task<MeasuredDurations> measureUnknownDurations(store::LibraryStore& store, QUuid recordingID);

platform::Expected<QList<records::StoredAudioVersion>> ensureAudioVersions(store::LibraryStore& store, store::RecordingEntity& recording,
                                                                  const MeasuredDurations* measured = nullptr);
records::AudioVersionPayload audioVersionPayload(const records::StoredAudioVersion& version, const store::RecordingEntity& recording);
std::optional<QList<records::AudioVersionPayload>> audioVersions(store::LibraryStore& store, const QUuid& recordingID,
                                                        const MeasuredDurations* measured = nullptr);
// With `takeFile`, a `file` in the recordings folder (one an upload staged there) becomes the new
// version's file by rename instead of being copied; when it is not taken the caller removes it.
platform::Expected<records::AudioVersionPayload> replaceAudio(store::LibraryStore& store, const QUuid& recordingID, const QString& file,
                                                     const QDateTime& startedAt, const QList<records::MarkerPayload>& markers,
                                                     double durationSeconds, bool takeFile = false,
                                                     const MeasuredDurations* measured = nullptr);
platform::Expected<records::AudioVersionPayload> replaceAudioWithData(store::LibraryStore& store, const QUuid& recordingID, const QByteArray& audio,
                                                             const QDateTime& startedAt, const QList<records::MarkerPayload>& markers,
                                                             double durationSeconds, const MeasuredDurations* measured = nullptr);
platform::Expected<records::AudioVersionPayload> activateAudioVersion(store::LibraryStore& store, const QUuid& recordingID, const QUuid& versionID,
                                                             const MeasuredDurations* measured = nullptr);

}  // namespace library
