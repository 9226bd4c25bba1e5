/*
 * Lays its items side by side while every stretched one gets at least its minimum width, and
 * otherwise one under another at full width. fitsInOneRow() makes that choice, and arrange()
 * follows it both for measuring and for placing, so heightForWidth() and setGeometry() agree.
 * Items and stretch factors sit in two lists with the same indexes, which must change together.
 * Empty items, such as hidden widgets, take neither room nor a gap.
 */
#include "ui/kit/sharing_row.h"

#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace ui::kit {

SharingRowLayout::SharingRowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt() passes that ownership to its caller, here to be deleted.
SharingRowLayout::~SharingRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void SharingRowLayout::addWidget(QWidget* widget, int stretch) {
    addChildWidget(widget);
    m_items.append(new QWidgetItemV2(widget));
    m_stretch.append(stretch);
    invalidate();
}

// An item added this way shares the free width with factor 1; a fixed one needs addWidget() with
// stretch 0.
void SharingRowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
    m_stretch.append(1);
}

QLayoutItem* SharingRowLayout::itemAt(int index) const { return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr; }

QLayoutItem* SharingRowLayout::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) return nullptr;
    m_stretch.removeAt(index);
    return m_items.takeAt(index);
}

// Items with stretch 0 keep their hinted width, and the rest is divided by factor. With width 300,
// no margins, gap 10, a fixed item of 60 and factors 1 and 2, 300 - 60 - 20 leaves 220, so the
// shares are 73 and 146. A minimum of 150 on the last item then forces the stack.
bool SharingRowLayout::fitsInOneRow(int width) const {
    const QMargins m = contentsMargins();
    int fixed = 0, shares = 0, shown = 0;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->isEmpty()) continue;
        ++shown;
        if (m_stretch[i] > 0) shares += m_stretch[i];
        else fixed += m_items[i]->sizeHint().width();
    }
    // A lone item would get the full width in a stack as well, so stacking could not help it.
    if (shown <= 1) return true;
    const int free = width - m.left() - m.right() - fixed - m_gap * (shown - 1);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->isEmpty() || m_stretch[i] <= 0) continue;
        if (free * m_stretch[i] / std::max(1, shares) < m_items[i]->minimumSize().width()) return false;
    }
    return free >= 0;
}

int SharingRowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize SharingRowLayout::minimumSize() const {
    // One under another: as wide as the widest, as high as they are together.
    QSize size;
    int height = 0, shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        size = size.expandedTo(item->minimumSize());
        height += item->minimumSize().height();
        ++shown;
    }
    const QMargins m = contentsMargins();
    // With nothing shown the gap count is -1; the clamp keeps the height from going negative.
    return QSize(size.width() + m.left() + m.right(), std::max(0, height + m_gap * (shown - 1)) + m.top() + m.bottom());
}

// Describes the single row, the preferred form, whereas minimumSize() describes the stack.
QSize SharingRowLayout::sizeHint() const {
    int width = 0, height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width() + (width ? m_gap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void SharingRowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int SharingRowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    // Takes the full width, margins included, because fitsInOneRow() subtracts them itself.
    if (fitsInOneRow(rect.width())) {
        int fixed = 0, shares = 0, shown = 0, height = 0;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (m_items[i]->isEmpty()) continue;
            ++shown;
            height = std::max(height, m_items[i]->sizeHint().height());
            if (m_stretch[i] > 0) shares += m_stretch[i];
            else fixed += m_items[i]->sizeHint().width();
        }
        // A lone item is accepted without a width check, so the remainder can be negative here and
        // is held at 0.
        const int free = std::max(0, area.width() - fixed - m_gap * std::max(0, shown - 1));
        int x = area.x(), given = 0, sharesLeft = shares;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            QLayoutItem* item = m_items[i];
            if (item->isEmpty()) continue;
            int w = item->sizeHint().width();
            if (m_stretch[i] > 0) {
                // The last share takes what rounding left.
                sharesLeft -= m_stretch[i];
                // Three equal shares of 100 get 33, 33 and 34, so the row ends flush with the
                // area.
                w = sharesLeft == 0 ? free - given : free * m_stretch[i] / std::max(1, shares);
                given += w;
            }
            if (apply) item->setGeometry(QRect(x, area.y(), w, height));
            x += w + m_gap;
        }
        return height + m.top() + m.bottom();
    }
    int y = area.y();
    bool first = true;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        if (!first) y += m_gap;
        first = false;
        // Items whose height depends on their width, such as wrapped labels, are asked for it at
        // the full width they get here.
        const int h = item->hasHeightForWidth() ? item->heightForWidth(area.width()) : item->sizeHint().height();
        if (apply) item->setGeometry(QRect(area.x(), y, area.width(), h));
        y += h;
    }
    // Measured from the top of the area, so the result depends on neither the rectangle's position
    // nor its height; heightForWidth() can therefore pass a height of 0.
    return y - area.y() + m.top() + m.bottom();
}

}  // namespace ui::kit
