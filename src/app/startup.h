#pragma once
// The start-up of the process: the launch guard examines the store file before anything opens it;
// when the guard or the store fails, an alert says so and the process ends with status 1 (also,
// without a further alert, when the user quit in one of the guard's own dialogs). Only then is the store
// opened and the runtime created. The quit handling covers every way out afterwards.

#include "app/runtime.h"
#include "backup/protection/alerts.h"
#include "backup/protection/quit.h"
#include "platform/persistence/container.h"
#include "app/updates/update_controller.h"

#include <QElapsedTimer>
#include <QStringList>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

namespace app {

struct LaunchOutcome {
    std::optional<int> exitStatus;  // set when the process must end
    std::shared_ptr<persistence::Container> container;
};

// The guard, then the store: the container on the store file, or the status to exit with. While
// the guard judges the store, the main thread prepares what the first window draws and runs
// `whileJudging` (what needs no store).
LaunchOutcome openStoreForLaunch(backup::AlertPresenter& presenter, const std::function<void()>& whileJudging = {});

}  // namespace app

namespace app {
class MainWindowLink;
class SettingsScene;
class SingleInstance;
}
namespace ui {
class MainWindow;
}

namespace app {

class Application {
public:
    explicit Application(backup::AlertPresenter& presenter);
    ~Application();

    // Runs the start-up; returns the exit status when the process must end instead of running.
    std::optional<int> init();
    // The event loop, until the quit handling ends it.
    int exec();

    backup::QuitHandler& applicationDelegate() { return *m_delegate; }
    // The quit handler, shared: whoever holds it last waits, as it lets go, for the final backup
    // that the quit started (the program's main holds it past the application object's end).
    std::shared_ptr<backup::QuitHandler> quitHandler() const { return m_delegate; }
    backup::QuitController& quitController() { return *m_quit; }
    app::Runtime* runtime() const { return m_runtime.get(); }
    // The main window, made by init() when the process has widgets (also offscreen); shown with
    // its library in one of the event loop's first turns.
    ui::MainWindow* mainWindow() const { return m_window.get(); }
    // Runs `shown` once the main window is shown with its library (at once when it is, or when
    // the process has no window).
    void whenWindowShown(std::function<void()> shown);
    // The settings scene, made once the main window is shown.
    app::SettingsScene* settingsScene() const { return m_settings.get(); }
    // Runs links of the program's scheme (the command line's and those of later starts).
    void openLinks(const QStringList& links);
    // Whether the program is to start again once this process has quit (a scheduled restore).
    bool restartRequested() const { return m_restartRequested; }

private:
    struct StageTimes {
        qint64 guard, runtime, window, windowDone;
    };
    // Logs that the program runs, with the stages' times, once the launch backup is done.
    void reportRunning(QElapsedTimer startup, StageTimes times);
    // Shows the main window with its library and joins it to the rest of the program.
    void showLibrary();

    backup::AlertPresenter& m_presenter;
    std::shared_ptr<backup::QuitHandler> m_delegate;
    std::unique_ptr<backup::QuitController> m_quit;
    std::unique_ptr<app::Runtime> m_runtime;
    std::unique_ptr<backup::SpeakerProfileWork> m_speakerProfileWork;
    std::unique_ptr<app::MainWindowLink> m_runtimeLink;
    std::unique_ptr<app::SettingsScene> m_settings;
    std::shared_ptr<app::updates::UpdateController> m_updates;
    std::unique_ptr<ui::MainWindow> m_window;
    std::unique_ptr<app::SingleInstance> m_instance;
    bool m_restartRequested = false;
    std::vector<std::function<void()>> m_whenWindowShown;
};

}  // namespace app
