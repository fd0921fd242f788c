// Deep mode's blocks: the blocks whose trailers vouch for them, entered into the block
// index at their raw file offsets, with the subnode lists and XBLOCKs among them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "reader/pst_class.h"
#include "reader/pst_scan.h"
#include "reader/scan_checks.h"
#include "reader/spooled_list.h"
#include "reader/subnode_pairing.h"

// Key -> value pairs gathered in file order, then sorted once: the first pair of each key
// is kept, found by its key. Past a chunk they wait in the work folder (sorted there, then
// kept as a SpooledSortedList), so that what a file of any size needs of them in memory is
// a few pages.
class DeepKeyMap {
 public:
  struct Pair {
    UINT64 first, second;  // key, value
  };
  explicit DeepKeyMap(size_t chunk = kDefaultChunk)
      : m_gathered(std::make_unique<Gathered>(chunk)), m_pairs(chunk, kPage, kCachedPages) {}
  void Add(UINT64 key, UINT64 value) { m_gathered->push_back({key, value}); }
  // Sorts what was added; no more pairs are added after.
  void Seal() {
    if (!m_gathered) return;
    Gathered::Reader sorted(*m_gathered);
    Pair p;
    // The first of each key comes first: the later ones are not above it, and are dropped.
    while (sorted.Next(&p)) m_pairs.push_back(p);
    m_gathered.reset();
    m_pairs.ShrinkToFit();
  }
  // The value of this key once sealed; none when the key has none.
  std::optional<UINT64> Find(UINT64 key) const {
    const std::optional<Pair> p = m_pairs.Find(key);
    return p ? std::optional<UINT64>(p->second) : std::nullopt;
  }
  size_t size() const { return m_pairs.size(); }
  // Hands every pair to f in key order.
  template <class F>
  bool ForEach(F&& f) const {
    return m_pairs.ForEach(std::forward<F>(f));
  }

 private:
  static constexpr size_t kDefaultChunk = size_t{1} << 16;
  // Pairs per page read back, and the pages kept: a row asks for a few keys.
  static constexpr size_t kPage = 64;
  static constexpr size_t kCachedPages = 16;
  struct KeyOf {
    UINT64 operator()(const Pair& p) const { return p.first; }
  };
  using Gathered = SpooledSorter<Pair, KeyOf>;
  std::unique_ptr<Gathered> m_gathered;  // until sealed
  SpooledSortedList<Pair, KeyOf> m_pairs;
};

// Subnode lists by block key: a record per list, and the NIDs of every list one after
// another, so that a file of many small lists costs no allocation per list. Gathered in
// file order, then sorted once by block key (Seal): the lists other lists name are dropped,
// and an SIBLOCK's list holds the NIDs of the lists it names. Past a chunk the records and
// the NIDs wait in the work folder, so that memory holds a few pages of them whatever the
// file; pairing::NearestIn walks them.
class DeepLists {
 public:
  // A list's record takes twice a Deep hit's bytes: half a chunk of them takes the memory
  // a chunk of hits does.
  explicit DeepLists(size_t chunk = kDefaultChunk)
      : m_gathered(std::make_unique<Gathered>(std::max<size_t>(1, chunk / 2))),
        m_nested(std::make_unique<Nested>(chunk)),
        m_nids(chunk),
        m_heads(std::max<size_t>(1, chunk / 2), kPage, kCachedPages) {}

  // While gathering: a list of this BID with these NIDs (sorted); false when the NIDs would
  // pass what a record can address (no file comes near it).
  bool Add(UINT64 bid, const uint32_t* nids, size_t count) {
    if (m_nids.size() + count > UINT32_MAX) return false;
    m_gathered->push_back(MakeHead(bid, nids, count));
    return true;
  }
  // The block key of a list another list (or an SIBLOCK) names.
  void AddNested(UINT64 key) { m_nested->push_back(key); }
  // An SIBLOCK's list: the NIDs of the lists of these block keys, once sealed.
  void AddTop(UINT64 bid, std::vector<UINT64> keys) { m_tops.push_back({bid, std::move(keys)}); }
  // Sorts the lists by block key (each key is in the block index once, so they are
  // distinct) and leaves out those named by another. Nothing is added after.
  void Seal();

  size_t size() const { return m_heads.size(); }
  UINT64 Bid(size_t i) const { return HeadAt(i).bid; }
  UINT64 Key(size_t i) const { return BlockKey(Bid(i)); }
  size_t NidCount(size_t i) const { return HeadAt(i).count; }
  // The list's NIDs, sorted; none when they cannot be read back.
  std::vector<uint32_t> Nids(size_t i) const { return NidsOf(HeadAt(i)); }
  bool Fits(size_t i, const pairing::Needs& needs) const {
    const Head h = HeadAt(i);
    if (h.count <= kInline) return pairing::Fits(h.inline_, h.inline_ + h.count, needs);
    const std::vector<uint32_t> nids = NidsOf(h);
    return pairing::Fits(nids.data(), nids.data() + nids.size(), needs);
  }
  // The place of the first list whose block key is key or above once sealed; size() when
  // there is none.
  size_t LowerBound(UINT64 key) const { return m_heads.LowerBound(key); }
  // The list of this block key once sealed; size() when there is none.
  size_t Find(UINT64 key) const {
    const size_t at = LowerBound(key);
    return at < size() && Key(at) == key ? at : size();
  }

 private:
  static constexpr size_t kDefaultChunk = size_t{1} << 16;
  // Records per page read back, and the pages kept: a pairing looks at lists near one key.
  static constexpr size_t kPage = 64;
  static constexpr size_t kCachedPages = 16;
  // Most lists hold a few NIDs: those are kept in their record, the others' in m_nids.
  static constexpr uint32_t kInline = 4;
  struct Head {
    UINT64 bid;
    uint32_t first;  // in m_nids, when they are not in the record
    uint32_t count;
    uint32_t inline_[kInline];
  };
  struct HeadKey {
    UINT64 operator()(const Head& h) const { return BlockKey(h.bid); }
  };
  struct Self {
    UINT64 operator()(UINT64 key) const { return key; }
  };
  using Gathered = SpooledSorter<Head, HeadKey>;
  using Nested = SpooledSorter<UINT64, Self>;
  Head HeadAt(size_t i) const { return m_heads.At(i).value_or(Head{}); }
  // The record of a list, its NIDs in it or appended to m_nids.
  Head MakeHead(UINT64 bid, const uint32_t* nids, size_t count) {
    Head h{};
    h.bid = bid;
    h.count = static_cast<uint32_t>(count);
    if (count <= kInline) {
      std::copy(nids, nids + count, h.inline_);
    } else {
      h.first = static_cast<uint32_t>(m_nids.size());
      m_nids.append(nids, count);
    }
    return h;
  }
  std::vector<uint32_t> NidsOf(const Head& h) const {
    if (h.count <= kInline) return std::vector<uint32_t>(h.inline_, h.inline_ + h.count);
    std::vector<uint32_t> nids(h.count);
    if (!m_nids.ReadAt(h.first, nids.data(), nids.size())) nids.clear();
    return nids;
  }

  // Until sealed: every SLBLOCK's list in file order, the keys of the named ones, and the
  // SIBLOCKs with the keys of the lists they name.
  std::unique_ptr<Gathered> m_gathered;
  std::unique_ptr<Nested> m_nested;
  std::vector<std::pair<UINT64, std::vector<UINT64>>> m_tops;
  SpooledList<uint32_t> m_nids;              // each list's NIDs, one list after another
  SpooledSortedList<Head, HeadKey> m_heads;  // by block key, once sealed
};

struct DeepBlocks {
  explicit DeepBlocks(size_t chunk = size_t{1} << 16) : lists(chunk), xblockOf(chunk), listOfData(chunk) {}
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
