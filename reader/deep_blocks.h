// Deep mode's blocks: the blocks whose trailers vouch for them, entered into the block
// index at their raw file offsets, with the subnode lists and XBLOCKs among them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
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

// Subnode lists, flat: a record per list, and the NIDs of every list in one vector, so that
// a file of many small lists costs no allocation per list. Sorted by block key once sealed,
// found by binary search; pairing::NearestIn walks them.
class DeepLists {
 public:
  // A list of this BID with these NIDs (sorted); false when the NIDs would pass what a
  // record can address (no file comes near it).
  bool Add(UINT64 bid, const uint32_t* nids, size_t count) {
    if (m_nids.size() + count > UINT32_MAX) return false;
    m_heads.push_back({bid, static_cast<uint32_t>(m_nids.size()), static_cast<uint32_t>(count)});
    m_nids.insert(m_nids.end(), nids, nids + count);
    return true;
  }
  // Room for this many lists and NIDs at once, so that neither grows by doubling.
  void Reserve(size_t lists, size_t nids) {
    m_heads.reserve(lists);
    m_nids.reserve(nids);
  }
  // Sorts the records by block key (each key is in the block index once, so they are distinct).
  void Seal() {
    std::sort(m_heads.begin(), m_heads.end(), [](const Head& a, const Head& b) { return Key(a) < Key(b); });
  }
  // Drops the records whose block key `drop` says, keeping the order.
  template <class Drop>
  void RemoveIf(const Drop& drop) {
    m_heads.erase(std::remove_if(m_heads.begin(), m_heads.end(), [&](const Head& h) { return drop(Key(h)); }),
                  m_heads.end());
  }
  // Gives back the room the NIDs took past their number, where lists added after those
  // reserved for grew them. The records keep theirs (what RemoveIf dropped): a copy of just
  // their number would hold both at once, more than the slack it frees.
  void ShrinkToFit() { m_nids.shrink_to_fit(); }
  size_t size() const { return m_heads.size(); }
  UINT64 Bid(size_t i) const { return m_heads[i].bid; }
  UINT64 Key(size_t i) const { return Key(m_heads[i]); }
  const uint32_t* NidsBegin(size_t i) const { return m_nids.data() + m_heads[i].first; }
  const uint32_t* NidsEnd(size_t i) const { return NidsBegin(i) + m_heads[i].count; }
  size_t NidCount(size_t i) const { return m_heads[i].count; }
  bool Fits(size_t i, const pairing::Needs& needs) const { return pairing::Fits(NidsBegin(i), NidsEnd(i), needs); }
  // The list of this block key once sealed; size() when there is none.
  size_t Find(UINT64 key) const {
    auto at = std::lower_bound(m_heads.begin(), m_heads.end(), key, [](const Head& h, UINT64 k) { return Key(h) < k; });
    return at != m_heads.end() && Key(*at) == key ? static_cast<size_t>(at - m_heads.begin()) : size();
  }

 private:
  struct Head {
    UINT64 bid;
    uint32_t first;  // in m_nids
    uint32_t count;
  };
  static UINT64 Key(const Head& h) { return BlockKey(h.bid); }
  std::vector<Head> m_heads;
  std::vector<uint32_t> m_nids;
};

struct DeepBlocks {
  DeepLists lists;  // subnode lists no other list names, by block key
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
  struct TailOffset {
    UINT64 operator()(const Tail& t) const { return t.ib; }
  };
  using Tails = SpooledSortedList<Tail, TailOffset>;
  std::unique_ptr<Tails> tails;  // never null once indexed
  // What the trailer pass found of the blocks it indexed: those whose stored check value
  // failed for their bytes, and the entries of the internal blocks. A Deep row is marked
  // damaged by a lookup here when it is listed.
  ScanBlockChecks checks;
};

struct PstClass::DeepTrailers {
  explicit DeepTrailers(size_t chunk)
      : blocks(chunk), inner(chunk), tails(std::make_unique<DeepBlocks::Tails>(chunk)) {}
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
  std::unique_ptr<DeepBlocks::Tails> tails;  // the Deep scan's, by hit offset
  size_t slBlocks = 0;                       // SLBLOCKs among the records of `inner`
  size_t slEntries = 0;                      // and their entries
};
