// A Deep hit loaded as a whole message: the block that holds the heap is known by its
// trailer, which gives its BID; the XBLOCK that starts with that block (a property context
// spread over several blocks) and the subnode list that fits the message are found among
// the blocks whose trailers vouch for them.
#include "reader/deep_blocks.h"
#include "reader/format.h"
#include "reader/multiblock_source.h"
#include "reader/owned.h"
#include "reader/pst_scan.h"
#include "reader/subnode_pairing.h"

using namespace pstlayout;
using namespace pstscan;

namespace {

// The list without the message's own subnode `nid` (the entries of nested lists stay).
SubnodeListEntry* DropSubnode(SubnodeListEntry* list, UINT64 nid) {
  SubnodeListEntry** at = &list;
  while (*at) {
    SubnodeListEntry* e = *at;
    if (e->nLevel == 0 && e->nid == nid) {
      *at = e->pNext;
      e->pNext = nullptr;
      SubnodeListDeleter()(e);
    } else {
      at = &e->pNext;
    }
  }
  return list;
}

}  // namespace

template <class L>
ItemRecord* PstClass::LoadDeepHitWhole(UINT64 offset, DWORD size) {
  const std::optional<BlockDescriptor> own = DeepHitBlock<L>(offset, size);
  if (!own) return nullptr;
  const UINT64 bid = own->bid;
  BlockDescriptor block = *own;
  auto x = m_deepBlocks->xblockOf.find(BlockKey(bid));
  if (x != m_deepBlocks->xblockOf.end())
    if (const std::optional<BlockDescriptor> xb = FindBlock(x->second)) block = *xb;

  // What the message needs of its subnode list, and the nearest list that has it.
  UINT64 got = 0;
  const bool xblock = (block.bid & kInternalBid) != 0;
  MallocBytes data(ReadPlainBlock(block.ib, block.cb, block.bid, !xblock, 0, &got));
  if (!data) return nullptr;
  const ByteView v(data.get(), static_cast<size_t>(got));
  const pairing::Needs needs = pairing::ReadNeeds(*this, v, xblock);
  SubnodeListEntry* subnodes = nullptr;
  auto nearest = pairing::Nearest(m_deepBlocks->lists, BlockKey(bid), needs, 1);
  // Removing a message's attachments can leave its attachment table behind, empty, while
  // the message says it has none. Such a list is the message's when it lies nearer than
  // any other that fits; what its table holds is not the message's to show.
  bool tableLeftOver = false;
  if (needs.flagsKnown && !needs.hasAttachments) {
    pairing::Needs any = needs;
    any.flagsKnown = false;
    const auto loose = pairing::Nearest(m_deepBlocks->lists, BlockKey(bid), any, 1);
    if (!loose.empty() && (nearest.empty() || loose.front().first < nearest.front().first)) {
      nearest = loose;
      tableLeftOver = true;
    }
  }
  if (!nearest.empty()) {
    if (const std::optional<BlockDescriptor> list = FindBlock(m_deepBlocks->lists[nearest.front().second].block.bid)) {
      BlockDescriptor copy = *list;
      subnodes = ReadSubnodeList(&copy, nullptr);
    }
  }
  if (tableLeftOver) subnodes = DropSubnode(subnodes, kNidAttachmentTable);
  ItemRecord* item = nullptr;
  try {
    item = LoadItemFromBlock(m_ppNamedProps, block, subnodes, 0);
  } catch (...) {
    item = nullptr;
  }
  FreeSubnodeList(subnodes);
  return item;
}

template ItemRecord* PstClass::LoadDeepHitWhole<Unicode512>(UINT64, DWORD);
template ItemRecord* PstClass::LoadDeepHitWhole<Ansi>(UINT64, DWORD);
