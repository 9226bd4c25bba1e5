// The window at its minimum size with a seeded library, compared with the project's reference
// picture by a tolerance on pixel differences. A failing comparison writes the new picture beside
// the test output; QBC_UPDATE_REFERENCE=1 writes it over the reference instead (see docs/main-window.md).

#include "seeded_library.h"

#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <ctime>

using namespace window_testing;

class ScreenshotTest : public WindowTest {};

TEST_F(ScreenshotTest, WindowMatchesTheReferencePicture) {
    // Dates as the reference shows them, whatever the machine's time zone.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "UTC");
    tzset();
    const auto restoreZone = qScopeGuard([&] {
        if (zone.isNull()) qunsetenv("TZ");
        else qputenv("TZ", zone);
        tzset();
    });
    QList<QUuid> ids;
    seedLibrary(*this, &ids);
    open();
    // A chosen recording, so that the detail column and the highlighted row are in the picture.
    runtime.setSelectedRecordingID(ids[0]);
    settle(50);
    window->resize(1200, 760);
    settle(50);
    const QImage picture = window->grab().toImage();
    shot(*window, QStringLiteral("main-window"));

    const QString reference = testing_support::sourcePath(QStringLiteral("docs/main-window.png"));
    const ui_testing::PictureComparison compared = ui_testing::compareWithReference(picture, reference, 0.02);
    using Outcome = ui_testing::PictureComparison::Outcome;
    if (compared.outcome == Outcome::referenceWritten) GTEST_SKIP() << "reference written to " << reference.toStdString();
    ASSERT_NE(compared.outcome, Outcome::missingReference) << "no reference picture at " << reference.toStdString();
    if (compared.outcome == Outcome::differs)
        FAIL() << compared.share * 100 << " % of the pixels differ; the new picture is " << compared.freshPicture.toStdString();
}

// Pictures of the other states, to look at (written only with QBC_SHOTS_DIR set).
TEST_F(ScreenshotTest, OtherStatesForLookingAt) {
    if (qEnvironmentVariableIsEmpty("QBC_SHOTS_DIR")) GTEST_SKIP() << "QBC_SHOTS_DIR not set";
    seedLibrary(*this);
    open();
    windowState().toggleSelectionMode();
    windowState().selectAllShown();
    settle(50);
    shot(*window, QStringLiteral("selection"));
    windowState().chooseList(records::RecordingListPayload::trashListID);
    settle(50);
    shot(*window, QStringLiteral("trash"));
    windowState().chooseView(ui::MainWindowState::View::notes);
    settle(50);
    shot(*window, QStringLiteral("notes"));
    windowState().chooseView(ui::MainWindowState::View::activities);
    settle(50);
    shot(*window, QStringLiteral("activities"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xe0));
    window.reset();
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark);
    open();
    windowState().chooseList(records::RecordingListPayload::allListID);
    settle(50);
    shot(*window, QStringLiteral("dark"));
    window.reset();
    QApplication::setPalette(before);
}
