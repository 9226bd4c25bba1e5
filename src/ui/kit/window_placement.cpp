#include "ui/kit/window_placement.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

namespace ui::kit {

namespace {

// ---- What an X11 window manager says of a window's frame --------------------------------------

// How long the window manager may take to answer the question for the frame. One that says it
// answers does so within a few milliseconds; past this the window is shown without the answer
// and placed again once it is framed.
constexpr auto kFrameAnswerWait = std::chrono::milliseconds(250);

struct X11 {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
};

std::optional<X11> x11() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!native || !native->connection()) return std::nullopt;
    X11 x{native->connection(), 0};
    const xcb_setup_t* setup = xcb_get_setup(x.connection);
    if (!setup) return std::nullopt;
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) return std::nullopt;
    x.root = screens.data->root;
    return x;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a property, empty when it is absent or of another type.
std::vector<uint32_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t longest) {
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, name, type, 0, longest);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// _NET_FRAME_EXTENTS: left, right, top, bottom.
std::optional<QMargins> frameExtents(const X11& x, xcb_window_t window, xcb_atom_t extents) {
    const auto v = property(x.connection, window, extents, XCB_ATOM_CARDINAL, 4);
    if (v.size() != 4) return std::nullopt;
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// A running window manager names its check window on the root and on that window itself (a
// name left on the root by one that has ended names a window that is gone); it answers the
// question for the frame when it lists the question among what it supports.
bool windowManagerTellsFrames(const X11& x, xcb_atom_t request) {
    const xcb_atom_t check = atom(x.connection, "_NET_SUPPORTING_WM_CHECK");
    const auto named = property(x.connection, x.root, check, XCB_ATOM_WINDOW, 1);
    if (named.size() != 1) return false;
    const auto itself = property(x.connection, named[0], check, XCB_ATOM_WINDOW, 1);
    if (itself.size() != 1 || itself[0] != named[0]) return false;
    const auto supported = property(x.connection, x.root, atom(x.connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), request) != supported.end();
}

// The frame the window manager will draw around `window`, asked before it is mapped.
QMargins askedFrame(QWidget* window) {
    const auto x = x11();
    if (!x) return {};
    const xcb_atom_t extents = atom(x->connection, "_NET_FRAME_EXTENTS");
    const xcb_atom_t request = atom(x->connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE || request == XCB_ATOM_NONE) return {};
    const auto id = xcb_window_t(window->winId());
    if (const auto known = frameExtents(*x, id, extents)) return *known;
    if (!windowManagerTellsFrames(*x, request)) return {};
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(x->connection, 0, x->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x->connection);
    // The answer is a property on the window; each look is a round trip to the server, which
    // gives the window manager its turn.
    const auto until = std::chrono::steady_clock::now() + kFrameAnswerWait;
    while (std::chrono::steady_clock::now() < until) {
        if (const auto answered = frameExtents(*x, id, extents)) return *answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

// ---- Placing again once the frame is known ------------------------------------------------------

// Where the X server has the window's own top-left corner, on the root; nothing without X11.
std::optional<QPoint> placeOnServer(QWidget* window) {
    const auto x = x11();
    if (!x) return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
        xcb_translate_coordinates_reply(x->connection, xcb_translate_coordinates(x->connection, id, x->root, 0, 0), nullptr), &std::free);
    if (!reply) return std::nullopt;
    return QPoint(reply->dst_x, reply->dst_y);
}

// A busy window manager can put a window where it likes once it is mapped, ignoring the place the
// program gave (openbox puts a dialog at the screen's corner, its title bar above the screen),
// and Qt may still believe its own place or take the manager's. Where the window's frame then
// lies off the free area, it goes back to `intended`: through Qt where Qt knows it moved, through
// the server where Qt still believes `intended` (Qt's window sets static gravity, so the window
// itself lands there). A place the person gave by dragging lies on the free area and stays.
void bringToItsPlace(QWidget* window, const QRect& intended, const QRect& area) {
    if (!window || !window->isVisible() || !window->windowHandle()) return;
    const auto onServer = placeOnServer(window);
    if (!onServer || *onServer == intended.topLeft()) return;
    const QMargins frame = window->windowHandle()->frameMargins();
    if (area.contains(QRect(*onServer, window->size()).marginsAdded(frame))) return;
    if (window->geometry().topLeft() != intended.topLeft()) {
        window->move(intended.topLeft());
        return;
    }
    const auto x = x11();
    const uint32_t values[] = {uint32_t(intended.x()), uint32_t(intended.y())};
    xcb_configure_window(x->connection, xcb_window_t(window->winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    xcb_flush(x->connection);
}

// Watches a shown window until the desktop has framed it; if the frame is not the one it was
// placed for and no longer lies on the free area, places the window again, once.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget* window, QMargins assumed, QRect area, std::function<QRect(const QRect&)> place)
        : QObject(window), m_window(window), m_assumed(assumed), m_area(area), m_place(std::move(place)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && m_window && m_window->windowHandle() == watched && m_window->windowHandle()->isExposed()) {
            const QMargins frame = m_window->windowHandle()->frameMargins();
            if (frame != m_assumed && !m_area.contains(m_window->geometry().marginsAdded(frame)))
                m_window->setGeometry(m_place(m_area.marginsRemoved(frame)));
            // Where the manager put it is looked at now and once it has had its turns.
            QWidget* window = m_window;
            const QRect intended = m_window->geometry();
            const QRect area = m_area;
            bringToItsPlace(window, intended, area);
            for (const int ms : {100, 300, 700, 1500})
                QTimer::singleShot(ms, window, [window, intended, area] { bringToItsPlace(window, intended, area); });
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QMargins m_assumed;
    QRect m_area;
    std::function<QRect(const QRect&)> m_place;
};

// Hands each showing of a window to a FrameWatch that keeps it where it is unless its frame
// leaves the free area.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            QWindow* handle = m_window->windowHandle();
            const QScreen* screen = m_window->screen();
            if (handle && screen) {
                for (QObject* child : m_window->children())
                    if (auto* old = dynamic_cast<FrameWatch*>(child)) delete old;
                QWidget* window = m_window;
                // No frame is ever "assumed": the one the desktop drew is always looked at.
                const QMargins none(-1, -1, -1, -1);
                handle->installEventFilter(new FrameWatch(window, none, screen->availableGeometry(), [window](const QRect& room) {
                    return keptInside(window->geometry(), room, window->minimumSize());
                }));
            }
        }
        return false;
    }

private:
    QWidget* m_window;
};

// ---- Titles ------------------------------------------------------------------------------------

// What a title bar sets beside the title: the window's symbol and three buttons, with the room
// around them (openbox's and the common desktops' themes take about this much).
constexpr int kTitleBarControls = 4 * 24 + 24;

class TitleKeeper : public QObject {
public:
    explicit TitleKeeper(QWidget* window) : QObject(window), m_window(window) {}

    void apply() {
        // A minimum set here takes the place of the one the window's layout would set (Qt sets a
        // window's least size from its layout only while the window has none of its own): it
        // holds the content too, or the window system may make the window narrower than that
        // (a busy window manager did, with a sheet's field cut short).
        int needed = std::max(titleBarWidth(m_window->windowTitle()), m_window->minimumSizeHint().width());
        if (const QScreen* screen = m_window->screen()) needed = std::min(needed, screen->availableGeometry().width());
        if (m_window->minimumWidth() >= needed) return;
        // A window that fixed its width (a message box, as it is shown) gets the larger width
        // fixed; others may still grow.
        if (m_window->minimumWidth() == m_window->maximumWidth()) m_window->setFixedWidth(needed);
        else m_window->setMinimumWidth(needed);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Resize || event->type() == QEvent::WindowTitleChange ||
                                    event->type() == QEvent::LayoutRequest))
            apply();
        return false;
    }

private:
    QWidget* m_window;
};

}  // namespace

int titleBarWidth(const QString& title) {
    QFont bold = QGuiApplication::font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarControls;
}

void keepTitleWhole(QWidget* window) {
    if (!window) return;
    for (QObject* child : window->children())
        if (dynamic_cast<TitleKeeper*>(child)) return;
    auto* keeper = new TitleKeeper(window);
    window->installEventFilter(keeper);
    keeper->apply();
}

QMargins windowFrame(QWidget* window) {
    if (!window) return {};
    if (QWindow* handle = window->windowHandle(); handle && handle->isVisible()) {
        const QMargins shown = handle->frameMargins();
        if (!shown.isNull()) return shown;
    }
    return askedFrame(window);
}

void showInFreeArea(QWidget* window, const std::function<QRect(const QRect& room)>& place, QScreen* screen) {
    if (!window) return;
    if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    if (area.isEmpty()) {
        window->show();
        return;
    }
    const QMargins frame = windowFrame(window);
    window->setGeometry(place(area.marginsRemoved(frame)));
    const bool wasShown = window->isVisible();
    window->show();
    if (wasShown) return;
    for (QObject* child : window->children())
        if (auto* old = dynamic_cast<FrameWatch*>(child)) delete old;
    if (QWindow* handle = window->windowHandle()) handle->installEventFilter(new FrameWatch(window, frame, area, place));
}

void keepFrameOnFreeArea(QWidget* window) {
    if (!window) return;
    for (QObject* child : window->children())
        if (dynamic_cast<ShowWatch*>(child)) return;
    window->installEventFilter(new ShowWatch(window));
}

QRect keptInside(const QRect& wanted, const QRect& room, const QSize& least) {
    QRect r(wanted.topLeft(), wanted.size().boundedTo(room.size()).expandedTo(least));
    r.moveLeft(std::clamp(r.left(), room.left(), std::max(room.left(), room.right() + 1 - r.width())));
    r.moveTop(std::clamp(r.top(), room.top(), std::max(room.top(), room.bottom() + 1 - r.height())));
    return r;
}

QRect centredOver(const QWidget* anchor, const QSize& size, const QRect& room, const QSize& least) {
    QRect placed(QPoint(0, 0), size.boundedTo(room.size()));
    placed.moveCenter(anchor && anchor->isVisible() ? anchor->geometry().center() : room.center());
    return keptInside(placed, room, least);
}

void centreWindowOver(QWidget* window, const QWidget* anchor) {
    if (!window) return;
    QScreen* screen = anchor && anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    QPointer<const QWidget> over(anchor);
    showInFreeArea(
        window, [window, over](const QRect& room) { return centredOver(over, window->size(), room, window->minimumSize()); }, screen);
}

void orderFocusChain(const QList<QWidget*>& areas) {
    QWidget* previous = nullptr;
    for (QWidget* area : areas) {
        if (!area) continue;
        // The area's Tab stops in the window's present chain order.
        QList<QWidget*> stops;
        QWidget* w = area;
        do {
            if (w != area && !area->isAncestorOf(w)) {
                w = w->nextInFocusChain();
                continue;
            }
            if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()) stops << w;
            w = w->nextInFocusChain();
        } while (w && w != area);
        for (QWidget* stop : std::as_const(stops)) {
            if (previous && previous != stop) QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

}  // namespace ui::kit
