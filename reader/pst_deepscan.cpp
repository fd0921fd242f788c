// Deep mode's byte scan: every property-context heap found anywhere in the file, trusting
// no index at all.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "reader/deep_blocks.h"
#include "reader/message_versions.h"
#include "reader/pst_crc.h"
#include "reader/pst_crypt.h"
#include "reader/pst_scan.h"
#include "reader/spooled_list.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace pstscan;

namespace {

constexpr size_t kHnhdrSize = 12;
// A heap block holds at most this many bytes; a page map that ends later is no heap's.
constexpr size_t kMaxHeapBlock = 8192;
// Bytes a candidate may need beyond its start: the largest block and its page map.
constexpr size_t kCandidateSpan = kMaxHeapBlock + 4;
constexpr size_t kPageMapAlign = 1;

// The position of the first signature word (b0 at i + 2, b1 at i + 3) at or after `from`
// whose i lies below `limit`; `limit` when there is none. data holds limit + 3 bytes.
size_t FindSignature(const BYTE* data, size_t from, size_t limit, BYTE b0, BYTE b1) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i v0 = _mm_set1_epi8(static_cast<char>(b0));
  const __m128i v1 = _mm_set1_epi8(static_cast<char>(b1));
  for (; i + 16 <= limit; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 3));
    const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v0), _mm_cmpeq_epi8(b, v1)));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < limit; ++i)
    if (data[i + 2] == b0 && data[i + 3] == b1) return i;
  return limit;
}

// The length of the heap block that starts at `block` (plain bytes, `size` of them
// readable): the end of its HNPAGEMAP, or 0 when the header and the page map do not
// describe a heap. A sound heap's page map lies behind its allocations, begins with the
// HNHDR's end, grows monotonically and ends where the map itself begins (up to the map's
// alignment); the user root is one of the allocations, or one of a later block's.
DWORD HeapLength(const BYTE* block, size_t size) {
  const ByteView v(block, size);
  const size_t ibHnpm = v.U16(0).value_or(0);
  const DWORD hidUserRoot = v.U32(4).value_or(0);
  if (ibHnpm < kHnhdrSize || ibHnpm >= kMaxHeapBlock) return 0;
  const size_t cAlloc = v.U16(ibHnpm).value_or(0);
  const size_t end = ibHnpm + 4 + 2 * (cAlloc + 1);
  if (cAlloc == 0 || end > kMaxHeapBlock || !v.Has(ibHnpm, end - ibHnpm)) return 0;
  // The user root is a HID: its index must name an allocation of this block unless it
  // lies in a later block of a heap spread over several.
  const size_t rootIndex = (hidUserRoot >> 5) & 0x7FF;
  const bool rootHere = (hidUserRoot >> 16) == 0;
  if ((hidUserRoot & 0x1F) != 0 || rootIndex == 0 || (rootHere && rootIndex > cAlloc)) return 0;
  size_t prev = kHnhdrSize;
  if (v.U16(ibHnpm + 4).value_or(0) != kHnhdrSize) return 0;
  for (size_t k = 1; k <= cAlloc; ++k) {
    const size_t at = v.U16(ibHnpm + 4 + 2 * k).value_or(0);
    if (at < prev || at > ibHnpm) return 0;
    prev = at;
  }
  // The page map starts on an even offset: one pad byte may follow the last allocation.
  return ibHnpm - prev <= kPageMapAlign ? static_cast<DWORD>(end) : 0;
}

// Whether the block trailer at byte t of v closes a sound block that starts at byte 0 of v
// (logical offset ib) and holds a heap of cb bytes, with a BID the header's counters have
// not reached. A damaged trailer says nothing of whose the block is: its wSig must tie
// the BID to the offset, and its CRC hold for the data.
template <class L>
bool ForeignBlock(const ByteView& v, size_t t, UINT64 ib, DWORD cb, const IdLimits& limits) {
  if (!limits.bidNextB) return false;
  const WORD stored = v.U16(t).value_or(0);
  if (stored < cb || Trailers<L>::Allocation(stored) != Trailers<L>::Allocation(cb) || !v.Has(0, stored)) return false;
  const UINT64 bid = pstlayout::Id(v, t + Trailers<L>::kBlockBidAt, L::kIdSize).value_or(0);
  if (!limits.BlockBeyond(bid) || v.U16(t + 2).value_or(0) != ComputeSig(ib, bid)) return false;
  auto crc = v.U32(t + (L::kAnsi ? 8 : 4));
  return crc && pstcrc::Compute(v.data(), stored) == *crc;
}

}  // namespace

const DeepHitList& PstClass::DeepScan(BYTE encryption) {
  return m_nPstType == PST_TYPE_ANSI ? DeepScanOf<pstlayout::Ansi>(encryption)
                                     : DeepScanOf<pstlayout::Unicode512>(encryption);
}

void PstClass::DoubtRestoredDeepHits() {
  m_doubtedDeepHits.clear();
  // As the scan: only where it knew the signature, and so read the header's trees.
  const BYTE encryption = m_header.bCryptMethod();
  if (encryption != ENCRYPTION_NONE && encryption != ENCRYPTION_COMPRESSIBLE) return;
  if (m_nPstType == PST_TYPE_ANSI) {
    SharedTreesWalk trees([this] { return WalkHeaderTrees<pstlayout::Ansi>(nullptr); });
    DoubtDeepHitsOffTheHeadersTree<pstlayout::Ansi>(trees);
    MarkRestoredOlderDeepCopies<pstlayout::Ansi>(trees);
  } else {
    SharedTreesWalk trees([this] { return WalkHeaderTrees<pstlayout::Unicode512>(nullptr); });
    DoubtDeepHitsOffTheHeadersTree<pstlayout::Unicode512>(trees);
    MarkRestoredOlderDeepCopies<pstlayout::Unicode512>(trees);
  }
}

template <class L>
const DeepHitList& PstClass::DeepScanOf(BYTE encryption) {
  m_header.SetCryptMethod(encryption);
  m_nFileSize = m_filePst.GetLength();
  Progress progress(*m_pRun, m_nFileSize, 10000);
  // The signature bytes bSig 0xEC, bClientSig 0xBC as the file stores them.
  const bool known = encryption == ENCRYPTION_NONE || encryption == ENCRYPTION_COMPRESSIBLE;
  const BYTE b0 = encryption == ENCRYPTION_COMPRESSIBLE ? 0xFF : 0xEC;
  const BYTE b1 = encryption == ENCRYPTION_COMPRESSIBLE ? 0x93 : 0xBC;
  BYTE plain[kCandidateSpan];

  // The windows' buffers go as soon as the file has been read: the index and the list of
  // hits made after it need the room.
  auto owned = std::make_unique<FileWindows>(FileReads(), 0, m_nFileSize, kScanWindow, kCandidateSpan);
  FileWindows& windows = *owned;
  // The rows of the list ask for the blocks' trailers (whole messages, copies of a heap):
  // they are gathered in this pass when the blocks lie on the windows' 64-byte units, as
  // in a file that is not displaced; else they are read at the first row that asks.
  DeepTrailers trailers(m_nDeepSpoolChunk);
  // A heap whose block has a higher ID than the header has handed out is another file's.
  const IdLimits limits = ReadIdLimits(FileReads(), 0, L::kAnsi);
  bool gather = false;
  if (known && !m_b4KPages && !m_deepBlocks) {
    const INT64 kept = m_nAdjustmentFactor;
    trailers.factor = FindAdjustmentFactorOf<L>();
    m_nAdjustmentFactor = kept;
    gather = trailers.factor % static_cast<INT64>(Trailers<L>::kBlockUnit) == 0;
    if (gather) windows.FindWith(TrailerFinder<L>(trailers.factor, true, limits));
  }
  // The hits wait in the work folder as the scan finds them, and stay there for the run.
  DeepHitList::Builder hits(m_nDeepSpoolChunk);
  m_deepHits = DeepHitList();
  m_olderDeepCopies.reset();
  // The hits' search keys, to find the older copies of a message once the scan ends: the
  // hash of each hit's that has one, in the work folder, and which of them may be met twice.
  auto keyed = std::make_unique<SpooledList<KeyedHeap>>(kKeyedSpoolChunk);
  auto repeated = std::make_unique<RepeatedKeys>();
  // Where the scan goes on: behind the last hit, which may reach into the next window.
  UINT64 resume = 0;
  while (known && windows.ok() && Running() && windows.Next()) {
    progress.At(windows.Base());
    if (gather) GatherDeepTrailers<L>(trailers, windows.View(), windows.Found());
    const BYTE* data = windows.Data();
    const size_t size = windows.Size();
    // Candidates need their signature word inside the bytes read.
    const size_t limit = size < 4 ? 0 : (windows.Span() < size - 3 ? windows.Span() : size - 3);
    size_t i = resume > windows.Base() ? static_cast<size_t>(resume - windows.Base()) : 0;
    while (i < limit) {
      i = FindSignature(data, i, limit, b0, b1);
      if (i >= limit) break;
      const size_t avail = size - i < kCandidateSpan ? size - i : kCandidateSpan;
      std::memcpy(plain, data + i, avail);
      if (encryption == ENCRYPTION_COMPRESSIBLE) pstcrypt::PermuteDecode(plain, avail);
      const DWORD cb = HeapLength(plain, avail);
      if (cb == 0) {
        ++i;
        continue;
      }
      // The window holds the largest block behind its start: the trailer that would
      // close the heap's block lies in it.
      const size_t tail = i + static_cast<size_t>(Trailers<L>::Allocation(cb)) - Trailers<L>::kBlockTrailerSize;
      if (tail + Trailers<L>::kBlockTrailerSize <= size &&
          ForeignBlock<L>(ByteView(data + i, size - i), tail - i,
                          windows.Base() + i - static_cast<UINT64>(trailers.factor), cb, limits)) {
        i += cb;
        continue;
      }
      m_deepHit.ib = windows.Base() + i;
      m_deepHit.cb = cb;
      // The scan goes forward only: each hit lies behind the one before.
      if (!hits.push_back(m_deepHit)) {
        i += cb;
        continue;
      }
      const uint64_t key = ReadSearchKeyHash(ByteView(plain, std::min<size_t>(cb, avail)));
      if (key != 0) {
        keyed->push_back(KeyedHeap{hits.size() - 1, key});
        repeated->Add(key);
      }
      if (gather && tail + Trailers<L>::kBlockTrailerSize <= size) {
        DeepBlocks::Tail seen;
        seen.ib = m_deepHit.ib;
        std::memcpy(seen.trailer, data + tail, Trailers<L>::kBlockTrailerSize);
        trailers.tails->push_back(seen);
      }
      i += cb;
    }
    resume = windows.Base() + i;
  }
  const bool read = windows.ok();
  const bool whole = read && windows.Base() + windows.Size() >= m_nFileSize;
  owned.reset();
  // A pass that stopped early has not seen every trailer.
  if (gather && Running() && whole) IndexDeepTrailers<L>(trailers);
  // The keys that may be repeated are picked out, and the rest let go: only those are read
  // again.
  const std::vector<size_t> candidates = repeated->Among(*keyed);
  keyed.reset();
  repeated.reset();
  m_deepHits = hits.Build();
  // One walk of the header's trees serves both steps.
  SharedTreesWalk trees([this] { return WalkHeaderTrees<L>(nullptr); });
  if (known && Running() && read) DoubtDeepHitsOffTheHeadersTree<L>(trees);
  if (known && Running() && whole) MarkOlderDeepCopies<L>(candidates, trees);
  progress.Done();
  return m_deepHits;
}

template <class L>
void PstClass::DoubtDeepHitsOffTheHeadersTree(SharedTreesWalk& walk) {
  using T = Trailers<L>;
  m_doubtedDeepHits.clear();
  if (m_deepHits.empty()) return;
  const HeaderTrees& trees = walk.Get();
  if (!trees.known || !Running()) return;
  // The tree's leaves are read again for each question rather than held: what is kept grows
  // with the hits the tree does not place, not with the blocks it lists.
  const DeepHitList& hits = m_deepHits;
  // The hits at a place where this file's own block tree gives a block: a bit per hit,
  // found among the hits' offsets (the hits are in file order).
  std::vector<bool> placed(hits.size());
  ForEachTreeBlock<L>(trees, [&](const TreeListing::Place& block) {
    const size_t at = hits.Find(AdjustOffset(block.ib));
    if (at < hits.size()) placed[at] = true;
  });
  // A heap at no such place is still this file's own where the tree's page that would list
  // its block is lost: the trailer that closes the heap's block ties its BID to the place,
  // no block the tree lists lies there, and the node tree, where it is whole, lists a node
  // with that block. The first of these is asked of each such hit; the other two of the
  // hits that pass it, by a walk of the tree's leaves each.
  // Past a chunk the candidates wait in the work folder, so that a file whose tree pages
  // are all lost (every hit a candidate) does not hold them in memory; what the walks find
  // of them is kept as their hits' doubt.
  struct Candidate {
    UINT64 ib = 0, end = 0, key = 0;  // the block's place as the tree would give it, and its key
    UINT64 hit = 0;                   // its place in the hits
  };
  struct CandidatePlace {
    UINT64 operator()(const Candidate& c) const { return c.ib; }
  };
  SpooledSortedList<Candidate, CandidatePlace> candidates;  // by place
  std::vector<bool> doubted(hits.size());                   // by place, as placed
  bool anyDoubted = false;
  UINT64 longest = 0;
  std::vector<std::pair<UINT64, UINT64>> lostBlockKeys = trees.lostBlockKeys;
  std::sort(lostBlockKeys.begin(), lostBlockKeys.end());
  for (size_t k = 0; k < hits.size() && Running(); ++k) {
    if (placed[k]) continue;
    const DeepScanHit hit = hits[k];
    BYTE trailer[T::kBlockTrailerSize] = {};
    const ByteView v(trailer, sizeof trailer);
    const UINT64 alloc = T::Allocation(hit.cb);
    const bool read = hit.ib >= static_cast<UINT64>(m_nAdjustmentFactor) &&
                      ReadAt(hit.ib + alloc - T::kBlockTrailerSize, trailer, sizeof trailer) == sizeof trailer;
    const UINT64 bid = read ? pstlayout::Id(v, T::kBlockBidAt, L::kIdSize).value_or(0) : 0;
    const UINT64 ib = hit.ib - static_cast<UINT64>(m_nAdjustmentFactor);
    // The hits lie in file order, one above the other: so do their places.
    if (bid && v.U16(0).value_or(0) >= hit.cb && v.U16(2).value_or(0) == ComputeSig(ib, bid) &&
        TreeListing::OnLostPage(lostBlockKeys, bid) && candidates.push_back({ib, ib + alloc, BlockKey(bid), k})) {
      longest = std::max(longest, alloc);
    } else {
      doubted[k] = anyDoubted = true;
    }
  }
  if (candidates.size() > 0 && Running()) {
    ForEachTreeBlock<L>(trees, [&](const TreeListing::Place& block) {
      for (size_t k = candidates.LowerBound(block.ib > longest ? block.ib - longest : 0); k < candidates.size(); ++k) {
        const std::optional<Candidate> c = candidates.At(k);
        if (!c || c->ib >= block.end) break;
        if (c->end > block.ib && c->key != block.key) doubted[c->hit] = anyDoubted = true;
      }
    });
  }
  // Where the node tree is whole, a heap's block is a node's that it lists.
  const bool nodesWhole = trees.lostNodeKeys.empty();
  if (candidates.size() > 0 && nodesWhole && Running()) {
    std::vector<std::pair<UINT64, size_t>> byKey;  // candidate's key -> its hit's place
    byKey.reserve(candidates.size());
    std::vector<bool> listed(hits.size());  // by the hit's place
    candidates.ForEach([&](const Candidate& c) { byKey.emplace_back(c.key, c.hit); });
    std::sort(byKey.begin(), byKey.end());
    ForEachTreeNode<L>(trees, [&](UINT64, const TreeListing::Node& node) {
      const UINT64 key = BlockKey(node.bidData);
      for (auto it = std::lower_bound(byKey.begin(), byKey.end(), std::make_pair(key, size_t{0}));
           it != byKey.end() && it->first == key; ++it)
        listed[it->second] = true;
    });
    for (const auto& c : byKey)
      if (!listed[c.second]) doubted[c.second] = anyDoubted = true;
  }
  // The blocks are looked at only when there is something to doubt.
  if (!anyDoubted || !Running() || !(trees.foreign || SoundBlockOverTreeBlocks<L>(trees.blockLeaves))) return;
  m_doubtedDeepHits = DeepHitMarks(hits, std::move(doubted));
}

template const DeepHitList& PstClass::DeepScanOf<pstlayout::Ansi>(BYTE);
template const DeepHitList& PstClass::DeepScanOf<pstlayout::Unicode512>(BYTE);
