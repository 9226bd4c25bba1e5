#include "ui/window/window_size.h"

#include "ui/kit/window_placement.h"

#include <algorithm>

namespace ui::window_size {

QSize minimumFor(const QRect& available) {
    if (available.isEmpty()) return kPreferredMinimum;
    return kPreferredMinimum.boundedTo(available.size());
}

QRect openingGeometry(const QRect& available, const std::optional<QRect>& last) {
    if (available.isEmpty()) return last.value_or(QRect(QPoint(0, 0), kPreferredMinimum));
    const QSize least = minimumFor(available);
    QRect r;
    if (last && last->isValid()) {
        r = *last;
    } else if (least != kPreferredMinimum) {
        // A screen smaller than the window likes: all of it.
        r = available;
    } else {
        const QSize size = QSize(available.width() * 4 / 5, available.height() * 4 / 5).expandedTo(least).boundedTo(available.size());
        r = QRect(QPoint(0, 0), size);
        r.moveCenter(available.center());
    }
    // Pushed back onto the area from whichever side it left it.
    return kit::keptInside(r, available, least);
}

}  // namespace ui::window_size
