#include "llm/summary_sources.h"

#include "platform/text.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>

using llm::SummaryTranscriptCandidate;

using records::SummarySourceReference;
using records::TranscriptSegmentPayload;

namespace {

bool isWhitespaceCluster(const QString& cluster) {
    if (cluster.isEmpty()) return false;
    for (const char32_t c : cluster.toUcs4()) {
        if (!platform::text::isWhitespaceOrNewline(c)) return false;
    }
    return true;
}

bool isWordCharacter(const QString& cluster) {
    // A user-perceived character is a letter or number by its first scalar value.
    const QList<uint> scalars = cluster.toUcs4();
    if (scalars.isEmpty()) return false;
    const char32_t c = scalars.first();
    return QChar::isLetter(c) || QChar::isNumber(c);
}

}  // namespace

QString normalizeQuoteText(const QString& text) {
    QString out;
    bool pendingSpace = false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0) end = text.size();
        const QString cluster = text.mid(start, end - start);
        start = end;
        if (cluster == QLatin1String("*") || cluster == QLatin1String("_") || cluster == QLatin1String("`") ||
            cluster == QLatin1String("~")) {
            continue;
        }
        if (isWhitespaceCluster(cluster)) {
            if (!out.isEmpty()) pendingSpace = true;
            continue;
        }
        if (pendingSpace) out += QLatin1Char(' ');
        out += cluster;
        pendingSpace = false;
    }
    return out.toLower();
}

QList<SummarySourceReference> sourcesForBlockText(const QString& blockText, const QList<records::SummaryBlockProvenance>& provenance) {
    const QString normalized = normalizeQuoteText(blockText);
    for (const records::SummaryBlockProvenance& p : provenance) {
        if (normalizeQuoteText(p.text) == normalized) return p.sources;
    }
    return {};
}

QStringList splitIntoWords(const QString& text) {
    QStringList words;
    QString current;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end < 0) end = text.size();
        const QString cluster = text.mid(start, end - start);
        start = end;
        if (isWordCharacter(cluster)) {
            current += cluster;
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) words.append(current);
    return words;
}

QStringList matchTokens(const QString& text) {
    QStringList out;
    for (const QString& w : splitIntoWords(text.toLower())) {
        if (platform::text::graphemeCount(w) > 2) out.append(w);
    }
    return out;
}

int countSharedWords(const QString& text, const QSet<QString>& words) {
    const QStringList list = splitIntoWords(text.toLower());
    const QSet<QString> distinct(list.begin(), list.end());
    int count = 0;
    for (const QString& w : distinct) {
        if (words.contains(w)) ++count;
    }
    return count;
}

QMap<QString, QList<TranscriptSegmentPayload>> groupSegmentsByModel(const QList<TranscriptSegmentPayload>& segments) {
    QMap<QString, QList<TranscriptSegmentPayload>> groups;
    for (const auto& s : segments) groups[s.model.value_or(QStringLiteral("unknown"))].append(s);
    return groups;
}

QList<SummarySourceReference> rankSourceCandidates(const QString& blockText, const QList<SummaryTranscriptCandidate>& transcripts,
                                                   const QList<llm::SummaryDocumentCandidate>& documents) {
    const QStringList tokenList = matchTokens(blockText);
    const QSet<QString> tokens(tokenList.begin(), tokenList.end());
    if (tokens.isEmpty()) return {};
    struct Candidate {
        double score;
        SummarySourceReference reference;
    };
    QList<Candidate> candidates;
    for (const auto& transcript : transcripts) {
        for (const auto& segment : transcript.segments) {
            const QStringList segmentList = matchTokens(segment.text);
            const QSet<QString> segmentTokens(segmentList.begin(), segmentList.end());
            int shared = 0;
            for (const QString& t : tokens) {
                if (segmentTokens.contains(t)) ++shared;
            }
            const double score = static_cast<double>(shared) / static_cast<double>(tokens.size());
            if (score >= 0.16) {
                SummarySourceReference r;
                r.kind = QStringLiteral("transcript");
                r.model = transcript.model;
                r.startSeconds = segment.startSeconds;
                r.endSeconds = segment.endSeconds;
                r.quote = segment.text;
                candidates.append({score, r});
            }
        }
    }
    for (const auto& document : documents) {
        SummarySourceReference r;
        r.kind = QStringLiteral("document");
        r.documentID = document.id;
        r.documentName = document.name;
        candidates.append({0.01, r});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    QList<SummarySourceReference> out;
    for (qsizetype i = 0; i < candidates.size() && i < 5; ++i) out.append(candidates[i].reference);
    return out;
}

QList<SummarySourceReference> resolveSummarySources(const QString& blockText, const std::optional<records::RecordingDetailPayload>& detail) {
    if (!detail) return {};
    const auto groups = groupSegmentsByModel(detail->segments.value_or(QList<TranscriptSegmentPayload>()));
    QList<SummaryTranscriptCandidate> transcripts;
    for (const auto& t : detail->transcripts) {
        SummaryTranscriptCandidate c;
        c.model = t.model;
        for (const auto& s : groups.value(t.model)) c.segments.append({s.start, s.end, s.text});
        transcripts.append(c);
    }
    QList<llm::SummaryDocumentCandidate> documents;
    for (const auto& d : detail->contextDocuments) documents.append({d.id, d.originalName});
    QList<SummarySourceReference> result = rankSourceCandidates(blockText, transcripts, documents);

    const QStringList tokenList = matchTokens(blockText);
    const QSet<QString> tokens(tokenList.begin(), tokenList.end());
    for (const auto& d : detail->contextDocuments) {
        if (!d.extractedText || d.extractedText->isEmpty()) continue;
        static const QRegularExpression lineBreaks(QStringLiteral("\\r\\n|[\\n\\r\\v\\f\\x{85}\\x{2028}\\x{2029}]"));
        QStringList lines;
        for (const QString& line : d.extractedText->split(lineBreaks)) {
            const QString t = platform::text::trimmed(line);
            if (!t.isEmpty()) lines.append(t);
        }
        if (lines.isEmpty()) continue;
        QString best = lines.first();
        int bestCount = countSharedWords(best, tokens);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const int count = countSharedWords(lines[i], tokens);
            if (count > bestCount) {
                best = lines[i];
                bestCount = count;
            }
        }
        if (bestCount >= 1) {
            SummarySourceReference r;
            r.kind = QStringLiteral("document");
            r.documentID = d.id;
            r.documentName = d.originalName;
            r.quote = platform::text::graphemePrefix(best, 1000);
            result.append(r);
        }
    }
    if (result.size() > 6) result = result.mid(0, 6);
    return result;
}
