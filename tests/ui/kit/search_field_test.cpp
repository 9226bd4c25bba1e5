// The search field shows the caller's text and reports each change once.

#include "ui/kit/layout_check.h"
#include "ui/kit/search_field.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Follows one field through typing, deleting and clearing. The spy's counts build on each other,
// so a key click added in between shifts the later numbers.
TEST(SearchField, ThePromptAsPassedAndTheClearButtonOnlyWhileThereIsText) {
    ui::kit::SearchField field(QStringLiteral("Chat durchsuchen"));
    field.resize(320, 42);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Chat durchsuchen"));
    EXPECT_EQ(field.lineEdit()->accessibleName(), QStringLiteral("Chat durchsuchen"));
    EXPECT_EQ(field.clearButton()->accessibleName(), QStringLiteral("Suche löschen"));
    EXPECT_GE(field.height(), 42);
    // A child of a hidden widget is never visible, so this check says something only because the
    // field itself is already shown.
    EXPECT_FALSE(field.clearButton()->isVisible());

    QSignalSpy changes(&field, &ui::kit::SearchField::textChanged);
    field.lineEdit()->setFocus();
    QTest::keyClick(field.lineEdit(), Qt::Key_A);
    EXPECT_TRUE(field.clearButton()->isVisible()) << "shown from the first character";
    QTest::keyClick(field.lineEdit(), Qt::Key_B);
    // Return submits nothing: no change beyond the typing.
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    // Two letters make two reports, "a" and "ab". The assertion stops the test here if one is
    // lacking, since the next line reads the second entry.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("ab"));

    // Deleting the characters hides the button as the clear button does.
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    // The text goes from "ab" to "a" to empty, which adds two reports to the earlier two.
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(field.clearButton()->isVisible());
    EXPECT_EQ(changes.size(), 4);

    // The clear button: one ordinary change to "" and the button is gone.
    QTest::keyClicks(field.lineEdit(), QStringLiteral("xy"));
    // Drops the reports of typing "xy", so the click's own report is the first entry.
    changes.clear();
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    ASSERT_EQ(changes.size(), 1);
    // A null QString compares equal to an empty one, so either passes.
    EXPECT_EQ(changes.at(0).at(0).toString(), QString());
    EXPECT_EQ(field.text(), QString());
    EXPECT_FALSE(field.clearButton()->isVisible());
    QTest::keyClicks(field.lineEdit(), QStringLiteral("Budget"));
    // The picture is written only when the environment variable names a directory; an ordinary run
    // leaves no file behind.
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) field.grab().save(dir + QStringLiteral("/search-field.png"));
}

TEST(SearchField, TheCallersTextIsShownAndAnUnchangedTextReportsNothing) {
    ui::kit::SearchField field(QStringLiteral("Aufgaben durchsuchen"));
    field.show();
    // Attached before the first setText, so a change made by the program is counted like a typed
    // one: one report for the first call, none for the second.
    QSignalSpy changes(&field, &ui::kit::SearchField::textChanged);
    field.setText(QStringLiteral("Budget"));
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Budget"));
    EXPECT_TRUE(field.clearButton()->isVisible());
    field.setText(QStringLiteral("Budget"));
    EXPECT_EQ(changes.size(), 1);
}

// Both the field and a window action want Escape. Qt offers a key to the focused widget before it
// triggers a shortcut, so the field can keep it while it holds text.
TEST(SearchField, EscapeClearsTheTextFirstAndThenGoesToTheWindow) {
    QWidget window;
    window.resize(320, 60);
    auto* field = new ui::kit::SearchField(QStringLiteral("Aufnahmen durchsuchen"), &window);
    int windowEscapes = 0;
    auto* cancel = new QAction(&window);
    cancel->setShortcut(Qt::Key_Escape);
    QObject::connect(cancel, &QAction::triggered, [&] { ++windowEscapes; });
    window.addAction(cancel);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A shortcut of the window fires only while that window is active.
    window.activateWindow();
    field->lineEdit()->setFocus();
    QSignalSpy changes(field, &ui::kit::SearchField::textChanged);
    QTest::keyClicks(field->lineEdit(), QStringLiteral("Budget"));
    // Six letters made six reports; without them the single entry below belongs to the first
    // Escape.
    changes.clear();
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(field->text(), QString());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(windowEscapes, 0) << "the text goes first";
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, 1) << "an empty field lets Escape through";
    // Still the one report from before: Escape in an empty field changes no text.
    EXPECT_EQ(changes.size(), 1);
    // The magnifying glass has a name for screen readers too.
    EXPECT_FALSE(field->findChild<QLabel*>()->accessibleName().isEmpty());
}

}  // namespace
