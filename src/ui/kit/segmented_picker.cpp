/*
 * Keeps a row of checkable buttons in step with one stored value, so the check marks follow that
 * value and not the clicks. A click first restores the old marks, then reports the choice, then
 * stores and shows it. Each button also carries a dynamic property, by which an accessibility
 * factory recognises it and answers with a radio button interface.
 */
#include "ui/kit/segmented_picker.h"

#include "ui/kit/literal_text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QToolButton>

namespace ui::kit {

namespace {

constexpr const char* kExclusiveChoice = "qbcExclusiveChoice";

class ExclusiveChoiceAccessible final : public QAccessibleWidget {
public:
    explicit ExclusiveChoiceAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    // The checked state is read from the button at each question, so it follows whatever refresh()
    // last set and needs no copy here.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = button()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return button()->isEnabled() ? QStringList{pressAction()} << QAccessibleWidget::actionNames() : QAccessibleWidget::actionNames();
    }
    // Goes through click(), so a press from a screen reader runs the same `clicked` handler as the
    // mouse.
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled()) button()->click();
        else QAccessibleWidget::doAction(action);
    }
};

// Qt asks this for objects of every kind. Returning null for an unmarked one leaves it to the
// factories installed earlier.
QAccessibleInterface* exclusiveChoiceFactory(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !button->property(kExclusiveChoice).toBool()) return nullptr;
    return new ExclusiveChoiceAccessible(button);
}

}  // namespace

void markExclusiveChoice(QAbstractButton* button) {
    // Installed once, after the widgets' own factory, so it is asked first.
    static const bool installed = [] {
        QAccessible::installFactory(exclusiveChoiceFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Set before the query below: if no interface exists yet, that query already builds the radio
    // button one, which then stays.
    button->setProperty(kExclusiveChoice, true);
    // An interface made before (setting a name or the checkable flag makes one) is dropped, so
    // the next question reaches the factory.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button); made && made->role() != QAccessible::RadioButton)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

SegmentedPicker::SegmentedPicker(const QString& accessibleName, std::vector<Choice> choices, QWidget* parent)
    : QWidget(parent), m_choices(std::move(choices)) {
    setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (const Choice& choice : m_choices) {
        auto* button = new QToolButton(this);
        button->setText(literalControlText(choice.title));
        button->setAccessibleName(choice.title);
        button->setCheckable(true);
        markExclusiveChoice(button);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Copied for the handler, which runs long after the loop's reference has gone.
        const QString value = choice.value;
        // The button's own checking is undone at once: what it shows is the caller's selection.
        connect(button, &QToolButton::clicked, this, [this, value] {
            // Clicking the selected segment would uncheck it; this checks it again. While
            // `activated` runs, selected() still gives the old value, and setSelected(value) comes
            // last, so it replaces a selection made by a receiver.
            refresh();
            Q_EMIT activated(value);
            setSelected(value);
        });
        row->addWidget(button);
        m_buttons.push_back(button);
    }
    row->addStretch(1);
    refresh();
}

// A value without a button is stored all the same: selected() returns it while no segment is
// checked.
void SegmentedPicker::setSelected(const QString& value) {
    m_selected = value;
    refresh();
}

QToolButton* SegmentedPicker::button(const QString& value) const {
    for (size_t i = 0; i < m_choices.size(); ++i)
        if (m_choices[i].value == value) return m_buttons[i];
    return nullptr;
}

// Relies on m_buttons and m_choices sharing their order. setChecked() does not emit `clicked`, so
// the handler above is not entered again.
void SegmentedPicker::refresh() {
    for (size_t i = 0; i < m_choices.size(); ++i) m_buttons[i]->setChecked(m_choices[i].value == m_selected);
}

}  // namespace ui::kit
