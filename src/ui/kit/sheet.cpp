#include "ui/kit/sheet.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/wheel_rule.h"
#include "ui/kit/window_placement.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QWindow>

namespace ui::kit {

Sheet::Sheet(QWidget* parent, const QString& title, QSize minimumSize) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    setObjectName(title);
    if (minimumSize.isValid()) setMinimumSize(minimumSize);
    keepTitleWhole(this);
    // Qt centres the sheet over its window by the window's place as Qt knew it; the desktop's
    // frame (its title bar) lies on the free area too, once the window manager has drawn it.
    keepFrameOnFreeArea(this);
    auto* outer = new QVBoxLayout(this);
    m_heading = new QLabel(title, this);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setAccessibleName(title);
    QFont font = m_heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    m_heading->setFont(font);
    outer->addWidget(m_heading);
    m_content = new QVBoxLayout;
    outer->addLayout(m_content, 1);
    m_buttons = new QDialogButtonBox(this);
    outer->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QPushButton* Sheet::addButton(const QString& text, QDialogButtonBox::ButtonRole role) {
    auto* button = m_buttons->addButton(literalControlText(text), role);
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

void Sheet::setDefaultButton(QPushButton* button) {
    if (m_default) m_default->setDefault(false);
    m_default = button;
    if (button) button->setDefault(true);
}

void Sheet::setHeading(const QString& heading) {
    m_heading->setText(heading);
    m_heading->setVisible(!heading.isEmpty());
}

void Sheet::present() { open(); }

void Sheet::keyPressEvent(QKeyEvent* event) {
    // Return goes to the default button only, never to whichever button has the focus, and
    // only when it can be pressed. Escape is QDialog's reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (m_default && m_default->isEnabled() && m_default->isVisible()) m_default->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Sheet::event(QEvent* event) {
    // The layout has done its work on a layout request when the sheet's own handler runs.
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::Show) chooseOpeningFocus();
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) growToHeightForWidth();
    // Qt has centred the sheet over its window by now, and the window manager takes it next.
    if (event->type() == QEvent::Show) keepRoomForFrame(this);
    // A sheet that changes its size while open (a type that shows more fields) grows from where
    // it stands, and its lower part, its buttons, could leave the screen. One the window manager
    // made narrower or lower than its texts need at that width (a busy one sizes it more than
    // once as it takes it) grows back, or its wrapped lines would be squeezed under their height.
    if (event->type() == QEvent::Resize) {
        growToHeightForWidth();
        keepOnFreeArea();
    }
    return handled;
}

void Sheet::chooseOpeningFocus() {
    // A value control's own parts (a spin box's line edit) count as the control.
    const auto holdsValue = [this](const QWidget* w) {
        for (; w && w != this; w = w->parentWidget())
            if (wheelGuarded(w)) return true;
        return false;
    };
    const auto canTake = [this](QWidget* w) {
        return w && w != this && isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
               !w->focusProxy();
    };
    // A focus the sheet's code chose stays, unless it is a value control.
    if (QWidget* chosen = focusWidget(); canTake(chosen) && !holdsValue(chosen)) return;
    // The first stop of the Tab chain, where the window would put the focus as it is activated.
    QWidget* first = nullptr;
    QWidget* firstOther = nullptr;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (!canTake(w)) continue;
        if (!first) first = w;
        if (!holdsValue(w)) {
            firstOther = w;
            break;
        }
    }
    // A slider or box that opened with the focus would turn with the first wheel over it, a
    // value the person never chose: the default button takes the focus then, or else the first
    // control that holds no value.
    QWidget* target = first;
    if (first && holdsValue(first))
        target = m_default && m_default->isEnabled() && m_default->isVisibleTo(this) ? static_cast<QWidget*>(m_default) : firstOther;
    if (target) target->setFocus(Qt::OtherFocusReason);
}

void Sheet::keepOnFreeArea() {
    if (!isVisible()) return;
    QWindow* handle = windowHandle();
    const QScreen* s = screen();
    if (!handle || !s) return;
    // The frame the desktop drew around the shown sheet; the placement as it is shown takes
    // care of one not drawn yet.
    const QRect room = s->availableGeometry().marginsRemoved(handle->frameMargins());
    if (room.contains(geometry())) return;
    const QRect kept = keptInside(geometry(), room, minimumSize());
    if (kept != geometry()) setGeometry(kept);
}

void Sheet::growToHeightForWidth() {
    QLayout* l = layout();
    if (!l || !l->hasHeightForWidth()) return;
    int needed = l->totalHeightForWidth(width());
    if (const QScreen* s = screen()) needed = std::min(needed, s->availableGeometry().height());
    if (needed > height() && needed <= maximumHeight()) resize(width(), needed);
}

}  // namespace ui::kit
