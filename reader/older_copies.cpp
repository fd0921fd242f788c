// Older copies of a message among the rows: a message edited in place leaves the heap of its
// earlier version behind until the space is taken again, and the byte scan of Deep mode finds
// both; Advanced mode lists it where an older node names it (a leaf page the file replaced)
// or where the rebuild makes a row of it. The earlier one is told by what the message's own
// heap says of its version (message_versions.h), and its row marked where its contents
// differ, so that it does not pass for the message the file holds now. A copy alike in
// contents stays as it is: it shows the message as it is. The one rule for both modes is
// OlderDifferingVersions; what differs is what counts as placed by the header's trees.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <utility>

#include "reader/key_order.h"
#include "reader/message_versions.h"
#include "reader/multiblock_source.h"
#include "reader/owned.h"
#include "reader/pst_class.h"
#include "reader/pst_scan.h"

using namespace pstscan;

namespace {
// The most bytes a block holds in the 512-byte-page formats.
constexpr size_t kMaxBlockBytes = 8192;

// Whether two of the versions share a search key with other contents: only then is there a
// copy to weigh against the file's trees.
bool AnyKeyDiffers(const std::vector<MessageVersion>& versions) {
  std::vector<std::pair<uint64_t, uint64_t>> keys;
  for (const MessageVersion& v : versions)
    if (v.HasKey()) keys.emplace_back(v.searchKey, v.contents);
  std::sort(keys.begin(), keys.end());
  for (size_t k = 1; k < keys.size(); ++k)
    if (keys[k].first == keys[k - 1].first && keys[k].second != keys[k - 1].second) return true;
  return false;
}
}  // namespace

template <class L>
void PstClass::MarkOlderDeepCopies(const std::vector<size_t>& candidates, SharedTreesWalk& walk) {
  m_olderDeepCopies.reset();
  const DeepHitList& hits = m_deepHits;
  std::vector<MessageVersion> versions;
  std::vector<UINT64> offsets;
  std::vector<BYTE> heap;
  for (size_t k : candidates) {
    if (!Running()) return;
    if (k >= hits.size()) continue;
    const DeepScanHit hit = hits[k];
    // A hit is one heap block: the scan takes none larger than a block holds.
    heap.assign(std::min<size_t>(hit.cb, kMaxBlockBytes), 0);
    const UINT read = ReadAt(hit.ib, heap.data(), static_cast<UINT>(heap.size()));
    DecodeBlock(0, heap.data(), read, m_header.bCryptMethod());
    versions.push_back(ReadMessageVersion(ByteView(heap.data(), read)));
    offsets.push_back(hit.ib);
  }
  if (!AnyKeyDiffers(versions) || !Running()) return;
  // The copies the block tree places at their offsets (in file order, as the hits are).
  std::vector<bool> placed(offsets.size(), false);
  const HeaderTrees trees = walk.Take();
  if (trees.known && Running()) {
    ForEachTreeBlock<L>(trees, [&](const TreeListing::Place& block) {
      const auto at = std::lower_bound(offsets.begin(), offsets.end(), AdjustOffset(block.ib));
      if (at != offsets.end() && *at == AdjustOffset(block.ib))
        placed[static_cast<size_t>(at - offsets.begin())] = true;
    });
  }
  if (!Running()) return;
  auto older = std::make_shared<std::vector<UINT64>>();
  for (size_t k : OlderDifferingVersions(versions, placed)) older->push_back(offsets[k]);
  if (!older->empty()) m_olderDeepCopies = std::move(older);
}

template <class L>
void PstClass::MarkRestoredOlderDeepCopies(SharedTreesWalk& walk) {
  m_olderDeepCopies.reset();
  SpooledList<KeyedHeap> keyed(kKeyedSpoolChunk);
  RepeatedKeys repeated;
  std::vector<BYTE> heap;
  for (auto it = m_deepHits.begin(); it != m_deepHits.end(); ++it) {
    if (!Running()) return;
    const DeepScanHit hit = *it;
    heap.assign(std::min<size_t>(hit.cb, kMaxBlockBytes), 0);
    const UINT read = ReadAt(hit.ib, heap.data(), static_cast<UINT>(heap.size()));
    DecodeBlock(0, heap.data(), read, m_header.bCryptMethod());
    const uint64_t key = ReadSearchKeyHash(ByteView(heap.data(), read));
    if (key == 0) continue;
    keyed.push_back(KeyedHeap{it.index(), key});
    repeated.Add(key);
  }
  MarkOlderDeepCopies<L>(repeated.Among(keyed), walk);
}

bool PstClass::OlderNodeCopy(UINT64 nid) {
  if (!m_olderNodeCopies) return false;
  const int64_t index = FindNodeIndex(nid);
  if (index < 0) return false;
  const std::pair<UINT64, UINT64> row(nid, m_vecNodes[static_cast<size_t>(index)].bidData);
  return std::binary_search(m_olderNodeCopies->begin(), m_olderNodeCopies->end(), row);
}

template <class L>
void PstClass::MarkOlderNodeCopies() {
  m_olderNodeCopies.reset();
  const SharedVector<NodeRecord>& nodes = m_vecNodes;
  if (nodes.size() <= 1 || nodes.size() > UINT32_MAX) return;
  // The message rows as the listing shows them: of two records of one NID, the one its
  // lookup finds.
  std::vector<uint32_t> rows;
  for (size_t i = 1; i < nodes.size() && Running(); ++i)
    if (GetNidType(nodes[i].nid) == kNidTypeMessage && FindNodeIndex(nodes[i].nid) == static_cast<int64_t>(i))
      rows.push_back(static_cast<uint32_t>(i));
  if (rows.empty() || !Running()) return;
  // The rows the header's node tree lists with the data block they name: the live messages.
  std::vector<bool> placed(rows.size(), false);
  const HeaderTrees trees = WalkHeaderTrees<L>(nullptr);
  if (trees.known && Running()) {
    std::vector<uint32_t> byNid(rows.size());
    for (uint32_t k = 0; k < byNid.size(); ++k) byNid[k] = k;
    std::sort(byNid.begin(), byNid.end(),
              [&](uint32_t a, uint32_t b) { return nodes[rows[a]].nid < nodes[rows[b]].nid; });
    ForEachTreeNode<L>(trees, [&](UINT64 nid, const TreeListing::Node& entry) {
      const auto at = std::lower_bound(byNid.begin(), byNid.end(), nid,
                                       [&](uint32_t k, UINT64 n) { return nodes[rows[k]].nid < n; });
      if (at != byNid.end() && nodes[rows[*at]].nid == nid && nodes[rows[*at]].bidData == entry.bidData)
        placed[*at] = true;
    });
  }
  // Of the rows the tree says nothing of (the trees lost, or the leaf page that would list
  // the NID), the allocation maps tell: a message saved again had the space of its earlier
  // heap freed, so a heap in space the maps call used is a live one. The 4 KB-page files
  // map space in 512-byte units that an older heap shares with live blocks: there the block
  // tree tells, as for Deep's copies: a data block it lists is live, one it does not (freed,
  // or on a page lost with the tree) is left to the versions.
  std::vector<std::pair<UINT64, UINT64>> lostKeys = trees.lostNodeKeys;
  std::sort(lostKeys.begin(), lostKeys.end());
  // The map pages read, up to 2 MiB of them at a time (a 1 GB file has about 3,600).
  constexpr size_t kMapsHeld = 4096;
  std::unordered_map<UINT64, std::vector<BYTE>> maps;
  std::vector<std::pair<UINT64, size_t>> untold;  // 4 KB pages: (block key, row) the tree says nothing of
  std::vector<uint32_t> mapped;                   // the other files: rows the maps tell of
  std::vector<UINT64> mappedBids;                 // and their data blocks
  for (size_t k = 0; k < rows.size() && Running(); ++k) {
    const NodeRecord& n = nodes[rows[k]];
    if (placed[k] || (trees.known && !TreeListing::OnLostPage(lostKeys, n.nid))) continue;
    if (L::k4K) {
      untold.emplace_back(BlockKey(n.bidData), k);
      continue;
    }
    mapped.push_back(static_cast<uint32_t>(k));
    mappedBids.push_back(n.bidData);
  }
  bool stopped = !Running();
  VisitInKeyOrder(mappedBids, [&](size_t j) {
    stopped = stopped || !Running();
    if (stopped) return;
    const std::optional<BlockDescriptor> d = FindBlock(mappedBids[j]);
    if (maps.size() > kMapsHeld) maps.clear();
    placed[mapped[j]] = d && InAllocatedSpace<L>(d->ib, d->cb, &maps);
  });
  mapped = {};
  mappedBids = {};
  maps.clear();
  if (!untold.empty() && trees.known && Running()) {
    std::sort(untold.begin(), untold.end());
    ForEachTreeBlock<L>(trees, [&](const TreeListing::Place& block) {
      auto at = std::lower_bound(untold.begin(), untold.end(), std::make_pair(block.key, size_t{0}));
      for (; at != untold.end() && at->first == block.key; ++at) placed[at->second] = true;
    });
  }
  untold = {};
  // Where the tree places every row there is no older copy to tell.
  if (!Running() || std::all_of(placed.begin(), placed.end(), [](bool p) { return p; })) return;
  // Each row's search key, its heap read once in file order (a run of rows at a time, so
  // that what is held for the order does not grow with the file): those met twice are read
  // again for their versions.
  SpooledList<KeyedHeap> keyed(kKeyedSpoolChunk);
  RepeatedKeys repeated;
  constexpr size_t kRowsAtOnce = size_t{1} << 16;
  std::vector<BBTENTRY> blocks;
  std::vector<size_t> which;
  auto heapOf = [&](size_t k) -> ByteView {
    const BBTENTRY& e = blocks[which[k]];
    return ReadPlainBlockScratch(e.ib, e.cb, e.bid, true, kScratchHeap);
  };
  std::vector<uint32_t> rowOf;                               // blocks' rows (positions in rows)
  std::vector<std::pair<BlockDescriptor, uint32_t>> spread;  // heaps spread over an XBLOCK's blocks, with their rows
  using Take = std::function<void(uint32_t, heapwalk::HeapSource&)>;
  auto readAll = [&](const Take& take, const std::vector<uint32_t>& of) {
    for (size_t from = 0; from < of.size() && Running(); from += kRowsAtOnce) {
      blocks.clear();
      rowOf.clear();
      spread.clear();
      for (size_t k = from; k < std::min(of.size(), from + kRowsAtOnce); ++k) {
        const NodeRecord& n = nodes[rows[of[k]]];
        const std::optional<BlockDescriptor> d = FindBlock(n.bidData);
        if (!d) continue;
        if (d->bid & kInternalBid) {
          spread.emplace_back(*d, of[k]);
          continue;
        }
        BBTENTRY e;
        e.bid = d->bid;
        e.ib = d->ib;
        e.cb = d->cb;
        blocks.push_back(e);
        rowOf.push_back(of[k]);
      }
      which.resize(blocks.size());
      for (size_t k = 0; k < which.size(); ++k) which[k] = k;
      VisitInFileOrder(blocks, which, [&](size_t k) {
        try {
          heapwalk::SingleBlockSource source(heapOf(k), nullptr);
          take(rowOf[k], source);
        } catch (const CFileException&) {
          // A heap the file cannot give has no version to tell.
        }
      });
      // A heap spread over an XBLOCK's blocks is read whole: its first block alone may not
      // hold the values that tell its version. Few messages need more than one block.
      for (const auto& [xblock, row] : spread) {
        if (!Running()) break;
        try {
          UINT64 got = 0;
          MallocBytes data(ReadPlainBlock(xblock.ib, xblock.cb, xblock.bid, false, 0, &got));
          if (!data) continue;
          heapwalk::MultiBlockSource source(*this, nullptr, nullptr, ByteView(data.get(), static_cast<size_t>(got)));
          take(row, source);
        } catch (const CFileException&) {
        } catch (const std::bad_alloc&) {}
      }
    }
  };
  std::vector<uint32_t> all(rows.size());
  for (uint32_t k = 0; k < all.size(); ++k) all[k] = k;
  readAll(
      [&](uint32_t k, heapwalk::HeapSource& heap) {
        const uint64_t key = ReadSearchKeyHash(heap);
        if (key == 0) return;
        keyed.push_back(KeyedHeap{k, key});
        repeated.Add(key);
      },
      all);
  all = std::vector<uint32_t>();
  if (!Running()) return;
  std::vector<uint32_t> candidates;
  for (size_t k : repeated.Among(keyed)) candidates.push_back(static_cast<uint32_t>(k));
  keyed.Clear();
  if (candidates.empty()) return;
  std::sort(candidates.begin(), candidates.end());
  std::vector<MessageVersion> versions(candidates.size());
  std::vector<bool> candidatePlaced(candidates.size());
  for (size_t j = 0; j < candidates.size(); ++j) candidatePlaced[j] = placed[candidates[j]];
  readAll(
      [&](uint32_t k, heapwalk::HeapSource& heap) {
        const auto at = std::lower_bound(candidates.begin(), candidates.end(), k);
        versions[static_cast<size_t>(at - candidates.begin())] = ReadMessageVersion(heap);
      },
      candidates);
  if (!Running()) return;
  auto older = std::make_shared<std::vector<std::pair<UINT64, UINT64>>>();
  for (size_t j : OlderDifferingVersions(versions, candidatePlaced)) {
    const NodeRecord& n = nodes[rows[candidates[j]]];
    older->emplace_back(n.nid, n.bidData);
  }
  std::sort(older->begin(), older->end());
  if (!older->empty()) m_olderNodeCopies = std::move(older);
}

void PstClass::MarkRestoredOlderNodeCopies() {
  if (m_nPstType == PST_TYPE_ANSI)
    MarkOlderNodeCopies<pstlayout::Ansi>();
  else if (m_b4KPages)
    MarkOlderNodeCopies<pstlayout::Unicode4K>();
  else
    MarkOlderNodeCopies<pstlayout::Unicode512>();
}

template void PstClass::MarkOlderNodeCopies<pstlayout::Ansi>();
template void PstClass::MarkOlderNodeCopies<pstlayout::Unicode512>();
template void PstClass::MarkOlderNodeCopies<pstlayout::Unicode4K>();
template void PstClass::MarkOlderDeepCopies<pstlayout::Ansi>(const std::vector<size_t>&, SharedTreesWalk&);
template void PstClass::MarkOlderDeepCopies<pstlayout::Unicode512>(const std::vector<size_t>&, SharedTreesWalk&);
template void PstClass::MarkRestoredOlderDeepCopies<pstlayout::Ansi>(SharedTreesWalk&);
template void PstClass::MarkRestoredOlderDeepCopies<pstlayout::Unicode512>(SharedTreesWalk&);
