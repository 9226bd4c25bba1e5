#include "ui/kit/sheet.h"

#include "ui/kit/layout_check.h"
#include "ui/kit/wheel_events.h"
#include "ui/kit/wrapping_check_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct SheetCase {
    Qt::Key key;
    bool defaultEnabled;
    int accepted;
    int rejected;
};

TEST(Sheet, ReturnPressesTheDefaultButtonAndEscapeCancels) {
    const SheetCase cases[] = {
        {Qt::Key_Return, true, 1, 0},
        {Qt::Key_Enter, true, 1, 0},
        {Qt::Key_Return, false, 0, 0},  // a disabled default button is not pressed by Return
        {Qt::Key_Escape, true, 0, 1},
    };
    for (const SheetCase& c : cases) {
        QMainWindow window;
        window.resize(600, 400);
        window.show();
        ui::kit::Sheet sheet(&window, QStringLiteral("Aufnahmeeinstellungen"), QSize(300, 200));
        auto* cancel = sheet.addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
        auto* done = sheet.addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
        sheet.setDefaultButton(done);
        done->setEnabled(c.defaultEnabled);
        cancel->setFocus();
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        QSignalSpy rejected(&sheet, &QDialog::rejected);
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.present();
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
        EXPECT_GE(sheet.width(), 300);
        QTest::keyClick(&sheet, c.key);
        EXPECT_EQ(accepted.count(), c.accepted) << int(c.key);
        EXPECT_EQ(rejected.count(), c.rejected) << int(c.key);
        EXPECT_EQ(finished.count(), c.accepted + c.rejected) << int(c.key);
    }
}

// A sheet opens with the focus on its first control that holds no value, or on its default
// button where a value control comes first; a spin box then takes the wheel only once the
// person gave it the focus, not with a focus the program gave it.
TEST(Sheet, OpensWithTheFocusOffItsValueControlsAndTheWheelWaitsForThePerson) {
    const struct {
        const char* what;
        bool fieldFirst;
        bool withDefault;
        const char* focused;
    } cases[] = {
        {"a field first", true, true, "Name"},
        {"a slider and a spin box first, with a default button", false, true, "Fertig"},
        {"a slider and a spin box first, without a default button", false, false, "Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMainWindow window;
        window.resize(700, 500);
        window.show();
        ui::kit::Sheet sheet(&window, QStringLiteral("Einstellungen"), QSize(400, 260));
        auto* field = new QLineEdit(&sheet);
        field->setAccessibleName(QStringLiteral("Name"));
        auto* slider = new QSlider(Qt::Horizontal, &sheet);
        slider->setAccessibleName(QStringLiteral("Lautstärke"));
        slider->setRange(0, 100);
        auto* spin = new QSpinBox(&sheet);
        spin->setAccessibleName(QStringLiteral("Minuten"));
        spin->setRange(0, 100);
        if (c.fieldFirst) sheet.contentLayout()->addWidget(field);
        sheet.contentLayout()->addWidget(slider);
        sheet.contentLayout()->addWidget(spin);
        if (!c.fieldFirst) sheet.contentLayout()->addWidget(field);
        if (!c.fieldFirst) {
            // The Tab chain follows the order of making; here the slider and the box come first.
            QWidget::setTabOrder(slider, spin);
            QWidget::setTabOrder(spin, field);
        }
        auto* done = sheet.addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
        if (c.withDefault) sheet.setDefaultButton(done);
        sheet.present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->accessibleName(), QString::fromUtf8(c.focused));

        // The program's focus is not the person's.
        spin->setFocus();
        ui_testing::turnWheel(spin, spin->rect().center(), 1);
        EXPECT_EQ(spin->value(), 0);
        slider->setFocus();
        ui_testing::turnWheel(slider, slider->rect().center(), 1);
        EXPECT_EQ(slider->value(), 0);
        // Tab into the box, a click on the slider: now the wheel turns them.
        spin->setFocus(Qt::TabFocusReason);
        ui_testing::turnWheel(spin, spin->rect().center(), 1);
        EXPECT_EQ(spin->value(), 1);
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(3, slider->height() / 2));
        const int clicked = slider->value();
        ui_testing::turnWheel(slider, slider->rect().center(), 1);
        EXPECT_GT(slider->value(), clicked);
        sheet.reject();
    }
}

TEST(Sheet, ButtonTextsAreShownLiterally) {
    ui::kit::Sheet sheet(nullptr, QStringLiteral("Liste"));
    auto* button = sheet.addButton(QStringLiteral("Kunden & Partner"), QDialogButtonBox::ActionRole);
    EXPECT_EQ(button->text(), QStringLiteral("Kunden && Partner"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Kunden & Partner"));
}

// A sheet of a fixed width whose texts wrap takes the height they need at that width, also when
// a text is added after it opened; nothing is cut below.
TEST(Sheet, TakesTheHeightItsWrappedTextsNeedAtItsWidth) {
    QMainWindow window;
    window.resize(900, 900);
    window.show();
    auto* sheet = new ui::kit::Sheet(&window, QStringLiteral("Modelle"));
    sheet->setFixedWidth(300);
    const QString longName = QStringLiteral("Parakeet v3 · Deutsch, feinabgestimmt auf Besprechungen (Primeline-Fine-Tune, lokal)");
    auto* first = new ui::kit::WrappingCheckBox(longName, sheet);
    sheet->contentLayout()->addWidget(first);
    sheet->addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    sheet->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->height() >= first->heightForWidth(first->width()); }, 2000)) << first->height();
    auto* second = new ui::kit::WrappingCheckBox(longName + QStringLiteral(" (zweite Fassung)"), sheet);
    sheet->contentLayout()->addWidget(second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->isVisible() && second->height() >= second->heightForWidth(second->width()); }, 2000))
        << second->height();
    QTest::qWait(20);
    const QStringList problems = ui_testing::layoutProblemTexts(sheet);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(sheet->width(), 300);
    sheet->close();
}

// A window manager may size a sheet lower than its texts need while it takes it (a busy one does
// so more than once): the sheet grows back, and no check box, one line or wrapped, is ever
// squeezed under the height of its text.
TEST(Sheet, ASheetMadeLowerByTheWindowSystemGrowsBackAndCutsNoCheckBox) {
    QMainWindow window;
    window.resize(900, 900);
    window.show();
    auto* sheet = new ui::kit::Sheet(&window, QStringLiteral("Aufnahmeeinstellungen"));
    sheet->setFixedWidth(420);
    QList<ui::kit::WrappingCheckBox*> boxes;
    for (const char* name : {"Whisper Large v3", "Whisper Large v3 Turbo", "Parakeet v3 · Deutsch, feinabgestimmt auf Besprechungen (lokal)",
                             "Whisper Small", "Whisper Medium (mehrsprachig)"}) {
        boxes << new ui::kit::WrappingCheckBox(QString::fromUtf8(name), sheet);
        sheet->contentLayout()->addWidget(boxes.last());
    }
    sheet->addButton(QStringLiteral("Fertig"), QDialogButtonBox::AcceptRole);
    sheet->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    for (const int height : {40, 120}) {
        SCOPED_TRACE(height);
        sheet->resize(sheet->width(), height);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        for (auto* box : boxes) {
            EXPECT_GE(box->height(), box->heightForWidth(box->width())) << box->text().toStdString();
            EXPECT_GE(box->height(), box->fontMetrics().height() + 2) << box->text().toStdString();
        }
    }
    sheet->close();
}

}  // namespace

// A sheet's least width holds its title and its content alike, from its showing on, also for
// content added after it was made: a window system that resizes it (a busy window manager did)
// cannot make it narrower than a field needs.
TEST(Sheet, ItsLeastWidthHoldsItsContentAsWellAsItsTitle) {
    QMainWindow window;
    window.resize(1000, 700);
    window.show();
    ui::kit::Sheet sheet(&window, QStringLiteral("Import"));
    auto* field = new QLineEdit(&sheet);
    field->setMinimumWidth(380);
    sheet.contentLayout()->addWidget(field);
    sheet.addButton(QStringLiteral("Weiter"), QDialogButtonBox::AcceptRole);
    sheet.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_GE(sheet.minimumWidth(), sheet.minimumSizeHint().width());
    sheet.resize(120, sheet.height());
    QCoreApplication::processEvents();
    EXPECT_GE(field->width(), 380);

    // Content that comes later widens the least width with it.
    auto* wider = new QLineEdit(&sheet);
    wider->setMinimumWidth(520);
    sheet.contentLayout()->addWidget(wider);
    QCoreApplication::sendPostedEvents(&sheet, QEvent::LayoutRequest);
    sheet.resize(120, sheet.height());
    QCoreApplication::processEvents();
    EXPECT_GE(wider->width(), 520);
    sheet.reject();
}
