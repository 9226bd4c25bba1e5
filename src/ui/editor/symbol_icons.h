#pragma once
// Icons named by symbol ("bold", "list.bullet", …), from the kit's symbol table unless a host
// installs a provider of its own. A name without an icon gives a null icon, and the button shows
// its label instead.

#include <QIcon>
#include <QString>

#include <functional>

namespace ui::editor {

using SymbolIconProvider = std::function<QIcon(const QString& symbolName)>;

// Replaces the lookup for every toolbar made afterwards; an empty provider restores the default.
void setSymbolIconProvider(SymbolIconProvider provider);
QIcon symbolIcon(const QString& symbolName);

}  // namespace ui::editor
