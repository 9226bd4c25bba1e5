// Texts a person typed reach every control of the kit verbatim: no "&" is eaten as a shortcut
// marker and none becomes a shortcut.

#include "ui/kit/alert.h"
#include "ui/kit/disclosure_group.h"
#include "ui/kit/literal_text.h"
#include "ui/kit/literal_text_checks.h"
#include "ui/kit/search_field.h"
#include "ui/kit/segmented_picker.h"
#include "ui/kit/sheet.h"
#include "ui/kit/views.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using ui_testing::expectLiteral;
using ui_testing::literalTexts;
using ui_testing::shown;

TEST(LiteralTexts, EveryControlOfTheKitShowsTheTextItWasGiven) {
    // The rule the table relies on: an unescaped text would show otherwise.
    EXPECT_EQ(shown(QStringLiteral("R&D")), QStringLiteral("RD"));

    QMainWindow window;
    window.resize(400, 300);
    window.show();
    for (const QString& text : literalTexts) {
        ui::kit::Sheet sheet(&window, QStringLiteral("Blatt"));
        expectLiteral(sheet.addButton(text, QDialogButtonBox::AcceptRole)->text(), text, "sheet button");

        ui::kit::AlertContent content = ui::kit::destructiveConfirmation(QStringLiteral("Löschen?"), QString(), text, [] {});
        content.buttons.push_back({text + QStringLiteral(" 2"), ui::kit::AlertButton::Kind::Default, {}});
        QMessageBox* box = ui::kit::showAlert(&window, content);
        int checked = 0;
        for (QAbstractButton* b : box->buttons()) {
            if (b->accessibleName() == text || b->accessibleName() == text + QStringLiteral(" 2")) {
                expectLiteral(b->text(), b->accessibleName(), "alert button");
                ++checked;
            }
        }
        EXPECT_EQ(checked, 2);
        box->close();

        ui::kit::SegmentedPicker picker(QStringLiteral("Auswahl"), {{QStringLiteral("x"), text, QString()}});
        expectLiteral(picker.button(QStringLiteral("x"))->text(), text, "segmented picker");

        ui::kit::DisclosureGroup group(text);
        expectLiteral(group.header()->text(), text, "disclosure group header");

        ui::kit::FormRow row(text, new QLineEdit);
        expectLiteral(row.label()->text(), text, "form row label");
        EXPECT_EQ(row.field()->accessibleName(), text);

        // A line edit takes its text and prompt verbatim; the field must not change them.
        ui::kit::SearchField field(text);
        EXPECT_EQ(field.lineEdit()->placeholderText(), text);
        field.setText(text);
        EXPECT_EQ(field.text(), text);

        expectLiteral(ui::kit::literalControlText(text), text, "literalControlText");
    }
}

}  // namespace
