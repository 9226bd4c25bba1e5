/*
 * Puts alerts up as message boxes, or writes them to stderr when the platform has no screen.
 * present blocks until the user answers and returns the index of the chosen button, while show
 * returns at once and leaves its box standing. Boxes from show are remembered in m_standing, which
 * keepInFrontOf and standing go through. An alert without buttons is not shown either way.
 */
#include "app/alert_box.h"

#include "platform/logging.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>
#include <cstdio>

namespace app {

namespace {
// Needs the QGuiApplication to exist, as the platform's name is known only from then on.
bool hasScreen() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
}  // namespace


namespace {

// Appends the buttons in the order of alert.buttons, so an index means the same button in both
// lists; present relies on that for its result.
void setUp(QMessageBox& box, const backup::Alert& alert, std::vector<QAbstractButton*>& buttons) {
    switch (alert.style) {
    case backup::Alert::Style::critical: box.setIcon(QMessageBox::Critical); break;
    case backup::Alert::Style::warning: box.setIcon(QMessageBox::Warning); break;
    case backup::Alert::Style::informational: box.setIcon(QMessageBox::Information); break;
    }
    box.setText(alert.title);
    box.setInformativeText(alert.informativeText);
    for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
        QPushButton* b = box.addButton(alert.buttons.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        if (i == 0) box.setDefaultButton(b);
        buttons.push_back(b);
    }
}

void log(const backup::Alert& alert, int answer) {
    // answer must be a valid index; both callers have turned away an empty button list before.
    std::fprintf(stderr, "%s\n%s\n[%s]\n", qUtf8Printable(alert.title), qUtf8Printable(alert.informativeText),
                 qUtf8Printable(alert.buttons.at(answer)));
}

}  // namespace

int MessageBoxPresenter::present(const backup::Alert& alert) {
    if (alert.buttons.isEmpty()) return -1;
    if (!hasScreen()) {
        // With three buttons this is 2, the same answer a box closed without a button gets.
        const int answer = static_cast<int>(alert.buttons.size()) - 1;
        log(alert, answer);
        return answer;
    }
    QMessageBox box;
    std::vector<QAbstractButton*> buttons;
    setUp(box, alert, buttons);
    box.exec();
    // The pointers are compared because exec gives no usable index for buttons added by their
    // text.
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    // Closed without a button: the safe answer.
    return static_cast<int>(buttons.size()) - 1;
}

void MessageBoxPresenter::show(const backup::Alert& alert) {
    if (alert.buttons.isEmpty()) return;
    if (!hasScreen()) {
        log(alert, 0);
        return;
    }
    auto* box = new QMessageBox;
    // The box frees itself when closed; the QPointer in m_standing then turns null, which is why
    // its readers test for null first.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    std::vector<QAbstractButton*> buttons;
    setUp(*box, alert, buttons);
    box->show();
    m_standing.emplace_back(box);
}

void MessageBoxPresenter::keepInFrontOf(QWidget* window) {
    // A widget has a window handle only once its native window exists, so a call before that does
    // nothing.
    if (!window || !window->windowHandle()) return;
    for (const QPointer<QMessageBox>& box : m_standing) {
        if (!box || !box->isVisible() || !box->windowHandle()) continue;
        box->windowHandle()->setTransientParent(window->windowHandle());
        box->raise();
        box->activateWindow();
    }
}

int MessageBoxPresenter::standing() const {
    int n = 0;
    for (const QPointer<QMessageBox>& box : m_standing) n += box && box->isVisible() ? 1 : 0;
    return n;
}

}  // namespace app
