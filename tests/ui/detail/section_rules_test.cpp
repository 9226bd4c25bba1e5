// The sections' rules without widgets: the short summary's mark, the summary search, the contents
// title, the sources sheet's labels, the task and chat filters, the versions' main area and list
// search, the processing labels and the action editor's save.

#include "ui/detail/section_rules.h"

#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using records::ActionItemPayload;
using records::SummarySourceReference;
using records::VersionPayload;

using namespace ui::detail;
using platform::text::TextRange;

namespace {

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// The rules under test build dates, decimals and labels from the default locale, so each
// expectation with a German form ("4. Jan. 2027", "1,2 MB") depends on this fixture. A test
// written with plain TEST would take the locale of the machine instead.
class SectionRules : public ::testing::Test {
protected:
    // Runs before each test of the fixture. The default locale belongs to the whole process and
    // affects QLocale objects that are default-constructed after this call. Tests that need a
    // different language pass their own QLocale.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
};

}  // namespace

TEST_F(SectionRules, TheShortSummaryMarksOnlyTheFirstFoldedOccurrenceOfTheTrimmedQuery) {
    // One call of shortSummaryMark: summary and query as UTF-8, and the range expected back.
    // TextRange is start and length in the unfolded summary; nullopt means that nothing is marked.
    struct Row {
        const char* summary;
        const char* query;
        std::optional<TextRange> mark;
    };
    // Positions count from 0 in the summary as written. In "Fuß und Ähre" the "Ä" is character 8;
    // if "ß" were folded to "ss" and the position not mapped back, the mark would start at 9 and
    // cover "hre". A query of blanks is trimmed to nothing and marks nothing, rather than matching
    // at the start.
    const Row rows[] = {
        {"Über uns über", "uber", TextRange{0, 4}},     // case and diacritics ignored, the first one only
        {"Über uns über", "ueber", std::nullopt},       // no transliteration
        {"ein word im Satz", "  word ", TextRange{4, 4}},  // the query is trimmed
        {"ein word im Satz", "   ", std::nullopt},
        {"a b a b a", "a", TextRange{0, 1}},            // three occurrences, one mark
        {"Fuß und Ähre", "ahre", TextRange{8, 4}},      // after "ß" the range is still the original one
        {"", "x", std::nullopt},
    };
    // The literals hold umlauts, so they go through fromUtf8. The streamed summary and query tell
    // which row failed, since the rows share one expectation.
    for (const Row& row : rows)
        EXPECT_EQ(shortSummaryMark(QString::fromUtf8(row.summary), QString::fromUtf8(row.query)), row.mark) << row.summary << " / " << row.query;
}

TEST_F(SectionRules, SummarySearchFindsEveryOccurrenceBlockByBlock) {
    // Uses the overload that takes Markdown text, which parses the blocks itself; the index
    // overload is compared with a direct search further down.
    const auto matches = [](const char* markdown, const char* query) { return searchMatches(QString::fromUtf8(markdown), QString::fromUtf8(query)); };
    // The search goes on after the end of a match, so matches do not overlap: "aaaa" holds "aa" at
    // 0 and 2, not at 1 as well. Two results numbered 0 and 1 prove it.
    const auto twice = matches("aaaa", "aa");
    ASSERT_EQ(twice.size(), 2);
    EXPECT_EQ(twice[0].occurrence, 0);
    EXPECT_EQ(twice[1].occurrence, 1);
    // The identity joins block id and occurrence with "::". Occurrences count from 0, so the
    // second match of the first block is "block-0::1".
    EXPECT_EQ(twice[1].identity(), QStringLiteral("block-0::1"));

    EXPECT_EQ(matches("Über den Markt", "uber").size(), 1);
    EXPECT_EQ(matches("Über den Markt", "  MARKT ").size(), 1);
    EXPECT_TRUE(matches("Über den Markt", "   ").isEmpty());
    // The searched text is "**Neuer** Plan" with its asterisks. Between the words stand "** ", not
    // a single blank, so the query over both words fails while "plan" alone is found.
    EXPECT_TRUE(matches("**Neuer** Plan", "Neuer Plan").isEmpty()) << "inline markers stay part of the searched text";
    const auto bold = matches("**Neuer** Plan", "plan");
    ASSERT_EQ(bold.size(), 1);
    EXPECT_EQ(bold[0].snippet, QStringLiteral("**Neuer** Plan"));

    // A list is a single block. Its items are joined by a line break for the search, and the
    // snippet turns that break into a blank, hence "Eins Zwei" without the dashes.
    const auto list = matches("- Eins\n- Zwei", "zwei");
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].blockID, QStringLiteral("block-0"));
    EXPECT_EQ(list[0].snippet, QStringLiteral("Eins Zwei"));

    // Two blocks: block order, occurrences counted per block; the heading's title is searched.
    const auto two = matches("# Plan\n\nDer Plan und noch ein Plan", "plan");
    // One match in the heading and two in the paragraph. The paragraph is block-1 although no
    // block-0 exists beside it: the heading takes up the number 0 but is named heading-0.
    ASSERT_EQ(two.size(), 3);
    EXPECT_EQ(two[0].identity(), QStringLiteral("heading-0::0"));
    EXPECT_EQ(two[1].identity(), QStringLiteral("block-1::0"));
    EXPECT_EQ(two[2].identity(), QStringLiteral("block-1::1"));
}

TEST_F(SectionRules, SnippetsKeepSeventyCharactersEachSide) {
    const QString before(100, QLatin1Char('a'));
    const QString after(100, QLatin1Char('b'));
    const QString text = before + QStringLiteral("X") + after;
    // The match is the half-open range 100 to 101. Of the 100 characters on either side 70 are
    // kept and 30 cut, and each cut end gets the ellipsis U+2026.
    const QString snippet = matchSnippet(text, 100, 101);
    EXPECT_EQ(snippet, QChar(0x2026) + QString(70, QLatin1Char('a')) + QStringLiteral("X") + QString(70, QLatin1Char('b')) + QChar(0x2026));
    // "kurz" and its line break fill positions 0 to 4, so X is at 5. With fewer than 70 characters
    // on both sides nothing is cut and no ellipsis appears; the line breaks become blanks.
    EXPECT_EQ(matchSnippet(QStringLiteral("kurz\nX\nkurz"), 5, 6), QStringLiteral("kurz X kurz"));
    // Grapheme clusters, not code units: an emoji counts once.
    const QString emoji = QString::fromUtf8("😀") + QString(69, QLatin1Char('a'));
    // The emoji takes two UTF-16 units but is one cluster: 1 + 69 letters are exactly 70 clusters
    // in 71 units. Counting units would cut the emoji in half and put an ellipsis in front.
    EXPECT_EQ(matchSnippet(emoji + QStringLiteral("X"), emoji.size(), emoji.size() + 1), emoji + QStringLiteral("X"));
}

// The index search has to agree with a plain search of the unfolded text. The test computes the
// expected list the slow way, block by block, and compares ids, occurrence numbers and snippets in
// one go.
TEST_F(SectionRules, TheSearchOfAFoldedIndexGivesTheSnippetsOfTheTextItself) {
    // Long blocks with decomposed letters, "ß" and emoji, matches near both ends and in the middle:
    // every match of the index search is the range and snippet the text itself gives.
    const QString filler = QString::fromUtf8("Straße café 😀 ");
    QString text;
    // "UMZUG " goes in before rounds 0, 4 and 8, so with the final word the paragraph holds four
    // matches for "umzug", spread from its start to its end. The heading adds one and the list
    // two, the last spelled "umzüg", which folding makes equal.
    for (int i = 0; i < 12; ++i) text += (i % 4 == 0 ? QStringLiteral("UMZUG ") : QString()) + filler;
    text += QStringLiteral("umzug");
    const QString markdown = QStringLiteral("# Umzug\n\n") + text + QStringLiteral("\n\n- eins Umzug\n- ") + filler + filler + QStringLiteral("umzüg");
    const llm::MarkdownDocument document = llm::MarkdownDocument::parse(markdown);
    // Built once and then searched with several queries, so a search must leave the index usable
    // for the next one.
    const auto index = SummarySearchIndex::of(document);
    // "strasse" is the telling query: it has seven letters, but the "Straße" it finds has six.
    // Range ends must come from the text, not from the length of the query.
    for (const QString& query : {QStringLiteral("umzug"), QStringLiteral("strasse"), QStringLiteral("cafe"), QStringLiteral("s")}) {
        QList<SummarySearchMatch> expected;
        for (const llm::MarkdownBlock& block : document.blocks) {
            const QString searched = searchableText(block);
            qsizetype from = 0;
            int occurrence = 0;
            // Each round searches the rest of the block from the end of the last match.
            // found->start counts from that rest, so `from` is added to get a position in the
            // whole block. Stepping on by found->length is what keeps the matches from
            // overlapping.
            while (const auto found = platform::text::firstFoldedMatch(searched.mid(from), query)) {
                const qsizetype start = from + found->start;
                expected.append({block.id, occurrence++, matchSnippet(searched, start, start + found->length)});
                from = start + found->length;
            }
        }
        // Without this the comparison below could pass with two empty lists. More than two matches
        // also ensures that a later occurrence is compared, not just the first.
        EXPECT_GT(expected.size(), 2) << query.toStdString();
        EXPECT_EQ(searchMatches(index, query), expected) << query.toStdString();
    }
}

// Match indices count from 0 and wrap at both ends; with a single match both steps stay on it. The
// status text counts from 1, so index 1 of 3 reads "Treffer 2 von 3", and a count of 0 has its own
// words.
TEST_F(SectionRules, MatchStepsWrapAroundAndTheCounterNamesTheActiveOne) {
    EXPECT_EQ(previousMatchIndex(0, 3), 2);
    EXPECT_EQ(nextMatchIndex(0, 3), 1);
    EXPECT_EQ(nextMatchIndex(2, 3), 0);
    EXPECT_EQ(previousMatchIndex(0, 1), 0);
    EXPECT_EQ(nextMatchIndex(0, 1), 0);
    EXPECT_EQ(matchStatusText(1, 3), QStringLiteral("Treffer 2 von 3"));
    EXPECT_EQ(matchStatusText(0, 0), QStringLiteral("Keine Treffer"));
}

// The summary's language decides when it is German or English, whatever its letter case. Another
// language such as "fr", or none stored, leaves the choice to the system locale, which is passed
// in here so that both can be tried.
TEST_F(SectionRules, ContentsTitleFollowsTheSummaryLanguageThenTheSystem) {
    const QLocale german(QLocale::German), english(QLocale::English);
    EXPECT_EQ(contentsTitle(QStringLiteral("EN"), german), QStringLiteral("Table of Contents"));
    EXPECT_EQ(contentsTitle(QStringLiteral("de"), english), QStringLiteral("Inhaltsverzeichnis"));
    EXPECT_EQ(contentsTitle(QStringLiteral("fr"), german), QStringLiteral("Inhaltsverzeichnis"));
    EXPECT_EQ(contentsTitle(std::nullopt, english), QStringLiteral("Table of Contents"));
    EXPECT_EQ(contentsTitle(std::nullopt, german), QStringLiteral("Inhaltsverzeichnis"));
    // The indent grows by 12 per heading level from 14 at the first: 14, 26, 38.
    EXPECT_EQ(contentsIndent(1), 14);
    EXPECT_EQ(contentsIndent(2), 26);
    EXPECT_EQ(contentsIndent(3), 38);
    EXPECT_EQ(headingStyle(6).size, 18);
    EXPECT_EQ(headingStyle(6).color, QColor(136, 57, 239));
    EXPECT_EQ(headingStyle(1).topPadding, 9);
    // 23:30 at one hour behind UTC is 00:30 UTC on the next day, so the file is dated the 8th and
    // not the 7th. The name thus does not change with the time zone of the machine.
    EXPECT_EQ(summaryShareFileName(QDateTime(QDate(2025, 3, 7), QTime(23, 30), QTimeZone(-3600))),
              QStringLiteral("Zusammenfassung-2025-03-08.md")) << "the UTC date";
}

TEST_F(SectionRules, SourceRowsLabelTimesKindsAndQuotes) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Seconds are cut, not rounded (59.99 stays "0:59"), and minutes run on past 60: 3725 is 62 ×
    // 60 + 5, so "62:05". Values that are not finite give "0:00", since converting them to an
    // integer would be undefined.
    const std::pair<double, const char*> times[] = {{0, "0:00"}, {59.99, "0:59"}, {75.9, "1:15"}, {3725, "62:05"}, {nan, "0:00"}, {inf, "0:00"}};
    for (const auto& [seconds, text] : times) EXPECT_EQ(sourceTimeLabel(seconds), QString::fromLatin1(text)) << seconds;

    SummarySourceReference transcript{QStringLiteral("transcript")};
    EXPECT_EQ(sourceTitle(transcript), QStringLiteral("Transkript"));
    transcript.model = QStringLiteral("whisper");
    EXPECT_EQ(sourceTitle(transcript), QStringLiteral("whisper"));
    // A kind other than the exact "transcript" is handled as a document, even an empty one. The
    // title is then the document's name, or "Dokument" while it has none.
    SummarySourceReference unknown{QString()};
    EXPECT_FALSE(isTranscriptSource(unknown));
    EXPECT_EQ(sourceTitle(unknown), QStringLiteral("Dokument"));
    unknown.documentName = QStringLiteral("Plan.pdf");
    EXPECT_EQ(sourceTitle(unknown), QStringLiteral("Plan.pdf"));
    EXPECT_EQ(quotedSourceText(unknown), QString()) << "no quote, no quote line";
    // The quote is optional, and a null QString in it is still a value. No quote gives an empty
    // line text, whereas an empty quote gives the two quotation marks, so the two cases must not
    // be merged.
    unknown.quote = QString();
    EXPECT_EQ(quotedSourceText(unknown), QStringLiteral("„“")) << "an empty quote shows the marks alone";
    unknown.quote = QStringLiteral("den Vertrag");
    EXPECT_EQ(quotedSourceText(unknown), QStringLiteral("„den Vertrag“"));
    SummarySourceReference upper{QStringLiteral("Transcript")};
    EXPECT_FALSE(isTranscriptSource(upper)) << "the kind is compared exactly";
}

TEST_F(SectionRules, TaskRowsAndTheirSearch) {
    // Status and type are free strings as stored, so the lambda takes them as text. Title and
    // notes have defaults because the icon and kind rows do not look at them.
    const auto item = [](const char* type, const char* status, const char* title = "T", const char* notes = "") {
        ActionItemPayload i;
        i.itemType = QString::fromLatin1(type);
        i.status = QString::fromLatin1(status);
        i.title = QString::fromUtf8(title);
        i.notes = QString::fromUtf8(notes);
        return i;
    };
    struct Row {
        ActionItemPayload item;
        const char* icon;
        const char* kind;
    };
    // "completed" is looked at before the type, so a finished appointment shows the check and not
    // the calendar. An unknown type, or "Event" with a capital, falls back to the task's circle
    // and label.
    const Row rows[] = {{item("event", "completed"), "checkmark.circle.fill", "Termin"},
                        {item("event", "suggested"), "calendar", "Termin"},
                        {item("todo", "completed"), "checkmark.circle.fill", "Aufgabe"},
                        {item("weird", ""), "circle", "Aufgabe"},
                        {item("Event", "open"), "circle", "Aufgabe"}};
    for (const Row& row : rows) {
        EXPECT_EQ(taskIconName(row.item), QString::fromLatin1(row.icon)) << row.item.itemType.toStdString();
        EXPECT_EQ(taskKindLabel(row.item), QString::fromLatin1(row.kind)) << row.item.itemType.toStdString();
    }
    // The search ignores letter case but, unlike the summary search, keeps diacritics and blanks:
    // "BÜRO" finds the notes, "buro" does not, and "Büro " fails because nothing follows the word.
    // An empty query matches.
    const ActionItemPayload meeting = item("event", "", "Abstimmung", "mit dem Büro");
    EXPECT_TRUE(taskMatches(meeting, QString()));
    EXPECT_TRUE(taskMatches(meeting, QStringLiteral("BÜRO")));
    EXPECT_FALSE(taskMatches(meeting, QStringLiteral("Termin"))) << "the kind label is not searched";
    EXPECT_FALSE(taskMatches(meeting, QStringLiteral("buro"))) << "diacritics count";
    EXPECT_FALSE(taskMatches(meeting, QStringLiteral("Büro ")) ) << "the search is not trimmed";
}

// A task's time in the form the rest of the view writes dates in, never the numeric one.
TEST_F(SectionRules, TaskTimesUseTheViewsDateForm) {
    // These are local times, because the text shows the clock time of the person reading it.
    const auto at = [](int day, int hour, int minute) { return QDateTime(QDate(2027, 1, day), QTime(hour, minute)); };
    const auto item = [](std::optional<QDateTime> start, std::optional<QDateTime> end, bool allDay) {
        ActionItemPayload i;
        i.itemType = QStringLiteral("event");
        i.startAt = start;
        i.endAt = end;
        i.allDay = allDay;
        return i;
    };
    // Same-day times share one date and a tight dash; across days both ends are written in full
    // with blanks around the dash. All-day items drop the clock time. Without a start the text is
    // empty, even if an end is stored.
    const std::pair<ActionItemPayload, const char*> rows[] = {
        {item(at(4, 9, 0), std::nullopt, false), "4. Jan. 2027, 09:00"},
        {item(at(4, 9, 0), at(4, 10, 30), false), "4. Jan. 2027, 09:00–10:30"},
        {item(at(4, 9, 0), at(5, 8, 0), false), "4. Jan. 2027, 09:00 – 5. Jan. 2027, 08:00"},
        {item(at(4, 9, 0), at(4, 8, 0), false), "4. Jan. 2027, 09:00"},  // an end before the start is not shown
        {item(at(4, 0, 0), std::nullopt, true), "4. Jan. 2027"},
        {item(at(4, 0, 0), at(6, 0, 0), true), "4. Jan. 2027 – 6. Jan. 2027"},
        {item(std::nullopt, at(6, 0, 0), false), ""},
    };
    for (const auto& [i, text] : rows) EXPECT_EQ(taskTimeText(i), QString::fromUtf8(text)) << text;
}

TEST_F(SectionRules, ChatRolesAndSearch) {
    const auto message = [](const char* role, const char* content) {
        records::ChatMessagePayload m;
        m.role = QString::fromLatin1(role);
        m.content = QString::fromUtf8(content);
        return m;
    };
    // Just the exact role "user" is the person's own message. "User", "system" and an empty role
    // end up on the assistant's side.
    const std::pair<const char*, bool> roles[] = {{"user", true}, {"assistant", false}, {"system", false}, {"", false}, {"User", false}};
    for (const auto& [role, own] : roles) {
        EXPECT_EQ(isOwnChatMessage(message(role, "x")), own) << role;
        EXPECT_EQ(chatRoleLabel(message(role, "x")), own ? QStringLiteral("Du") : QStringLiteral("Assistent")) << role;
    }
    // The trailing blank of the query counts. In "ein Ball" the "a" is followed by "l", so "a " is
    // not found; in "da ist" it is.
    EXPECT_TRUE(chatMessageMatches(message("user", "ein Ball"), QStringLiteral("a ")) == false);
    EXPECT_TRUE(chatMessageMatches(message("user", "da ist"), QStringLiteral("a ")));
    EXPECT_TRUE(chatMessageMatches(message("user", "Hallo"), QString()));
    EXPECT_TRUE(chatMessageMatches(message("user", "Hallo"), QStringLiteral("HALLO")));
}

TEST_F(SectionRules, VersionsMainAreaAndListSearch) {
    // The id is new on each call, so the tests find a version by the id of the object they kept. A
    // default-constructed snapshot is enough to count as stored content.
    const auto version = [](qint64 number, const char* type, std::optional<QString> title, bool snapshot) {
        VersionPayload v;
        v.id = QUuid::createUuid();
        v.versionNumber = number;
        v.versionType = QString::fromLatin1(type);
        v.title = title;
        v.createdAt = QDateTime(QDate(2025, 3, 7), QTime(10, 0), QTimeZone::utc());
        if (snapshot) v.snapshot = records::VersionSnapshotPayload{};
        return v;
    };
    const VersionPayload withContent = version(2, "summary", std::nullopt, true);
    const VersionPayload bare = version(1, "merge", std::nullopt, false);
    const QList<VersionPayload> list{withContent, bare};
    // Without a selection the area asks for one, whether or not versions exist. A selected id that
    // is not in the list and a version without a snapshot both lead to missingData; content needs
    // the two together.
    EXPECT_EQ(versionArea(std::nullopt, list), VersionArea::chooseVersion);
    EXPECT_EQ(versionArea(std::nullopt, {}), VersionArea::chooseVersion);
    EXPECT_EQ(versionArea(QUuid::createUuid(), list), VersionArea::missingData);
    EXPECT_EQ(versionArea(bare.id, list), VersionArea::missingData);
    EXPECT_EQ(versionArea(withContent.id, list), VersionArea::content);

    EXPECT_TRUE(versionMatches(bare, QStringLiteral("  ")));
    EXPECT_TRUE(versionMatches(withContent, QStringLiteral("SUMMARY")));
    // The query is trimmed and then sought in a line where the number is directly followed by the
    // stored type. "2 summary" therefore matches across both fields, while "1 merge" does not
    // match version 2.
    EXPECT_TRUE(versionMatches(withContent, QStringLiteral(" 2 summary ")));
    EXPECT_FALSE(versionMatches(bare, QStringLiteral("Zusammengeführt"))) << "the type as stored, not its label";
    EXPECT_TRUE(versionMatches(bare, QStringLiteral("1 merge")));
    EXPECT_FALSE(versionMatches(withContent, QStringLiteral("1 merge")));
    EXPECT_EQ(versionNumberLabel(bare), QStringLiteral("Version 1"));
}

TEST_F(SectionRules, ProcessingLabels) {
    // Below an hour seconds are rounded first and then split: 59.5 becomes 60, so "1 Min. 0 Sek.",
    // and 3599.4 becomes 3599. From an hour on the minutes are cut: 3959 is 1 h, 5 min and 59 s,
    // shown as "1 Std. 5 Min.". Negative and NaN input shows a dash.
    const std::pair<double, const char*> durations[] = {{45, "45 Sek."}, {59.5, "1 Min. 0 Sek."}, {725, "12 Min. 5 Sek."}, {3599.4, "59 Min. 59 Sek."},
                                                        {3600, "1 Std. 0 Min."}, {3959, "1 Std. 5 Min."}, {-1, "—"},
                                                        {std::numeric_limits<double>::quiet_NaN(), "—"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(durationText(seconds), QString::fromUtf8(text)) << seconds;
    EXPECT_EQ(processingLogTitle(1), QStringLiteral("Verarbeitungsprotokoll · 1 Ereignisse"));
    EXPECT_EQ(logSeverityIcon(QStringLiteral("error")), QStringLiteral("xmark.circle.fill"));
    // Severity is compared exactly, so an unknown spelling gets the same symbol as plain
    // information.
    EXPECT_EQ(logSeverityIcon(QStringLiteral("Error")), QStringLiteral("checkmark.circle"));
    EXPECT_EQ(logSeverityIcon(QStringLiteral("warning")), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(logSeverityIcon(QStringLiteral("info")), QStringLiteral("checkmark.circle"));
    // Sizes use decimal units, 1,000,000 bytes to the megabyte, and the decimal comma of the
    // German locale set by the fixture.
    EXPECT_EQ(dataSizeText(1'200'000), QStringLiteral("1,2 MB"));
    EXPECT_FALSE(dataSizeText(0).isEmpty());
}

TEST_F(SectionRules, TheActionEditorSavesOnlyWhatIsSwitchedOn) {
    const QDateTime now(QDate(2025, 3, 7), QTime(10, 0), QTimeZone::utc());
    // The first four fields are the item's type, the two switches and the stored needsReview; the
    // last three say whether a start, an end and needsReview come out.
    struct Row {
        const char* type;
        bool hasStart, hasEnd, needsReview;
        bool startOut, endOut, reviewOut;
    };
    // In these rows needsReview comes out true exactly where no start does: a switched-on start
    // clears it, and the second row gets it set although it was stored as false.
    const Row rows[] = {{"todo", true, true, true, true, false, false},   // a task has no end; a date is the review
                        {"event", false, true, true, false, true, true},  // the end does not need the start
                        {"event", true, true, false, true, true, false},
                        {"event", true, false, true, true, false, false}};
    for (const Row& row : rows) {
        ActionItemPayload item;
        item.itemType = QString::fromLatin1(row.type);
        item.needsReview = row.needsReview;
        // The item has no dates, so the editor proposes an end half an hour (1800 s) after now.
        // The proposal is not saved unless its switch is on.
        ActionEditorValues values = actionEditorValues(item, now);
        EXPECT_EQ(values.endAt, now.addSecs(1800));
        values.hasStart = row.hasStart;
        values.hasEnd = row.hasEnd;
        // The second argument is what the editor showed when it opened, the third what it holds on
        // saving. The rules apply because the two differ, here in the switches.
        const ActionItemPayload out = editedActionItem(item, actionEditorValues(item, now), values);
        EXPECT_EQ(out.startAt.has_value(), row.startOut) << row.type << row.hasStart << row.hasEnd;
        EXPECT_EQ(out.endAt.has_value(), row.endOut) << row.type << row.hasStart << row.hasEnd;
        EXPECT_EQ(out.needsReview, row.reviewOut) << row.type << row.hasStart << row.hasEnd;
    }
    ActionItemPayload item;
    item.title = QStringLiteral("alt");
    item.notes = QStringLiteral(" so ");
    ActionEditorValues values = actionEditorValues(item, now);
    // The changed title is trimmed of blanks and line breaks. The notes keep theirs, even though
    // the item is no longer saved as it was shown.
    values.title = QStringLiteral(" x\n");
    const ActionItemPayload out = editedActionItem(item, actionEditorValues(item, now), values);
    EXPECT_EQ(out.title, QStringLiteral("x"));
    EXPECT_EQ(out.notes, QStringLiteral(" so ")) << "notes as typed";

    // A stored date that is switched off is gone from the saved item.
    item.startAt = now;
    values = actionEditorValues(item, now);
    EXPECT_TRUE(values.hasStart);
    values.hasStart = false;
    EXPECT_FALSE(editedActionItem(item, actionEditorValues(item, now), values).startAt.has_value());
}

// Confirmed as shown, an item comes back as it is stored, whatever the rules above would do with
// it: a task keeps an end it arrived with, a suggestion with a date still needs its review, a
// date keeps its seconds. A change of one field applies the rules and keeps the dates left alone.
TEST_F(SectionRules, AnEditorConfirmedAsShownKeepsTheItem) {
    const QDateTime now(QDate(2025, 3, 7), QTime(10, 0), QTimeZone::utc());
    ActionItemPayload task;
    task.id = QUuid::createUuid();
    task.itemType = QStringLiteral("todo");
    task.title = QStringLiteral(" Angebot schicken ");
    // The 42 seconds and 250 milliseconds are there on purpose: a date that went through an editor
    // field of minutes would lose them, and the comparison below would fail.
    task.startAt = QDateTime(QDate(2025, 3, 9), QTime(9, 15, 42, 250), QTimeZone::utc());
    task.endAt = task.startAt->addSecs(3600);
    task.needsReview = true;
    ActionItemPayload appointment = task;
    appointment.itemType = QStringLiteral("appointment");
    for (const ActionItemPayload& item : {task, appointment}) {
        const ActionEditorValues shown = actionEditorValues(item, now);
        // The same values as shown and as entered mean no change, so the whole item must compare
        // equal, including the untrimmed title and an end that a task would otherwise lose.
        EXPECT_EQ(editedActionItem(item, shown, shown), item) << item.itemType.toStdString();
        ActionEditorValues values = shown;
        values.notes = QStringLiteral("mit Preisliste");
        const ActionItemPayload out = editedActionItem(item, shown, values);
        EXPECT_EQ(out.notes, QStringLiteral("mit Preisliste"));
        EXPECT_EQ(out.title, item.title) << "a title left alone is not trimmed";
        EXPECT_EQ(out.startAt, item.startAt) << "to the millisecond";
        EXPECT_FALSE(out.needsReview) << "a date is the review";
        // After a real change the type rules hold again: the appointment keeps its end, the task
        // loses it. isEvent decides, and it accepts "appointment" as well as "event".
        EXPECT_EQ(out.endAt, isEvent(item) ? item.endAt : std::nullopt) << item.itemType.toStdString();
    }
    EXPECT_TRUE(isEvent(appointment)) << "an appointment stored under the model's word is one";
    EXPECT_EQ(taskKindLabel(appointment), QStringLiteral("Termin"));
    EXPECT_EQ(taskIconName(appointment), QStringLiteral("calendar"));
}

TEST_F(SectionRules, TheSummaryIsStaleWhenEitherRecordSaysSo) {
    records::RecordingPayload entry;
    records::RecordingDetailPayload detail;
    // The columns are: a detail record exists, its flag, the entry's flag, the result. Either flag
    // is enough. In the last row there is no detail record, so the entry's flag decides alone.
    const std::tuple<bool, bool, bool, bool> rows[] = {{false, false, false, false}, {true, false, true, true}, {true, true, false, true},
                                                        {false, false, true, true}};
    for (const auto& [hasDetail, detailFlag, entryFlag, stale] : rows) {
        detail.summary_outdated = detailFlag;
        entry.summaryOutdated = entryFlag;
        EXPECT_EQ(summaryIsStale(hasDetail ? std::optional(detail) : std::nullopt, entry), stale) << hasDetail << detailFlag << entryFlag;
    }
    // Presence means not empty; blanks count as text. That is why a short summary of blanks still
    // gets its heading.
    EXPECT_TRUE(isPresent(QStringLiteral("  ")));
    EXPECT_FALSE(isPresent(QString()));
    EXPECT_FALSE(isPresent(std::nullopt));
}
