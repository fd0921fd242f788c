// The damaged mark of a Deep row, looked up in what the trailer pass kept: the row's item
// is loaded from the blocks the index holds (its heap's block, the XBLOCK that continues
// it, the subnode list its attachment names or the nearest that fits it), and each of
// those the pass found failing its check, or did not find, makes the load come out not
// whole. The same choices are made here as the load makes them, without reading a block.
#include <algorithm>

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

namespace {

// The NIDs of an attachment object's subnode (its type bits).
constexpr uint32_t kNidTypeMask = 0x1F;
constexpr uint32_t kNidTypeAttachment = 0x05;

// The data blocks and nested lists of the entries of a guessed subnode list that a
// message's load reads of it: its recipient table, its attachment table (unless the load
// drops the table as a leftover) and the attachment objects the table names, which are the
// list's subnodes of the attachment type. A table whose data block the index lacks is not
// read, and is no loss to the load; an attachment the table names and the list cannot give
// is. Where the list's entries cannot be told one from another (an SIBLOCK's, or an
// SLBLOCK whose entries are out of order), none is added.
template <class Found>
void AddEntriesTheLoadReads(const DeepBlocks& blocks, size_t list, bool tableDropped, const Found& found,
                            std::vector<UINT64>* roots) {
  const UINT64 key = blocks.lists.Key(list);
  const uint32_t* nids = blocks.lists.NidsBegin(list);
  const size_t n = blocks.lists.NidCount(list);
  if (std::binary_search(blocks.unmatchedLists.begin(), blocks.unmatchedLists.end(), key)) return;
  std::vector<UINT64> entries;
  // An SLBLOCK's entries are (data, nested list) pairs in NID order, as its NIDs are kept.
  if (!blocks.checks.Children(key, &entries) || entries.size() != 2 * n) return;
  const UINT64* children = entries.data();
  auto tableAt = [&](UINT64 nid) -> const UINT64* {
    const uint32_t* at = std::lower_bound(nids, nids + n, static_cast<uint32_t>(nid));
    if (at == nids + n || *at != nid) return nullptr;
    const UINT64* entry = children + 2 * static_cast<size_t>(at - nids);
    return entry[0] != 0 && found(entry[0]) ? entry : nullptr;
  };
  const UINT64* attachments = tableDropped ? nullptr : tableAt(kNidAttachmentTable);
  for (const UINT64* table : {tableAt(kNidRecipientTable), attachments}) {
    if (!table) continue;
    roots->push_back(table[0]);
    if (table[1] != 0) roots->push_back(table[1]);
  }
  for (size_t k = 0; attachments && k < n; ++k) {
    if ((nids[k] & kNidTypeMask) != kNidTypeAttachment) continue;
    for (size_t w = 2 * k; w < 2 * k + 2; ++w)
      if (children[w] != 0) roots->push_back(children[w]);
  }
}

}  // namespace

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
    if (!DeepHitTail(offset, trailer, sizeof trailer) &&
        ReadAt(offset + T::Allocation(size) - T::kBlockTrailerSize, trailer, sizeof trailer) != sizeof trailer)
      return true;
    const ByteView v(trailer, sizeof trailer);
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
    const auto nearest = pairing::NearestAllowingLeftoverIn(blocks.lists, BlockKey(own->bid), needs, 1, &leftover);
    if (!nearest.empty()) {
      const size_t list = nearest.front().second;
      listed = FindBlock(blocks.lists.Bid(list)).has_value();
      // A list that holds subnodes the heap names is the message's: all below it counts.
      // One that fits by the attachment table alone is a guess: the load does not count
      // what the list itself lacks, only what it reads of it.
      if (listed && !needs.nids.empty()) roots.push_back(blocks.lists.Bid(list));
      if (listed && needs.nids.empty())
        AddEntriesTheLoadReads(
            blocks, list, leftover, [&](UINT64 bid) { return FindBlock(bid).has_value(); }, &roots);
    }
  }
  if (!listed && (!needs.nids.empty() || needs.hasAttachments)) return true;
  return DeepBlocksFoundDamage(roots);
}

template bool PstClass::DeepHitFoundDamage<Unicode512>(UINT64, DWORD, const ByteView&, uint32_t);
template bool PstClass::DeepHitFoundDamage<Ansi>(UINT64, DWORD, const ByteView&, uint32_t);
