#pragma once
// The list entry of one recording: the flat record that lists, filters, sorts and progress
// lines need.

#include "records/recording_fields.h"

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace records {

struct RecordingPayload {
    QUuid id;
    QDateTime createdAt;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    QString status;
    std::optional<QString> errorMessage;
    std::optional<QString> title;
    std::optional<QString> summary;
    std::optional<QString> detailedSummary;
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
    std::optional<QUuid> sessionID;  // coded under "session_id"
    QMap<QString, QString> speakerNames;
    QString source;
    std::optional<QString> audioTrackLabel;
    std::optional<QString> sourceURL;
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

    static constexpr auto codingFields() {
        using S = RecordingPayload;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("createdAt", &S::createdAt),
                          coding::field("startedAt", &S::startedAt),
                          coding::field("endedAt", &S::endedAt),
                          coding::field("status", &S::status),
                          coding::field("errorMessage", &S::errorMessage),
                          coding::field("title", &S::title),
                          coding::field("summary", &S::summary),
                          coding::field("detailedSummary", &S::detailedSummary),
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
                          coding::field("session_id", &S::sessionID),
                          coding::field("speakerNames", &S::speakerNames),
                          coding::field("source", &S::source),
                          coding::field("audioTrackLabel", &S::audioTrackLabel),
                          coding::field("sourceURL", &S::sourceURL),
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
                          coding::field("audioPermanentlyDeleted", &S::audioPermanentlyDeleted)};
    }

    // The entry of a recording (what the store calls for its entity). Never fails: columns
    // that do not decode give empty collections, absent flags their defaults.
    static RecordingPayload fromFields(const records::RecordingFields& recording);

    // The phase label, followed by " · <percent>%" while processing with a positive total.
    QString progressLabel() const;

    // One entry for the entries of one capture session (at least one, any order).
    static RecordingPayload mergeSession(const QList<RecordingPayload>& entries);
    // The values a list row is ordered and shaped by (id, session, times, status with its
    // progress, title, place, tags), merged by the rules of mergeSession; the tags are every
    // entry's as they come, since a row asks only whether there are any.
    static RecordingPayload mergeSessionKeys(const QList<const RecordingPayload*>& entries);
};

}  // namespace records

// The German label of a processing phase key (exact comparison); "Verarbeitung" for any other.
QString processingPhaseLabel(const QString& phase);

namespace records {

// The three text columns that the list entry and the sync record decode: an object of strings
// (absent: "{}"), an array of strings, an array of UUIDs (absent: "[]"); each empty when it
// does not decode as a whole.
QMap<QString, QString> decodeSpeakerNames(const std::optional<QString>& speakerNamesJSON);
QStringList decodeTags(const QString& tagsJSON);
QList<QUuid> decodeListIDs(const std::optional<QString>& listIDsJSON);

}  // namespace records
