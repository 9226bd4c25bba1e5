#include "ui/kit/menu_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMetaObject>
#include <mutex>

namespace ui::kit {

namespace {

class MenuButtonAccessible final : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty()) s = button()->text();
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.hasPopup = true;
        st.pressed = button()->isDown();
        return st;
    }
    QStringList actionNames() const override { return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!button()->isEnabled()) return;
        // The menu runs its own event loop: opened after the caller's request has returned.
        QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
    }

private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* menuButtonFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ui::kit::MenuButton") && object && object->isWidgetType()) {
        return new MenuButtonAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(menuButtonFactory); });
    setPopupMode(QToolButton::InstantPopup);
}

}  // namespace ui::kit
