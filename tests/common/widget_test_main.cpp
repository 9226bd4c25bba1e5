// The main of the test programs with widgets (rendered Markdown, the editor): widgets need a
// QApplication, and the diagram engine of rendered Markdown wants its scheme and shared GL
// contexts before that object exists. It takes the place of the shared main.

#include "common/test_desktop.h"
#include "common/testing.h"
#include "markdown/application_setup.h"
#include "platform/async.h"
#include "platform/broken_pipes.h"
#include "platform/settings.h"
#include "platform/interface_language.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Every test of the program is skipped with the reason the desktop it asked for could not start.
class SkipWithoutDesktop : public ::testing::Environment {
public:
    explicit SkipWithoutDesktop(QString reason) : m_reason(std::move(reason)) {}
    void SetUp() override { GTEST_SKIP() << "no test desktop: " << m_reason.toStdString(); }

private:
    QString m_reason;
};

}  // namespace

int main(int argc, char** argv) {
    // As in the program: the servers the tests run in this process survive a peer that has gone.
    platform::ignoreBrokenPipes();
    QTemporaryDir root(testing_support::temporaryRootTemplate());
    if (!root.isValid()) return 2;
    testing_support::useTemporaryHome(root.path());
    if (!testing_support::useTestFonts(root.path())) return 2;
    // A real desktop when QBC_TEST_DESKTOP asks for one (not while the tests are only listed);
    // else, without a display (CI, test discovery), the widgets draw offscreen.
    std::optional<QString> noDesktop;
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    if (const QString wanted = qEnvironmentVariable("QBC_TEST_DESKTOP"); !wanted.isEmpty() && !listing) {
        noDesktop = testing_support::startTestDesktop(wanted, root.path());
        qputenv("QT_QPA_PLATFORM", noDesktop ? "offscreen" : "xcb");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox refuses to start as root (CI runs the tests so); only then is it off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    ::testing::InitGoogleTest(&argc, argv);
    if (noDesktop) ::testing::AddGlobalTestEnvironment(new SkipWithoutDesktop(*noDesktop));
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
    auto app = std::make_unique<QApplication>(count, args.data());
#else
    auto app = std::make_unique<QApplication>(argc, argv);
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
    // The desktop's programs stop once the application has let go of its display.
    app.reset();
    testing_support::stopTestDesktop();
    return status;
}
