// The damaged mark of a Deep row, looked up in what the trailer pass kept: the row's item
// is loaded from the blocks the index holds (its heap's block, the XBLOCK that continues
// it, the subnode list its attachment names or the nearest that fits it), and each of
// those the pass found failing its check, or did not find, makes the load come out not
// whole. The same choices are made here as the load makes them, without reading a block.
#include "reader/deep_blocks.h"
#include "reader/format.h"
#include "reader/subnode_pairing.h"

using namespace pstlayout;
using namespace pstscan;

bool PstClass::DeepBlocksFoundDamage(const std::vector<UINT64>& roots) {
  if (!m_deepBlocks) return false;
  const ScanBlockChecks& checks = m_deepBlocks->checks;
  return checks.AnyUnsound(roots, [&](UINT64 bid, UINT64 key, int) {
    const std::optional<BlockDescriptor> block = FindBlock(bid);
    // A failed block may still read whole: the few are read here.
    return !block || (checks.Failed(key, block->ib) &&
                      !checks.ReadsWhole(key, block->ib, [&] { return BlockReadsWhole(*block); }));
  });
}

template <class L>
bool PstClass::DeepHitFoundDamage(UINT64 offset, DWORD size, const ByteView& heap, uint32_t storedCrc) {
  using T = Trailers<L>;
  const std::optional<BlockDescriptor> own = DeepHitBlock<L>(offset, size);
  if (!m_deepBlocks) return false;
  const pairing::Needs needs = pairing::ReadNeeds(*this, heap, false);
  if (!own) {
    // Loaded from the heap's bytes alone: whole where the trailer right behind them closes
    // them with their size and check value, and the message has no attachments to lose.
    BYTE trailer[T::kBlockTrailerSize] = {};
    const BYTE* seen = DeepHitTail(offset);
    if (!seen && ReadAt(offset + T::Allocation(size) - T::kBlockTrailerSize, trailer, sizeof trailer) != sizeof trailer)
      return true;
    const ByteView v(seen ? seen : trailer, sizeof trailer);
    return v.U16(0).value_or(0) != size || v.U32(L::kAnsi ? 8 : 4).value_or(0) != storedCrc || needs.hasAttachments;
  }
  const DeepBlocks& blocks = *m_deepBlocks;
  UINT64 dataBid = own->bid;
  auto x = blocks.xblockOf.find(BlockKey(own->bid));
  if (x != blocks.xblockOf.end() && FindBlock(x->second)) dataBid = x->second;
  std::vector<UINT64> roots{dataBid};
  // The list an attachment's entry names for an embedded message's heap comes first.
  auto ownList = blocks.listOfData.find(BlockKey(dataBid));
  if (ownList == blocks.listOfData.end()) ownList = blocks.listOfData.find(BlockKey(own->bid));
  bool listed = ownList != blocks.listOfData.end() && FindBlock(ownList->second);
  if (listed) roots.push_back(ownList->second);
  if (!listed) {
    bool leftover = false;
    const auto nearest = pairing::NearestAllowingLeftover(blocks.lists, BlockKey(own->bid), needs, 1, &leftover);
    if (!nearest.empty()) {
      const UINT64 list = blocks.lists[nearest.front().second].block.bid;
      listed = FindBlock(list).has_value();
      // A list that fits by the attachment table alone is a guess: what it lacks says
      // nothing of this message, as its load does not count it.
      if (listed && !needs.nids.empty()) roots.push_back(list);
    }
  }
  if (!listed && (!needs.nids.empty() || needs.hasAttachments)) return true;
  return DeepBlocksFoundDamage(roots);
}

template bool PstClass::DeepHitFoundDamage<Unicode512>(UINT64, DWORD, const ByteView&, uint32_t);
template bool PstClass::DeepHitFoundDamage<Ansi>(UINT64, DWORD, const ByteView&, uint32_t);
