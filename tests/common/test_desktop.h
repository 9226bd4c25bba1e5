#pragma once
// A real X desktop for one test program: an Xvfb of its own on a free display number, openbox
// (Debian's window manager, with its own settings) on it, and where asked a panel along the
// bottom edge that reserves its height as a laptop's panel does (_NET_WM_STRUT_PARTIAL). The
// widget tests' main starts it before the application object when QBC_TEST_DESKTOP names the
// screen ("1200x760", or "1366x768+32" with a 32-px panel) and stops the programs by their pids
// when the tests are done. Offscreen, desktop() is none.
//
// With QBC_TEST_ACCESSIBILITY_BUS set, the desktop has a session bus of its own with the
// desktop's accessibility bus launcher on it (both stopped by their pids with the rest): the
// application's bridge joins the accessibility bus as on a desktop, and a test talks to the
// application over it as a screen reader does.

#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace testing_support {

struct TestDesktop {
    QSize screen;
    int panel = 0;
    int display = -1;
    // The address of the desktop's session bus, where org.a11y.Bus says where the accessibility
    // bus is; empty when the desktop has none.
    QString sessionBus;
    // The screen less the panel: what a window may cover.
    QRect freeArea() const { return QRect(QPoint(0, 0), screen - QSize(0, panel)); }
};

// The desktop the tests run on, none offscreen.
const TestDesktop* desktop();

// Starts the desktop `wanted` names, with its programs' output in `folder`; the reason when it
// cannot start.
std::optional<QString> startTestDesktop(const QString& wanted, const QString& folder);
// Stops the panel, openbox and Xvfb, each by its pid.
void stopTestDesktop();

// Where the window manager has put the frame of this shown top-level window, as the X server
// has it (the window's ancestor just below the root); none until it is framed.
std::optional<QRect> frameOnDesktop(QWidget* window);
// Waits until the window manager has framed the window and the frame holds still.
std::optional<QRect> settledFrameOnDesktop(QWidget* window);

}  // namespace testing_support
