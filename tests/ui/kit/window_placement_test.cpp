// Where a window of its own opens, on the test screen: over its anchor, never past the screen's
// available area, and a window larger than the area made to fit it.

#include "ui/kit/formats.h"
#include "ui/kit/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Shows `window` centred over `anchor` (over the free area without one) as the settings window
// opens for the first time.
void showCentredOver(QWidget* window, const QWidget* anchor) {
    ui::kit::showInFreeArea(window, [&](const QRect& room) {
        return ui::kit::centredOver(anchor, window->size(), room, window->minimumSize());
    });
}

}  // namespace

TEST(WindowPlacement, CentredOverTheAnchorAndKeptOnTheScreen) {
    const QRect screen = area();
    QWidget anchor;
    anchor.setGeometry(screen.left() + 40, screen.top() + 30, screen.width() / 2, screen.height() / 2);
    anchor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&anchor));
    struct Case {
        const char* what;
        QPoint anchorAt;
        QSize size;
    } cases[] = {
        {"fits over the anchor", anchor.pos(), QSize(screen.width() / 4, screen.height() / 4)},
        {"anchor at the right edge", QPoint(screen.right() - screen.width() / 4, screen.top() + 30), QSize(screen.width() / 2, screen.height() / 3)},
        {"anchor at the bottom", QPoint(screen.left() + 10, screen.bottom() - 40), QSize(screen.width() / 3, screen.height() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        anchor.move(c.anchorAt);
        QWidget window(nullptr, Qt::Window);
        window.resize(c.size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        showCentredOver(&window, &anchor);
        EXPECT_TRUE(screen.contains(window.frameGeometry())) << "the window stays inside the screen's available area";
        QRect wanted(QPoint(0, 0), window.frameGeometry().size());
        wanted.moveCenter(anchor.frameGeometry().center());
        if (screen.contains(wanted)) { EXPECT_LE((window.frameGeometry().center() - anchor.frameGeometry().center()).manhattanLength(), 4); }
    }
}

TEST(WindowPlacement, AWindowLargerThanTheScreenTakesItsArea) {
    const QRect screen = area();
    QWidget window(nullptr, Qt::Window);
    window.resize(screen.width() + 300, screen.height() + 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    showCentredOver(&window, nullptr);
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
    EXPECT_LE(window.frameGeometry().width(), screen.width());
}

TEST(CountNoun, TheSingularForExactlyOne) {
    const struct {
        qint64 count;
        const char* noun;
    } cases[] = {{0, "Aufnahmen"}, {1, "Aufnahme"}, {2, "Aufnahmen"}, {-1, "Aufnahmen"}, {1000, "Aufnahmen"}};
    for (const auto& c : cases)
        EXPECT_EQ(ui::kit::countNoun(c.count, QStringLiteral("Aufnahme"), QStringLiteral("Aufnahmen")), QString::fromUtf8(c.noun)) << c.count;
}
