/*
 * Drives the kit's alert presenter, segmented picker, disclosure group, flow layout and labelled
 * views as a screen would, then reads back what a user or a screen reader would meet. Buttons are
 * found by accessible name, so the names are tested along with the behaviour. Callbacks and
 * signals run synchronously inside the click or key press, which is why results are checked on the
 * very next line without an event loop.
 */
#include "ui/kit/alert.h"
#include "ui/kit/disclosure_group.h"
#include "ui/kit/flow_layout.h"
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

namespace {

// Searches by accessible name, not by visible text, and returns the first match. The result is
// null when nothing carries the name, so a renamed button surfaces at the caller.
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
    // The return value tells whether a box was opened: true here, false for the repeated call
    // while the first box is still up.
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
    // Escape presses the escape button, so it runs the cancel action once and closes the box.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(confirmed, 0);
    EXPECT_FALSE(presenter.isOpen());

    // The confirming button's action may present the next alert at once.
    auto chained = ui::kit::destructiveConfirmation(QStringLiteral("Liste löschen?"), QString(), QStringLiteral("Löschen"), [&] {
        // This runs inside the click on the first box. The inner call expects true, so the
        // presenter must have let go of the closing box before it runs the action; otherwise the
        // new alert would be refused as a second box.
        ++confirmed;
        EXPECT_TRUE(presenter.present(ui::kit::informationAlert(QStringLiteral("Fehler"), QStringLiteral("Nicht gelöscht."))));
    });
    ASSERT_TRUE(presenter.present(chained));
    buttonNamed(presenter.box(), QStringLiteral("Löschen"))->click();
    // Still one in total, because the first alert was cancelled and raised only the other counter.
    EXPECT_EQ(confirmed, 1);
    ASSERT_TRUE(presenter.isOpen());
    EXPECT_EQ(presenter.box()->accessibleName(), QStringLiteral("Fehler"));
    presenter.dismiss();
    EXPECT_FALSE(presenter.isOpen());
}

TEST(SegmentedPicker, ShowsTheCallersSelectionAndReportsClicks) {
    ui::kit::SegmentedPicker picker(QStringLiteral("Ansicht"), {{"list", "Liste", {}}, {"map", "Karte", {}}, {"rd", "R&D", {}}});
    QStringList reported;
    QObject::connect(&picker, &ui::kit::SegmentedPicker::activated, [&](const QString& v) { reported << v; });
    picker.setSelected(QStringLiteral("list"));
    EXPECT_TRUE(picker.button("list")->isChecked());
    // The click both moves the check mark and reports the value. The earlier call that selected
    // "list" ran with the handler already connected, yet the log holds just "map": a selection set
    // by the caller is not reported.
    picker.button("map")->click();
    EXPECT_EQ(reported, QStringList({"map"}));
    EXPECT_TRUE(picker.button("map")->isChecked());
    EXPECT_FALSE(picker.button("list")->isChecked());
    // An unknown value shows no choice at all.
    picker.setSelected(QStringLiteral("gone"));
    for (const char* v : {"list", "map", "rd"}) EXPECT_FALSE(picker.button(v)->isChecked()) << v;
    // Qt takes a single ampersand in button text as the mark of a shortcut letter, so "R&D" has to
    // be stored with it doubled to show as written.
    EXPECT_EQ(picker.button("rd")->text(), QStringLiteral("R&&D"));
}

TEST(DisclosureGroup, HeaderTogglesTheContent) {
    QWidget window;
    auto* group = new ui::kit::DisclosureGroup(QStringLiteral("Ansichten"), &window);
    group->contentLayout()->addWidget(new QLabel(QStringLiteral("Alle")));
    // The window has to be shown first: a child of a hidden window is never visible, and the
    // checks on the content below would fail.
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
        // Five chips need 5 * 60 + 4 * 6 = 324 px, so 330 holds one line. At 140 two chips take
        // 126 and a third would need 192, giving rows of 2, 2 and 1.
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
        // The height is the chip rows plus the gaps between them: three lines give 3 * 20 + 2 * 6
        // = 72.
        EXPECT_EQ(flow->heightForWidth(c.width), c.lines * 20 + (c.lines - 1) * 6) << c.width;
        flow->setGeometry(QRect(0, 0, c.width, flow->heightForWidth(c.width)));
        QSet<int> rows;
        for (QWidget* chip : chips) {
            rows.insert(chip->geometry().y());
            // QRect::right() is the last pixel inside, hence the minus one. At width 30 a fixed
            // chip of 60 cannot shrink, so it may stick out to its own width.
            EXPECT_LE(chip->geometry().right(), std::max(c.width, 60) - 1) << c.width;
        }
        EXPECT_EQ(rows.size(), c.lines) << c.width;
    }
}

TEST(EmptyStateAndFormRow, NameThemselvesForScreenReaders) {
    ui::kit::EmptyStateView empty(QStringLiteral("tray"), QStringLiteral("Keine Aufnahmen"), QStringLiteral("Starte eine Aufnahme."));
    EXPECT_EQ(empty.accessibleName(), QStringLiteral("Keine Aufnahmen"));
    EXPECT_EQ(empty.text(), QStringLiteral("Starte eine Aufnahme."));
    auto* field = new QLabel;
    ui::kit::FormRow row(QStringLiteral("Titel"), field);
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Titel"));
    // The buddy link ties the caption to its field, so a shortcut letter in the caption would move
    // the focus there.
    EXPECT_EQ(row.label()->buddy(), field);
}

}  // namespace
