#include "llm/summary_markdown.h"

#include "platform/text.h"

#include <QHash>
#include <QRegularExpression>
#include <optional>

using llm::MarkdownBlock;
using llm::MarkdownDocument;

namespace {

// White space without line breaks: the space, the tab and the other Unicode space separators.
bool isSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimSpaces(const QString& s) {
    qsizetype a = 0, b = s.size();
    while (a < b && isSpace(s[a])) ++a;
    while (b > a && isSpace(s[b - 1])) --b;
    return s.mid(a, b - a);
}

const QRegularExpression& re(const char* pattern) {
    // ICU semantics: "\s" and "\d" cover Unicode white space and digits.
    static thread_local QHash<const char*, QRegularExpression> cache;
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        it = cache.insert(pattern, QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::UseUnicodePropertiesOption));
    }
    return *it;
}

bool isBlank(const QString& s) {
    for (const QChar c : s)
        if (!isSpace(c)) return false;
    return true;
}

// "\s" as the list patterns below have it (Unicode white space; PCRE counts U+180E too).
bool isPatternSpace(QChar c) { return c.isSpace() || c.unicode() == 0x180E; }

// Where the text of a list item starts in a line, or -1 when the line is none. A line is an item
// of a bulleted list when it matches "^\s*[-*+]\s+.+$" and of a numbered one for "^\s*\d+[.)]\s+.+$"
// ("\d" any Unicode decimal digit); the text starts after the longest run of white space behind
// the marker, and may be empty when that run is all that follows (the run gives one character
// back to ".+"). Lines hold no line breaks, so "." is any character. Matched by hand: these two
// patterns run for every line of a summary.
qsizetype listItemTextStart(const QString& line, bool numbered) {
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isPatternSpace(line[i])) ++i;
    if (numbered) {
        const qsizetype digits = i;
        while (i < n) {
            const bool pair = line[i].isHighSurrogate() && i + 1 < n && line[i + 1].isLowSurrogate();
            const char32_t c = pair ? QChar::surrogateToUcs4(line[i], line[i + 1]) : line[i].unicode();
            if (!QChar::isDigit(c)) break;
            i += pair ? 2 : 1;
        }
        if (i == digits || i == n || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')'))) return -1;
    } else if (i == n || (line[i] != QLatin1Char('-') && line[i] != QLatin1Char('*') && line[i] != QLatin1Char('+'))) {
        return -1;
    }
    const qsizetype afterMarker = ++i;
    while (i < n && isPatternSpace(line[i])) ++i;
    // "\s+" takes at least one character and ".+" at least one after it.
    if (i == afterMarker || n - afterMarker < 2) return -1;
    return i;
}

struct HeadingLine {
    int level;
    QString title;
};

std::optional<HeadingLine> parseMarkdownHeadingLine(const QString& line) {
    // Most lines are no heading: their first character after white space is no "#".
    qsizetype first = 0;
    while (first < line.size() && isSpace(line[first])) ++first;
    if (first == line.size() || line[first] != QLatin1Char('#')) return std::nullopt;
    const QString t = trimSpaces(line);
    int hashes = 0;
    while (hashes < t.size() && t[hashes] == QLatin1Char('#')) ++hashes;
    if (hashes < 1 || hashes > 6) return std::nullopt;
    const QString rest = t.mid(hashes);
    if (rest.isEmpty() || rest[0] != QLatin1Char(' ')) return std::nullopt;
    QString title = trimSpaces(rest);
    title.remove(re(R"(\s+#+\s*$)"));
    if (title.isEmpty()) return std::nullopt;
    return HeadingLine{hashes, title};
}

}  // namespace

MarkdownDocument MarkdownDocument::parse(const QString& markdown) {
    MarkdownDocument doc;
    // Every line-break character separates on its own (CR LF gives an empty line between).
    const QStringList lines = platform::text::splitLines(markdown, {.omittingEmpty = false, .crLfIsOneBreak = false});

    int counter = 0;
    QStringList pending;
    auto flush = [&] {
        if (pending.isEmpty()) return;
        const QStringList group = pending;
        pending.clear();
        MarkdownBlock block;
        block.id = QStringLiteral("block-") + QString::number(counter);
        // The items when every line of the group is one, else nothing.
        const auto items = [&group](bool numbered) -> std::optional<QStringList> {
            QStringList out;
            out.reserve(group.size());
            for (const QString& l : group) {
                const qsizetype start = listItemTextStart(l, numbered);
                if (start < 0) return std::nullopt;
                out.append(l.mid(start));
            }
            return out;
        };
        if (auto bullets = items(false)) {
            block.kind = MarkdownBlock::UnorderedList{std::move(*bullets)};
        } else if (auto numbers = items(true)) {
            block.kind = MarkdownBlock::OrderedList{std::move(*numbers)};
        } else {
            block.kind = MarkdownBlock::Paragraph{group.join(QLatin1Char('\n'))};
        }
        doc.blocks.append(block);
        ++counter;
    };
    for (const QString& line : lines) {
        if (const auto heading = parseMarkdownHeadingLine(line)) {
            flush();
            const QString id = QStringLiteral("heading-") + QString::number(doc.headings.size());
            QString plain = heading->title;
            plain.remove(re("[*_`~]"));
            doc.headings.append({id, heading->level, plain});
            doc.blocks.append({id, MarkdownBlock::Heading{heading->level, heading->title}});
            ++counter;
        } else if (isBlank(line)) {
            flush();
        } else {
            pending.append(line);
        }
    }
    flush();
    return doc;
}

QStringList MarkdownDocument::passages() const {
    QStringList out;
    for (const MarkdownBlock& b : blocks) {
        if (const auto* p = std::get_if<MarkdownBlock::Paragraph>(&b.kind)) out.append(p->text);
        else if (const auto* u = std::get_if<MarkdownBlock::UnorderedList>(&b.kind)) out.append(u->items);
        else if (const auto* o = std::get_if<MarkdownBlock::OrderedList>(&b.kind)) out.append(o->items);
    }
    return out;
}
