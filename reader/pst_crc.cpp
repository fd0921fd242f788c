// Every block an item reads is checked, so the check should cost little beside the read.
// The polynomial is zlib's CRC-32, whose own routine (linked already for the 4 KB layout's
// deflated blocks) is faster than a table per byte or eight: it only starts from and
// ends with the value inverted, which is undone here.
#include "reader/pst_crc.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace pstcrc {

uint32_t Compute(const uint8_t* data, size_t size, uint32_t crc) {
  uLong c = ~crc & 0xFFFFFFFFu;
  while (size > 0) {  // zlib takes at most an unsigned int's worth at a time on some builds
    const size_t n = std::min<size_t>(size, UINT_MAX);
    c = crc32(c, data, static_cast<uInt>(n));
    data += n;
    size -= n;
  }
  return static_cast<uint32_t>(~c);
}

}  // namespace pstcrc
