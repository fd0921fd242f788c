// Reading a node's property context straight from its data block.
#include <new>
#include <cstdlib>

#include "reader/format.h"
#include "reader/pst_class.h"

PropertyRow* PstClass::ReadNodeProperties(NamedPropertyNode** ppNamed, UINT64 bid, SubnodeListEntry* subnodes) {
  try {
    const std::optional<BlockDescriptor> found = FindBlock(bid);
    if (!found) return nullptr;
    const BlockDescriptor block = *found;
    UINT64 size = 0;
    // Decoded in the 512-byte layout, inflated in the 4 KB one.
    BYTE* heap = ReadPlainBlock(block.ib, block.cb, block.bid, true, 0, &size);
    if (!heap) return nullptr;
    PropertyRow* rows =
        ParseHeapBuffer(ppNamed, heap, static_cast<WORD>(size), subnodes, HeapParse::kNodeProperties, nullptr);
    std::free(heap);
    return rows;
  } catch (const CFileException&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PropertyRow* Pst32Class::ReadNodeProperties(NamedPropertyNode** ppNamed, UINT64 bid, SubnodeListEntry* subnodes) {
  // The same read: ANSI files have no 4 KB layout, and the lookup is the ANSI one.
  return PstClass::ReadNodeProperties(ppNamed, bid, subnodes);
}

BYTE* PstClass::ReadHeapBlock(const BlockDescriptor& block, UINT64* size, bool* xblock) {
  *xblock = false;
  // Undecoded first: an XBLOCK is an internal block, never encoded, known by its first word.
  BYTE* data = ReadPlainBlock(block.ib, block.cb, block.bid, false, 1, size);
  if (!data) return nullptr;
  if ((block.bid & kInternalBid) && *size > 4 && ByteView(data, static_cast<size_t>(*size)).U16(0) == kXBlockWord) {
    *xblock = true;
    return data;
  }
  if (!m_b4KPages) DecodeBlock(block.bid, data, *size, m_header.bCryptMethod());
  return data;
}

PropertyRow* PstClass::ReadHeapRows(NamedPropertyNode** ppNamed, const BlockDescriptor& block,
                                    SubnodeListEntry* subnodes, bool (*wantsColumn)(uint16_t id)) {
  if (!(block.bid & kInternalBid)) {
    // One data block: parsed where the reader read it, as ParseHeapOnNode would parse it.
    // The rows' values stay in that buffer, which only the next call reads over: the item
    // loads take what they keep from the rows before they read another heap.
    const ByteView heap = ReadPlainBlockScratch(block.ib, block.cb, block.bid, true, kScratchHeap);
    if (!heap.data()) return nullptr;
    return ParseHeapBuffer(ppNamed, heap.data(), static_cast<WORD>(heap.size()), subnodes, ItemHeapParse(), nullptr,
                           true, wantsColumn);
  }
  UINT64 size = 0;
  bool xblock = false;
  BYTE* data = ReadHeapBlock(block, &size, &xblock);
  if (!data) return nullptr;
  // Both parsers take the buffer over.
  if (xblock) return ParseHeapOnNodeMultiBlock(ppNamed, data, static_cast<WORD>(size), subnodes, wantsColumn);
  return ParseHeapOnNode(ppNamed, data, static_cast<WORD>(size), subnodes);
}
