#pragma once
// Texts that give way to a narrow column by shortening with "…" at their end, and carry the
// whole text as their tooltip, so that nothing is cut mid-letter.

#include <QFont>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QComboBox;

namespace ui::kit {

// The button shows `text` shortened to its width, whenever its width changes; its tooltip is the
// whole text. It asks for no more than a few letters' width.
void elideButtonText(QAbstractButton* button, const QString& text);
// The label shows `text` on one line, shortened to its width whenever that changes; its tooltip
// and accessible name are the whole text. Returns the size the whole text asks for.
QSize elideLabelText(QLabel* label, const QString& text);

// A label for elideLabelText that asks for its whole text's width while it shows a shortened one.
// A row that gives its labels only what they ask for (one with a stretch after them) then widens
// it again once there is room: a plain label, once shortened, asks only for its shortened text,
// and stays so however wide the row becomes.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override;

private:
    friend QSize elideLabelText(QLabel* label, const QString& text);
    QString m_whole;
};

// `text` wrapped at word boundaries (within a word longer than the width, anywhere) into lines of
// `width` in `font`, at most `lines` of them; where it needs more, the last line ends in "…". For
// a text drawn in a box of a few lines (a list row's title), whose whole text the row names.
QStringList elidedLines(const QString& text, const QFont& font, int width, int lines);

// The lines of `text` around a piece of it that begins at `start` (a search match), in at most
// `lines` lines of `width` in `font`: the text starts close enough before the piece that the
// piece begins in the first two fifths of the first line, from the start of a word where one is
// at hand, with "…" before it where text before it is left out; the rest is laid out as
// elidedLines lays it out and ends in "…" where text after it is left out. `cutBefore` and
// `cutAfter` say that `text` is itself an excerpt of a longer text.
QStringList linesAround(const QString& text, qsizetype start, const QFont& font, int width, int lines,
                        bool cutBefore = false, bool cutAfter = false);

// The picker draws its current entry shortened to its width and names it whole as its tooltip;
// it asks for no more than a few letters' width (its list shows every entry whole).
void elideWhenNarrow(QComboBox* combo);

}  // namespace ui::kit
