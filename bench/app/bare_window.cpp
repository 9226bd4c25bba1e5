// The anchor of the program's fixed start-up cost: a bare Qt Widgets program that starts, shows
// one main window of the program's size with a little content, and ends as soon as that window
// has painted for the first time (without tearing anything down).

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <cstdio>
#include <cstdlib>

namespace {

class Window : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* event) override {
        QMainWindow::paintEvent(event);
        std::fflush(stdout);
        std::_Exit(0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window window;
    window.setWindowTitle(QStringLiteral("Quillbergcast"));
    window.setCentralWidget(new QLabel(QStringLiteral("Aufnahmen")));
    window.statusBar()->showMessage(QStringLiteral("Bereit"));
    window.resize(1280, 800);
    window.show();
    return app.exec();
}
