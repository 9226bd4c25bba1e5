/*
 * Doubles each "&" in a copy of the text: "R&D" becomes "R&&D".
 */
#include "ui/kit/literal_text.h"

namespace ui::kit {

QString literalControlText(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped;
}

}  // namespace ui::kit
