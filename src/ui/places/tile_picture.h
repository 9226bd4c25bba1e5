#pragma once
// The picture of one map tile from the bytes a tile server sent. A tile is exactly kTileSize by
// kTileSize pixels: the image's header is read first and any other size is refused before a
// single pixel is decoded (a small file can claim a picture of gigabytes). The work is plain and
// thread-safe, so the tile source does it on the work pool.

#include <QByteArray>
#include <QImage>
#include <optional>

namespace ui::places {

inline constexpr int kTileSize = 256;

// The decoded tile in the premultiplied ARGB form the map draws; none when the bytes are no
// picture, or a picture of another size.
std::optional<QImage> readTilePicture(const QByteArray& body);

}  // namespace ui::places
