#pragma once
// The CRC-32 of ZIP entries (the reflected IEEE polynomial, as zlib's crc32 computes it), taken
// with the processor's carry-less multiply: at several GB/s it stays out of the way of reading,
// hashing and sealing the same bytes.

#include <QtGlobal>

namespace platform::zip {

// The CRC-32 of `length` bytes at `data` continued from `crc` (0 for the first piece).
quint32 crc32(quint32 crc, const void* data, qint64 length);
// The CRC-32 of two pieces one after the other, from the CRC-32 of each and the second's length:
// pieces checked apart (on several threads) give the CRC-32 of their sequence.
quint32 crc32Combine(quint32 first, quint32 second, qint64 secondLength);

}  // namespace platform::zip
