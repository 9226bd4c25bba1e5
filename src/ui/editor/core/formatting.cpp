/*
 * Computes Markdown edits as pure functions: each takes the text and selection and returns the
 * replacement together with the selection to set afterwards, without touching a view. Selections
 * returned are positions in the text after the change, so they are derived from the start of the
 * replaced range plus the lengths inserted.
 */
#include "ui/editor/core/formatting.h"

#include <QStringList>

namespace ui::editor::formatting {

EditTransform toggleWrap(const QString& text, Selection selection, const QString& delimiter) {
    const qint64 d = delimiter.size();
    if (selection.isCaret()) {
        // A caret inside a character goes to its start, so the pair does not replace it.
        const qint64 at = stringPosition(selection.head, AssociationBias::Left, text);
        // With "**" and the caret at 3, four asterisks go in and the caret lands at 5, between the
        // pairs.
        return {TextChange::insertion(delimiter + delimiter, at), Selection::caret(at + d)};
    }
    // The selection widened to whole characters, as the change replaces it: the selection
    // afterwards counts from where the replacement really starts.
    const TextSpan range = snappedSpan(selection.range(), text);
    const QString selected = text.mid(range.lowerBound, range.length());
    // The length check keeps the two delimiters from overlapping: "***" starts and ends with "**"
    // but is shorter than 4, so it is wrapped instead of stripped.
    if (selected.size() >= 2 * d && selected.startsWith(delimiter) && selected.endsWith(delimiter)) {
        const QString inner = selected.mid(d, selected.size() - 2 * d);
        return {{range, inner}, Selection(range.lowerBound, range.lowerBound + inner.size())};
    }
    // Selecting 2 to 6 in "a bold b" with "**" gives "a **bold** b" and the selection 4 to 8,
    // again just the word.
    return {{range, delimiter + selected + delimiter},
            Selection(range.lowerBound + d, range.lowerBound + d + selected.size())};
}

EditTransform toggleLinePrefix(const QString& text, Selection selection, const QString& prefix) {
    const TextSpan range = selection.range();
    const qint64 p = prefix.size();
    const TextSpan block(lineRange(range.lowerBound, text).lowerBound, lineRange(range.upperBound, text).upperBound);
    QStringList lines = text.mid(block.lowerBound, block.length()).split(QLatin1Char('\n'));

    // The prefix is removed only if every non-empty line has it. "- a", "", "- b" loses it, while
    // "- a", "b" gains it on the second line only.
    bool remove = false;
    if (lines.size() == 1) {
        remove = lines.first().startsWith(prefix);
    } else {
        bool anyNonEmpty = false;
        bool allPrefixed = true;
        for (const QString& line : lines) {
            if (line.isEmpty()) continue;
            anyNonEmpty = true;
            allPrefixed = allPrefixed && line.startsWith(prefix);
        }
        remove = anyNonEmpty && allPrefixed;
    }
    for (QString& line : lines) {
        if (remove) {
            // Empty lines among prefixed ones have nothing to remove.
            if (line.startsWith(prefix)) line.remove(0, p);
        } else if (!line.startsWith(prefix) && !(line.isEmpty() && lines.size() > 1)) {
            line.prepend(prefix);
        }
    }
    const QString newBlock = lines.join(QLatin1Char('\n'));
    Selection after;
    if (selection.isCaret()) {
        const qint64 c = selection.head;
        // Clamped to the block's start: removing "# " from a line starting at 10 with the caret at
        // 11 would otherwise put it at 9, on the line before.
        after = Selection::caret(remove ? qMax(block.lowerBound, c - p) : c + p);
    } else {
        // Selecting the whole new block lets the next toggle work on the same lines.
        after = Selection(block.lowerBound, block.lowerBound + newBlock.size());
    }
    return {{block, newBlock}, after};
}

EditTransform insertLink(const QString& text, Selection selection, const QString& url) {
    // As in toggleWrap: positions count from where the replacement really starts.
    const TextSpan range = selection.isCaret() ? TextSpan(stringPosition(selection.head, AssociationBias::Left, text),
                                                          stringPosition(selection.head, AssociationBias::Left, text))
                                               : snappedSpan(selection.range(), text);
    const QString selected = text.mid(range.lowerBound, range.length());
    // The 3 counts "[" and "](". For "docs" selected at 4 to 8 the address starts at 4 + 3 + 4 =
    // 11.
    const qint64 urlStart = range.lowerBound + 3 + selected.size();
    return {{range, QLatin1Char('[') + selected + QStringLiteral("](") + url + QLatin1Char(')')},
            Selection(urlStart, urlStart + url.size())};
}

}  // namespace ui::editor::formatting
