// The reader's own state, for tests that set up or look into what no caller may reach: the
// scratch records a call overwrites and the node list built by hand. Test code only; the
// reader names this struct its friend.
#pragma once
#include <unordered_map>
#include <vector>

#include "reader/pst_class.h"

struct PstClassInternals {
  // The descriptor LookupBlock hands out, overwritten by the next lookup.
  static const BlockDescriptor& BlockLookup(const PstClass& r) { return r.m_blockLookup; }
  // The record the node walk stages each node in (its links "none" in a new reader).
  static const NodeRecord& NodeScratch(const PstClass& r) { return r.m_nodeScratch; }
  // The node list, to build one by hand.
  static SharedVector<NodeRecord>& Nodes(PstClass& r) { return r.m_vecNodes; }
  // The NID -> node list index map, to enter the records built by hand.
  static NodeIdMap& NodeIds(PstClass& r) { return r.m_mapNodes; }
  // The PST and spill handles, to attach a file that fails on cue or to read, write and cut
  // the spill file directly.
  static CFile& PstFile(PstClass& r) { return r.m_filePst; }
  static CFile& SpillFile(PstClass& r) { return r.m_fileSpill; }
  // The file's size as measured and its page layout, to read a file as if cut or laid out
  // otherwise.
  static UINT64& FileSize(PstClass& r) { return r.m_nFileSize; }
  static BYTE& FourKPages(PstClass& r) { return r.m_b4KPages; }
  // The block index, to take a block out of it or enter one by hand.
  static BlockIndex& Index(PstClass& r) { return r.m_blockIndex; }
  // What Advanced's page scan found of every block, to drop it as a snapshot's load does.
  static std::shared_ptr<const ScanBlockChecks>& ScanChecks(PstClass& r) { return r.m_scanChecks; }
  // How many records of Deep's block lists, and of the blocks the page scan finds by their
  // trailers, stay in memory before the rest go to a temporary file: small, to test the spool.
  static size_t& DeepSpoolChunk(PstClass& r) { return r.m_nDeepSpoolChunk; }
  static size_t& TrailerSpoolChunk(PstClass& r) { return r.m_nTrailerSpoolChunk; }
  // Whether the file's allocation maps mark every unit of a block's span allocated.
  template <class L>
  static bool InAllocatedSpace(PstClass& r, UINT64 ib, UINT64 cb) {
    std::unordered_map<UINT64, std::vector<BYTE>> maps;
    return r.InAllocatedSpace<L>(ib, cb, &maps);
  }
};
