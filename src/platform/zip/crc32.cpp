#include "platform/zip/crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

namespace platform::zip {

quint32 crc32(quint32 crc, const void* data, qint64 length) {
    if (length <= 0) return crc;
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), static_cast<uint64_t>(length));
}

quint32 crc32Combine(quint32 first, quint32 second, qint64 secondLength) {
    if (secondLength <= 0) return first;
    return static_cast<quint32>(::crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

}  // namespace platform::zip
