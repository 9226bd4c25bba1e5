#pragma once
// Text rules that must not depend on QString's own notions: trimming by the full Unicode white
// space and line break set, user-perceived characters, locale-aware and canonical comparisons.

#include <QString>
#include <QStringList>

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

// Folding for case- and diacritic-insensitive search.
QString foldForSearch(const QString& s);
bool containsFolded(const QString& haystack, const QString& needle);

// Splits on the white space set above, dropping empty pieces.
QStringList splitWhitespace(const QString& s);

}  // namespace platform::text
