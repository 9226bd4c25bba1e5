// The start-up as the program runs it, with alerts answered from QBC_ALERT_ANSWERS (button
// indexes, comma-separated; then the last button) and written to standard output, one line each:
//   ALERT <title> | <informative text> | <button>;<button>...
// then "EXIT <status>" when the start-up ends the process, or "RUNNING" and, after the event
// loop ends, "EXIT <status>". With QBC_PROBE_MEMORY_KEYCHAIN set, secrets live in memory (the
// tests' sessions have no keychain service). With QBC_PROBE_MESSAGE_BOXES set, the alerts are
// also the program's own message boxes (on a screen nobody answers them: a test starts an X
// server for that), and "RUNNING" is followed by "STANDING <n>", the alerts still shown.
// With QBC_PROBE_COMMANDS set, it reads commands from its standard input while it runs:
//   list <name>    makes a list of that name in the library, as the window does ("LISTED <name>")
// Like the program it applies the interface language at its start and starts itself again after a
// scheduled restore; probe_drivers.h tells what it does in the running program when asked to.

#include "app/alert_box.h"
#include "app/restart.h"
#include "app/startup.h"
#include "common/memory_keychain.h"
#include "probe_drivers.h"
#include "backup/protection/alerts.h"
#include "platform/async.h"
#include "platform/broken_pipes.h"
#include "platform/interface_language.h"
#include "ui/window/main_window.h"
#include "ui/window/recordings_column.h"
#include "ui/window/recordings_model.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {
class PrintingPresenter : public app::MessageBoxPresenter {
public:
    int present(const backup::Alert& alert) override {
        print(alert);
        if (m_boxes) return app::MessageBoxPresenter::present(alert);
        return m_recorder.present(alert);
    }
    void show(const backup::Alert& alert) override {
        print(alert);
        if (m_boxes) return app::MessageBoxPresenter::show(alert);
        m_recorder.show(alert);
    }
    backup::RecordingAlertPresenter m_recorder{answers()};
    const bool m_boxes = qEnvironmentVariableIsSet("QBC_PROBE_MESSAGE_BOXES");

private:
    static void print(const backup::Alert& alert) {
        std::printf("ALERT %s | %s | %s\n", qUtf8Printable(alert.title), qUtf8Printable(alert.informativeText),
                    qUtf8Printable(alert.buttons.join(QLatin1Char(';'))));
        std::fflush(stdout);
    }
    static std::deque<int> answers() {
        std::deque<int> out;
        for (const QString& a : qEnvironmentVariable("QBC_ALERT_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            out.push_back(a.toInt());
        }
        return out;
    }
};
// Reports each showing of the window it watches.
class WindowWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QTimer::singleShot(0, watched, [watched] {
                auto* w = static_cast<QWidget*>(watched);
                std::printf("SHOWN visible=%d minimized=%d\n", int(w->isVisible()), int(w->isMinimized()));
                std::fflush(stdout);
            });
        }
        return false;
    }
};
}  // namespace

int main(int argc, char** argv) {
    platform::ignoreBrokenPipes();  // as the program does: it serves the API
    const app::StartCommand start = app::StartCommand::of(argc, argv);
    QApplication application(argc, argv);
    platform::language::applyInterfaceLanguage();
    if (qEnvironmentVariableIsSet("QBC_PROBE_MEMORY_KEYCHAIN")) testing_support::useInMemoryKeychain();
    PrintingPresenter presenter;
    auto owner = std::make_unique<app::Application>(presenter);
    app::Application& app = *owner;
    if (const auto status = app.init()) {
        std::printf("EXIT %d\n", *status);
        return *status;
    }
    std::printf("RUNNING\n");
    if (presenter.m_boxes) std::printf("STANDING %d\n", presenter.standing());
    std::fflush(stdout);
    // What a person does with the window, once it is there with its library.
    app.whenWindowShown([&app] {
        // The window is shown with its library: never with a list still empty.
        if (ui::MainWindow* window = app.mainWindow()) {
            std::printf("SHOWN WITH %d RECORDINGS\n", window->recordingsColumn()->model()->rowCount());
            std::fflush(stdout);
        }
        if (qEnvironmentVariableIsSet("QBC_PROBE_COMMANDS")) probe::takeCommands(app);
        // QBC_PROBE_CLOSE_WINDOW: the window is closed as a person closes it, and every later
        // showing of it is reported ("SHOWN").
        if (qEnvironmentVariableIsSet("QBC_PROBE_CLOSE_WINDOW")) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<QMainWindow*>(w);
                if (!window) continue;
                static WindowWatch watch;
                window->installEventFilter(&watch);
                window->close();
                std::printf("CLOSED visible=%d\n", int(window->isVisible()));
                std::fflush(stdout);
            }
        }
        if (qEnvironmentVariableIsSet("QBC_PROBE_QT_TEXTS")) probe::printQtTexts(app);
        if (const QString restore = qEnvironmentVariable("QBC_PROBE_RESTORE"); !restore.isEmpty())
            probe::restoreThroughTheSettings(app, restore);
    });
    const int status = app.exec();
    platform::workPool()->waitForDone();
    const bool restart = app.restartRequested();
    owner.reset();
    std::printf("EXIT %d\n", status);
    std::fflush(stdout);
    if (restart) app::startAgain(start, presenter);
    return status;
}
