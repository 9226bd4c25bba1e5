/*
 * Builds and stores the version history of a recording. A new version starts from the stored list
 * with its snapshots: the current one supplies what still holds, then a fresh snapshot is taken
 * from the entity and the store, and the whole list is handed back to the store. What is carried
 * over depends on whether the summaries are unchanged. The remaining functions pass listing,
 * lookup, restoring and deleting straight to the store by id.
 */
#include "library/versions.h"

#include "records/columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/text.h"
#include "platform/uuid.h"

using store::LibraryStore;
using store::RecordingEntity;

using records::SummaryContextReferenceSnapshot;
using records::VersionPayload;
using records::VersionSnapshotPayload;

namespace library {

namespace {

using records::columns::decodeOrEmpty;

// Both texts have to match: a run or references describe the summaries they came from, so a change
// to either one ends the carrying over. The title is not compared, so renaming a recording keeps
// its references.
bool summariesStand(const VersionSnapshotPayload& previous, const RecordingEntity& r) {
    return coding::valueEqual(previous.summary.shortSummary, r.summary()) &&
           coding::valueEqual(previous.summary.detailedSummary, r.detailedSummary());
}

// The result points into the given list, so it holds only while that list is neither changed nor
// destroyed. Null means no current version or one without a snapshot.
const VersionSnapshotPayload* previousSnapshot(const QList<VersionPayload>& versions) {
    const VersionPayload* current = records::versions::currentVersion(versions);
    return current && current->snapshot ? &*current->snapshot : nullptr;
}

// Reads the entity as it is in memory, so unsaved changes of the caller go into the snapshot; only
// context documents and the other tracks of the session come from the store.
VersionSnapshotPayload snapshotOf(LibraryStore& store, const RecordingEntity& r, const std::optional<records::VersionSummaryRunPayload>& run,
                                  const std::optional<QList<SummaryContextReferenceSnapshot>>& references) {
    VersionSnapshotPayload s;
    const auto transcripts = decodeOrEmpty<QList<records::TranscriptPayload>>(r.transcriptsJSON());
    const auto segments = decodeOrEmpty<QList<records::TranscriptSegmentPayload>>(r.segmentsJSON());
    s.transcripts = records::versions::snapshotTranscripts(transcripts, segments);
    s.summary.title = r.title();
    s.summary.shortSummary = r.summary();
    s.summary.detailedSummary = r.detailedSummary();
    s.summary.summaryOutputLanguage = r.summaryOutputLanguage();
    s.summary.summaryBlockSources = decodeOrEmpty<QList<records::SummaryBlockProvenance>>(r.summaryBlockSourcesJSON());
    // This column holds a map rather than a list, hence the empty object as the second argument.
    s.speakerNames = records::columns::decodeColumn<QMap<QString, QString>>(r.speakerNamesJSON(), "{}");
    s.contextDocuments = store.contextDocuments(r.id());
    s.markerTopics = decodeOrEmpty<QList<records::MarkerTopicPayload>>(r.markerTopicsJSON());
    s.actionItems = decodeOrEmpty<QList<records::ActionItemPayload>>(r.actionItemsJSON());
    s.processingRunID = r.processingRunID();
    s.processingStartedAt = r.processingStartedAt();
    s.processingEndedAt = r.processingEndedAt();
    const QList<records::ProcessingLogEntry> log = store::processingLog(r);
    s.processingLog = log;
    // Needs the transcripts filled in above, because their keys name the models whose runs are
    // looked up in the log.
    s.transcriptionRuns = records::versions::transcriptionRuns(
        s.transcripts.keys(), decodeOrEmpty<QList<records::TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON()), log);
    s.primaryTranscriptionModel = r.primaryTranscriptionModel();
    records::versions::applySummaryRun(s, run);
    s.audioTracks = versionAudioTracks(store, r);
    s.summaryContextReferences = references;
    return s;
}

// A deletion flag that was never set counts as not deleted.
records::versions::TrackSource trackSource(const RecordingEntity& t) {
    return {t.id(), t.source(), t.startedAt(), t.endedAt(), t.activeAudioVersionID(),
            decodeOrEmpty<QList<records::StoredAudioVersion>>(t.audioVersionsJSON()), t.audioPermanentlyDeleted().value_or(false)};
}

}  // namespace

std::optional<QList<SummaryContextReferenceSnapshot>> carriedSummaryContextReferences(
    const std::optional<QList<SummaryContextReferenceSnapshot>>& given, const VersionSnapshotPayload* previous, const RecordingEntity& r) {
    // An empty list counts as given: it records that no references were used, and the previous
    // ones are not carried over.
    if (given) return given;
    if (!previous || !summariesStand(*previous, r)) return std::nullopt;
    return previous->summaryContextReferences;
}

QList<records::VersionAudioTrackPayload> versionAudioTracks(LibraryStore& store, const RecordingEntity& recording) {
    QList<records::versions::TrackSource> tracks;
    const QList<RecordingEntity> session = store.sessionRecordings(recording.id());
    for (const RecordingEntity& t : session) {
        // The caller's entity may hold changes the fetched row does not show yet.
        tracks.append(trackSource(t.id() == recording.id() ? recording : t));
    }
    // A recording the store returns no session rows for still gets its own track into the version.
    if (tracks.isEmpty()) tracks.append(trackSource(recording));
    return records::versions::audioTracks(tracks);
}

void recordSummaryRun(LibraryStore& store, RecordingEntity& recording, const QString& versionType,
                      const std::optional<records::VersionSummaryRunPayload>& run,
                      const std::optional<QList<SummaryContextReferenceSnapshot>>& contextReferences) {
    // Snapshots are loaded here because the previous one is compared below and the same list is
    // stored again at the end.
    QList<VersionPayload> list = store.versionsWithSnapshots(recording.id());
    const VersionSnapshotPayload* previous = previousSnapshot(list);
    // A run passed in wins; otherwise one is looked for in the current version, so this has to
    // happen before the flags are cleared below.
    const auto effectiveRun =
        run ? run : records::versions::summaryRunFromCurrentVersion(list, recording.summary(), recording.detailedSummary());
    const auto references = carriedSummaryContextReferences(contextReferences, previous, recording);

    VersionPayload added;
    added.id = platform::uuid::make();
    added.versionNumber = records::versions::nextVersionNumber(list);
    added.versionType = versionType;
    added.createdAt = platform::dates::now();
    added.isCurrent = true;
    added.title = recording.title();
    added.snapshot = snapshotOf(store, recording, effectiveRun, references);

    // Clearing every flag before appending leaves the new version as the only current one. From
    // here on the pointer to the previous snapshot must not be used, since the list changes.
    for (auto& v : list) v.isCurrent = false;
    list.append(std::move(added));
    // A failure is only logged and the caller is not told, so its own work on the recording goes
    // on without the new version.
    if (auto stored = store.storeVersions(recording, list); !stored) {
        qCWarning(lcLibrary) << "version of the run not stored:" << stored.errorMessage();
    }
}

QList<VersionPayload> versions(LibraryStore& store, const QUuid& recordingID) { return store.versions(recordingID); }

std::optional<VersionPayload> version(LibraryStore& store, const QUuid& recordingID, const QUuid& versionID) {
    return store.version(recordingID, versionID);
}

// Works by id and saves within the store, unlike recordSummaryRun, which changes the caller's
// entity and leaves saving to it.
bool restoreVersion(LibraryStore& store, const QUuid& recordingID, const QUuid& versionID) {
    return store.restoreVersion(recordingID, versionID);
}

bool deleteVersion(LibraryStore& store, const QUuid& recordingID, const QUuid& versionID) {
    return store.deleteVersion(recordingID, versionID);
}

}  // namespace library
