// The search field shows the caller's text and reports each change once; the application picker
// offers one row per application and reports the instance that was clicked.

#include "ui/kit/audio_application_picker.h"
#include "ui/kit/layout_check.h"
#include "ui/kit/search_field.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

TEST(SearchField, ThePromptAsPassedAndTheClearButtonOnlyWhileThereIsText) {
    ui::kit::SearchField field(QStringLiteral("Chat durchsuchen"));
    field.resize(320, 42);
    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    EXPECT_EQ(field.lineEdit()->placeholderText(), QStringLiteral("Chat durchsuchen"));
    EXPECT_EQ(field.lineEdit()->accessibleName(), QStringLiteral("Chat durchsuchen"));
    EXPECT_EQ(field.clearButton()->accessibleName(), QStringLiteral("Suche löschen"));
    EXPECT_GE(field.height(), 42);
    EXPECT_FALSE(field.clearButton()->isVisible());

    QSignalSpy changes(&field, &ui::kit::SearchField::textChanged);
    field.lineEdit()->setFocus();
    QTest::keyClick(field.lineEdit(), Qt::Key_A);
    EXPECT_TRUE(field.clearButton()->isVisible()) << "shown from the first character";
    QTest::keyClick(field.lineEdit(), Qt::Key_B);
    // Return submits nothing: no change beyond the typing.
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes.at(1).at(0).toString(), QStringLiteral("ab"));

    // Deleting the characters hides the button as the clear button does.
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(field.clearButton()->isVisible());
    EXPECT_EQ(changes.size(), 4);

    // The clear button: one ordinary change to "" and the button is gone.
    QTest::keyClicks(field.lineEdit(), QStringLiteral("xy"));
    changes.clear();
    QTest::mouseClick(field.clearButton(), Qt::LeftButton);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QString());
    EXPECT_EQ(field.text(), QString());
    EXPECT_FALSE(field.clearButton()->isVisible());
    QTest::keyClicks(field.lineEdit(), QStringLiteral("Budget"));
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) field.grab().save(dir + QStringLiteral("/search-field.png"));
}

TEST(SearchField, TheCallersTextIsShownAndAnUnchangedTextReportsNothing) {
    ui::kit::SearchField field(QStringLiteral("Aufgaben durchsuchen"));
    field.show();
    QSignalSpy changes(&field, &ui::kit::SearchField::textChanged);
    field.setText(QStringLiteral("Budget"));
    EXPECT_EQ(field.lineEdit()->text(), QStringLiteral("Budget"));
    EXPECT_TRUE(field.clearButton()->isVisible());
    field.setText(QStringLiteral("Budget"));
    EXPECT_EQ(changes.size(), 1);
}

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
    window.activateWindow();
    field->lineEdit()->setFocus();
    QSignalSpy changes(field, &ui::kit::SearchField::textChanged);
    QTest::keyClicks(field->lineEdit(), QStringLiteral("Budget"));
    changes.clear();
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(field->text(), QString());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(windowEscapes, 0) << "the text goes first";
    QTest::keyClick(field->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, 1) << "an empty field lets Escape through";
    EXPECT_EQ(changes.size(), 1);
    // The magnifying glass has a name for screen readers too.
    EXPECT_FALSE(field->findChild<QLabel*>()->accessibleName().isEmpty());
}

AudioCaptureApplication app(const QString& bundle, qint32 pid, const QString& name) {
    AudioCaptureApplication a;
    a.bundleIdentifier = bundle;
    a.processIdentifier = pid;
    a.name = name;
    return a;
}

TEST(AudioApplicationPicker, OneRowPerInstanceInTheCallersOrderAndTheClickedOneReported) {
    ui::kit::AudioApplicationPicker picker;
    picker.resize(420, 520);
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    EXPECT_EQ(picker.accessibleName(), QStringLiteral("App-Audio auswählen"));
    // An empty list: the title, the refresh button and no rows.
    ASSERT_NE(picker.refreshButton(), nullptr);
    EXPECT_EQ(picker.refreshButton()->text(), QStringLiteral("Aktualisieren"));
    EXPECT_TRUE(picker.findChildren<QPushButton*>().size() == 1);

    QSignalSpy refreshes(&picker, &ui::kit::AudioApplicationPicker::refreshRequested);
    QTest::mouseClick(picker.refreshButton(), Qt::LeftButton);
    EXPECT_EQ(refreshes.size(), 1);

    // Two instances of one application: two rows of the same name, each its own instance.
    picker.setApplications({app(QStringLiteral("org.videolan.vlc"), 41, QStringLiteral("VLC")),
                            app(QStringLiteral("firefox"), 7, QStringLiteral("Firefox")),
                            app(QStringLiteral("org.videolan.vlc"), 42, QStringLiteral("VLC"))});
    QList<AudioCaptureApplication> chosen;
    QObject::connect(&picker, &ui::kit::AudioApplicationPicker::selected, [&](const AudioCaptureApplication& a) { chosen << a; });
    QPushButton* second = picker.row(QStringLiteral("org.videolan.vlc:42"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->accessibleName(), QStringLiteral("VLC"));
    // A click anywhere in the row counts, also far right of the name.
    QTest::qWait(10);
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(second->width() - 10, second->height() / 2));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].processIdentifier, 42);
    EXPECT_TRUE(picker.isVisible()) << "the picker never closes itself";

    // The caller's order, unsorted.
    QStringList order;
    for (QPushButton* b : picker.findChildren<QPushButton*>())
        if (b != picker.refreshButton()) order << b->accessibleName();
    EXPECT_EQ(order, (QStringList{QStringLiteral("VLC"), QStringLiteral("Firefox"), QStringLiteral("VLC")}));
    EXPECT_LT(picker.row(QStringLiteral("org.videolan.vlc:41"))->y(), picker.row(QStringLiteral("firefox:7"))->y());
    // A picture to look at (only with QBC_SHOTS_DIR set).
    if (const QString dir = qEnvironmentVariable("QBC_SHOTS_DIR"); !dir.isEmpty()) picker.grab().save(dir + QStringLiteral("/application-picker.png"));

    // A new list replaces the rows.
    picker.setApplications({app(QStringLiteral("firefox"), 7, QStringLiteral("Firefox"))});
    EXPECT_EQ(picker.row(QStringLiteral("org.videolan.vlc:42")), nullptr);
    EXPECT_NE(picker.row(QStringLiteral("firefox:7")), nullptr);
}

// A name longer than the picker is wide takes more lines in its row: the list never scrolls
// sideways and nothing is cut.
TEST(AudioApplicationPicker, ALongApplicationNameWrapsInItsRow) {
    ui::kit::AudioApplicationPicker picker;
    picker.resize(300, 400);
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    const QString longName = QStringLiteral("Videokonferenz – Besprechungsraum 3 (Geschäftsführung und Bereichsleitungen)");
    picker.setApplications({app(QStringLiteral("meet"), 1, longName), app(QStringLiteral("radio"), 2, QStringLiteral("Radio"))});
    QPushButton* row = picker.row(QStringLiteral("meet:1"));
    ASSERT_NE(row, nullptr);
    // The rows are laid out once the picker's layout has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->height() >= row->heightForWidth(row->width()) && row->width() > 0; }, 2000));
    QTest::qWait(20);
    const QStringList problems = ui_testing::layoutProblemTexts(&picker);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(row->accessibleName(), longName);
    EXPECT_GT(row->height(), picker.row(QStringLiteral("radio:2"))->height()) << "the long name takes a second line";
    EXPECT_LE(row->width(), 300);
}

}  // namespace
