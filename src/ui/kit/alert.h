#pragma once
// Alerts and confirmations. A screen keeps one optional state value per alert ("which recording
// is to be deleted", "the error to show"); the AlertPresenter shows one message box for it while
// it is set and never a second one, however often the value changes meanwhile. Boxes are opened
// with open(), so nothing waits in a nested event loop.
//
// A confirmation lists its destructive button first, "Abbrechen" as the escape button; a
// destructive button is drawn in the error colour, in a row as in a stack. Up to
// three choices stand side by side in the platform's order; more stand one under another in the
// order the alert lists them.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace ui::kit {

// An alert with more choices than this stacks its buttons one under another.
inline constexpr std::size_t kMostChoicesInARow = 3;

struct AlertButton {
    enum class Kind { Default, Destructive, Cancel };
    QString text;
    Kind kind = Kind::Default;
    std::function<void()> action;  // may be empty
};

struct AlertContent {
    QString title;
    QString message;
    std::vector<AlertButton> buttons;  // none: a single "OK"
    QMessageBox::Icon icon = QMessageBox::Warning;
};

// An alert that says something and offers "OK".
AlertContent informationAlert(const QString& title, const QString& message);
// A confirmation: the destructive action first, "Abbrechen" as the escape button.
AlertContent destructiveConfirmation(const QString& title, const QString& message, const QString& destructiveText,
                                     std::function<void()> onConfirm, std::function<void()> onCancel = {});

// Opens the box for `content` over `parent` (window-modal) and returns it; it deletes itself
// when closed. The buttons' actions run after the box has closed.
QMessageBox* showAlert(QWidget* parent, const AlertContent& content, std::function<void()> onClosed = {});

// One alert per state value: present() while a box is open changes nothing (the open box keeps
// its content); once it has closed, the next present() opens a new one.
class AlertPresenter {
public:
    explicit AlertPresenter(QWidget* parent) : m_parent(parent) {}
    ~AlertPresenter();
    AlertPresenter(const AlertPresenter&) = delete;
    AlertPresenter& operator=(const AlertPresenter&) = delete;

    // Shows `content` unless a box of this presenter is open; true when it opened one.
    bool present(const AlertContent& content, std::function<void()> onClosed = {});
    bool isOpen() const { return !m_box.isNull(); }
    QMessageBox* box() const { return m_box; }
    // Closes the open box as if cancelled (its cancel action runs).
    void dismiss();

private:
    QPointer<QWidget> m_parent;
    QPointer<QMessageBox> m_box;
    std::shared_ptr<bool> m_alive;
};

}  // namespace ui::kit
