#include "app/alert_box.h"
#include "app/main_window_link.h"
#include "app/restart.h"
#include "app/startup.h"
#include "app/startup_marks.h"
#include "markdown/application_setup.h"
#include "platform/async.h"
#include "platform/broken_pipes.h"
#include "platform/interface_language.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "ui/kit/symbols.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    app::startup::beginMarks();
    // A peer that leaves in the middle of an answer fails that answer, never the program; before
    // any thread or socket exists.
    platform::ignoreBrokenPipes();
    // How this process was started, before anything takes options from it or changes it: a
    // restore started from the settings starts the program again the same way.
    const app::StartCommand start = app::StartCommand::of(argc, argv);
    // The diagram engine of rendered Markdown needs its scheme and shared GL contexts first.
    markdown::prepareApplication();
    // Made before the application object and let go last: the quit's final backup (which needs no
    // application object) goes on while the window and the runtime end, and the process waits for
    // it at the end of main. The backups folder stays locked until then, so a start that
    // takes over meanwhile waits for it.
    std::shared_ptr<backup::QuitHandler> quitting;
    QApplication application(argc, argv);
    app::startup::mark("application object");
    QCoreApplication::setApplicationName(QString::fromLatin1(platform::paths::kAppName));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quillbergcast.org"));
    // The interface is German: its dates, numbers and editors, and Qt's own dialogs and menus
    // too, whatever the system's locale. Before the first widget, so every one is made German.
    platform::language::applyInterfaceLanguage();
    // The desktop entry's name (Wayland's application id) and its icon, so a task bar matches the
    // window to its launcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillbergcast.app"));
    QApplication::setWindowIcon(ui::kit::applicationIcon());

    // One program owns the library: a second start hands its links to the first and ends.
    if (app::SingleInstance::handOver(app::SingleInstance::links(QCoreApplication::arguments()))) return 0;
    app::startup::mark("one instance");

    app::MessageBoxPresenter presenter;
    auto quillbergcast = std::make_unique<app::Application>(presenter);
    if (const auto status = quillbergcast->init()) return *status;
    quitting = quillbergcast->quitHandler();
    const int status = quillbergcast->exec();
    // Blocking work still on the pool (a document being read) finishes while the objects it
    // reports to and the process's statics are still there.
    platform::workPool()->waitForDone();
    const bool restart = quillbergcast->restartRequested();
    // The library closed, the links of later starts no longer received: only now can another
    // process of the program take over.
    quillbergcast.reset();
    // The final backup published (the quit handler waits for it as it lets go), nothing is left
    // that lasts: the settings are written, and the process ends without taking Qt and the
    // libraries apart (their threads joined, their memory freed), which only made the quit later.
    // A kill at any moment loses nothing either.
    quitting.reset();
    if (restart) app::startAgain(start, presenter);
    platform::Settings::shared().sync();
    std::fflush(nullptr);
    std::_Exit(status);
}
