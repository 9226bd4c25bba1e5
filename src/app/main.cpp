#include "app/alert_box.h"
#include "app/main_window_link.h"
#include "app/startup.h"
#include "markdown/application_setup.h"
#include "platform/async.h"
#include "platform/paths.h"
#include "ui/kit/formats.h"
#include "ui/kit/symbols.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The diagram engine of rendered Markdown needs its scheme and shared GL contexts first.
    markdown::prepareApplication();
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(platform::paths::kAppName));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quillbergcast.org"));
    // The interface is German: its dates, numbers and editors too, whatever the system's locale.
    ui::kit::useInterfaceLocale();
    // The desktop entry's name (Wayland's application id) and its icon, so a task bar matches the
    // window to its launcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quillbergcast.app"));
    QApplication::setWindowIcon(ui::kit::applicationIcon());

    // One program owns the library: a second start hands its links to the first and ends.
    if (app::SingleInstance::handOver(app::SingleInstance::links(QCoreApplication::arguments()))) return 0;

    app::MessageBoxPresenter presenter;
    Application quillbergcast(presenter);
    if (const auto status = quillbergcast.init()) return *status;
    const int status = quillbergcast.exec();
    // Blocking work still on the pool (a document being read) finishes while the objects it
    // reports to and the process's statics are still there.
    platform::workPool()->waitForDone();
    return status;
}
