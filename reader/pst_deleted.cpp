// Deleted-block recovery: blocks that nodes name but the block index no longer lists,
// found again by their block trailers and added to the index.
#include <algorithm>
#include <new>
#include <unordered_set>

#include "reader/key_order.h"
#include "reader/pst_scan.h"

using namespace pstlayout;
using namespace pstscan;

namespace {
constexpr UINT64 kDeletedBlocksEndValue = 999999;
}  // namespace

int PstClass::CollectMissingBlocks() {
  auto want = [&](UINT64 bid) {
    if (bid != 0 && !m_blockIndex.Find(bid) && !m_blockIndex.Find(BlockKey(bid))) m_mapWantedBlocks.emplace(bid, 1);
  };
  // Every node's blocks, not only those of the deleted-items folder's children: a lost
  // block index leaf loses blocks of any folder, and a block found again is a message
  // found again wherever its node hangs. Looked up in key order: the map orders them.
  std::vector<UINT64> bids;
  bids.reserve(m_vecNodes.size() > 1 ? 2 * (m_vecNodes.size() - 1) : 0);
  for (size_t i = 1; i < m_vecNodes.size(); ++i) {
    if (m_vecNodes[i].bidData != 0) bids.push_back(m_vecNodes[i].bidData);
    if (m_vecNodes[i].bidSub != 0) bids.push_back(m_vecNodes[i].bidSub);
  }
  size_t visited = 0;
  bool stopped = false;
  VisitInKeyOrder(bids, [&](size_t k) {
    stopped = stopped || ((++visited & 0xFFF) == 0 && !Running());
    if (!stopped) want(bids[k]);
  });
  return 1;
}

template <class L>
int PstClass::RecoverDeletedBlocksOf() {
  using T = Trailers<L>;
  const UINT64 length = m_filePst.GetLength();
  if (!m_mapWantedBlocks.empty()) {
    // Wanted blocks by the form the trailer stores (ANSI: 32 bits).
    std::unordered_set<UINT64> wanted;
    for (const auto& w : m_mapWantedBlocks) wanted.insert(L::kAnsi ? static_cast<uint32_t>(w.first) : w.first);
    // Block ends lie on the unit grid of the offsets the file's structures give, shifted
    // by the adjustment factor like every offset read.
    const UINT64 shift = static_cast<UINT64>(m_nAdjustmentFactor) % T::kBlockUnit;
    // The page scan tested every trailer from where its search began to the end, with this
    // test or a wider one, and gave the index each block it lacked, but those whose BIDs lie
    // beyond the header's counters: unless such a block is wanted, what is still wanted lies
    // before.
    bool beyond = false;
    for (const auto& w : m_mapWantedBlocks) beyond = beyond || m_idLimits.BlockBeyond(w.first);
    const UINT64 end = m_nTrailersSearchedFrom > 0 && !beyond ? std::min(length, m_nTrailersSearchedFrom) : length;
    FileWindows windows(FileReads(), 0, end, kScanWindow, 0);
    while (!wanted.empty() && windows.ok() && Running() && windows.Next()) {
      const ByteView view = windows.View();
      const UINT64 base = windows.Base();
      // First block end q in this window with q ≡ shift (mod unit) and room for a trailer.
      UINT64 q = base - base % T::kBlockUnit + shift;
      while (q < base + T::kBlockTrailerSize) q += T::kBlockUnit;
      for (; q <= base + windows.Span() && !wanted.empty(); q += T::kBlockUnit) {
        const size_t t = static_cast<size_t>(q - base) - T::kBlockTrailerSize;
        auto bid = Id(view, t + T::kBlockBidAt, L::kIdSize);
        if (!bid || wanted.find(*bid) == wanted.end()) continue;
        // The trailer must describe a block that fits before it and was written where the
        // index would put it.
        if (!TrailerBlock<L>(view, static_cast<size_t>(q - base), q, m_nAdjustmentFactor, &m_bbtEntry)) continue;
        wanted.erase(*bid);
        if (!m_blockIndex.Insert(BlockKey(m_bbtEntry.bid), m_nNextBlockNumber, m_bbtEntry).second) continue;
        uint8_t raw[BBTENTRY::kSize];
        m_bbtEntry.Write(raw);
        WriteSpillRecords(m_nNextBlockNumber, raw, sizeof raw);
        ++m_nNextBlockNumber;
      }
    }
  }
  m_blockIndex.Insert(kIndexEndKey, kDeletedBlocksEndValue);
  m_mapWantedBlocks.clear();
  return 1;
}

int PstClass::RecoverDeletedBlocks() {
  return m_b4KPages ? RecoverDeletedBlocksOf<Unicode4K>() : RecoverDeletedBlocksOf<Unicode512>();
}

int Pst32Class::RecoverDeletedBlocks() {
  try {
    return RecoverDeletedBlocksOf<Ansi>();
  } catch (const CFileException&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
