#include "ui/kit/wheel_rule.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace ui::kit {

namespace {

bool isValueControl(const QObject* object) {
    if (qobject_cast<const QScrollBar*>(object)) return false;
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QAbstractSlider*>(object);
}

// The nearest scroll area the control sits in (its own internals aside).
QAbstractScrollArea* enclosingScrollArea(const QWidget* control) {
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
        if (w->isWindow()) return nullptr;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
    }
    return nullptr;
}

bool within(const QWidget* control, const QWidget* w) { return w && (w == control || control->isAncestorOf(w)); }

bool holdsFocus(const QWidget* control) { return within(control, QApplication::focusWidget()); }

// The value control a widget belongs to (a spin box's own line edit belongs to the spin box).
QWidget* valueControlOf(QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (isValueControl(w)) return w;
        if (w->isWindow()) break;
    }
    return nullptr;
}

// Focus reasons that are a person's doing; a window's activation, a popup that closed or the
// program's own setFocus() are not.
bool byThePerson(Qt::FocusReason reason) {
    return reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

class WheelRule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish && isValueControl(watched)) {
            // A wheel turned over the control does not give it the focus: otherwise the first step
            // would focus it and every further step change it.
            auto* control = static_cast<QWidget*>(watched);
            if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            noteFocus(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)->reason());
            return false;
        }
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) && watched->isWidgetType()) {
            // A click on a value control, or a key pressed in it, is the person's turn to it,
            // also where it had the focus already.
            if (QWidget* control = valueControlOf(static_cast<QWidget*>(watched))) m_given = control;
            return false;
        }
        if (event->type() != QEvent::Wheel || !isValueControl(watched)) return false;
        auto* control = static_cast<QWidget*>(watched);
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A spin box or slider turns while it has the keyboard focus and the pointer is over it (a
        // scroll gesture begun elsewhere can go on to the widget it began on); a combo box never.
        const bool pointerOver = control->rect().contains(control->mapFromGlobal(wheel->globalPosition()).toPoint());
        if (!qobject_cast<QComboBox*>(control) && holdsFocus(control) && within(control, m_given) && pointerOver) return false;
        // Otherwise the area under it scrolls on as if the control were not there; without one
        // (a sheet or dialog that does not scroll) the turn does nothing.
        if (QAbstractScrollArea* area = enclosingScrollArea(control)) {
            QWidget* viewport = area->viewport();
            const QPointF at = viewport->mapFromGlobal(wheel->globalPosition());
            QWheelEvent forwarded(at, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                                  wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(viewport, &forwarded);
        }
        return true;
    }

private:
    // The control the person last gave the focus (by a click, Tab, a shortcut or a key): a
    // spin box or slider takes the wheel only then, never with a focus it got as its window
    // opened or came to the front, nor one the program gave it.
    void noteFocus(QWidget* widget, Qt::FocusReason reason) {
        // A focus event sent to a widget that does not hold the focus (a dialog announces its
        // focus so as it is shown) is no turn of the person's.
        if (byThePerson(reason) && widget->hasFocus()) {
            m_given = widget;
            return;
        }
        // The focus coming back to where the person had put it (the window back in front, a
        // popup closed) stays theirs; anywhere else it is not.
        if (!within(widget, m_given) && !(m_given && within(m_given, widget))) m_given = nullptr;
    }

    QPointer<QWidget> m_given;
};

QPointer<WheelRule>& installed() {
    static QPointer<WheelRule> rule;
    return rule;
}

}  // namespace

void installWheelRule() {
    auto* app = QCoreApplication::instance();
    if (!app || installed()) return;
    auto* rule = new WheelRule(app);
    app->installEventFilter(rule);
    installed() = rule;
}

bool wheelRuleInstalled() { return !installed().isNull(); }

bool wheelGuarded(const QWidget* control) { return control && isValueControl(control); }

}  // namespace ui::kit

// Runs in the constructor of every application object; the kit's link options keep this file in
// every program that uses the kit.
extern "C" void qbc_ui_kit_wheel_rule() { ui::kit::installWheelRule(); }
static void installWheelRuleOnApplication() { ui::kit::installWheelRule(); }
Q_COREAPP_STARTUP_FUNCTION(installWheelRuleOnApplication)
