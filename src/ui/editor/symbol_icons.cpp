#include "ui/editor/symbol_icons.h"

#include "ui/kit/symbols.h"

namespace ui::editor {

namespace {

SymbolIconProvider& provider() {
    static SymbolIconProvider instance;
    return instance;
}

}  // namespace

void setSymbolIconProvider(SymbolIconProvider p) { provider() = std::move(p); }

QIcon symbolIcon(const QString& symbolName) { return provider() ? provider()(symbolName) : kit::symbolIcon(symbolName); }

}  // namespace ui::editor
