#include "app/startup.h"

#include "app/alert_box.h"
#include "app/main_window_link.h"
#include "app/settings_scene.h"
#include "app/speaker_profile_work.h"
#include "app/startup_marks.h"
#include "app/warm_up.h"
#include "backup/archive/restore.h"
#include "backup/protection/guard.h"
#include "backup/protection/locations.h"
#include "store/library_store.h"
#include "platform/logging.h"
#include "platform/settings.h"
#include "server/relay/handshake_client.h"
#include "store/entities.h"
#include "ui/window/first_window.h"
#include "ui/window/main_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

namespace app {

LaunchOutcome openStoreForLaunch(backup::AlertPresenter& presenter, const std::function<void()>& whileJudging) {
    namespace MDP = backup;
    // The schema the store is opened with; built before the guard looks at the file.
    const persistence::Schema& schema = store::schema();
    Q_UNUSED(schema);

    // A scheduled archive restore is installed by the guard before anything opens the store.
    backup::archive::installPendingRestoreHandler();
    const QString storeFile = MDP::storePath();
    // The launch backup's last steps (they read its snapshot and the backups, not the store) go
    // on beside the runtime and the window; init() waits for them before it reports running.
    // While the guard's inspection reads the store, the main thread makes what the first window
    // draws that needs no store.
    const auto meanwhile = [&whileJudging] {
        ui::prepareFirstWindow();
        if (whileJudging) whileJudging();
    };
    if (auto guarded = MDP::prepareStoreForLaunch(storeFile, std::nullopt, presenter, MDP::LaunchBackupEnd::afterwards, meanwhile);
        !guarded) {
        // Quit in one of the guard's own dialogs: nothing more is shown, but the program did not
        // start, and whoever started it is told so.
        if (guarded.error().kind == MDP::ProtectionError::Kind::launchCancelled) return {1, nullptr};
        presenter.present({backup::Alert::Style::critical, QStringLiteral("Quillbergcast konnte die Datenbank nicht sicher öffnen"),
                           guarded.error().description(), {QStringLiteral("App beenden")}});
        return {1, nullptr};
    }

    app::startup::mark("guard's verdict");
    auto container = store::openContainer(MDP::storePath());
    if (!container) {
        MDP::finishLaunchBackup();
        presenter.present({backup::Alert::Style::critical, QStringLiteral("Quillbergcast konnte die Datenbank nicht öffnen"),
                           QStringLiteral("Die App wird beendet, ohne eine neue leere Datenbank anzulegen. Details: ") +
                               container.errorMessage(),
                           {QStringLiteral("App beenden")}});
        return {1, nullptr};
    }
    MDP::removeResetAuthorization();
    return {std::nullopt, *container};
}


Application::Application(backup::AlertPresenter& presenter)
    : m_presenter(presenter), m_delegate(std::make_shared<backup::QuitHandler>()) {}

Application::~Application() {
    // The window goes before the runtime whose store it reads.
    m_instance.reset();
    m_window.reset();
    m_settings.reset();
    m_updates.reset();
    m_runtimeLink.reset();
    // The runtime goes first, while the delegate that may still refer to its store exists.
    m_delegate->setBackendStore(nullptr, nullptr);
    m_runtime.reset();
}

std::optional<int> Application::init() {
    // The software-update controller joins with the window below.
    // A relay address that still holds the default handshake server goes, once per installation.
    server::relay::clearLegacyRelayURL(platform::Settings::shared());
    // How long the start-up's stages take, in the log (a large library makes them noticeable).
    QElapsedTimer startup;
    startup.start();
    // While the guard judges the store, threads of their own load what the window needs anyway
    // (begun with the rest of what is done beside the check); they have ended when init()
    // returns, whichever way.
    std::optional<app::StartWarmUp> warmUp;
    // With a window, the links of later starts are received from here on and held until it can
    // open them: the socket is made before the launch backup writes, whose sync to the disk would
    // hold up the making of a file on the same file system for as long as it lasts.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_instance = std::make_unique<app::SingleInstance>();
        m_instance->holdLinks();
        if (!m_instance->listen()) qCWarning(lcApp, "Links of later starts cannot be received");
    }
    // While the guard judges the store: the runtime's parts that need no store (the server's
    // listener bound, accepting nothing before the store is open) and the main window's frame
    // (its menu, columns and controls), which is shown with its library once the store is open
    // and the rows of its lists are read.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    app::LaunchOutcome launch = app::openStoreForLaunch(m_presenter, [this, widgets, &warmUp] {
        warmUp.emplace();
        m_runtime = app::Runtime::prepare();
        app::startup::mark("runtime without the store");
        if (widgets) m_window = std::make_unique<ui::MainWindow>();
        app::startup::mark("window's frame");
    });
    if (launch.exitStatus) return launch.exitStatus;
    const qint64 guardMs = startup.elapsed();
    app::startup::mark("guard and store");

    // Every way out from here on goes through the delegate: the quit command, SIGTERM and
    // SIGINT. Closing the window only hides it: the program goes on serving the phone, and a
    // later start or a notice shows the window again.
    m_quit = std::make_unique<backup::QuitController>(m_delegate.get());
    if (!m_quit->installSignalHandlers()) qCWarning(lcApp, "Termination signals cannot be caught");
    // The open recording's drafts reach the store before the final backup takes its state. An
    // index still being built ahead stops now: the rest of the end need not share the processor
    // with it, nor wait for it once the store ends.
    QObject::connect(m_quit.get(), &backup::QuitController::terminating, m_quit.get(), [this] {
        if (m_window && m_window->detailView()) m_window->detailView()->flushPendingSaves();
        if (m_runtime) m_runtime->store().stopSearchIndexAheadSoon();
    });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) gui->setQuitOnLastWindowClosed(false);

    if (!m_runtime) m_runtime = app::Runtime::prepare();
    m_runtime->open(std::move(launch.container));
    // The delegate holds the store weakly; with it, quitting waits for speaker-profile work.
    m_speakerProfileWork = std::make_unique<app::SpeakerProfileQuitWork>(m_runtime->speakerProfiles());
    m_delegate->setBackendStore(&m_runtime->store(), m_speakerProfileWork.get());
    const qint64 runtimeMs = startup.elapsed();
    app::startup::mark("runtime");

    // The main window, when the process has widgets; without a display it is made offscreen,
    // so the program behaves the same. It is shown with its library once the rows of its lists
    // are read (the store began reading them as it opened): the event loop runs meanwhile, so the
    // server answers from its first turn and the window never shows an empty list.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        m_runtimeLink = std::make_unique<app::MainWindowLink>(*m_runtime);
        if (!m_window) m_window = std::make_unique<ui::MainWindow>();
        m_runtime->store().listOverview().whenReadAhead(m_window.get(), [this] { showLibrary(); });
    }
    const qint64 windowMs = startup.elapsed();
    app::startup::mark("window's library asked for");
    QTimer::singleShot(0, m_runtime.get(), [] { app::startup::mark("event loop"); });
    QObject::connect(&m_runtime->store(), &store::LibraryStore::startupTaskFinished, &m_runtime->store(), [startup] {
        qCInfo(lcApp, "Start-up steps of the library done %lld ms after the start", static_cast<long long>(startup.elapsed()));
    });
    // The launch backup's last steps (its delta, their check and publication, a first backup's
    // flush to the disk) go on beside the first turns, under the backup lock that every later
    // backup takes: the server answers and the window paints meanwhile. The start reports running
    // once they are done.
    reportRunning(startup, {guardMs, runtimeMs - guardMs, windowMs - runtimeMs, windowMs});
    return std::nullopt;
}

void Application::showLibrary() {
    // A rewrite of the stored tags that the rows' verdict asks for reaches the window before its
    // first paint.
    m_runtime->store().finishOpeningChecks();
    m_window->showCentred();
    // An alert of the guard (a restore's outcome) stands while the program serves; the window
    // shown after it must not cover it.
    if (auto* boxes = dynamic_cast<app::MessageBoxPresenter*>(&m_presenter)) boxes->keepInFrontOf(m_window.get());
    app::startup::mark("window shown");
    m_window->attach(m_runtime->store(), *m_runtimeLink, &m_runtime->server(), &m_runtime->directPairing());
    app::startup::mark("main window has the library");
    m_settings = std::make_unique<app::SettingsScene>(m_runtime->store(), *m_runtimeLink);
    m_window->setSettingsOpener([this] { m_settings->open(); });
    // The update checker: its settings, the daily check while it is switched on, the menu
    // command and the settings page, all on one checker.
    m_updates = std::make_shared<app::updates::UpdateController>();
    m_settings->setUpdates(m_updates);
    // A scheduled restore quits and, once the quit has finished, starts the program again.
    m_settings->setRestart([this] {
        m_restartRequested = true;
        m_quit->requestQuit();
    });
    m_updates->setOfferParent(m_window.get());
    m_window->setUpdateChecker([this] { m_updates->checkForUpdates(m_window.get()); });
    QObject::connect(m_window.get(), &ui::MainWindow::quitRequested, m_quit.get(), &backup::QuitController::requestQuit);
    QObject::connect(m_instance.get(), &app::SingleInstance::received, m_window.get(), [this](const QStringList& links, const QString& token) {
        openLinks(links);
        app::bringToFront(*m_window, token);
    });
    openLinks(app::SingleInstance::links(QCoreApplication::arguments()));
    m_instance->deliverHeldLinks();
    app::startup::mark("window's parts");
    for (auto& shown : std::exchange(m_whenWindowShown, {})) shown();
}

void Application::whenWindowShown(std::function<void()> shown) {
    if (m_settings || !m_window) shown();
    else m_whenWindowShown.push_back(std::move(shown));
}

void Application::reportRunning(QElapsedTimer startup, StageTimes times) {
    if (!backup::launchBackupFinished()) {
        QTimer::singleShot(10, m_runtime.get(), [this, startup, times] { reportRunning(startup, times); });
        return;
    }
    backup::finishLaunchBackup();
    app::startup::mark("launch backup finished");
    qCInfo(lcApp, "Quillbergcast is running; data in %s", qUtf8Printable(backup::appDataDirectory()));
    qCInfo(lcApp, "Start-up times: database guard and store %lld ms, runtime %lld ms, window %lld ms, rest of the launch backup %lld ms",
           static_cast<long long>(times.guard), static_cast<long long>(times.runtime), static_cast<long long>(times.window),
           static_cast<long long>(startup.elapsed() - times.windowDone));
}

void Application::openLinks(const QStringList& links) {
    if (!m_window) return;
    for (const auto& link : links) m_window->handleOpenUrl(link);
}

int Application::exec() {
    const int status = QCoreApplication::exec();
    // A quit that came before the launch backup's last steps were done waits for them here.
    backup::finishLaunchBackup();
    return status;
}

}  // namespace app
