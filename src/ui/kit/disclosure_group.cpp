/*
 * Builds a header button above a content widget and keeps the button's checked state, its arrow
 * and the content's visibility in step with m_expanded. A click and a call both end in
 * setExpanded. The header's toggled handler compares the new state with m_expanded, so that only a
 * change the caller did not make is emitted.
 */
#include "ui/kit/disclosure_group.h"

#include "ui/kit/literal_text.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace ui::kit {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_header = new QToolButton(this);
    m_header->setText(literalControlText(title));
    m_header->setAccessibleName(title);
    m_header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_header->setAutoRaise(true);
    m_header->setCheckable(true);
    outer->addWidget(m_header);
    m_content = new QWidget(this);
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(12, 0, 0, 0);
    outer->addWidget(m_content);
    // The header's state, however it changed: a click, or a screen reader's "Toggle", which
    // switches a checkable button without clicking it.
    connect(m_header, &QToolButton::toggled, this, [this](bool on) {
        if (on == m_expanded) return;
        setExpanded(on);
        Q_EMIT toggled(on);
    });
    setExpanded(true);
}

void DisclosureGroup::setExpanded(bool expanded) {
    // Must come before setChecked, which emits the header's toggled at once: the handler then
    // finds both values equal and returns, so this call emits nothing.
    m_expanded = expanded;
    m_header->setChecked(expanded);
    m_header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

}  // namespace ui::kit
