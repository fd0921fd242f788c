// The allocations of a heap spread over the blocks of an XBLOCK, for the shared heap walk.
#pragma once
#include <map>
#include <vector>

#include "reader/heap_walk.h"
#include "reader/pst_class.h"

namespace heapwalk {

class MultiBlockSource : public HeapSource {
 public:
  // Reads the heap's blocks; the XBLOCK bytes stay the caller's.
  MultiBlockSource(PstClass& reader, NamedPropertyNode** ppNamed, SubnodeListEntry* subnodes, ByteView xblock);
  ~MultiBlockSource() override;
  MultiBlockSource(const MultiBlockSource&) = delete;
  MultiBlockSource& operator=(const MultiBlockSource&) = delete;

  bool Header(uint16_t* ibHnpm, uint16_t* signature, uint32_t* hidUserRoot) override;
  bool Struct(uint32_t hid, Alloc* out) override;
  bool Rows(uint32_t hnid, uint32_t rowSize, ByteView* out) override;
  Value ValueOf(uint32_t hid) override;
  bool StrictPcHeader() const override { return true; }
  bool RowIndexEntryWord() const override { return true; }

  // The subnode list that subnode NIDs resolve through from now on (the caller's): one
  // heap tried with several lists reads its blocks once.
  void UseSubnodes(SubnodeListEntry* subnodes) { m_subnodes = subnodes; }

  // Resolves an HNID into slot k of the six references.
  bool Resolve(uint32_t hnid, int k, ByteView* out);

  // Blocks the heap lists (at most what an HID can address) and distinct blocks read.
  size_t BlockCount() const { return m_bids.size(); }
  size_t BlocksRead() const { return m_read.size(); }

 private:
  // Reads the block at this index of the XBLOCK on first use; a block named at several
  // indexes is read once.
  void Load(size_t index);

  PstClass& m_reader;
  NamedPropertyNode** m_ppNamed;
  SubnodeListEntry* m_subnodes;
  std::vector<uint64_t> m_bids;
  std::vector<bool> m_loaded;
  std::map<uint64_t, HeapBlock> m_read;  // by BID, owns the data
  HeapBlockList m_blocks;                // by index, borrows from m_read
  HeapRef m_refs[6];
  int m_nextStruct = 0;
  uint32_t m_lcbTotal = 0;
  uint16_t m_firstWord = 0;
};

}  // namespace heapwalk
