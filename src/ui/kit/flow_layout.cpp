/*
 * Places items left to right and wraps them at the width given. One pass, arrange, serves both to
 * measure and to place: heightForWidth runs it without touching the items, setGeometry runs it to
 * move them, so the two cannot disagree. The layout owns its items, and takeAt hands that
 * ownership to the caller.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace ui::kit {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items but not their widgets, which belong to their parent widget. takeAt
// returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    QSize size;
    // Every item can have a line of its own, so the widest one sets the minimum width.
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One line of everything; the real height comes from heightForWidth.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // The gap goes only between items: three of 40 with a gap of 6 ask for 132.
        width += item->sizeHint().width() + (width ? m_gap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom()).expandedTo(minimumSize());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void FlowLayout::clear() {
    while (QLayoutItem* item = takeAt(0)) {
        // Deleted later, so that a widget whose own signal led to this call can finish handling
        // it.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

// Returns the height used, margins included. In a width of 100 with a gap of 6 and no margins,
// three items of 40 by 20 start at x 0, 46 and, since 92 + 40 passes 100, at 0 again with y 26:
// the height is 46.
int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    // QRect::right() is the last pixel inside, hence the + 1 in the wrap test below: an item that
    // ends exactly at the edge still fits.
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        // Hidden widgets take neither room nor a gap.
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // A new line when this item does not fit, unless it is the first of its line (an item
        // wider than the whole area gets a line of its own and is narrowed to it).
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_gap;
            lineHeight = 0;
        }
        const int width = std::min(hint.width(), std::max(0, area.width()));
        if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(width, hint.height())));
        x += width + m_gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace ui::kit
