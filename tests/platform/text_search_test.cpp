// The two comparisons of the screens' searches: the marked match that ignores case and
// diacritics, and the containment that ignores case only.

#include "platform/folded_text.h"
#include "platform/text.h"

#include <QLocale>
#include <gtest/gtest.h>

using platform::text::TextRange;

namespace {
// The literals are UTF-8, while QString counts UTF-16 units; the positions in the tables below are
// therefore neither bytes nor code points.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Puts the default locale back at the end of a test that changes it.
struct ScopedLocale {
    // Initialised before the constructor body runs, so it holds the default that was in force
    // until then.
    const QLocale previous;
    explicit ScopedLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(previous); }
};
}  // namespace

TEST(TextSearch, TheFoldedMatchIsARangeOfTheOriginalText) {
    struct Case {
        const char* what;
        QString haystack, needle;
        std::optional<TextRange> range;
    };
    // Ranges are start and length in UTF-16 units of the unfolded haystack, although matching
    // happens on folded text of another length. In "Straße" the ß is one unit but folds to two, so
    // "stras" ends halfway through it and still takes it whole: 5 units. In "a😀b Müll" the emoji
    // takes units 1 and 2, which puts M at 5.
    const QList<Case> cases{
        {"case and umlaut", u("Besprechung MÜNCHEN"), u("munchen"), TextRange{12, 7}},
        {"precomposed letter", u("Café am Markt"), u("cafe"), TextRange{0, 4}},
        {"decomposed letter: the mark belongs to the match", u("Cafe\u0301 am Markt"), u("café"), TextRange{0, 5}},
        {"decomposed needle in a precomposed text", u("Ärger"), u("A\u0308r"), TextRange{0, 2}},
        {"two marks on one letter", u("Sx\u0323\u0307t"), u("SXT"), TextRange{0, 5}},
        {"ß matched as ss", u("Straße"), u("STRASSE"), TextRange{0, 6}},
        {"one s of ß marks the whole ß", u("Straße"), u("stras"), TextRange{0, 5}},
        {"a match that begins inside ß", u("Straße"), u("sse"), TextRange{4, 2}},
        {"a ligature", u("\uFB01nden"), u("fi"), TextRange{0, 1}},
        {"indices after a surrogate pair", u("a\U0001F600b Müll"), u("mull"), TextRange{5, 4}},
        {"the first of two", u("Ära ara"), u("ARA"), TextRange{0, 3}},
        {"a letter is marked with its mark", u("e\u0301 e"), u("e"), TextRange{0, 2}},
        {"not there", u("Berlin"), u("bremen"), std::nullopt},
        {"an empty needle", u("Berlin"), QString(), std::nullopt},
        {"a needle of marks alone folds to nothing", u("Berlin"), u("\u0301"), std::nullopt},
        {"an empty text", QString(), u("a"), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto range = platform::text::firstFoldedMatch(c.haystack, c.needle);
        // Presence is compared first: the lines below read c.range through ->, which needs a value
        // on both sides.
        ASSERT_EQ(range.has_value(), c.range.has_value()) << c.what;
        if (!range) continue;
        EXPECT_EQ(range->start, c.range->start) << c.what;
        EXPECT_EQ(range->length, c.range->length) << c.what;
        EXPECT_LE(range->end(), c.haystack.size()) << c.what;
        // The marked piece on its own folds to a text that holds the needle.
        EXPECT_TRUE(platform::text::containsFolded(c.haystack.mid(range->start, range->length), c.needle)) << c.what;
    }
}

TEST(TextSearch, AFoldedTextSearchedAgainFindsWhatEachSearchOfTheRestFinds) {
    // Every match from every character end on, in texts where folding changes the length, agrees
    // with folding the rest of the text anew.
    const QList<std::pair<QString, QString>> cases{
        {u("Straße, STRASSE und strasse"), u("ss")},  {u("Café café CAFE"), u("cafe")},
        {u("a😀b Müll müll"), u("mull")},     {u("ﬁnden fi FI"), u("fi")},
        {u("aaaa"), u("aa")},                         {u("Sẋ̣t sxt"), u("sxt")},
    };
    for (const auto& [haystack, needle] : cases) {
        // The haystack is folded once and reused for every start position; clusterEnd lists where
        // characters end, counted in the original text.
        const auto folded = platform::text::foldByCharacter(haystack);
        const QString foldedNeedle = platform::text::foldByCharacter(needle).text;
        int found = 0;
        // The bound is inclusive: starting at the very end is allowed and must find nothing, just
        // as a search of an empty rest does.
        for (qsizetype from = 0; from <= haystack.size(); ++from) {
            // Starting inside a character would cut it in two for mid(). In "a😀b", position 2 lies
            // between the halves of the surrogate pair and is skipped; 0 and the end are tested
            // without a lookup.
            if (from > 0 && from < haystack.size() && folded.clusterEnd.indexOf(from) < 0) continue;  // not a character's end
            const auto again = platform::text::nextFoldedMatch(folded, foldedNeedle, from);
            auto anew = platform::text::firstFoldedMatch(haystack.mid(from), needle);
            // The match in the cut-off rest counts from the cut, while nextFoldedMatch reports
            // positions in the whole text, so the cut is added back before comparing.
            if (anew) anew->start += from;
            EXPECT_EQ(again, anew) << haystack.toStdString() << " from " << from;
            found += again.has_value();
        }
        // Two searches that both find nothing would agree everywhere, so at least one match is
        // required per text.
        EXPECT_GT(found, 0) << haystack.toStdString();
    }
    // Stepping from match to match never overlaps: "aa" twice in "aaaa".
    const auto folded = platform::text::foldByCharacter(u("aaaa"));
    const auto first = platform::text::nextFoldedMatch(folded, u("aa"));
    ASSERT_TRUE(first.has_value());
    // Passing the previous match's end as the next start is how a caller walks through the
    // matches: {0, 2}, then {2, 2}, then none. Starting one unit further on instead would report
    // {1, 2}, which overlaps.
    const auto second = platform::text::nextFoldedMatch(folded, u("aa"), first->end());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, (TextRange{2, 2}));
    EXPECT_FALSE(platform::text::nextFoldedMatch(folded, u("aa"), second->end()).has_value());
    // An empty needle has no match; otherwise a loop that steps by the match's end would stay in
    // place forever.
    EXPECT_FALSE(platform::text::nextFoldedMatch(folded, QString()).has_value());
}

TEST(TextSearch, TheLocalizedContainmentIgnoresCaseButNotDiacritics) {
    // The containment follows the default locale, so it is set here instead of being left to the
    // machine that runs the test.
    ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        const char* what;
        QString haystack, needle;
        bool contains;
    };
    const QList<Case> cases{
        {"case ignored", u("Besprechung"), u("SPRECH"), true},
        {"umlaut with umlaut", u("Ärzte"), u("ärzt"), true},
        {"umlaut is not the plain letter", u("Ärzte"), u("arzt"), false},
        {"nor the other way round", u("Arzt"), u("ärzt"), false},
        {"decomposed and precomposed are one letter", u("A\u0308rzte"), u("ÄRZT"), true},
        {"precomposed text, decomposed needle", u("Müller"), u("mu\u0308ll"), true},
        {"ß and SS", u("Straße"), u("STRASSE"), true},
        {"a letter with a mark that has no precomposed form", u("q\u0301x"), u("q"), false},
        {"the same letter with its mark", u("q\u0301x"), u("Q\u0301"), true},
        {"a later match at a boundary counts", u("q\u0301 q"), u("q"), true},
        {"the space is part of the needle", u("zwei Wörter"), u("i w"), true},
        {"no split into words", u("zwei Wörter"), u("zwei wörter x"), false},
        {"an empty needle", u("abc"), QString(), true},
        {"an empty text", QString(), u("a"), false},
    };
    for (const Case& c : cases) {
        // The direct call and the pair of pre-folded texts must agree on each row, so a caller may
        // keep folded texts and search them later under the same locale.
        EXPECT_EQ(platform::text::localizedCaseInsensitiveContains(c.haystack, c.needle), c.contains) << c.what;
        // Folded once, searched later: the same answer.
        EXPECT_EQ(platform::text::containsLocaleCaseFolded(platform::text::localeCaseFolded(c.haystack),
                                                           platform::text::localeCaseFolded(c.needle)),
                  c.contains)
            << c.what << " (folded first)";
    }
}

TEST(TextSearch, TheContainmentFollowsTheLocalesCaseRules) {
    ScopedLocale turkish(QLocale(QLocale::Turkish, QLocale::Turkey));
    // In Turkish the capital of "i" is "İ" and the small form of "I" is "ı".
    EXPECT_TRUE(platform::text::localizedCaseInsensitiveContains(u("İSTANBUL"), u("istanbul")));
    EXPECT_FALSE(platform::text::localizedCaseInsensitiveContains(u("ISPARTA"), u("isparta")));
    EXPECT_TRUE(platform::text::localizedCaseInsensitiveContains(u("ISPARTA"), u("ısparta")));
}
