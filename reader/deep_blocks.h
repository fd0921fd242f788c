// Deep mode's blocks: the blocks whose trailers vouch for them, entered into the block
// index at their raw file offsets, with the subnode lists and XBLOCKs among them.
#pragma once
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader/pst_class.h"
#include "reader/pst_scan.h"
#include "reader/spooled_list.h"
#include "reader/subnode_pairing.h"

struct DeepBlocks {
  std::vector<pairing::List> lists;             // subnode lists no other list names, by block key
  std::unordered_map<UINT64, UINT64> xblockOf;  // first block's key -> XBLOCK's BID
  // A subnode's data block key -> the subnode list its SLENTRY names for it: an embedded
  // message's own list, which lies below its attachment's list.
  std::unordered_map<UINT64, UINT64> listOfData;
  // The bytes where a block trailer would close each Deep hit's heap, as the scan that
  // found the hits saw them (by hit offset, in file order): the list's rows ask for them.
  struct Tail {
    UINT64 ib = 0;
    BYTE trailer[16] = {};
  };
  std::vector<Tail> tails;
};

struct PstClass::DeepTrailers {
  explicit DeepTrailers(size_t chunk) : blocks(chunk), inner(chunk) {}
  INT64 factor = 0;  // the file's displacement, which the trailers' wSig reveal
  // Grown a window at a time over the whole file: nothing is moved as they grow. The
  // trailers are read back once, in order: past a chunk they wait in a temporary file.
  SpooledList<BBTENTRY> blocks;  // every trailer, in file order
  // The XBLOCKs, SLBLOCKs and SIBLOCKs among them, as flat records of words: the trailer's
  // place in `blocks`, kind | count << 16, then what the index takes of each entry (an
  // XBLOCK's first child; an SLBLOCK's NID, data and nested list; an SIBLOCK's child).
  SpooledList<UINT64> inner;
  std::vector<DeepBlocks::Tail> tails;
};
