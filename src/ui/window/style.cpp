/*
 * Takes colours from the palette's active group or from fixed RGB values, and has plainLabel size
 * its font through scaledFont.
 */
#include "ui/window/style.h"

#include <QLabel>

namespace ui::style {

QColor accent(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); }
QColor primary(const QPalette& palette) { return palette.color(QPalette::Active, QPalette::WindowText); }
QColor quaternaryFill(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.09f);
    return c;
}
QColor green() { return QColor(0x2e, 0xa0, 0x43); }
QColor red() { return QColor(0xd7, 0x37, 0x2f); }
QColor orange() { return QColor(0xe8, 0x84, 0x1a); }
QColor purple() { return QColor(0x8e, 0x4e, 0xc6); }

QFont scaledFont(const QFont& base, double factor, QFont::Weight weight) {
    QFont f = base;
    // A font sized in pixels reports a point size of -1, so the factor then goes to the pixel
    // size, rounded: 13 px times 0.85 is 11.05 and gives 11.
    if (f.pointSizeF() > 0) f.setPointSizeF(f.pointSizeF() * factor);
    else f.setPixelSize(qRound(f.pixelSize() * factor));
    f.setWeight(weight);
    return f;
}

QLabel* plainLabel(const QString& text, QWidget* parent, double factor, QFont::Weight weight, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    // The parent's font is the base, so parent must not be null.
    l->setFont(scaledFont(parent->font(), factor, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

}  // namespace ui::style
