/*
 * Starts from the ideal widths and covers the detail column's shortfall from the others.
 */
#include "ui/window/column_widths.h"

#include <algorithm>

namespace ui::columns {

Widths widthsFor(int available) {
    Widths w{kSidebarIdeal, kListIdeal, 0};
    int shortfall = kDetailMinimum - (available - w.sidebar - w.list);
    if (shortfall > 0) {
        // The list can give at most 520 - 276 = 244, the sidebar below at most 280 - 220 = 60.
        const int fromList = std::min(shortfall, w.list - kListMinimum);
        w.list -= fromList;
        shortfall -= fromList;
    }
    if (shortfall > 0) {
        const int fromSidebar = std::min(shortfall, w.sidebar - kSidebarMinimum);
        w.sidebar -= fromSidebar;
    }
    w.detail = std::max(kDetailLeast, available - w.sidebar - w.list);
    return w;
}

}  // namespace ui::columns
