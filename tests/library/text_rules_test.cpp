/*
 * Checks the rules for tag lists, export file names and the names allowed in the recordings
 * folder. Most cases are tables or small inputs with the exact output, since these strings end up
 * in the user interface or on disk. The export tests follow a title through cleaning, the cut by
 * characters and the cut by bytes, with the date, id and ending kept around it.
 */
#include "common/testing.h"
#include "library/recordings_folder.h"
#include "library/text_rules.h"
#include "store/library_store.h"
#include "platform/text.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace library;

TEST(TextRules, TrimmedStringList) {
    // Entries are trimmed first, so " Team " and "Team" are one and the empty entry goes. "team"
    // differs in case and stays; it equals "Team" for the sort, so the order of first appearance
    // decides.
    EXPECT_EQ(trimmedStringList({QStringLiteral(" Team "), QStringLiteral("team"), QStringLiteral("Team"), {}}),
              (QStringList{QStringLiteral("Team"), QStringLiteral("team")}));
    // Sorting ignores case: by plain character codes "Work" and "Zebra" would come before "apple".
    EXPECT_EQ(trimmedStringList({" Work ", "Work", "", "  ", "apple", "Zebra"}), (QStringList{"apple", "Work", "Zebra"}));
    EXPECT_EQ(trimmedStringList({"b", "A", "c"}), (QStringList{"A", "b", "c"}));
}

// A list from a request may be very long: half a million tags with repeats, padding and entries
// that differ only in case come out de-duplicated, first occurrences kept, sorted stably.
TEST(TextRules, TrimmedStringListOfHalfAMillionTags) {
    constexpr int kDistinct = 100'000;
    QStringList tags;
    tags.reserve(500'000);
    QStringList firstOccurrences;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < kDistinct; ++i) {
            // Every tenth value also comes upper-cased: equal for the sort, kept as its own entry.
            const QString base = QStringLiteral("Tag-%1-ä").arg((i * 7919) % kDistinct);
            const QString value = (i % 10 == 0 && round % 2 == 1) ? base.toUpper() : base;
            tags << (round == 2 ? QStringLiteral("  ") + value + QStringLiteral("\n") : value);
            // Round 0 brings all 100,000 values and round 1 adds 10,000 in upper case. Later
            // rounds only repeat these, with padding in round 2, so 110,000 entries are expected.
            if (round <= 1 && (round == 0 || i % 10 == 0)) firstOccurrences << value;
        }
    }
    tags << QString() << QStringLiteral(" \t ");
    ASSERT_EQ(tags.size(), 500'002);

    const QStringList result = trimmedStringList(tags);
    QStringList expected = firstOccurrences;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return platform::text::localizedCaseInsensitiveCompare(a, b) < 0; });
    ASSERT_EQ(result.size(), kDistinct + kDistinct / 10);
    EXPECT_TRUE(result == expected);
}

TEST(TextRules, MarkdownExportFileNames) {
    const QUuid id = QUuid::fromString(QStringLiteral("{1a2b3c4d-0000-4000-8000-000000000000}"));
    // Noon in the system's zone falls on 1 May wherever the test runs, as the file name uses the
    // local day.
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::systemTimeZone());
    const struct {
        std::optional<QString> title;
        const char* expected;
    } cases[] = {
        {QStringLiteral("Q3: Plan/Budget?"), "Q3 Plan Budget"},
        {QStringLiteral("???"), "Aufnahme"},
        {std::nullopt, "Aufnahme"},
        {QStringLiteral("  Zeile\neins \t  und\u00a0zwei "), "Zeile eins und zwei"},
        {QStringLiteral("a\\b"), "a\\b"},
        {QStringLiteral("<|>\"*"), "Aufnahme"},
        {QString::fromUtf8("Nul\0und\x07Steuer\x1b" "zeichen", 22), "Nul und Steuer zeichen"},
        {QStringLiteral(".."), ".."},
    };
    for (const auto& c : cases) {
        // Characters that are not allowed and control characters act as spaces, runs of spaces
        // shrink to one and the ends are trimmed. "Q3: Plan/Budget?" thus gives "Q3 Plan Budget",
        // and a title with nothing left becomes "Aufnahme". The NUL case passes its length of 22
        // bytes, or the text would end at "Nul".
        EXPECT_EQ(cleanedExportTitle(c.title), QString::fromUtf8(c.expected));
        EXPECT_EQ(markdownExportFileName(noon, c.title, id, QStringLiteral("Notizen")),
                  QStringLiteral("2024-05-01 ") + QString::fromUtf8(c.expected) + QStringLiteral(" [1A2B3C4D] - Notizen.md"));
    }
    // 200 characters are cut to 160 user-perceived characters, a space at the cut stays.
    const QString longTitle = QString(159, QLatin1Char('x')) + QStringLiteral(" yyyyyyyy") + QString(32, QLatin1Char('z'));
    EXPECT_EQ(cleanedExportTitle(longTitle), QString(159, QLatin1Char('x')) + QLatin1Char(' '));
    // 160 characters of four bytes each do not fit 255 bytes: the title is cut by bytes at a
    // character boundary and the name keeps its date, id and ending.
    QString wide;
    for (int i = 0; i < 160; ++i) wide += QStringLiteral("\U0001F600");
    const QString name = markdownExportFileName(noon, wide, id, QStringLiteral("Zusammenfassung"));
    // Date, id and ending take 43 bytes here, which leaves 212 of the 255, room for 53 of these
    // characters. Each is two QChars long, so a cut at any QChar could leave half of one.
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.startsWith(QStringLiteral("2024-05-01 \U0001F600")));
    EXPECT_TRUE(name.endsWith(QStringLiteral("\U0001F600 [1A2B3C4D] - Zusammenfassung.md")));
    // Combining sequences are never split.
    QString combined;
    for (int i = 0; i < 160; ++i) combined += QStringLiteral("e\u0301\u0301");
    const QString cut = markdownExportFileName(noon, combined, id, QStringLiteral("Notizen"));
    EXPECT_LE(cut.toUtf8().size(), 255);
    // Each group is 5 bytes long and the fixed parts take 35, so at most 44 groups fit. A cut
    // inside a group would leave an "e" with fewer accents before the id.
    EXPECT_TRUE(cut.endsWith(QStringLiteral("e\u0301\u0301 [1A2B3C4D] - Notizen.md")));
}

TEST(TextRules, ExportDateIsTheLocalCalendarDay) {
    const QUuid id = QUuid::createUuid();
    // TZ applies to the whole process, and tzset() makes the C library read it again. The check in
    // between is an EXPECT, which doesn't leave the function on failure, so the zone is reset for
    // the tests that follow.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // 22:30 UTC on 1 May is already 00:30 on 2 May in Berlin.
    const QDateTime lateUtc(QDate(2024, 5, 1), QTime(22, 30), QTimeZone::utc());
    EXPECT_TRUE(markdownExportFileName(lateUtc, QStringLiteral("T"), id, QStringLiteral("Notizen"))
                    .startsWith(QStringLiteral("2024-05-02 T [")));
    qunsetenv("TZ");
    tzset();
}

TEST(RecordingsFolder, UsableNames) {
    const struct {
        const char* name;
        bool usable;
    } cases[] = {
        {"", false}, {".", false}, {"..", false}, {"sub/a.m4a", false}, {"/tmp/a.m4a", false},
        {"a.m4a", true}, {"...", true}, {"a\\b.m4a", false}, {"a/", false},
    };
    for (const auto& c : cases) {
        // A usable name is a single path component: separators and the two special names are
        // refused, but "..." is an ordinary name. A backslash is refused here although an export
        // title may keep it.
        EXPECT_EQ(isUsableFileName(QString::fromUtf8(c.name)), c.usable) << c.name;
        EXPECT_EQ(safeAppendingPath(QString::fromUtf8(c.name)).has_value(), c.usable) << c.name;
    }
    EXPECT_EQ(*safeAppendingPath(QStringLiteral("a.m4a")), store::recordingsDirectory() + QStringLiteral("/a.m4a"));
    // The version list adds "a.m4a", its "../x" is dropped as unusable and its "b.m4a" is a repeat
    // of the current file. With the last argument true, no name is returned at all.
    EXPECT_EQ(recordingAudioFileNames(QStringLiteral("b.m4a"), QStringList{QStringLiteral("a.m4a"), QStringLiteral("../x"),
                                                                      QStringLiteral("b.m4a")},
                                      false),
              (QStringList{QStringLiteral("a.m4a"), QStringLiteral("b.m4a")}));
    EXPECT_TRUE(recordingAudioFileNames(QStringLiteral("b.m4a"), std::nullopt, true).isEmpty());
}
