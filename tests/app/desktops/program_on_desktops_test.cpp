// The program as a new user starts it, on the desktops Debian ships: an X server of its own at a
// notebook's and a laptop's size, a session bus of its own, one of Debian's window managers and a
// panel (tint2) along the bottom edge that reserves its height, started before the program or
// after it. The main window and the setup assistant are mapped within 3 s of their making, their
// whole frames lie on the free area (the screen less the panel), and the window follows the panel
// that comes after it. Under a Wayland compositor (weston's headless backend with its panel along
// the top) the window is shown and no part of it lies below the screen's bottom edge.
//
// Everything the test starts it stops by its pid.

#include "common/testing.h"
#include "common/x11_properties.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>
#include <xcb/xcb.h>

namespace {

using testing_support::pumpUntil;

using testing_support::x11::atom;
using testing_support::x11::Reply;
using testing_support::x11::property;

constexpr int kPanelHeight = 30;
// The bound the test waits for a window's mapping, from the moment the program made it.
constexpr int kMappedWithinMs = 3000;

// One program started by the test, stopped by its pid (SIGTERM, then SIGKILL) when it goes.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString name;

    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, const QString& log) {
        name = program;
        process->setProcessEnvironment(env);
        if (!log.isEmpty()) {
            process->setStandardOutputFile(log, QIODevice::Append);
            process->setStandardErrorFile(log, QIODevice::Append);
        }
        process->start(program, arguments);
        return process->waitForStarted(10000);
    }
    bool running() const { return process->state() != QProcess::NotRunning; }
    void stop() {
        if (!running()) return;
        testing_support::signalProcess(*process, SIGTERM);
        if (!process->waitForFinished(8000)) {
            testing_support::signalProcess(*process, SIGKILL);
            process->waitForFinished(5000);
        }
    }
    ~Child() { stop(); }
};

QString tail(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll()).right(1500);
}

// ---- What the X server says -------------------------------------------------------------------

QString utf8Property(xcb_connection_t* c, xcb_window_t w, const char* name) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, name), atom(c, "UTF8_STRING"), 0, 256), nullptr), &std::free);
    if (!r || r->format != 8) return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

std::vector<xcb_window_t> childrenOf(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    if (!tree) return {};
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    return {kids, kids + xcb_query_tree_children_length(tree.get())};
}

// A window of the program, found by its title and the program's pid, wherever the window manager
// has put it in the tree (within its frame or not yet).
std::optional<xcb_window_t> findWindow(xcb_connection_t* c, xcb_window_t root, qint64 pid, const QString& title, int depth = 0) {
    for (xcb_window_t w : childrenOf(c, root)) {
        const auto pids = property(c, w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        if (pids.size() == 1 && qint64(pids[0]) == pid && utf8Property(c, w, "_NET_WM_NAME") == title) return w;
        if (depth < 3)
            if (auto inner = findWindow(c, w, pid, title, depth + 1)) return inner;
    }
    return std::nullopt;
}

// Whether the window manager has mapped the window: it is viewable and in the normal state, which
// a manager sets last.
bool mapped(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr), &std::free);
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmState, wmState, 0, 2), nullptr), &std::free);
    return state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4 &&
           *static_cast<const uint32_t*>(xcb_get_property_value(state.get())) == 1;
}

// The frame the window manager drew around the window: its ancestor just below the root (the
// window itself where the manager draws no frame).
std::optional<QRect> frameOf(xcb_connection_t* c, xcb_window_t w) {
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
        if (!tree) return std::nullopt;
        if (tree->parent == tree->root) break;
        w = tree->parent;
    }
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    if (!g) return std::nullopt;
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

// The window's own area on the root.
std::optional<QRect> ownArea(xcb_connection_t* c, xcb_window_t root, xcb_window_t w) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr),
                                                &std::free);
    if (!g || !at) return std::nullopt;
    return QRect(at->dst_x, at->dst_y, g->width, g->height);
}

bool maximised(xcb_connection_t* c, xcb_window_t w) {
    const auto states = property(c, w, "_NET_WM_STATE", XCB_ATOM_ATOM);
    const xcb_atom_t vertical = atom(c, "_NET_WM_STATE_MAXIMIZED_VERT");
    return std::find(states.begin(), states.end(), vertical) != states.end();
}

QString text(const QRect& r) { return QStringLiteral("%1,%2 %3 × %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// ---- The desktop ------------------------------------------------------------------------------

enum class Panel { before, after };

struct DesktopCase {
    const char* manager;  // the program that manages the windows
    int width, height;
    Panel panel;
};

void PrintTo(const DesktopCase& c, std::ostream* out) {
    *out << c.manager << " at " << c.width << "x" << c.height << (c.panel == Panel::before ? ", the panel before" : ", the panel after");
}

std::string caseName(const testing::TestParamInfo<DesktopCase>& info) {
    const DesktopCase& c = info.param;
    return std::string(c.manager) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.panel == Panel::before ? "_PanelBefore" : "_PanelAfter");
}

// The window manager's command line, with its own settings where it needs any.
QStringList managerCommand(const QString& manager) {
    if (manager == QLatin1String("openbox")) return {QStringLiteral("openbox"), QStringLiteral("--sm-disable")};
    if (manager == QLatin1String("kwin_x11")) return {QStringLiteral("kwin_x11"), QStringLiteral("--replace")};
    return {manager};
}

class ProgramOnDesktop : public testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_env.insert(QStringLiteral("HOME"), m_folder.path());
    }

    // An X server of its own at this size; the display's name.
    void startX(int width, int height) {
        m_x.process->setProcessEnvironment(m_env);
        m_x.process->setStandardErrorFile(log(QStringLiteral("xvfb")));
        m_x.process->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                      QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-nolisten"),
                                                      QStringLiteral("tcp"), QStringLiteral("-noreset")});
        ASSERT_TRUE(m_x.process->waitForStarted(10000)) << "Xvfb cannot be started (is the package xvfb installed?)";
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        while (!number.endsWith('\n') && waited.elapsed() < 20000 && m_x.running()) {
            m_x.process->waitForReadyRead(100);
            number += m_x.process->readAllStandardOutput();
        }
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        ASSERT_TRUE(ok) << "Xvfb did not start: " << tail(log(QStringLiteral("xvfb"))).toStdString();
        m_display = QStringLiteral(":%1").arg(display);
        m_env.insert(QStringLiteral("DISPLAY"), m_display);
        m_connection = xcb_connect(m_display.toLatin1().constData(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_connection));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }

    // A session bus of its own, as a login gives one.
    void startBus() {
        m_bus.process->setProcessEnvironment(m_env);
        m_bus.process->setStandardErrorFile(log(QStringLiteral("dbus")));
        m_bus.process->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                            QStringLiteral("--address=unix:dir=") + m_folder.path()});
        ASSERT_TRUE(m_bus.process->waitForStarted(10000));
        QByteArray address;
        QElapsedTimer waited;
        waited.start();
        while (!address.endsWith('\n') && waited.elapsed() < 20000 && m_bus.running()) {
            m_bus.process->waitForReadyRead(100);
            address += m_bus.process->readAllStandardOutput();
        }
        ASSERT_FALSE(address.trimmed().isEmpty()) << tail(log(QStringLiteral("dbus"))).toStdString();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));
    }

    void startManager(const QString& manager) {
        const QStringList command = managerCommand(manager);
        ASSERT_TRUE(m_manager.start(command.first(), command.mid(1), m_env, log(manager))) << manager.toStdString() << " cannot be started";
        // It runs once it names its check window on the root and on that window itself.
        const bool runs = pumpUntil(
            [&] {
                const auto named = property(m_connection, m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
                if (named.size() != 1) return false;
                const auto itself = property(m_connection, named[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
                return itself.size() == 1 && itself[0] == named[0];
            },
            30000);
        ASSERT_TRUE(runs) << manager.toStdString() << " did not take the screen: " << tail(log(manager)).toStdString();
        // Naming its check window is among the first things a manager does while it starts.
        // Openbox goes on setting itself up after that, and a window mapped meanwhile is passed
        // over for good: it stays unmapped, and a panel's reservation never reaches the work area
        // (mapped right after the check window, a window was never shown at all). So the desktop
        // counts as ready once the manager has shown a window of the test's own, asked again
        // while it has not.
        const xcb_window_t probe = xcb_generate_id(m_connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, m_root, 0, 0, 64, 64, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          0, nullptr);
        QElapsedTimer asked;
        asked.start();
        bool manages = false;
        while (!manages && asked.elapsed() < 30000) {
            xcb_unmap_window(m_connection, probe);
            xcb_map_window(m_connection, probe);
            xcb_flush(m_connection);
            manages = pumpUntil([&] { return mapped(m_connection, probe); }, 500);
        }
        xcb_destroy_window(m_connection, probe);
        xcb_flush(m_connection);
        ASSERT_TRUE(manages) << manager.toStdString() << " shows no window mapped after it took the screen: " << tail(log(manager)).toStdString();
    }

    // tint2 along the bottom edge, reserving its height; waits until the window manager has taken
    // it off the work area.
    void startPanel() {
        const QString config = m_folder.filePath(QStringLiteral("tint2rc"));
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("panel_items = T\npanel_size = 100% " + QByteArray::number(kPanelHeight) +
                "\npanel_position = bottom center horizontal\npanel_layer = top\npanel_dock = 0\n"
                "strut_policy = follow_size\nautohide = 0\nwm_menu = 0\n");
        f.close();
        ASSERT_TRUE(m_panel.start(QStringLiteral("tint2"), {QStringLiteral("-c"), config}, m_env, log(QStringLiteral("tint2"))))
            << "tint2 cannot be started";
        const bool reserved = pumpUntil(
            [&] {
                const auto area = property(m_connection, m_root, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
                return area.size() >= 4 && int(area[1] + area[3]) <= m_screen.height() - kPanelHeight;
            },
            20000);
        ASSERT_TRUE(reserved) << "the window manager did not make room for the panel: " << panelAccount().toStdString();
    }

    // What the screen shows of the panel when the manager has not made room for it: the work
    // area, the panel's windows (whether the manager framed them, their reservation) and both logs.
    QString panelAccount() {
        QStringList said;
        QStringList area;
        for (uint32_t v : property(m_connection, m_root, "_NET_WORKAREA", XCB_ATOM_CARDINAL)) area << QString::number(v);
        said << QStringLiteral("work area [%1]").arg(area.join(QLatin1Char(',')));
        said << QStringLiteral("tint2 %1").arg(m_panel.running() ? QStringLiteral("runs") : QStringLiteral("has ended"));
        const qint64 pid = m_panel.process->processId();
        std::function<void(xcb_window_t, int)> walk = [&](xcb_window_t parent, int depth) {
            for (xcb_window_t w : childrenOf(m_connection, parent)) {
                const auto pids = property(m_connection, w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
                if (pids.size() == 1 && qint64(pids[0]) == pid) {
                    Reply<xcb_get_window_attributes_reply_t> a(
                        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, w), nullptr), &std::free);
                    QStringList strut;
                    for (uint32_t v : property(m_connection, w, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL)) strut << QString::number(v);
                    QStringList state;
                    for (uint32_t v : property(m_connection, w, "WM_STATE", atom(m_connection, "WM_STATE"))) state << QString::number(v);
                    said << QStringLiteral("window 0x%1 depth %2 map_state %3 override %4 WM_STATE [%5] strut [%6] frame %7")
                                .arg(w, 0, 16)
                                .arg(depth)
                                .arg(a ? int(a->map_state) : -1)
                                .arg(a ? int(a->override_redirect) : -1)
                                .arg(state.join(QLatin1Char(',')))
                                .arg(strut.join(QLatin1Char(',')))
                                .arg(frameOf(m_connection, w) ? text(*frameOf(m_connection, w)) : QStringLiteral("none"));
                }
                if (depth < 3) walk(w, depth + 1);
            }
        };
        walk(m_root, 0);
        said << QStringLiteral("tint2's log: ") + tail(log(QStringLiteral("tint2")));
        said << QStringLiteral("the manager's log: ") + tail(log(m_manager.name));
        return said.join(QLatin1Char('\n'));
    }

    void startProgram() {
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QBC_API_PORT"), testing_support::freeLoopbackPort());
        ASSERT_TRUE(m_program.start(QStringLiteral(QBC_PROGRAM), {}, env, log(QStringLiteral("program"))));
    }

    // The program's window of this title: made, then mapped within the bound; its id.
    xcb_window_t mappedWindow(const QString& title) {
        std::optional<xcb_window_t> w;
        const bool made = pumpUntil(
            [&] {
                w = findWindow(m_connection, m_root, m_program.process->processId(), title);
                return w.has_value() || !m_program.running();
            },
            60000);
        EXPECT_TRUE(made && w) << "the program makes its window „" << title.toStdString() << "“: " << tail(log(QStringLiteral("program"))).toStdString();
        if (!w) return 0;
        const bool shown = pumpUntil([&] { return mapped(m_connection, *w); }, kMappedWithinMs);
        EXPECT_TRUE(shown) << "„" << title.toStdString() << "“ is mapped within " << kMappedWithinMs << " ms of its making";
        return shown ? *w : 0;
    }

    // The window's frame once it holds still (the manager places and sizes at its own pace).
    std::optional<QRect> settledFrame(xcb_window_t w, int stillMs = 400) {
        std::optional<QRect> last;
        QElapsedTimer still;
        still.start();
        pumpUntil(
            [&] {
                const auto now = frameOf(m_connection, w);
                if (now != last) {
                    last = now;
                    still.restart();
                }
                return last && still.elapsed() >= stillMs;
            },
            10000);
        return last;
    }

    QRect freeArea(bool panel) const { return QRect(QPoint(0, 0), m_screen - QSize(0, panel ? kPanelHeight : 0)); }

    void TearDown() override {
        m_program.stop();
        m_panel.stop();
        m_manager.stop();
        if (m_connection) xcb_disconnect(m_connection);
        m_bus.stop();
        m_x.stop();
    }

    QString log(const QString& name) const { return m_folder.filePath(name + QStringLiteral(".log")); }

    QTemporaryDir m_folder;
    QProcessEnvironment m_env;
    QSize m_screen;
    QString m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    Child m_x, m_bus, m_manager, m_panel, m_program;
};

TEST_P(ProgramOnDesktop, TheWindowAndTheAssistantAreShownAtOnceWithTheirFramesOnTheFreeArea) {
    const DesktopCase& c = GetParam();
    m_screen = QSize(c.width, c.height);
    ASSERT_NO_FATAL_FAILURE(startX(c.width, c.height));
    ASSERT_NO_FATAL_FAILURE(startBus());
    ASSERT_NO_FATAL_FAILURE(startManager(QString::fromLatin1(c.manager)));
    if (c.panel == Panel::before) {
        ASSERT_NO_FATAL_FAILURE(startPanel());
    }
    ASSERT_NO_FATAL_FAILURE(startProgram());

    const xcb_window_t window = mappedWindow(QStringLiteral("Quillbergcast"));
    const xcb_window_t assistant = mappedWindow(QStringLiteral("Einrichtung"));
    ASSERT_TRUE(window && assistant);
    const auto lookAt = [&](const char* when, bool panel) {
        SCOPED_TRACE(when);
        for (const auto& [title, w] : {std::pair{"the main window", window}, std::pair{"the setup assistant", assistant}}) {
            const auto frame = settledFrame(w);
            ASSERT_TRUE(frame) << title;
            // A maximised window's borders are the manager's to lay: IceWM puts them beyond the
            // screen's edges. Its own area and its title bar lie on the free area all the same.
            const bool whole = maximised(m_connection, w);
            const auto own = ownArea(m_connection, m_root, w);
            ASSERT_TRUE(own) << title;
            const QRect looked = whole ? QRect(QPoint(own->left(), std::max(frame->top(), 0)), own->bottomRight()) : *frame;
            EXPECT_TRUE(freeArea(panel).contains(looked))
                << title << (whole ? " (maximised)" : "") << ": its frame at " << text(*frame).toStdString() << ", its own area at "
                << text(*own).toStdString() << ", the free area " << text(freeArea(panel)).toStdString();
        }
    };
    lookAt(c.panel == Panel::before ? "with the panel up before" : "before the panel", c.panel == Panel::before);
    if (c.panel == Panel::after) {
        ASSERT_NO_FATAL_FAILURE(startPanel());
        // The window follows the panel's reservation: its frame leaves the panel's strip.
        const bool followed = pumpUntil(
            [&] {
                const auto own = ownArea(m_connection, m_root, window);
                return own && freeArea(true).contains(*own);
            },
            5000);
        const auto own = ownArea(m_connection, m_root, window);
        EXPECT_TRUE(followed) << "the main window at " << (own ? text(*own).toStdString() : std::string("none"))
                              << " after the panel came, the free area " << text(freeArea(true)).toStdString();
        lookAt("after the panel came", true);
    }
}

INSTANTIATE_TEST_SUITE_P(Debian, ProgramOnDesktop,
                         testing::Values(DesktopCase{"openbox", 1200, 760, Panel::before}, DesktopCase{"openbox", 1366, 768, Panel::after},
                                         DesktopCase{"fluxbox", 1200, 760, Panel::after}, DesktopCase{"fluxbox", 1366, 768, Panel::before},
                                         DesktopCase{"kwin_x11", 1200, 760, Panel::before}, DesktopCase{"kwin_x11", 1366, 768, Panel::after},
                                         DesktopCase{"icewm", 1200, 760, Panel::after}, DesktopCase{"icewm", 1366, 768, Panel::before}),
                         caseName);

// ---- Wayland ----------------------------------------------------------------------------------

// A view of weston's scene graph: whose it is and where it lies.
struct View {
    qint64 pid = 0;
    QString role;
    QRect place;
};

// weston's own account of its scene (weston-debug's "scene-graph" stream, weston started with
// --debug): every view with its pid, role and place.
std::vector<View> sceneOf(const QProcessEnvironment& env) {
    QProcess debug;
    debug.setProcessEnvironment(env);
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    if (!debug.waitForStarted(5000)) return {};
    // The stream ends once weston has written the graph.
    if (!debug.waitForFinished(5000)) {
        testing_support::signalProcess(debug, SIGTERM);
        debug.waitForFinished(3000);
    }
    const QByteArray out = debug.readAllStandardOutput();
    std::vector<View> views;
    const QRegularExpression head(QStringLiteral("View \\d+ \\(role ([^,]*), PID (\\d+)"));
    const QRegularExpression position(QStringLiteral("position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"));
    std::optional<View> open;
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
        if (const auto m = head.match(line); m.hasMatch()) {
            open = View{m.captured(2).toLongLong(), m.captured(1), {}};
        } else if (const auto p = position.match(line); p.hasMatch() && open) {
            open->place = QRect(QPoint(p.captured(1).toInt(), p.captured(2).toInt()), QPoint(p.captured(3).toInt() - 1, p.captured(4).toInt() - 1));
            views.push_back(*open);
            open.reset();
        }
    }
    return views;
}

TEST(ProgramOnWayland, UnderWestonTheWindowIsShownAndNoPartOfItLiesBelowTheScreen) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QSize screen(1366, 768);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("HOME"), folder.path());
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("qbc-weston"));
    Child weston;
    ASSERT_TRUE(weston.start(QStringLiteral("weston"),
                             {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--width=%1").arg(screen.width()),
                              QStringLiteral("--height=%1").arg(screen.height()), QStringLiteral("--socket=qbc-weston"), QStringLiteral("--debug"),
                              QStringLiteral("--idle-time=0")},
                             env, folder.filePath(QStringLiteral("weston.log"))))
        << "weston cannot be started (is the package weston installed?)";
    // Its panel, along the top, is up once the shell has drawn it.
    std::optional<QRect> panel;
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (const View& v : sceneOf(env))
                if (v.place.height() < screen.height() / 4 && v.place.width() == screen.width()) panel = v.place;
            return panel.has_value() || !weston.running();
        },
        30000));
    ASSERT_TRUE(panel) << tail(folder.filePath(QStringLiteral("weston.log"))).toStdString();

    Child program;
    QProcessEnvironment programEnv = env;
    programEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    programEnv.insert(QStringLiteral("QBC_API_PORT"), testing_support::freeLoopbackPort());
    ASSERT_TRUE(program.start(QStringLiteral(QBC_PROGRAM), {}, programEnv, folder.filePath(QStringLiteral("program.log"))));
    // The program's largest toplevel is its main window.
    std::optional<QRect> window;
    std::optional<QRect> last;
    QElapsedTimer still;
    still.start();
    pumpUntil(
        [&] {
            std::optional<QRect> largest;
            for (const View& v : sceneOf(env))
                if (v.pid == program.process->processId() && v.role == QLatin1String("xdg_toplevel") &&
                    (!largest || v.place.width() * v.place.height() > largest->width() * largest->height()))
                    largest = v.place;
            if (largest != last) {
                last = largest;
                still.restart();
            }
            window = last;
            return (window && still.elapsed() > 800) || !program.running();
        },
        60000);
    ASSERT_TRUE(window) << "the window is shown: " << tail(folder.filePath(QStringLiteral("program.log"))).toStdString();
    EXPECT_LE(window->bottom(), screen.height() - 1) << "the window at " << text(*window).toStdString() << " on a screen " << screen.height()
                                                     << " px high";
    EXPECT_GE(window->top(), panel->bottom() + 1) << "the window at " << text(*window).toStdString() << " lies under the panel";
    program.stop();
    weston.stop();
}

}  // namespace
