// How a window of its own opens: at the size it would like where the room holds its least size,
// else maximised, and shown at once.

#include "ui/kit/formats.h"
#include "ui/kit/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

}  // namespace

TEST(WindowPlacement, AWindowOpensAtItsSizeOrMaximisedWhereTheRoomCannotHoldItsLeast) {
    const QSize least(1200, 760);
    const struct {
        const char* what;
        QRect room;
        QSize wanted;
        ui::kit::Opening opening;
    } cases[] = {
        {"room to spare", {0, 0, 1900, 1000}, {1500, 850}, {{1500, 850}, false}},
        {"wanted larger than the room: the room", {0, 0, 1600, 900}, {1800, 1000}, {{1600, 900}, false}},
        {"wanted smaller than the least: the least", {0, 0, 1600, 900}, {800, 500}, {{1200, 760}, false}},
        {"a notebook's room less its frame: maximised", {0, 40, 1184, 712}, {1200, 760}, {{1184, 712}, true}},
        {"lower than the least only", {0, 0, 1350, 720}, {1300, 700}, {{1350, 720}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ui::kit::Opening o = ui::kit::openingIn(c.room, c.wanted, least);
        EXPECT_EQ(o.size, c.opening.size);
        EXPECT_EQ(o.maximised, c.opening.maximised);
    }
}

// Offscreen there is no frame: the room is the free area, and a window too large for it is
// maximised into it at once, its least size the area's.
TEST(WindowPlacement, AWindowLargerThanTheScreenIsShownAtOnceOnItsArea) {
    const QRect screen = area();
    QWidget window(nullptr, Qt::Window);
    ui::kit::showFitted(&window, screen.size() + QSize(300, 200), screen.size() + QSize(100, 100));
    EXPECT_TRUE(window.isVisible()) << "shown at once, before any event";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
    EXPECT_EQ(window.minimumSize(), screen.size());
}

TEST(CountNoun, TheSingularForExactlyOne) {
    const struct {
        qint64 count;
        const char* noun;
    } cases[] = {{0, "Aufnahmen"}, {1, "Aufnahme"}, {2, "Aufnahmen"}, {-1, "Aufnahmen"}, {1000, "Aufnahmen"}};
    for (const auto& c : cases)
        EXPECT_EQ(ui::kit::countNoun(c.count, QStringLiteral("Aufnahme"), QStringLiteral("Aufnahmen")), QString::fromUtf8(c.noun)) << c.count;
}
