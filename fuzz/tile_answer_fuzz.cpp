// Map tiles from a tile server: any bytes are read without a crash, and what is accepted is a
// tile of exactly 256 by 256 pixels, never a picture of another size.

#include "ui/places/tile_picture.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto picture = ui::places::readTilePicture(bytes);
    if (!picture) return 0;
    if (picture->size() != QSize(ui::places::kTileSize, ui::places::kTileSize)) std::abort();
    if (picture->format() != QImage::Format_ARGB32_Premultiplied) std::abort();
    return 0;
}
