#pragma once
// The one table of symbols: every symbol name the screens use ("play.fill", "sidebar.right",
// "mappin.and.ellipse") mapped once to icons of the desktop's theme, with pictures of the
// program's own (src/ui/kit/symbols/*.svg, in the program's resources) for the names a theme
// lacks. No screen looks an icon up by any other way.

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace ui::kit {

// The icon for a symbol name: the theme's ("-symbolic" form first), else the program's own
// picture. A name ending in ".fill" that the table does not know falls back to the name without
// it. A null icon for "" and for a name the table does not know.
QIcon symbolIcon(const QString& symbol);

// The program's own icon: the installed theme's when there is one ("org.quillbergcast.app", which
// the desktop entry names too), otherwise the picture built into the program.
QIcon applicationIcon();
// The theme icon names tried for a symbol, best first (empty for an unknown symbol and for one
// drawn only by the program's own picture).
QStringList themeNamesOf(const QString& symbol);
// Whether the program carries a picture of its own for the symbol.
bool hasOwnPicture(const QString& symbol);
// Every symbol name the table knows.
QStringList knownSymbols();

// The symbol drawn in one colour at that size (logical pixels; transparent when the symbol has
// no icon): the theme's symbolic icons take the colour of the text they stand beside.
QPixmap tintedPixmap(const QString& symbol, const QColor& colour, int size);
// The symbol drawn in the button text colour of the palette, for buttons, fields and menus (the
// theme's symbolic icons are dark and vanish on a dark background otherwise).
QIcon textIcon(const QString& symbol, const QPalette& palette, int size = 16);

// Chooses a usable icon theme when the desktop names none (a bare session, the tests) and lets
// a session whose data folders were moved still find the system's themes. symbolIcon() calls it
// once by itself.
void ensureIconTheme();

}  // namespace ui::kit
