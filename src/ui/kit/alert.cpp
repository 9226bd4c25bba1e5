#include "ui/kit/alert.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/views.h"
#include "ui/kit/window_placement.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <algorithm>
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

namespace {

// A message box at the place Qt centres it over its parent. Qt leaves a dialog's place to the
// window manager once it has worked it out, so what the box and the desktop take for its place
// can differ (a busy window manager puts it at the screen's corner, its title bar above the
// screen); made the box's own, the place is the one the desktop uses and the frame is kept on
// the free area from there.
//
// The box also keeps room for its title bar's title in its own layout. A message box fixes its
// size to its layout's each time the layout asks (a button polished, a text set), also while it
// is shown: with the room in the layout, that size is wide enough every time, where a width set
// from outside was undone until the next resize reached the box (on a busy desktop long enough for
// the title to be seen cut).
class PlacedMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    bool event(QEvent* event) override {
        // A new text makes the box build its layout anew and work its size out at once: the
        // layout is taken on as it arrives, complete, before that.
        const bool newLayout = event->type() == QEvent::ChildAdded && qobject_cast<QLayout*>(static_cast<QChildEvent*>(event)->child());
        if (newLayout || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange)
            keepRoomForTitle();
        return QMessageBox::event(event);
    }
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        keepRoomForFrame(this);
        setAttribute(Qt::WA_Moved, true);
    }

private:
    // A widget of no height beside the row of buttons, which spans the box, as wide as the title
    // needs less the box's margins; put back when the box has built its layout anew.
    void keepRoomForTitle() {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"));
        if (!grid || !buttons) return;
        if (!m_room) {
            m_room = new QWidget(this);
            m_room->setFixedHeight(0);
            m_room->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Made while the box is being shown, after its children were: a layout counts only
            // shown widgets.
            m_room->show();
        }
        int needed = titleBarWidth(windowTitle());
        if (const QScreen* s = screen()) needed = std::min(needed, s->availableGeometry().width());
        const QMargins outer = contentsMargins() + grid->contentsMargins();
        const int room = std::max(0, needed - outer.left() - outer.right());
        if (m_room->minimumWidth() != room) m_room->setMinimumWidth(room);
        const int at = grid->indexOf(buttons);
        if (at < 0 || grid->indexOf(m_room) >= 0) return;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(at, &row, &column, &rows, &columns);
        grid->addWidget(m_room, row, 0, 1, grid->columnCount(), Qt::AlignTop);
    }
    QPointer<QWidget> m_room;
};

}  // namespace

QMessageBox* showAlert(QWidget* parent, const AlertContent& content, std::function<void()> onClosed) {
    auto* box = new PlacedMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setIcon(content.icon);
    box->setWindowTitle(content.title);
    box->setText(content.title);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(content.message);
    box->setAccessibleName(content.title);
    box->setAccessibleDescription(content.message);
    // The title bar shows the title whole ("Medienimport" over a short message).
    keepTitleWhole(box);
    // Qt centres the box over its parent and keeps it on the screen, but reckons without the
    // desktop's title bar: that one lies on the free area too.
    keepFrameOnFreeArea(box);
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
