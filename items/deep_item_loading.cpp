// A Deep hit loaded as a whole message: the block that holds the heap is known by its
// trailer, which gives its BID; the XBLOCK that starts with that block (a property context
// spread over several blocks) and the subnode list that fits the message are found among
// the blocks whose trailers vouch for them.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "reader/multiblock_source.h"
#include "reader/pst_scan.h"
#include "reader/subnode_pairing.h"

using namespace pstlayout;
using namespace pstscan;

struct PstClass::DeepBlocks {
  std::vector<pairing::List> lists;             // subnode lists no other list names, by block key
  std::unordered_map<UINT64, UINT64> xblockOf;  // first block's key -> XBLOCK's BID
};

template <class L>
void PstClass::BuildDeepBlocks() {
  auto blocks = std::make_shared<DeepBlocks>();
  m_deepBlocks = blocks;
  const UINT64 size = m_filePst.GetLength();
  FileWindows windows(m_filePst, 0, size, kScanWindow, 0);
  std::unordered_set<UINT64> nested;
  std::vector<std::pair<BBTENTRY, std::vector<UINT64>>> siBlocks;
  BBTENTRY found;
  // Deep mode reads raw offsets: blocks lie where their trailers were written.
  while (windows.ok() && windows.Next()) {
    const ByteView view = windows.View();
    for (size_t q = Trailers<L>::kBlockUnit; q <= windows.Span(); q += Trailers<L>::kBlockUnit) {
      if (!TrailerBlock<L>(view, q, windows.Base() + q, 0, &found)) continue;
      if (!m_mapBlocks.Insert(BlockKey(found.bid), m_nNextBlockNumber, found).second) continue;
      ++m_nNextBlockNumber;
      const UINT64 alloc = Trailers<L>::Allocation(found.cb);
      if (!(found.bid & 2) || q < alloc) continue;
      InternalBlock b = ParseInternal<L>(view.Sub(q - static_cast<size_t>(alloc), found.cb));
      if (b.kind == InternalBlock::kXBlock && !b.blocks.empty()) {
        blocks->xblockOf.emplace(BlockKey(b.blocks.front()), found.bid);
      } else if (b.kind == InternalBlock::kSlBlock) {
        pairing::List l;
        l.block = found;
        l.nids = std::move(b.nids);
        std::sort(l.nids.begin(), l.nids.end());
        for (UINT64 n : b.nested)
          if (n) nested.insert(BlockKey(n));
        blocks->lists.push_back(std::move(l));
      } else if (b.kind == InternalBlock::kSiBlock) {
        for (UINT64 child : b.blocks) nested.insert(BlockKey(child));
        siBlocks.emplace_back(found, std::move(b.blocks));
      }
    }
  }
  std::unordered_map<UINT64, size_t> slAt;
  for (size_t k = 0; k < blocks->lists.size(); ++k) slAt.emplace(BlockKey(blocks->lists[k].block.bid), k);
  std::vector<pairing::List> tops;
  for (const auto& si : siBlocks) {
    pairing::List l;
    l.block = si.first;
    for (UINT64 child : si.second) {
      auto it = slAt.find(BlockKey(child));
      if (it != slAt.end())
        l.nids.insert(l.nids.end(), blocks->lists[it->second].nids.begin(), blocks->lists[it->second].nids.end());
    }
    std::sort(l.nids.begin(), l.nids.end());
    tops.push_back(std::move(l));
  }
  for (pairing::List& l : blocks->lists)
    if (!nested.count(BlockKey(l.block.bid))) tops.push_back(std::move(l));
  std::sort(tops.begin(), tops.end(), [](const pairing::List& a, const pairing::List& b) {
    return BlockKey(a.block.bid) < BlockKey(b.block.bid);
  });
  blocks->lists = std::move(tops);
}

template <class L>
ItemRecord* PstClass::LoadDeepHitWhole(UINT64 offset, DWORD size) {
  using T = Trailers<L>;
  if (!m_deepBlocks) BuildDeepBlocks<L>();
  // The trailer behind the heap names the block when it gives the heap's size.
  BYTE trailer[T::kBlockTrailerSize];
  const UINT64 end = offset + T::Allocation(size);
  if (end < T::kBlockTrailerSize || ReadAt(end - T::kBlockTrailerSize, trailer, sizeof trailer) != sizeof trailer)
    return nullptr;
  const ByteView t(trailer, sizeof trailer);
  if (t.U16(0).value_or(0) != size) return nullptr;
  const UINT64 bid = Id(t, T::kBlockBidAt, L::kIdSize).value_or(0);
  const std::optional<BlockDescriptor> own = FindBlock(bid);
  if (!own || own->ib != offset) return nullptr;
  BlockDescriptor block = *own;
  auto x = m_deepBlocks->xblockOf.find(BlockKey(bid));
  if (x != m_deepBlocks->xblockOf.end())
    if (const std::optional<BlockDescriptor> xb = FindBlock(x->second)) block = *xb;

  // What the message needs of its subnode list, and the nearest list that has it.
  UINT64 got = 0;
  const bool xblock = (block.bid & 2) != 0;
  MallocBytes data(ReadPlainBlock(block.ib, block.cb, block.bid, !xblock, 0, &got));
  if (!data) return nullptr;
  const ByteView v(data.get(), static_cast<size_t>(got));
  const pairing::Needs needs = pairing::ReadNeeds(*this, v, xblock);
  SubnodeListEntry* subnodes = nullptr;
  const auto nearest = pairing::Nearest(m_deepBlocks->lists, BlockKey(bid), needs, 1);
  if (!nearest.empty()) {
    if (const std::optional<BlockDescriptor> list = FindBlock(m_deepBlocks->lists[nearest.front().second].block.bid)) {
      BlockDescriptor copy = *list;
      subnodes = ReadSubnodeList(&copy, nullptr);
    }
  }
  ItemRecord* item = nullptr;
  try {
    item = LoadItemFromBlock(m_ppNamedProps, block, subnodes, 0);
  } catch (...) {
    item = nullptr;
  }
  FreeSubnodeList(subnodes);
  return item;
}

template void PstClass::BuildDeepBlocks<Unicode512>();
template void PstClass::BuildDeepBlocks<Ansi>();
template ItemRecord* PstClass::LoadDeepHitWhole<Unicode512>(UINT64, DWORD);
template ItemRecord* PstClass::LoadDeepHitWhole<Ansi>(UINT64, DWORD);
