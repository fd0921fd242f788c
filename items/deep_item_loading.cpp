// A Deep hit loaded as a whole message: the block that holds the heap is known by its
// trailer, which gives its BID; the XBLOCK that starts with that block (a property context
// spread over several blocks) and the subnode list that fits the message are found among
// the blocks whose trailers vouch for them.
#include <new>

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
  if (const std::optional<UINT64> x = m_deepBlocks->xblockOf.Find(BlockKey(bid)))
    if (const std::optional<BlockDescriptor> xb = FindBlock(*x)) block = *xb;

  // What the message needs of its subnode list, and the nearest list that has it.
  UINT64 got = 0;
  const bool xblock = (block.bid & kInternalBid) != 0;
  MallocBytes data(ReadPlainBlock(block.ib, block.cb, block.bid, !xblock, 0, &got));
  if (!data) return nullptr;
  const ByteView v(data.get(), static_cast<size_t>(got));
  const pairing::Needs needs = pairing::ReadNeeds(*this, v, xblock);
  SubnodeListEntry* subnodes = nullptr;
  // An embedded message's heap is the data of its attachment's subnode, whose entry names
  // the message's own list as well: no guess needed.
  std::optional<UINT64> ownList = m_deepBlocks->listOfData.Find(BlockKey(block.bid));
  if (!ownList) ownList = m_deepBlocks->listOfData.Find(BlockKey(bid));
  if (ownList) {
    if (const std::optional<BlockDescriptor> list = FindBlock(*ownList)) {
      BlockDescriptor copy = *list;
      subnodes = ReadMessageSubnodeList(&copy);
    }
  }
  // A list that kept an empty attachment table may be the message's; what its table
  // holds is not the message's to show.
  bool tableLeftOver = false;
  const auto nearest =
      subnodes ? std::vector<std::pair<UINT64, size_t>>()
               : pairing::NearestAllowingLeftoverIn(m_deepBlocks->lists, BlockKey(bid), needs, 1, &tableLeftOver);
  if (!nearest.empty()) {
    if (const std::optional<BlockDescriptor> list = FindBlock(m_deepBlocks->lists.Bid(nearest.front().second))) {
      BlockDescriptor copy = *list;
      // The list is the nearest that fits, not one the message names. When it holds
      // subnodes the heap names (subnode ids are given once per store), it is this
      // message's list and the blocks it lacks are the message's; fitting by the
      // attachment table alone is a guess, and the blocks a guessed list lacks say
      // nothing of this message.
      const size_t noted = m_vecDamagedBlocks.size();
      subnodes = ReadMessageSubnodeList(&copy);
      if (needs.nids.empty() && m_vecDamagedBlocks.size() > noted) m_vecDamagedBlocks.resize(noted);
    }
  }
  if (tableLeftOver) subnodes = DropSubnode(subnodes, kNidAttachmentTable);
  // Without a list the message is shown without what its subnodes held. When its heap
  // names subnodes or says it has attachments, that is a loss and the message is marked
  // (an older heap whose list was reused since is marked too: it cannot be told apart).
  if (!subnodes && (!needs.nids.empty() || needs.hasAttachments)) NoteDamagedBlock(bid);
  ItemRecord* item = nullptr;
  try {
    item = LoadItemFromBlock(m_ppNamedProps, block, subnodes, 0);
  } catch (const CFileException&) {
    item = nullptr;
  } catch (const std::bad_alloc&) {
    item = nullptr;
  }
  FreeSubnodeList(subnodes);
  return item;
}

template ItemRecord* PstClass::LoadDeepHitWhole<Unicode512>(UINT64, DWORD);
template ItemRecord* PstClass::LoadDeepHitWhole<Ansi>(UINT64, DWORD);
