/*
 * Makes the labels and buttons that settings pages share, so that literal texts, accessible names
 * and symbols are handled in one place, and writes text into line fields quietly.
 */
#include "ui/settings/page_controls.h"

#include "ui/kit/literal_text.h"
#include "ui/kit/symbols.h"
#include "ui/kit/views.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

namespace ui::settings::controls {

QLabel* plainLabel(const QString& text, QWidget* parent, double scale, bool secondary) {
    auto* l = kit::textLabel(text, parent, secondary);
    if (scale != 1.0) kit::scaleFont(l, scale);
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, const QString& accessibleName, const QString& symbol) {
    auto* b = new QPushButton(kit::literalControlText(text), parent);
    if (!symbol.isEmpty()) b->setIcon(kit::symbolIcon(symbol));
    // Without a name of its own the button is announced by its unaltered text, not by the form
    // made for the control.
    b->setAccessibleName(accessibleName.isEmpty() ? text : accessibleName);
    b->setAutoDefault(false);
    return b;
}

QToolButton* trashButton(const QString& accessibleName, const QString& help, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(kit::symbolIcon(QStringLiteral("trash")));
    b->setAutoRaise(true);
    b->setAccessibleName(accessibleName);
    if (!help.isEmpty()) b->setToolTip(help);
    return b;
}

void setLineText(QLineEdit* field, const QString& text) {
    // setText() moves the cursor to the end, so equal text is left alone and a person typing
    // mid-word keeps their place.
    if (field->text() == text) return;
    const QSignalBlocker block(field);
    field->setText(text);
}

}  // namespace ui::settings::controls
