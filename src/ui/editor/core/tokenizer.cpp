#include "ui/editor/core/tokenizer.h"

#include "ui/editor/core/units.h"

#include <algorithm>

namespace ui::editor {

namespace tokenizer {
namespace {

using Kind = MarkdownToken::Kind;

class Scanner {
public:
    Scanner(const char16_t* units, QList<MarkdownToken>& out) : u(units), tokens(out) {}

    void line(qsizetype start, qsizetype end) {
        if (start == end) return;
        if (fenceChar) {
            fenceLine(start, end);
            return;
        }
        qsizetype b = start;
        qsizetype width = 0;
        while (b < end && isSpaceOrTab(u[b])) width += u[b++] == u'\t' ? 4 : 1;
        if (b == end) return;  // blank: an open indented block stays open
        bool fenceAllowed = true;
        if (width >= 4) {
            if (previousBlank || inIndentedCode) {
                add(start, end, Kind::CodeBlock);
                inIndentedCode = true;
                return;
            }
            fenceAllowed = false;  // an indented continuation line is ordinary text
        } else {
            inIndentedCode = false;
        }
        if (fenceAllowed && (u[b] == u'`' || u[b] == u'~')) {
            const qsizetype run = runLength(b, end, u[b]);
            if (run >= 3) {
                add(start, end, Kind::CodeFence);
                fenceChar = u[b];
                fenceLength = run;
                return;
            }
        }
        if (isThematicBreak(b, end)) {
            add(start, end, Kind::ThematicBreak);
            return;
        }
        if (u[b] == u'#') {
            const qsizetype run = runLength(b, end, u'#');
            if (run <= 6 && (b + run == end || isSpaceOrTab(u[b + run]))) {
                add(b, b + run, Kind::HeadingMarker);
                qsizetype text = b + run;
                while (text < end && isSpaceOrTab(u[text])) ++text;
                if (text < end) add(text, end, Kind::Heading);
                return;
            }
        }
        qsizetype pos = b;
        if (u[pos] == u'>') {
            qsizetype q = pos;
            while (q < end && (u[q] == u'>' || u[q] == u' ')) ++q;
            add(pos, q, Kind::Blockquote);
            pos = q;
        }
        pos = listMarker(pos, end);
        inlines(pos, end);
    }

    void endLine(qsizetype start, qsizetype end) {
        qsizetype i = start;
        while (i < end && isSpaceOrTab(u[i])) ++i;
        previousBlank = i == end;
    }

private:
    void add(qsizetype from, qsizetype to, Kind kind) { tokens.append({TextSpan(from, to), kind}); }

    qsizetype runLength(qsizetype from, qsizetype end, char16_t c) const {
        qsizetype i = from;
        while (i < end && u[i] == c) ++i;
        return i - from;
    }

    void fenceLine(qsizetype start, qsizetype end) {
        qsizetype i = start;
        while (i < end && isSpaceOrTab(u[i])) ++i;
        if (i < end && u[i] == fenceChar) {
            const qsizetype run = runLength(i, end, fenceChar);
            qsizetype rest = i + run;
            while (rest < end && isSpaceOrTab(u[rest])) ++rest;
            if (run >= 3 && run >= fenceLength && rest == end) {
                add(start, end, Kind::CodeFence);
                fenceChar = 0;
                fenceLength = 0;
                return;
            }
        }
        add(start, end, Kind::CodeBlock);
    }

    bool isThematicBreak(qsizetype b, qsizetype end) const {
        const char16_t c = u[b];
        if (c != u'*' && c != u'-' && c != u'_') return false;
        int count = 0;
        for (qsizetype i = b; i < end; ++i) {
            if (u[i] == c)
                ++count;
            else if (!isSpaceOrTab(u[i]))
                return false;
        }
        return count >= 3;
    }

    // A bullet or ordered list marker at pos, with a task box after it; returns where the inline
    // scan goes on.
    qsizetype listMarker(qsizetype pos, qsizetype end) {
        qsizetype markerEnd = -1;
        if (pos < end && (u[pos] == u'*' || u[pos] == u'+' || u[pos] == u'-') && (pos + 1 == end || u[pos + 1] == u' ')) {
            markerEnd = pos + 1;
        } else if (pos < end && isAsciiDigit(u[pos])) {
            qsizetype d = pos;
            while (d < end && isAsciiDigit(u[d])) ++d;
            if (d < end && (u[d] == u'.' || u[d] == u')') && (d + 1 == end || u[d + 1] == u' ')) markerEnd = d + 1;
        }
        if (markerEnd < 0) return pos;
        add(pos, markerEnd, Kind::ListMarker);
        qsizetype q = markerEnd;
        while (q < end && isSpaceOrTab(u[q])) ++q;
        if (q + 2 < end && u[q] == u'[' && (u[q + 1] == u' ' || u[q + 1] == u'x' || u[q + 1] == u'X') && u[q + 2] == u']') {
            add(q, q + 3, Kind::TaskMarker);
            return q + 3;
        }
        return q;
    }

    qsizetype find(qsizetype from, qsizetype end, char16_t c) const {
        for (qsizetype i = from; i < end; ++i)
            if (u[i] == c) return i;
        return -1;
    }

    void inlines(qsizetype c, qsizetype end) {
        while (c < end) {
            const char16_t ch = u[c];
            if (ch == u'\\') {
                c += 2;
            } else if (ch == u'`') {
                const qsizetype n = runLength(c, end, u'`');
                if (c + n >= end) return;
                const qsizetype close = closingBackticks(u, c + n, end, n);
                if (close >= 0) {
                    add(c, close + n, Kind::InlineCode);
                    c = close + n;
                } else {
                    c += n;
                }
            } else if (ch == u'*' || ch == u'_') {
                const qsizetype run = runLength(c, end, ch);
                const bool intraword = ch == u'_' && c + run < end && c > 0 && isWordUnit(u[c - 1]) && isWordUnit(u[c + run]);
                if (!intraword) add(c, c + run, run == 1 ? Kind::Emphasis : Kind::Strong);
                c += run;
            } else if (ch == u'~') {
                const qsizetype run = runLength(c, end, u'~');
                if (run >= 2) add(c, c + run, Kind::Strikethrough);
                c += run;
            } else if (ch == u'[' || ch == u'!') {
                if (const qsizetype after = link(c, end); after >= 0) {
                    c = after;
                } else {
                    const qsizetype bracket = find(c, end, u']');
                    if (bracket < 0) return;
                    c = bracket + 1;
                }
            } else {
                ++c;
            }
        }
    }

    // A link or image at c: adds its two tokens and returns the position after ")", or -1.
    qsizetype link(qsizetype c, qsizetype end) {
        qsizetype open = c;
        if (u[open] == u'!') ++open;
        if (open + 1 >= end || u[open] != u'[') return -1;
        const qsizetype close = find(open + 1, end, u']');
        if (close < 0 || close + 2 >= end || u[close + 1] != u'(') return -1;
        const qsizetype paren = find(close + 2, end, u')');
        if (paren < 0) return -1;
        add(c, close + 1, Kind::LinkText);
        add(close + 1, paren + 1, Kind::LinkUrl);
        return paren + 1;
    }

    const char16_t* u;
    QList<MarkdownToken>& tokens;
    char16_t fenceChar = 0;
    qsizetype fenceLength = 0;
    bool inIndentedCode = false;
    bool previousBlank = true;
};

}  // namespace

QList<MarkdownToken> tokenize(const QString& text) {
    QList<MarkdownToken> tokens;
    const char16_t* units = utf16(text);
    const qsizetype n = text.size();
    Scanner scanner(units, tokens);
    forEachLine(units, n, [&](qsizetype start, qsizetype end) {
        if (end > start && units[end - 1] == u'\r') --end;
        scanner.line(start, end);
        scanner.endLine(start, end);
    });
    return tokens;
}

QList<TextSpan> codeRanges(const QList<MarkdownToken>& tokens) {
    QList<TextSpan> ranges;
    for (const MarkdownToken& token : tokens) {
        if (token.kind != Kind::CodeFence && token.kind != Kind::CodeBlock) continue;
        if (ranges.isEmpty() || token.range.lowerBound > ranges.last().upperBound + 1)
            ranges.append(token.range);
        else
            ranges.last().upperBound = std::max(ranges.last().upperBound, token.range.upperBound);
    }
    return ranges;
}

bool rangesContain(const QList<TextSpan>& regions, qint64 offset) {
    // The last region that starts at or before the offset.
    auto it = std::upper_bound(regions.begin(), regions.end(), offset,
                               [](qint64 o, const TextSpan& r) { return o < r.lowerBound; });
    if (it == regions.begin()) return false;
    return std::prev(it)->contains(offset);
}

bool isInsideCode(const QString& text, qint64 offset) { return rangesContain(codeRanges(tokenize(text)), offset); }

}  // namespace tokenizer
}  // namespace ui::editor
