#include "ui/kit/alert.h"
#include "ui/kit/clock.h"
#include "ui/kit/disclosure_group.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/popover.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/views.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QAbstractButton* buttonNamed(QWidget* root, const QString& name) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name) return b;
    return nullptr;
}

TEST(Alert, OneBoxPerStateValueAndTheDestructiveButtonFirst) {
    QMainWindow window;
    window.resize(500, 400);
    window.show();
    ui::kit::AlertPresenter presenter(&window);
    int confirmed = 0;
    int cancelled = 0;
    auto confirmation = ui::kit::destructiveConfirmation(QStringLiteral("Aufnahme löschen?"), QStringLiteral("Das kann nicht rückgängig gemacht werden."),
                                                         QStringLiteral("Löschen"), [&] { ++confirmed; }, [&] { ++cancelled; });
    EXPECT_TRUE(presenter.present(confirmation));
    // A second change of the state value while the box is open opens no second box.
    EXPECT_FALSE(presenter.present(confirmation));
    EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 1);
    QMessageBox* box = presenter.box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Aufnahme löschen?"));
    EXPECT_EQ(box->buttonRole(buttonNamed(box, QStringLiteral("Löschen"))), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Abbrechen"));
    EXPECT_NE(box->defaultButton()->text(), QStringLiteral("Löschen"));  // Return never deletes
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(presenter.isOpen());

    // The confirming button's action may present the next alert at once.
    auto chained = ui::kit::destructiveConfirmation(QStringLiteral("Liste löschen?"), QString(), QStringLiteral("Löschen"), [&] {
        ++confirmed;
        EXPECT_TRUE(presenter.present(ui::kit::informationAlert(QStringLiteral("Fehler"), QStringLiteral("Nicht gelöscht."))));
    });
    ASSERT_TRUE(presenter.present(chained));
    buttonNamed(presenter.box(), QStringLiteral("Löschen"))->click();
    EXPECT_EQ(confirmed, 1);
    ASSERT_TRUE(presenter.isOpen());
    EXPECT_EQ(presenter.box()->accessibleName(), QStringLiteral("Fehler"));
    presenter.dismiss();
    EXPECT_FALSE(presenter.isOpen());
}

TEST(Popover, PlacementBelowAboveAndInsideTheScreen) {
    const QRect screen(0, 0, 1000, 800);
    struct Case {
        QRect anchor;
        QSize size;
        QPoint expected;
    } cases[] = {
        {QRect(100, 100, 80, 30), QSize(200, 150), QPoint(100, 134)},   // below, left-aligned
        {QRect(100, 700, 80, 30), QSize(200, 150), QPoint(100, 546)},   // no room below: above
        {QRect(900, 100, 80, 30), QSize(200, 150), QPoint(800, 134)},   // moved left into the screen
        {QRect(100, 300, 80, 30), QSize(200, 900), QPoint(100, 0)},     // taller than the screen
    };
    for (const Case& c : cases) EXPECT_EQ(ui::kit::Popover::placement(c.anchor, c.size, screen), c.expected) << c.anchor.y();
}

TEST(Popover, OpensAtItsAnchorAndClosesOnEscapeOrAClickOutside) {
    QWidget window;
    window.resize(600, 400);
    auto* anchor = new QPushButton(QStringLiteral("Tags"), &window);
    anchor->move(50, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ui::kit::Popover popover(anchor, QStringLiteral("Tags bearbeiten"));
    popover.contentLayout()->addWidget(new QLabel(QStringLiteral("Inhalt")));
    QSignalSpy closed(&popover, &ui::kit::Popover::closed);
    popover.present();
    ASSERT_TRUE(popover.isVisible());
    // Below the anchor, left edges together (within the frame's width).
    EXPECT_NEAR(popover.frameGeometry().x(), anchor->mapToGlobal(QPoint(0, 0)).x(), 4);
    EXPECT_GE(popover.frameGeometry().y(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    QTest::keyClick(&popover, Qt::Key_Escape);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(closed.count(), 1);

    popover.present();
    ASSERT_TRUE(popover.isVisible());
    // A press outside a popup closes it (Qt delivers it to the popup with an outside position).
    QTest::mouseClick(&popover, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(closed.count(), 2);
}

TEST(SegmentedPicker, ShowsTheCallersSelectionAndReportsClicks) {
    ui::kit::SegmentedPicker picker(QStringLiteral("Ansicht"), {{"list", "Liste", {}}, {"map", "Karte", {}}, {"rd", "R&D", {}}});
    QStringList reported;
    QObject::connect(&picker, &ui::kit::SegmentedPicker::activated, [&](const QString& v) { reported << v; });
    picker.setSelected(QStringLiteral("list"));
    EXPECT_TRUE(picker.button("list")->isChecked());
    picker.button("map")->click();
    EXPECT_EQ(reported, QStringList({"map"}));
    EXPECT_TRUE(picker.button("map")->isChecked());
    EXPECT_FALSE(picker.button("list")->isChecked());
    // An unknown value shows no choice at all.
    picker.setSelected(QStringLiteral("gone"));
    for (const char* v : {"list", "map", "rd"}) EXPECT_FALSE(picker.button(v)->isChecked()) << v;
    EXPECT_EQ(picker.button("rd")->text(), QStringLiteral("R&&D"));
}

TEST(DisclosureGroup, HeaderTogglesTheContent) {
    QWidget window;
    auto* group = new ui::kit::DisclosureGroup(QStringLiteral("Ansichten"), &window);
    group->contentLayout()->addWidget(new QLabel(QStringLiteral("Alle")));
    window.show();
    QSignalSpy toggled(group, &ui::kit::DisclosureGroup::toggled);
    EXPECT_TRUE(group->content()->isVisible());
    group->header()->click();
    EXPECT_FALSE(group->content()->isVisible());
    EXPECT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    group->setExpanded(true);  // set from outside: no signal
    EXPECT_TRUE(group->content()->isVisible());
    EXPECT_EQ(toggled.count(), 1);
}

TEST(FlowLayout, WrapsItsItemsAtTheWidth) {
    // Five chips of 60 px with 6 px gaps, at widths that hold 5, 2, 1 and less than one.
    struct Case {
        int width;
        int lines;
    } cases[] = {{330, 1}, {140, 3}, {60, 5}, {30, 5}};
    for (const Case& c : cases) {
        QWidget host;
        auto* flow = new ui::kit::FlowLayout(&host, 6);
        std::vector<QWidget*> chips;
        for (int i = 0; i < 5; ++i) {
            auto* chip = new QWidget(&host);
            chip->setFixedSize(60, 20);
            flow->addWidget(chip);
            chips.push_back(chip);
        }
        EXPECT_EQ(flow->heightForWidth(c.width), c.lines * 20 + (c.lines - 1) * 6) << c.width;
        flow->setGeometry(QRect(0, 0, c.width, flow->heightForWidth(c.width)));
        QSet<int> rows;
        for (QWidget* chip : chips) {
            rows.insert(chip->geometry().y());
            EXPECT_LE(chip->geometry().right(), std::max(c.width, 60) - 1) << c.width;
        }
        EXPECT_EQ(rows.size(), c.lines) << c.width;
    }
}

TEST(StatusLine, ClearsItselfAfterItsTimeOnTheTestClock) {
    ui::kit::ScopedManualClock scoped;
    ui::kit::StatusLine line(QStringLiteral("Status"));
    line.showStatus(QStringLiteral("Gespeichert"), 2s);
    scoped.clock.advance(1900ms);
    EXPECT_EQ(line.text(), QStringLiteral("Gespeichert"));
    // A new text restarts the time.
    line.showStatus(QStringLiteral("Gespeichert"), 2s);
    scoped.clock.advance(1900ms);
    EXPECT_EQ(line.text(), QStringLiteral("Gespeichert"));
    scoped.clock.advance(100ms);
    EXPECT_TRUE(line.text().isEmpty());
    line.showStatus(QStringLiteral("Fehler"));
    scoped.clock.advance(1h);
    EXPECT_EQ(line.text(), QStringLiteral("Fehler"));
}

TEST(EmptyStateAndFormRow, NameThemselvesForScreenReaders) {
    ui::kit::EmptyStateView empty(QStringLiteral("tray"), QStringLiteral("Keine Aufnahmen"), QStringLiteral("Starte eine Aufnahme."));
    EXPECT_EQ(empty.accessibleName(), QStringLiteral("Keine Aufnahmen"));
    EXPECT_EQ(empty.text(), QStringLiteral("Starte eine Aufnahme."));
    auto* field = new QLabel;
    ui::kit::FormRow row(QStringLiteral("Titel"), field);
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Titel"));
    EXPECT_EQ(row.label()->buddy(), field);
}

}  // namespace
