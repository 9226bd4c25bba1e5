// The start-up as the program runs it, with alerts answered from QBC_ALERT_ANSWERS (button
// indexes, comma-separated; then the last button) and written to standard output, one line each:
//   ALERT <title> | <informative text> | <button>;<button>...
// then "EXIT <status>" when the start-up ends the process, or "RUNNING" and, after the event
// loop ends, "EXIT <status>". With QBC_PROBE_MEMORY_KEYCHAIN set, secrets live in memory (the
// tests' sessions have no keychain service).

#include "app/startup.h"
#include "backup/protection/alerts.h"
#include "platform/async.h"
#include "platform/keychain/keychain.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

namespace {
class PrintingPresenter : public backup::AlertPresenter {
public:
    int present(const backup::Alert& alert) override {
        std::printf("ALERT %s | %s | %s\n", qUtf8Printable(alert.title), qUtf8Printable(alert.informativeText),
                    qUtf8Printable(alert.buttons.join(QLatin1Char(';'))));
        std::fflush(stdout);
        return m_recorder.present(alert);
    }
    backup::RecordingAlertPresenter m_recorder{answers()};

private:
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
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("QBC_PROBE_MEMORY_KEYCHAIN")) platform::Keychain::useInMemory();
    PrintingPresenter presenter;
    Application app(presenter);
    if (const auto status = app.init()) {
        std::printf("EXIT %d\n", *status);
        return *status;
    }
    std::printf("RUNNING\n");
    std::fflush(stdout);
    // QBC_PROBE_CLOSE_WINDOW: the window is closed as a person closes it, and every later showing
    // of it is reported ("SHOWN").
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
    const int status = app.exec();
    platform::workPool()->waitForDone();
    std::printf("EXIT %d\n", status);
    return status;
}
