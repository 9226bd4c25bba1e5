#include "platform/text.h"
#include "platform/folded_text.h"

#include <vector>

#include <algorithm>

#include <QCollator>
#include <QLocale>
#include <QTextBoundaryFinder>

namespace platform::text {

QStringList splitLines(const QString& text, LineSplitting how) {
    // Each line is cut out of the text in one piece (appending a character at a time made every
    // line grow its buffer again; a long summary is parsed line by line on each showing).
    QStringList lines;
    int splits = 0;
    qsizetype start = 0;  // where the current line begins
    const auto close = [&](qsizetype end) {
        if (how.omittingEmpty && end == start) return;
        lines.append(end == start ? QString() : text.mid(start, end - start));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The rest, line breaks and all, stays in the last line.
        if (how.maxSplits >= 0 && splits >= how.maxSplits) break;
        const char16_t c = text.at(i).unicode();
        if (!isLineBreak(c)) continue;
        close(i);
        if (how.crLfIsOneBreak && c == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
        ++splits;
        start = i + 1;
    }
    close(text.size());
    return lines;
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c == 0x09 || isLineBreak(c)) return true;
    switch (c) {
    case 0x20: case 0xA0: case 0x1680:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {
// Code-unit index of the first/last non-white code point, decoding surrogate pairs.
char32_t codePointAt(const QString& s, qsizetype i, qsizetype* width) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}
}  // namespace

QString trimmed(const QString& s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end) {
        qsizetype w;
        char32_t cp = codePointAt(s, begin, &w);
        if (!isWhitespaceOrNewline(cp)) break;
        begin += w;
    }
    while (end > begin) {
        // All characters of the set are in the BMP, so a low surrogate never matches.
        if (!isWhitespaceOrNewline(s.at(end - 1).unicode()) || s.at(end - 1).isSurrogate()) break;
        --end;
    }
    return s.mid(begin, end - begin);
}

bool isBlank(const QString& s) {
    for (qsizetype i = 0; i < s.size();) {
        qsizetype w;
        if (!isWhitespaceOrNewline(codePointAt(s, i, &w))) return false;
        i += w;
    }
    return true;
}

qsizetype graphemeCount(const QString& s) {
    if (s.isEmpty()) return 0;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0;
    while (f.toNextBoundary() != -1) ++n;
    return n;
}

QString graphemePrefix(const QString& s, qsizetype count) {
    if (count <= 0) return {};
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0, pos = 0;
    while (n < count) {
        qsizetype next = f.toNextBoundary();
        if (next == -1) return s;
        pos = next;
        ++n;
    }
    return s.left(pos);
}

qsizetype graphemeBoundaryAtOrBefore(const QString& s, qsizetype pos) {
    if (pos >= s.size()) return s.size();
    if (pos <= 0) return 0;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
    f.setPosition(pos);
    if (f.isAtBoundary()) return pos;
    qsizetype prev = f.toPreviousBoundary();
    return prev < 0 ? 0 : prev;
}

QString nfc(const QString& s) { return s.normalized(QString::NormalizationForm_C); }

bool canonicallyEqual(const QString& a, const QString& b) { return a == b || nfc(a) == nfc(b); }

int compareCanonical(const QString& a, const QString& b) {
    const QString x = nfc(a), y = nfc(b);
    // Compare code points, not UTF-16 units, so supplementary characters sort after the BMP.
    auto xs = x.toUcs4(), ys = y.toUcs4();
    const auto n = std::min(xs.size(), ys.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (xs[i] != ys[i]) return xs[i] < ys[i] ? -1 : 1;
    }
    return xs.size() == ys.size() ? 0 : (xs.size() < ys.size() ? -1 : 1);
}

namespace {
// The C locale gives a collator that ignores numeric mode; use the root rules then.
QLocale collationLocale() {
    QLocale l;
    return l.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : l;
}
const QCollator& standardCollator() {
    thread_local QCollator c = [] {
        QCollator k{collationLocale()};
        k.setNumericMode(true);
        k.setCaseSensitivity(Qt::CaseInsensitive);
        return k;
    }();
    return c;
}
const QCollator& caseInsensitiveCollator() {
    thread_local QCollator c = [] {
        QCollator k{collationLocale()};
        k.setCaseSensitivity(Qt::CaseInsensitive);
        return k;
    }();
    return c;
}
}  // namespace

int localizedStandardCompare(const QString& a, const QString& b) {
    int r = standardCollator().compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int localizedCaseInsensitiveCompare(const QString& a, const QString& b) {
    int r = caseInsensitiveCollator().compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void stableSortLocalizedCaseInsensitive(QStringList& entries) {
    if (entries.size() < 2) return;
    const QCollator& collator = caseInsensitiveCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(static_cast<size_t>(entries.size()));
    for (const QString& e : std::as_const(entries)) keys.push_back(collator.sortKey(e));
    std::vector<qsizetype> order(static_cast<size_t>(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) order[static_cast<size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return keys[static_cast<size_t>(a)].compare(keys[static_cast<size_t>(b)]) < 0; });
    QStringList sorted;
    sorted.reserve(entries.size());
    for (qsizetype i : order) sorted << entries.at(i);
    entries = std::move(sorted);
}

QString localizedLowercase(const QString& s) { return QLocale().toLower(s); }

QString foldForSearch(const QString& s) {
    const QString decomposed = s.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        const auto cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Mark_SpacingCombining) continue;
        out.append(c);
    }
    // ß folds to "ss" under full case folding; QString::toCaseFolded does simple folding only.
    out = out.toCaseFolded();
    out.replace(QChar(0x00DF), QLatin1String("ss"));
    return out.normalized(QString::NormalizationForm_C);
}

bool containsFolded(const QString& haystack, const QString& needle) {
    if (needle.isEmpty()) return true;
    return foldForSearch(haystack).contains(foldForSearch(needle));
}

namespace {


// The folding of localizedCaseInsensitiveContains: canonical composition, the locale's lower
// case, and "ß" as "ss" (the full case folding of German); marks stay.
QString caseFoldedInLocale(const QString& s) {
    QString lowered = QLocale().toLower(nfc(s));
    lowered.replace(QChar(0x00DF), QLatin1String("ss"));
    return nfc(lowered);
}

}  // namespace

FoldedText foldByCharacter(const QString& s) {
    FoldedText out;
    out.text.reserve(s.size());
    out.clusterStart.reserve(s.size());
    out.clusterEnd.reserve(s.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1 && start < s.size(); end = finder.toNextBoundary()) {
        const QStringView cluster = QStringView(s).mid(start, end - start);
        QString folded;
        if (cluster.size() == 1 && cluster.front().unicode() < 0x80) {
            const char16_t c = cluster.front().unicode();
            folded = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        } else {
            folded = foldForSearch(cluster.toString());
        }
        for (const QChar c : std::as_const(folded)) {
            out.text.append(c);
            out.clusterStart.append(start);
            out.clusterEnd.append(end);
        }
        start = end;
    }
    return out;
}

std::optional<TextRange> nextFoldedMatch(const FoldedText& folded, const QString& foldedNeedle, qsizetype from) {
    if (foldedNeedle.isEmpty()) return std::nullopt;
    // Folding works character by character, so the folding of the text from a character's end
    // on is the folded text from the first unit of a character that starts there.
    const auto first = std::lower_bound(folded.clusterStart.cbegin(), folded.clusterStart.cend(), from);
    const qsizetype at = folded.text.indexOf(foldedNeedle, first - folded.clusterStart.cbegin());
    if (at < 0) return std::nullopt;
    const qsizetype start = folded.clusterStart[at];
    const qsizetype end = folded.clusterEnd[at + foldedNeedle.size() - 1];
    return TextRange{start, end - start};
}

std::optional<TextRange> firstFoldedMatch(const QString& haystack, const QString& needle) {
    // The needle is folded the same way, character by character, so both sides agree even where a
    // whole-text folding would compose across characters.
    const QString foldedNeedle = foldByCharacter(needle).text;
    if (foldedNeedle.isEmpty()) return std::nullopt;
    return nextFoldedMatch(foldByCharacter(haystack), foldedNeedle);
}

bool localizedCaseInsensitiveContains(const QString& haystack, const QString& needle) {
    if (needle.isEmpty()) return true;
    return containsLocaleCaseFolded(caseFoldedInLocale(haystack), caseFoldedInLocale(needle));
}

QString localeCaseFolded(const QString& s) { return caseFoldedInLocale(s); }

bool containsLocaleCaseFolded(const QString& h, const QString& n) {
    if (n.isEmpty()) return true;
    const qsizetype first = h.indexOf(n);
    if (first < 0) return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, h);
    for (qsizetype at = first; at >= 0; at = h.indexOf(n, at + 1)) {
        // A match that begins or ends inside a character (a mark with no precomposed form
        // follows, or a surrogate pair is cut) is a different letter, not this one.
        finder.setPosition(at);
        if (!finder.isAtBoundary()) continue;
        finder.setPosition(at + n.size());
        if (!finder.isAtBoundary()) continue;
        return true;
    }
    return false;
}

QStringList splitWhitespace(const QString& s) {
    QStringList out;
    QString cur;
    for (qsizetype i = 0; i < s.size();) {
        qsizetype w;
        char32_t cp = codePointAt(s, i, &w);
        if (isWhitespaceOrNewline(cp)) {
            if (!cur.isEmpty()) out << cur, cur.clear();
        } else {
            cur.append(QStringView(s).mid(i, w));
        }
        i += w;
    }
    if (!cur.isEmpty()) out << cur;
    return out;
}

QString capitalisedWords(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool atWordStart = true;
    for (const QChar c : s) {
        if (c.isSpace()) {
            out += c;
            atWordStart = true;
        } else {
            out += atWordStart ? c.toUpper() : c.toLower();
            atWordStart = false;
        }
    }
    return out;
}

}  // namespace platform::text
