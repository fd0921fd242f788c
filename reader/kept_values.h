// What a message's load reads of its own subnode list for its values: the subnodes its
// property context names for the properties its item keeps (PstClass::KeepsProperty). A
// row's mark and the item's load count a lost value subnode only where it is one of these.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "reader/byte_view.h"
#include "reader/format.h"
#include "reader/heap_walk.h"
#include "reader/multiblock_source.h"
#include "reader/owned.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"

namespace keptvalues {

// Reads the heap of the block bid (an XBLOCK: the property context spread over the blocks
// it names) as the block index finds it and hands its source to visit; false where the
// block is not there or does not read.
template <class Visit>
bool VisitHeapOf(PstClass& r, UINT64 bid, const Visit& visit) {
  const std::optional<BlockDescriptor> block = r.FindBlock(bid);
  if (!block) return false;
  const bool xblock = (block->bid & kInternalBid) != 0;
  UINT64 got = 0;
  MallocBytes data(r.ReadPlainBlock(block->ib, block->cb, block->bid, !xblock, 0, &got));
  if (!data) return false;
  const ByteView v(data.get(), static_cast<size_t>(got));
  if (xblock) {
    heapwalk::MultiBlockSource source(r, nullptr, nullptr, v);
    return visit(source);
  }
  heapwalk::SingleBlockSource source(v, nullptr);
  return visit(source);
}

// The subnode NIDs, sorted, that the heap names for values the item keeps (by HNID, or as
// the NID an object value starts with); false where the heap does not read whole (its load
// may then read anything of the list).
bool NidsTheHeapKeeps(PstClass& r, heapwalk::HeapSource& source, std::vector<uint32_t>* nids);

// The same of the message whose heap is in the block heapBid.
bool ValueNidsTheLoadReads(PstClass& r, UINT64 heapBid, std::vector<uint32_t>* nids);

// The entries of the subnode list block bid as the block index finds it; false where it is
// not there or is no SLBLOCK.
template <class L>
bool ReadListEntries(PstClass& r, UINT64 bid, std::vector<pstlayout::ListBlockEntry>* out);

// Whether a subnode of a message's own list is a value (not its recipient or attachment
// table, nor an attachment object).
bool IsValueSubnode(UINT64 nid);

}  // namespace keptvalues
