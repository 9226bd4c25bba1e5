#include "ui/kit/segmented_picker.h"

#include "ui/kit/literal_text.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace ui::kit {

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
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        const QString value = choice.value;
        // The button's own checking is undone at once: what it shows is the caller's selection.
        connect(button, &QToolButton::clicked, this, [this, value] {
            refresh();
            emit activated(value);
            setSelected(value);
        });
        row->addWidget(button);
        m_buttons.push_back(button);
    }
    row->addStretch(1);
    refresh();
}

void SegmentedPicker::setSelected(const QString& value) {
    m_selected = value;
    refresh();
}

QToolButton* SegmentedPicker::button(const QString& value) const {
    for (size_t i = 0; i < m_choices.size(); ++i)
        if (m_choices[i].value == value) return m_buttons[i];
    return nullptr;
}

void SegmentedPicker::refresh() {
    for (size_t i = 0; i < m_choices.size(); ++i) m_buttons[i]->setChecked(m_choices[i].value == m_selected);
}

}  // namespace ui::kit
