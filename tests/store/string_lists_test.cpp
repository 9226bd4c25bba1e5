#include "store/string_lists.h"
#include "platform/text.h"

#include <QLocale>
#include <gtest/gtest.h>

TEST(StringLists, PreferredEntriesWinAndTheResultIsSortedIgnoringCase) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(normalizedStringList({"youtube"}, {"YouTube ", "Video", "video"}), (QStringList{"Video", "youtube"}));
    EXPECT_EQ(normalizedStringList({}, {" Team ", "", "team", "Äpfel", "Zebra"}), (QStringList{"Äpfel", "Team", "Zebra"}));
    EXPECT_TRUE(normalizedStringList({}, {}).isEmpty());
    EXPECT_EQ(normalizedStringList({"video", "youtube"}, {}), (QStringList{"video", "youtube"}));
}

// Long lists merge in one pass: 500,000 entries, each value five times in changing case.
TEST(StringLists, HalfAMillionEntriesMergeKeepingTheFirstForm) {
    constexpr int kDistinct = 100'000;
    QStringList entries;
    entries.reserve(5 * kDistinct);
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < kDistinct; ++i) {
            const QString value = QStringLiteral("Wort%1").arg(i);
            entries << (round == 0 ? value : round % 2 ? value.toUpper() : value.toLower());
        }
    }
    const QStringList merged = normalizedStringList({QStringLiteral("wort7")}, entries);
    ASSERT_EQ(merged.size(), kDistinct);
    EXPECT_TRUE(merged.contains(QStringLiteral("Wort1")));
    EXPECT_FALSE(merged.contains(QStringLiteral("WORT1")));
    EXPECT_TRUE(merged.contains(QStringLiteral("wort7")));
    EXPECT_FALSE(merged.contains(QStringLiteral("Wort7")));
    for (qsizetype i = 1; i < merged.size(); ++i) {
        ASSERT_LE(platform::text::localizedCaseInsensitiveCompare(merged.at(i - 1), merged.at(i)), 0) << i;
    }
}
