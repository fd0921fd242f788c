#include "reader/block_join.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "reader/pst_crc.h"

namespace blockjoin {

size_t JoinAcrossDoubledBytes(const uint8_t* before, size_t have, uint8_t* block, size_t cb, uint32_t crc,
                              size_t known) {
  if (cb < 2 || have == 0) return 0;
  have = std::min(have, cb);
  // The byte d bytes before the block's byte k: before[have - d + k] while that lies
  // before the block, else the block's own byte k - d.
  auto back = [&](size_t d, size_t k) { return k < d ? before[have - d + k] : block[k - d]; };
  std::vector<uint8_t> joined(cb);
  int tries = 0;
  size_t looked = 0;  // bytes compared, bounded so that a block of one repeated byte costs little
  for (size_t d = known ? known : 1; d < cb && d <= have && tries < kMostTries && looked < kMostCompared; ++d) {
    // Without a known distance, short runs are too common to try them all.
    const size_t least = known ? d : std::max(d, kLeastRun);
    // A run of at least d equal bytes holds one of every d places; one that reaches the
    // block's end may be shorter, when the doubled stretch ends in the block's padding.
    for (size_t k = 0; k < cb && tries < kMostTries;) {
      if (back(d, k) == block[k]) {
        // Any point inside the run gives the same bytes: one at most d - 1 before k will do.
        size_t from = k, to = k + 1;
        while (from > 0 && k - from + 1 < least && back(d, from - 1) == block[from - 1]) --from;
        while (to < cb && to - from < least && back(d, to) == block[to]) ++to;
        looked += to - from;
        if (to - from >= least || to == cb) {
          ++tries;
          for (size_t i = 0; i < from; ++i) joined[i] = back(d, i);
          std::memcpy(joined.data() + from, block + from, cb - from);
          if (pstcrc::Compute(joined.data(), cb) == crc) {
            std::memcpy(block, joined.data(), cb);
            return d;
          }
        }
      }
      ++looked;
      // Every d-th place, and the last one.
      k = k + d < cb ? k + d : (k + 1 < cb ? cb - 1 : cb);
    }
    if (known) break;
  }
  return 0;
}

}  // namespace blockjoin
