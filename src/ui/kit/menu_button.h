#pragma once
// A tool button that opens its menu at once ("Sortieren", "Aktionen"): every control that opens a
// menu is one. Screen readers open the menu through the button's "ShowMenu" or "Press" action;
// Qt's own tool button ignores both for buttons whose menu pops up at the press of the mouse, and
// a push button's menu runs a loop of its own inside the screen reader's call, which then gets no
// answer until the menu closes. Here both actions open the menu and return while it stays open.
// A subclass without a menu (a capsule such as "Aufnahme starten") offers "Press" alone, which
// clicks it. A menu without a name of its own is announced under the button's.
//
// The menu opens below the button and stays inside the button's window where it fits (a button
// at the window's trailing edge opens it leftwards, aligned with its own trailing edge), and
// always on the screen.

#include <QMenu>
#include <QPointer>
#include <QToolButton>

namespace ui::kit {

class MenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);
    // Opens the menu as a click does and returns while it is open.
    void openMenu();

    // Where a menu of `size` opened at `proposed` goes for a button at `button` in a window at
    // `window` on a screen whose free area is `screen` (all global): moved left, to end with the
    // button, when it would reach past the window's right edge, then kept on the screen.
    static QPoint menuPlacement(QPoint proposed, QSize size, const QRect& button, const QRect& window, const QRect& screen);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchMenu();
    void nameMenu();

    QPointer<QMenu> m_namedMenu;
    QString m_givenName;
};

}  // namespace ui::kit
