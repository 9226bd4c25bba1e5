#pragma once
// Every control of a place pressed as a screen reader presses it: through each action its
// accessible interface offers ("Press", "Toggle", "ShowMenu"), one at a time on the place as
// built, and the outcome compared with what a click does. A button's click is its clicked()
// signal, once; a button with a menu opens its menu, and the call returns while the menu is
// open (a menu that runs a loop of its own inside the call leaves the screen reader without an
// answer until it closes); a toggle that offers only "Toggle", and any other control that offers
// an action, change what the place shows as a mouse click on them does, each tried on the place
// built anew. No call returns only after a window or menu it opened was closed, and an open menu
// is announced by a name.
//
// On a test desktop with an accessibility bus (common/test_desktop.h) every action goes over that
// bus, as a screen reader sends it: the call's reply must come while the menu it opened is open,
// and before any window it opened has been closed.
//
// A press may open a modal dialog (a file dialog, a question run in its own loop): the walk
// closes any window that turns modal during it, and says which it met. Windows and menus a press
// opened are closed, and the place is built anew once a press changed anything a test can see.

#include "common/test_desktop.h"
#include "common/testing.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <optional>

namespace ui_testing {

// What the walk met: the controls it pressed, the modal windows a press opened, and every
// difference from a click (empty when all did as a click does).
struct PressWalk {
    QStringList pressed;
    QStringList modal;
    QStringList failures;
};

// How a place is made and looked at. `build` shows the place and settles it; `tearDown` removes
// it. `shown` says what the place shows (the state a test can see); `within` picks the controls
// walked (a sheet's, one view's).
struct PressPlace {
    QString name;
    std::function<void()> build;
    std::function<void()> tearDown;
    std::function<QString()> shown;
    std::function<bool(QWidget*)> within = [](QWidget*) { return true; };
};

namespace press_detail {

inline void settle(int ms = 20) {
    QTest::qWait(ms);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline bool walkedWindow(QWidget* top) {
    return top->isVisible() && !qobject_cast<QMenu*>(top) && top->windowType() != Qt::ToolTip && top->windowType() != Qt::Popup;
}

inline QList<QWidget*> shownWindows() {
    QList<QWidget*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (walkedWindow(top)) out << top;
    return out;
}

inline QString windowName(QWidget* top) {
    if (!top->accessibleName().isEmpty()) return top->accessibleName();
    if (!top->windowTitle().isEmpty()) return top->windowTitle();
    return QString::fromLatin1(top->metaObject()->className());
}

inline QMenu* menuOf(QWidget* w) {
    if (auto* tool = qobject_cast<QToolButton*>(w)) return tool->menu();
    if (auto* push = qobject_cast<QPushButton*>(w)) return push->menu();
    return nullptr;
}

// The actions a screen reader takes on the control, of "Press", "Toggle" and "ShowMenu", in that
// order; none for a control that offers none of them.
inline QStringList pressActionsOf(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface || !iface->actionInterface()) return {};
    const QStringList names = iface->actionInterface()->actionNames();
    QStringList out;
    for (const QString& a : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction(),
                             QAccessibleActionInterface::showMenuAction()})
        if (names.contains(a)) out << a;
    return out;
}

struct Control {
    QPointer<QWidget> widget;
    QString key;
};

// The controls of the walked windows, each under a key that finds it again in the place built
// anew: its window, its class, its accessible name and its place among controls of that kind.
inline QList<Control> controls(const PressPlace& place) {
    QList<Control> out;
    QHash<QString, int> seen;
    for (QWidget* top : shownWindows()) {
        QList<QWidget*> all{top};
        all += top->findChildren<QWidget*>();
        for (QWidget* w : all) {
            // A sheet is a child of the window it covers, and its controls are its own.
            if (w->window() != top || !w->isVisible() || !w->isEnabled() || !place.within(w)) continue;
            if (!qobject_cast<QAbstractButton*>(w) && pressActionsOf(w).isEmpty()) continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            const QString name = iface ? iface->text(QAccessible::Name) : w->accessibleName();
            const QString base = windowName(top) + QStringLiteral(" › ") + QString::fromLatin1(w->metaObject()->className()) +
                                 QStringLiteral(" „") + name + QStringLiteral("“");
            const int n = seen[base]++;
            out << Control{w, n ? base + QStringLiteral(" #%1").arg(n + 1) : base};
        }
    }
    return out;
}

inline QWidget* find(const PressPlace& place, const QString& key) {
    for (const Control& c : controls(place))
        if (c.key == key) return c.widget;
    return nullptr;
}

inline QStringList keys(const PressPlace& place) {
    QStringList out;
    for (const Control& c : controls(place)) out << c.key;
    return out;
}

// The accessibility bus the walk presses over, and the application's name on it; none offscreen.
struct PressBus {
    QDBusConnection connection{QString()};
    QString application;
};
inline const std::optional<PressBus>& pressBus() {
    static const std::optional<PressBus> bus = []() -> std::optional<PressBus> {
        const testing_support::TestDesktop* d = testing_support::desktop();
        if (!d || d->sessionBus.isEmpty()) return std::nullopt;
        PressBus b;
        // Where the accessibility bus is, as a screen reader asks the desktop.
        const QDBusMessage address = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                           QStringLiteral("GetAddress")));
        if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
            ADD_FAILURE() << "no accessibility bus: " << address.errorMessage().toStdString();
            return b;
        }
        b.connection = QDBusConnection::connectToBus(address.arguments().constFirst().toString(), QStringLiteral("press-walk"));
        // The connection the application's bridge opened to the same bus, once it has.
        testing_support::pumpUntil([] { return QDBusConnection(QStringLiteral("a11y")).isConnected(); }, 10000);
        b.application = QDBusConnection(QStringLiteral("a11y")).baseService();
        if (b.application.isEmpty()) ADD_FAILURE() << "the application is not on the accessibility bus";
        return b;
    }();
    return bus;
}

// While it lives, closes every window that turns modal and every menu that opens, after
// noting them: a press's own dialogs run in loops of their own. While `awaiting` says that a call
// over the bus has not been answered, what it opened stays open (for at most a few seconds, which
// only a call that never returns reaches), so that the answer can come while it is.
class Guard {
public:
    explicit Guard(QMenu* expectedMenu) : m_menu(expectedMenu) {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible()) m_before.insert(top);
        m_timer.setInterval(15);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start();
    }
    void look() {
        if (awaiting && awaiting()) {
            if (!m_awaited.isValid()) m_awaited.start();
            if (m_menu && QApplication::activePopupWidget() == m_menu) menuOpened = true;
            if (m_awaited.elapsed() < 5000) return;
        }
        const bool inCall = this->inCall || (awaiting && awaiting());
        if (QWidget* popup = QApplication::activePopupWidget()) {
            if (popup == m_menu) menuOpened = true;
            else opened << windowName(popup);
            if (inCall) closedInCall << windowName(popup);
            popup->close();
        }
        if (QWidget* modal = QApplication::activeModalWidget(); modal && !m_before.contains(modal)) {
            opened << windowName(modal);
            if (inCall) closedInCall << windowName(modal);
            modal->close();
        }
    }
    QStringList opened;
    bool menuOpened = false;
    // While the accessible call runs: what had to be closed before it could return.
    bool inCall = false;
    std::function<bool()> awaiting;
    QStringList closedInCall;

private:
    QPointer<QMenu> m_menu;
    QSet<QWidget*> m_before;
    QElapsedTimer m_awaited;
    QTimer m_timer;
};

// Closes what the place did not show before: windows opened by the press.
inline void closeNewWindows(const QList<QWidget*>& before) {
    for (QWidget* top : shownWindows())
        if (!before.contains(top)) top->close();
    settle();
}

// The control activated by its accessible action (or by the mouse), with what it gave: for a
// button its clicked() count and whether its menu opened.
struct Activation {
    int clicks = 0;
    bool menuOpened = false;
    // The menu was open as the accessible call returned.
    bool menuOpenAtReturn = false;
    // What a screen reader announces the open menu as.
    QString menuName;
    // What the bus answered in place of the call's reply.
    QString busError;
    QStringList opened;
    QStringList closedInCall;
};

inline Activation activate(QWidget* w, const QString& action) {
    const bool accessibly = !action.isEmpty();
    Activation out;
    QMenu* menu = menuOf(w);
    auto* button = qobject_cast<QAbstractButton*>(w);
    std::optional<QSignalSpy> clicks;
    if (button) clicks.emplace(button, &QAbstractButton::clicked);
    Guard guard(menu);
    QPointer<QWidget> alive(w);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (accessibly && pressBus()) {
        // DoAction names the action by its place among those the control offers.
        const qsizetype index = iface->actionInterface()->actionNames().indexOf(action);
        QDBusMessage call = QDBusMessage::createMethodCall(pressBus()->application,
                                                           QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(iface)),
                                                           QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
        call << int(index);
        auto replied = std::make_shared<bool>(false);
        QDBusPendingCallWatcher watcher(pressBus()->connection.asyncCall(call, 30000));
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&, replied](QDBusPendingCallWatcher* answer) {
            *replied = true;
            out.menuOpenAtReturn = menu && menu->isVisible();
            if (out.menuOpenAtReturn) out.menuName = QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name);
            if (answer->isError()) out.busError = answer->error().message();
        });
        guard.awaiting = [replied] { return !*replied; };
        testing_support::pumpUntil([&] { return *replied; }, 15000);
        if (!*replied) out.busError = QStringLiteral("no reply");
        if (out.menuOpenAtReturn) guard.menuOpened = true;
    } else if (accessibly) {
        guard.inCall = true;
        iface->actionInterface()->doAction(action);
        guard.inCall = false;
        out.menuOpenAtReturn = menu && menu->isVisible();
        if (out.menuOpenAtReturn) guard.menuOpened = true;
        if (out.menuOpenAtReturn) out.menuName = QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name);
    } else {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    // What a press does may come a moment later (a click's short animation, a queued menu).
    testing_support::pumpUntil([&] { return guard.menuOpened || (clicks && clicks->count() > 0); }, menu ? 2000 : 400);
    settle(150);
    guard.look();
    out.clicks = clicks ? int(clicks->count()) : 0;
    out.menuOpened = guard.menuOpened;
    out.opened = guard.opened;
    out.closedInCall = guard.closedInCall;
    return out;
}

}  // namespace press_detail

// Builds the place and presses each of its controls through its accessible action; see above.
inline PressWalk pressEveryControl(const PressPlace& place) {
    using namespace press_detail;
    PressWalk walk;
    place.build();
    const QStringList all = keys(place);
    bool dirty = false;
    for (const QString& key : all) {
        if (dirty) {
            place.tearDown();
            place.build();
            dirty = false;
        }
        QWidget* first = find(place, key);
        const QStringList actions = first ? pressActionsOf(first) : QStringList();
        if (first) walk.pressed << key;
        if (first && actions.isEmpty())
            walk.failures << place.name + QStringLiteral(": ") + key + QStringLiteral(" offers no press action to a screen reader");
        if (!first) walk.failures << place.name + QStringLiteral(": ") + key + QStringLiteral(" is not there in the place built anew");
        for (const QString& action : actions) {
            if (dirty) {
                place.tearDown();
                place.build();
                dirty = false;
            }
            QWidget* w = find(place, key);
            if (!w) {
                walk.failures << place.name + QStringLiteral(": ") + key + QStringLiteral(" is not there in the place built anew");
                break;
            }
            const QList<QWidget*> windowsBefore = shownWindows();
            const QString shownBefore = place.shown();
            QMenu* menu = menuOf(w);
            const bool button = qobject_cast<QAbstractButton*>(w) != nullptr;
            const Activation pressed = activate(w, action);
            walk.modal += pressed.opened;
            QString outcome;
            // A toggle that offers only Qt's "Toggle" sets its state without a click: what it
            // shows afterwards is compared with a click's, as for a control that is no button.
            const bool compared = !menu && (!button || action == QAccessibleActionInterface::toggleAction());
            if (menu) {
                if (!pressed.menuOpened) outcome = QStringLiteral("its menu did not open");
                else if (!pressed.menuOpenAtReturn)
                    outcome = pressed.closedInCall.isEmpty() ? QStringLiteral("its menu was not open as the call returned")
                                                             : QStringLiteral("the call returned only once its menu had closed");
                else if (pressed.menuName.trimmed().isEmpty()) outcome = QStringLiteral("its menu is announced without a name");
            } else if (!compared) {
                if (pressed.clicks != 1) outcome = QStringLiteral("clicked %1 times").arg(pressed.clicks);
            }
            if (!pressed.busError.isEmpty()) outcome = QStringLiteral("the bus answered „%1“").arg(pressed.busError);
            if (outcome.isEmpty() && !pressed.closedInCall.isEmpty())
                outcome = QStringLiteral("the call returned only once %1 had been closed").arg(pressed.closedInCall.join(QStringLiteral(", ")));
            // What the place shows: its own account, the controls in sight and the windows open.
            const auto look = [&]() -> QString {
                QStringList windows;
                for (QWidget* top : shownWindows()) windows << windowName(top);
                windows.sort();
                return place.shown() + QStringLiteral("\n    controls: ") + keys(place).join(QStringLiteral(", ")) +
                       QStringLiteral("\n    windows: ") + windows.join(QStringLiteral(", "));
            };
            const QString afterPress = compared ? look() : QString();
            const bool changed = place.shown() != shownBefore || shownWindows() != windowsBefore;
            closeNewWindows(windowsBefore);
            dirty = changed || keys(place) != all;
            if (compared) {
                // The same place built anew and clicked with the mouse shows the same.
                place.tearDown();
                place.build();
                const QList<QWidget*> built = shownWindows();
                if (QWidget* again = find(place, key)) {
                    activate(again, QString());
                    const QString afterClick = look();
                    if (afterClick != afterPress)
                        outcome = QStringLiteral("shows\n    %1\n  where a click shows\n    %2").arg(afterPress, afterClick);
                    closeNewWindows(built);
                }
                dirty = true;
            }
            if (!outcome.isEmpty())
                walk.failures << place.name + QStringLiteral(": ") + key + QStringLiteral(" (") + action + QStringLiteral("): ") + outcome;
        }
    }
    place.tearDown();
    return walk;
}

}  // namespace ui_testing
