// Data of a node or subnode as one byte stream: one data block, or a data tree of
// XBLOCKs and XXBLOCKs, delivered into the caller's heap buffer or the collect buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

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
  std::memcpy(m_pCollectBuffer + pos, data, size);
  m_pCollectCursor = m_pCollectBuffer + pos + size;
}

UINT64 PstClass::ReadSubnodeData(NamedPropertyNode**, UINT64 nid, SubnodeListEntry* list, BYTE** ppOut) {
  const BlockDescriptor* block = FindSubnode(list, nid);
  if (!block) return 0;
  DataSink sink;
  sink.ppOut = ppOut;
  return static_cast<uint32_t>(ReadBlockData(*block, &sink));
}

INT64 PstClass::ReadBlockData(BlockDescriptor block, DataSink* sink) {
  DataSink none;
  if (!sink) sink = &none;
  if (block.bid & kInternalBid) {
    m_pCollectCursor = m_pCollectBuffer;
    return static_cast<INT64>(ReadDataTree(m_ppNamedProps, block.bid, sink, 0));
  }
  UINT64 size = 0;
  // One spare byte after the data, so that callers may treat it as terminated text.
  BYTE* data = ReadPlainBlock(block.ib, block.cb, block.bid, true, 1, &size);
  if (!data) return 0;
  if (m_bCollect && m_pCollectBuffer) std::memcpy(m_pCollectBuffer, data, size < COLLECT_LIMIT ? size : COLLECT_LIMIT);
  if (sink->ppOut)
    *sink->ppOut = data;
  else
    std::free(data);
  return static_cast<INT64>(size);
}

template <class L>
UINT64 PstClass::ReadDataTreeOf(UINT64 bid, DataSink* sink, UINT64 offset, int depth, std::set<UINT64>& seen) {
  DataSink none;
  if (!sink) sink = &none;
  if (depth > kMaxDataTreeDepth) return 0;
  const BlockDescriptor* found = LookupBlock(bid);
  if (!found) return 0;
  const BlockDescriptor root = *found;
  // A tree that names itself (or an ancestor) is damaged: its read fails.
  if (!seen.insert(BlockKey(root.bid)).second) return 0;
  UINT64 size = 0;
  MallocBytes block(ReadPlainBlock(root.ib, root.cb, root.bid, false, 1, &size));
  if (!block || size == 0) return 0;
  const ByteView view(block.get(), size);

  if (block.get()[0] != kXBlockType) {
    // A data block where a tree was expected: deliver it whole.
    if (!m_b4KPages) DecodeBlock(root.bid, block.get(), size, m_header.bCryptMethod());
    if (sink->ppOut) {
      std::free(*sink->ppOut);  // whatever an earlier sibling delivered is replaced
      *sink->ppOut = block.release();
    } else if (sink->fCollect && m_pCollectBuffer) {
      std::memcpy(m_pCollectBuffer, block.get(), size < COLLECT_LIMIT ? size : COLLECT_LIMIT);
    }
    return size;
  }

  const BYTE cLevel = view.U8(1).value_or(0);
  const WORD cEnt = view.U16(2).value_or(0);
  for (WORD i = 0; i < cEnt; ++i) {
    const auto child = pstlayout::Id(view, kXBlockHeader + i * L::kIdSize, L::kIdSize);
    if (!child) break;
    if (cLevel != 1) {
      const UINT64 r = ReadDataTreeOf<L>(*child, sink, offset, depth + 1, seen);
      if (r == 0) return 0;
      offset = r;
      continue;
    }
    const BlockDescriptor* d = LookupBlock(*child);
    if (!d) break;
    const BlockDescriptor leaf = *d;
    UINT64 leafSize = 0;
    MallocBytes data(ReadPlainBlock(leaf.ib, leaf.cb, leaf.bid, true, 0, &leafSize));
    if (!data) break;
    if (leafSize == 0) return 0;
    if (m_bCollect) {
      if (offset + leafSize > COLLECT_LIMIT) return offset;
      CollectAtCursor(data.get(), leafSize);
    }
    if (sink->ppOut) {
      BYTE* grown = static_cast<BYTE*>(std::realloc(*sink->ppOut, offset + leafSize + 1));
      if (!grown) break;
      *sink->ppOut = grown;
      std::memcpy(grown + offset, data.get(), leafSize);
      grown[offset + leafSize] = 0;
    }
    offset += leafSize;
  }
  return offset;
}

UINT64 PstClass::ReadDataTree(NamedPropertyNode**, UINT64 bid, DataSink* sink, UINT64 offset) {
  std::set<UINT64> seen;
  return ReadDataTreeOf<pstlayout::Unicode512>(bid, sink, offset, 0, seen);
}

UINT64 Pst32Class::ReadDataTree(NamedPropertyNode**, UINT64 bid, DataSink* sink, UINT64 offset) {
  try {
    std::set<UINT64> seen;
    return ReadDataTreeOf<pstlayout::Ansi>(bid, sink, offset, 0, seen);
  } catch (...) {
    return 0;
  }
}
