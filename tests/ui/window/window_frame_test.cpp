// The main window as the program shows it, with the desktop's frame (title bar and borders): the
// whole frame lies on the screen's free area when the window first opens and when it comes back
// with a place and size saved on a larger screen. Offscreen there is no frame; on the test
// desktops (tests/common/test_desktop.h) openbox draws one, and the X server says where it is.

#include "seeded_library.h"

#include "common/test_desktop.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/window_placement.h"
#include "ui/window/window_size.h"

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
