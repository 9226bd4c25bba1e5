#pragma once
// Where a window of its own opens: wholly on the free area of its screen (without the desktop's
// panels), its frame (title bar and borders) included, and the way the keyboard goes through a
// window's areas.
//
// The frame is the desktop's: a window manager draws it once it has taken the window, so before
// the first showing Qt knows none. On X11 a window manager that says it tells frames is asked for
// it before the window is mapped (_NET_REQUEST_FRAME_EXTENTS), and the window is placed and shown
// when the answer comes (a change of _NET_FRAME_EXTENTS); on other desktops the window is placed
// again as soon as its frame is known. Without a window manager, or
// offscreen, there is no frame and the window's own area is what lies on the screen.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QWidget>
#include <functional>

class QScreen;

namespace ui::kit {

// The frame the desktop draws around the top-level `window`: the one it has once it is on the
// screen; before that what the window manager says it will draw; none where there is none.
QMargins windowFrame(QWidget* window);

// Shows `window` so that its frame lies on the free area of `screen` (the window's own screen
// when none is given): `place` is handed the room for the window's own area (the free area less
// the frame) and answers where the window goes; it may also set the window's least size for that
// room. Should the desktop frame the window otherwise than it said, `place` is asked again once
// the frame is known, and the window moved there. The showing can come a moment after the call,
// once the window manager has said which frame it draws.
void showInFreeArea(QWidget* window, const std::function<QRect(const QRect& room)>& place, QScreen* screen = nullptr);

// `wanted` moved (and where it must, made smaller, but not below `least`) so that it lies in
// `room`; it leaves the room only where the room is smaller than `least`, at its right and bottom.
QRect keptInside(const QRect& wanted, const QRect& room, const QSize& least = QSize());

// A window of this size centred over `anchor` (over the room without one, or while the anchor is
// hidden), kept inside the room as keptInside() keeps it.
QRect centredOver(const QWidget* anchor, const QSize& size, const QRect& room, const QSize& least = QSize());

// For a window whose place Qt or the window manager chooses (a message box over its parent): each
// time it is shown, once the desktop has framed it, it is moved where need be so that its whole
// frame lies on its screen's free area.
void keepFrameOnFreeArea(QWidget* window);

// The width a window needs for its title bar to show `title` whole: the title in the bold face of
// the interface's font, and room for what the window manager sets beside it (the window's symbol,
// the buttons to minimise, maximise and close).
int titleBarWidth(const QString& title);
// Keeps `window` at least as wide as its title bar needs, also when the window fixes its own size
// as it is shown (a message box does) or its title changes.
void keepTitleWhole(QWidget* window);

// Links the Tab chain so that it passes the areas in the given order, each area's own controls
// in their present order; the chain's remaining widgets follow the last area. Widgets made
// later join the chain's end, so the areas that change (a detail column) belong last.
void orderFocusChain(const QList<QWidget*>& areas);

}  // namespace ui::kit
