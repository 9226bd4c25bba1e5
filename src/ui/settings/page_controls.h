#pragma once
// The controls the library pages of the settings window build their rows of.

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace ui::settings::controls {

// A plain-text label, its font scaled by `scale`, in the secondary colour when `secondary`.
QLabel* plainLabel(const QString& text, QWidget* parent, double scale = 1.0, bool secondary = false);
// A push button with a literal text (no mnemonic), an optional symbol and accessible name.
QPushButton* button(const QString& text, QWidget* parent, const QString& accessibleName = {}, const QString& symbol = {});
// A flat button with the trash symbol.
QToolButton* trashButton(const QString& accessibleName, const QString& help, QWidget* parent);
// Sets the field's text when it differs, without telling the field's listeners.
void setLineText(QLineEdit* field, const QString& text);

}  // namespace ui::settings::controls
