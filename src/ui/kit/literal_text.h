#pragma once
// Texts a person typed (list names, tags, titles, file names) shown verbatim in controls whose
// text Qt reads as a shortcut marker ("&" in buttons, check boxes, menus and actions):
// "Kunden & Partner" would show as "Kunden _Partner" and "R&D" as "RD".

#include <QString>

namespace ui::kit {

// The text to give a button, check box, radio button, group box title, tab, menu or action so
// that it shows exactly `text`: every "&" doubled.
QString literalControlText(const QString& text);

}  // namespace ui::kit
