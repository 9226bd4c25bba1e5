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
    // The header's size decides before anything is decoded: a tile is 256 × 256 (0.25 MiB decoded).
    // (QImageReader's allocation limit is one for the whole process, so it is not lowered here:
    // that would refuse every larger picture elsewhere, a note's images among them.)
    if (reader.size() != QSize(kTileSize, kTileSize)) return std::nullopt;
    QImage picture = reader.read();
    if (picture.isNull() || picture.size() != QSize(kTileSize, kTileSize)) return std::nullopt;
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace ui::places
