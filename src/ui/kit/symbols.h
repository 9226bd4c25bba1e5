#pragma once
// The one table of symbols: every symbol name the screens use ("play.fill", "sidebar.right",
// "mappin.and.ellipse") mapped once to an icon of the desktop's theme, with pictures of the
// program's own for the names a theme lacks. No screen looks an icon up by any other way.

#include <QIcon>
#include <QString>
#include <QStringList>

namespace ui::kit {

// The icon for a symbol name; a null icon for "" and for a name the table does not know.
QIcon symbolIcon(const QString& symbol);
// The theme icon names tried for a symbol, best first (empty for an unknown symbol).
QStringList themeNamesOf(const QString& symbol);
// Every symbol name the table knows.
QStringList knownSymbols();

}  // namespace ui::kit
