// The block index of Deep mode, built from block trailers alone; and the block that holds
// a Deep hit, which the whole-message load and the summary of a property context spread
// over several blocks start from.
#include "reader/deep_blocks.h"

#include <algorithm>
#include <cstring>

#include "reader/format.h"
#include "reader/pst_crc.h"
#include "reader/pst_scan.h"

using namespace pstlayout;
using namespace pstscan;

template <class L>
void PstClass::GatherDeepTrailers(DeepTrailers& t, const ByteView& view,
                                  const std::vector<std::pair<size_t, BBTENTRY>>& found) {
  using T = Trailers<L>;
  for (const auto& hit : found) {
    const size_t q = hit.first;
    BBTENTRY block = hit.second;
    block.ib += static_cast<UINT64>(t.factor);
    t.blocks.push_back(block);
    const UINT64 alloc = T::Allocation(block.cb);
    // A block that begins before the bytes read is checked by no one: its rows are not
    // marked from here.
    if (q < alloc) continue;
    const ByteView stored = view.Sub(q - static_cast<size_t>(alloc), block.cb);
    const std::optional<uint32_t> crc = view.U32(q - T::kBlockTrailerSize + (L::kAnsi ? 8 : 4));
    if (!crc || stored.size() != block.cb || pstcrc::Compute(stored.data(), block.cb) != *crc)
      t.failed.emplace_back(BlockKey(block.bid), block.ib);
    if (!(block.bid & kInternalBid)) continue;
    const InternalBlock b = ParseInternal<L>(stored);
    const bool sl = b.kind == InternalBlock::kSlBlock;
    if (b.kind != InternalBlock::kXBlock && b.kind != InternalBlock::kXXBlock && !sl &&
        b.kind != InternalBlock::kSiBlock)
      continue;
    // An entry count is at most a block's size over an entry's.
    const size_t n = sl ? std::min(b.nids.size(), std::min(b.data.size(), b.nested.size())) : b.blocks.size();
    t.inner.push_back(t.blocks.size() - 1);
    t.inner.push_back(b.kind | static_cast<UINT64>(n) << 16);
    for (size_t k = 0; k < n; ++k) {
      if (!sl) {
        t.inner.push_back(b.blocks[k]);
        continue;
      }
      t.inner.push_back(b.nids[k]);
      t.inner.push_back(b.data[k]);
      t.inner.push_back(b.nested[k]);
    }
  }
}

void DeepLists::Seal() {
  if (!m_gathered) return;
  // The SIBLOCKs' lists first: the NIDs of the lists each names (whether or not another
  // names them too), from a walk of the lists in key order.
  std::vector<std::pair<UINT64, size_t>> wanted;  // a named list's key, the SIBLOCK's place
  for (size_t t = 0; t < m_tops.size(); ++t)
    for (UINT64 key : m_tops[t].second) wanted.emplace_back(key, t);
  std::sort(wanted.begin(), wanted.end());
  std::vector<std::vector<uint32_t>> topNids(m_tops.size());
  Head h{};
  if (!wanted.empty()) {
    Gathered::Reader lists(*m_gathered);
    auto w = wanted.begin();
    while (w != wanted.end() && lists.Next(&h)) {
      const UINT64 key = HeadKey()(h);
      while (w != wanted.end() && w->first < key) ++w;
      for (; w != wanted.end() && w->first == key; ++w) {
        const std::vector<uint32_t> nids = NidsOf(h);
        topNids[w->second].insert(topNids[w->second].end(), nids.begin(), nids.end());
      }
    }
  }
  std::vector<Head> tops;
  for (size_t t = 0; t < m_tops.size(); ++t) {
    std::vector<uint32_t>& nids = topNids[t];
    std::sort(nids.begin(), nids.end());
    if (m_nids.size() + nids.size() > UINT32_MAX) continue;
    tops.push_back(MakeHead(m_tops[t].first, nids.data(), nids.size()));
  }
  std::stable_sort(tops.begin(), tops.end(), [](const Head& a, const Head& b) { return HeadKey()(a) < HeadKey()(b); });
  // Then every list in key order, but those another names, with the SIBLOCKs' among them.
  Nested::Reader nested(*m_nested);
  UINT64 named = 0;
  bool more = nested.Next(&named);
  Gathered::Reader lists(*m_gathered);
  auto top = tops.begin();
  while (lists.Next(&h)) {
    const UINT64 key = HeadKey()(h);
    for (; top != tops.end() && HeadKey()(*top) < key; ++top) m_heads.push_back(*top);
    while (more && named < key) more = nested.Next(&named);
    if (!(more && named == key)) m_heads.push_back(h);
  }
  for (; top != tops.end(); ++top) m_heads.push_back(*top);
  m_gathered.reset();
  m_nested.reset();
  std::vector<std::pair<UINT64, std::vector<UINT64>>>().swap(m_tops);
  m_heads.ShrinkToFit();
}

namespace {
// Reads DeepTrailers::inner's records back in order.
class InnerRecords {
 public:
  explicit InnerRecords(const SpooledList<UINT64>& words) : m_words(words) { m_more = m_words.Next(&m_index); }
  // Whether a record follows, and the trailer place it is for.
  bool more() const { return m_more; }
  UINT64 index() const { return m_index; }
  // The record's kind and entry count; its words then follow through Word.
  void Head(WORD* kind, size_t* n) {
    UINT64 w = 0;
    m_more = m_words.Next(&w);
    *kind = static_cast<WORD>(w & 0xFFFF);
    *n = m_more ? static_cast<size_t>(w >> 16) : 0;
    m_left = *n * (*kind == InternalBlock::kSlBlock ? 3 : 1);
  }
  UINT64 Word() {
    UINT64 w = 0;
    if (m_left > 0 && m_more) {
      --m_left;
      m_more = m_words.Next(&w);
    }
    return w;
  }
  // Past what is left of this record to the next one's place.
  void Finish() {
    while (m_left > 0 && m_more) Word();
    if (m_more) m_more = m_words.Next(&m_index);
  }
  void Skip() {
    WORD kind = 0;
    size_t n = 0;
    Head(&kind, &n);
    Finish();
  }

 private:
  SpooledList<UINT64>::Reader m_words;
  UINT64 m_index = 0;
  size_t m_left = 0;
  bool m_more = false;
};
}  // namespace

template <class L>
void PstClass::IndexDeepTrailers(DeepTrailers& t) {
  auto blocks = std::make_shared<DeepBlocks>(m_nDeepSpoolChunk);
  InnerRecords inner(t.inner);
  size_t i = 0;                  // the trailer's place in file order
  std::vector<UINT64> children;  // one internal block's entries, as the checks take them
  std::vector<uint32_t> nids;    // one SLBLOCK's NIDs
  auto index = [&](const BBTENTRY& found) {
    while (inner.more() && inner.index() < i) inner.Skip();
    // A BID met again: the first block with it is the one the index keeps.
    if (!m_blockIndex.Insert(BlockKey(found.bid), m_nNextBlockNumber, found).second) return;
    ++m_nNextBlockNumber;
    if (!inner.more() || inner.index() != i) return;
    WORD kind = 0;
    size_t n = 0;
    inner.Head(&kind, &n);
    children.clear();
    if (kind == InternalBlock::kXBlock || kind == InternalBlock::kXXBlock) {
      children.resize(n);
      for (UINT64& child : children) child = inner.Word();
      if (kind == InternalBlock::kXBlock && n > 0) blocks->xblockOf.Add(BlockKey(children.front()), found.bid);
    } else if (kind == InternalBlock::kSlBlock) {
      nids.clear();
      for (size_t k = 0; k < n; ++k) {
        const UINT64 nid = inner.Word(), data = inner.Word(), nest = inner.Word();
        nids.push_back(static_cast<uint32_t>(nid));
        children.push_back(data);
        children.push_back(nest);
        if (data && nest) blocks->listOfData.Add(BlockKey(data), nest);
        if (nest) blocks->lists.AddNested(BlockKey(nest));
      }
      if (!std::is_sorted(nids.begin(), nids.end())) blocks->unmatchedLists.push_back(BlockKey(found.bid));
      std::sort(nids.begin(), nids.end());
      blocks->lists.Add(found.bid, nids.data(), nids.size());
    } else if (kind == InternalBlock::kSiBlock) {
      children.resize(n);
      std::vector<UINT64> keys(n);
      for (size_t k = 0; k < n; ++k) {
        children[k] = inner.Word();
        keys[k] = BlockKey(children[k]);
        blocks->lists.AddNested(keys[k]);
      }
      // An SIBLOCK's list holds the NIDs of the SLBLOCKs it names (few files have one).
      blocks->unmatchedLists.push_back(BlockKey(found.bid));
      blocks->lists.AddTop(found.bid, std::move(keys));
    }
    blocks->checks.AddInternal(BlockKey(found.bid), children);
    inner.Finish();
  };
  // A temporary file that cannot be read back loses the trailers from there on: the index
  // holds the blocks before them.
  t.blocks.ForEachChunk([&](const std::vector<BBTENTRY>& chunk) {
    for (const BBTENTRY& found : chunk) {
      index(found);
      ++i;
    }
  });
  for (const auto& failed : t.failed) blocks->checks.AddFailed(failed.first, failed.second);
  std::vector<std::pair<UINT64, UINT64>>().swap(t.failed);
  blocks->checks.Seal();
  blocks->tails = std::move(t.tails);
  blocks->tails->ShrinkToFit();
  t.blocks.Clear();
  t.inner.Clear();
  blocks->xblockOf.Seal();
  blocks->listOfData.Seal();
  // Each key is in the block index once, so the lists' keys are distinct: sorted by key,
  // a list is found by binary search, and the order of the tops is that of their keys.
  blocks->lists.Seal();
  std::sort(blocks->unmatchedLists.begin(), blocks->unmatchedLists.end());
  m_deepBlocks = std::move(blocks);
}

template <class L>
void PstClass::BuildDeepBlocks() {
  // Whatever happens below, the index is not built twice.
  m_deepBlocks = std::make_shared<DeepBlocks>();
  const UINT64 size = m_filePst.GetLength();
  // A file displaced as a whole keeps its blocks' trailers, whose wSig ties each BID to
  // the offset the file's own structures give it. Deep mode reads raw offsets: the index
  // holds where each block lies, and the run's own factor stays as it was.
  const INT64 kept = m_nAdjustmentFactor;
  DeepTrailers t(m_nDeepSpoolChunk);
  t.factor = FindAdjustmentFactorOf<L>();
  m_nAdjustmentFactor = kept;
  const INT64 unit = static_cast<INT64>(Trailers<L>::kBlockUnit);
  const UINT64 phase = static_cast<UINT64>((t.factor % unit + unit) % unit);
  FileWindows windows(FileReads(), phase, size, kScanWindow, Trailers<L>::kLargestBlock);
  windows.FindWith(TrailerFinder<L>(t.factor, true, ReadIdLimits(FileReads(), 0, L::kAnsi)));
  while (windows.ok() && windows.Next()) GatherDeepTrailers<L>(t, windows.View(), windows.Found());
  IndexDeepTrailers<L>(t);
  // The names of named properties are read through the index, as the scan reads them where
  // it gathers the blocks itself: a row's mark and its item resolve properties alike.
  if (!(m_ppNamedProps && *m_ppNamedProps)) LoadDeepNamedPropertyMap();
}

template <class L>
std::optional<BlockDescriptor> PstClass::DeepHitTrailer(UINT64 offset, DWORD size, bool atHit) {
  using T = Trailers<L>;
  if (!m_deepBlocks) BuildDeepBlocks<L>();
  // The heap's page map may end before its block does: the first block of a property
  // context spread over several blocks is filled to the largest size. The block is the
  // first behind the heap whose trailer the index knows (and places at the hit: atHit).
  constexpr UINT64 kMaxAllocation = 8192;
  const UINT64 first = T::Allocation(size);
  if (first > kMaxAllocation) return std::nullopt;
  // The trailer at byte t of v, when it closes a block of `alloc` bytes holding the heap.
  auto blockOf = [&](const ByteView& v, size_t t, UINT64 alloc) -> std::optional<BlockDescriptor> {
    const UINT64 cb = v.U16(t).value_or(0);
    if (cb < size || T::Allocation(cb) != alloc) return std::nullopt;
    const UINT64 bid = Id(v, t + T::kBlockBidAt, L::kIdSize).value_or(0);
    if (bid == 0 || (bid & kInternalBid)) return std::nullopt;
    const std::optional<BlockDescriptor> own = FindBlock(bid);
    if (own && own->cb == cb && (!atHit || own->ib == offset)) return own;
    return std::nullopt;
  };
  // Most heaps end their block: the trailer right behind the heap's allocation (every
  // row of a Deep list asks), as the scan saw it or else read alone, before the blocks
  // filled past their heap.
  BYTE trailer[T::kBlockTrailerSize];
  if (DeepHitTail(offset, trailer, sizeof trailer) ||
      ReadAt(offset + first - T::kBlockTrailerSize, trailer, sizeof trailer) == sizeof trailer)
    if (std::optional<BlockDescriptor> own = blockOf(ByteView(trailer, sizeof trailer), 0, first)) return own;
  if (first + T::kBlockUnit > kMaxAllocation) return std::nullopt;
  BYTE tail[kMaxAllocation];
  const UINT got = ReadAt(offset, tail, sizeof tail);
  const ByteView v(tail, got);
  for (UINT64 alloc = first + T::kBlockUnit; alloc <= kMaxAllocation; alloc += T::kBlockUnit)
    if (std::optional<BlockDescriptor> own = blockOf(v, static_cast<size_t>(alloc) - T::kBlockTrailerSize, alloc))
      return own;
  return std::nullopt;
}

template <class L>
std::optional<BlockDescriptor> PstClass::DeepHitBlock(UINT64 offset, DWORD size) {
  return DeepHitTrailer<L>(offset, size, true);
}

template <class L>
int64_t PstClass::DeepHitCopyOfImpl(size_t k) {
  const DeepScanHit hit = m_deepHits[k];
  const std::optional<BlockDescriptor> own = DeepHitTrailer<L>(hit.ib, hit.cb, false);
  if (!own || own->ib == hit.ib) return -1;
  const size_t at = m_deepHits.Find(own->ib);
  return at < m_deepHits.size() ? static_cast<int64_t>(at) : -1;
}

bool PstClass::DeepHitTail(UINT64 offset, BYTE* trailer, size_t size) const {
  if (!m_deepBlocks || !m_deepBlocks->tails) return false;
  const std::optional<DeepBlocks::Tail> seen = m_deepBlocks->tails->Find(offset);
  if (seen) std::memcpy(trailer, seen->trailer, std::min(size, sizeof seen->trailer));
  return seen.has_value();
}

int64_t PstClass::DeepHitCopyOf(size_t k) {
  if (k >= m_deepHits.size() || m_b4KPages || m_header.bCryptMethod() > ENCRYPTION_COMPRESSIBLE) return -1;
  return m_nPstType == PST_TYPE_ANSI ? DeepHitCopyOfImpl<Ansi>(k) : DeepHitCopyOfImpl<Unicode512>(k);
}

template void PstClass::BuildDeepBlocks<Unicode512>();
template void PstClass::BuildDeepBlocks<Ansi>();
template void PstClass::GatherDeepTrailers<Unicode512>(DeepTrailers&, const ByteView&,
                                                       const std::vector<std::pair<size_t, BBTENTRY>>&);
template void PstClass::GatherDeepTrailers<Ansi>(DeepTrailers&, const ByteView&,
                                                 const std::vector<std::pair<size_t, BBTENTRY>>&);
template void PstClass::IndexDeepTrailers<Unicode512>(DeepTrailers&);
template void PstClass::IndexDeepTrailers<Ansi>(DeepTrailers&);
template std::optional<BlockDescriptor> PstClass::DeepHitBlock<Unicode512>(UINT64, DWORD);
template std::optional<BlockDescriptor> PstClass::DeepHitBlock<Ansi>(UINT64, DWORD);
