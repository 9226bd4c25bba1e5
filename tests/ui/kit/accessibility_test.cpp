// What a screen reader learns of the kit's controls: a picker's segments are radio buttons, checked
// while they are the choice and chosen by their press action; a label that names its value says
// the value too.

#include "ui/kit/segmented_picker.h"
#include "ui/kit/views.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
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
