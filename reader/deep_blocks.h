// Deep mode's blocks: the blocks whose trailers vouch for them, entered into the block
// index at their raw file offsets, with the subnode lists and XBLOCKs among them.
#pragma once
#include <unordered_map>
#include <vector>

#include "reader/pst_class.h"
#include "reader/subnode_pairing.h"

struct PstClass::DeepBlocks {
  std::vector<pairing::List> lists;             // subnode lists no other list names, by block key
  std::unordered_map<UINT64, UINT64> xblockOf;  // first block's key -> XBLOCK's BID
};
