#pragma once
// Speaker statistics of one transcript: speaking time, turns and share per person, the time
// people talked over each other, speech without a person, and each person's time within the
// topics of the detailed summary. Pure; any thread.

#include "records/summary_sources.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace speakers {

struct SpeakerStatisticsSegment {
    double startSeconds = 0;
    std::optional<double> endSeconds;
    std::optional<QString> speaker;
    std::optional<QString> manualSpeakerName;
};

struct SpeakerTimeMetric {
    QString id;  // the name key
    QString name;
    double seconds = 0;
    qint64 turns = 0;
    double share = 0;
    double overlapSeconds = 0;
    bool operator==(const SpeakerTimeMetric&) const = default;
};

struct SpeakerTopicMetric {
    QString id;  // title "|" name key
    QString title;
    double seconds = 0;
    double share = 0;
    bool operator==(const SpeakerTopicMetric&) const = default;
};

struct TranscriptSpeakerStatistics {
    QList<SpeakerTimeMetric> speakers;  // most speaking time first
    double overlapSeconds = 0;
    QHash<QString, QList<SpeakerTopicMetric>> topicSeconds;  // by name key, most time first
    double unassignedSeconds = 0;
};

struct SpeakerAnalyticsInterval {
    double start = 0, end = 0;
    QString speakerKey;
};
struct SpeakerOverlap {
    QHash<QString, double> byKey;
    double total = 0;
};
// Every pair of different people speaking at once counts, for both of them and the total.
SpeakerOverlap speakerOverlapSeconds(QList<SpeakerAnalyticsInterval> intervals);

// The comparison form of a summary text: "*_`~" dropped, white space runs as one space,
// trimmed, lower case.
QString normalizedSummaryText(const QString& text);
QString stripListMarker(const QString& line);
// Normalised line text → the heading it stands under (the first heading wins).
QHash<QString, QString> summaryTopicHeadings(const QString& markdown);
// "m:ss" below an hour, "h:mm:ss" from an hour on; negative values read 0:00.
QString formatSpeakerDuration(double seconds);

TranscriptSpeakerStatistics computeTranscriptSpeakerStatistics(QList<SpeakerStatisticsSegment> segments, const QMap<QString, QString>& speakerNames,
                                                               const std::optional<QString>& detailedSummary,
                                                               const QList<records::SummaryBlockProvenance>& summaryBlocks,
                                                               const std::optional<QString>& transcriptModel);

}  // namespace speakers
