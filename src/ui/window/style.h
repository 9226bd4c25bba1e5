#pragma once
// The window's colours and fonts: colours from the palette (so light and dark themes both work)
// and a few fixed signal colours. Its icons come from the kit's symbol table (ui/kit/symbols.h).

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

namespace ui::style {

QColor accent(const QPalette& palette);
QColor primary(const QPalette& palette);
QColor quaternaryFill(const QPalette& palette);
QColor green();
QColor red();
QColor orange();
QColor purple();

// A font of the widget's family at a size relative to its own, with a weight.
QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);

// A label of plain text (never read as markup) in that font and text colour.
QLabel* plainLabel(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour);

}  // namespace ui::style
