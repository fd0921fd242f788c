// zlib's CRC-32 has the same polynomial but inverts before and after: the trailers' value
// is its complement, started from the complement. zlib's runs several words at a time,
// about three times the rate of a table per byte, and every block an item reads is checked.
#include "reader/pst_crc.h"

#include <zlib.h>

namespace pstcrc {

uint32_t Compute(const uint8_t* data, size_t size, uint32_t crc) {
  // Nothing to add (zlib reads a null buffer as a request for its starting value).
  if (size == 0) return crc;
  return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFul, data, size));
}

}  // namespace pstcrc
