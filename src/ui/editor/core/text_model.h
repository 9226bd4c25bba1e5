#pragma once
// The editing core's plain values: a Markdown text, a selection in it, spans of it and
// replacements of spans. Every position is a UTF-16 offset (a QString index); wherever text is
// cut or replaced, positions move onto the boundaries of user-perceived characters, so no edit
// ever splits a surrogate pair or a letter from its combining marks.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace ui::editor {

// A half-open range [lowerBound, upperBound) of UTF-16 offsets; an empty span marks a position.
struct TextSpan {
    qint64 lowerBound = 0;
    qint64 upperBound = 0;

    constexpr TextSpan() = default;
    constexpr TextSpan(qint64 lower, qint64 upper) : lowerBound(lower), upperBound(upper) {
        Q_ASSERT(0 <= lower && lower <= upper);
    }
    static constexpr TextSpan fromLocationLength(qint64 location, qint64 length) {
        return TextSpan(location, location + length);
    }

    constexpr qint64 length() const { return upperBound - lowerBound; }
    constexpr bool isEmpty() const { return lowerBound == upperBound; }
    // (location, length), the form of the text widgets' ranges.
    constexpr std::pair<qint64, qint64> locationLength() const { return {lowerBound, length()}; }
    constexpr bool contains(qint64 offset) const { return lowerBound <= offset && offset < upperBound; }
    // Closed at both ends: spans that only touch intersect.
    constexpr bool intersects(TextSpan other) const {
        return other.upperBound >= lowerBound && upperBound >= other.lowerBound;
    }
    friend constexpr bool operator==(TextSpan, TextSpan) = default;
};

// Which side a position sticks to when text is inserted at it or replaced around it.
enum class AssociationBias { Left, Right };

struct TextChange;

// A selection or caret: `head` is where the caret is drawn and may lie before `anchor`.
struct Selection {
    qint64 anchor = 0;
    qint64 head = 0;

    constexpr Selection() = default;
    constexpr Selection(qint64 a, qint64 h) : anchor(a), head(h) { Q_ASSERT(a >= 0 && h >= 0); }
    constexpr explicit Selection(TextSpan span) : Selection(span.lowerBound, span.upperBound) {}
    static constexpr Selection caret(qint64 offset) { return Selection(offset, offset); }

    constexpr bool isCaret() const { return anchor == head; }
    constexpr TextSpan range() const { return TextSpan(qMin(anchor, head), qMax(anchor, head)); }
    Selection mapped(const TextChange& change, AssociationBias bias) const;
    friend constexpr bool operator==(Selection, Selection) = default;
};
size_t qHash(Selection selection, size_t seed = 0) noexcept;

// One replacement of a range of the old text.
struct TextChange {
    TextSpan range;
    QString replacement;

    static TextChange insertion(const QString& text, qint64 offset) { return {TextSpan(offset, offset), text}; }

    qint64 replacementLength() const { return replacement.size(); }
    qint64 delta() const { return replacementLength() - range.length(); }
    // Where the replacement lies in the new text.
    TextSpan insertedRange() const { return TextSpan(range.lowerBound, range.lowerBound + replacementLength()); }

    QString applied(const QString& oldText) const;
    // The same replacement with its range clamped into the text and widened to whole characters.
    TextChange normalized(const QString& text) const;
    // The change that, applied to the new text, gives back `oldText`.
    TextChange inverted(const QString& oldText) const;
    qint64 map(qint64 offset, AssociationBias bias) const;

    friend bool operator==(const TextChange&, const TextChange&) = default;
};

// The result of a formatting command or an input rule: one replacement and the selection to set
// afterwards, in offsets of the new text.
struct EditTransform {
    TextChange change;
    Selection selection;
    friend bool operator==(const EditTransform&, const EditTransform&) = default;
};

// A text with its selection; without a selection the caret is at the end.
struct EditorState {
    QString text;
    Selection selection;

    EditorState() = default;
    explicit EditorState(QString text, std::optional<Selection> selection = std::nullopt);

    qint64 length() const { return text.size(); }
    // The selection given, or the current one mapped through the change with bias right.
    EditorState applying(const TextChange& change, std::optional<Selection> selection = std::nullopt) const;
    EditorState replacing(TextSpan span, const QString& string) const;
    EditorState replacingSelection(const QString& string) const;

    friend bool operator==(const EditorState&, const EditorState&) = default;
};

// The line table of one text; only U+000A ends a line (a carriage return before it stays part of
// the line).
class LineIndex {
public:
    explicit LineIndex(const QString& text);

    const QList<qint64>& lineStarts() const { return m_starts; }
    const QList<qint64>& lineEnds() const { return m_ends; }
    qsizetype lineCount() const { return m_starts.size(); }
    qsizetype lineIndex(qint64 offset) const;
    TextSpan lineRange(qint64 offset) const;

private:
    QList<qint64> m_starts;
    QList<qint64> m_ends;
};

// The line around an offset, found by scanning the text (its line feed is not part of it).
TextSpan lineRange(qint64 offset, const QString& text);
QString lineText(qint64 offset, const QString& text);
// A span clamped into the text and widened to whole characters, as string positions.
std::pair<qsizetype, qsizetype> stringRange(TextSpan span, const QString& text);
// One offset clamped into the text and moved onto a character boundary: with bias left to the
// start of the character it falls into, with bias right to its end.
qsizetype stringPosition(qint64 offset, AssociationBias bias, const QString& text);
TextSpan snappedSpan(TextSpan span, const QString& text);

}  // namespace ui::editor
