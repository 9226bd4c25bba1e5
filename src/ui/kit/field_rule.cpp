#include "ui/kit/field_rule.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPointer>

namespace ui::kit {

namespace {

class FieldRule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusOut) return false;
        // A popup of its own, or another window taking over, leaves the field the focus of its
        // window: the person comes back to where they were typing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return false;
        if (auto* field = qobject_cast<QLineEdit*>(watched); field && field->cursorPosition() != 0) field->setCursorPosition(0);
        return false;
    }
};

QPointer<FieldRule>& installed() {
    static QPointer<FieldRule> rule;
    return rule;
}

}  // namespace

void installFieldRule() {
    auto* app = QCoreApplication::instance();
    if (!app || installed()) return;
    auto* rule = new FieldRule(app);
    app->installEventFilter(rule);
    installed() = rule;
}

}  // namespace ui::kit

// Runs in the constructor of every application object; the kit's link options keep this file in
// every program that uses the kit.
extern "C" void qbc_ui_kit_field_rule() { ui::kit::installFieldRule(); }
static void installFieldRuleOnApplication() { ui::kit::installFieldRule(); }
Q_COREAPP_STARTUP_FUNCTION(installFieldRuleOnApplication)
