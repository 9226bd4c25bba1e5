#include "ui/kit/banded_scroll_bar_style.h"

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
    // bottom straight); a wide bar, cut into columns, would not, so it is drawn as it was.
    const bool plain = control == CC_ScrollBar && painter->device() && painter->device()->devicePixelRatio() == 1 &&
                       painter->deviceTransform().type() <= QTransform::TxTranslate && painter->opacity() == 1 &&
                       painter->compositionMode() == QPainter::CompositionMode_SourceOver && rect.height() > kBand &&
                       rect.height() > rect.width() && rect.width() > 0;
    if (!plain) return QProxyStyle::drawComplexControl(control, option, painter, widget);

    if (m_picture.size() != rect.size()) m_picture = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    m_picture.fill(Qt::transparent);
    for (int y = 0; y < rect.height(); y += kBand) {
        // A device of the band's rows alone, over the picture's own memory: no fill can be taller.
        QImage band(m_picture.scanLine(y), rect.width(), std::min(kBand, rect.height() - y), int(m_picture.bytesPerLine()),
                    m_picture.format());
        QPainter p(&band);
        p.setFont(painter->font());
        p.setPen(painter->pen());
        p.setBrush(painter->brush());
        p.setBackground(painter->background());
        p.setLayoutDirection(painter->layoutDirection());
        p.setRenderHints(painter->renderHints());
        p.translate(-rect.x(), -rect.y() - y);
        QProxyStyle::drawComplexControl(control, option, &p, widget);
    }
    // Only a picture opaque in every pixel is the same wherever it is copied.
    for (int y = 0; y < m_picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(m_picture.constScanLine(y));
        for (int x = 0; x < m_picture.width(); ++x)
            if (qAlpha(line[x]) != 255) return QProxyStyle::drawComplexControl(control, option, painter, widget);
    }
    for (int y = 0; y < rect.height(); y += kBand)
        painter->drawImage(QPoint(rect.x(), rect.y() + y), m_picture, QRect(0, y, rect.width(), std::min(kBand, rect.height() - y)));
}

}  // namespace ui::kit
