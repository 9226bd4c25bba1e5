#pragma once
// Versions of a recording as the recording operations make and use them: recording a run (the
// processing job, a re-summary, a session summary, a merge) as the new current version with what
// still stands of the previous one, the version list, one version, restoring and deleting, and
// taking a person's name out of a version.

#include "records/records.h"
#include "store/entities.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace store {
class LibraryStore;
}

namespace library {

// The kinds of version, by who records them.
inline constexpr const char* kTranscriptionVersion = "transcription";      // the processing job
inline constexpr const char* kSummaryVersion = "summary";                  // a recording summarised again
inline constexpr const char* kSessionSummaryVersion = "session_summary";   // the joint summary of a session
inline constexpr const char* kMergeVersion = "merge";                      // recordings merged into one

// Records the recording as it is now as a new version of this type: number one above the highest
// present, the only current one. Without a run, the previous current version's summary run is
// kept when its summaries are still the recording's (and there is one); without context
// references, the previous ones are kept on the same condition. Writes the snapshot file and the
// version column; does not save (the caller saves with its own changes).
void recordSummaryRun(store::LibraryStore& store, store::RecordingEntity& recording, const QString& versionType,
                      const std::optional<records::VersionSummaryRunPayload>& run = std::nullopt,
                      const std::optional<QList<records::SummaryContextReferenceSnapshot>>& contextReferences = std::nullopt);

// The context references a new version records: the given ones, else the previous snapshot's
// when its summaries equal the recording's.
std::optional<QList<records::SummaryContextReferenceSnapshot>> carriedSummaryContextReferences(
    const std::optional<QList<records::SummaryContextReferenceSnapshot>>& given, const records::VersionSnapshotPayload* previous,
    const store::RecordingEntity& recording);

// The audio tracks of the recording's session (the recording alone without one), earliest first.
QList<records::VersionAudioTrackPayload> versionAudioTracks(store::LibraryStore& store, const store::RecordingEntity& recording);

// The recording's versions as listed (snapshots only where they are kept inline), one version with
// its snapshot, or nothing for an unknown recording or version.
QList<records::VersionPayload> versions(store::LibraryStore& store, const QUuid& recordingID);
std::optional<records::VersionPayload> version(store::LibraryStore& store, const QUuid& recordingID, const QUuid& versionID);
// Makes the version current, puts its content back into the recording and saves. False for an
// unknown recording or version and when storing or saving fails.
bool restoreVersion(store::LibraryStore& store, const QUuid& recordingID, const QUuid& versionID);
// Removes a version that is not the current one and saves; false otherwise.
bool deleteVersion(store::LibraryStore& store, const QUuid& recordingID, const QUuid& versionID);


}  // namespace library
