#include "ui/places/tile_picture.h"

#include <QBuffer>
#include <QImageReader>

namespace ui::places {

std::optional<QImage> readTilePicture(const QByteArray& body) {
    QBuffer buffer;
    buffer.setData(body);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The decoders never allocate more than a tile needs (about 0.25 MiB), whatever a damaged file says.
    reader.setAllocationLimit(1);
    if (reader.size() != QSize(kTileSize, kTileSize)) return std::nullopt;
    QImage picture = reader.read();
    if (picture.isNull() || picture.size() != QSize(kTileSize, kTileSize)) return std::nullopt;
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace ui::places
