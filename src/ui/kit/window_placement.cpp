#include "ui/kit/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace ui::kit {

void centreWindowOver(QWidget* window, const QWidget* anchor) {
    if (!window) return;
    QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The frame around the client area (title bar, borders) as far as the window knows it yet.
    const QMargins frame(window->geometry().left() - window->frameGeometry().left(), window->geometry().top() - window->frameGeometry().top(),
                         window->frameGeometry().right() - window->geometry().right(),
                         window->frameGeometry().bottom() - window->geometry().bottom());
    const QSize room = area.size().shrunkBy(frame);
    QSize size = window->size().boundedTo(room).expandedTo(window->minimumSize());
    window->resize(size);
    const QRect over = anchor && anchor->isVisible() ? anchor->frameGeometry() : area;
    QRect placed(QPoint(0, 0), size.grownBy(frame));
    placed.moveCenter(over.center());
    placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width() + 1)));
    placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height() + 1)));
    window->move(placed.topLeft());
}

void orderFocusChain(const QList<QWidget*>& areas) {
    QWidget* previous = nullptr;
    for (QWidget* area : areas) {
        if (!area) continue;
        // The area's Tab stops in the window's present chain order.
        QList<QWidget*> stops;
        QWidget* w = area;
        do {
            if (w != area && !area->isAncestorOf(w)) {
                w = w->nextInFocusChain();
                continue;
            }
            if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops << w;
            w = w->nextInFocusChain();
        } while (w && w != area);
        for (QWidget* stop : std::as_const(stops)) {
            if (previous && previous != stop) QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

}  // namespace ui::kit
