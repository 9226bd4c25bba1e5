#include "ui/kit/banded_scroll_bar_style.h"

#include "ui/kit/raster_bands.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QWidget>

namespace ui::kit {

BandedScrollBarStyle::BandedScrollBarStyle(QStyle* base) : QProxyStyle(base) {}

BandedScrollBarStyle* BandedScrollBarStyle::copyOf(const QWidget& like, QObject* owner) {
    QStyle* copy = QStyleFactory::create(like.style()->name());
    // A style of another class under that name (a program's own subclass, a style sheet's) would
    // draw otherwise: none then.
    if (copy && qstrcmp(copy->metaObject()->className(), like.style()->metaObject()->className()) != 0) {
        delete copy;
        copy = nullptr;
    }
    if (!copy) return nullptr;
    auto* style = new BandedScrollBarStyle(copy);
    style->setParent(owner);
    return style;
}

void BandedScrollBarStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                              const QWidget* widget) const {
    const QRect rect = option->rect;
    // Bands of rows keep every pixel as it was (the bar's lines and edges cross a band's top and
    // bottom straight); a wide bar, cut into columns, would not, so it is drawn as it was. The
    // base style sets clips of its own: its bands are devices of their own.
    const bool plain = control == CC_ScrollBar && rect.height() > rect.width() && rect.width() > 0;
    if (plain && drawThroughBandedPicture(*painter, rect, &m_picture,
                                          [&](QPainter& band) { QProxyStyle::drawComplexControl(control, option, &band, widget); }, kBand))
        return;
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

}  // namespace ui::kit
