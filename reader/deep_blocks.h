// Deep mode's blocks: the blocks whose trailers vouch for them, entered into the block
// index at their raw file offsets, with the subnode lists and XBLOCKs among them.
#pragma once
#include <unordered_map>
#include <vector>

#include "reader/pst_class.h"
#include "reader/subnode_pairing.h"

struct DeepBlocks {
  std::vector<pairing::List> lists;             // subnode lists no other list names, by block key
  std::unordered_map<UINT64, UINT64> xblockOf;  // first block's key -> XBLOCK's BID
  // A subnode's data block key -> the subnode list its SLENTRY names for it: an embedded
  // message's own list, which lies below its attachment's list.
  std::unordered_map<UINT64, UINT64> listOfData;
};
