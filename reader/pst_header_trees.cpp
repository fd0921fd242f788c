// The header's own B-trees, walked from the roots a sound header names, to tell another
// file's bytes inside this one: a place that this file's tree gives one of its pages holds
// instead a sound block that was written there later.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "reader/format.h"
#include "reader/pst_scan.h"

using namespace pstlayout;
using namespace pstscan;

template <class L>
bool PstClass::SoundBlockOver(UINT64 ib) {
  using T = Trailers<L>;
  // Blocks of 4 KB-page files may hold up to 64 KB.
  constexpr UINT64 kLargest = L::k4K ? 65536 : 8192;
  const UINT64 place = AdjustOffset(ib);
  if (place >= m_nFileSize) return false;
  const UINT64 from = place - std::min<UINT64>(place, kLargest + T::kBlockUnit);
  const UINT64 to = std::min<UINT64>(m_nFileSize, place + L::kPageSize + kLargest + T::kBlockUnit);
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
    const UINT64 alloc = T::Allocation(block.cb);
    if (q - alloc >= place + L::kPageSize) continue;
    // Its check value holds over bytes where the page should be: it was written after it.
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
  std::unordered_map<UINT64, UINT64> whereIs;  // BID -> ib of the first page found with it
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
      auto moved = whereIs.find(bid);
      if (moved != whereIs.end()) return moved->second;
      return std::nullopt;
    }
    if (ReadAt(AdjustOffset(ib), buffer.data(), L::kPageSize) != L::kPageSize) return std::nullopt;
    using T = Trailers<L>;
    if (page.U8(T::kPageTrailerAt).value_or(0) != ptype || page.U8(T::kPageTrailerAt + 1).value_or(0) != ptype ||
        Id(page, T::kPageBidAt, L::kIdSize).value_or(0) != bid)
      return std::nullopt;
    return ib;
  };
  // A damaged file may have lost many pages: a few looks tell as well as all.
  constexpr int kMostLooks = 64, kDeepest = 8;
  int looked = 0;
  struct Ref {
    UINT64 bid, ib;
    int level;  // -1: not known before the page is read
    bool node;
  };
  std::vector<Ref> todo{{*bbtBid, *bbtIb, -1, false}, {*nbtBid, *nbtIb, -1, true}};
  std::unordered_set<UINT64> walked;
  while (!todo.empty() && Running()) {
    const Ref ref = todo.back();
    todo.pop_back();
    const std::optional<UINT64> at = find(ref.bid, ref.ib, ref.node ? kPtypeNbt : kPtypeBbt);
    if (!at) {
      if (!trees.foreign && looked < kMostLooks) {
        ++looked;
        trees.foreign = SoundBlockOver<L>(ref.ib);
      }
      continue;
    }
    if (!walked.insert(*at).second || walked.size() > (1u << 26)) continue;
    if (ref.level == 0) {
      (ref.node ? trees.nodeLeaves : trees.blockLeaves).push_back(*at);
      continue;
    }
    if (pages && ReadAt(AdjustOffset(*at), buffer.data(), L::kPageSize) != L::kPageSize) continue;
    const BTPAGEMETA meta = Meta<L>(buffer.data());
    if (ref.level >= 0 && meta.cLevel != ref.level) continue;
    if (meta.cLevel == 0) {
      (ref.node ? trees.nodeLeaves : trees.blockLeaves).push_back(*at);
      continue;
    }
    if (meta.cLevel > kDeepest) continue;
    for (size_t k = 0; k < std::min<size_t>(meta.cEnt, L::kIndexMax); ++k) {
      const BTENTRY e = BtEntry<L>(page, k);
      todo.push_back({e.bid, e.ib, meta.cLevel - 1, ref.node});
    }
  }
  return trees;
}

template PstClass::HeaderTrees PstClass::WalkHeaderTrees<Unicode512>(std::vector<std::pair<UINT64, UINT64>>*);
template PstClass::HeaderTrees PstClass::WalkHeaderTrees<Unicode4K>(std::vector<std::pair<UINT64, UINT64>>*);
template PstClass::HeaderTrees PstClass::WalkHeaderTrees<Ansi>(std::vector<std::pair<UINT64, UINT64>>*);
