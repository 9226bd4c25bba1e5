#pragma once
// A real store in the test's own data folder, seeded with recordings, and the main window on it,
// drawn offscreen. Controls are found as a person finds them: by their accessible names.

#include "common/test_desktop.h"
#include "library/field_edits.h"
#include "library/lifecycle.h"
#include "library/permanent_deletion.h"
#include "ui/common/library_fixture.h"
#include "ui/window/main_window_state.h"
#include "ui/window/main_window.h"

#include <QAbstractButton>
#include <memory>

namespace window_testing {

using ui_testing::at;
using ui_testing::Seed;
using ui_testing::shot;

// The library test with the main window on it.
class WindowTest : public ui_testing::LibraryTest {
public:
    void TearDown() override {
        window.reset();
        LibraryTest::TearDown();
    }

    records::RecordingListPayload makeList(const QString& name, const QString& kind = QStringLiteral("manual")) {
        auto l = store->createList(name, kind, records::ListRulesPayload::empty());
        EXPECT_TRUE(l.has_value());
        return *l;
    }

    // The window at its least size; on a test desktop as the program shows it, framed by the
    // window manager.
    ui::MainWindow& open() {
        window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
        if (testing_support::desktop()) {
            window->showCentred();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            EXPECT_TRUE(testing_support::settledFrameOnDesktop(window.get())) << "the window manager frames the window";
        } else {
            window->resize(1200, 760);
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        settle();
        return *window;
    }
    ui::MainWindowState& windowState() { return window->state(); }
    const ui::MainWindowState::State& state() { return window->state().state(); }

    ui::RuntimeLink runtime;
    std::unique_ptr<ui::MainWindow> window;
};

}  // namespace window_testing

#include <QContextMenuEvent>
#include <QListView>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace window_testing {

// Opens a popup menu by `open` (a click or a right-click, which waits until the menu closes),
// then picks the entries of `path` in it: submenus by their titles, the last entry triggered.
// What the menu offered is returned as texts per level, for checks of its content.
inline QList<QStringList> pickFromMenu(const std::function<void()>& open, const QStringList& path) {
    auto offered = std::make_shared<QList<QStringList>>();
    QTimer::singleShot(60, [path, offered] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        QMenu* top = menu;
        for (qsizetype i = 0; i < path.size(); ++i) {
            QStringList texts;
            QAction* found = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->isSeparator()) continue;
                texts << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (aus)"));
                if (a->text() == path[i]) found = a;
            }
            offered->append(texts);
            if (!found) break;
            if (i + 1 < path.size()) {
                menu = found->menu();
                if (!menu) break;
            } else if (found->isEnabled()) {
                top->close();
                found->trigger();
                return;
            }
        }
        top->close();
    });
    open();
    return *offered;
}

inline void rightClick(QWidget* w) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
    QCoreApplication::sendEvent(w, &event);
}

// Clicks the row of the recordings list that shows this title.
inline bool clickRow(QListView* list, const QString& title, Qt::KeyboardModifiers modifiers = {}) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        if (index.data(Qt::AccessibleTextRole).toString() != title) continue;
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(index).center());
        return true;
    }
    return false;
}

inline QStringList rowTitles(QListView* list) {
    QStringList out;
    for (int row = 0; row < list->model()->rowCount(); ++row) out << list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString();
    return out;
}

}  // namespace window_testing
