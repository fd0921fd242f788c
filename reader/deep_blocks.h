// Deep mode's blocks: the blocks whose trailers vouch for them, entered into the block
// index at their raw file offsets, with the subnode lists and XBLOCKs among them.
#pragma once
#include <algorithm>
#include <utility>
#include <vector>

#include "reader/pst_class.h"
#include "reader/pst_scan.h"
#include "reader/scan_checks.h"
#include "reader/spooled_list.h"
#include "reader/subnode_pairing.h"

// Key -> value pairs gathered in file order, then sorted once: the first pair of each key
// is kept. Half the size of a hashed map, found by binary search.
class DeepKeyMap {
 public:
  using Pairs = std::vector<std::pair<UINT64, UINT64>>;
  void Add(UINT64 key, UINT64 value) { m_pairs.emplace_back(key, value); }
  void Seal() {
    std::stable_sort(m_pairs.begin(), m_pairs.end(),
                     [](const Pairs::value_type& a, const Pairs::value_type& b) { return a.first < b.first; });
    m_pairs.erase(
        std::unique(m_pairs.begin(), m_pairs.end(),
                    [](const Pairs::value_type& a, const Pairs::value_type& b) { return a.first == b.first; }),
        m_pairs.end());
    m_pairs.shrink_to_fit();
  }
  Pairs::const_iterator find(UINT64 key) const {
    auto at = std::lower_bound(m_pairs.begin(), m_pairs.end(), key,
                               [](const Pairs::value_type& p, UINT64 k) { return p.first < k; });
    return at != m_pairs.end() && at->first == key ? at : m_pairs.end();
  }
  Pairs::const_iterator end() const { return m_pairs.end(); }
  size_t size() const { return m_pairs.size(); }
  const Pairs& pairs() const { return m_pairs; }

 private:
  Pairs m_pairs;  // sorted by key once sealed
};

struct DeepBlocks {
  std::vector<pairing::List> lists;  // subnode lists no other list names, by block key
  // The keys of those whose entries the NIDs kept cannot be matched with (an SIBLOCK's, an
  // SLBLOCK whose entries were not in NID order), sorted.
  std::vector<UINT64> unmatchedLists;
  DeepKeyMap xblockOf;  // first block's key -> XBLOCK's BID
  // A subnode's data block key -> the subnode list its SLENTRY names for it: an embedded
  // message's own list, which lies below its attachment's list.
  DeepKeyMap listOfData;
  // The bytes where a block trailer would close each Deep hit's heap, as the scan that
  // found the hits saw them (by hit offset, in file order): the list's rows ask for them.
  struct Tail {
    UINT64 ib = 0;
    BYTE trailer[16] = {};
  };
  std::vector<Tail> tails;
  // What the trailer pass found of the blocks it indexed: those whose stored check value
  // failed for their bytes, and the entries of the internal blocks. A Deep row is marked
  // damaged by a lookup here when it is listed.
  ScanBlockChecks checks;
};

struct PstClass::DeepTrailers {
  explicit DeepTrailers(size_t chunk) : blocks(chunk), inner(chunk), tails(chunk) {}
  INT64 factor = 0;  // the file's displacement, which the trailers' wSig reveal
  // Grown a window at a time over the whole file: nothing is moved as they grow. The
  // trailers are read back once, in order: past a chunk they wait in a temporary file.
  SpooledList<BBTENTRY> blocks;  // every trailer, in file order
  // The XBLOCKs, SLBLOCKs and SIBLOCKs among them, as flat records of words: the trailer's
  // place in `blocks`, kind | count << 16, then what the index takes of each entry (an
  // XBLOCK's or XXBLOCK's children; an SLBLOCK's NID, data and nested list; an SIBLOCK's
  // child).
  SpooledList<UINT64> inner;
  // The blocks whose stored check value failed for the bytes before their trailer, as
  // (key, offset): few in a file that is not damaged.
  std::vector<std::pair<UINT64, UINT64>> failed;
  SpooledList<DeepBlocks::Tail> tails;  // the Deep scan's, by hit offset
  size_t slBlocks = 0;                  // SLBLOCKs among the records of `inner`
  // The records of `inner`, and what the checks keep of their entries in words.
  size_t internalBlocks = 0, childWords = 0;
};
