// The main window as the program shows it, with the desktop's frame (title bar and borders): the
// whole frame lies on the screen's free area when the window first opens and when it comes back
// with a place and size saved on a larger screen. Offscreen there is no frame; on the test
// desktops (tests/common/test_desktop.h) openbox draws one, and the X server says where it is.

#include "seeded_library.h"

#include "common/test_desktop.h"
#include "ui/detail/detail_sections.h"
#include "ui/detail/inspector_cards.h"
#include "ui/detail/recording_detail_view.h"
#include "ui/kit/alert.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/sheet.h"
#include "ui/kit/window_placement.h"
#include "ui/window/list_editor.h"
#include "ui/window/window_size.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

using namespace window_testing;
using namespace ui;

namespace {

// The frame as the desktop has it: the X server's word on a test desktop, Qt's offscreen.
QRect frameOf(QWidget* window) {
    if (testing_support::desktop()) return testing_support::settledFrameOnDesktop(window).value_or(QRect());
    return window->frameGeometry();
}

QRect freeAreaOf(QWidget* window) {
    if (const auto* d = testing_support::desktop()) return d->freeArea();
    return window->screen()->availableGeometry();
}

// What a window's place and size saved on a screen larger than any of the tests' looks like.
QByteArray savedOnALargerScreen(const QRect& geometry) {
    QWidget elsewhere;
    elsewhere.setGeometry(geometry);
    return elsewhere.saveGeometry();
}

}  // namespace

class WindowFrameTest : public WindowTest {};

TEST_F(WindowFrameTest, TheWholeFrameLiesOnTheFreeAreaFirstShownAndRestored) {
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    seedLibrary(*this);
    const struct {
        const char* what;
        std::optional<QRect> saved;
    } cases[] = {
        {"first shown", std::nullopt},
        {"restored from a larger screen", QRect(240, 160, 1700, 1040)},
        {"restored from a larger screen's lower right", QRect(1500, 900, 1400, 900)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& settings = platform::Settings::shared();
        if (c.saved) settings.setData(QString::fromLatin1(keys::windowGeometry), savedOnALargerScreen(*c.saved));
        else settings.remove(QString::fromLatin1(keys::windowGeometry));
        window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
        window->showCentred();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QRect frame = frameOf(window.get());
        const QRect free = freeAreaOf(window.get());
        ASSERT_FALSE(frame.isEmpty()) << "the window is framed";
        EXPECT_TRUE(free.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << " × " << frame.height()
                                          << ", free area " << free.width() << " × " << free.height();
        // The window still takes what room it likes: all the free area's height where that is less.
        EXPECT_GE(frame.height(), std::min(free.height(), window_size::kPreferredMinimum.height()));
        settle(50);
        const QStringList problems = ui_testing::layoutProblemTexts(window.get());
        EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
        window->close();
        window.reset();
    }
}

// The list editor grows from 250 to 600 px where it stands when "Typ" becomes "Smart List": its
// whole frame, its buttons with it, stays on the free area, opened from the sidebar and from the
// detail view's "Neue Liste …". Offscreen the window stands on the laptop's screen (1366 × 736),
// where the grown sheet would reach below it.
TEST_F(WindowFrameTest, AListEditorGrownToASmartListKeepsItsWholeFrameOnTheFreeArea) {
    platform::Settings::shared().setBoolean(QStringLiteral("macBackend.setupAssistant.completed"), true);
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    window = std::make_unique<ui::MainWindow>(*store, runtime, nullptr, nullptr);
    if (!testing_support::desktop()) window->setScreen(QGuiApplication::screens().value(1));
    window->showCentred();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    if (testing_support::desktop()) {
        ASSERT_TRUE(testing_support::settledFrameOnDesktop(window.get()));
    }
    settle(50);
    const QRect free = freeAreaOf(window.get());

    const auto growAndLook = [&](const char* from, const std::function<void()>& openSheet) {
        SCOPED_TRACE(from);
        openSheet();
        settle(50);
        auto* sheet = find<ListEditorSheet>(QStringLiteral("Neue Liste"));
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_EQ(sheet->height(), 250);
        EXPECT_TRUE(free.contains(frameOf(sheet))) << "as it opens";
        auto* type = find<QComboBox>(QStringLiteral("Typ"));
        ASSERT_TRUE(type);
        type->setCurrentIndex(type->findText(QStringLiteral("Smart List")));
        settle(50);
        EXPECT_EQ(sheet->height(), 600);
        const QRect frame = frameOf(sheet);
        EXPECT_TRUE(free.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << " × " << frame.height()
                                          << ", free area " << free.width() << " × " << free.height();
        for (const char* name : {"Anlegen", "Abbrechen"}) {
            auto* button = find<QPushButton>(QString::fromUtf8(name));
            ASSERT_TRUE(button) << name;
            EXPECT_TRUE(free.contains(QRect(button->mapToGlobal(QPoint()), button->size()))) << name << " lies on the screen";
        }
        // Back to "Manuell": smaller again, and still on the free area.
        type->setCurrentIndex(type->findText(QStringLiteral("Manuell")));
        settle(50);
        EXPECT_TRUE(free.contains(frameOf(sheet))) << "shrunk again";
        click(QStringLiteral("Abbrechen"));
        settle(50);
        EXPECT_FALSE(find<ListEditorSheet>(QStringLiteral("Neue Liste")));
    };
    growAndLook("from the sidebar", [&] { click(QStringLiteral("Neue Liste")); });
    growAndLook("from the detail view", [&] {
        runtime.setSelectedRecordingID(ids[0]);
        settle(50);
        auto* view = window->detailView();
        ASSERT_TRUE(view && view->sections() && view->sections()->summaryInspector());
        Q_EMIT view->sections()->summaryInspector()->newListRequested();  // "Neue Liste …" of its lists card
    });
}

// Qt centres a sheet or a message box over its window by a frame it does not know yet: over a
// window lower than the sheet, near the free area's top, it gave the sheet's own area the top
// edge and its title bar lay above the screen, where a person cannot take it to move the sheet.
// (A late move back needs word from the desktop that its frame is drawn, which a busy one gave
// too late or not at all.) The place handed to the window manager already leaves the title bar
// its room, the parent's title bar as the desktop drew it.
TEST_F(WindowFrameTest, ASheetOrAlertOverALowWindowOpensWithItsTitleBarOnTheFreeArea) {
    const struct {
        const char* what;
        std::function<QWidget*(QWidget*)> open;
    } cases[] = {
        {"a sheet",
         [](QWidget* parent) {
             auto* sheet = new ui::kit::Sheet(parent, QStringLiteral("Aufnahmeeinstellungen"), QSize(420, 470));
             sheet->setAttribute(Qt::WA_DeleteOnClose);
             sheet->present();
             return static_cast<QWidget*>(sheet);
         }},
        {"an alert",
         [](QWidget* parent) {
             return static_cast<QWidget*>(ui::kit::showAlert(
                 parent, ui::kit::informationAlert(QStringLiteral("Medienimport"),
                                                   QStringLiteral("Die Datei „Kundengespräch Neuausrichtung 2026.m4a“ enthält keine Tonspur."))));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget parent;
        parent.setWindowTitle(QStringLiteral("Quillbergcast"));
        parent.resize(640, 90);
        parent.move(0, 0);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        if (testing_support::desktop()) {
            ASSERT_TRUE(testing_support::settledFrameOnDesktop(&parent));
        }
        settle(50);
        const QRect free = freeAreaOf(&parent);
        const int titleBar = ui::kit::windowFrame(&parent).top();
        QWidget* opened = c.open(&parent);
        ASSERT_TRUE(opened);
        EXPECT_GE(opened->geometry().top(), free.top() + titleBar) << "as handed to the window manager";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened));
        const QRect frame = frameOf(opened);
        ASSERT_FALSE(frame.isEmpty()) << "it is framed";
        EXPECT_TRUE(free.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << " × " << frame.height();
        opened->close();
        settle(50);
    }
}
