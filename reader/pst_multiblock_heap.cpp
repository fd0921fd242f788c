// Heaps whose blocks an XBLOCK lists; every HID carries its block index in its high word.
#include <new>
#include <algorithm>
#include <cstdlib>

#include "reader/format.h"
#include "reader/multiblock_source.h"
#include "reader/row_builder.h"

namespace {
// Allows indices 0 through 0xFFFF, every value that hnid >> 16 can give for a 32-bit HNID.
constexpr size_t kMaxHeapBlocks = 0x10000;
}  // namespace

// Returns 1 on success and 0 on failure, unlike GetHeapAllocBounds, which returns 0 and -1. The
// HID must have hidType 0, meaning its low four bits are zero. Example: ibHnpm 0x100 and hid 0x20
// give at 0x102, so start is read at 0x104 and end at 0x106.
int PstClass::GetBlockHeapAllocBounds(const BYTE* data, UINT64 size, DWORD ibHnpm, WORD hid, HeapAllocBounds* out) {
  if (!data || !out || ibHnpm == 0 || (hid & 0xF) != 0) return 0;
  UINT64 at = static_cast<UINT64>(ibHnpm) + (hid >> 4);
  // Requiring at + 6 <= size keeps both 16-bit reads below in range, which is why their optionals
  // are dereferenced unchecked.
  if (at + 6 > size) return 0;
  ByteView v(data, static_cast<size_t>(size));
  int16_t s = static_cast<int16_t>(*v.U16(static_cast<size_t>(at) + 2));
  int16_t e = static_cast<int16_t>(*v.U16(static_cast<size_t>(at) + 4));
  if (s > e) return 0;
  out->start = s;
  out->end = e;
  return 1;
}

// Returns 0 when ref now spans the HNID's bytes and 1 when it does not. The slot's earlier owned
// bytes are freed first, so one HeapRef can be reused call after call.
int PstClass::ResolveHnidMultiBlock(NamedPropertyNode** ppNamed, SubnodeListEntry* subnodes, HeapBlockList* blocks,
                                    DWORD hnid, HeapRef* ref) {
  if (ref->bOwned) std::free(const_cast<BYTE*>(ref->pBegin));
  *ref = HeapRef();
  if (hnid == 0 || !blocks) return 1;
  // A subnode NID names a whole subnode, read into a buffer that this ref owns until the slot is
  // reused or freed.
  if (heapwalk::IsSubnodeNid(hnid)) {
    BYTE* data = nullptr;
    UINT64 n = ReadSubnodeData(ppNamed, hnid, subnodes, &data);
    if (n == 0) {
      std::free(data);
      return 1;
    }
    ref->pBegin = data;
    ref->pEnd = data + n;
    ref->bOwned = 1;
    return 0;
  }
  // High word picks the block and low word the HID inside it. Example: 0x00030040 is block 3, HID
  // 0x40.
  UINT64 index = hnid >> 16;
  if (index >= blocks->nCount) return 1;
  const HeapBlock& b = blocks->pBlocks[index];
  HeapAllocBounds bounds;
  if (!GetBlockHeapAllocBounds(b.pData, b.nSize, static_cast<DWORD>(b.ibHnpm), static_cast<WORD>(hnid & 0xFFFF),
                               &bounds))
    return 1;
  // The page map may point past the block: keep only what the block holds.
  ByteView block(b.pData, static_cast<size_t>(b.nSize));
  size_t start = static_cast<size_t>(bounds.start);
  size_t end = std::min(static_cast<size_t>(bounds.end), block.size());
  if (start > end) return 1;
  ByteView span = block.Sub(start, end - start);
  // A zero-length span still yields a ref at the block's start rather than one built from an empty
  // view.
  ref->pBegin = span.data() ? span.data() : block.data();
  ref->pEnd = ref->pBegin + span.size();
  return 0;
}

// Always returns 1. A null blocks leaves block data alone, which the source's destructor relies
// on, since its list only borrows.
int PstClass::FreeMultiBlockHeap(HeapBlockList* blocks, HeapRef* refs, int refCount) {
  if (blocks) {
    for (UINT64 i = 0; i < blocks->nCount && blocks->pBlocks; ++i) std::free(blocks->pBlocks[i].pData);
    std::free(blocks->pBlocks);
    *blocks = HeapBlockList();
  }
  for (int i = 0; refs && i < refCount; ++i) {
    if (refs[i].bOwned) std::free(const_cast<BYTE*>(refs[i].pBegin));
    refs[i] = HeapRef();
  }
  return 1;
}

namespace heapwalk {

// Copies the BIDs out of the XBLOCK, so the caller may free the XBLOCK bytes once construction
// ends. Blocks are read later, one by one, through Load.
MultiBlockSource::MultiBlockSource(PstClass& reader, NamedPropertyNode** ppNamed, SubnodeListEntry* subnodes,
                                   ByteView xblock)
    : m_reader(reader), m_ppNamed(ppNamed), m_subnodes(subnodes) {
  auto word = xblock.U16(0);
  auto cEnt = xblock.U16(2);
  auto lcb = xblock.U32(4);
  if (!word || *word != kXBlockWord || !cEnt || !lcb) return;  // not an XBLOCK: nothing resolves
  m_firstWord = *word;
  m_lcbTotal = *lcb;
  // XBLOCK entries are BIDs of the file's id width.
  const size_t width = m_reader.PstType() == PST_TYPE_ANSI ? 4 : 8;
  // An HID names its block in 16 bits: entries past that are never reached.
  const size_t listed = std::min<size_t>(*cEnt, kMaxHeapBlocks);
  for (size_t n = 0; n < listed && xblock.Has(kXBlockHeader + width * n, width); ++n)
    m_bids.push_back(width == 4 ? xblock.U32(kXBlockHeader + width * n).value_or(0)
                                : xblock.U64(kXBlockHeader + width * n).value_or(0));
  if (m_bids.empty()) return;
  // calloc zeroes each slot, so a block not yet loaded reads as null data and size 0.
  m_blocks.pBlocks = static_cast<HeapBlock*>(std::calloc(m_bids.size(), sizeof(HeapBlock)));
  if (!m_blocks.pBlocks) {
    // With no BIDs, Load returns at once and nCount stays 0, so nothing resolves.
    m_bids.clear();
    return;
  }
  m_blocks.nCount = m_bids.size();
  m_loaded.assign(m_bids.size(), false);
}

MultiBlockSource::~MultiBlockSource() {
  // The list only borrows the blocks.
  std::free(m_blocks.pBlocks);
  m_blocks = HeapBlockList();
  // Six slots: 0 to 3 for structures, 4 for the row matrix, 5 for values.
  m_reader.FreeMultiBlockHeap(nullptr, m_refs, 6);
  // Each read block is owned once here, keyed by BID, even where the XBLOCK lists it at several
  // indices.
  for (auto& kv : m_read) std::free(kv.second.pData);
}

void MultiBlockSource::Load(size_t index) {
  if (index >= m_bids.size() || m_loaded[index]) return;
  // The index is marked before reading, so a block that fails to read is not tried again.
  m_loaded[index] = true;
  const uint64_t bid = m_bids[index];
  auto it = m_read.find(bid);
  if (it == m_read.end()) {
    HeapBlock b;
    BYTE* data = nullptr;
    const UINT64 size = m_reader.ReadBlock(bid, &data);
    if (size && data) {
      b.pData = data;
      b.nSize = size;
      // Each block's own first word is its page-map offset, as in HNHDR or HNPAGEHDR.
      b.ibHnpm = ByteView(data, static_cast<size_t>(size)).U16(0).value_or(0);
    } else {
      std::free(data);  // an unreadable block stays empty
    }
    it = m_read.emplace(bid, b).first;
  }
  m_blocks.pBlocks[index] = it->second;
}

bool MultiBlockSource::Header(uint16_t* ibHnpm, uint16_t* signature, uint32_t* hidUserRoot) {
  // Only block 0 holds the heap header: page map, client signature, then the user root HID.
  Load(0);
  if (m_blocks.nCount == 0 || !m_blocks.pBlocks[0].pData) return false;
  ByteView b0(m_blocks.pBlocks[0].pData, static_cast<size_t>(m_blocks.pBlocks[0].nSize));
  auto ib = b0.U16(0);
  auto sig = b0.U16(2);
  auto root = b0.U32(4);
  if (!ib || !sig || !root) return false;
  *ibHnpm = *ib;
  *signature = *sig;
  *hidUserRoot = *root;
  return true;
}

bool MultiBlockSource::Resolve(uint32_t hnid, int k, ByteView* out) {
  HeapRef& ref = m_refs[k];
  // Subnode NIDs carry no block index, so nothing is loaded for them.
  if (!IsSubnodeNid(hnid)) Load(hnid >> 16);
  if (m_reader.ResolveHnidMultiBlock(m_ppNamed, m_subnodes, &m_blocks, hnid, &ref) != 0) return false;
  *out = ByteView(ref.pBegin, static_cast<size_t>(ref.pEnd - ref.pBegin));
  return true;
}

bool MultiBlockSource::Struct(uint32_t hid, Alloc* out) {
  // BTH header or TCINFO, BTH leaf or row index, row-index leaf: each keeps its own slot.
  // Structures are HIDs; only the row matrix and values may live in a subnode.
  if (IsSubnodeNid(hid)) return false;
  // Round robin over slots 0 to 3 keeps four structures' views valid at once. The fifth call
  // reuses the first slot and frees what it owned.
  int k = m_nextStruct;
  m_nextStruct = (m_nextStruct + 1) % 4;
  if (!Resolve(hid, k, &out->view)) return false;
  out->length = static_cast<int64_t>(out->view.size());
  return true;
}

bool MultiBlockSource::Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) {
  if (!IsSubnodeNid(hnid)) return Resolve(hnid, 4, out);
  HeapRef& ref = m_refs[4];
  // Frees the previous row matrix before its slot is refilled.
  m_reader.FreeMultiBlockHeap(nullptr, &ref, 1);
  BYTE* data = nullptr;
  const UINT64 n = m_reader.ReadRowMatrix(hnid, m_subnodes, rowSize, &data);
  if (n == 0) {
    // No rows delivered: the walk finds fewer rows than the table names.
    std::free(data);
    *out = ByteView();
    // Returning true with an empty view lets the walk go on with the rows it has.
    return true;
  }
  ref.pBegin = data;
  ref.pEnd = data + n;
  ref.bOwned = 1;
  *out = ByteView(data, static_cast<size_t>(n));
  return true;
}

Value MultiBlockSource::ValueOf(uint32_t hid) {
  Value v;
  if ((hid >> 4) + static_cast<uint64_t>(m_firstWord) > m_lcbTotal) return v;
  ByteView bytes;
  // Slot 5 holds only the latest value, so each call invalidates the previous value's view.
  if (!Resolve(hid, 5, &bytes)) return v;
  // Resolved empty bytes mark the property as having no value, which matches emptyValueHasNoValue
  // below.
  v.kind = bytes.size() ? Value::kBytes : Value::kNoValue;
  v.bytes = bytes;
  return v;
}

}  // namespace heapwalk

// Takes ownership of data. It is freed on every path: after construction, or at the end when
// construction throws first.
PropertyRow* PstClass::ParseHeapOnNodeMultiBlock(NamedPropertyNode** ppNamed, BYTE* data, WORD size,
                                                 SubnodeListEntry* subnodes, bool (*wantsColumn)(uint16_t id)) {
  PropertyRow* rows = nullptr;
  if (data) {
    // A failed file read or allocation anywhere in the walk ends the parse with no rows.
    try {
      heapwalk::MultiBlockSource source(*this, ppNamed, subnodes, ByteView(data, size));
      std::free(data);
      data = nullptr;
      heapwalk::RowBuildOptions opt;
      opt.emptyValueHasNoValue = true;
      // As the single-block ANSI parser: 0x101F is no type of an ANSI file.
      opt.mvUnicodeIsVariable = m_nPstType != PST_TYPE_ANSI;
      opt.tableCut = [this] { NoteTableCut(); };
      opt.wantsColumn = wantsColumn;
      heapwalk::SubnodeReader readSubnode = [this, ppNamed, subnodes](uint64_t nid, uint8_t** out) -> uint64_t {
        return ReadSubnodeData(ppNamed, nid, subnodes, out);
      };
      // An item's property context: a value the item drops costs it nothing when lost, as
      // its row's mark has it (reader/deep_marks.cpp, reader/kept_values.cpp).
      uint16_t ibHnpm = 0, signature = 0;
      uint32_t root = 0;
      if (m_keepsProperty && source.Header(&ibHnpm, &signature, &root) && signature == heapwalk::kSigPropertyContext) {
        opt.keeps = m_keepsProperty;
        opt.readDroppedSubnode = [this, subnodes](uint64_t nid, uint8_t** out) -> uint64_t {
          return ReadDroppedSubnodeData(nid, subnodes, out);
        };
      }
      rows = heapwalk::BuildRows(ppNamed ? *ppNamed : nullptr, source, readSubnode, opt);
    } catch (const CFileException&) {
      rows = nullptr;
    } catch (const std::bad_alloc&) {
      rows = nullptr;
    }
  }
  std::free(data);
  return rows;
}
