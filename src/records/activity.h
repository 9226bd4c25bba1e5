#pragma once
// What processing does and has done: the processing log of a recording, its state as the API
// reports it, the polled processing snapshot, and the items of the activity feed.

#include "platform/result.h"
#include "records/youtube_import.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace records {

struct ProcessingLogEntry {
    QUuid id;
    QDateTime timestamp;
    QString phase;
    QString message;
    std::optional<QString> model;
    std::optional<QString> modelID;
    std::optional<qint64> progressPercent;
    std::optional<double> durationSeconds;
    QString severity;  // "info", "progress", "warning" or "error"

    static constexpr auto codingFields() {
        using S = ProcessingLogEntry;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("timestamp", &S::timestamp),
                          coding::field("phase", &S::phase),
                          coding::field("message", &S::message),
                          coding::field("model", &S::model),
                          coding::field("modelID", &S::modelID),
                          coding::field("progressPercent", &S::progressPercent),
                          coding::field("durationSeconds", &S::durationSeconds),
                          coding::field("severity", &S::severity)};
    }
    bool operator==(const ProcessingLogEntry& o) const { return coding::fieldsEqual(*this, o); }
};

struct ProcessingLogPayload {
    QUuid recordingID;
    std::optional<QUuid> runID;
    QString status;
    QString phase;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    QList<ProcessingLogEntry> entries;

    static constexpr auto codingFields() {
        using S = ProcessingLogPayload;
        return std::tuple{coding::field("recordingID", &S::recordingID), coding::field("runID", &S::runID),
                          coding::field("status", &S::status),           coding::field("phase", &S::phase),
                          coding::field("startedAt", &S::startedAt),     coding::field("endedAt", &S::endedAt),
                          coding::field("entries", &S::entries)};
    }
    bool operator==(const ProcessingLogPayload& o) const { return coding::fieldsEqual(*this, o); }
};

// Not coded: the processing state the detail view polls.
struct ProcessingSnapshot {
    QString status;
    QString phase;
    std::optional<QString> model;
    bool operator==(const ProcessingSnapshot& o) const {
        return coding::valueEqual(status, o.status) && coding::valueEqual(phase, o.phase) && coding::valueEqual(model, o.model);
    }
};

struct ActivityItem {
    QString id;
    std::optional<QUuid> recordingID;
    QString title;
    QString kind;
    QString state;  // "queued", "running", "completed", "failed" or "waiting"
    QString phase;
    std::optional<QString> model;
    std::optional<QString> message;
    std::optional<QString> errorMessage;
    std::optional<qint64> progressCurrent;
    std::optional<qint64> progressTotal;
    QDateTime startedAt;
    QDateTime updatedAt;
    QString sourceDevice;  // "mac" or "iphone"

    static constexpr auto codingFields() {
        using S = ActivityItem;
        return std::tuple{coding::field("id", &S::id),
                          coding::field("recordingID", &S::recordingID),
                          coding::field("title", &S::title),
                          coding::field("kind", &S::kind),
                          coding::field("state", &S::state),
                          coding::field("phase", &S::phase),
                          coding::field("model", &S::model),
                          coding::field("message", &S::message),
                          coding::field("errorMessage", &S::errorMessage),
                          coding::field("progressCurrent", &S::progressCurrent),
                          coding::field("progressTotal", &S::progressTotal),
                          coding::field("startedAt", &S::startedAt),
                          coding::field("updatedAt", &S::updatedAt),
                          coding::field("sourceDevice", &S::sourceDevice)};
    }
    bool operator==(const ActivityItem& o) const { return coding::fieldsEqual(*this, o); }

    // "running", "queued" and "waiting" are active.
    bool isActive() const;
};

inline size_t qHash(const ProcessingLogEntry& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }
inline size_t qHash(const ProcessingLogPayload& v, size_t seed = 0) { return coding::fieldsHash(v, seed); }

}  // namespace records

namespace records::activity {

inline constexpr int kMaxLogEntries = 400;
inline constexpr qint64 kWindowSeconds = 86'400;
inline constexpr int kMaxPhoneReportItems = 500;
inline constexpr int kMaxPhoneItemIDCharacters = 160;
inline constexpr int kMaxPhoneItemTitleCharacters = 240;

// Appends an entry to a processing log, unless it is a "progress" entry that repeats the last
// entry (also "progress", with the same phase, model and percentage); then keeps only the last
// 400 entries. Returns whether the entry was appended.
bool appendLogEntry(QList<ProcessingLogEntry>& log, const ProcessingLogEntry& entry);

// Identifiers of the items made for a recording's processing:
// "<recording id>:<run id or current>" followed by a suffix, ids in upper-case text.
QString recordingItemID(const QUuid& recordingID, const std::optional<QUuid>& runID, const QString& suffix);
QString transcriptionSuffix(const QString& modelID);  // ":transcription:<model id>"
inline const QString kSpeakerRecognitionSuffix = QStringLiteral(":diarization");
inline const QString kSummarySuffix = QStringLiteral(":summary");
inline const QString kProcessingSuffix = QStringLiteral(":processing");

// Texts of the recording items: "Transkription mit <display name>" while a transcription item
// runs, "Sprechererkennung" as the speaker-recognition item's model, "Zusammenfassung wird
// erstellt" while the summary is being made.
QString transcriptionRunningMessage(const QString& modelDisplayName);
inline const QString kSpeakerRecognitionModel = QStringLiteral("Sprechererkennung");
inline const QString kSummaryRunningMessage = QStringLiteral("Zusammenfassung wird erstellt");

// The progress of a running transcription item (against 100): the recording's overall progress
// minus 100 times the model's position in the run (from 0), kept between 0 and 100.
qint64 transcriptionItemProgress(qint64 overallProgress, qint64 modelPosition);

// The title of a recording's items: its title trimmed, or "Aufnahme" when that is empty.
QString recordingItemTitle(const std::optional<QString>& title);

// Whether a recording gets processing items: not in the trash, and waiting or processing, or
// completed or failed with its run ended within the window (a run without an end counts as
// ended long ago).
bool recordingHasActivity(const QString& status, const QString& lifecycleState, const std::optional<QDateTime>& runEndedAt,
                          const QDateTime& now);

// The feed item of a video-link import job; nothing for a completed or failed job whose
// last update lies before the window.
std::optional<ActivityItem> importJobItem(const YouTubeImportJob& job, const QDateTime& now);

// Whether a phone's item may be stored: from "iphone", id of at most 160 and title of at most
// 240 user-perceived characters, updated within the window and of a known state.
bool acceptsPhoneItem(const ActivityItem& item, const QDateTime& now);

// Merges a phone's report into the stored phone items: of the first 500 reported items the
// acceptable ones replace stored items of the same id or are added (a later one of the same id
// wins); then only items updated within the window stay, newest first.
QList<ActivityItem> mergePhoneReport(const QList<ActivityItem>& stored, const QList<ActivityItem>& reported,
                                        const QDateTime& now);

// The phone items of the feed: those updated within the window, in stored order.
QList<ActivityItem> recentItems(const QList<ActivityItem>& items, const QDateTime& now);

// The feed's order, stable: active items first, then by updatedAt, latest first.
void sortFeed(QList<ActivityItem>& items);

// The setting that keeps the phone's items.
inline constexpr const char* kPairedPhoneActivitiesKey = "macBackend.pairedPhoneActivities";

// The persisted copy of the phone's items (under the key above): JSON whose
// dates are seconds since 2001-01-01 UTC. Reading drops items outside the window; data that
// does not decode gives no items.
platform::Expected<QByteArray> encodeStoredPhoneItems(const QList<ActivityItem>& items);
QList<ActivityItem> decodeStoredPhoneItems(const QByteArray& data, const QDateTime& now);

// The body of a phone's activity report: an object with the array under "activities" of at most
// 500 items. Errors mean "invalid_activity_snapshot".
platform::Expected<QList<ActivityItem>> decodePhoneReport(const QByteArray& body);
inline const QString kInvalidActivitySnapshot = QStringLiteral("invalid_activity_snapshot");

}  // namespace records::activity
