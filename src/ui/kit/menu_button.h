#pragma once
// A tool button that opens its menu at once ("Sortieren", "Aktionen"). Screen readers open the
// menu through the button's "ShowMenu" or "Press" action; Qt's own tool button ignores both for
// buttons whose menu pops up at the press of the mouse.

#include <QToolButton>

namespace ui::kit {

class MenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);
};

}  // namespace ui::kit
