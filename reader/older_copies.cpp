// Older copies among the Deep hits: a message edited in place leaves the heap of its earlier
// version behind until the space is taken again, and the byte scan finds both. The earlier
// one is told by what the message's own heap says of its version (message_versions.h), and
// its row marked where its contents differ, so that it does not pass for the message the
// file holds now. A copy alike in contents stays as it is: it shows the message as it is.
#include <algorithm>
#include <utility>

#include "reader/message_versions.h"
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
  const std::vector<DeepScanHit>& hits = m_vecDeepHits;
  std::vector<MessageVersion> versions;
  std::vector<UINT64> offsets;
  std::vector<BYTE> heap;
  for (size_t k : candidates) {
    if (!Running()) return;
    if (k >= hits.size()) continue;
    // A hit is one heap block: the scan takes none larger than a block holds.
    heap.assign(std::min<size_t>(hits[k].cb, kMaxBlockBytes), 0);
    const UINT read = ReadAt(hits[k].ib, heap.data(), static_cast<UINT>(heap.size()));
    DecodeBlock(0, heap.data(), read, m_header.bCryptMethod());
    versions.push_back(ReadMessageVersion(ByteView(heap.data(), read)));
    offsets.push_back(hits[k].ib);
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
  for (const DeepScanHit& hit : m_vecDeepHits) {
    if (!Running()) return;
    heap.assign(std::min<size_t>(hit.cb, kMaxBlockBytes), 0);
    const UINT read = ReadAt(hit.ib, heap.data(), static_cast<UINT>(heap.size()));
    DecodeBlock(0, heap.data(), read, m_header.bCryptMethod());
    const uint64_t key = ReadSearchKeyHash(ByteView(heap.data(), read));
    if (key == 0) continue;
    keyed.push_back(KeyedHeap{static_cast<uint64_t>(&hit - m_vecDeepHits.data()), key});
    repeated.Add(key);
  }
  MarkOlderDeepCopies<L>(repeated.Among(keyed), walk);
}

template void PstClass::MarkOlderDeepCopies<pstlayout::Ansi>(const std::vector<size_t>&, SharedTreesWalk&);
template void PstClass::MarkOlderDeepCopies<pstlayout::Unicode512>(const std::vector<size_t>&, SharedTreesWalk&);
template void PstClass::MarkRestoredOlderDeepCopies<pstlayout::Ansi>(SharedTreesWalk&);
template void PstClass::MarkRestoredOlderDeepCopies<pstlayout::Unicode512>(SharedTreesWalk&);
