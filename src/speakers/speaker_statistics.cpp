/*
 * Turns transcript segments into speaking time per person, overlapping speech and time per summary
 * topic. Segments are sorted by start, resolved to a name and grouped by personNameKey; the
 * overlap is computed on the same keys, so it can be looked up per person. Topics come from
 * joining two inputs on their text: the summary's lines, filed under their headings, and the
 * summary blocks, whose transcript sources carry times. Both sides have to pass through
 * normalizedSummaryText, or a block does not find its heading.
 */
#include "speakers/speaker_statistics.h"

#include "platform/text.h"
#include "speakers/profiler_settings.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

using records::SummarySourceReference;

namespace speakers {

// Sweeps over the intervals by start time and adds up the overlap of each pair with different
// keys. With A 0–10, B 5–8 and C 6–7 the pairs give 3, 1 and 1 seconds: total 5, A 4, B 4, C 2.
// Time shared by three people thus counts once per pair.
SpeakerOverlap speakerOverlapSeconds(QList<SpeakerAnalyticsInterval> intervals) {
    // Non-finite times must go before the sort, because a NaN would break the ordering it relies
    // on.
    intervals.removeIf([](const SpeakerAnalyticsInterval& i) {
        return !std::isfinite(i.start) || i.start < 0 || !std::isfinite(i.end) || !(i.end > i.start) || i.speakerKey.isEmpty();
    });
    std::stable_sort(intervals.begin(), intervals.end(), [](const SpeakerAnalyticsInterval& a, const SpeakerAnalyticsInterval& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    SpeakerOverlap out;
    // Points into intervals, which must not be changed while the sweep runs.
    QList<const SpeakerAnalyticsInterval*> active;
    for (const SpeakerAnalyticsInterval& c : intervals) {
        // Starts only increase from here on, so an interval that ends at or before this start
        // cannot overlap a later one either.
        active.removeIf([&](const SpeakerAnalyticsInterval* a) { return a->end <= c.start; });
        for (const SpeakerAnalyticsInterval* a : active) {
            if (a->speakerKey == c.speakerKey) continue;
            const double o = std::min(a->end, c.end) - c.start;
            if (o > 0) {
                out.byKey[c.speakerKey] += o;
                out.byKey[a->speakerKey] += o;
                out.total += o;
            }
        }
        active.append(&c);
    }
    return out;
}

QString normalizedSummaryText(const QString& text) {
    QString s;
    s.reserve(text.size());
    for (QChar ch : text)
        if (ch != QLatin1Char('*') && ch != QLatin1Char('_') && ch != QLatin1Char('`') && ch != QLatin1Char('~')) s.append(ch);
    return s.simplified().toLower();
}

QString stripListMarker(const QString& line) {
    const QString t = line.trimmed();
    if (!t.isEmpty()) {
        const QChar first = t.front();
        // Apart from "•", a marker needs white space after it. "- Budget" becomes "budget", while
        // "**Budget** agreed" is no list item and becomes "budget agreed" through the last line.
        if (QStringLiteral("-*+•").contains(first)) {
            const QString rest = t.mid(1);
            if (first == QChar(0x2022) || (!rest.isEmpty() && rest.front().isSpace())) return normalizedSummaryText(rest);
        }
        static const QRegularExpression numbered(QStringLiteral("^\\d+[.)]\\s"));
        // The match includes one white space character, which is handed on and then trimmed: "12.
        // Budget" matches 4 characters, mid(3) is " Budget", and the result is "budget".
        if (const auto m = numbered.match(t); m.hasMatch()) return normalizedSummaryText(t.mid(m.capturedLength() - 1));
    }
    return normalizedSummaryText(t);
}

QHash<QString, QString> summaryTopicHeadings(const QString& markdown) {
    QHash<QString, QString> map;
    std::optional<QString> heading;
    for (const QString& line : markdown.split(QLatin1Char('\n'))) {
        QString t = line;
        // White space but not line breaks.
        while (!t.isEmpty() && t.front().isSpace() && t.front() != QLatin1Char('\r')) t.remove(0, 1);
        while (!t.isEmpty() && t.back().isSpace() && t.back() != QLatin1Char('\r')) t.chop(1);
        if (t.startsWith(QLatin1Char('#'))) {
            qsizetype i = 0;
            while (i < t.size() && (t[i] == QLatin1Char('#') || t[i].isSpace())) ++i;
            // Skips the number signs and the space after them, whatever the level. A bare "##"
            // sets an empty heading, and lines under it lead to no topic later.
            heading = platform::text::trimmed(t.mid(i));
        } else if (heading) {
            const QString n = stripListMarker(t);
            // A line that occurs under several headings belongs to the first. Lines before the
            // first heading are not recorded.
            if (!n.isEmpty() && !map.contains(n)) map.insert(n, *heading);
        }
    }
    return map;
}

QString formatSpeakerDuration(double seconds) {
    // Rounds before splitting, so 59.5 gives "1:00" and not "0:60"; 3725 gives "1:02:05". Negative
    // and non-finite values give "0:00".
    const qint64 r = std::isfinite(seconds) ? std::llround(seconds) : 0;
    const qint64 s = r > 0 ? r : 0;
    if (r < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// Unlike the library-wide totals, a label without a name is not used as a person here; its time
// ends up in unassignedSeconds.
std::optional<QString> speakerName(const SpeakerStatisticsSegment& s, const QMap<QString, QString>& names) {
    const QString manual = platform::text::trimmed(s.manualSpeakerName.value_or(QString()));
    if (!manual.isEmpty()) return manual;
    if (s.speaker && names.contains(*s.speaker)) {
        const QString mapped = platform::text::trimmed(names.value(*s.speaker));
        if (!mapped.isEmpty()) return mapped;
    }
    return std::nullopt;
}

struct Topic {
    QString title;
    QList<SummarySourceReference> sources;
};

}  // namespace

TranscriptSpeakerStatistics computeTranscriptSpeakerStatistics(QList<SpeakerStatisticsSegment> segments, const QMap<QString, QString>& names,
                                                               const std::optional<QString>& detailedSummary,
                                                               const QList<records::SummaryBlockProvenance>& blocks,
                                                               const std::optional<QString>& transcriptModel) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SpeakerStatisticsSegment& a, const SpeakerStatisticsSegment& b) { return a.startSeconds < b.startSeconds; });
    const QHash<QString, QString> headings = detailedSummary ? summaryTopicHeadings(*detailedSummary) : QHash<QString, QString>();
    QList<Topic> topics;
    for (const records::SummaryBlockProvenance& block : blocks) {
        const QString title = headings.value(normalizedSummaryText(block.text));
        // A block whose text is under no heading, or under an empty one, has no topic.
        if (title.isEmpty()) continue;
        Topic topic{title, {}};
        for (const SummarySourceReference& s : block.sources) {
            if (s.kind != QLatin1String("transcript") || !s.startSeconds) continue;
            // Sources are dropped only when both models are known and differ.
            if (transcriptModel && s.model && *s.model != *transcriptModel) continue;
            topic.sources.append(s);
        }
        if (!topic.sources.isEmpty()) topics.append(topic);
    }

    QList<SpeakerAnalyticsInterval> intervals;
    for (const SpeakerStatisticsSegment& s : segments) {
        if (!s.endSeconds || !std::isfinite(*s.endSeconds) || !(*s.endSeconds > s.startSeconds)) continue;
        if (auto name = speakerName(s, names)) intervals.append({s.startSeconds, *s.endSeconds, personNameKey(*name)});
    }
    const SpeakerOverlap overlap = speakerOverlapSeconds(intervals);

    TranscriptSpeakerStatistics out;
    QStringList order;  // name keys as first met
    QHash<QString, SpeakerTimeMetric> metrics;
    QHash<QString, QSet<QString>> signaturesOfTitle;
    QHash<QString, QStringList> titleOrder;               // per key, titles as first met
    QHash<QString, QHash<QString, double>> topicTime;     // key → title → seconds
    for (const SpeakerStatisticsSegment& s : segments) {
        if (!s.endSeconds || !std::isfinite(s.startSeconds) || !std::isfinite(*s.endSeconds)) continue;
        const double d = *s.endSeconds - s.startSeconds;
        if (!(d > 0)) continue;
        const auto name = speakerName(s, names);
        if (!name) {
            out.unassignedSeconds += d;
            continue;
        }
        const QString k = personNameKey(*name);
        if (!metrics.contains(k)) {
            order.append(k);
            metrics.insert(k, {k, *name, 0, 0, 0, 0});
        }
        SpeakerTimeMetric& m = metrics[k];
        // Segments come in order of start, so the spelling of the person's last one is shown.
        m.name = *name;
        m.seconds += d;
        m.turns += 1;
        // Identifies a person's segment by its times; 17 significant digits keep different doubles
        // apart.
        const QString signature = k + QLatin1Char('|') + QString::number(s.startSeconds, 'g', 17) + QLatin1Char('|') + QString::number(*s.endSeconds, 'g', 17);
        for (const Topic& topic : topics) {
            const bool inside = std::any_of(topic.sources.begin(), topic.sources.end(), [&](const SummarySourceReference& src) {
                // A source without an end is treated as a point: one at 12 seconds falls inside a
                // segment from 10 to 15. Ranges that merely touch do not count.
                return src.endSeconds.value_or(*src.startSeconds) > s.startSeconds && *src.startSeconds < *s.endSeconds;
            });
            if (!inside) continue;
            // Several blocks can share a heading, and each is a topic of its own; this counts a
            // segment once per title.
            if (signaturesOfTitle[topic.title].contains(signature)) continue;
            signaturesOfTitle[topic.title].insert(signature);
            if (!topicTime[k].contains(topic.title)) titleOrder[k].append(topic.title);
            // Adds the segment's full length, not just the part the source covers. A segment can
            // count for several titles, so a person's topic shares may add up to more than 1.
            topicTime[k][topic.title] += d;
        }
    }
    double total = 0;
    for (const QString& k : order) total += metrics[k].seconds;
    for (const QString& k : order) {
        SpeakerTimeMetric m = metrics[k];
        // Share of the assigned time only: 30 and 10 seconds give 0.75 and 0.25, however much is
        // unassigned.
        m.share = total > 0 ? m.seconds / total : 0;
        m.overlapSeconds = overlap.byKey.value(k, 0);
        out.speakers.append(m);
        if (!titleOrder.contains(k)) continue;
        QList<SpeakerTopicMetric> list;
        for (const QString& title : titleOrder[k]) {
            const double seconds = topicTime[k][title];
            list.append({title + QLatin1Char('|') + k, title, seconds, m.seconds > 0 && seconds > 0 ? seconds / m.seconds : 0});
        }
        std::stable_sort(list.begin(), list.end(), [](const SpeakerTopicMetric& a, const SpeakerTopicMetric& b) { return a.seconds > b.seconds; });
        out.topicSeconds.insert(k, list);
    }
    // Being stable, the sort leaves people with equal time in the order in which they first spoke.
    std::stable_sort(out.speakers.begin(), out.speakers.end(), [](const SpeakerTimeMetric& a, const SpeakerTimeMetric& b) { return a.seconds > b.seconds; });
    out.overlapSeconds = overlap.total;
    return out;
}

}  // namespace speakers
