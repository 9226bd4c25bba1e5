#pragma once
// Small request and result records between the API, the store and the screens.

#include "records/action_items.h"
#include "records/text_limits.h"

#include "platform/coding_fields.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace records {

struct RecordingNotesUpdateRequest {
    QString notes;
    bool includeInSummary = false;  // required in the body; its value changes nothing

    static constexpr auto codingFields() {
        using S = RecordingNotesUpdateRequest;
        return std::tuple{coding::field("notes", &S::notes), coding::field("includeInSummary", &S::includeInSummary)};
    }

    // At most records::kMaxNotesCharacters user-perceived characters.
    bool hasValidLength() const;
};

enum class MarkdownExportKind { detailedSummary, notes };

}  // namespace records

template <>
struct coding::StringEnum<records::MarkdownExportKind> {
    static const QList<std::pair<records::MarkdownExportKind, QString>>& values();
};

namespace records {

struct MarkdownExportRequest {
    MarkdownExportKind kind = MarkdownExportKind::detailedSummary;

    static constexpr auto codingFields() { return std::tuple{coding::field("kind", &MarkdownExportRequest::kind)}; }
};

struct MarkdownExportResult {
    QString filename;
    bool alreadyCurrent = false;

    static constexpr auto codingFields() {
        using S = MarkdownExportResult;
        return std::tuple{coding::field("filename", &S::filename), coding::field("alreadyCurrent", &S::alreadyCurrent)};
    }
};

struct MergePreparationPayload {
    qint64 sourceRecordingCount = 0;
    qint64 resultingTrackCount = 0;
    QStringList failedDocumentNames;
    std::optional<QStringList> supportedModes;

    static constexpr auto codingFields() {
        using S = MergePreparationPayload;
        return std::tuple{coding::field("sourceRecordingCount", &S::sourceRecordingCount),
                          coding::field("resultingTrackCount", &S::resultingTrackCount),
                          coding::field("failedDocumentNames", &S::failedDocumentNames),
                          coding::field("supportedModes", &S::supportedModes)};
    }

    // The modes the store offers: "tracks" and "append".
    static const QStringList& builtInModes();

    // What merging would combine: the distinct session keys of the selected recordings found,
    // and the tracks of those sessions with their context documents. The names of the documents
    // that failed analysis are listed once each, in ascending string order.
    struct Track {
        QList<ContextDocumentPayload> documents;
    };
    static MergePreparationPayload make(qint64 distinctSessions, const QList<Track>& tracks);
};

// No JSON coding of its own; the storage-audit route writes `storageAuditReport` from it.
struct StorageAuditResult {
    struct Candidate {
        QUrl url;  // file URL
        qint64 bytes = 0;
    };
    QDateTime generatedAt;
    qint64 recordingCount = 0;
    qint64 pendingJobs = 0;
    qint64 runningJobs = 0;
    qint64 staleJobs = 0;
    qint64 inconsistentRecordings = 0;
    QList<Candidate> protectedFiles;
    QList<Candidate> orphanFiles;
};

// Not coded.
struct RecordingStorageBreakdown {
    qint64 totalBytes = 0;
    qint64 audioBytes = 0;
    qint64 markerBytes = 0;
    qint64 textBytes = 0;
    qint64 documentBytes = 0;
};

// Not coded. Identity: the name in the user's locale's lower case.
struct SpeakerDirectoryPayload {
    QString name;
    double speakingSeconds = 0;
    qint64 turns = 0;
    QList<QUuid> recordingIDs;
    QStringList recordingTitles;

    QString id() const;
};

inline const QString kCandidateCountKey = QStringLiteral("candidateCount");
inline const QString kCandidateBytesKey = QStringLiteral("candidateBytes");

// The report object of GET /api/v1/maintenance/storage-audit.
QJsonObject storageAuditReport(const StorageAuditResult& audit);

}  // namespace records
