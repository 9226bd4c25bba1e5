#include "ui/kit/alert.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/views.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QPushButton>
#include <memory>

namespace ui::kit {

AlertContent informationAlert(const QString& title, const QString& message) {
    AlertContent content;
    content.title = title;
    content.message = message;
    content.icon = QMessageBox::Information;
    return content;
}

AlertContent destructiveConfirmation(const QString& title, const QString& message, const QString& destructiveText,
                                     std::function<void()> onConfirm, std::function<void()> onCancel) {
    AlertContent content;
    content.title = title;
    content.message = message;
    content.buttons.push_back({destructiveText, AlertButton::Kind::Destructive, std::move(onConfirm)});
    content.buttons.push_back({QStringLiteral("Abbrechen"), AlertButton::Kind::Cancel, std::move(onCancel)});
    return content;
}

QMessageBox* showAlert(QWidget* parent, const AlertContent& content, std::function<void()> onClosed) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(content.icon);
    box->setWindowTitle(content.title);
    box->setText(content.title);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(content.message);
    box->setAccessibleName(content.title);
    box->setAccessibleDescription(content.message);
    // Which button was pressed, and its action, are looked up when the box has finished.
    auto actions = std::make_shared<std::vector<std::pair<QAbstractButton*, std::function<void()>>>>();
    QAbstractButton* escape = nullptr;
    if (content.buttons.empty()) {
        QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        ok->setAccessibleName(QStringLiteral("OK"));
        box->setDefaultButton(ok);
        escape = ok;
    } else {
        // More than three choices do not fit side by side: they stand one under another, each with
        // its whole text, in the order given (a box orders buttons by their roles, so here they
        // all get one role; escape and default are set apart below).
        const bool stacked = content.buttons.size() > kMostChoicesInARow;
        QPushButton* firstDefault = nullptr;
        for (const AlertButton& button : content.buttons) {
            QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
            if (button.kind == AlertButton::Kind::Destructive) role = QMessageBox::DestructiveRole;
            if (button.kind == AlertButton::Kind::Cancel) role = QMessageBox::RejectRole;
            if (stacked) role = QMessageBox::ActionRole;
            QPushButton* b = box->addButton(literalControlText(button.text), role);
            b->setAccessibleName(button.text);
            // Drawn as what it is wherever it stands: a role alone changes no button's look.
            if (button.kind == AlertButton::Kind::Destructive) markDestructive(b);
            actions->push_back({b, button.action});
            if (button.kind == AlertButton::Kind::Cancel) escape = b;
            if (button.kind == AlertButton::Kind::Default && !firstDefault) firstDefault = b;
        }
        // A destructive action is never what Return presses: the default is a plain button, or
        // none.
        if (firstDefault) box->setDefaultButton(firstDefault);
        else if (escape) box->setDefaultButton(static_cast<QPushButton*>(escape));
        if (stacked) {
            if (auto* row = box->findChild<QDialogButtonBox*>()) {
                row->setOrientation(Qt::Vertical);
                row->setCenterButtons(false);
                for (QAbstractButton* b : row->buttons()) b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            }
        }
    }
    if (escape) box->setEscapeButton(escape);
    QObject::connect(box, &QMessageBox::finished, box, [box, actions, onClosed = std::move(onClosed)](int) {
        QAbstractButton* clicked = box->clickedButton();
        std::function<void()> action;
        for (auto& [button, act] : *actions)
            if (button == clicked) action = act;
        if (onClosed) onClosed();
        if (action) action();
    });
    box->open();
    return box;
}

AlertPresenter::~AlertPresenter() {
    if (m_alive) *m_alive = false;
    if (m_box) m_box->deleteLater();
}

bool AlertPresenter::present(const AlertContent& content, std::function<void()> onClosed) {
    if (m_box) return false;
    // The presenter is free again before the pressed button's action runs, so that action may
    // present the next alert.
    auto* self = this;
    auto alive = std::make_shared<bool>(true);
    m_alive = alive;
    m_box = showAlert(m_parent, content, [self, alive, onClosed = std::move(onClosed)] {
        if (*alive) self->m_box = nullptr;
        if (onClosed) onClosed();
    });
    return true;
}

void AlertPresenter::dismiss() {
    if (!m_box) return;
    if (QAbstractButton* escape = m_box->escapeButton()) escape->click();
    else m_box->reject();
}

}  // namespace ui::kit
