#pragma once
// The window's colours and icons: colours from the palette (so light and dark themes both work)
// and a few fixed signal colours; icons from the freedesktop icon theme by the window's symbol
// names.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QLabel;
class QWidget;

namespace ui::style {

QColor accent(const QPalette& palette);
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor quaternaryFill(const QPalette& palette);
QColor green();
QColor red();
QColor orange();
QColor purple();

// The theme icon for a symbol name of the window (empty when the theme has none).
QIcon icon(const QString& symbol);
// The icon drawn in one colour at that size: the theme's symbolic icons take the colour of the
// text they stand beside.
QPixmap tintedPixmap(const QString& symbol, const QColor& colour, int size);

// The icon drawn in the text colour of the palette, for buttons and fields (the theme's
// symbolic icons are dark and vanish on a dark background otherwise).
QIcon textIcon(const QString& symbol, const QPalette& palette, int size = 16);

// A font of the widget's family at a size relative to its own, with a weight.
QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);

// A label of plain text (never read as markup) in that font and text colour.
QLabel* plainLabel(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour);

// Chooses a usable icon theme when the desktop names none (a bare session, the tests).
void ensureIconTheme();

}  // namespace ui::style
