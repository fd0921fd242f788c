// Advanced mode's page scan: the node list and the block index harvested from every
// B-tree leaf page found in the file, without the header or the upper tree levels.
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/free_memory.h"
#include "reader/format.h"
#include "reader/heap_walk.h"
#include "reader/key_order.h"
#include "reader/pst_crc.h"
#include "reader/pst_scan.h"
#include "reader/spooled_list.h"

using namespace pstlayout;
using namespace pstscan;

namespace {

// Whether the page's dwCRC matches its bytes before the trailer.
template <class L>
bool PageCrcHolds(const ByteView& page) {
  using T = Trailers<L>;
  auto crc = page.U32(T::kPageTrailerAt + (L::kAnsi ? 8 : 4));
  return crc && page.Has(0, T::kPageTrailerAt) && pstcrc::Compute(page.data(), T::kPageTrailerAt) == *crc;
}

// A page is a B-tree page of the tree `ptype` only when its trailer says so twice over
// (ptype and ptypeRepeat) and its wSig ties the page's BID to the offset the file's own
// structures give it (ib): data that merely holds the type bytes is not a page.
template <class L>
bool IsBTreePage(const ByteView& page, BYTE ptype, UINT64 ib) {
  using T = Trailers<L>;
  auto type = page.U8(T::kPageTrailerAt);
  auto repeat = page.U8(T::kPageTrailerAt + 1);
  auto sig = page.U16(T::kPageSigAt);
  auto bid = Id(page, T::kPageBidAt, L::kIdSize);
  if (!type || *type != ptype || !repeat || *repeat != ptype || !sig || !bid) return false;
  // Pages lie on the page grid: one found off it was shifted there.
  if (ib % L::kPageSize == 0 && *sig == ComputeSig(ib, *bid)) return true;
  // A page that a piece of the file took elsewhere: its CRC vouches for it where it is.
  return PageCrcHolds<L>(page);
}

// A leaf page lists only IDs that its file handed out: one beyond this file's counters
// makes the whole page another file's. Entries are judged only where the page's CRC
// holds: a damaged page's entries may be any bytes.
template <class L>
bool ForeignLeafPage(const ByteView& page, bool node, size_t cEnt, size_t entrySize, const IdLimits& limits) {
  using T = Trailers<L>;
  if (limits.PageBeyond(Id(page, T::kPageBidAt, L::kIdSize).value_or(0))) return true;
  if (!limits.bidNextB) return false;
  if (!PageCrcHolds<L>(page)) return false;
  for (size_t k = 0; k < cEnt && (k + 1) * entrySize <= L::kMetaOffset; ++k) {
    const UINT64 id = Id(page, k * entrySize, L::kIdSize).value_or(0);
    if (node ? limits.NodeBeyond(id) : limits.BlockBeyond(id)) return true;
  }
  return false;
}

// What the reading threads made of each window, waiting by the window's offset until the
// caller's thread takes it.
template <class V>
class ByWindow {
 public:
  void Put(UINT64 base, V made) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_made[base] = std::move(made);
  }
  V Take(UINT64 base) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_made.find(base);
    if (it == m_made.end()) return V();
    V made = std::move(it->second);
    m_made.erase(it);
    return made;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<UINT64, V> m_made;
};

// The page scan's windows: whole pages only, so that a page the file ends inside is not
// examined.
template <class L>
constexpr size_t PageScanWindow() {
  return kScanWindow - kScanWindow % L::kPageSize;
}

}  // namespace

template <class L>
void PstClass::HarvestLeafPage(const ByteView& page, UINT64 ib) {
  const BYTE* raw = page.data();
  // Most pages of a file hold block data: one byte tells them apart.
  const std::optional<BYTE> ptype = page.U8(Trailers<L>::kPageTrailerAt);
  if (!ptype || (*ptype != kPtypeNbt && *ptype != kPtypeBbt)) return;
  const bool node = *ptype == kPtypeNbt;
  if (!IsBTreePage<L>(page, *ptype, ib)) return;
  if (m_pTreePagesFound) m_pTreePagesFound->emplace_back(ib, Id(page, Trailers<L>::kPageBidAt, L::kIdSize).value_or(0));
  BTPAGEMETA meta = Meta<L>(raw);
  if constexpr (L::kAnsi)
    static_cast<Pst32Class*>(this)->m_pageMeta32 = meta;
  else if constexpr (L::k4K)
    m_pageMeta4K = meta;
  else
    m_pageMeta = meta;
  // Intermediate pages are not followed: their children are met by the scan itself.
  if (meta.cLevel != 0) return;
  if (ForeignLeafPage<L>(page, node, meta.cEnt, node ? NbtEntrySize<L>() : BbtEntrySize<L>(), m_idLimits)) return;
  if (node) {
    if (meta.cEnt <= L::kNbtLeafMax) {
      CheckNodeLeafPage<L>(page, meta.cEnt);
      AddLeafNodes(page, meta.cEnt, NbtEntrySize<L>(), L::kAnsi);
    }
  } else if (meta.cEnt <= L::kBbtLeafMax) {
    AddLeafBlocks(page, meta.cEnt, BbtEntrySize<L>(), L::kAnsi);
  }
}

template <class L>
bool PstClass::BlockTrailerMatches(UINT64 ib, UINT64 bid, WORD cb) {
  using T = Trailers<L>;
  BYTE trailer[T::kBlockTrailerSize];
  // Offsets from damaged pages may be anything: none may wrap around.
  if (AdjustOffset(ib) >= m_nFileSize || m_nFileSize - AdjustOffset(ib) < T::Allocation(cb)) return false;
  const UINT64 at = AdjustOffset(ib) + T::Allocation(cb) - T::kBlockTrailerSize;
  if (at > m_nFileSize || m_nFileSize - at < T::kBlockTrailerSize) return false;
  if (ReadAt(at, trailer, sizeof trailer) != sizeof trailer) return false;
  const ByteView v(trailer, sizeof trailer);
  const UINT64 stored = Id(v, T::kBlockBidAt, L::kIdSize).value_or(0);
  const UINT64 want = L::kAnsi ? static_cast<uint32_t>(bid) : bid;
  return stored == want && v.U16(0).value_or(0) == cb && v.U16(2).value_or(0) == ComputeSig(ib, bid);
}

// Leaf pages that the file no longer uses stay in it with what they listed then, so one
// NID or block can be listed twice. A block entry is kept when its block's trailer
// confirms it; of two node entries the one whose data block is confirmed wins, and of two
// confirmed ones the later data block (BIDs only grow) holds the newer version. A block that
// bytes lost or written twice ahead of it moved (`movedKeys`, sorted) is confirmed by its
// trailer and check value where it now lies, not where the leaf page lists it.
template <class L>
void PstClass::SettleDuplicates(const std::vector<std::pair<UINT64, BBTENTRY>>& blocks,
                                const std::vector<std::pair<int32_t, NodeRecord>>& nodes,
                                const std::vector<UINT64>& movedKeys) {
  for (const auto& dup : blocks) {
    if (!Running()) return;
    const BBTENTRY& other = dup.second;
    const std::optional<BlockIndexEntry> entry = m_blockIndex.Find(BlockKey(other.bid));
    if (!entry) continue;
    const BBTENTRY kept = entry->block;
    if (kept.ib == other.ib || BlockTrailerMatches<L>(kept.ib, kept.bid, kept.cb)) continue;
    if (!BlockTrailerMatches<L>(other.ib, other.bid, other.cb)) continue;
    uint8_t raw[BBTENTRY::kSize];
    other.Write(raw);
    WriteSpillRecords(dup.first, raw, sizeof raw);
    m_blockIndex.Update(BlockKey(other.bid), other);
  }
  auto confirmed = [&](UINT64 bid) {
    const std::optional<BlockDescriptor> d = FindBlock(bid);
    if (!d) return false;
    return BlockTrailerMatches<L>(d->ib, d->bid, d->cb) ||
           std::binary_search(movedKeys.begin(), movedKeys.end(), BlockKey(bid));
  };
  for (const auto& dup : nodes) {
    if (!Running()) return;
    if (dup.first < 0 || static_cast<size_t>(dup.first) >= m_vecNodes.size()) continue;
    NodeRecord& kept = m_vecNodes.Edit()[static_cast<size_t>(dup.first)];
    const NodeRecord& other = dup.second;
    if (kept.bidData == other.bidData || !confirmed(other.bidData)) continue;
    if (confirmed(kept.bidData) && BlockKey(kept.bidData) > BlockKey(other.bidData)) continue;
    kept.bidData = other.bidData;
    kept.bidSub = other.bidSub;
    kept.nidParent = other.nidParent;
  }
}

template <class L>
void PstClass::PlaceMovedBlocks(const std::vector<BBTENTRY>& moved) {
  for (const BBTENTRY& block : moved) {
    if (!Running()) return;
    const std::optional<BlockIndexEntry> entry = m_blockIndex.Find(BlockKey(block.bid));
    if (!entry || entry->block.ib == block.ib) continue;
    const BBTENTRY& listed = entry->block;
    if (BlockTrailerMatches<L>(listed.ib, listed.bid, listed.cb)) continue;
    BBTENTRY placed = listed;
    placed.ib = block.ib;
    placed.cb = block.cb;
    uint8_t raw[BBTENTRY::kSize];
    placed.Write(raw);
    WriteSpillRecords(entry->record, raw, sizeof raw);
    m_blockIndex.Update(BlockKey(block.bid), placed);
  }
}

template <class L>
int PstClass::ScanPagesOf() {
  // The scan and the rebuild make and drop lists of many megabytes in turn: each given back
  // whole when dropped, the next does not pile up on what it left.
  ReturnLargeBlocksWhenFreed();
  const UINT64 start = AdjustOffset(L::k4K ? 0x21000 : 0x4800);
  m_nTrailersSearchedFrom = 0;
  m_nodeScratch = NodeRecord();
  m_nodeScratch.SetFirstChild(-1);
  m_nodeScratch.SetParent(-1);
  m_nodeScratch.SetNextSibling(-1);
  m_vecNodes.push_back(m_nodeScratch);
  m_mapNodes.emplace(0, 0);
  m_nNextNodeIndex = 1;

  m_idLimits = ReadIdLimits(FileReads(), HeaderOffset(), L::kAnsi);

  Progress progress(*m_pRun, m_nFileSize, 1000);
  // The reading threads survey each window's blocks; the windows below hand them work
  // until they are gone, so this outlives them.
  ByWindow<SurveyedWindow> surveyed;
  // Each window holds the largest block beyond its span: a block off the grid that its end
  // cuts is found whole there.
  // Their buffers go as soon as the file has been read: the index and the rebuild after it
  // need the room.
  auto owned =
      std::make_unique<FileWindows>(FileReads(), start, m_nFileSize, PageScanWindow<L>(), Trailers<L>::kLargestBlock);
  FileWindows& windows = *owned;
  if (!windows.ok()) return 1;
  std::vector<std::pair<int32_t, NodeRecord>> nodeDuplicates;
  std::vector<std::pair<UINT64, BBTENTRY>> blockDuplicates;
  std::vector<std::pair<UINT64, UINT64>> nodePages;
  m_pNodeDuplicates = &nodeDuplicates;
  m_pBlockDuplicates = &blockDuplicates;
  m_pTreePagesFound = &nodePages;
  struct Release {
    PstClass& r;
    ~Release() {
      r.m_pNodeDuplicates = nullptr;
      r.m_pBlockDuplicates = nullptr;
      r.m_pTreePagesFound = nullptr;
    }
  } release{*this};
  // Blocks whose own trailers vouch for them: the block index again where leaf pages of
  // the block B-tree are lost. The windows start on the block grid (pages are whole units).
  // They wait on disk: their list grows with the file.
  SpooledList<BBTENTRY> trailerBlocks(m_nTrailerSpoolChunk);
  BlockSurvey survey;
  // The reading threads test the trailers, and glance at the blocks found while their bytes
  // are at hand (sparing the rebuild a read of every block), while this one looks at an
  // earlier window's pages.
  const FileWindows::Finder findTrailers = [this, find = TrailerFinder<L>(m_nAdjustmentFactor, true, m_idLimits),
                                            &surveyed](const ByteView& view, UINT64 base, size_t span,
                                                       std::vector<std::pair<size_t, BBTENTRY>>* found) {
    find(view, base, span, found);
    SurveyedWindow window;
    for (const auto& hit : *found) {
      const size_t q = hit.first;
      const UINT64 alloc = Trailers<L>::Allocation(hit.second.cb);
      SurveyBlock<L>(hit.second, q >= alloc ? view.Sub(q - static_cast<size_t>(alloc), hit.second.cb) : ByteView(),
                     &window);
      CheckFoundBlock<L>(hit.second, view, q, &window);
    }
    surveyed.Put(base, std::move(window));
  };
  windows.FindWith(findTrailers);
  // Blocks found away from where their trailers place them: where a leaf page lists them
  // at their old place, they are read where they were found.
  std::vector<BBTENTRY> moved;
  auto harvestTrailers = [&](const FileWindows& w) {
    const ByteView view = w.View();
    for (const auto& hit : w.Found()) {
      const size_t q = hit.first;
      const BBTENTRY& found = hit.second;
      trailerBlocks.push_back(found);
      if (view.U16(q - Trailers<L>::kBlockTrailerSize + 2).value_or(0) != ComputeSig(found.ib, found.bid))
        moved.push_back(found);
    }
    EnterSurveyedWindow(surveyed.Take(w.Base()), &survey);
  };
  // Blocks may lie between the first map page and the first B-tree page position of a
  // 4 KB-page file as well.
  const UINT64 firstMap = AdjustOffset(0x4400);
  if (firstMap < start) {
    FileWindows front(FileReads(), firstMap, std::min<UINT64>(start, m_nFileSize), start - firstMap, 0);
    front.FindWith(findTrailers);
    while (Running() && front.ok() && front.Next()) harvestTrailers(front);
  }
  while (Running() && windows.Next()) {
    progress.At(windows.Base());
    const ByteView view = windows.View();
    for (size_t at = 0; at + L::kPageSize <= windows.Span(); at += L::kPageSize) {
      if (L::kAnsi && !Running()) break;
      const UINT64 offset = windows.Base() + at;
      HarvestLeafPage<L>(view.Sub(at, L::kPageSize), offset - static_cast<UINT64>(m_nAdjustmentFactor));
    }
    HarvestShiftedPages<L>(view, windows.Base(), windows.Span(), windows.Found());
    harvestTrailers(windows);
  }
  if (Running() && windows.ok() && firstMap < start) m_nTrailersSearchedFrom = firstMap;
  owned.reset();
  // The lists grew by doubling as the pages came: up to half of each is room no record
  // fills, given back (where it is worth a copy) before the steps below make their own
  // lists and the index's caches fill.
  m_vecNodes.ShrinkToFit();
  m_mapNodes.ShrinkToFit();
  auto giveBackRoom = [](auto& list) {
    if (list.capacity() - list.size() > list.size() / 8) list.shrink_to_fit();
  };
  giveBackRoom(survey.heaps);
  giveBackRoom(survey.unread);
  giveBackRoom(survey.unchecked);
  giveBackRoom(survey.contained);
  // Older leaf pages count the references a block had then: the fewest is kept. Where the
  // pages disagree, the header's block tree, where its leaf survives, gives the count as the
  // file stands: copies of a message saved after an older page was written are counted too.
  // The header's trees, walked with the pages found, serve the steps on both sides of the
  // rebuild.
  SharedTreesWalk trees([this, &nodePages] { return WalkHeaderTrees<L>(&nodePages); });
  std::vector<UINT64> disagreeing;
  for (const auto& dup : blockDuplicates) {
    const UINT64 key = BlockKey(dup.second.bid);
    const auto placed = survey.fewestRefs.emplace(key, dup.second.cRef);
    if (!placed.second) placed.first->second = std::min(placed.first->second, dup.second.cRef);
    const std::optional<BlockDescriptor> indexed = FindBlock(dup.second.bid);
    if (indexed && indexed->cRef != dup.second.cRef) disagreeing.push_back(key);
  }
  if (!disagreeing.empty() && Running()) {
    std::sort(disagreeing.begin(), disagreeing.end());
    disagreeing.erase(std::unique(disagreeing.begin(), disagreeing.end()), disagreeing.end());
    if (trees.Get().known) survey.treeRefs = TreeBlockCounts<L>(trees.Get(), disagreeing);
  }
  std::vector<UINT64> movedKeys;
  for (const BBTENTRY& block : moved) movedKeys.push_back(BlockKey(block.bid));
  std::sort(movedKeys.begin(), movedKeys.end());
  SettleDuplicates<L>(blockDuplicates, nodeDuplicates, movedKeys);
  // A chunk at a time gives the index that the whole list at once would: a key that an
  // earlier chunk entered counts as listed for the later ones, where it was refused.
  size_t indexed = 0;
  const bool readBack = trailerBlocks.ForEachChunk([&](const std::vector<BBTENTRY>& chunk) {
    IndexTrailerBlocks(chunk, &survey.uncounted);
    indexed += chunk.size();
  });
  trailerBlocks.Clear();
  // Those its temporary file could not give back are still in the file.
  if (!readBack && Running()) IndexTrailersFoundAgain<L>(start, indexed, &survey.uncounted);
  // A key is indexed once: sorted, the list is a set (a block each, where a hash set took
  // several times as much).
  std::sort(survey.uncounted.begin(), survey.uncounted.end());
  survey.uncounted.erase(std::unique(survey.uncounted.begin(), survey.uncounted.end()), survey.uncounted.end());
  survey.uncounted.shrink_to_fit();
  PlaceMovedBlocks<L>(moved);
  // The records that a second leaf page listed (whichever entry was kept).
  std::vector<size_t> contested;
  for (const auto& dup : nodeDuplicates)
    if (dup.first > 0 && static_cast<size_t>(dup.first) < m_vecNodes.size())
      contested.push_back(static_cast<size_t>(dup.first));
  nodeDuplicates = std::vector<std::pair<int32_t, NodeRecord>>();
  KeepTheTreesEntries<L>(trees, std::move(contested), survey.uncounted, movedKeys);
  std::sort(survey.contained.begin(), survey.contained.end());
  survey.contained.erase(std::unique(survey.contained.begin(), survey.contained.end()), survey.contained.end());
  // What the scan dropped is given back before the rebuild makes its lists.
  GiveBackFreedMemory();
  RebuildNodesFromTables<L>(survey);
  // What only the rebuild wanted goes now: these lists grow with the file, and the checks
  // below make their own indexes.
  survey.heaps = std::vector<UINT64>();
  survey.unread = std::vector<BBTENTRY>();
  survey.contained = std::vector<uint32_t>();
  survey.fewestRefs = std::unordered_map<UINT64, WORD>();
  survey.treeRefs = std::unordered_map<UINT64, WORD>();
  survey.scanned.reset();
  moved = std::vector<BBTENTRY>();
  // And what the rebuild dropped, before the listing's own.
  GiveBackFreedMemory();
  DoubtNodesOffTheHeadersTree<L>(trees, nodePages, survey.uncounted, std::move(movedKeys));
  KeepScanChecks<L>(survey);
  MarkOlderNodeCopies<L>();
  progress.Done();
  return 1;
}

template <class L>
void PstClass::HarvestShiftedPages(const ByteView& view, UINT64 base, size_t span,
                                   const std::vector<std::pair<size_t, BBTENTRY>>& found) {
  using T = Trailers<L>;
  // The window's blocks found away from where their trailers place them tell how far their
  // runs were shifted: the pages of those runs lie as far off the page grid, on the unit
  // grid of the blocks. Places on the page grid were looked at already.
  std::vector<size_t> phases;
  for (const auto& hit : found) {
    const size_t phase = hit.first % T::kBlockUnit;
    const bool shifted = phase || view.U16(hit.first - T::kBlockTrailerSize + 2).value_or(0) !=
                                      ComputeSig(hit.second.ib, hit.second.bid);
    if (shifted && std::find(phases.begin(), phases.end(), phase) == phases.end()) phases.push_back(phase);
  }
  for (size_t phase : phases) {
    for (size_t at = phase; at + L::kPageSize <= span && Running(); at += T::kBlockUnit) {
      if (at % L::kPageSize == 0) continue;
      // Most places hold block data: the type byte and its repeat tell them apart.
      const BYTE type = view.U8(at + T::kPageTrailerAt).value_or(0);
      if ((type != kPtypeNbt && type != kPtypeBbt) || view.U8(at + T::kPageTrailerAt + 1).value_or(0) != type) continue;
      HarvestLeafPage<L>(view.Sub(at, L::kPageSize), base + at - static_cast<UINT64>(m_nAdjustmentFactor));
    }
  }
}

template <class L>
void PstClass::IndexTrailersFoundAgain(UINT64 start, size_t skip, std::vector<uint32_t>* added) {
  const FileWindows::Finder findTrailers = TrailerFinder<L>(m_nAdjustmentFactor, true, m_idLimits);
  size_t seen = 0;
  std::vector<BBTENTRY> found;
  // The same windows in the same order as the scan: the same trailers in the same order.
  auto pass = [&](FileWindows& windows) {
    windows.FindWith(findTrailers);
    while (Running() && windows.ok() && windows.Next()) {
      for (const auto& hit : windows.Found())
        if (seen++ >= skip) found.push_back(hit.second);
      IndexTrailerBlocks(found, added);
      found.clear();
    }
  };
  const UINT64 firstMap = AdjustOffset(0x4400);
  if (firstMap < start) {
    FileWindows front(FileReads(), firstMap, std::min<UINT64>(start, m_nFileSize), start - firstMap, 0);
    pass(front);
  }
  FileWindows windows(FileReads(), start, m_nFileSize, PageScanWindow<L>(), Trailers<L>::kLargestBlock);
  pass(windows);
}

template <class L>
bool PstClass::BlockIsThisFilesOwn(UINT64 bid, const TreeListing& t) {
  const std::optional<BlockDescriptor> d = FindBlock(bid);
  if (!d) return false;
  const UINT64 key = BlockKey(bid);
  auto listed = t.blocks.find(key);
  // Where the trees survive, they say where it lies.
  if (listed != t.blocks.end()) return listed->second == d->ib;
  if (!TreeListing::OnLostPage(t.lostBlockKeys, bid)) return false;
  // Else its trailer ties it to where it lies, and no block the trees list lies there.
  return (t.TrailerRead(key) || BlockTrailerMatches<L>(d->ib, d->bid, d->cb)) &&
         !t.OverlapsAnother(d->ib, d->ib + Trailers<L>::Allocation(d->cb), key);
}

template <class L>
PstClass::TreeListing PstClass::ListingForBlocks(const HeaderTrees& trees, std::vector<UINT64> bids) {
  TreeListing t;
  t.lostBlockKeys = trees.lostBlockKeys;
  std::sort(t.lostBlockKeys.begin(), t.lostBlockKeys.end());
  // The keys asked of, and the spans where a place bears on where the index puts their blocks:
  // one that starts within the longest allocation before a block may still reach into it.
  const UINT64 longest = Trailers<L>::Allocation(0xFFFF);
  std::vector<UINT64> keys;
  std::vector<std::pair<UINT64, UINT64>> spans;
  keys.reserve(bids.size());
  VisitInKeyOrder(bids, [&](size_t k) {
    keys.push_back(BlockKey(bids[k]));
    if (const std::optional<BlockDescriptor> d = FindBlock(bids[k]))
      spans.emplace_back(d->ib > longest ? d->ib - longest : 0, d->ib + Trailers<L>::Allocation(d->cb));
  });
  if (keys.empty() || !Running()) return t;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Joined where they overlap, so that only the last span that starts at or before a place
  // can hold it.
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<UINT64, UINT64>> joined;
  for (const auto& span : spans) {
    if (!joined.empty() && span.first <= joined.back().second)
      joined.back().second = std::max(joined.back().second, span.second);
    else
      joined.push_back(span);
  }
  ForEachTreeBlock<L>(trees, [&](const TreeListing::Place& place) {
    // A key listed twice: the later entry, as a whole listing would keep it.
    if (std::binary_search(keys.begin(), keys.end(), place.key)) t.blocks[place.key] = place.ib;
    auto after = std::upper_bound(joined.begin(), joined.end(), std::make_pair(place.ib, ~UINT64{0}));
    if (after != joined.begin() && place.ib < std::prev(after)->second) t.places.push_back(place);
  });
  std::sort(t.places.begin(), t.places.end());
  return t;
}

template <class L>
void PstClass::DoubtNodesOfFullBlocks(const HeaderTrees& trees, const TreeListing& listing,
                                      const std::vector<size_t>& onLostPages, const std::vector<size_t>& offPages,
                                      std::vector<size_t>* doubted) {
  const std::vector<NodeRecord>& nodes = m_vecNodes.Get();
  // Of the data blocks of the nodes judged, those the tree names where they lie: how many
  // nodes the tree lists with each.
  std::vector<std::pair<UINT64, uint32_t>> listedWith;
  for (const std::vector<size_t>* some : {&onLostPages, &offPages})
    for (size_t i : *some) {
      const UINT64 key = BlockKey(nodes[i].bidData);
      const auto named = listing.blocks.find(key);
      const std::optional<BlockDescriptor> d = FindBlock(nodes[i].bidData);
      if (named != listing.blocks.end() && d && named->second == d->ib) listedWith.emplace_back(key, 0);
    }
  if (listedWith.empty() || !Running()) return;
  std::sort(listedWith.begin(), listedWith.end());
  listedWith.erase(std::unique(listedWith.begin(), listedWith.end()), listedWith.end());
  auto find = [&listedWith](UINT64 key) {
    const auto it = std::lower_bound(listedWith.begin(), listedWith.end(), std::make_pair(key, uint32_t{0}));
    return it != listedWith.end() && it->first == key ? it : listedWith.end();
  };
  ForEachTreeNode<L>(trees, [&](UINT64, const TreeListing::Node& entry) {
    const auto it = find(BlockKey(entry.bidData));
    if (it != listedWith.end()) ++it->second;
  });
  // A block's reference count counts the tree's own reference beside each node's: where the
  // tree lists as many nodes with it as that leaves room for, a node the tree does not list
  // that names it is not this file's (another file's small IDs reach this file's blocks).
  const size_t judged = doubted->size();
  for (const std::vector<size_t>* some : {&onLostPages, &offPages})
    for (size_t i : *some) {
      const auto it = find(BlockKey(nodes[i].bidData));
      const std::optional<BlockDescriptor> d = FindBlock(nodes[i].bidData);
      if (it == listedWith.end() || it->second == 0 || !d || it->second + 1 < std::max<uint32_t>(d->cRef, 2)) continue;
      if (std::find(doubted->begin(), doubted->begin() + static_cast<std::ptrdiff_t>(judged), i) ==
          doubted->begin() + static_cast<std::ptrdiff_t>(judged))
        doubted->push_back(i);
    }
}

template <class L>
void PstClass::KeepTheTreesEntries(SharedTreesWalk& walk, std::vector<size_t> contested,
                                   const std::vector<uint32_t>& foundByTrailer, const std::vector<UINT64>& movedKeys) {
  if (contested.empty() || !Running()) return;
  const HeaderTrees& trees = walk.Get();
  if (!trees.known || !Running()) return;
  std::vector<NodeRecord>& nodes = m_vecNodes.Edit();
  std::sort(contested.begin(), contested.end());
  contested.erase(std::unique(contested.begin(), contested.end()), contested.end());
  std::vector<std::pair<UINT64, size_t>> byNid;
  for (size_t i : contested) byNid.emplace_back(nodes[i].nid, i);
  std::sort(byNid.begin(), byNid.end());
  // What the tree gives each contested record (of a NID listed twice, the later entry).
  std::map<size_t, TreeListing::Node> given;
  ForEachTreeNode<L>(trees, [&](UINT64 nid, const TreeListing::Node& entry) {
    for (auto it = std::lower_bound(byNid.begin(), byNid.end(), std::make_pair(nid, size_t{0}));
         it != byNid.end() && it->first == nid; ++it)
      given[it->second] = entry;
  });
  std::vector<UINT64> asked;
  for (const auto& g : given)
    if (g.second.bidData != nodes[g.first].bidData) asked.insert(asked.end(), {g.second.bidData, g.second.bidSub});
  if (asked.empty() || !Running()) return;
  TreeListing listing = ListingForBlocks<L>(trees, std::move(asked));
  listing.foundByTrailer = &foundByTrailer;
  listing.movedKeys = movedKeys;
  // The tree's page lies where its parent places it and its check value holds: where the
  // blocks it names are this file's own, its entry is this file's live one.
  for (const auto& g : given) {
    NodeRecord& node = nodes[g.first];
    const TreeListing::Node& entry = g.second;
    if (!Running() || entry.bidData == node.bidData || !BlockIsThisFilesOwn<L>(entry.bidData, listing) ||
        (entry.bidSub && !BlockIsThisFilesOwn<L>(entry.bidSub, listing)))
      continue;
    node.bidData = entry.bidData;
    node.bidSub = entry.bidSub;
    node.nidParent = entry.nidParent;
  }
}

template <class L>
void PstClass::DoubtNodesOffTheHeadersTree(SharedTreesWalk& walk, const std::vector<std::pair<UINT64, UINT64>>& pages,
                                           const std::vector<uint32_t>& foundByTrailer, std::vector<UINT64> movedKeys) {
  const HeaderTrees trees = walk.Take();
  if (!trees.known || !Running()) return;
  std::vector<NodeRecord>& nodes = m_vecNodes.Edit();
  if (nodes.size() > UINT32_MAX) return;  // beyond what the ordered indexes below hold
  // The tree's leaves are read again for each question rather than held: what is kept is a
  // bit per record of the list, and the records and blocks that the tree does not settle.
  std::vector<uint32_t> byNid(nodes.size());
  std::iota(byNid.begin(), byNid.end(), 0u);
  std::stable_sort(byNid.begin(), byNid.end(), [&](uint32_t a, uint32_t b) { return nodes[a].nid < nodes[b].nid; });
  std::vector<bool> listed(nodes.size());
  // The records for which the tree gives other blocks, with what it gives (of a NID listed
  // twice, the later entry).
  std::map<size_t, TreeListing::Node> relisted;
  ForEachTreeNode<L>(trees, [&](UINT64 nid, const TreeListing::Node& entry) {
    auto it = std::lower_bound(byNid.begin(), byNid.end(), nid, [&](uint32_t i, UINT64 n) { return nodes[i].nid < n; });
    for (; it != byNid.end() && nodes[*it].nid == nid; ++it) {
      listed[*it] = true;
      if (entry.bidData == nodes[*it].bidData)
        relisted.erase(*it);
      else
        relisted[*it] = entry;
    }
  });
  byNid = std::vector<uint32_t>();
  relisted.erase(0);
  auto judged = [](UINT64 nid) {
    const DWORD type = GetNidType(nid);
    return type == IdLimits::kFolder || type == IdLimits::kMessage || type == IdLimits::kAssociated;
  };
  std::vector<std::pair<UINT64, UINT64>> lostNodeKeys = trees.lostNodeKeys;
  std::sort(lostNodeKeys.begin(), lostNodeKeys.end());
  // A node the tree does not list is this file's own when its ID lies on a page that is lost
  // and its blocks are this file's own, or when its ID lies on no page (a node made for a
  // copy that a block's reference count tells of) and the tree names each of its blocks
  // where it lies, whole.
  std::vector<size_t> onLostPages, offPages, doubted;
  for (size_t i = 1; i < nodes.size() && Running(); ++i) {
    if (!judged(nodes[i].nid) || listed[i]) continue;
    (TreeListing::OnLostPage(lostNodeKeys, nodes[i].nid) ? onLostPages : offPages).push_back(i);
  }
  listed = std::vector<bool>();
  std::vector<UINT64> asked;
  for (const auto& r : relisted) asked.insert(asked.end(), {nodes[r.first].bidData, r.second.bidData});
  for (size_t i : onLostPages) asked.insert(asked.end(), {nodes[i].bidData, nodes[i].bidSub});
  for (size_t i : offPages) asked.insert(asked.end(), {nodes[i].bidData, nodes[i].bidSub});
  const std::vector<FreedPage> freed =
      onLostPages.empty() ? std::vector<FreedPage>() : FreedNodePagesUnderBlocks<L>(pages);
  for (const FreedPage& page : freed)
    for (const TreeListing::Place& block : page.under) asked.push_back(block.key);
  TreeListing listing = ListingForBlocks<L>(trees, std::move(asked));
  listing.foundByTrailer = &foundByTrailer;
  listing.movedKeys = std::move(movedKeys);
  // A node the tree lists keeps what it lists for it: a leaf page found elsewhere (another
  // file's, with the same small IDs) does not replace it with a block that is not this
  // file's own.
  // Each asked in key order (what it says of one block is none of another's), then acted on
  // in order.
  auto ownIn = [&](const std::vector<UINT64>& bids, std::vector<bool>* own) {
    VisitInKeyOrder(bids, [&](size_t k) { (*own)[k] = Running() && BlockIsThisFilesOwn<L>(bids[k], listing); });
  };
  {
    std::vector<UINT64> bids;
    for (const auto& r : relisted) bids.push_back(nodes[r.first].bidData);
    std::vector<bool> kept(bids.size());
    ownIn(bids, &kept);
    // The records whose own block is not this file's own, in order.
    std::vector<std::map<size_t, TreeListing::Node>::const_iterator> taking;
    bids.clear();
    size_t k = 0;
    for (auto it = relisted.cbegin(); it != relisted.cend(); ++it, ++k)
      if (!kept[k]) {
        taking.push_back(it);
        bids.push_back(it->second.bidData);
      }
    std::vector<bool> own(bids.size());
    ownIn(bids, &own);
    for (size_t t = 0; t < taking.size(); ++t) {
      const auto& r = *taking[t];
      if (!Running() || !own[t]) continue;
      NodeRecord& node = nodes[r.first];
      node.bidData = r.second.bidData;
      node.bidSub = r.second.bidSub;
      node.nidParent = r.second.nidParent;
    }
  }
  {
    std::vector<UINT64> bids;
    for (size_t i : onLostPages) bids.push_back(nodes[i].bidData);
    std::vector<bool> dataOwn(bids.size());
    ownIn(bids, &dataOwn);
    std::vector<size_t> withSub;  // positions in onLostPages whose subnode block is asked of
    bids.clear();
    for (size_t k = 0; k < onLostPages.size(); ++k)
      if (dataOwn[k] && nodes[onLostPages[k]].bidSub) {
        withSub.push_back(k);
        bids.push_back(nodes[onLostPages[k]].bidSub);
      }
    std::vector<bool> subOwn(bids.size());
    ownIn(bids, &subOwn);
    std::vector<bool> whole = dataOwn;
    for (size_t t = 0; t < withSub.size(); ++t) whole[withSub[t]] = subOwn[t];
    for (size_t k = 0; k < onLostPages.size(); ++k)
      if (Running() && !whole[k]) doubted.push_back(onLostPages[k]);
  }
  // A block another file's node reaches by its small ID is one the tree does not name, or
  // names at another place, or whose bytes there are not the block's.
  auto namedWhole = [&](UINT64 bid) {
    const std::optional<BlockDescriptor> d = FindBlock(bid);
    if (!d) return false;
    const auto named = listing.blocks.find(BlockKey(bid));
    return named != listing.blocks.end() && named->second == d->ib && BlockReadsWhole(*d);
  };
  // A node that only a leaf page the file freed lists, its entry clear of the blocks of this
  // file's own written over that page, keeps no mark for the page where its blocks are this
  // file's own: the page's check value fails for those blocks' bytes, not the entry's.
  std::vector<std::pair<UINT64, UINT64>> clearOfOwn;  // (NID, data block) as the marking page lists it
  for (const FreedPage& page : freed) {
    if (!Running()) break;
    for (const auto& entry :
         EntriesClearOfOwnBlocks<L>(page, [&](UINT64 bid) { return BlockIsThisFilesOwn<L>(bid, listing); })) {
      const auto mark = m_mapNodesOnDamagedPages.find(entry.first);
      if (mark != m_mapNodesOnDamagedPages.end() && mark->second == std::make_pair(page.bid, entry.second))
        clearOfOwn.push_back(entry);
    }
  }
  std::sort(clearOfOwn.begin(), clearOfOwn.end());
  for (size_t i : onLostPages) {
    if (clearOfOwn.empty()) break;
    const std::pair<UINT64, UINT64> entry(nodes[i].nid, nodes[i].bidData);
    if (std::binary_search(clearOfOwn.begin(), clearOfOwn.end(), entry) &&
        !std::binary_search(doubted.begin(), doubted.end(), i))
      m_mapNodesOnDamagedPages.erase(entry.first);
  }
  // The blocks are looked at only when there is something to doubt.
  if ((doubted.empty() && offPages.empty()) || !Running() ||
      !(trees.foreign || SoundBlockOverTreeBlocks<L>(trees.blockLeaves)))
    return;
  for (size_t i : offPages) {
    const NodeRecord& node = nodes[i];
    if (Running() && !(namedWhole(node.bidData) && (!node.bidSub || namedWhole(node.bidSub)))) doubted.push_back(i);
  }
  DoubtNodesOfFullBlocks<L>(trees, listing, onLostPages, offPages, &doubted);
  if (doubted.empty() || !Running()) return;
  // In the list's order: of two records of one NID, the first is marked.
  std::sort(doubted.begin(), doubted.end());
  std::vector<UINT64> doubtedNids;
  for (size_t i : doubted) doubtedNids.push_back(nodes[i].nid);
  std::sort(doubtedNids.begin(), doubtedNids.end());
  for (size_t i : doubted) {
    NodeRecord& node = nodes[i];
    // Marked as a node of a damaged page is: its rows, previews and saves say so.
    m_mapNodesOnDamagedPages.emplace(node.nid, std::make_pair(node.bidData, node.bidData));
    // Under a folder of this file's, whether the tree lists it or its page is lost, it would
    // show as that folder's own: two files' default folders have the same NIDs. Under a
    // folder doubted with it (another file's), it goes with that folder.
    if (!std::binary_search(doubtedNids.begin(), doubtedNids.end(), UINT64{node.nidParent})) node.SetParent(0);
  }
}

template <class L>
void PstClass::SurveyBlock(const BBTENTRY& block, const ByteView& stored, SurveyedWindow* survey) {
  const bool internal = (block.bid & kInternalBid) != 0;
  // 4 KB-page blocks may be deflated: they are read whole later.
  if (L::k4K || stored.size() < 4) {
    if (internal)
      survey->unread.push_back(block);
    else
      survey->heaps.push_back(block.bid);
    return;
  }
  if (!internal) {
    BYTE head[4] = {stored.data()[0], stored.data()[1], stored.data()[2], stored.data()[3]};
    DecodeBlock(block.bid, head, sizeof head, m_header.bCryptMethod());
    if (le::Get16(head + 2) == heapwalk::kSigPropertyContext) survey->heaps.push_back(block.bid);
    if (stored.size() == block.cb) NoteHeapKeys<L>(block, stored, survey);
    return;
  }
  ParseInternal<L>(stored).AddContained(&survey->contained);
  if (stored.size() == block.cb) NoteInternalBlock<L>(block, stored, survey);
}

template <class L>
void PstClass::CheckFoundBlock(const BBTENTRY& block, const ByteView& view, size_t q, SurveyedWindow* window) {
  using T = Trailers<L>;
  const UINT64 alloc = T::Allocation(block.cb);
  if (q < alloc) {
    window->unchecked.push_back(block);
    return;
  }
  const ByteView stored = view.Sub(q - static_cast<size_t>(alloc), block.cb);
  const std::optional<uint32_t> crc = view.U32(q - T::kBlockTrailerSize + (L::kAnsi ? 8 : 4));
  if (!crc || stored.size() != block.cb || pstcrc::Compute(stored.data(), block.cb) != *crc) return;
  window->sound.emplace_back(BlockKey(block.bid), block.ib);
  if (!(block.bid & kInternalBid)) return;
  InternalBlock parsed = ParseInternal<L>(stored);
  if (parsed.kind == 0) return;
  ScanBlockChecks::Internal internal;
  internal.key = BlockKey(block.bid);
  internal.children = std::move(parsed.blocks);
  internal.children.insert(internal.children.end(), parsed.data.begin(), parsed.data.end());
  internal.children.insert(internal.children.end(), parsed.nested.begin(), parsed.nested.end());
  window->internals.push_back(std::move(internal));
}

template <class L>
void PstClass::KeepScanChecks(BlockSurvey& survey) {
  using T = Trailers<L>;
  // Few: a block that a window boundary cut. Each is read with its trailer and checked
  // as a window would have.
  std::vector<BYTE> bytes;
  SurveyedWindow window;
  for (const BBTENTRY& block : survey.unchecked) {
    if (!Running()) return;
    const UINT64 alloc = T::Allocation(block.cb);
    const UINT64 at = AdjustOffset(block.ib);
    if (at >= m_nFileSize || m_nFileSize - at < alloc) continue;
    bytes.assign(static_cast<size_t>(alloc), 0);
    if (ReadAt(at, bytes.data(), static_cast<UINT>(alloc)) != alloc) continue;
    CheckFoundBlock<L>(block, ByteView(bytes.data(), bytes.size()), bytes.size(), &window);
  }
  EnterSurveyedWindow(std::move(window), &survey);
  survey.checks->Seal();
  m_scanChecks = std::move(survey.checks);
}

template <class L>
bool PstClass::InAllocatedSpace(UINT64 ib, UINT64 cb, std::unordered_map<UINT64, std::vector<BYTE>>* maps) {
  // An AMap page maps the span from its own offset on, one bit (most significant first)
  // per unit: 253,952 bytes in 64-byte units with 512-byte pages, 16,678,912 bytes in
  // 512-byte units with 4 KB pages, whose first map lies at 0x22000.
  constexpr UINT64 kFirstMap = L::k4K ? 0x22000 : 0x4400, kPage = L::kPageSize, kUnit = L::k4K ? 512 : 64;
  constexpr UINT64 kSpan = (kPage - (L::k4K ? 24 : 16)) * 8 * kUnit;
  constexpr size_t kBitsAt = L::kAnsi ? 4 : 0;
  const UINT64 begin = AdjustOffset(ib), first = AdjustOffset(kFirstMap);
  if (begin < first) return true;
  const UINT64 end = begin + Trailers<L>::Allocation(cb);
  // A block's units lie on one map page or two: each page is looked up once, and its bits
  // are tested one after the other.
  UINT64 unit = begin - (begin - first) % kUnit;
  while (unit < end) {
    const UINT64 map = first + (unit - first) / kSpan * kSpan;
    const UINT64 spanEnd = std::min(end, map + kSpan);
    auto it = maps->find(map);
    if (it == maps->end()) {
      std::vector<BYTE> page(kPage);
      const bool read = ReadAt(map, page.data(), kPage) == kPage;
      const ByteView v(page.data(), page.size());
      // Not a readable AMap page: nothing is known of its span.
      if (!read || v.U8(Trailers<L>::kPageTrailerAt).value_or(0) != 0x84 ||
          v.U8(Trailers<L>::kPageTrailerAt + 1).value_or(0) != 0x84)
        page.clear();
      it = maps->emplace(map, std::move(page)).first;
    }
    const std::vector<BYTE>& bits = it->second;
    if (bits.empty()) {
      unit += (spanEnd - unit + kUnit - 1) / kUnit * kUnit;
      continue;
    }
    for (UINT64 bit = (unit - map) / kUnit; unit < spanEnd;) {
      // Eight units of a whole byte are tested at once.
      if (bit % 8 == 0 && spanEnd - unit >= 8 * kUnit) {
        if (bits[kBitsAt + bit / 8] != 0xFF) return false;
        unit += 8 * kUnit, bit += 8;
        continue;
      }
      if (!((bits[kBitsAt + bit / 8] >> (7 - bit % 8)) & 1)) return false;
      unit += kUnit, ++bit;
    }
  }
  return true;
}

void PstClass::IndexTrailerBlocks(const std::vector<BBTENTRY>& blocks, std::vector<uint32_t>* added) {
  // What a leaf page listed stays: a trailer only adds blocks the index lacks. Most are
  // listed, and come in about the order of their keys: a cursor into the sorted entries
  // finds them without a search of the whole index each.
  std::vector<UINT64> keys(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) keys[i] = BlockKey(blocks[i].bid);
  m_blockIndex.Settle();
  const std::vector<bool> listed = m_blockIndex.KnownKeys(keys);
  const size_t unlisted = static_cast<size_t>(std::count(listed.begin(), listed.end(), false));
  std::vector<uint8_t> records(unlisted * BBTENTRY::kSize);
  size_t written = 0;
  const UINT64 first = m_nNextBlockNumber;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (listed[i]) continue;
    const BBTENTRY& e = blocks[i];
    if (!m_blockIndex.Insert(BlockKey(e.bid), m_nNextBlockNumber, e).second) continue;
    if (added) added->push_back(static_cast<uint32_t>(BlockKey(e.bid)));
    e.Write(records.data() + written);
    written += BBTENTRY::kSize;
    ++m_nNextBlockNumber;
  }
  if (written) WriteSpillRecords(first, records.data(), written);
}

int PstClass::ScanPages(BYTE encryption) {
  m_header.SetCryptMethod(encryption);
  m_nFileSize = PstFile().GetLength();
  if (encryption == ENCRYPTION_DEFLECT) m_b4KPages = 1;
  return m_b4KPages ? ScanPagesOf<Unicode4K>() : ScanPagesOf<Unicode512>();
}

int Pst32Class::ScanPages(BYTE encryption) {
  try {
    m_header.SetCryptMethod(encryption);
    m_nFileSize = PstFile().GetLength();
    return ScanPagesOf<Ansi>();
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

template bool PstClass::InAllocatedSpace<Unicode512>(UINT64, UINT64, std::unordered_map<UINT64, std::vector<BYTE>>*);
template bool PstClass::InAllocatedSpace<Unicode4K>(UINT64, UINT64, std::unordered_map<UINT64, std::vector<BYTE>>*);
template bool PstClass::InAllocatedSpace<Ansi>(UINT64, UINT64, std::unordered_map<UINT64, std::vector<BYTE>>*);
