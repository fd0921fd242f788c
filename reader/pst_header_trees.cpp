// The header's own B-trees, walked from the roots a sound header names, to tell another
// file's bytes inside this one: a place that this file's tree gives one of its pages holds
// instead a sound block that was written there later.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "reader/format.h"
#include "reader/pst_crc.h"
#include "reader/pst_scan.h"
#include "reader/spooled_list.h"

using namespace pstlayout;
using namespace pstscan;

namespace {
// The places of the pages a walk of the trees met, sorted by place.
struct PagePlace {
  UINT64 operator()(UINT64 ib) const { return ib; }
};
using PagesMet = SpooledSorter<UINT64, PagePlace>;

// A damaged file may have lost many pages and blocks: a few looks tell as well as all.
constexpr int kMostLooks = 64;

// Only a page whose check value holds is taken at its word: a flipped bit in an entry
// would send the walk to a place where the file's own blocks lie.
template <class L>
bool CheckHolds(const ByteView& page) {
  using T = Trailers<L>;
  auto crc = page.U32(T::kPageTrailerAt + (L::kAnsi ? 8 : 4));
  return crc && page.Has(0, T::kPageTrailerAt) && pstcrc::Compute(page.data(), T::kPageTrailerAt) == *crc;
}
}  // namespace

template <class L>
bool PstClass::SoundBlockOver(UINT64 ib, UINT64 span, UINT64 except) {
  using T = Trailers<L>;
  // Blocks of 4 KB-page files may hold up to 64 KB.
  constexpr UINT64 kLargest = L::k4K ? 65536 : 8192;
  const UINT64 place = AdjustOffset(ib);
  if (place >= m_nFileSize) return false;
  const UINT64 from = place - std::min<UINT64>(place, kLargest + T::kBlockUnit);
  const UINT64 to = std::min<UINT64>(m_nFileSize, place + span + kLargest + T::kBlockUnit);
  std::vector<BYTE> window(static_cast<size_t>(to - from));
  if (ReadAt(from, window.data(), static_cast<UINT>(window.size())) != window.size()) return false;
  const ByteView view(window.data(), window.size());
  // Blocks lie on the unit grid of the file's own structures.
  const UINT64 grid = static_cast<UINT64>(m_nAdjustmentFactor) % T::kBlockUnit;
  for (UINT64 q = from + (grid + T::kBlockUnit - from % T::kBlockUnit) % T::kBlockUnit; q <= to; q += T::kBlockUnit) {
    if (q <= place) continue;
    BBTENTRY block;
    const size_t at = static_cast<size_t>(q - from);
    if (!TrailerBlock<L>(view, at, q, m_nAdjustmentFactor, &block)) continue;
    if (except && IdLimits::Key(block.bid) == IdLimits::Key(except)) continue;
    const UINT64 alloc = T::Allocation(block.cb);
    if (q - alloc >= place + span) continue;
    // Its check value holds over bytes where the page or block should be: it was written
    // after them.
    if (MovedBlockHolds<L>(view, at, alloc, block.cb, block.bid)) return true;
  }
  return false;
}

template <class L>
PstClass::HeaderTrees PstClass::WalkHeaderTrees(std::vector<std::pair<UINT64, UINT64>>* pages) {
  HeaderTrees trees;
  // Without a header whose check values hold there is no tree to hold anything to.
  if (!ReadIdLimits(FileReads(), HeaderOffset(), L::kAnsi).bidNextB) return trees;
  BYTE header[HEADER::kSize];
  if (ReadAt(HeaderOffset(), header, sizeof header) != sizeof header) return trees;
  const ByteView h(header, sizeof header);
  // BREFNBT, then BREFBBT: each a BID and the root page's ib.
  const size_t nbtAt = L::kAnsi ? 0xB8 : 0xD8, bbtAt = L::kAnsi ? 0xC0 : 0xE8;
  const std::optional<UINT64> nbtBid = Id(h, nbtAt, L::kIdSize), nbtIb = Id(h, nbtAt + L::kIdSize, L::kIdSize);
  const std::optional<UINT64> bbtBid = Id(h, bbtAt, L::kIdSize), bbtIb = Id(h, bbtAt + L::kIdSize, L::kIdSize);
  if (!nbtBid || !nbtIb || !bbtBid || !bbtIb) return trees;
  trees.known = true;
  std::unordered_multimap<UINT64, UINT64> whereIs;  // BID -> ib of each page found with it
  if (pages) {
    std::sort(pages->begin(), pages->end());
    whereIs.reserve(pages->size());
    for (const auto& p : *pages) whereIs.emplace(p.second, p.first);
  }
  std::vector<BYTE> buffer(L::kPageSize);
  const ByteView page(buffer.data(), buffer.size());
  // Where the page of a reference lies: where its parent places it or, when a piece of the
  // file took it elsewhere, where the scan found it. Without the scan's pages, each page is
  // read at its place and held to its BID.
  auto find = [&](UINT64 bid, UINT64 ib, BYTE ptype) -> std::optional<UINT64> {
    if (pages) {
      auto it = std::lower_bound(pages->begin(), pages->end(), std::make_pair(ib, UINT64{0}));
      if (it != pages->end() && it->first == ib && it->second == bid) return ib;
      // Elsewhere, only a page that was written at the place its parent gives (its wSig
      // ties its BID to that place) is the one meant: another file's pages carry the same
      // small BIDs.
      const auto moved = whereIs.equal_range(bid);
      for (auto it = moved.first; it != moved.second; ++it)
        if (ReadAt(AdjustOffset(it->second), buffer.data(), L::kPageSize) == L::kPageSize &&
            page.U16(Trailers<L>::kPageSigAt).value_or(0) == ComputeSig(ib, bid))
          return it->second;
      return std::nullopt;
    }
    if (ReadAt(AdjustOffset(ib), buffer.data(), L::kPageSize) != L::kPageSize) return std::nullopt;
    using T = Trailers<L>;
    if (page.U8(T::kPageTrailerAt).value_or(0) != ptype || page.U8(T::kPageTrailerAt + 1).value_or(0) != ptype ||
        Id(page, T::kPageBidAt, L::kIdSize).value_or(0) != bid)
      return std::nullopt;
    return ib;
  };
  constexpr int kDeepest = 8;
  int looked = 0;
  struct Ref {
    UINT64 bid, ib;
    int level;  // -1: not known before the page is read
    bool node;
    UINT64 lo, hi;  // the keys its parent gives it: [lo, hi)
  };
  // A sound tree reaches each page once: the first walk keeps no set of the pages it went
  // to (a set that grows with the file), but notes them in the work folder. Where it met a
  // page twice (a damaged tree), or more pages than the file holds, its findings go and
  // the trees are walked again, passing over each page met before.
  auto walk = [&](bool remember) {
    std::vector<Ref> todo{{*bbtBid, *bbtIb, -1, false, 0, ~UINT64{0}}, {*nbtBid, *nbtIb, -1, true, 0, ~UINT64{0}}};
    std::unordered_set<UINT64> walked;
    PagesMet met;
    const UINT64 mostPages = std::min<UINT64>(UINT64{1} << 26, m_filePst.GetLength() / L::kPageSize + 1);
    // The keys of a page that is not found or does not hold: the trees say nothing of them.
    auto lose = [&trees](const Ref& ref) {
      (ref.node ? trees.lostNodeKeys : trees.lostBlockKeys).emplace_back(ref.lo, ref.hi);
    };
    while (!todo.empty() && Running()) {
      const Ref ref = todo.back();
      todo.pop_back();
      const std::optional<UINT64> at = find(ref.bid, ref.ib, ref.node ? kPtypeNbt : kPtypeBbt);
      if (!at) {
        lose(ref);
        if (!trees.foreign && looked < kMostLooks) {
          ++looked;
          trees.foreign = SoundBlockOver<L>(ref.ib, L::kPageSize);
        }
        continue;
      }
      if (remember) {
        if (!walked.insert(*at).second || walked.size() > (1u << 26)) continue;
      } else {
        met.push_back(*at);
        if (met.size() > mostPages) return false;
      }
      // Leaves too are held to their check values: what they list is taken as this file's.
      const bool read = !pages || ReadAt(AdjustOffset(*at), buffer.data(), L::kPageSize) == L::kPageSize;
      const BTPAGEMETA meta = Meta<L>(buffer.data());
      if (!read || (ref.level >= 0 && meta.cLevel != ref.level) || !CheckHolds<L>(page) || meta.cLevel > kDeepest) {
        lose(ref);
        continue;
      }
      if (meta.cLevel == 0) {
        (ref.node ? trees.nodeLeaves : trees.blockLeaves).push_back(*at);
        continue;
      }
      const size_t n = std::min<size_t>(meta.cEnt, L::kIndexMax);
      for (size_t k = 0; k < n; ++k) {
        const BTENTRY e = BtEntry<L>(page, k);
        const UINT64 hi = k + 1 < n ? BtEntry<L>(page, k + 1).btkey : ref.hi;
        todo.push_back({e.bid, e.ib, meta.cLevel - 1, ref.node, k == 0 ? ref.lo : e.btkey, hi});
      }
    }
    if (remember) return true;
    // Whether no page was met twice: none is its sorted predecessor.
    PagesMet::Reader sorted(met);
    UINT64 ib = 0, last = 0;
    for (bool first = true; sorted.Next(&ib); first = false) {
      if (!first && ib == last) return false;
      last = ib;
    }
    return !sorted.failed();
  };
  if (!walk(false)) {
    const bool known = trees.known;
    trees = HeaderTrees();
    trees.known = known;
    looked = 0;
    walk(true);
  }
  return trees;
}

template <class L>
bool PstClass::SoundBlockOverTreeBlocks(const std::vector<UINT64>& blockLeaves) {
  using T = Trailers<L>;
  std::vector<BYTE> buffer(L::kPageSize);
  const ByteView page(buffer.data(), buffer.size());
  BYTE trailer[T::kBlockTrailerSize];
  const ByteView tail(trailer, sizeof trailer);
  int looked = 0;
  for (UINT64 leaf : blockLeaves) {
    if (!Running() || looked >= kMostLooks) break;
    if (ReadAt(AdjustOffset(leaf), buffer.data(), L::kPageSize) != L::kPageSize || !CheckHolds<L>(page)) continue;
    const BTPAGEMETA meta = Meta<L>(buffer.data());
    for (size_t k = 0; k < std::min<size_t>(meta.cEnt, L::kBbtLeafMax) && looked < kMostLooks; ++k) {
      const size_t e = k * BbtEntrySize<L>();
      const UINT64 bid = Id(page, e, L::kIdSize).value_or(0), ib = Id(page, e + L::kIdSize, L::kIdSize).value_or(0);
      const WORD cb = page.U16(e + 2 * L::kIdSize).value_or(0);
      if (!bid || !cb) continue;
      const UINT64 alloc = T::Allocation(cb), place = AdjustOffset(ib);
      if (place >= m_nFileSize || m_nFileSize - place < alloc) continue;
      if (ReadAt(place + alloc - T::kBlockTrailerSize, trailer, sizeof trailer) != sizeof trailer) continue;
      if (IdLimits::Key(Id(tail, T::kBlockBidAt, L::kIdSize).value_or(0)) == IdLimits::Key(bid)) continue;
      ++looked;
      if (SoundBlockOver<L>(ib, alloc, bid)) return true;
    }
  }
  return false;
}

template <class L>
void PstClass::ForEachTreeNode(const HeaderTrees& trees,
                               const std::function<void(UINT64, const TreeListing::Node&)>& f) {
  std::vector<BYTE> buffer(L::kPageSize);
  const ByteView page(buffer.data(), buffer.size());
  constexpr size_t kId = L::kIdSize;
  for (UINT64 at : trees.nodeLeaves) {
    if (!Running() || ReadAt(AdjustOffset(at), buffer.data(), L::kPageSize) != L::kPageSize) continue;
    const BTPAGEMETA meta = Meta<L>(buffer.data());
    for (size_t k = 0; k < std::min<size_t>(meta.cEnt, L::kNbtLeafMax); ++k) {
      const size_t e = k * NbtEntrySize<L>();
      const std::optional<UINT64> nid = Id(page, e, kId);
      if (!nid) continue;
      f(*nid, {Id(page, e + kId, kId).value_or(0), Id(page, e + 2 * kId, kId).value_or(0),
               page.U32(e + 3 * kId).value_or(0)});
    }
  }
}

template <class L, class F>
void PstClass::ForEachTreeBlockEntry(const HeaderTrees& trees, F&& f) {
  std::vector<BYTE> buffer(L::kPageSize);
  const ByteView page(buffer.data(), buffer.size());
  constexpr size_t kId = L::kIdSize;
  for (UINT64 at : trees.blockLeaves) {
    if (!Running() || ReadAt(AdjustOffset(at), buffer.data(), L::kPageSize) != L::kPageSize) continue;
    const BTPAGEMETA meta = Meta<L>(buffer.data());
    for (size_t k = 0; k < std::min<size_t>(meta.cEnt, L::kBbtLeafMax); ++k) {
      const size_t e = k * BbtEntrySize<L>();
      const UINT64 key = BlockKey(Id(page, e, kId).value_or(0)), ib = Id(page, e + kId, kId).value_or(0);
      const WORD cb = page.U16(e + 2 * kId).value_or(0), refs = page.U16(e + 2 * kId + 2).value_or(0);
      if (key) f(TreeListing::Place{ib, ib + Trailers<L>::Allocation(cb), key}, refs);
    }
  }
}

template <class L>
void PstClass::ForEachTreeBlock(const HeaderTrees& trees, const std::function<void(const TreeListing::Place&)>& f) {
  ForEachTreeBlockEntry<L>(trees, [&](const TreeListing::Place& place, WORD) { f(place); });
}

template <class L>
std::unordered_map<UINT64, WORD> PstClass::TreeBlockCounts(const HeaderTrees& trees, const std::vector<UINT64>& keys) {
  std::unordered_map<UINT64, WORD> counts;
  if (keys.empty()) return counts;
  ForEachTreeBlockEntry<L>(trees, [&](const TreeListing::Place& place, WORD refs) {
    if (std::binary_search(keys.begin(), keys.end(), place.key)) counts[place.key] = refs;
  });
  return counts;
}

template <class L>
std::vector<PstClass::FreedPage> PstClass::FreedNodePagesUnderBlocks(
    const std::vector<std::pair<UINT64, UINT64>>& pages) {
  using T = Trailers<L>;
  std::vector<FreedPage> freed;
  if (m_mapNodesOnDamagedPages.empty() || !Running()) return freed;
  std::unordered_set<UINT64> marking;
  for (const auto& mark : m_mapNodesOnDamagedPages) marking.insert(mark.second.first);
  constexpr UINT64 kLargest = L::k4K ? 65536 : 8192;
  const UINT64 grid = static_cast<UINT64>(m_nAdjustmentFactor) % T::kBlockUnit;
  std::vector<BYTE> window;
  for (const auto& p : pages) {
    if (!marking.count(p.second) || !Running()) continue;
    const UINT64 place = AdjustOffset(p.first);
    if (place >= m_nFileSize || m_nFileSize - place < L::kPageSize) continue;
    // The page and the blocks that may end over it.
    const UINT64 from = place - std::min<UINT64>(place, kLargest + T::kBlockUnit);
    const UINT64 to = std::min<UINT64>(m_nFileSize, place + L::kPageSize + kLargest + T::kBlockUnit);
    window.resize(static_cast<size_t>(to - from));
    if (ReadAt(from, window.data(), static_cast<UINT>(window.size())) != window.size()) continue;
    const ByteView view(window.data(), window.size());
    const ByteView page = view.Sub(static_cast<size_t>(place - from), L::kPageSize);
    if (page.U8(T::kPageTrailerAt).value_or(0) != kPtypeNbt || Meta<L>(page.data()).cLevel != 0 || CheckHolds<L>(page))
      continue;
    FreedPage f{p.first, p.second, {}};
    for (UINT64 q = from + (grid + T::kBlockUnit - from % T::kBlockUnit) % T::kBlockUnit; q <= to; q += T::kBlockUnit) {
      BBTENTRY block;
      const size_t at = static_cast<size_t>(q - from);
      if (q <= place || !TrailerBlock<L>(view, at, q, m_nAdjustmentFactor, &block)) continue;
      const UINT64 alloc = T::Allocation(block.cb);
      if (q - alloc >= place + L::kPageSize || !MovedBlockHolds<L>(view, at, alloc, block.cb, block.bid)) continue;
      f.under.push_back({block.ib, block.ib + alloc, block.bid});
    }
    if (!f.under.empty()) freed.push_back(std::move(f));
  }
  return freed;
}

template <class L>
std::vector<std::pair<UINT64, UINT64>> PstClass::EntriesClearOfOwnBlocks(const FreedPage& freed,
                                                                         const std::function<bool(UINT64)>& owned) {
  std::vector<std::pair<UINT64, UINT64>> entries;
  std::vector<std::pair<UINT64, UINT64>> covered;  // bytes of the page, by ib
  for (const TreeListing::Place& block : freed.under)
    if (owned(block.key)) covered.emplace_back(block.ib, block.end);
  // Without a block of this file's own over it, nothing explains why its check value fails.
  std::vector<BYTE> buffer(L::kPageSize);
  if (covered.empty() || ReadAt(AdjustOffset(freed.ib), buffer.data(), L::kPageSize) != L::kPageSize) return entries;
  auto clear = [&](size_t from, size_t to) {
    return std::none_of(covered.begin(), covered.end(), [&](const std::pair<UINT64, UINT64>& c) {
      return c.first < freed.ib + to && freed.ib + from < c.second;
    });
  };
  // The count of entries must be the page's own as well.
  if (!clear(L::kMetaOffset, L::kPageSize)) return entries;
  const ByteView page(buffer.data(), buffer.size());
  const size_t size = NbtEntrySize<L>();
  for (size_t k = 0; k < std::min<size_t>(Meta<L>(buffer.data()).cEnt, L::kNbtLeafMax); ++k) {
    const std::optional<UINT64> nid = Id(page, k * size, L::kIdSize),
                                data = Id(page, k * size + L::kIdSize, L::kIdSize);
    if (nid && data && clear(k * size, (k + 1) * size)) entries.emplace_back(*nid, *data);
  }
  return entries;
}

template bool PstClass::SoundBlockOverTreeBlocks<Unicode512>(const std::vector<UINT64>&);
template bool PstClass::SoundBlockOverTreeBlocks<Unicode4K>(const std::vector<UINT64>&);
template bool PstClass::SoundBlockOverTreeBlocks<Ansi>(const std::vector<UINT64>&);
template PstClass::HeaderTrees PstClass::WalkHeaderTrees<Unicode512>(std::vector<std::pair<UINT64, UINT64>>*);
template PstClass::HeaderTrees PstClass::WalkHeaderTrees<Unicode4K>(std::vector<std::pair<UINT64, UINT64>>*);
template PstClass::HeaderTrees PstClass::WalkHeaderTrees<Ansi>(std::vector<std::pair<UINT64, UINT64>>*);
template void PstClass::ForEachTreeBlock<Unicode512>(const HeaderTrees&,
                                                     const std::function<void(const TreeListing::Place&)>&);
template void PstClass::ForEachTreeBlock<Unicode4K>(const HeaderTrees&,
                                                    const std::function<void(const TreeListing::Place&)>&);
template void PstClass::ForEachTreeBlock<Ansi>(const HeaderTrees&,
                                               const std::function<void(const TreeListing::Place&)>&);
template std::unordered_map<UINT64, WORD> PstClass::TreeBlockCounts<Unicode512>(const HeaderTrees&,
                                                                                const std::vector<UINT64>&);
template std::unordered_map<UINT64, WORD> PstClass::TreeBlockCounts<Unicode4K>(const HeaderTrees&,
                                                                               const std::vector<UINT64>&);
template std::unordered_map<UINT64, WORD> PstClass::TreeBlockCounts<Ansi>(const HeaderTrees&,
                                                                          const std::vector<UINT64>&);
template void PstClass::ForEachTreeNode<Unicode512>(const HeaderTrees&,
                                                    const std::function<void(UINT64, const TreeListing::Node&)>&);
template void PstClass::ForEachTreeNode<Unicode4K>(const HeaderTrees&,
                                                   const std::function<void(UINT64, const TreeListing::Node&)>&);
template void PstClass::ForEachTreeNode<Ansi>(const HeaderTrees&,
                                              const std::function<void(UINT64, const TreeListing::Node&)>&);
template std::vector<PstClass::FreedPage> PstClass::FreedNodePagesUnderBlocks<Unicode512>(
    const std::vector<std::pair<UINT64, UINT64>>&);
template std::vector<PstClass::FreedPage> PstClass::FreedNodePagesUnderBlocks<Unicode4K>(
    const std::vector<std::pair<UINT64, UINT64>>&);
template std::vector<PstClass::FreedPage> PstClass::FreedNodePagesUnderBlocks<Ansi>(
    const std::vector<std::pair<UINT64, UINT64>>&);
template std::vector<std::pair<UINT64, UINT64>> PstClass::EntriesClearOfOwnBlocks<Unicode512>(
    const FreedPage&, const std::function<bool(UINT64)>&);
template std::vector<std::pair<UINT64, UINT64>> PstClass::EntriesClearOfOwnBlocks<Unicode4K>(
    const FreedPage&, const std::function<bool(UINT64)>&);
template std::vector<std::pair<UINT64, UINT64>> PstClass::EntriesClearOfOwnBlocks<Ansi>(
    const FreedPage&, const std::function<bool(UINT64)>&);
