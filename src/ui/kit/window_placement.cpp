#include "ui/kit/window_placement.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace ui::kit {

namespace {

// What a window manager's frame commonly takes (a title bar of one line of text, thin borders):
// the room a window leaves for a frame the desktop has not drawn yet.
constexpr QMargins kCommonFrame(8, 40, 8, 8);
// Where the platform tells no free area (Wayland): room for a panel along one edge.
constexpr int kPanelRoom = 48;

// Whether windows get a frame from the desktop on this platform: not offscreen and the like.
bool platformFramesWindows() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"));
}

// Whether the platform's screens tell their free area (X11's work area); a Wayland compositor
// keeps its panels to itself.
bool platformTellsFreeArea() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

bool fillsScreen(const QWidget* window) { return window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen); }

// The event a window gets once its window manager has named the frame it drew around it.
QEvent::Type frameDrawnEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// An X11 window manager names the frame it drew around a window in the window's
// _NET_FRAME_EXTENTS. Qt takes the new extents in when next asked for the frame, but sends no
// event of its own, and a busy manager draws the frame after the window was shown, placed and
// judged: a window whose title bar came to lie off the free area would stay there. The window is
// told instead, after Qt has handled the change, so that its watchers look again.
class FrameExtentsWatch : public QAbstractNativeEventFilter {
public:
    // Listens from the first window watched on; on other platforms there is nothing to hear.
    static void install() {
        static std::unique_ptr<FrameExtentsWatch> watch;
        if (watch || QGuiApplication::platformName() != QLatin1String("xcb")) return;
        auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (!native || !native->connection()) return;
        // The X server's answer, not the window manager's; Qt has interned the name already.
        static constexpr char kName[] = "_NET_FRAME_EXTENTS";
        xcb_connection_t* connection = native->connection();
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(kName)), kName);
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                                 &std::free);
        if (!reply) return;
        watch = std::make_unique<FrameExtentsWatch>(reply->atom);
        qGuiApp->installNativeEventFilter(watch.get());
    }

    explicit FrameExtentsWatch(xcb_atom_t extents) : m_extents(extents) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
        if (change->atom != m_extents) return false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            const QWindow* handle = top->windowHandle();
            if (handle && handle->winId() == WId(change->window)) QCoreApplication::postEvent(top, new QEvent(frameDrawnEvent()));
        }
        return false;
    }

private:
    xcb_atom_t m_extents;
};

// Follows a window shown by showFitted(): once the desktop has framed it, and each time the free
// area of its screen changes (a panel starts or ends) or it goes to another screen, its least size
// and, while the person has not sized it by hand, its size follow the room; its frame is kept on
// the free area. A maximised window is the window manager's to fit.
class ScreenFit : public QObject {
public:
    explicit ScreenFit(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
        FrameExtentsWatch::install();
    }

    // What the window would like and its least size, and the size it was just given.
    void opened(QSize wanted, QSize least, QSize asked) {
        m_wanted = wanted;
        m_least = least;
        m_asked = asked;
        m_byHand = false;
    }

    void follow(QScreen* screen) {
        if (screen == m_screen) return;
        if (m_screen) disconnect(m_screen, nullptr, this, nullptr);
        m_screen = screen;
        if (screen) connect(screen, &QScreen::availableGeometryChanged, this, &ScreenFit::areaChanged);
        m_moves = 0;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window) return false;
        switch (event->type()) {
        case QEvent::Show:
            if (QWindow* handle = m_window->windowHandle()) {
                follow(handle->screen());
                // A window handle lives as long as the widget shows; it is followed once.
                if (handle != m_handle) {
                    if (m_handle) disconnect(m_handle, nullptr, this, nullptr);
                    m_handle = handle;
                    connect(handle, &QWindow::screenChanged, this, &ScreenFit::screenChanged);
                }
            }
            reviewSoon();
            break;
        case QEvent::Resize:
            // A size nobody here asked for, of a window in its normal state: the person's (or
            // the window manager's on the person's behalf), and it stays. The size asked grown to
            // the window's least size is not one: the least size grew after the size was asked
            // (the desktop's frame came), and the window system holds the window to it.
            if (m_window->isVisible() && !fillsScreen(m_window) && m_asked.isValid() && m_window->size() != m_asked &&
                m_window->size() != m_asked.expandedTo(m_window->minimumSize()))
                m_byHand = true;
            reviewSoon();
            break;
        case QEvent::Move:
        case QEvent::WindowStateChange:
            reviewSoon();
            break;
        default:
            if (event->type() == frameDrawnEvent()) reviewSoon();
            break;
        }
        return false;
    }

private:
    void screenChanged(QScreen* screen) {
        follow(screen);
        reviewSoon();
    }

    void areaChanged() {
        m_moves = 0;
        reviewSoon();
    }

    // Qt takes in the desktop's frame and place as its events arrive; the look comes once it has.
    void reviewSoon() {
        if (m_queued) return;
        m_queued = true;
        QMetaObject::invokeMethod(this, [this] { m_queued = false; review(); }, Qt::QueuedConnection);
    }

    void review() {
        if (!m_window || !m_window->isVisible() || !m_screen) return;
        // A maximised window's frame is the manager's for that state, some draw it without
        // borders: the least size, which holds for the normal state, is reckoned from the frame
        // last drawn in that state (a common one before), or the window comes back from
        // maximised wider than the screen.
        const QMargins drawn = windowFrame(m_window);
        if (!fillsScreen(m_window) && !drawn.isNull()) m_normalFrame = drawn;
        const QMargins frame = fillsScreen(m_window) ? m_normalFrame : drawn;
        const QRect room = roomOn(m_screen, frame);
        const QSize least = m_least.boundedTo(room.size());
        if (m_window->minimumSize() != least) m_window->setMinimumSize(least);
        if (fillsScreen(m_window) || m_window->isMinimized()) return;
        if (!m_byHand) {
            const QSize size = openingIn(room, m_wanted, m_least).size.boundedTo(room.size()).expandedTo(least);
            if (m_window->size() != size) {
                m_asked = size;
                m_window->resize(size);
            }
        }
        // The frame lies where the desktop drew it; one that runs off the free area (a panel
        // came up under it) is moved back on.
        if (frame.isNull() || !platformTellsFreeArea()) return;
        const QRect area = m_screen->availableGeometry();
        const QRect framed = m_window->frameGeometry();
        if (area.contains(framed)) return;
        // A window manager that keeps putting the window there is not fought for ever.
        if (m_moves >= kMostMoves) return;
        const QRect kept = keptInside(framed, area, framed.size().boundedTo(area.size()));
        if (kept.topLeft() == framed.topLeft()) return;
        ++m_moves;
        m_window->move(kept.topLeft());
    }

    static constexpr int kMostMoves = 3;
    QPointer<QWidget> m_window;
    QPointer<QScreen> m_screen;
    QPointer<QWindow> m_handle;
    QSize m_wanted;
    QSize m_least;
    QSize m_asked;
    QMargins m_normalFrame;  // the frame last drawn around the window in its normal state
    bool m_byHand = false;
    bool m_queued = false;
    int m_moves = 0;  // since the free area last changed
};

// Moves a window whose place Qt or the window manager chose back onto the free area, should its
// frame, once drawn, run off it.
class ShowWatch : public QObject {
public:
    explicit ShowWatch(QWidget* window) : QObject(window), m_window(window) { FrameExtentsWatch::install(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window) return false;
        if (event->type() == QEvent::Show) m_looks = 0;
        if (event->type() == QEvent::Show || event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == frameDrawnEvent())
            lookSoon();
        return false;
    }

private:
    void lookSoon() {
        if (m_queued) return;
        m_queued = true;
        QMetaObject::invokeMethod(this, [this] { m_queued = false; look(); }, Qt::QueuedConnection);
    }

    void look() {
        const QScreen* screen = m_window->screen();
        if (!m_window->isVisible() || !screen || !platformTellsFreeArea() || windowFrame(m_window).isNull()) return;
        const QRect area = screen->availableGeometry();
        const QRect framed = m_window->frameGeometry();
        if (area.contains(framed)) return;
        const QRect kept = keptInside(framed, area, framed.size().boundedTo(area.size()));
        if (kept.topLeft() == framed.topLeft()) return;
        // A window manager that keeps putting the window elsewhere is not fought for ever; only
        // moves count, so that the frame's own moves while the desktop places it use up nothing.
        if (m_looks >= kMostLooks) return;
        ++m_looks;
        m_window->move(kept.topLeft());
    }

    static constexpr int kMostLooks = 3;
    QWidget* m_window;
    int m_looks = 0;
    bool m_queued = false;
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

QMargins windowFrame(QWidget* window) {
    if (!window || !platformFramesWindows()) return {};
    QWindow* handle = window->windowHandle();
    if (!handle) return {};
    // Where the manager has not yet named its frame's extents, Qt measures the frame window
    // around the window's own area; while the manager still sizes that frame (to a size the
    // window had a moment ago, larger or smaller) the margins come out larger than the window
    // itself or below nothing. Qt hears nothing when the true extents come, so such a frame
    // counts as none rather than as drawn: a room reckoned from it would outgrow the screen.
    const QMargins frame = handle->frameMargins();
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0 || frame.left() + frame.right() >= window->width() ||
        frame.top() + frame.bottom() >= window->height())
        return {};
    return frame;
}

QRect roomOn(const QScreen* screen, const QMargins& frame) {
    if (!screen) return {};
    QRect area = screen->availableGeometry();
    if (!platformFramesWindows()) return area;
    if (!platformTellsFreeArea()) area.setHeight(area.height() - kPanelRoom);
    return area.marginsRemoved(frame.isNull() ? kCommonFrame : frame);
}

Opening openingIn(const QRect& room, const QSize& wanted, const QSize& least) {
    if (room.isEmpty()) return {wanted, false};
    if (room.width() < least.width() || room.height() < least.height()) return {room.size(), true};
    return {wanted.boundedTo(room.size()).expandedTo(least), false};
}

void showFitted(QWidget* window, const QSize& wanted, const QSize& least, const QByteArray& saved, QScreen* screen) {
    if (!window) return;
    if (screen) window->setScreen(screen);
    else screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    // Only the size comes back from last time: where the window goes is the window manager's.
    QSize size = wanted;
    bool savedMaximised = false;
    if (!saved.isEmpty()) {
        QWidget scratch;
        if (scratch.restoreGeometry(saved)) {
            savedMaximised = scratch.isMaximized();
            size = savedMaximised ? scratch.normalGeometry().size() : scratch.size();
            if (!size.isValid()) size = wanted;
        }
    }
    ScreenFit* fit = nullptr;
    for (QObject* child : window->children())
        if ((fit = dynamic_cast<ScreenFit*>(child))) break;
    if (!fit) fit = new ScreenFit(window);
    const QRect room = roomOn(screen, windowFrame(window));
    const Opening opening = openingIn(room, size, least);
    window->setMinimumSize(least.boundedTo(room.size()));
    // On the first screen the window manager puts the window where it likes; on another one a
    // window without a place would open on the first, so it is put in the middle of its own.
    if (!window->isVisible() && screen && screen != QGuiApplication::primaryScreen()) {
        QRect middle(QPoint(0, 0), opening.size);
        middle.moveCenter(room.center());
        window->setGeometry(middle);
    } else {
        window->resize(opening.size);
    }
    fit->opened(size, least, opening.size);
    // A Wayland compositor sizes a maximised window from its first frame on, before Qt has taken
    // in its answer; there the window opens at the room's size, which leaves a panel its place,
    // and the compositor puts it.
    const bool maximise = (opening.maximised || savedMaximised) && platformTellsFreeArea();
    if (!window->isVisible() && maximise) window->setWindowState(window->windowState() | Qt::WindowMaximized);
    window->show();
}

void keepRoomForFrame(QWidget* window) {
    // A Wayland compositor places windows itself and takes no place from the program.
    if (!window || !platformTellsFreeArea()) return;
    const QScreen* screen = window->screen();
    if (!screen) return;
    // Qt centres a dialog by a frame it does not know yet: one taller than the room over its
    // parent would get its own area at the free area's top edge and its title bar above it,
    // where a person cannot reach it to move the window.
    QMargins frame = windowFrame(window);
    if (frame.isNull())
        if (QWidget* parent = window->parentWidget()) frame = windowFrame(parent->window());
    const QRect kept = keptInside(window->geometry(), roomOn(screen, frame), window->minimumSize());
    if (kept != window->geometry()) window->setGeometry(kept);
}

void keepFrameOnFreeArea(QWidget* window) {
    if (!window) return;
    for (QObject* child : window->children())
        if (dynamic_cast<ShowWatch*>(child)) return;
    window->installEventFilter(new ShowWatch(window));
}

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
