#pragma once
// Text rules that must not depend on QString's own notions: trimming by the full Unicode white
// space and line break set, user-perceived characters, locale-aware and canonical comparisons.

#include <QString>
#include <QStringList>
#include <optional>

namespace platform::text {

// The characters that end a line: LF, VT, FF, CR, NEL, U+2028 and U+2029.
constexpr bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// How splitLines cuts a text.
struct LineSplitting {
    bool omittingEmpty = true;   // empty lines are dropped
    int maxSplits = -1;          // at most this many cuts, the rest stays in the last line; -1: no limit
    bool crLfIsOneBreak = true;  // CR LF ends one line; otherwise two, with an empty line between
};
// The lines of `text`, cut at every line break (the set above).
QStringList splitLines(const QString& text, LineSplitting how = {});

// Unicode white space (general category Z*), the controls U+0009..U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c);
// Removes white space and line breaks (the set above) at both ends.
QString trimmed(const QString& s);
bool isBlank(const QString& s);  // empty after trimming

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& s);
// The first `count` user-perceived characters.
QString graphemePrefix(const QString& s, qsizetype count);
// Position after the last whole grapheme cluster that ends at or before `pos` (a code-unit index).
qsizetype graphemeBoundaryAtOrBefore(const QString& s, qsizetype pos);

// Unicode canonical equivalence: NFC forms compared code point by code point.
QString nfc(const QString& s);
bool canonicallyEqual(const QString& a, const QString& b);
int compareCanonical(const QString& a, const QString& b);  // <0, 0, >0 on NFC code points

// Comparison as a user expects it in a list: the user's locale, digits as numbers, case ignored.
int localizedStandardCompare(const QString& a, const QString& b);
// Case-insensitive comparison under the user's locale (no numeric ordering).
int localizedCaseInsensitiveCompare(const QString& a, const QString& b);
// Sorts stably in the order of localizedCaseInsensitiveCompare, comparing precomputed collation
// keys (one per entry) instead of collating each pair anew.
void stableSortLocalizedCaseInsensitive(QStringList& entries);
QString localizedLowercase(const QString& s);
// Each word (a run between white space) with its first letter in upper case and the others in
// lower case: "medium" reads "Medium".
QString capitalisedWords(const QString& s);

// Folding for case- and diacritic-insensitive search.
QString foldForSearch(const QString& s);
bool containsFolded(const QString& haystack, const QString& needle);

// A piece of a text in UTF-16 code units: [start, start + length).
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};
// The first place where `needle` occurs in `haystack` when both are folded as foldForSearch folds
// them (case, diacritics, compatibility forms, "ß" as "ss"), as a range of `haystack` as given, for
// marking the match. The range always covers whole user-perceived characters: a base letter with
// its combining marks (precomposed or decomposed), a "ß" of which the needle matched one "s", a
// surrogate pair. Nothing when the needle folds to nothing or does not occur.
std::optional<TextRange> firstFoldedMatch(const QString& haystack, const QString& needle);
// True when `needle` occurs in `haystack` as one contiguous piece, compared case-insensitively
// under the user's locale with diacritics significant: "Ärzte" contains "ärzt" but not "arzt".
// Canonically equivalent spellings (precomposed or decomposed) compare equal, and a match never
// ends inside a character, so a needle "e" does not match the start of "e" + a combining mark.
// An empty needle is contained in every text.
bool localizedCaseInsensitiveContains(const QString& haystack, const QString& needle);
// The same test in two steps, for one text searched many times: fold each side once with
// localeCaseFolded, then ask containsLocaleCaseFolded as often as needed (same answers).
QString localeCaseFolded(const QString& s);
bool containsLocaleCaseFolded(const QString& foldedHaystack, const QString& foldedNeedle);

// Splits on the white space set above, dropping empty pieces.
QStringList splitWhitespace(const QString& s);

}  // namespace platform::text
