#pragma once
// Where the main window opens and how small it may become, for the screen it is on. The window
// likes 1200 × 760 at least; a screen whose free area (without its panels) is smaller gets a
// window of that area, so that no part of it is ever off screen. The columns then give way as
// ui/window/column_widths.h says.

#include <QRect>
#include <QSize>
#include <optional>

namespace ui::window_size {

inline constexpr QSize kPreferredMinimum{1200, 760};

// The window's least size on a screen with this free area.
QSize minimumFor(const QRect& available);

// Where the window opens on a screen with this free area: the place it had last time when one is
// given, moved (and where it must, made smaller) so that it lies wholly on the area; else four
// fifths of the area, never less than the least size, in the middle of it; on an area smaller
// than the window likes, all of it.
QRect openingGeometry(const QRect& available, const std::optional<QRect>& last = std::nullopt);

}  // namespace ui::window_size
