// The one test main: every test program runs with its XDG folders in a fresh temporary folder,
// so no test touches the user's files, and with a QCoreApplication for the event loop.

#include "common/memory_keychain.h"
#include "common/testing.h"
#include "platform/async.h"
#include "platform/broken_pipes.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // As in the program: the servers the tests run in this process survive a peer that has gone.
    platform::ignoreBrokenPipes();
    QTemporaryDir root(testing_support::temporaryRootTemplate());
    if (!root.isValid()) return 2;
    testing_support::useTemporaryHome(root.path());
    if (!testing_support::useTestFonts(root.path())) return 2;

    // Tests never reach the user's desktop keychain.
    testing_support::useInMemoryKeychain();

    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // Work a test left on the pool (an analysis still reading a file) ends before the statics
    // it uses are destroyed.
    platform::workPool()->waitForDone();
    // A test may have pointed the shared settings at a file of its own temporary folder, long
    // gone by now; left so, they would write that file again when the statics go, after the
    // root folder was removed. A fresh, unwritten instance inside the root writes nothing.
    platform::Settings::useFile(root.path() + QStringLiteral("/settings-at-exit.ini"));
    return status;
}
