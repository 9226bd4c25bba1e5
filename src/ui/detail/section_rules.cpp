/*
 * Turns records into what the detail view shows (search hits, labels, icon names, times) and
 * edited values back into an action item, without keeping state between calls. Summary search runs
 * in one direction: markdown is parsed into blocks, SummarySearchIndex::of prepares each block
 * once, and searchMatches walks the prepared blocks; the overloads for a document or plain
 * markdown end in the same walk. For the action editor, actionEditorValues supplies the values to
 * show, and editedActionItem later compares them with the ones confirmed to decide what changes in
 * the stored item.
 */
#include "ui/detail/section_rules.h"

#include "records/recording_status.h"
#include "ui/detail/detail_rules.h"
#include "ui/kit/formats.h"

#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <cmath>

using llm::MarkdownBlock;
using llm::MarkdownDocument;

using records::ActionItemPayload;
using records::ChatMessagePayload;
using records::SummarySourceReference;
using records::VersionPayload;

namespace ui::detail {

namespace {

QString trimmed(const QString& s) { return s.trimmed(); }

// The position `count` user-perceived characters before (negative) or after `from`.
qsizetype moveByGraphemes(const QString& text, qsizetype from, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Working on grapheme boundaries keeps surrogate pairs and combined characters whole, which
    // counting QChars would not.
    finder.setPosition(from);
    qsizetype pos = from;
    for (int i = 0; i < std::abs(count); ++i) {
        const qsizetype next = count < 0 ? finder.toPreviousBoundary() : finder.toNextBoundary();
        // The finder returns -1 when it runs out of text, and the result is then the text's edge.
        // From position 3 in plain "abcde" with count -70, three steps reach 0 and the fourth ends
        // here with 0.
        if (next < 0) return count < 0 ? 0 : text.size();
        pos = next;
    }
    return pos;
}

// matchSnippet with the block's character boundaries found once: as many characters before and
// after, by the same steps.
QString snippetOf(const SummarySearchIndex::Block& block, qsizetype start, qsizetype end) {
    const QString& text = block.text;
    const QList<qsizetype>& b = block.boundaries;
    // The start is clamped first because it is the lower bound for the end, and std::clamp needs
    // its bounds in order. A start of 50 with an end of 40 becomes an empty range at 50.
    start = std::clamp<qsizetype>(start, 0, text.size());
    end = std::clamp<qsizetype>(end, start, text.size());
    // 70 steps back from the first boundary at or after the start, 70 on from the first after the end.
    const qsizetype i = std::lower_bound(b.cbegin(), b.cend(), start) - b.cbegin();
    // b[j] is already the first step past the end, so the 70th is b[j + 69]. With 200 plain
    // letters and a match at 100 to 105, i is 100 and j is 106, so the snippet runs from 30 to
    // 175.
    const qsizetype j = std::upper_bound(b.cbegin(), b.cend(), end) - b.cbegin();
    const qsizetype from = i - 70 >= 0 ? b[i - 70] : 0;
    const qsizetype to = j + 69 < b.size() ? b[j + 69] : text.size();
    QString snippet = text.mid(from, to - from);
    // One character replaces one, so list items joined by line breaks read as a single line.
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An ellipsis appears only on a side where text was really cut off.
    if (from > 0) snippet.prepend(QChar(0x2026));
    if (to < text.size()) snippet.append(QChar(0x2026));
    return snippet;
}

}  // namespace

bool isPresent(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// Either mark is enough. A detail that is not loaded or not marked leaves the decision to the
// recording.
bool summaryIsStale(const std::optional<records::RecordingDetailPayload>& detail, const records::RecordingPayload& recording) {
    if (detail && detail->summary_outdated) return true;
    return recording.summaryOutdated;
}

// Marks the first match alone, in keeping with TextSearchTarget::ShortSummary, which carries no
// occurrence. A blank query marks nothing.
std::optional<platform::text::TextRange> shortSummaryMark(const QString& summary, const QString& query) {
    const QString q = trimmed(query);
    if (q.isEmpty()) return std::nullopt;
    return platform::text::firstFoldedMatch(summary, q);
}

QString searchableText(const MarkdownBlock& block) {
    return std::visit(
        [](const auto& kind) -> QString {
            using K = std::decay_t<decltype(kind)>;
            // Hit positions and occurrence numbers count within the text returned here, so
            // changing how it is put together shifts them. The last branch takes every other kind
            // and needs an items list; a new kind without one does not compile until it gets its
            // own branch.
            if constexpr (std::is_same_v<K, MarkdownBlock::Heading>) return kind.title;
            else if constexpr (std::is_same_v<K, MarkdownBlock::Paragraph>) return kind.text;
            else return kind.items.join(QLatin1Char('\n'));
        },
        block.kind);
}

SummarySearchIndex SummarySearchIndex::of(const MarkdownDocument& document) {
    SummarySearchIndex index;
    index.blocks.reserve(document.blocks.size());
    for (const MarkdownBlock& block : document.blocks) {
        QString text = searchableText(block);
        platform::text::FoldedText folded = platform::text::foldByCharacter(text);
        // Starts with 0 because the finder's first step already lands behind the first character:
        // "abc" gives 0, 1, 2, 3. The list must stay ascending for the binary searches in
        // snippetOf.
        QList<qsizetype> boundaries{0};
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) boundaries << at;
        // The text is moved only here, after folding and the boundary search have read it.
        index.blocks.append({block.id, std::move(text), std::move(folded), std::move(boundaries)});
    }
    return index;
}

QList<SummarySearchMatch> searchMatches(const SummarySearchIndex& index, const QString& query) {
    QList<SummarySearchMatch> matches;
    const QString q = trimmed(query);
    if (q.isEmpty()) return matches;
    // The query is folded by the same function as the blocks; otherwise the two would not be
    // comparable.
    const QString needle = platform::text::foldByCharacter(q).text;
    if (needle.isEmpty()) return matches;
    for (const auto& block : index.blocks) {
        qsizetype from = 0;
        // Restarts for each block, as the occurrence in TextSearchTarget::DetailedSummary does.
        int occurrence = 0;
        while (from < block.text.size()) {
            const auto found = platform::text::nextFoldedMatch(block.folded, needle, from);
            // A hit of length 0 would leave `from` where it is and the loop would not end.
            if (!found || found->length == 0) break;
            matches.append({block.id, occurrence++, snippetOf(block, found->start, found->end())});
            // Going on behind the hit keeps hits from overlapping: "aa" in "aaaa" is found at 0
            // and at 2, as occurrences 0 and 1.
            from = found->end();
        }
    }
    return matches;
}

QList<SummarySearchMatch> searchMatches(const MarkdownDocument& document, const QString& query) {
    // Checked before the index is built, since folding every block would be wasted on a blank
    // query. The markdown overload does the same before parsing.
    if (trimmed(query).isEmpty()) return {};
    return searchMatches(SummarySearchIndex::of(document), query);
}

QList<SummarySearchMatch> searchMatches(const QString& markdown, const QString& query) {
    if (trimmed(query).isEmpty()) return {};
    return searchMatches(MarkdownDocument::parse(markdown), query);
}

// For a text without an index: it steps outward from the match instead of looking boundaries up.
// The reach of 70, the replaced line breaks and the ellipses have to match snippetOf, or the same
// hit would read differently.
QString matchSnippet(const QString& text, qsizetype start, qsizetype end) {
    start = std::clamp<qsizetype>(start, 0, text.size());
    end = std::clamp<qsizetype>(end, start, text.size());
    const qsizetype from = moveByGraphemes(text, start, -70);
    const qsizetype to = moveByGraphemes(text, end, 70);
    QString snippet = text.mid(from, to - from);
    snippet.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (from > 0) snippet.prepend(QChar(0x2026));
    if (to < text.size()) snippet.append(QChar(0x2026));
    return snippet;
}

// Wraps at the end, and the second modulo lifts negative results back into range: with 3 hits, 2
// goes to 0 and -5 goes to 2. A count of 0 is caught first, as a modulo by zero is undefined.
int nextMatchIndex(int index, int count) { return count <= 0 ? 0 : ((index + 1) % count + count) % count; }
// Wraps the other way: with 3 hits, 0 goes to 2.
int previousMatchIndex(int index, int count) { return count <= 0 ? 0 : ((index - 1 + count) % count + count) % count; }

QString matchStatusText(int activeIndex, int count) {
    if (count <= 0) return QStringLiteral("Keine Treffer");
    // An index outside the hits is shown as the first one, so 7 with 3 hits reads "Treffer 1 von
    // 3".
    const int shown = activeIndex >= 0 && activeIndex < count ? activeIndex + 1 : 1;
    return QStringLiteral("Treffer %1 von %2").arg(shown).arg(count);
}

// The summary's own language decides before the system's. Codes are compared whole and without
// regard to case: "EN" gives the English title, while "fr" falls through to the system language,
// where anything but English gives the German one.
QString contentsTitle(const std::optional<QString>& summaryLanguage, const QLocale& system) {
    const auto titleFor = [](const QString& code) -> std::optional<QString> {
        const QString c = code.toLower();
        if (c == QStringLiteral("en")) return QStringLiteral("Table of Contents");
        if (c == QStringLiteral("de")) return QStringLiteral("Inhaltsverzeichnis");
        return std::nullopt;
    };
    if (summaryLanguage)
        if (auto t = titleFor(*summaryLanguage)) return *t;
    if (system.language() == QLocale::English) return QStringLiteral("Table of Contents");
    return QStringLiteral("Inhaltsverzeichnis");
}

// Level 1 gives 14 and level 3 gives 38; anything below 1 is treated as level 1.
int contentsIndent(int level) { return (std::max(level, 1) - 1) * 12 + 14; }

HeadingStyle headingStyle(int level) {
    switch (level) {
    case 1: return {30, 9, QColor(210, 15, 57)};
    case 2: return {26, 5, QColor(254, 100, 11)};
    case 3: return {23, 5, QColor(64, 160, 43)};
    case 4: return {21, 5, QColor(23, 146, 153)};
    case 5: return {19, 5, QColor(114, 135, 253)};
    // Takes level 6 and also every value outside 1 to 5, such as 0.
    default: return {18, 5, QColor(136, 57, 239)};
    }
}

// The day is the UTC one: saved at 00:30 on 2 May at UTC+2, the name carries 1 May.
QString summaryShareFileName(const QDateTime& now) {
    return QStringLiteral("Zusammenfassung-%1.md").arg(now.toUTC().date().toString(QStringLiteral("yyyy-MM-dd")));
}

QString sourceTimeLabel(double seconds) {
    // Must come before the conversion, because casting NaN or an infinity to an integer is
    // undefined. Such values and negative ones read "0:00".
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The cap keeps the value within qint64. Minutes are not carried into hours, so 3725.9 reads
    // "62:05".
    const auto whole = static_cast<qint64>(std::floor(std::min(seconds, 1e15)));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

bool isTranscriptSource(const SummarySourceReference& source) { return source.kind == QStringLiteral("transcript"); }

// Every kind other than "transcript" is titled as a document. An empty name counts like an absent
// one and gives the general word.
QString sourceTitle(const SummarySourceReference& source) {
    if (isTranscriptSource(source)) return source.model && !source.model->isEmpty() ? *source.model : QStringLiteral("Transkript");
    return source.documentName && !source.documentName->isEmpty() ? *source.documentName : QStringLiteral("Dokument");
}

QString quotedSourceText(const SummarySourceReference& source) {
    if (!source.quote) return {};
    return QStringLiteral("„") + *source.quote + QStringLiteral("“");
}

QString taskIconName(const ActionItemPayload& item) {
    // Tested before the kind, so a completed appointment gets the check mark and not the calendar.
    if (item.status == QStringLiteral("completed")) return QStringLiteral("checkmark.circle.fill");
    if (item.isEvent()) return QStringLiteral("calendar");
    return QStringLiteral("circle");
}

QString taskKindLabel(const ActionItemPayload& item) {
    return item.isEvent() ? QStringLiteral("Termin") : QStringLiteral("Aufgabe");
}

std::optional<ProcessingFailureNote> processingFailureNote(const std::optional<records::RecordingDetailPayload>& detail) {
    if (!detail || detail->status != records::RecordingStatus::failed) return std::nullopt;
    // Trimming makes a reason of nothing but spaces count as missing, so the note never shows a
    // blank one.
    const QString reason = platform::text::trimmed(detail->error_message.value_or(QString()));
    return ProcessingFailureNote{
        QStringLiteral("Verarbeitung fehlgeschlagen"),
        (reason.isEmpty() ? QStringLiteral("Es wurde kein Grund gespeichert.") : reason) +
            QStringLiteral("\n\nMit „Neue Version erstellen“ unter „Versionen“ wird die Aufnahme erneut verarbeitet.")};
}

QString taskTimeText(const ActionItemPayload& item) {
    if (!item.startAt || !item.startAt->isValid()) return {};
    // The date as the rest of the view writes it: "4. Jan. 2027, 09:00".
    const QDateTime start = item.startAt->toLocalTime();
    // The day is taken after conversion to local time, since it can differ from the UTC day: 23:30
    // UTC is already the next day at UTC+1.
    const QString day = kit::dateText(start.date());
    // An end counts only if it is valid and later than the start; otherwise the text shows the
    // start alone.
    const std::optional<QDateTime> end =
        item.endAt && item.endAt->isValid() && *item.endAt > *item.startAt ? std::optional<QDateTime>(item.endAt->toLocalTime()) : std::nullopt;
    // All-day items show no times, and a span appears only if the local days differ.
    if (item.allDay) {
        if (end && end->date() != start.date()) return day + QStringLiteral(" – ") + kit::dateText(end->date());
        return day;
    }
    QString text = day + QStringLiteral(", ") + kit::timeText(start.time());
    if (end) {
        // An end on the same day adds just its time, as in "4. Jan. 2027, 09:00–10:30"; on another
        // day it is written with its date.
        if (end->date() == start.date()) text += QStringLiteral("–") + kit::timeText(end->time());
        else text += QStringLiteral(" – ") + kit::dateTimeText(*end);
    }
    return text;
}

bool taskMatches(const ActionItemPayload& item, const QString& search) {
    // An empty search keeps every item. Nothing is trimmed here, so spaces count as part of the
    // search.
    if (search.isEmpty()) return true;
    return platform::text::localizedCaseInsensitiveContains(item.title, search) ||
           platform::text::localizedCaseInsensitiveContains(item.notes, search);
}

bool isEvent(const ActionItemPayload& item) { return item.isEvent(); }

ActionEditorValues actionEditorValues(const ActionItemPayload& item, const QDateTime& now) {
    ActionEditorValues v;
    v.title = item.title;
    v.notes = item.notes;
    v.hasStart = item.startAt.has_value();
    // Without a stored start this is only a proposal; hasStart tells whether it means anything.
    v.startAt = item.startAt.value_or(now);
    v.hasEnd = item.endAt.has_value();
    // The proposed end lies 1800 seconds after the start, or after `now` if there is none: 09:00
    // proposes 09:30.
    v.endAt = item.endAt ? *item.endAt : item.startAt.value_or(now).addSecs(1800);
    v.allDay = item.allDay;
    return v;
}

bool sameEditorValues(const ActionEditorValues& a, const ActionEditorValues& b, bool event) {
    if (a.title != b.title || a.notes != b.notes || a.hasStart != b.hasStart || a.allDay != b.allDay) return false;
    // A date counts only while its switch is on, so a proposed date behind a switched-off field is
    // no change. The end is compared for appointments alone.
    if (a.hasStart && a.startAt != b.startAt) return false;
    if (event && (a.hasEnd != b.hasEnd || (a.hasEnd && a.endAt != b.endAt))) return false;
    return true;
}

ActionItemPayload editedActionItem(const ActionItemPayload& item, const ActionEditorValues& shown, const ActionEditorValues& values) {
    const bool event = isEvent(item);
    // Confirmed as it was shown: the item as it is stored, to the byte (no date rounded to the
    // editor's minutes, no end or review flag dropped by the rules below).
    if (sameEditorValues(shown, values, event)) return item;
    ActionItemPayload out = item;
    // An untouched title keeps its stored form, outer spaces included; trimming applies to a
    // changed one only.
    out.title = values.title == shown.title ? item.title : values.title.trimmed();
    out.notes = values.notes;
    // A date the person left as shown keeps its stored value; the editor shows minutes only.
    const bool startKept = values.hasStart == shown.hasStart && values.startAt == shown.startAt;
    const bool endKept = values.hasEnd == shown.hasEnd && values.endAt == shown.endAt;
    // With 09:00:42 stored and 09:00 shown, leaving the field alone keeps 09:00:42, while choosing
    // 09:15 stores the editor's value. A start that was just switched on has no stored date and
    // takes the editor's too.
    if (!values.hasStart) out.startAt.reset();
    else out.startAt = startKept && item.startAt ? item.startAt : std::optional<QDateTime>(values.startAt);
    // Once anything was edited, an item that is not an appointment loses its end, even a stored
    // one.
    if (!event || !values.hasEnd) out.endAt.reset();
    else out.endAt = endKept && item.endAt ? item.endAt : std::optional<QDateTime>(values.endAt);
    out.allDay = values.allDay;
    // Having a start settles the review; an edit can clear this flag but never sets it.
    out.needsReview = item.needsReview && !values.hasStart;
    return out;
}

// Every role other than "user" is labelled as the assistant's below.
bool isOwnChatMessage(const ChatMessagePayload& message) { return message.role == QStringLiteral("user"); }
QString chatRoleLabel(const ChatMessagePayload& message) {
    return isOwnChatMessage(message) ? QStringLiteral("Du") : QStringLiteral("Assistent");
}
bool chatMessageMatches(const ChatMessagePayload& message, const QString& search) {
    return search.isEmpty() || platform::text::localizedCaseInsensitiveContains(message.content, search);
}

// The result points into the caller's list and is valid only while that list lives unchanged, so
// do not pass a temporary. It is null without a selection and also when the id is not in the list.
const VersionPayload* selectedVersion(const std::optional<QUuid>& selectedID, const QList<VersionPayload>& versions) {
    if (!selectedID) return nullptr;
    for (const VersionPayload& v : versions)
        if (v.id == *selectedID) return &v;
    return nullptr;
}

VersionArea versionArea(const std::optional<QUuid>& selectedID, const QList<VersionPayload>& versions) {
    if (const VersionPayload* v = selectedVersion(selectedID, versions); v && v->snapshot) return VersionArea::content;
    if (!selectedID) return VersionArea::chooseVersion;
    // Covers two cases: the selected id is not in the list, or its version has no snapshot.
    return VersionArea::missingData;
}

QString versionNumberLabel(const VersionPayload& version) { return QStringLiteral("Version %1").arg(version.versionNumber); }

bool versionMatches(const VersionPayload& version, const QString& query) {
    const QString q = trimmed(query);
    if (q.isEmpty()) return true;
    // The date as the version row shows it.
    const QString date = kit::dateTimeText(version.createdAt);
    // The fields form one line, so a query may run across neighbours, such as the end of the title
    // and the start of the date.
    const QString line = QString::number(version.versionNumber) + QLatin1Char(' ') + version.versionType + QLatin1Char(' ') +
                         version.title.value_or(QString()) + QLatin1Char(' ') + date;
    return platform::text::localizedCaseInsensitiveContains(line, q);
}

// SI units count in thousands: 1500000 bytes give 1.5 MB, with the locale's decimal sign.
QString dataSizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat); }

QString processingLogTitle(qsizetype count) { return QStringLiteral("Verarbeitungsprotokoll · %1 Ereignisse").arg(count); }

QString logSeverityIcon(const QString& severity) {
    if (severity == QStringLiteral("error")) return QStringLiteral("xmark.circle.fill");
    if (severity == QStringLiteral("warning")) return QStringLiteral("exclamationmark.triangle.fill");
    if (severity == QStringLiteral("progress")) return QStringLiteral("arrow.clockwise");
    // Any other severity, an unknown one included, gets the plain check mark.
    return QStringLiteral("checkmark.circle");
}

QStringList versionTranscriptKeys(const QMap<QString, records::VersionTranscriptPayload>& transcripts) {
    QStringList keys = transcripts.keys();
    // Compares code points of the composed form, not UTF-16 units, so characters beyond U+FFFF
    // sort after all others. Keys that differ only in composition compare equal, and the stable
    // sort leaves them in the map's order.
    std::stable_sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        return a.normalized(QString::NormalizationForm_C).toUcs4() < b.normalized(QString::NormalizationForm_C).toUcs4();
    });
    return keys;
}

std::optional<QString> versionSegmentSpeakerName(const records::VersionTranscriptSegmentPayload& segment,
                                                 const std::optional<QMap<QString, QString>>& speakerNames) {
    // A name set on the segment itself wins, even if the segment has no speaker. Next comes the
    // entry in speakerNames, and last the speaker's own label.
    if (segment.manualSpeakerName && !segment.manualSpeakerName->isEmpty()) return segment.manualSpeakerName;
    if (!segment.speaker) return std::nullopt;
    if (speakerNames && speakerNames->contains(*segment.speaker)) return speakerNames->value(*segment.speaker);
    return segment.speaker;
}

QString durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return QStringLiteral("—");
    // Rounded before the unit is chosen, so 59.6 becomes 60 and reads "1 Min. 0 Sek." and not "60
    // Sek.".
    const auto total = static_cast<qint64>(std::floor(seconds + 0.5));
    if (total < 60) return QStringLiteral("%1 Sek.").arg(total);
    if (total < 3600) return QStringLiteral("%1 Min. %2 Sek.").arg(total / 60).arg(total % 60);
    // From an hour on the seconds are dropped: 3725 reads "1 Std. 2 Min.".
    return QStringLiteral("%1 Std. %2 Min.").arg(total / 3600).arg((total % 3600) / 60);
}

}  // namespace ui::detail
