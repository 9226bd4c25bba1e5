#pragma once
// Texts that give way to a narrow column by shortening with "…" at their end, and carry the
// whole text as their tooltip, so that nothing is cut mid-letter.

#include <QLabel>
#include <QSize>
#include <QString>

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

// The picker draws its current entry shortened to its width and names it whole as its tooltip;
// it asks for no more than a few letters' width (its list shows every entry whole).
void elideWhenNarrow(QComboBox* combo);

}  // namespace ui::kit
