// What a screen reader learns of the kit's controls: a picker's segments are radio buttons, checked
// while they are the choice and chosen by their press action; a label that names its value says
// the value too; a menu button opens its menu by either action and returns with it open.

#include "ui/kit/menu_button.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/views.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

TEST(KitAccessibility, PickerSegmentsAreRadioButtonsThatChooseWhenPressed) {
    QWidget window;
    auto* picker = new ui::kit::SegmentedPicker(QStringLiteral("Verbindungsart"),
                                                {{QStringLiteral("local"), QStringLiteral("Lokales Netz"), {}},
                                                 {QStringLiteral("relay"), QStringLiteral("Relay"), {}}},
                                                &window);
    picker->setSelected(QStringLiteral("local"));
    QStringList chosen;
    QObject::connect(picker, &ui::kit::SegmentedPicker::activated, [&](const QString& v) {
        chosen << v;
        picker->setSelected(v);
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* local = QAccessible::queryAccessibleInterface(picker->button(QStringLiteral("local")));
    QAccessibleInterface* relay = QAccessible::queryAccessibleInterface(picker->button(QStringLiteral("relay")));
    ASSERT_TRUE(local && relay);
    EXPECT_EQ(local->role(), QAccessible::RadioButton);
    EXPECT_EQ(local->text(QAccessible::Name), QStringLiteral("Lokales Netz"));
    EXPECT_TRUE(local->state().checkable);
    EXPECT_TRUE(local->state().checked);
    EXPECT_FALSE(relay->state().checked);
    ASSERT_TRUE(relay->actionInterface());
    EXPECT_TRUE(relay->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    relay->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(chosen, QStringList{QStringLiteral("relay")});
    EXPECT_TRUE(relay->state().checked);
    EXPECT_FALSE(local->state().checked);

    // A plain row of buttons marked the same way.
    auto* button = new QPushButton(QStringLiteral("Relay"), &window);
    button->setCheckable(true);
    ui::kit::markExclusiveChoice(button);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->role(), QAccessible::RadioButton);
}

TEST(KitAccessibility, ALabelNamedForItsValueSaysTheValue) {
    QLabel label;
    label.setAccessibleName(QStringLiteral("Speicherstatus"));
    ui::kit::setLabelValue(&label, QStringLiteral("Änderung …"), true);
    EXPECT_EQ(label.text(), QStringLiteral("Änderung …"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&label);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Speicherstatus"));
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("Änderung …"));
    ui::kit::setLabelValue(&label, QStringLiteral("Gespeichert"), true);
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("Gespeichert"));
}

// A screen reader's call comes back while the menu it opened is open, below the button; a menu of
// no name of its own is announced by the button's, and follows it when the button's changes. A
// menu the person closes leaves the button raised.
TEST(KitAccessibility, AMenuButtonsActionsReturnWithItsMenuOpen) {
    QWidget window;
    window.resize(400, 300);
    auto* button = new ui::kit::MenuButton(&window);
    button->setAccessibleName(QStringLiteral("Dokument teilen: Plan.pdf"));
    button->move(20, 20);
    auto* menu = new QMenu(button);
    menu->addAction(QStringLiteral("Kopieren"));
    button->setMenu(menu);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(iface && iface->actionInterface());
    EXPECT_EQ(iface->role(), QAccessible::ButtonMenu);
    EXPECT_TRUE(iface->state().hasPopup);
    const QStringList actions = iface->actionInterface()->actionNames();
    for (const QString& action : {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::pressAction()}) {
        ASSERT_TRUE(actions.contains(action)) << action.toStdString();
        iface->actionInterface()->doAction(action);
        ASSERT_TRUE(menu->isVisible()) << action.toStdString() << ": the call returns with the menu open";
        EXPECT_EQ(QApplication::activePopupWidget(), menu);
        EXPECT_EQ(menu->y(), button->mapToGlobal(QPoint(0, button->height())).y()) << "below the button";
        EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), QStringLiteral("Dokument teilen: Plan.pdf"));
        EXPECT_TRUE(button->isDown());
        menu->close();
        QTest::qWait(10);
        EXPECT_FALSE(button->isDown()) << action.toStdString();
    }
    button->setAccessibleName(QStringLiteral("Dokument teilen: Bericht.pdf"));
    iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), QStringLiteral("Dokument teilen: Bericht.pdf"));
    menu->close();
    // A menu named by its maker keeps its name.
    menu->setAccessibleName(QStringLiteral("Teilen"));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(menu)->text(QAccessible::Name), QStringLiteral("Teilen"));
    menu->close();
    // Disabled, the button offers neither action and opens nothing.
    button->setEnabled(false);
    EXPECT_FALSE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_FALSE(menu->isVisible());
}
