#pragma once
// The passages of a summary and their sources: the normal form in which block texts and quotes
// are compared, the lookup of a rendered block's stored sources, the request for a task or
// appointment built from a passage, and the inference of possible sources (by shared words)
// for summaries made before block sources existed.

#include "platform/coding_fields.h"
#include "records/detail.h"
#include "records/summary_sources.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace llm {

// What the user asks a suggestion for: a task or appointment from a summary passage.
struct SummaryActionGenerationRequest {
    QString itemType;  // "event" asks for an appointment, anything else for a task
    QString selectedText;
    std::optional<QUuid> versionID;
    QList<records::SummarySourceReference> sources;
    static constexpr auto codingFields() {
        using S = SummaryActionGenerationRequest;
        return std::tuple{coding::field("itemType", &S::itemType), coding::field("selectedText", &S::selectedText),
                          coding::field("versionID", &S::versionID), coding::field("sources", &S::sources)};
    }
    bool operator==(const SummaryActionGenerationRequest& o) const { return coding::fieldsEqual(*this, o); }
};

struct SummaryTranscriptSegmentCandidate {
    double startSeconds = 0;
    std::optional<double> endSeconds;
    QString text;
};

struct SummaryTranscriptCandidate {
    QString model;
    QList<SummaryTranscriptSegmentCandidate> segments;
};

struct SummaryDocumentCandidate {
    QUuid id;
    QString name;
};

}  // namespace llm

// "*", "_", "`" and "~" removed, white-space runs as one space (none at the ends), lower case.
QString normalizeQuoteText(const QString& text);

// The sources of the first entry whose normalised text equals the block's.
QList<records::SummarySourceReference> sourcesForBlockText(const QString& blockText, const QList<records::SummaryBlockProvenance>& provenance);

// Possible sources of a block without stored ones: transcript segments sharing its words, the
// context documents, and each document's best matching line. At most six.
QList<records::SummarySourceReference> resolveSummarySources(const QString& blockText, const std::optional<records::RecordingDetailPayload>& detail);

QList<records::SummarySourceReference> rankSourceCandidates(const QString& blockText, const QList<llm::SummaryTranscriptCandidate>& transcripts,
                                                   const QList<llm::SummaryDocumentCandidate>& documents);

// Runs of letters and numbers.
QStringList splitIntoWords(const QString& text);
// Lower-cased words of three or more characters, in text order.
QStringList matchTokens(const QString& text);
// Distinct lower-cased words of `text` that are in `words`.
int countSharedWords(const QString& text, const QSet<QString>& words);
// Segments by their model ("unknown" without one), each group in input order.
QMap<QString, QList<records::TranscriptSegmentPayload>> groupSegmentsByModel(const QList<records::TranscriptSegmentPayload>& segments);
