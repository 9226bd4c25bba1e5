#include "ui/kit/menu_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <mutex>

namespace ui::kit {

namespace {

// Asked for every subclass too (the capsules of the column among them), so it serves buttons
// with and without a menu: with one, "ShowMenu" and "Press" open it; without, the button is a
// plain (or toggle) button whose "Press" is its click.
class MenuButtonAccessible final : public QAccessibleWidget {
public:
    explicit MenuButtonAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::ButtonMenu) {}

    QAccessible::Role role() const override { return button()->menu() ? QAccessible::ButtonMenu : QAccessible::PushButton; }
    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty()) s = button()->text();
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.hasPopup = button()->menu() != nullptr;
        st.pressed = button()->isDown();
        if (button()->isCheckable()) {
            st.checkable = true;
            st.checked = button()->isChecked();
        }
        return st;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled()) {
            if (button()->menu()) names << showMenuAction();
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        const bool menu = button()->menu() != nullptr;
        if (action != pressAction() && !(menu && action == showMenuAction())) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!button()->isEnabled()) return;
        // The menu opens without a loop of its own, so the call returns with the menu open. What
        // a click opens may run one: the click comes after the caller's request has returned.
        if (menu) button()->openMenu();
        else QMetaObject::invokeMethod(button(), &QAbstractButton::click, Qt::QueuedConnection);
    }

private:
    MenuButton* button() const { return static_cast<MenuButton*>(widget()); }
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

void MenuButton::openMenu() {
    QMenu* m = menu();
    if (!m || !isEnabled() || m->isVisible()) return;
    watchMenu();
    nameMenu();
    // Below the button, or above it where the screen has no room below, as a click opens it;
    // popup() rather than exec(): the caller goes on while the menu is open.
    const QSize size = m->sizeHint();
    QPoint at = mapToGlobal(isRightToLeft() ? QPoint(width() - size.width(), height()) : QPoint(0, height()));
    const QScreen* screen = this->screen();
    if (screen && at.y() + size.height() > screen->availableGeometry().bottom() + 1) at.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
    setDown(true);
    connect(m, &QMenu::aboutToHide, this, [this] { setDown(false); }, Qt::SingleShotConnection);
    m->popup(at);
}

void MenuButton::mousePressEvent(QMouseEvent* event) {
    watchMenu();
    nameMenu();
    QToolButton::mousePressEvent(event);
}

void MenuButton::keyPressEvent(QKeyEvent* event) {
    watchMenu();
    nameMenu();
    QToolButton::keyPressEvent(event);
}

void MenuButton::nameMenu() {
    // A name the menu was given stays; one taken from the button follows the button's.
    QMenu* m = menu();
    if (!m) return;
    const bool ours = m == m_namedMenu && m->accessibleName() == m_givenName;
    if (!ours && !m->accessibleName().isEmpty()) return;
    const QString name = accessibleName().isEmpty() ? text() : accessibleName();
    if (name.isEmpty()) return;
    m->setAccessibleName(name);
    m_namedMenu = m;
    m_givenName = name;
}

void MenuButton::watchMenu() {
    // Installed again it only moves to the front: the menu may be replaced at any time.
    if (QMenu* m = menu()) m->installEventFilter(this);
}

QPoint MenuButton::menuPlacement(QPoint proposed, QSize size, const QRect& button, const QRect& window, const QRect& screen) {
    QPoint at = proposed;
    if (at.x() + size.width() > window.right() + 1) at.setX(std::max(window.left(), button.right() + 1 - size.width()));
    at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return at;
}

bool MenuButton::eventFilter(QObject* watched, QEvent* event) {
    // The menu's place is known, and can still be changed, as it is about to be shown.
    if (event->type() == QEvent::Show && watched == menu()) {
        QMenu* m = menu();
        const QRect button(mapToGlobal(QPoint(0, 0)), size());
        const QRect frame = window()->frameGeometry();
        const QScreen* screen = this->screen();
        const QRect free = screen ? screen->availableGeometry() : frame;
        const QPoint at = menuPlacement(m->pos(), m->size(), button, frame, free);
        if (at != m->pos()) m->move(at);
    }
    return QToolButton::eventFilter(watched, event);
}

}  // namespace ui::kit
