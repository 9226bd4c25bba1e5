#pragma once
// A segmented picker: a row of exclusive, checkable buttons for a handful of choices. The
// selection is the caller's: setSelected() shows it (also "none" for an unknown value), a click
// reports the choice through `activated` and then shows it.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QAbstractButton;
class QToolButton;

namespace ui::kit {

class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    struct Choice {
        QString value;
        QString title;
        QString symbol;  // optional symbol name
    };
    SegmentedPicker(const QString& accessibleName, std::vector<Choice> choices, QWidget* parent = nullptr);
    void setSelected(const QString& value);
    QString selected() const { return m_selected; }
    QToolButton* button(const QString& value) const;

Q_SIGNALS:
    void activated(const QString& value);

private:
    void refresh();
    std::vector<Choice> m_choices;
    std::vector<QToolButton*> m_buttons;
    QString m_selected;
};

// Makes a checkable button one of a set of exclusive choices for screen readers: it announces
// itself as a radio button, checked while it is the choice, and pressing it chooses. The
// picker's segments are such buttons; so are rows of buttons that act as one picker.
void markExclusiveChoice(QAbstractButton* button);

}  // namespace ui::kit
