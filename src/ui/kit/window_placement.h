#pragma once
// Where a window of its own opens and how it keeps to its screen, and the way the keyboard goes
// through a window's areas.
//
// The window manager places a window and draws its frame (title bar and borders); the program
// only gives the window a size that leaves room for that frame on the free area of its screen
// (the screen without the desktop's panels, as Qt reports it), shows it at once and never waits
// for the manager to say anything. A screen too small for the window's least size and a frame is
// given to the window whole, maximised: the manager then fits frame and window to its free area
// and follows its panels. Until the desktop has framed a window its frame is reckoned as a common
// title bar and borders; a Wayland compositor tells no free area at all, so there room for a panel
// is left as well, and the window opens at the size of that room rather than maximised.

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

class QScreen;

namespace ui::kit {

// The frame the desktop draws around the top-level `window` once it has framed it; none before,
// none while the manager is still setting the frame up (margins below nothing, or together larger
// than the window they surround), and none where there is no window manager (offscreen).
QMargins windowFrame(QWidget* window);

// The room a window's own area has on `screen`: its free area less the frame (the one given,
// else what a frame commonly takes, where the platform frames windows at all) and, where the
// platform tells no free area, less room for a panel.
QRect roomOn(const QScreen* screen, const QMargins& frame = QMargins());

// How a window that would like `wanted` (and no less than `least`) opens in `room`.
struct Opening {
    QSize size;              // its size, and its normal size where it opens maximised
    bool maximised = false;  // the room cannot hold `least`: the window manager gives it all
};
Opening openingIn(const QRect& room, const QSize& wanted, const QSize& least);

// Shows `window` at once on `screen` (the window's own without one), where the window manager
// puts it, sized as openingIn() says for `wanted` (the size `saved` by saveGeometry() holds, when
// it holds one, and a window saved maximised opens so again). The window's least size is `least`
// where the room holds it, else the room. While the person has not sized the window by hand it
// follows the free area as panels come and go, and once the desktop has framed it the frame is
// kept on the free area.
void showFitted(QWidget* window, const QSize& wanted, const QSize& least, const QByteArray& saved = QByteArray(), QScreen* screen = nullptr);

// `wanted` moved (and where it must, made smaller, but not below `least`) so that it lies in
// `room`; it leaves the room only where the room is smaller than `least`, at its right and bottom.
QRect keptInside(const QRect& wanted, const QRect& room, const QSize& least = QSize());

// A window of this size centred over `anchor` (over the room without one, or while the anchor is
// hidden), kept inside the room as keptInside() keeps it.
QRect centredOver(const QWidget* anchor, const QSize& size, const QRect& room, const QSize& least = QSize());

// For a window Qt has just placed as it is shown (a sheet or a message box centred over its
// parent), before the window manager has framed it: it is moved where need be so that the frame
// it is about to get lies on the free area. The manager keeps such a window's own area where it
// was asked and draws the title bar above it; until the window's own frame is known it is
// reckoned as its parent's, which the same manager has drawn already, else a common one.
void keepRoomForFrame(QWidget* window);

// For a window whose place Qt or the window manager chooses (a message box over its parent): each
// time it has been framed, it is moved where need be so that its whole frame lies on its screen's
// free area.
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
