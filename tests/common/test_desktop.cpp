/*
 * Brings up an X server, a window manager and, where asked, a panel and an accessibility bus as
 * child processes, and asks the server where a window's frame ended up. startTestDesktop waits for
 * the server, the manager and the panel to be ready before it goes on, as what follows depends on
 * them; a failure on the way stops what already runs and returns the reason. Pids and X connection
 * live in one Running, which moves into g_running once the whole desktop stands. Until then, and
 * again after stopTestDesktop, desktop() and the frame functions answer none.
 */
#include "common/test_desktop.h"

#include "common/testing.h"
#include "common/x11_properties.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

// posix_spawnp hands this to the children, so a variable set with qputenv reaches just the
// programs spawned after it.
extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// A pid of -1 stands for a program that was not started, which stopByPid skips. Nothing is undone
// by dropping a Running: the programs and the connection have to be ended explicitly.
struct Running {
    TestDesktop desktop;
    pid_t server = -1;
    pid_t windowManager = -1;
    pid_t sessionBus = -1;
    pid_t accessibilityBus = -1;
    // Stays open as long as the desktop runs: the server destroys a client's windows when its
    // connection closes, and the panel belongs to this one.
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_window_t panel = 0;
};
std::unique_ptr<Running> g_running;

using x11::atom;
using x11::property;
using x11::Reply;

// Starts a program with this environment, its output into `log`; its pid, or -1.
pid_t spawn(const std::vector<std::string>& arguments, const QString& log, int passFd = -1, int asFd = -1) {
    // The child runs these actions in the order they are added: 1 is opened on the log before it
    // is copied to 2, so both write through the same open file. The copy at asFd loses the
    // close-on-exec flag, so the child keeps it while the original closes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray logPath = QFile::encodeName(log);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, asFd);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// A true answer also reaps the child: waitpid gives the pid once, 0 while the child runs, and -1
// afterwards.
bool exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// SIGTERM first, SIGKILL after 5 seconds; waitpid leaves no zombie either way. The loop also ends
// on the -1 for a child that exited() has already reaped. Resetting the pid makes a second call do
// nothing.
void stopByPid(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        QThread::msleep(5);
    }
    pid = -1;
}

QString tail(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(f.readAll()).trimmed().right(400);
}

// Whether a window manager has taken the screen: it names its check window on the root and on
// that window itself, and it holds the root's redirection (which only one client may hold), so
// that a window mapped from now on is its to manage.
bool windowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const auto named = property(c, root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (named.size() != 1) return false;
    // The root may still name the window of a manager that has gone; this second look rejects a
    // window that no longer exists or does not name itself.
    const auto itself = property(c, named[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (itself.size() != 1 || itself[0] != named[0]) return false;
    const uint32_t redirect[] = {XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
    // The server refuses this with an error while another client holds the redirection. The
    // checked form lets xcb_request_check wait for that verdict.
    Reply<xcb_generic_error_t> refused(xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, redirect)),
                                       &std::free);
    if (refused) return true;
    // Nobody held it yet: it goes back.
    const uint32_t none[] = {0};
    // Kept here, the redirection would be refused to the window manager when it comes to take the
    // screen.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, none);
    xcb_flush(c);
    return false;
}

// A dock along the bottom edge, `height` high, that reserves its height for itself.
xcb_window_t makePanel(xcb_connection_t* c, xcb_screen_t* screen, int height) {
    const xcb_window_t w = xcb_generate_id(c);
    const int y = screen->height_in_pixels - height;
    const uint32_t values[] = {screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, int16_t(y), screen->width_in_pixels, uint16_t(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
    const uint32_t strut[4] = {0, 0, 0, uint32_t(height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
    // left, right, top, bottom, then the start and end of each edge's stretch.
    const uint32_t partial[12] = {0, 0, 0, uint32_t(height), 0, 0, 0, 0, 0, 0, 0, uint32_t(screen->width_in_pixels - 1)};
    // With a panel of 32 on a screen of 1366x768, y is 736, index 3 holds 32 and the bottom edge's
    // stretch, indexes 10 and 11, runs from 0 to 1365; the end is inclusive, hence the - 1.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, partial);
    const char name[] = "Leiste";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(name) - 1, name);
    // Mapped last, so that the type and the reservation are there when the manager takes the
    // window.
    xcb_map_window(c, w);
    xcb_flush(c);
    return w;
}

// A session bus of the desktop's own with the desktop's accessibility bus launcher on it, which
// starts the accessibility bus and says where it is, as on a desktop; why not, where it cannot.
std::optional<QString> startAccessibilityBus(Running& running, const QString& folder) {
    // No service folders: nothing is started on demand, a missing service stays missing.
    const QString configPath = folder + QStringLiteral("/accessibility-bus.conf");
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) return QStringLiteral("no bus configuration: %1").arg(config.errorString());
    config.write(QByteArray("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                            "<busconfig><type>session</type><listen>unix:dir=") +
                 QFile::encodeName(folder) +
                 QByteArray("</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                            "<allow own=\"*\"/></policy></busconfig>\n"));
    config.close();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return QStringLiteral("no pipe for dbus-daemon: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // A number of 10 or more cannot coincide with 3, where the child expects the pipe, nor with 0
    // to 2, which spawn() replaces before it copies this descriptor.
    const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    const QString log = folder + QStringLiteral("/accessibility-bus.log");
    // The 3 in --print-address and the 3 passed to spawn() belong together. The parent closes its
    // own write end right after, or the read below would never see the end of the pipe when the
    // daemon dies.
    running.sessionBus = spawn({"dbus-daemon", "--config-file=" + configPath.toStdString(), "--nofork", "--print-address=3"}, log, writeEnd, 3);
    ::close(writeEnd);
    if (running.sessionBus < 0) {
        ::close(fds[0]);
        return QStringLiteral("dbus-daemon cannot be started (is the package dbus-daemon installed?)");
    }
    QByteArray address;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!address.endsWith('\n') && Clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        // A pause of 100 ms without data is used to look whether the daemon has died, so a failed
        // start is reported at once and not after 20 seconds.
        if (poll(&p, 1, 100) <= 0) {
            if (exited(running.sessionBus)) break;
            continue;
        }
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        address.append(buffer, n);
    }
    ::close(fds[0]);
    address = address.trimmed();
    if (address.isEmpty()) {
        const QString why = tail(log);
        stopByPid(running.sessionBus);
        return QStringLiteral("dbus-daemon printed no address: %1").arg(why);
    }
    // Set in the test's own environment, so that both the launcher spawned below and the
    // application in this process find the bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // The bridge finds the accessibility bus through the launcher, and is on from the start.
    qunsetenv("AT_SPI_BUS_ADDRESS");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    running.accessibilityBus =
        spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, folder + QStringLiteral("/at-spi-bus-launcher.log"));
    if (running.accessibilityBus < 0) {
        stopByPid(running.sessionBus);
        return QStringLiteral("at-spi-bus-launcher cannot be started (is the package at-spi2-core installed?)");
    }
    running.desktop.sessionBus = QString::fromUtf8(address);
    return std::nullopt;
}

}  // namespace

const TestDesktop* desktop() { return g_running ? &g_running->desktop : nullptr; }

std::optional<QString> startTestDesktop(const QString& wanted, const QString& folder) {
    // "1366x768+32" gives 1366, 768 and 32. In "1200x760" the third capture is empty, which
    // toInt() turns into 0, no panel.
    const QRegularExpression form(QStringLiteral("^(\\d+)x(\\d+)(?:\\+(\\d+))?$"));
    const auto m = form.match(wanted);
    if (!m.hasMatch()) return QStringLiteral("QBC_TEST_DESKTOP=%1 names no screen (WIDTHxHEIGHT or WIDTHxHEIGHT+PANEL)").arg(wanted);
    auto running = std::make_unique<Running>();
    running->desktop.screen = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    running->desktop.panel = m.captured(3).toInt();

    // Xvfb takes the first free display number itself and writes it into the pipe.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return QStringLiteral("no pipe for Xvfb: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    // Moved out of the way of descriptors 0 to 3, as for dbus-daemon above.
    const int writeEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    const QString serverLog = folder + QStringLiteral("/xvfb.log");
    const std::string size = QStringLiteral("%1x%2x24").arg(running->desktop.screen.width()).arg(running->desktop.screen.height()).toStdString();
    running->server = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset"}, serverLog, writeEnd, 3);
    ::close(writeEnd);
    if (running->server < 0) {
        ::close(fds[0]);
        return QStringLiteral("Xvfb cannot be started (is the package xvfb installed?)");
    }
    QByteArray number;
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!number.endsWith('\n') && Clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            if (exited(running->server)) break;
            continue;
        }
        char buffer[16];
        const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        number.append(buffer, n);
    }
    ::close(fds[0]);
    bool ok = false;
    // The server writes its number and a newline, so "99\n" becomes 99 and the display ":99". If
    // it died first, the text is empty, ok is false and the log's end tells why.
    running->desktop.display = number.trimmed().toInt(&ok);
    if (!ok) {
        const QString why = tail(serverLog);
        stopByPid(running->server);
        return QStringLiteral("Xvfb did not start: %1").arg(why);
    }
    const QByteArray display = ":" + QByteArray::number(running->desktop.display);
    qputenv("DISPLAY", display);
    running->connection = xcb_connect(display.constData(), nullptr);
    if (!running->connection || xcb_connection_has_error(running->connection)) {
        stopByPid(running->server);
        return QStringLiteral("the X server on %1 takes no connection").arg(QString::fromLatin1(display));
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(running->connection)).data;
    running->root = screen->root;

    // openbox with Debian's settings (the test's home has none of its own).
    const QString managerLog = folder + QStringLiteral("/openbox.log");
    running->windowManager = spawn({"openbox", "--sm-disable"}, managerLog);
    // Hands the reason back so that a caller can return it in one step. It works through
    // `running`, so it must not be called once that has moved into g_running.
    const auto stopAll = [&](const QString& why) {
        xcb_disconnect(running->connection);
        stopByPid(running->windowManager);
        stopByPid(running->server);
        return why;
    };
    if (running->windowManager < 0) return stopAll(QStringLiteral("openbox cannot be started (is the package openbox installed?)"));
    const auto managerUntil = Clock::now() + std::chrono::seconds(20);
    while (!windowManagerRuns(running->connection, running->root)) {
        if (exited(running->windowManager) || Clock::now() > managerUntil)
            return stopAll(QStringLiteral("openbox did not take the screen: %1").arg(tail(managerLog)));
        QThread::msleep(5);
    }
    if (running->desktop.panel > 0) {
        running->panel = makePanel(running->connection, screen, running->desktop.panel);
        // Openbox takes the panel's reservation off the work area it publishes. One that is still
        // starting may pass over a window mapped meanwhile: the panel is mapped again then.
        const auto panelUntil = Clock::now() + std::chrono::seconds(20);
        auto mapAgainAt = Clock::now() + std::chrono::milliseconds(500);
        for (;;) {
            if (Clock::now() > mapAgainAt) {
                // Mapping a window that is already mapped does nothing, so it is unmapped first to
                // give the manager a new request.
                xcb_unmap_window(running->connection, running->panel);
                xcb_map_window(running->connection, running->panel);
                xcb_flush(running->connection);
                mapAgainAt = Clock::now() + std::chrono::milliseconds(500);
            }
            // The property holds x, y, width and height for each virtual desktop, so index 3 is
            // the first one's height: 736 for "1366x768+32". It may be missing or shorter while
            // openbox starts.
            const auto area = property(running->connection, running->root, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
            if (area.size() >= 4 && int(area[3]) == running->desktop.freeArea().height()) break;
            if (Clock::now() > panelUntil) {
                QStringList shown;
                for (uint32_t v : area) shown << QString::number(v);
                return stopAll(QStringLiteral("openbox did not make room for the panel (its work area: %1)").arg(shown.join(QStringLiteral(", "))));
            }
            QThread::msleep(5);
        }
    }
    if (qEnvironmentVariableIsSet("QBC_TEST_ACCESSIBILITY_BUS")) {
        // startAccessibilityBus stops its own bus before it reports a failure, so stopAll need not
        // know the buses.
        if (auto why = startAccessibilityBus(*running, folder)) return stopAll(*why);
    }
    g_running = std::move(running);
    return std::nullopt;
}

void stopTestDesktop() {
    if (!g_running) return;
    // Closed while the server still runs; this also removes the panel. The programs then end in
    // the reverse order of their start, clients before the server they depend on.
    if (g_running->connection) xcb_disconnect(g_running->connection);
    stopByPid(g_running->accessibilityBus);
    stopByPid(g_running->sessionBus);
    stopByPid(g_running->windowManager);
    stopByPid(g_running->server);
    g_running.reset();
}

std::optional<QRect> frameOnDesktop(QWidget* window) {
    if (!g_running || !window || !window->isVisible()) return std::nullopt;
    xcb_connection_t* c = g_running->connection;
    xcb_window_t w = xcb_window_t(window->winId());
    // Up from the window to the one just below the root: the window manager's frame.
    for (;;) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
        // No reply means that the window went away meanwhile.
        if (!tree) return std::nullopt;
        if (tree->parent == tree->root) break;
        w = tree->parent;
    }
    // Its parent is the root itself, so no manager has put a frame around it yet.
    if (w == xcb_window_t(window->winId())) return std::nullopt;
    // A window manager that is still taking the window (it reparents it first, then places and
    // maps the frame) has not put it anywhere yet: the frame counts once it is shown and the
    // client is in the normal state, which the manager sets last.
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr),
                                                        &std::free);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    Reply<xcb_get_property_reply_t> state(
        xcb_get_property_reply(c, xcb_get_property(c, 0, xcb_window_t(window->winId()), wmState, wmState, 0, 2), nullptr), &std::free);
    constexpr uint32_t kNormalState = 1;
    // The tests run from left to right: type, format and length must fit before the value is read
    // as a 32-bit state.
    if (!state || state->type != wmState || state->format != 32 || xcb_get_property_value_length(state.get()) < 4 ||
        *static_cast<const uint32_t*>(xcb_get_property_value(state.get())) != kNormalState)
        return std::nullopt;
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr), &std::free);
    if (!g) return std::nullopt;
    // X gives the size without the border, while x and y are the border's outer corner: 800 wide
    // with a border of 1 covers 802. The parent is the root, so the position is already in screen
    // coordinates.
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

std::optional<QRect> settledFrameOnDesktop(QWidget* window) {
    std::optional<QRect> last;
    int still = 0;
    pumpUntil(
        [&] {
            const auto now = frameOnDesktop(window);
            // Without the first condition, none followed by none would count as holding still. The
            // first sighting of a frame sets 0, so 20 needs 21 equal readings in a row; a move or
            // a missing frame starts over.
            still = now && now == last ? still + 1 : 0;
            last = now;
            return still >= 20;
        },
        5000);
    // The last reading, also when the wait ran out: it may then be none or a frame still moving.
    return last;
}

}  // namespace testing_support
