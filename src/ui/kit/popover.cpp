/*
 * Places a popup frame by its anchor and shows it. present() settles the size first, because
 * placement() needs it to choose the side; hiding then emits closed(), whatever caused it.
 */
#include "ui/kit/popover.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace ui::kit {

Popover::Popover(QWidget* anchor, const QString& accessibleName)
    : QFrame(anchor, Qt::Popup), m_anchor(anchor), m_layout(new QVBoxLayout(this)) {
    setAccessibleName(accessibleName);
    setObjectName(accessibleName);
    setFrameShape(QFrame::StyledPanel);
    // Closing only hides the popover, so present() can show it again.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

QPoint Popover::placement(const QRect& anchorRect, const QSize& size, const QRect& available) {
    constexpr int gap = 4;
    QPoint at(anchorRect.left(), anchorRect.bottom() + 1 + gap);
    // Above only if it fits there whole: with 800 rows free, an anchor at 700 to 729 and a height
    // of 200, it moves from 734 to 496. Otherwise the clamp below pushes it up.
    if (at.y() + size.height() > available.bottom() + 1 && anchorRect.top() - gap - size.height() >= available.top())
        at.setY(anchorRect.top() - gap - size.height());
    at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), available.top(), std::max(available.top(), available.bottom() + 1 - size.height())));
    return at;
}

void Popover::present() {
    adjustSize();
    QRect anchorRect;
    QRect available(0, 0, 1 << 20, 1 << 20);
    if (m_anchor) {
        anchorRect = QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        if (QScreen* screen = m_anchor->screen()) available = screen->availableGeometry();
    }
    move(placement(anchorRect, size(), available));
    show();
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
}

}  // namespace ui::kit
