// Data of a node or subnode as one byte stream: one data block, or a data tree of
// XBLOCKs and XXBLOCKs, delivered into the caller's heap buffer or the collect buffer.
#include <new>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <unordered_set>

#include "reader/format.h"
#include "reader/pst_class.h"
#include "reader/pst_layout.h"

namespace {

// MS-PST trees have two levels; a deeper one is damaged.
constexpr int kMaxDataTreeDepth = 8;

}  // namespace

void PstClass::CollectAtCursor(const BYTE* data, UINT64 size) {
  // Only ever inside the lent buffer, whatever the cursor says.
  const uintptr_t base = reinterpret_cast<uintptr_t>(m_pCollectBuffer);
  const uintptr_t cur = reinterpret_cast<uintptr_t>(m_pCollectCursor);
  if (!m_pCollectBuffer || !m_pCollectCursor || cur < base) return;
  const UINT64 pos = cur - base;
  if (pos > COLLECT_LIMIT || size > COLLECT_LIMIT - pos) return;
  CollectAt(pos, data, size);
  m_pCollectCursor = m_pCollectBuffer + pos + size;
}

UINT64 PstClass::ReadSubnodeData(NamedPropertyNode**, UINT64 nid, SubnodeListEntry* list, BYTE** ppOut) {
  return ReadRowMatrix(nid, list, 0, ppOut);
}

UINT64 PstClass::ReadDroppedSubnodeData(UINT64 nid, SubnodeListEntry* list, BYTE** ppOut) {
  const size_t noted = m_vecDamagedBlocks.size();
  const UINT64 got = ReadRowMatrix(nid, list, 0, ppOut);
  m_vecDamagedBlocks.resize(noted);
  return got;
}

UINT64 PstClass::ReadRowMatrix(UINT64 nid, SubnodeListEntry* list, UINT64 rowSize, BYTE** ppOut) {
  const BlockDescriptor* block = FindSubnode(list, nid);
  if (!block) {
    // The heap names a value that this load holds no subnode for (the list lacks it, or
    // none was found): the item is not whole. A block already noted (the list dropped the
    // subnode for its missing block) says so more exactly.
    if (m_bidHeapNamingSubnodes && m_vecDamagedBlocks.empty()) NoteDamagedBlock(*m_bidHeapNamingSubnodes);
    return 0;
  }
  DataSink sink;
  sink.ppOut = ppOut;
  sink.cbRowUnit = rowSize;
  return static_cast<uint32_t>(ReadBlockData(*block, &sink));
}

bool PstClass::ReadSubnodeHead(UINT64 nid, SubnodeListEntry* list, size_t most, std::string* out, bool* cut) {
  out->clear();
  *cut = false;
  const BlockDescriptor* block = FindSubnode(list, nid);
  if (!block) return false;
  DataSink sink;
  sink.chunk = [&](const BYTE* data, UINT64 size) {
    const size_t take = static_cast<size_t>(std::min<UINT64>(size, most - out->size()));
    out->append(reinterpret_cast<const char*>(data), take);
    if (take == size) return true;
    *cut = true;
    return false;
  };
  const INT64 got = ReadBlockData(*block, &sink);
  return got > 0 || !out->empty();
}

INT64 PstClass::ReadBlockData(BlockDescriptor block, DataSink* sink) {
  m_bDataTreeCut = 0;
  DataSink none;
  if (!sink) sink = &none;
  if (block.bid & kInternalBid) {
    m_pCollectCursor = m_pCollectBuffer;
    return static_cast<INT64>(ReadDataTree(m_ppNamedProps, block.bid, sink, 0));
  }
  if (!NameItemBlock(block.bid)) {
    m_bDataTreeCut = 1;
    return 0;
  }
  UINT64 size = 0;
  // One spare byte after the data, so that callers may treat it as terminated text.
  BYTE* data = ReadPlainBlock(block.ib, block.cb, block.bid, true, 1, &size);
  if (!data) return 0;
  if (!ChargeItemRead(size)) {
    std::free(data);
    m_bDataTreeCut = 1;
    return 0;
  }
  if (m_bCollect && m_pCollectBuffer) CollectAt(0, data, size);
  if (sink->chunk && !sink->chunk(data, size)) m_bDataTreeCut = 1;
  if (sink->ppOut)
    *sink->ppOut = data;
  else
    std::free(data);
  return static_cast<INT64>(size);
}

// One read of a data tree: the XBLOCKs and the leaves met (a tree that names one twice is
// damaged: sound trees never do, and a leaf named again and again would multiply what a
// small file delivers), the bound on what it may produce, and the leaf read last.
struct PstClass::DataTreeRead {
  std::set<UINT64> seen;  // most trees have one XBLOCK or a few
  std::unordered_set<UINT64> leaves;
  UINT64 start = 0;
  UINT64 limit = 0;
  bool claimed = false;  // limit is the size the tree claims
  bool cut = false;
  UINT64 leafBid = 0;
  ByteView leaf;  // in the reader's leaf buffer
};

std::shared_ptr<ItemReadBudget> PstClass::NewItemReadBudget() const {
  auto budget = std::make_shared<ItemReadBudget>();
  // The same for every file: what one item costs does not grow with the file around it.
  budget->left = kItemReadBudget;
  return budget;
}

bool PstClass::NameItemBlock(UINT64 bid) {
  ItemReadBudget* b = m_pItemBudget;
  if (!b) return true;
  uint8_t& uses = b->blockUses[BlockKey(bid)];
  if (uses >= kMaxBlockUsesPerItem) {
    NoteDamagedBlock(bid);
    return false;
  }
  ++uses;
  return true;
}

bool PstClass::ChargeItemRead(UINT64 bytes) {
  ItemReadBudget* b = m_pItemBudget;
  if (!b) return true;
  if (b->spent || bytes > b->left) {
    b->spent = true;
    return false;
  }
  b->left -= bytes;
  return true;
}

UINT64 PstClass::DataTreeLimit(UINT64 claimed) const {
  // A 4 KB-layout block inflates to at most 16 times the units it fills; in the other
  // layouts a block's plain size is its stored size. A leaf may be named more than once, but
  // no sound tree produces more than this.
  // lcbTotal has 32 bits.
  const UINT64 fileBound = std::min<UINT64>(m_nFileSize, UINT32_MAX / kMaxTreeGrowth) * kMaxTreeGrowth;
  return claimed != 0 && claimed < fileBound ? claimed : fileBound;
}

template <class L>
WORD PstClass::PlanLeafReads(ByteView xblock, WORD first, WORD count) {
  // The leaves from first on whose blocks lie together, as one span the window takes in
  // when the first of them is read.
  WORD i = first;
  BlockReadWindow::Together span;
  for (; i < count; ++i) {
    const auto child = pstlayout::Id(xblock, kXBlockHeader + i * L::kIdSize, L::kIdSize);
    const std::optional<BlockDescriptor> d = child ? FindBlock(*child) : std::nullopt;
    if (!d) break;
    const UINT64 at = AdjustOffset(d->ib);
    if (at > m_nFileSize || !span.Add(at, StoredBlockSize(d->cb))) break;
  }
  if (i > first + 1) m_readWindow.PlanData(span.lo, span.hi);
  return std::max<WORD>(i, static_cast<WORD>(first + 1));
}

template <class L>
UINT64 PstClass::ReadDataTreeOf(UINT64 bid, DataSink* sink, UINT64 offset, int depth, DataTreeRead& walk) {
  DataSink none;
  if (!sink) sink = &none;
  if (depth > kMaxDataTreeDepth) return 0;
  const std::optional<BlockDescriptor> found = FindBlock(bid);
  if (!found) {
    NoteDamagedBlock(bid);  // the data lacks this block's part
    return 0;
  }
  const BlockDescriptor root = *found;
  // A tree that names itself (or an ancestor, or a block twice) is damaged: its read fails.
  if (!walk.seen.insert(BlockKey(root.bid)).second) {
    NoteDamagedBlock(root.bid);
    return 0;
  }
  UINT64 size = 0;
  MallocBytes block(ReadPlainBlock(root.ib, root.cb, root.bid, false, 1, &size));
  if (!block || size == 0) return 0;
  const ByteView view(block.get(), size);

  if (block.get()[0] != kXBlockType) {
    // A data block where a tree was expected: deliver it whole.
    if (!m_b4KPages) DecodeBlock(root.bid, block.get(), size, m_header.bCryptMethod());
    if (!NameItemBlock(root.bid)) {
      walk.cut = true;
      return 0;
    }
    if (!ChargeItemRead(size)) {
      walk.cut = true;
      return 0;
    }
    if (sink->chunk && !sink->chunk(block.get(), size)) walk.cut = true;
    if (sink->ppOut) {
      std::free(*sink->ppOut);  // whatever an earlier sibling delivered is replaced
      *sink->ppOut = block.release();
      sink->cbOutRoom = size + 1;
    } else if (sink->fCollect && m_pCollectBuffer) {
      CollectAt(0, block.get(), size);
    }
    return size;
  }

  // The root's lcbTotal is what the whole tree claims.
  if (depth == 0) {
    const UINT64 claim = view.U32(4).value_or(0);
    walk.limit = DataTreeLimit(claim);
    walk.claimed = claim != 0 && walk.limit == claim;
    // A value that claims more than the item may still read cannot arrive whole: it is cut
    // before any of it is read.
    if (walk.claimed && m_pItemBudget && (m_pItemBudget->spent || claim > m_pItemBudget->left)) {
      m_pItemBudget->spent = true;
      walk.cut = true;
      return offset;
    }
  }
  const BYTE cLevel = view.U8(1).value_or(0);
  const WORD cEnt = view.U16(2).value_or(0);
  WORD plannedTo = 0;  // the leaves before it are planned
  for (WORD i = 0; i < cEnt; ++i) {
    const auto child = pstlayout::Id(view, kXBlockHeader + i * L::kIdSize, L::kIdSize);
    if (!child) break;
    if (cLevel == 1 && i >= plannedTo) plannedTo = PlanLeafReads<L>(view, i, cEnt);
    if (cLevel != 1) {
      const UINT64 r = ReadDataTreeOf<L>(*child, sink, offset, depth + 1, walk);
      if (r == 0 || walk.cut) return r;
      offset = r;
      continue;
    }
    // A leaf named again (here or, more than a few times, elsewhere in the item) is
    // damaged data: the value stops before it.
    const bool again = !walk.leaves.insert(BlockKey(*child)).second;
    if (again) NoteDamagedBlock(*child);
    if (again || !NameItemBlock(*child)) {
      walk.cut = true;
      return offset;
    }
    if (!walk.leaf.data() || walk.leafBid != *child) {
      walk.leaf = ByteView();
      const std::optional<BlockDescriptor> d = FindBlock(*child);
      // A leaf gone or unreadable: the value stops before it and lacks its part.
      if (!d) {
        NoteDamagedBlock(*child);
        break;
      }
      const BlockDescriptor leaf = *d;
      walk.leaf = ReadPlainBlockScratch(leaf.ib, leaf.cb, leaf.bid, true, kScratchLeaf);
      if (!walk.leaf.data()) {
        if (leaf.cb != 0) NoteDamagedBlock(leaf.bid);
        break;
      }
      walk.leafBid = *child;
    }
    const BYTE* data = walk.leaf.data();
    if (walk.leaf.size() == 0) return 0;
    // Rows never straddle two blocks: a block's tail shorter than a row is no data.
    const UINT64 leafSize = sink->cbRowUnit && walk.leaf.size() >= sink->cbRowUnit
                                ? walk.leaf.size() - walk.leaf.size() % sink->cbRowUnit
                                : walk.leaf.size();
    // Past the claimed size, past what the file can hold, or past what the item may
    // read, the read stops.
    if (offset - walk.start + leafSize > walk.limit || !ChargeItemRead(leafSize)) {
      walk.cut = true;
      return offset;
    }
    if (m_bCollect) {
      if (offset + leafSize > COLLECT_LIMIT) return offset;
      CollectAtCursor(data, leafSize);
    }
    if (sink->chunk && !sink->chunk(data, leafSize)) {
      walk.cut = true;
      return offset;
    }
    if (sink->ppOut) {
      // The first leaf makes room for what the tree claims and the four zeros an item's
      // field keeps behind it, so that a sound value is never moved; doubling keeps a tree
      // that claims too little from being copied once per leaf. Neither goes past what the
      // tree and the item may still deliver.
      const UINT64 need = offset + leafSize + 1;
      if (!*sink->ppOut || need > sink->cbOutRoom) {
        UINT64 most = walk.start + walk.limit + 4;
        if (m_pItemBudget && m_pItemBudget->left < UINT64_MAX - need) most = std::min(most, need + m_pItemBudget->left);
        const UINT64 wanted = *sink->ppOut ? 2 * sink->cbOutRoom : walk.claimed ? walk.start + walk.limit + 4 : need;
        const UINT64 room = std::max(need, std::min(wanted, most));
        BYTE* grown = static_cast<BYTE*>(std::realloc(*sink->ppOut, room));
        if (!grown) break;
        *sink->ppOut = grown;
        sink->cbOutRoom = room;
      }
      std::memcpy(*sink->ppOut + offset, data, leafSize);
      (*sink->ppOut)[offset + leafSize] = 0;
    }
    offset += leafSize;
  }
  return offset;
}

UINT64 PstClass::ReadDataTreeBounded(bool ansi, UINT64 bid, DataSink* sink, UINT64 offset) {
  DataTreeRead walk;
  walk.start = offset;
  const UINT64 got = ansi ? ReadDataTreeOf<pstlayout::Ansi>(bid, sink, offset, 0, walk)
                          : ReadDataTreeOf<pstlayout::Unicode512>(bid, sink, offset, 0, walk);
  m_bDataTreeCut = walk.cut ? 1 : 0;
  // A buffer read past its bound is no value; collected bytes stay counted, and the
  // attachment read reports them as incomplete.
  if (walk.cut && sink && sink->ppOut) return 0;
  return got;
}

UINT64 PstClass::ReadDataTree(NamedPropertyNode**, UINT64 bid, DataSink* sink, UINT64 offset) {
  return ReadDataTreeBounded(false, bid, sink, offset);
}

UINT64 Pst32Class::ReadDataTree(NamedPropertyNode**, UINT64 bid, DataSink* sink, UINT64 offset) {
  try {
    return ReadDataTreeBounded(true, bid, sink, offset);
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
