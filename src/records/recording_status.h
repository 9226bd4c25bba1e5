#pragma once
// The values of a recording's `status` and `processingPhase`. Both are stored and sent as text;
// a value not named here is kept as it is.

#include <QString>

namespace records {

struct RecordingStatus {
    static inline const QString uploaded = QStringLiteral("uploaded");  // stored, waiting to be queued
    static inline const QString queued = QStringLiteral("queued");
    static inline const QString processing = QStringLiteral("processing");
    static inline const QString completed = QStringLiteral("completed");
    static inline const QString failed = QStringLiteral("failed");

    // Waiting for processing or being processed: "uploaded", "queued" or "processing".
    static bool isPending(const QString& status) { return status == uploaded || status == queued || status == processing; }
};

struct ProcessingPhase {
    static inline const QString queued = QStringLiteral("queued");
    static inline const QString transcribing = QStringLiteral("transcribing");
    static inline const QString diarizing = QStringLiteral("diarizing");
    static inline const QString summarizing = QStringLiteral("summarizing");
    static inline const QString generatingSummary = QStringLiteral("generating_summary");
    static inline const QString evaluatingMarkerTopics = QStringLiteral("evaluating_marker_topics");
    static inline const QString savingTranscripts = QStringLiteral("saving_transcripts");
    static inline const QString savingResults = QStringLiteral("saving_results");
    static inline const QString completed = QStringLiteral("completed");
    static inline const QString failed = QStringLiteral("failed");
    static inline const QString cancelled = QStringLiteral("cancelled");
};

}  // namespace records
