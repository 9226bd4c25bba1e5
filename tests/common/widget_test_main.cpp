// The main of the test programs with widgets (rendered Markdown, the editor): widgets need a
// QApplication, and the diagram engine of rendered Markdown wants its scheme and shared GL
// contexts before that object exists. It takes the place of the shared main.

#include "common/testing.h"
#include "markdown/application_setup.h"
#include "platform/async.h"
#include "platform/settings.h"
#include "platform/interface_language.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/qbc-test-XXXXXX"));
    if (!root.isValid()) return 2;
    testing_support::useTemporaryHome(root.path());
    if (!testing_support::useTestFonts(root.path())) return 2;
    // Without a display (CI, test discovery) the widgets draw offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox refuses to start as root (CI runs the tests so); only then is it off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    ::testing::InitGoogleTest(&argc, argv);
    markdown::prepareApplication();
#ifdef QBC_TEST_SCREENS
    // The main window's tests draw on the screens people have, not on the offscreen platform's
    // own small one: the first is a desktop's, the others a laptop's with its panel, a notebook's
    // and one smaller than the window likes (tests/common/test_screens.json).
    QByteArray platform = QByteArrayLiteral("offscreen:configfile=" QBC_TEST_SCREENS);
    std::vector<char*> args(argv, argv + argc);
    char platformFlag[] = "-platform";
    if (qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen"))) {
        args.push_back(platformFlag);
        args.push_back(platform.data());
    }
    int count = int(args.size());
    args.push_back(nullptr);
    QApplication app(count, args.data());
#else
    QApplication app(argc, argv);
#endif
    // The program's language, so screens and pictures show what the program shows.
    platform::language::applyInterfaceLanguage();
    const int status = RUN_ALL_TESTS();
    // Work a test left on the pool ends before the application and the statics go.
    platform::workPool()->waitForDone();
    // A test may have pointed the shared settings at a file of its own temporary folder, long
    // gone by now; left so, they would write that file again when the statics go, after the
    // root folder was removed. A fresh, unwritten instance inside the root writes nothing.
    platform::Settings::useFile(root.path() + QStringLiteral("/settings-at-exit.ini"));
    return status;
}
