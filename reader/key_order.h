// Visiting blocks in the order of their keys. The block index keeps its entries in sorted
// runs on disk behind a bounded page cache: lookups that jump about in a large index read
// its pages again and again, while lookups in key order walk each run once.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "reader/pst_class.h"

// Calls visit(i) for each position i of bids, in the order of the BIDs' block keys (equal
// keys in the order of their positions). Over 2^32 BIDs they are visited in position order.
template <class Visit>
void VisitInKeyOrder(const std::vector<UINT64>& bids, Visit&& visit) {
  if (bids.size() > UINT32_MAX) {
    for (size_t i = 0; i < bids.size(); ++i) visit(i);
    return;
  }
  std::vector<std::pair<uint32_t, uint32_t>> order(bids.size());
  for (size_t i = 0; i < bids.size(); ++i)
    order[i] = {static_cast<uint32_t>(BlockKey(bids[i])), static_cast<uint32_t>(i)};
  std::sort(order.begin(), order.end());
  for (const auto& at : order) visit(static_cast<size_t>(at.second));
}
