#pragma once
// The rules of the detail view's sections that need no widget: the marked match of the short
// summary, the search through a summary's blocks with its excerpts and stepping, the title of
// the table of contents, the rows of the sources sheet, the filters and labels of the tasks and
// the chat, the choice of the versions' main area and the search of the version list. Each is a
// free function, tested by tables.

#include "llm/summary_markdown.h"
#include "platform/folded_text.h"
#include "platform/text.h"
#include "records/action_items.h"
#include "records/chat.h"
#include "records/detail.h"
#include "records/recording_payload.h"
#include "records/summary_sources.h"
#include "records/versions.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QUuid>
#include <optional>

namespace ui::detail {

// ---- Summary ---------------------------------------------------------------------------------
// A text counts as present when it has at least one character (blanks count).
bool isPresent(const std::optional<QString>& text);
// The summary may be out of date when either the loaded detail or the list entry says so.
bool summaryIsStale(const std::optional<records::RecordingDetailPayload>& detail, const records::RecordingPayload& recording);
// The range of the short summary to mark for a search: the first occurrence of the trimmed query,
// case and diacritics ignored, no locale. Nothing for a blank query or no occurrence.
std::optional<platform::text::TextRange> shortSummaryMark(const QString& summary, const QString& query);

// One occurrence of a search in a summary's blocks.
struct SummarySearchMatch {
    QString blockID;
    int occurrence = 0;  // counted from 0 within its block
    QString snippet;
    QString identity() const { return blockID + QStringLiteral("::") + QString::number(occurrence); }
    bool operator==(const SummarySearchMatch&) const = default;
};
// The text a block is searched in: a heading's title, a paragraph's text, a list's items joined
// by line feeds.
QString searchableText(const llm::MarkdownBlock& block);
// Every occurrence of the trimmed query in the blocks of `document`, block by block, never
// overlapping; case and diacritics ignored, no locale.
QList<SummarySearchMatch> searchMatches(const llm::MarkdownDocument& document, const QString& query);
QList<SummarySearchMatch> searchMatches(const QString& markdown, const QString& query);
// The blocks of a document with their searchable texts folded once, for searching it again and
// again as a person types (the same matches as searchMatches on the document).
struct SummarySearchIndex {
    struct Block {
        QString id;
        QString text;
        platform::text::FoldedText folded;
        QList<qsizetype> boundaries;  // of its user-perceived characters, 0 and the end included
    };
    QList<Block> blocks;
    static SummarySearchIndex of(const llm::MarkdownDocument& document);
};
QList<SummarySearchMatch> searchMatches(const SummarySearchIndex& index, const QString& query);
// The occurrence [start, end) of `text` with up to 70 user-perceived characters either side, line
// feeds as blanks, "…" where the text was cut.
QString matchSnippet(const QString& text, qsizetype start, qsizetype end);
int nextMatchIndex(int index, int count);
int previousMatchIndex(int index, int count);
// "Treffer i von n" for the active index, "Keine Treffer" without matches.
QString matchStatusText(int activeIndex, int count);

// The title of the table of contents: by the summary's language ("en", "de", any case), else by
// the system's language.
QString contentsTitle(const std::optional<QString>& summaryLanguage, const QLocale& system = QLocale::system());
// Indentation of a contents entry: (level - 1) * 12 + 14.
int contentsIndent(int level);
// A heading's size (points at a 16-point body), its space above and its colour, by level.
struct HeadingStyle {
    int size = 18;
    int topPadding = 5;
    QColor color;
};
HeadingStyle headingStyle(int level);
// "Zusammenfassung-YYYY-MM-DD.md" in UTC.
QString summaryShareFileName(const QDateTime& now);

// ---- Sources sheet ---------------------------------------------------------------------------
// "%d:%02d" of whole seconds; a time that is not finite counts as zero.
QString sourceTimeLabel(double seconds);
// A transcript source (kind exactly "transcript") is named by its model or "Transkript"; any
// other by the document's name or "Dokument".
bool isTranscriptSource(const records::SummarySourceReference& source);
QString sourceTitle(const records::SummarySourceReference& source);
// The quote in German quotation marks („…“, an empty quote gives the marks alone); nothing
// for a source without a quote, which shows no quote line.
QString quotedSourceText(const records::SummarySourceReference& source);

// ---- Tasks -----------------------------------------------------------------------------------
// The row's symbol: done items a check, appointments a calendar, the rest a circle.
QString taskIconName(const records::ActionItemPayload& item);
// Said in place of an empty summary or transcript of a recording whose processing failed: that it
// failed, the stored reason, and how to start again. None unless the stored status is "failed".
struct ProcessingFailureNote {
    QString title;
    QString text;
};
std::optional<ProcessingFailureNote> processingFailureNote(const std::optional<records::RecordingDetailPayload>& detail);

QString taskKindLabel(const records::ActionItemPayload& item);
// When the item is due or takes place, in local time: "04.01.2027, 09:00–10:00" (an end on another
// day with its date), the date alone for an all-day item; empty without a start.
QString taskTimeText(const records::ActionItemPayload& item);
// Search as typed (untrimmed), case-insensitive under the user's locale, in title or notes.
bool taskMatches(const records::ActionItemPayload& item, const QString& search);

// The action editor's values, set once from the item.
struct ActionEditorValues {
    QString title, notes;
    bool hasStart = false, hasEnd = false, allDay = false;
    QDateTime startAt, endAt;
};
// An appointment: "event", or "appointment" as summaries of earlier versions stored it.
bool isEvent(const records::ActionItemPayload& item);
// The editor's first values; without dates the start is `now` and the end 1,800 s after the start.
ActionEditorValues actionEditorValues(const records::ActionItemPayload& item, const QDateTime& now);
// The item as saved from the editor's `values`, where `shown` is what the editor showed when it
// opened: the item itself, unchanged, when nothing differs from that; otherwise the title trimmed,
// notes as typed, the start only when on, the end only for an appointment with its end on, review
// still needed only when it was and no start was set, and every date left as shown at its stored
// value.
records::ActionItemPayload editedActionItem(const records::ActionItemPayload& item, const ActionEditorValues& shown, const ActionEditorValues& values);

// ---- Chat ------------------------------------------------------------------------------------
// Only "user" is the person's own message; every other role is the assistant's.
bool isOwnChatMessage(const records::ChatMessagePayload& message);
QString chatRoleLabel(const records::ChatMessagePayload& message);
bool chatMessageMatches(const records::ChatMessagePayload& message, const QString& search);

// ---- Versions --------------------------------------------------------------------------------
// What the versions section's main area shows.
enum class VersionArea { chooseVersion, missingData, content };
VersionArea versionArea(const std::optional<QUuid>& selectedID, const QList<records::VersionPayload>& versions);
const records::VersionPayload* selectedVersion(const std::optional<QUuid>& selectedID, const QList<records::VersionPayload>& versions);
// "Version N": the list row's heading.
QString versionNumberLabel(const records::VersionPayload& version);
// A version is found by the line "number type title date" (type as stored and as labelled), the
// query trimmed, case-insensitive under the user's locale, diacritics significant.
bool versionMatches(const records::VersionPayload& version, const QString& query);
// Byte counts in decimal units ("1,2 MB").
QString dataSizeText(qint64 bytes);
// "Verarbeitungsprotokoll · N Ereignisse" (no singular).
QString processingLogTitle(qsizetype count);
// The symbol of a log entry's severity (exact case).
QString logSeverityIcon(const QString& severity);
// The transcript keys of a version in code-point order of their canonical forms (case counts:
// "Alpha" before "alpha").
QStringList versionTranscriptKeys(const QMap<QString, records::VersionTranscriptPayload>& transcripts);
// The name a version's segment is shown with: the manual name when not empty, else the speaker's
// entry in the version's names, else the speaker label; none without either.
std::optional<QString> versionSegmentSpeakerName(const records::VersionTranscriptSegmentPayload& segment,
                                                 const std::optional<QMap<QString, QString>>& speakerNames);
// A duration as "45 Sek.", "12 Min. 5 Sek.", "1 Std. 5 Min." (rounded half up); "—" when negative
// or not finite.
QString durationText(double seconds);

}  // namespace ui::detail
