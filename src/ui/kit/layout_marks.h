#pragma once
// Marks that say what a screen means to do where a layout check would otherwise see a fault: a
// widget laid over its siblings on purpose (a badge, a map's button), and a widget that lays out
// and draws its text itself. Each is a dynamic property on the widget, so nothing in the program
// depends on who reads it.

class QWidget;

namespace ui::kit {

inline constexpr const char* kOverlayProperty = "qbcOverlay";
inline constexpr const char* kMeasuresItselfProperty = "qbcMeasuresItself";

// Marks a widget that is laid over its siblings on purpose.
void markAsOverlay(QWidget* widget);
// Marks a widget that lays out and draws its text itself: its minimum size hint (and, when it
// has one, its height for its width) is what its text needs.
void markAsMeasuringItself(QWidget* widget);

}  // namespace ui::kit
