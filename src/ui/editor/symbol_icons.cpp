#include "ui/editor/symbol_icons.h"

#include "ui/kit/symbols.h"

namespace ui::editor {

QIcon symbolIcon(const QString& symbolName) { return kit::symbolIcon(symbolName); }

}  // namespace ui::editor
