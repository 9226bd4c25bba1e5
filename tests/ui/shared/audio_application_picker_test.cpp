// The application picker offers one row per application, named as the application names itself,
// and reports the instance that was clicked.

#include "ui/kit/layout_check.h"
#include "ui/kit/literal_text_checks.h"
#include "ui/shared/audio_application_picker.h"

#include <QAction>
#include <QKeySequence>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using capture::AudioCaptureApplication;

namespace {

using ui_testing::expectLiteral;
using ui_testing::literalTexts;
using ui_testing::shown;

AudioCaptureApplication app(const QString& bundle, qint32 pid, const QString& name) {
    AudioCaptureApplication a;
    a.bundleIdentifier = bundle;
    a.processIdentifier = pid;
    a.name = name;
    return a;
}

TEST(AudioApplicationPicker, OneRowPerInstanceInTheCallersOrderAndTheClickedOneReported) {
    ui::shared::AudioApplicationPicker picker;
    picker.resize(420, 520);
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    EXPECT_EQ(picker.accessibleName(), QStringLiteral("App-Audio auswählen"));
    // An empty list: the title, the refresh button and no rows.
    ASSERT_NE(picker.refreshButton(), nullptr);
    EXPECT_EQ(picker.refreshButton()->text(), QStringLiteral("Aktualisieren"));
    EXPECT_TRUE(picker.findChildren<QPushButton*>().size() == 1);

    QSignalSpy refreshes(&picker, &ui::shared::AudioApplicationPicker::refreshRequested);
    QTest::mouseClick(picker.refreshButton(), Qt::LeftButton);
    EXPECT_EQ(refreshes.size(), 1);

    // Two instances of one application: two rows of the same name, each its own instance.
    picker.setApplications({app(QStringLiteral("org.videolan.vlc"), 41, QStringLiteral("VLC")),
                            app(QStringLiteral("firefox"), 7, QStringLiteral("Firefox")),
                            app(QStringLiteral("org.videolan.vlc"), 42, QStringLiteral("VLC"))});
    QList<AudioCaptureApplication> chosen;
    QObject::connect(&picker, &ui::shared::AudioApplicationPicker::selected, [&](const AudioCaptureApplication& a) { chosen << a; });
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
    ui::shared::AudioApplicationPicker picker;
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

// The applications' own names, typed by whoever made them, show verbatim in their rows: no "&" is
// eaten as a shortcut marker and none becomes a shortcut.
TEST(AudioApplicationPicker, ARowShowsTheApplicationsNameAsItIs) {
    for (const QString& text : literalTexts) {
        ui::shared::AudioApplicationPicker apps;
        const AudioCaptureApplication named = app(QStringLiteral("org.example"), 9, text);
        apps.setApplications({named});
        ASSERT_NE(apps.row(named.id()), nullptr);
        expectLiteral(apps.row(named.id())->text(), text, "application row");
        EXPECT_EQ(apps.row(named.id())->accessibleName(), text);
    }
}

}  // namespace
