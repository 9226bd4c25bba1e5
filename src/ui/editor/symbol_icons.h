#pragma once
// Icons named by symbol ("bold", "list.bullet", …), from the kit's symbol table. A name without
// an icon gives a null icon, and the button shows its label instead.

#include <QIcon>
#include <QString>

namespace ui::editor {

QIcon symbolIcon(const QString& symbolName);

}  // namespace ui::editor
