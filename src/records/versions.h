#pragma once
// Versions of a recording: frozen copies of its results with the runs and tracks behind them.

#include "platform/coding_fields.h"
#include "records/action_items.h"
#include "records/activity.h"
#include "records/audio.h"
#include "records/json_value.h"
#include "records/summary_context.h"
#include "records/summary_sources.h"
#include "records/transcript.h"
#include "records/transcription_models.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>
#include <optional>

namespace records {

// One frozen segment: the live segment without its model. Times are read under
// "startSeconds"/"endSeconds", else "start"/"end", and written under the first pair only.
struct VersionTranscriptSegmentPayload {
    double startSeconds = 0;
    std::optional<double> endSeconds;
    QString text;
    std::optional<QString> speaker;
    std::optional<QString> manualSpeakerName;

    static constexpr auto codingFields() {
        using S = VersionTranscriptSegmentPayload;
        return std::tuple{coding::field("startSeconds", &S::startSeconds), coding::field("endSeconds", &S::endSeconds),
                          coding::field("text", &S::text), coding::field("speaker", &S::speaker),
                          coding::field("manualSpeakerName", &S::manualSpeakerName)};
    }
    bool operator==(const VersionTranscriptSegmentPayload& o) const { return coding::fieldsEqual(*this, o); }

    static VersionTranscriptSegmentPayload fromLive(const TranscriptSegmentPayload& s) {
        return VersionTranscriptSegmentPayload{s.start, s.end, s.text, s.speaker, s.manualSpeakerName};
    }
};

}  // namespace records

template <>
struct coding::Codec<records::VersionTranscriptSegmentPayload> {
    static bool encode(const records::VersionTranscriptSegmentPayload& v, QJsonValue& out, Context& c);
    static bool decode(const QJsonValue& in, records::VersionTranscriptSegmentPayload& out, Context& c);
};

namespace records {

struct VersionTranscriptPayload {
    std::optional<QString> plainText;
    std::optional<QList<VersionTranscriptSegmentPayload>> segments;
    std::optional<JsonValue> raw;

    static constexpr auto codingFields() {
        using S = VersionTranscriptPayload;
        return std::tuple{coding::field("plainText", &S::plainText), coding::field("segments", &S::segments),
                          coding::field("raw", &S::raw)};
    }
    bool operator==(const VersionTranscriptPayload& o) const { return coding::fieldsEqual(*this, o); }

    // The frozen copy of one live transcript: its text and raw value, and those live segments
    // whose model is the transcript's or absent, in stored order (absent when none qualifies).
    static VersionTranscriptPayload fromLive(const TranscriptPayload& transcript,
                                                const QList<TranscriptSegmentPayload>& segments);
};

struct VersionTranscriptionRunPayload {
    QString modelID;
    std::optional<QString> language;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;

    static constexpr auto codingFields() {
        using S = VersionTranscriptionRunPayload;
        return std::tuple{coding::field("modelID", &S::modelID), coding::field("language", &S::language),
                          coding::field("startedAt", &S::startedAt), coding::field("endedAt", &S::endedAt)};
    }
    bool operator==(const VersionTranscriptionRunPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct VersionAudioTrackPayload {
    QUuid recordingID;
    QString source;
    std::optional<double> durationSeconds;
    std::optional<qint64> audioVersionCount;
    std::optional<qint64> activeAudioVersionNumber;

    static constexpr auto codingFields() {
        using S = VersionAudioTrackPayload;
        return std::tuple{coding::field("recordingID", &S::recordingID), coding::field("source", &S::source),
                          coding::field("durationSeconds", &S::durationSeconds),
                          coding::field("audioVersionCount", &S::audioVersionCount),
                          coding::field("activeAudioVersionNumber", &S::activeAudioVersionNumber)};
    }
    bool operator==(const VersionAudioTrackPayload& o) const { return coding::fieldsEqual(*this, o); }
    const QUuid& id() const { return recordingID; }
};

struct VersionSummaryRunPayload {
    std::optional<QString> model;
    std::optional<QString> provider;
    std::optional<QString> reasoningEffort;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;

    static constexpr auto codingFields() {
        using S = VersionSummaryRunPayload;
        return std::tuple{coding::field("model", &S::model), coding::field("provider", &S::provider),
                          coding::field("reasoningEffort", &S::reasoningEffort), coding::field("startedAt", &S::startedAt),
                          coding::field("endedAt", &S::endedAt)};
    }
    bool operator==(const VersionSummaryRunPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct VersionSummaryPayload {
    std::optional<QString> title;
    std::optional<QString> shortSummary;
    std::optional<QString> detailedSummary;
    std::optional<QString> summaryOutputLanguage;
    std::optional<JsonValue> raw;
    std::optional<QList<SummaryBlockProvenance>> summaryBlockSources;

    static constexpr auto codingFields() {
        using S = VersionSummaryPayload;
        return std::tuple{coding::field("title", &S::title),
                          coding::field("shortSummary", &S::shortSummary),
                          coding::field("detailedSummary", &S::detailedSummary),
                          coding::field("summaryOutputLanguage", &S::summaryOutputLanguage),
                          coding::field("raw", &S::raw),
                          coding::field("summaryBlockSources", &S::summaryBlockSources)};
    }
    bool operator==(const VersionSummaryPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct VersionSnapshotPayload {
    QMap<QString, VersionTranscriptPayload> transcripts;
    VersionSummaryPayload summary;
    std::optional<QMap<QString, QString>> speakerNames;
    std::optional<QList<ContextDocumentPayload>> contextDocuments;
    std::optional<QList<MarkerTopicPayload>> markerTopics;
    std::optional<QList<ActionItemPayload>> actionItems;
    std::optional<QUuid> processingRunID;
    std::optional<QDateTime> processingStartedAt;
    std::optional<QDateTime> processingEndedAt;
    std::optional<QList<ProcessingLogEntry>> processingLog;
    std::optional<QList<VersionTranscriptionRunPayload>> transcriptionRuns;
    std::optional<QString> primaryTranscriptionModel;
    std::optional<QString> summaryModel;
    std::optional<QString> summaryProvider;
    std::optional<QString> summaryReasoningEffort;
    std::optional<QDateTime> summaryStartedAt;
    std::optional<QDateTime> summaryEndedAt;
    std::optional<QList<VersionAudioTrackPayload>> audioTracks;
    std::optional<QList<SummaryContextReferenceSnapshot>> summaryContextReferences;

    static constexpr auto codingFields() {
        using S = VersionSnapshotPayload;
        return std::tuple{coding::field("transcripts", &S::transcripts),
                          coding::field("summary", &S::summary),
                          coding::field("speakerNames", &S::speakerNames),
                          coding::field("contextDocuments", &S::contextDocuments),
                          coding::field("markerTopics", &S::markerTopics),
                          coding::field("actionItems", &S::actionItems),
                          coding::field("processingRunID", &S::processingRunID),
                          coding::field("processingStartedAt", &S::processingStartedAt),
                          coding::field("processingEndedAt", &S::processingEndedAt),
                          coding::field("processingLog", &S::processingLog),
                          coding::field("transcriptionRuns", &S::transcriptionRuns),
                          coding::field("primaryTranscriptionModel", &S::primaryTranscriptionModel),
                          coding::field("summaryModel", &S::summaryModel),
                          coding::field("summaryProvider", &S::summaryProvider),
                          coding::field("summaryReasoningEffort", &S::summaryReasoningEffort),
                          coding::field("summaryStartedAt", &S::summaryStartedAt),
                          coding::field("summaryEndedAt", &S::summaryEndedAt),
                          coding::field("audioTracks", &S::audioTracks),
                          coding::field("summaryContextReferences", &S::summaryContextReferences)};
    }
    bool operator==(const VersionSnapshotPayload& o) const { return coding::fieldsEqual(*this, o); }
};

struct VersionPayload {
    QUuid id;
    qint64 versionNumber = 0;
    QString versionType;  // "transcription", "summary", "session_summary", "merge"
    QDateTime createdAt;
    bool isCurrent = false;
    std::optional<QString> title;
    std::optional<VersionSnapshotPayload> snapshot;

    static constexpr auto codingFields() {
        using S = VersionPayload;
        return std::tuple{coding::field("id", &S::id),         coding::field("versionNumber", &S::versionNumber),
                          coding::field("versionType", &S::versionType), coding::field("createdAt", &S::createdAt),
                          coding::field("isCurrent", &S::isCurrent), coding::field("title", &S::title),
                          coding::field("snapshot", &S::snapshot)};
    }
    bool operator==(const VersionPayload& o) const { return coding::fieldsEqual(*this, o); }
};

inline size_t qHash(const VersionTranscriptSegmentPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionTranscriptPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionTranscriptionRunPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionAudioTrackPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionSummaryRunPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionSummaryPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionSnapshotPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const VersionPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

}  // namespace records

namespace records::versions {

// The transcripts of a snapshot by model id, from the live transcripts and segments. When two
// live transcripts carry the same model id, the first one is kept.
QMap<QString, VersionTranscriptPayload> snapshotTranscripts(const QList<TranscriptPayload>& transcripts,
                                                               const QList<TranscriptSegmentPayload>& segments);

// One run per model id of the snapshot's transcripts, in ascending text order: the language of
// the first selection of that model (enabled or not), the timestamp of the first "transcribing"
// log entry of the model without a duration as start, and of the last one with a duration as end.
QList<VersionTranscriptionRunPayload> transcriptionRuns(const QStringList& modelIDs,
                                                           const QList<TranscriptionModelSelectionPayload>& selections,
                                                           const QList<ProcessingLogEntry>& log);

// The facts of one recording that its audio track is made from.
struct TrackSource {
    QUuid recordingID;
    QString source;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    std::optional<QUuid> activeAudioVersionID;
    QList<StoredAudioVersion> storedAudioVersions;
    bool audioPermanentlyDeleted = false;
};
VersionAudioTrackPayload audioTrack(const TrackSource& recording);
// One track per recording of the session, earliest start first (stable).
QList<VersionAudioTrackPayload> audioTracks(QList<TrackSource> sessionRecordings);

// The provider key of a summary model selection string: the text before the first "::" when it
// is a provider's raw value, else "codex"; absent without a model.
std::optional<QString> summaryProvider(const std::optional<QString>& model);
// The language-model providers' raw values.
const QStringList& llmProviderRawValues();

// The run behind the current version's summary, when no run is handed over: taken from the
// current version's snapshot when its short and detailed summary equal the recording's (absent
// equals only absent) and at least one of them is present.
std::optional<VersionSummaryRunPayload> summaryRunFromCurrentVersion(const QList<VersionPayload>& versions,
                                                                        const std::optional<QString>& shortSummary,
                                                                        const std::optional<QString>& detailedSummary);

// Copies a run into a snapshot's five summary fields (the provider from the model text).
void applySummaryRun(VersionSnapshotPayload& snapshot, const std::optional<VersionSummaryRunPayload>& run);

// One more than the highest version number present; 1 for none.
qint64 nextVersionNumber(const QList<VersionPayload>& versions);

// The current version (the first marked current), if any.
const VersionPayload* currentVersion(const QList<VersionPayload>& versions);

}  // namespace records::versions
