#include "ui/kit/window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace ui::kit {

namespace {

// ---- What an X11 window manager says of a window's frame --------------------------------------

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
std::optional<QMargins> frameExtents(const X11& x, xcb_window_t window) {
    const auto v = property(x.connection, window, atom(x.connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 4);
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

// Asks the window manager, without waiting, which frame it will draw around the not yet mapped
// `window`; it answers in the window's _NET_FRAME_EXTENTS, whose change the FrameWatch hears.
// False where there is no window manager that answers.
bool askForFrame(QWidget* window) {
    const auto x = x11();
    if (!x) return false;
    const xcb_atom_t request = atom(x->connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || !windowManagerTellsFrames(*x, request)) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = request;
    xcb_send_event(x->connection, 0, x->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x->connection);
    return true;
}

// The frame as it is known now: the one Qt read once the window was framed, else what the window
// manager has put in the window's _NET_FRAME_EXTENTS (before mapping, once it answered the
// question), else none.
QMargins knownFrame(QWidget* window) {
    if (QWindow* handle = window->windowHandle(); handle && handle->isExposed()) {
        const QMargins shown = handle->frameMargins();
        if (!shown.isNull()) return shown;
    }
    const auto x = x11();
    if (!x) return {};
    return frameExtents(*x, xcb_window_t(window->winId())).value_or(QMargins());
}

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

// ---- Placing again as the desktop frames and moves the window -----------------------------------

// Follows one showing of a window while the desktop takes it: the window manager's answer for the
// frame (a change of _NET_FRAME_EXTENTS, before or after mapping), the first exposure, and the
// moves the window manager makes (its configure notify). Where the frame turns out other than the
// window was placed for and no longer lies on the free area, `place` is asked again for the room
// that frame leaves. A busy window manager can also put a window where it likes once it is mapped,
// ignoring the place the program gave (openbox puts a dialog at the screen's corner, its title bar
// above the screen), and Qt may still believe its own place or take the manager's: where the frame
// then lies off the free area, the window goes back to where it was placed. The watch ends once
// the framed, exposed window lies on the free area, or when it is hidden; a place the person then
// gives by dragging stays.
class FrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FrameWatch(QWidget* window, QRect area, std::function<QRect(const QRect&)> place, bool showWhenFramed)
        : QObject(window), m_window(window), m_area(area), m_place(std::move(place)), m_showWhenFramed(showWhenFramed) {
        window->winId();  // the native window, whose events are watched, before it is shown
        if (const auto x = x11()) {
            m_id = xcb_window_t(window->winId());
            m_extents = atom(x->connection, "_NET_FRAME_EXTENTS");
            m_framed = windowManagerTellsFrames(*x, atom(x->connection, "_NET_REQUEST_FRAME_EXTENTS"));
            QCoreApplication::instance()->installNativeEventFilter(this);
        }
        window->installEventFilter(this);
        if (QWindow* handle = window->windowHandle()) handle->installEventFilter(this);
    }

    ~FrameWatch() override {
        if (m_id) QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = static_cast<const xcb_property_notify_event_t*>(message);
            if (e->window == m_id && e->atom == m_extents) reviewSoon();
            break;
        }
        case XCB_CONFIGURE_NOTIFY:
            if (static_cast<const xcb_configure_notify_event_t*>(message)->window == m_id) reviewSoon();
            break;
        default:
            break;
        }
        return false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_window) return false;
        if (watched == m_window && event->type() == QEvent::Show) {
            m_showWhenFramed = false;  // shown by another hand meanwhile
        } else if (watched == m_window && event->type() == QEvent::Hide) {
            finish();
        } else if (watched == m_window->windowHandle() && event->type() == QEvent::Expose && m_window->windowHandle()->isExposed()) {
            m_exposed = true;
            review();
        } else if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            reviewSoon();
        }
        return false;
    }

private:
    // The X event reaches this filter before Qt has taken it in (its place, its frame): the look
    // waits for Qt's turn with it.
    void reviewSoon() {
        if (m_reviewQueued) return;
        m_reviewQueued = true;
        QMetaObject::invokeMethod(this, [this] { m_reviewQueued = false; review(); }, Qt::QueuedConnection);
    }

    void review() {
        if (m_done || !m_window) return;
        if (m_showWhenFramed) {
            // The window manager's answer: the window is placed for its frame and shown.
            const auto x = x11();
            const auto frame = x ? frameExtents(*x, m_id) : std::nullopt;
            if (!frame) return;
            m_showWhenFramed = false;
            m_window->setGeometry(m_place(m_area.marginsRemoved(*frame)));
            m_window->show();
            return;
        }
        if (!m_window->isVisible() || !m_exposed) return;
        const QMargins frame = knownFrame(m_window);
        const auto onServer = placeOnServer(m_window);
        const QRect shown(onServer.value_or(m_window->geometry().topLeft()), m_window->size());
        if (m_area.contains(shown.marginsAdded(frame))) {
            // Framed and on the free area: the desktop has taken the window.
            if (!frame.isNull() || !m_framed) finish();
            return;
        }
        if (m_placings >= kMostPlacings) return;
        ++m_placings;
        // Placed again only now that the window manager has taken the window: a place asked of
        // it while it is still taking the window can be lost.
        const QRect target = m_place(m_area.marginsRemoved(frame));
        if (m_window->geometry() != target) {
            m_window->setGeometry(target);
            return;
        }
        // Qt believes the window is there already (the manager moved it without a word Qt took
        // in): the server is told directly. Qt's window sets static gravity, so the window's own
        // area lands there.
        const auto x = x11();
        if (!x) return;
        const uint32_t values[] = {uint32_t(target.x()), uint32_t(target.y()), uint32_t(target.width()), uint32_t(target.height())};
        xcb_configure_window(x->connection, m_id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(x->connection);
    }

    void finish() {
        if (m_done) return;
        m_done = true;
        deleteLater();
    }

    // A window manager that keeps moving the window off the free area is not fought for ever.
    static constexpr int kMostPlacings = 3;

    QPointer<QWidget> m_window;
    QRect m_area;
    std::function<QRect(const QRect&)> m_place;
    xcb_window_t m_id = 0;
    xcb_atom_t m_extents = XCB_ATOM_NONE;
    bool m_framed = false;
    bool m_showWhenFramed = false;
    bool m_exposed = false;
    bool m_reviewQueued = false;
    bool m_done = false;
    int m_placings = 0;
};

void watchFrame(QWidget* window, QRect area, std::function<QRect(const QRect&)> place, bool showWhenFramed = false) {
    for (QObject* child : window->children())
        if (auto* old = dynamic_cast<FrameWatch*>(child)) delete old;
    new FrameWatch(window, area, std::move(place), showWhenFramed);
}

// Hands each showing of a window to a FrameWatch that keeps it where it is unless its frame
// leaves the free area.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(QWidget* window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            const QScreen* screen = m_window->screen();
            if (m_window->windowHandle() && screen) {
                QWidget* window = m_window;
                watchFrame(window, screen->availableGeometry(),
                           [window](const QRect& room) { return keptInside(window->geometry(), room, window->minimumSize()); });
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
    return knownFrame(window);
}

void showInFreeArea(QWidget* window, const std::function<QRect(const QRect& room)>& place, QScreen* screen) {
    if (!window) return;
    if (!screen) screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    if (area.isEmpty()) {
        window->show();
        return;
    }
    const bool wasShown = window->isVisible();
    // Every place given here is the window's own area's, never its frame's (a place restored
    // with restoreGeometry() is the frame's until the window's geometry is set): so the window
    // manager takes it the same way before and after it has told the frame.
    if (!window->testAttribute(Qt::WA_WState_Created)) window->setGeometry(window->geometry());
    const QMargins frame = windowFrame(window);
    window->setGeometry(place(area.marginsRemoved(frame)));
    // Before its first mapping the window manager that tells frames is asked for this one; the
    // window is placed for it and shown when its answer comes (a window manager placing the
    // window anew while it takes it can lose a place asked of it then). Where the frame is known,
    // or no one will tell it, the window is shown now, and placed again once it is framed should
    // the frame leave the free area.
    if (!wasShown && frame.isNull() && askForFrame(window)) {
        watchFrame(window, area, place, true);
        return;
    }
    if (!wasShown) watchFrame(window, area, place);
    window->show();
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
