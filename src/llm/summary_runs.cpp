#include "llm/summary_runs.h"

#include "records/columns.h"
#include "store/library_store.h"
#include "store/processing_state.h"

#include "platform/dates.h"
#include "platform/logging.h"
#include "platform/uuid.h"

namespace llm {

namespace {

using records::columns::decodeOrEmpty;

VersionSnapshotPayload snapshotOf(LibraryStore& store, const RecordingEntity& r, const VersionSummaryRunPayload& run,
                                  const QList<SummaryContextReferenceSnapshot>& contextSnapshots) {
    VersionSnapshotPayload s;
    const auto transcripts = decodeOrEmpty<QList<TranscriptPayload>>(r.transcriptsJSON());
    const auto segments = decodeOrEmpty<QList<TranscriptSegmentPayload>>(r.segmentsJSON());
    s.transcripts = records::versions::snapshotTranscripts(transcripts, segments);
    s.summary.title = r.title();
    s.summary.shortSummary = r.summary();
    s.summary.detailedSummary = r.detailedSummary();
    s.summary.summaryOutputLanguage = r.summaryOutputLanguage();
    s.summary.summaryBlockSources = decodeOrEmpty<QList<SummaryBlockProvenance>>(r.summaryBlockSourcesJSON());
    s.speakerNames = records::columns::decodeColumn<QMap<QString, QString>>(r.speakerNamesJSON(), "{}");
    s.contextDocuments = store.contextDocuments(r.id());
    s.markerTopics = decodeOrEmpty<QList<MarkerTopicPayload>>(r.markerTopicsJSON());
    s.actionItems = decodeOrEmpty<QList<ActionItemPayload>>(r.actionItemsJSON());
    s.processingRunID = r.processingRunID();
    s.processingStartedAt = r.processingStartedAt();
    s.processingEndedAt = r.processingEndedAt();
    const QList<ProcessingLogEntry> log = store::processingLog(r);
    s.processingLog = log;
    s.transcriptionRuns = records::versions::transcriptionRuns(
        s.transcripts.keys(), decodeOrEmpty<QList<TranscriptionModelSelectionPayload>>(r.transcriptionModelsJSON()), log);
    s.primaryTranscriptionModel = r.primaryTranscriptionModel();
    records::versions::applySummaryRun(s, run);

    QList<records::versions::TrackSource> tracks;
    for (const RecordingEntity& t : store.sessionRecordings(r.id())) {
        tracks.append({t.id(), t.source(), t.startedAt(), t.endedAt(), t.activeAudioVersionID(),
                       decodeOrEmpty<QList<StoredAudioVersion>>(t.audioVersionsJSON()), t.audioPermanentlyDeleted().value_or(false)});
    }
    s.audioTracks = records::versions::audioTracks(tracks);
    s.summaryContextReferences = contextSnapshots;
    return s;
}

}  // namespace

void beginSummaryRun(LibraryStore& store, RecordingEntity& recording, const QString& phase, const QString& message) {
    const QDateTime now = platform::dates::now();
    recording.setProcessingRunID(platform::uuid::make());
    recording.setProcessingStartedAt(now);
    recording.setProcessingEndedAt(std::nullopt);
    const QList<ProcessingLogEntry> log{store::processingLogEntry(now, phase, message, QStringLiteral("info"))};
    (void)LibraryStore::writeJSONColumn(recording, &RecordingEntity::setProcessingLogJSON, LibraryStore::encodeProcessingLogJSON(log));
    if (auto saved = store.save(); !saved) qCWarning(lcLlm) << "summary run not saved at its start:" << saved.errorMessage();
}

void appendSummaryLogEntry(LibraryStore& store, RecordingEntity& recording, ProcessingLogEntry entry) {
    entry.id = platform::uuid::make();
    entry.timestamp = platform::dates::now();
    store::appendProcessingLogEntry(recording, entry);
    if (auto saved = store.save(); !saved) qCWarning(lcLlm) << "summary log entry not saved:" << saved.errorMessage();
}

void recordSummaryRun(LibraryStore& store, RecordingEntity& recording, const QString& versionType, const VersionSummaryRunPayload& run,
                      const QList<SummaryContextReferenceSnapshot>& contextSnapshots) {
    QList<VersionPayload> versions = store.versionsWithSnapshots(recording.id());
    const qint64 number = records::versions::nextVersionNumber(versions);
    for (auto& v : versions) v.isCurrent = false;
    VersionPayload version;
    version.id = platform::uuid::make();
    version.versionNumber = number;
    version.versionType = versionType;
    version.createdAt = platform::dates::now();
    version.isCurrent = true;
    version.title = recording.title();
    version.snapshot = snapshotOf(store, recording, run, contextSnapshots);
    versions.append(version);
    if (auto stored = store.storeVersions(recording, versions); !stored) qCWarning(lcLlm) << "summary version not stored:" << stored.errorMessage();
}

}  // namespace llm
