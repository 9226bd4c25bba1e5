#pragma once
// Where a window of its own opens (over the window it was opened from, inside the available area
// of that window's screen) and the way the keyboard goes through a window's areas.

#include <QList>
#include <QWidget>

namespace ui::kit {

// Centres `window` over `anchor` (over the primary screen without one) and moves it so that its
// frame lies inside the available area of the anchor's screen; a window larger than that area
// is made as large as the area allows, its minimum size permitting. Call it once the window is
// shown: only then does it know its frame (title bar and borders).
void centreWindowOver(QWidget* window, const QWidget* anchor);

// Links the Tab chain so that it passes the areas in the given order, each area's own controls
// in their present order; the chain's remaining widgets follow the last area. Widgets made
// later join the chain's end, so the areas that change (a detail column) belong last.
void orderFocusChain(const QList<QWidget*>& areas);

}  // namespace ui::kit
