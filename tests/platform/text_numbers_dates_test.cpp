/*
 * Pins down the platform layer's conversions between text and values: trimming, line splitting,
 * grapheme counting and folding, then numbers, dates and UUIDs. The checks compare results with
 * literals, either one by one or from a table that a loop walks. Two of them run inside a fixture
 * that switches the process to German first and puts the settings back afterwards, to show that
 * number and date output does not follow the locale. Those settings are process-wide, so a test
 * that changes them must restore them for the tests that follow.
 */
#include "common/fractional_dates.h"
#include "platform/dates.h"
#include "platform/numbers.h"
#include "platform/text.h"
#include "platform/uuid.h"

#include <QLocale>
#include <clocale>
#include <gtest/gtest.h>

using namespace platform;

TEST(Text, TrimsTheFullWhiteSpaceAndLineBreakSet) {
    // Both ends mix line breaks (U+0085, U+2028, U+2029, LF) with spaces (U+00A0, U+3000, tab), so
    // a trim that stops at a kind it does not know leaves a remainder. The space inside the text
    // has to survive.
    const QString s = QString::fromUtf8("\u0085\u2028\u00a0 \tHallo Welt\u2029\u3000\n");
    EXPECT_EQ(text::trimmed(s), QStringLiteral("Hallo Welt"));
    // Zero-width space and BOM are not white space in this set.
    EXPECT_EQ(text::trimmed(QString::fromUtf8("\u200bx\ufeff")), QString::fromUtf8("\u200bx\ufeff"));
    EXPECT_TRUE(text::isBlank(QString::fromUtf8(" \u2028\r\n")));
    EXPECT_FALSE(text::isBlank(QStringLiteral(" a ")));
    // QString's == treats a null and an empty string as equal, so this does not pin down which of
    // the two comes back.
    EXPECT_EQ(text::trimmed(QString()), QString());
}

TEST(Text, LineBreaksAreTheUnicodeSet) {
    for (const char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'}) EXPECT_TRUE(text::isLineBreak(c)) << int(c);
    // White space that does not end a line.
    for (const char32_t c : {U'\t', U' ', U'\u00a0', U'\u2000', U'\u3000', U'\u0000', U'a', U'\U0001F600'}) {
        EXPECT_FALSE(text::isLineBreak(c)) << int(c);
    }
}

TEST(Text, SplitsLinesAtEveryLineBreak) {
    using text::splitLines;
    // CR LF counts as one break and empty lines are dropped by default, so the two LF before c
    // leave no entry between them; the next check keeps it as "".
    EXPECT_EQ(splitLines(QStringLiteral("a\r\nb\n\nc")), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(splitLines(QStringLiteral("a\r\nb\n\nc"), {.omittingEmpty = false}), (QStringList{"a", "b", "", "c"}));
    EXPECT_EQ(splitLines(QString::fromUtf16(u"1\u20282\u20293\u00854\v5\f6\r7")), (QStringList{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(splitLines(QStringLiteral("a\nb\nc"), {.maxSplits = 1}), (QStringList{"a", "b\nc"}));
    EXPECT_TRUE(splitLines(QStringLiteral("\n\n")).isEmpty());
    // Each break character on its own: CR LF gives an empty line between, and the ends count.
    EXPECT_EQ(splitLines(QStringLiteral("a\r\nb\n"), {.omittingEmpty = false, .crLfIsOneBreak = false}), (QStringList{"a", "", "b", ""}));
    EXPECT_EQ(splitLines(QString(), {.omittingEmpty = false}), (QStringList{""}));
    // The cut-off rest keeps its breaks, a CR LF among them whole; no cuts at all is the text.
    EXPECT_EQ(splitLines(QStringLiteral("a\r\nb\r\nc\n"), {.maxSplits = 1}), (QStringList{"a", "b\r\nc\n"}));
    EXPECT_EQ(splitLines(QStringLiteral("a\nb"), {.maxSplits = 0}), (QStringList{"a\nb"}));
    EXPECT_EQ(splitLines(QStringLiteral("\nx\n\ny z\n"), {.omittingEmpty = false}), (QStringList{"", "x", "", "y z", ""}));
}

TEST(Text, CountsAndCutsUserPerceivedCharacters) {
    const QString family = QString::fromUtf8("👨‍👩‍👧");  // one cluster of five code points
    const QString accented = QString::fromUtf8("e\u0301");  // e + combining acute
    EXPECT_EQ(text::graphemeCount(family), 1);
    // One for e with its accent, one for the family, two for a and b. Counting code points would
    // give 2 + 5 + 2 = 9.
    EXPECT_EQ(text::graphemeCount(accented + family + QStringLiteral("ab")), 4);
    EXPECT_EQ(text::graphemePrefix(accented + QStringLiteral("xyz"), 2), accented + QStringLiteral("x"));
    // Index 1 falls between e and its combining mark; a cut there would strip the accent, so the
    // boundary moves back to 0.
    EXPECT_EQ(text::graphemeBoundaryAtOrBefore(accented + QStringLiteral("x"), 1), 0);
}

TEST(Text, CanonicalEquivalenceAndFoldedSearch) {
    EXPECT_TRUE(text::canonicallyEqual(QString::fromUtf8("Caf\u00e9"), QString::fromUtf8("Cafe\u0301")));
    EXPECT_FALSE(text::canonicallyEqual(QStringLiteral("Cafe"), QString::fromUtf8("Caf\u00e9")));
    EXPECT_TRUE(text::containsFolded(QString::fromUtf8("Besprechung MÜNCHEN"), QStringLiteral("munchen")));
    EXPECT_TRUE(text::containsFolded(QString::fromUtf8("Straße"), QStringLiteral("STRASSE")));
    EXPECT_FALSE(text::containsFolded(QStringLiteral("Berlin"), QStringLiteral("bremen")));
}

TEST(Text, StandardCompareOrdersDigitsAsNumbers) {
    // Compared character by character, "10" would come before "2" because '1' is less than '2'.
    // The capital A on one side must not decide the order either.
    EXPECT_LT(text::localizedStandardCompare(QStringLiteral("Aufnahme 2"), QStringLiteral("aufnahme 10")), 0);
    EXPECT_EQ(text::localizedStandardCompare(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
}

class GermanLocale : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = QLocale();
        // Qt's default locale and the C locale are separate settings, and a helper could depend on
        // either: German writes 2,5 for 2.5. Both are switched, so either dependence would show as
        // a comma.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // GoogleTest runs this after a failed assertion in the test body too, so the German settings
    // do not reach later tests.
    void TearDown() override {
        QLocale::setDefault(m_previous);
        std::setlocale(LC_ALL, "C");
    }
    QLocale m_previous;
};

TEST_F(GermanLocale, NumbersNeverUseTheProcessLocale) {
    struct Case { double value; const char* description; const char* shortest; };
    // The columns differ for whole numbers: doubleDescription keeps a ".0", shortest does not. The
    // pairs 1e15 and 1e16, and 0.0001 and 0.00001, sit on either side of the switch to exponent
    // notation.
    const Case cases[] = {
        {3, "3.0", "3"}, {0.5, "0.5", "0.5"}, {1e16, "1e+16", "1e+16"}, {1e15, "1000000000000000.0", "1000000000000000"},
        {0.0001, "0.0001", "0.0001"}, {0.00001, "1e-05", "1e-05"}, {-12.25, "-12.25", "-12.25"}, {1234567.5, "1234567.5", "1234567.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numbers::doubleDescription(c.value), QString::fromLatin1(c.description)) << c.value;
        EXPECT_EQ(numbers::shortest(c.value), QString::fromLatin1(c.shortest)) << c.value;
    }
    EXPECT_EQ(numbers::fixed(2.5, 2), QStringLiteral("2.50"));
    EXPECT_EQ(numbers::parseDouble(QStringLiteral("2.5")), 2.5);
    EXPECT_FALSE(numbers::parseDouble(QStringLiteral("2,5")).has_value());
    // In German the point groups thousands, so a locale-aware parser would accept this as 1000.
    EXPECT_FALSE(numbers::parseInteger(QStringLiteral("1.000")).has_value());
    EXPECT_EQ(numbers::parseInteger(QStringLiteral("-42")), -42);
}

TEST_F(GermanLocale, DatesAreWrittenInUtcWithWholeSeconds) {
    // The time ends in 123 ms: the whole-second form drops them, the fractional form keeps them.
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    EXPECT_EQ(dates::toIso8601(d), QStringLiteral("2023-11-14T22:13:20Z"));
    EXPECT_EQ(testing_support::toIso8601WithFraction(d), QStringLiteral("2023-11-14T22:13:20.123Z"));
}

TEST(Dates, ParsesStrictInternetDateTimes) {
    struct Case { const char* text; bool fraction; std::optional<qint64> ms; };
    const Case cases[] = {
        {"2023-11-14T22:13:20Z", false, 1700000000000},
        {"2023-11-14T23:13:20+01:00", false, 1700000000000},
        {"2023-11-14T21:13:20-0100", false, 1700000000000},
        {"2023-11-14T22:13:20.5Z", false, std::nullopt},
        {"2023-11-14T22:13:20.5Z", true, 1700000000500},
        {"2023-11-14T22:13:20", false, std::nullopt},
        {"2023-11-14 22:13:20Z", false, std::nullopt},
        {"2023-02-30T00:00:00Z", false, std::nullopt},
        {"2023-11-14T22:13:20Zx", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = dates::parseIso8601(QString::fromLatin1(c.text), c.fraction);
        // ASSERT leaves the test on a mismatch, so *c.ms below is read only when both sides hold a
        // value.
        ASSERT_EQ(d.has_value(), c.ms.has_value()) << c.text;
        if (d) {
            EXPECT_EQ(d->toMSecsSinceEpoch(), *c.ms) << c.text;
        }
    }
}

TEST(Dates, ReferenceSecondsCountFrom2001) {
    EXPECT_EQ(dates::fromReferenceSeconds(0).toMSecsSinceEpoch(), 978307200000LL);
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
    // 1700000000.25 - 978307200 = 721692800.25. A quarter is exact in binary, so the round trip in
    // the next check can demand the identical time.
    EXPECT_DOUBLE_EQ(dates::toReferenceSeconds(d), 721692800.25);
    EXPECT_EQ(dates::fromReferenceSeconds(dates::toReferenceSeconds(d)), d);
}

TEST(Uuid, WrittenUpperCaseReadInEitherCase) {
    const auto id = uuid::parse(QStringLiteral("123e4567-e89b-12d3-a456-426614174000"));
    ASSERT_TRUE(id);
    EXPECT_EQ(uuid::toText(*id), QStringLiteral("123E4567-E89B-12D3-A456-426614174000"));
    EXPECT_EQ(uuid::parse(QStringLiteral("123E4567-E89B-12D3-A456-426614174000")), id);
    // Length alone does not sort these out: the entry with a leading space and the last one in
    // braces are both 36 characters long, like a valid UUID. Separators must be hyphens and stand
    // in their exact places.
    for (const char* bad : {"{123e4567-e89b-12d3-a456-426614174000}", "123e4567e89b12d3a456426614174000",
                            "123e4567-e89b-12d3-a456-42661417400g", "", "../etc/passwd", "123e4567-e89b-12d3-a456_426614174000",
                            "123e4567e-89b-12d3-a456-426614174000", " 23e4567-e89b-12d3-a456-426614174000",
                            "{23e4567-e89b-12d3-a456-42661417400}"}) {
        EXPECT_FALSE(uuid::parse(QString::fromLatin1(bad))) << bad;
    }
    // A default-constructed QUuid is nil as well, so a nil result cannot serve as the sign of a
    // failed parse.
    EXPECT_EQ(uuid::parse(QStringLiteral("00000000-0000-0000-0000-000000000000")), QUuid()) << "the nil UUID is one";
}
