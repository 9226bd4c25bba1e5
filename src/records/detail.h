#pragma once
// The full record of one recording.

#include "records/action_items.h"
#include "records/audio.h"
#include "records/chat.h"
#include "records/recording_fields.h"
#include "records/summary_sources.h"
#include "records/transcript.h"
#include "records/transcription_models.h"
#include "records/versions.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

namespace records {

struct RecordingDetailPayload {
    QUuid id;
    std::optional<QDateTime> started_at;
    std::optional<QDateTime> ended_at;
    QString status;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> detailed_summary;
    std::optional<QString> notes;
    std::optional<bool> includeNotesInSummary;
    std::optional<QList<SummaryBlockProvenance>> summaryBlockSources;
    std::optional<QString> summary_instructions;
    std::optional<QString> recording_kind;
    std::optional<QString> summary_output_language;
    std::optional<QString> error_message;
    std::optional<QString> interruption_reason;
    std::optional<QString> codex_model;
    std::optional<QString> codex_reasoning_effort;
    std::optional<QString> summary_model_override;
    std::optional<QString> summary_reasoning_effort_override;
    std::optional<QString> chat_codex_model;
    std::optional<QString> chat_codex_reasoning_effort;
    std::optional<QDateTime> device_started_at;
    std::optional<QUuid> transfer_id;
    std::optional<QString> marker_topics_error;
    QList<MarkerPayload> markers;
    QList<MarkerTopicPayload> markerTopics;
    QList<TranscriptPayload> transcripts;
    std::optional<QList<TranscriptSegmentPayload>> segments;
    std::optional<QMap<QString, QString>> speaker_names;
    QString processing_phase;
    qint64 processing_current = 0;
    qint64 processing_total = 0;
    std::optional<QString> processing_model;
    std::optional<QUuid> session_id;
    QString source;
    std::optional<QString> audioTrackLabel;
    std::optional<QString> sourceURL;
    std::optional<QList<TranscriptionModelSelectionPayload>> transcription_models;
    std::optional<QString> primary_transcription_model;
    QList<ActionItemPayload> action_items;  // coded under "actionItems"
    QList<ContextDocumentPayload> contextDocuments;
    std::optional<QList<QUuid>> summaryContextRecordingIDs;
    std::optional<QList<SessionRecordingPayload>> sessionRecordings;
    std::optional<QList<VersionPayload>> versions;
    std::optional<QList<ChatMessagePayload>> chatMessages;
    QStringList tags;
    QList<QUuid> listIDs;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> location_name;
    std::optional<QDateTime> location_captured_at;
    std::optional<QDateTime> opened_at;
    QString lifecycleState;
    bool summary_outdated = false;
    std::optional<QDateTime> archivedAt;
    std::optional<QDateTime> deletedAt;
    std::optional<QDateTime> purgeAt;
    std::optional<QList<QUuid>> previousListIDs;
    std::optional<QUuid> active_audio_version_id;
    std::optional<bool> deleteAudioAfterProcessing;
    std::optional<bool> audioPermanentlyDeleted;

    static constexpr auto codingFields() {
        using S = RecordingDetailPayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("started_at", &S::started_at),
                          coding::field("ended_at", &S::ended_at),
                          coding::field("status", &S::status),
                          coding::field("title", &S::title),
                          coding::field("summary", &S::summary),
                          coding::field("detailed_summary", &S::detailed_summary),
                          coding::field("notes", &S::notes),
                          coding::field("includeNotesInSummary", &S::includeNotesInSummary),
                          coding::field("summaryBlockSources", &S::summaryBlockSources),
                          coding::field("summary_instructions", &S::summary_instructions),
                          coding::field("recording_kind", &S::recording_kind),
                          coding::field("summary_output_language", &S::summary_output_language),
                          coding::field("error_message", &S::error_message),
                          coding::field("interruption_reason", &S::interruption_reason),
                          coding::field("codex_model", &S::codex_model),
                          coding::field("codex_reasoning_effort", &S::codex_reasoning_effort),
                          coding::field("summary_model_override", &S::summary_model_override),
                          coding::field("summary_reasoning_effort_override", &S::summary_reasoning_effort_override),
                          coding::field("chat_codex_model", &S::chat_codex_model),
                          coding::field("chat_codex_reasoning_effort", &S::chat_codex_reasoning_effort),
                          coding::field("device_started_at", &S::device_started_at),
                          coding::field("transfer_id", &S::transfer_id),
                          coding::field("marker_topics_error", &S::marker_topics_error),
                          coding::field("markers", &S::markers),
                          coding::field("markerTopics", &S::markerTopics),
                          coding::field("transcripts", &S::transcripts),
                          coding::field("segments", &S::segments),
                          coding::field("speaker_names", &S::speaker_names),
                          coding::field("processing_phase", &S::processing_phase),
                          coding::field("processing_current", &S::processing_current),
                          coding::field("processing_total", &S::processing_total),
                          coding::field("processing_model", &S::processing_model),
                          coding::field("session_id", &S::session_id),
                          coding::field("source", &S::source),
                          coding::field("audioTrackLabel", &S::audioTrackLabel),
                          coding::field("sourceURL", &S::sourceURL),
                          coding::field("transcription_models", &S::transcription_models),
                          coding::field("primary_transcription_model", &S::primary_transcription_model),
                          coding::field("actionItems", &S::action_items),
                          coding::field("contextDocuments", &S::contextDocuments),
                          coding::field("summaryContextRecordingIDs", &S::summaryContextRecordingIDs),
                          coding::field("sessionRecordings", &S::sessionRecordings),
                          coding::field("versions", &S::versions),
                          coding::field("chatMessages", &S::chatMessages),
                          coding::field("tags", &S::tags),
                          coding::field("listIDs", &S::listIDs),
                          coding::field("latitude", &S::latitude),
                          coding::field("longitude", &S::longitude),
                          coding::field("location_name", &S::location_name),
                          coding::field("location_captured_at", &S::location_captured_at),
                          coding::field("opened_at", &S::opened_at),
                          coding::field("lifecycleState", &S::lifecycleState),
                          coding::field("summary_outdated", &S::summary_outdated),
                          coding::field("archivedAt", &S::archivedAt),
                          coding::field("deletedAt", &S::deletedAt),
                          coding::field("purgeAt", &S::purgeAt),
                          coding::field("previousListIDs", &S::previousListIDs),
                          coding::field("active_audio_version_id", &S::active_audio_version_id),
                          coding::field("deleteAudioAfterProcessing", &S::deleteAudioAfterProcessing),
                          coding::field("audioPermanentlyDeleted", &S::audioPermanentlyDeleted)};
    }
};

// What the detail builder needs besides the recording's own fields; the store gathers it.
struct DetailInputs {
    // Full record (transcripts, segments, chat, document texts) or the light one.
    bool full = true;
    // The recording's markers file as UTF-8 text; absent when there is no name or it cannot be read.
    std::optional<QString> markersFileText;
    // The recording's versions (the store's version list).
    QList<VersionPayload> versions;
    // Cleans a transcript or segment text of the speech model's special tokens; unchanged when empty.
    std::function<QString(const QString&)> cleanTranscriptText;
};

// The detail record of `recording`, whose capture session (the recording itself included, in the
// store's order) is `session`. Never fails: columns that do not decode give their defaults.
RecordingDetailPayload buildRecordingDetail(const RecordingFields& recording, const QList<RecordingFields>& session,
                                               const DetailInputs& inputs);

// The documents of a capture session: every recording's documents in session order, each id
// once (the first occurrence wins), by createdAt (stable).
QList<ContextDocumentPayload> mergeSessionDocuments(const QList<QList<ContextDocumentPayload>>& perRecording);

}  // namespace records
