/*
 * Draws into a picture one band at a time and copies the result to the painter. `draw` runs once
 * for each band, so it must paint the same thing every time. On false nothing has reached the
 * painter, and the caller can still draw directly.
 */
#include "ui/kit/raster_bands.h"

namespace ui::kit {

bool drawThroughBandedPicture(QPainter& painter, const QRect& rect, QImage* picture, const std::function<void(QPainter&)>& draw,
                              int deviceRows) {
    // With no scaling, rotation or blending, a pixel of the picture stands for one of the device.
    const bool plain = painter.device() && painter.device()->devicePixelRatio() == 1 &&
                       painter.deviceTransform().type() <= QTransform::TxTranslate && painter.opacity() == 1 &&
                       painter.compositionMode() == QPainter::CompositionMode_SourceOver && deviceRows > 0 &&
                       rect.height() > deviceRows && rect.width() > 0;
    if (!plain) return false;
    // A picture that already fits is used again without a new allocation.
    if (picture->size() != rect.size() || picture->format() != QImage::Format_ARGB32_Premultiplied)
        *picture = QImage(rect.size(), QImage::Format_ARGB32_Premultiplied);
    picture->fill(Qt::transparent);
    for (int y = 0; y < rect.height(); y += deviceRows) {
        // A device of the band's rows alone, over the picture's own memory: no fill can be taller.
        QImage band(picture->scanLine(y), rect.width(), std::min(deviceRows, rect.height() - y), int(picture->bytesPerLine()),
                    picture->format());
        QPainter p(&band);
        p.setFont(painter.font());
        p.setPen(painter.pen());
        p.setBrush(painter.brush());
        p.setBackground(painter.background());
        p.setLayoutDirection(painter.layoutDirection());
        p.setRenderHints(painter.renderHints());
        // For a rect at y 10 and bands of 100 rows, the second band shifts by -110, so `draw`
        // keeps the painter's own coordinates.
        p.translate(-rect.x(), -rect.y() - y);
        draw(p);
    }
    // Only a picture opaque in every pixel is the same wherever it is copied.
    for (int y = 0; y < picture->height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture->constScanLine(y));
        // Pixels `draw` left untouched are still transparent and end the attempt here.
        for (int x = 0; x < picture->width(); ++x)
            if (qAlpha(line[x]) != 255) return false;
    }
    for (int y = 0; y < rect.height(); y += deviceRows)
        painter.drawImage(QPoint(rect.x(), rect.y() + y), *picture, QRect(0, y, rect.width(), std::min(deviceRows, rect.height() - y)));
    return true;
}

}  // namespace ui::kit
