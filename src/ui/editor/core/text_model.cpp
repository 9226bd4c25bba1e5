#include "ui/editor/core/text_model.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace ui::editor {

size_t qHash(Selection selection, size_t seed) noexcept { return qHashMulti(seed, selection.anchor, selection.head); }

namespace {

qsizetype clampOffset(qint64 offset, const QString& text) {
    return qsizetype(std::clamp<qint64>(offset, 0, text.size()));
}

// Moves a string position that falls inside a user-perceived character to that character's
// start (or end). The point between a carriage return and its line feed counts as a boundary:
// lines end there, and a line-wise edit must never swallow the line feed.
qsizetype snapToCharacter(const QString& text, qsizetype pos, bool towardEnd) {
    const qsizetype n = text.size();
    if (pos <= 0 || pos >= n) return pos;
    const char16_t before = text.at(pos - 1).unicode();
    const char16_t after = text.at(pos).unicode();
    // Below U+0300 nothing combines, joins or pairs with a neighbour.
    if (before < 0x300 && after < 0x300) return pos;
    // Characters never cross a line feed, so the finder only needs the line around pos.
    const qsizetype lineStart = [&] {
        const qsizetype lf = text.lastIndexOf(QLatin1Char('\n'), pos - 1);
        return lf < 0 ? 0 : lf + 1;
    }();
    const qsizetype lineEnd = [&] {
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), pos);
        return lf < 0 ? n : lf;
    }();
    const QString line = text.mid(lineStart, lineEnd - lineStart);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    finder.setPosition(pos - lineStart);
    if (finder.isAtBoundary()) return pos;
    const qsizetype moved = towardEnd ? finder.toNextBoundary() : finder.toPreviousBoundary();
    if (moved < 0) return towardEnd ? lineEnd : lineStart;
    return lineStart + moved;
}

}  // namespace

std::pair<qsizetype, qsizetype> stringRange(TextSpan span, const QString& text) {
    const qsizetype lower = snapToCharacter(text, clampOffset(span.lowerBound, text), false);
    const qsizetype upper = snapToCharacter(text, clampOffset(span.upperBound, text), true);
    return {lower, std::max(lower, upper)};
}

qsizetype stringPosition(qint64 offset, AssociationBias bias, const QString& text) {
    return snapToCharacter(text, clampOffset(offset, text), bias == AssociationBias::Right);
}

TextSpan snappedSpan(TextSpan span, const QString& text) {
    const auto [lower, upper] = stringRange(span, text);
    return TextSpan(lower, upper);
}

TextSpan lineRange(qint64 offset, const QString& text) {
    const qsizetype at = clampOffset(offset, text);
    const qsizetype before = at == 0 ? -1 : text.lastIndexOf(QLatin1Char('\n'), at - 1);
    const qsizetype after = text.indexOf(QLatin1Char('\n'), at);
    return TextSpan(before + 1, after < 0 ? text.size() : after);
}

QString lineText(qint64 offset, const QString& text) {
    const TextSpan line = lineRange(offset, text);
    return text.mid(line.lowerBound, line.length());
}

// --- Selection, TextChange, EditorState

Selection Selection::mapped(const TextChange& change, AssociationBias bias) const {
    return Selection(change.map(anchor, bias), change.map(head, bias));
}

QString TextChange::applied(const QString& oldText) const {
    const auto [lower, upper] = stringRange(range, oldText);
    QString result;
    result.reserve(oldText.size() - (upper - lower) + replacement.size());
    result.append(QStringView(oldText).first(lower));
    result.append(replacement);
    result.append(QStringView(oldText).sliced(upper));
    return result;
}

TextChange TextChange::normalized(const QString& text) const { return {snappedSpan(range, text), replacement}; }

TextChange TextChange::inverted(const QString& oldText) const {
    // Built on the range that applying actually replaced, so that an unsnapped range is undone too.
    const auto [lower, upper] = stringRange(range, oldText);
    const qsizetype insertedEnd = lower + replacement.size();
    // In the new text the replacement can join its neighbours into one character (a leading
    // combining mark or joiner attaches to the character before it), and applying the inverse
    // widens its range to whole characters of the new text. So the inverse covers those
    // characters whole and gives them back as they were: outside the replaced range the old and
    // the new text agree.
    const QString newText = applied(oldText);
    const auto [from, to] = stringRange(TextSpan(lower, insertedEnd), newText);
    return {TextSpan(from, to), oldText.mid(from, upper + (to - insertedEnd) - from)};
}

qint64 TextChange::map(qint64 offset, AssociationBias bias) const {
    const qint64 lower = range.lowerBound;
    const qint64 upper = range.upperBound;
    if (offset < lower) return offset;
    if (offset > upper) return offset + delta();
    return bias == AssociationBias::Right ? lower + replacementLength() : lower;
}

EditorState::EditorState(QString t, std::optional<Selection> s)
    : text(std::move(t)), selection(s.value_or(Selection::caret(text.size()))) {}

EditorState EditorState::applying(const TextChange& change, std::optional<Selection> newSelection) const {
    // Mapped through the range applying replaces, so that the selection stays inside the new text.
    return EditorState(change.applied(text), newSelection.value_or(selection.mapped(change.normalized(text), AssociationBias::Right)));
}

EditorState EditorState::replacing(TextSpan span, const QString& string) const {
    return applying(TextChange{span, string}, Selection::caret(span.lowerBound + string.size()));
}

EditorState EditorState::replacingSelection(const QString& string) const { return replacing(selection.range(), string); }

// --- LineIndex

LineIndex::LineIndex(const QString& text) {
    m_starts.append(0);
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (units[i] == u'\n') {
            m_ends.append(i);
            m_starts.append(i + 1);
        }
    }
    m_ends.append(n);
}

qsizetype LineIndex::lineIndex(qint64 offset) const {
    const qint64 at = std::clamp<qint64>(offset, 0, m_ends.last());
    if (m_starts.size() == 1) return 0;
    qsizetype lo = 0;
    qsizetype hi = m_starts.size() - 1;
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (m_starts[mid] <= at)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

TextSpan LineIndex::lineRange(qint64 offset) const {
    const qsizetype line = lineIndex(offset);
    return TextSpan(m_starts[line], m_ends[line]);
}

}  // namespace ui::editor
