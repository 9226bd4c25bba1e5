#pragma once
// The phone sync: the snapshot the sync route answers with, the slim recording and note
// records in it, the offline changes the phone posts, and their results.

#include "records/lists.h"
#include "records/recording_fields.h"

#include "platform/coding_fields.h"
#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace records {

struct ClientSyncNote {
    QUuid id;
    QDateTime createdAt;
    QDateTime updatedAt;
    QString text;

    static constexpr auto codingFields() {
        using S = ClientSyncNote;
        return std::tuple{coding::field("id", &S::id), coding::field("createdAt", &S::createdAt),
                          coding::field("updatedAt", &S::updatedAt), coding::field("text", &S::text)};
    }
};

struct ClientSyncMutation {
    QUuid id;
    QString method;
    QString path;
    QByteArray body;  // Base64 in JSON

    static constexpr auto codingFields() {
        using S = ClientSyncMutation;
        return std::tuple{coding::field("id", &S::id), coding::field("method", &S::method), coding::field("path", &S::path),
                          coding::field("body", &S::body)};
    }
};

struct ClientSyncMutationResult {
    QUuid id;
    qint64 status = 200;
    std::optional<QString> error;
    // The German reason of a failure of the library (500 "save_failed", 503
    // "library_unreadable"), for the phone to show; absent for success and for a refused change.
    std::optional<QString> message;

    static constexpr auto codingFields() {
        using S = ClientSyncMutationResult;
        return std::tuple{coding::field("id", &S::id), coding::field("status", &S::status), coding::field("error", &S::error),
                          coding::field("message", &S::message)};
    }
};

struct ClientSyncRecording {
    QUuid id;
    QDateTime createdAt;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    QString status;
    std::optional<QString> errorMessage;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> notes;
    std::optional<bool> includeNotesInSummary;
    std::optional<QString> recordingKind;
    std::optional<QString> summaryOutputLanguage;
    QString processingPhase;
    qint64 processingCurrent = 0;
    qint64 processingTotal = 0;
    std::optional<QString> processingModel;
    std::optional<QString> chatCodexModel;
    std::optional<QString> chatCodexReasoningEffort;
    std::optional<QUuid> sessionID;
    QMap<QString, QString> speakerNames;
    QString source;
    std::optional<QString> audioTrackLabel;
    QStringList tags;
    QList<QUuid> listIDs;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<QString> locationName;
    std::optional<QDateTime> locationCapturedAt;
    std::optional<QDateTime> openedAt;
    QString lifecycleState;
    bool summaryOutdated = false;
    std::optional<QDateTime> archivedAt;
    std::optional<QDateTime> deletedAt;
    std::optional<QDateTime> purgeAt;
    std::optional<QUuid> activeAudioVersionID;
    std::optional<bool> deleteAudioAfterProcessing;
    std::optional<bool> audioPermanentlyDeleted;
    QString detailRevision;

    static constexpr auto codingFields() {
        using S = ClientSyncRecording;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("createdAt", &S::createdAt),
                          coding::field("startedAt", &S::startedAt),
                          coding::field("endedAt", &S::endedAt),
                          coding::field("status", &S::status),
                          coding::field("errorMessage", &S::errorMessage),
                          coding::field("title", &S::title),
                          coding::field("summary", &S::summary),
                          coding::field("notes", &S::notes),
                          coding::field("includeNotesInSummary", &S::includeNotesInSummary),
                          coding::field("recordingKind", &S::recordingKind),
                          coding::field("summaryOutputLanguage", &S::summaryOutputLanguage),
                          coding::field("processingPhase", &S::processingPhase),
                          coding::field("processingCurrent", &S::processingCurrent),
                          coding::field("processingTotal", &S::processingTotal),
                          coding::field("processingModel", &S::processingModel),
                          coding::field("chatCodexModel", &S::chatCodexModel),
                          coding::field("chatCodexReasoningEffort", &S::chatCodexReasoningEffort),
                          coding::field("sessionID", &S::sessionID),
                          coding::field("speakerNames", &S::speakerNames),
                          coding::field("source", &S::source),
                          coding::field("audioTrackLabel", &S::audioTrackLabel),
                          coding::field("tags", &S::tags),
                          coding::field("listIDs", &S::listIDs),
                          coding::field("latitude", &S::latitude),
                          coding::field("longitude", &S::longitude),
                          coding::field("locationName", &S::locationName),
                          coding::field("locationCapturedAt", &S::locationCapturedAt),
                          coding::field("openedAt", &S::openedAt),
                          coding::field("lifecycleState", &S::lifecycleState),
                          coding::field("summaryOutdated", &S::summaryOutdated),
                          coding::field("archivedAt", &S::archivedAt),
                          coding::field("deletedAt", &S::deletedAt),
                          coding::field("purgeAt", &S::purgeAt),
                          coding::field("activeAudioVersionID", &S::activeAudioVersionID),
                          coding::field("deleteAudioAfterProcessing", &S::deleteAudioAfterProcessing),
                          coding::field("audioPermanentlyDeleted", &S::audioPermanentlyDeleted),
                          coding::field("detailRevision", &S::detailRevision)};
    }

    // The sync record of a recording (what the store calls for its entity). Never fails.
    static ClientSyncRecording fromFields(const records::RecordingFields& recording);
};

struct ClientSyncSnapshot {
    QList<ClientSyncRecording> recordings;
    QList<ClientSyncNote> notes;
    ListsPayload lists;
    qint64 unreadCount = 0;
    QList<ClientSyncMutationResult> mutationResults;

    static constexpr auto codingFields() {
        using S = ClientSyncSnapshot;
        return std::tuple{coding::field("recordings", &S::recordings), coding::field("notes", &S::notes),
                          coding::field("lists", &S::lists), coding::field("unreadCount", &S::unreadCount),
                          coding::field("mutationResults", &S::mutationResults)};
    }
};

}  // namespace records

namespace records::sync {

// 64-bit FNV-1a of the bytes, in lower-case hexadecimal without leading zeros.
QString fnv1a64Hex(const QByteArray& bytes);

// The revision tag of a recording's detail-level content: twelve texts (the end of the last
// processing run in ISO 8601, the detailed summary, the summary sources, action items, chat,
// context documents and marker topics columns as stored, the chat model and its effort, the
// summary context column, the notes and "true"/"false" for the notes flag), the absent ones
// dropped, joined with NUL, hashed with FNV-1a.
QString detailRevision(const records::RecordingFields& recording);

// Completed, never opened and not in the trash.
qint64 unreadCount(const QList<ClientSyncRecording>& recordings);

// The sync request body: a JSON object with the mutations under "mutations", at most 500.
// Errors carry the code "invalid_sync_request".
inline const QString kMutationsKey = QStringLiteral("mutations");
inline constexpr int kMaxMutations = 500;
inline const QString kInvalidSyncRequest = QStringLiteral("invalid_sync_request");
platform::Expected<QList<ClientSyncMutation>> decodeSyncRequest(const QByteArray& body);

}  // namespace records::sync
