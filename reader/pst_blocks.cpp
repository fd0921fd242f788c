// Block access: the block index and its spill file, block decoding, and the reads of one
// block in either page layout.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "reader/block_join.h"
#include "reader/owned.h"
#include "reader/pst_class.h"
#include "reader/pst_crc.h"
#include "reader/pst_crypt.h"
#include "reader/pst_layout.h"
#include "reader/pst_scan.h"

namespace {
// The 4 KB layout's BLOCKTRAILER: cb, wSig, dwCRC, bid (8 bytes), then the inflated size.
constexpr size_t kInflatedSizeAt = 18;
// Damaged blocks noted at most between two ClearDamagedBlocks.
constexpr size_t kMaxDamagedBlocksNoted = 1024;
// Bytes of other data a planned read of blocks that lie apart may take in beside them.
constexpr UINT64 kSpanSlack = 4096;
}  // namespace

void PstClass::NoteDamagedBlock(UINT64 bid) {
  // One item names few blocks; the scans, which read many, clear nothing: the list stops
  // growing where it still says all an item needs to say.
  if (m_vecDamagedBlocks.size() >= kMaxDamagedBlocksNoted) return;
  if (std::find(m_vecDamagedBlocks.begin(), m_vecDamagedBlocks.end(), bid) == m_vecDamagedBlocks.end())
    m_vecDamagedBlocks.push_back(bid);
}

void PstClass::NoteDamagedNodePage(UINT64 nid, UINT64 bidData) {
  if (m_mapNodesOnDamagedPages.empty()) return;
  auto it = m_mapNodesOnDamagedPages.find(nid);
  if (it != m_mapNodesOnDamagedPages.end() && it->second.second == bidData) NoteDamagedBlock(it->second.first);
}

bool PstClass::BlockHolds(const BYTE* stored, UINT64 cb, UINT64 bid, const BYTE* trailer) const {
  // BLOCKTRAILER: cb, wSig, then dwCRC and the BID (ANSI: the BID, then dwCRC).
  const bool ansi = BlockTrailerIsAnsi();
  const UINT64 storedBid = ansi ? le::Get32(trailer + 4) : le::Get64(trailer + 8);
  const uint32_t crc = le::Get32(trailer + (ansi ? 8 : 4));
  // The key alone: the index and the trailer may differ in the bits that are no part of it.
  return le::Get16(trailer) == cb && BlockKey(storedBid) == BlockKey(bid) && pstcrc::Compute(stored, cb) == crc;
}

void PstClass::CheckBlock(const BYTE* stored, UINT64 cb, UINT64 bid, const BYTE* trailer) {
  if (!BlockHolds(stored, cb, bid, trailer)) NoteDamagedBlock(bid);
}

bool PstClass::JoinAcrossDoubledBytes(UINT64 ib, BYTE* stored, WORD cb, UINT64 bid) {
  const bool ansi = BlockTrailerIsAnsi();
  const size_t trailerSize = static_cast<size_t>(pstlayout::BlockTrailerSize(ansi, m_b4KPages != 0));
  const size_t alloc = static_cast<size_t>(StoredBlockSize(cb));
  const BYTE* trailer = stored + alloc - trailerSize;
  std::vector<BYTE> found;  // the trailer found further on
  auto own = [&](const BYTE* t) {
    return le::Get16(t) == cb && BlockKey(ansi ? le::Get32(t + 4) : le::Get64(t + 8)) == BlockKey(bid);
  };
  auto crcOf = [ansi](const BYTE* t) { return le::Get32(t + (ansi ? 8 : 4)); };
  const UINT64 offset = AdjustOffset(ib);
  // Read around the block's planned reads (a rare look that should not move them); what the
  // file does not deliver reads as zeros.
  auto readAround = [this](UINT64 at, std::vector<BYTE>& into) {
    const UINT got = ReadAt(at, into.data(), static_cast<UINT>(into.size()));
    std::fill(into.begin() + std::min<size_t>(got, into.size()), into.end(), BYTE{0});
  };
  // Nothing before the first block's place is a block's head.
  const UINT64 first = AdjustOffset(0x4400);
  if (cb < 2 || offset <= first || offset >= m_nFileSize) return false;
  const WORD sig = pstscan::ComputeSig(ib, bid);
  // The bytes read where the trailer is: where the block's place lies before the doubled
  // bytes, its trailer (tied by its wSig to that place) lies up to cb bytes further on.
  UINT64 tail = offset;
  if (!own(trailer)) {
    std::vector<BYTE> further(cb + trailerSize);
    readAround(offset + alloc - trailerSize, further);
    size_t d = 1;
    for (; d < cb; ++d)
      if (own(further.data() + d) && le::Get16(further.data() + d + 2) == sig) break;
    if (d == cb) {
      // Bytes lost in its padding: its data is whole where it was written, and its trailer
      // lies up to the padding's size before its own place.
      for (size_t back = 1; back <= alloc - trailerSize - cb; ++back) {
        const BYTE* t = stored + alloc - trailerSize - back;
        if (own(t) && le::Get16(t + 2) == sig && pstcrc::Compute(stored, cb) == crcOf(t)) {
          std::memmove(stored + alloc - trailerSize, t, trailerSize);
          return true;
        }
      }
      return false;
    }
    tail = offset + d;
    found.assign(further.data() + d, further.data() + d + trailerSize);
    trailer = found.data();
    // The doubled bytes lie in its padding: its data is whole where it was written.
    if (pstcrc::Compute(stored, cb) == crcOf(trailer)) {
      std::memcpy(stored + alloc - trailerSize, found.data(), trailerSize);
      return true;
    }
  } else if (pstcrc::Compute(stored, cb) == crcOf(trailer)) {
    return true;
  }
  std::vector<BYTE> block(cb);
  const size_t have = static_cast<size_t>(std::min<UINT64>(cb, tail - first));
  std::vector<BYTE> before(have);
  readAround(tail - have, before);
  if (tail == offset)
    std::memcpy(block.data(), stored, cb);
  else
    readAround(tail, block);
  // The trailer's distance from the block's place is the stretch's length only where the
  // block's head lies at its place: where an earlier stretch moved the head as well, the
  // distance between head and tail is not known.
  if (!blockjoin::JoinAcrossDoubledBytes(before.data(), have, block.data(), cb, crcOf(trailer), tail - offset) &&
      (tail == offset || !blockjoin::JoinAcrossDoubledBytes(before.data(), have, block.data(), cb, crcOf(trailer))))
    return false;
  std::memcpy(stored, block.data(), cb);
  if (!found.empty()) std::memcpy(stored + alloc - trailerSize, found.data(), trailerSize);
  return true;
}

bool PstClass::BlockReadsWhole(const BlockDescriptor& block) {
  const UINT64 offset = AdjustOffset(block.ib);
  if (offset >= m_nFileSize) return false;
  const size_t trailer = static_cast<size_t>(pstlayout::BlockTrailerSize(BlockTrailerIsAnsi(), m_b4KPages != 0));
  std::vector<BYTE> stored(static_cast<size_t>(StoredBlockSize(block.cb)));
  const UINT got = ReadAt(offset, stored.data(), static_cast<UINT>(stored.size()));
  std::fill(stored.begin() + std::min<size_t>(got, stored.size()), stored.end(), BYTE{0});
  const BYTE* tail = stored.data() + stored.size() - trailer;
  return BlockHolds(stored.data(), block.cb, block.bid, tail) ||
         (JoinAcrossDoubledBytes(block.ib, stored.data(), block.cb, block.bid) &&
          BlockHolds(stored.data(), block.cb, block.bid, tail));
}

BBTENTRY PstClass::ReadSpillRecord(UINT64 n) {
  FlushSpillRecords();
  uint8_t raw[BBTENTRY::kSize] = {};
  if (n >= 1 && n - 1 <= static_cast<UINT64>(INT64_MAX) / BBTENTRY::kSize) {
    m_fileSpill.Seek(static_cast<INT64>((n - 1) * BBTENTRY::kSize), CFile::begin);
    m_fileSpill.Read(raw, sizeof raw);  // bytes not delivered stay 0
  }
  return BBTENTRY::Read(raw);
}

void PstClass::WriteSpillRecords(UINT64 first, const uint8_t* raw, size_t size) {
  FlushSpillRecords();  // records queued before come first, as they were given
  // Record n lives at (n - 1) * 24 whatever else moved the spill file's position.
  m_fileSpill.Seek(static_cast<INT64>((first - 1) * BBTENTRY::kSize), CFile::begin);
  m_fileSpill.Write(raw, static_cast<UINT>(size));
}

namespace {
// Queued spill records are written once they fill this much.
constexpr size_t kSpillQueue = 2730 * BBTENTRY::kSize;  // just under 64 KB
}  // namespace

void PstClass::QueueSpillRecords(UINT64 first, const uint8_t* raw, size_t size) {
  if (!m_spillQueued.empty() && first != m_spillQueuedFirst + m_spillQueued.size() / BBTENTRY::kSize)
    FlushSpillRecords();
  if (m_spillQueued.empty()) {
    m_spillQueuedFirst = first;
    m_spillQueued.reserve(kSpillQueue);
  }
  m_spillQueued.insert(m_spillQueued.end(), raw, raw + size);
  if (m_spillQueued.size() >= kSpillQueue) FlushSpillRecords();
}

void PstClass::FlushSpillRecords() {
  if (m_spillQueued.empty()) return;
  // Gone from the queue whether or not the write works: a failed write fails the walk
  // that queued them, as it did when each page's records were written at once.
  std::vector<uint8_t> queued;
  queued.swap(m_spillQueued);
  struct GiveBack {
    std::vector<uint8_t>& to;
    std::vector<uint8_t>& from;
    ~GiveBack() {
      from.clear();
      to.swap(from);  // the room, for the next records
    }
  } giveBack{m_spillQueued, queued};
  m_fileSpill.Seek(static_cast<INT64>((m_spillQueuedFirst - 1) * BBTENTRY::kSize), CFile::begin);
  m_fileSpill.Write(queued.data(), static_cast<UINT>(queued.size()));
}

std::optional<BlockDescriptor> PstClass::FindBlock(UINT64 bid) const {
  // The full BID first (Unicode files), then its key; the end-of-load entry names no record.
  std::optional<BlockIndexEntry> e;
  if (!m_bKeyProbeOnly) e = m_blockIndex.Find(bid);
  if (!e || e->key == kIndexEndKey) e = m_blockIndex.Find(BlockKey(bid));
  if (!e || e->key == kIndexEndKey) return std::nullopt;
  return DescriptorOf(e->block);
}

BlockDescriptor* PstClass::LookupBlock(UINT64 bid) {
  const std::optional<BlockDescriptor> d = FindBlock(bid);
  m_blockLookup = d ? *d : BlockDescriptor();
  return d ? &m_blockLookup : nullptr;
}

BlockDescriptor* Pst32Class::LookupBlock(UINT64 bid) { return PstClass::LookupBlock(bid); }

void PstClass::RestoreBlockIndex(const std::vector<std::pair<UINT64, UINT64>>& pairs) {
  // Records in spill-file order, so that the file is read once, front to back.
  std::vector<size_t> order(pairs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pairs[a].second < pairs[b].second; });
  std::vector<BBTENTRY> blocks(pairs.size());
  FlushSpillRecords();
  const UINT64 spillRecords = m_fileSpill.IsOpen() ? m_fileSpill.GetLength() / BBTENTRY::kSize : 0;
  constexpr UINT64 kChunk = 4096;
  std::vector<uint8_t> raw;
  UINT64 chunkFirst = 0, chunkCount = 0;  // records chunkFirst .. chunkFirst + chunkCount - 1
  for (size_t i : order) {
    const UINT64 n = pairs[i].second;
    if (n < 1 || n > spillRecords) continue;  // no record: its contents read as zeros
    if (n < chunkFirst || n >= chunkFirst + chunkCount) {
      chunkFirst = n;
      chunkCount = std::min(kChunk, spillRecords - n + 1);
      raw.assign(static_cast<size_t>(chunkCount * BBTENTRY::kSize), 0);
      m_fileSpill.Seek(static_cast<INT64>((n - 1) * BBTENTRY::kSize), CFile::begin);
      m_fileSpill.Read(raw.data(), static_cast<UINT>(raw.size()));
    }
    blocks[i] = BBTENTRY::Read(&raw[static_cast<size_t>((n - chunkFirst) * BBTENTRY::kSize)]);
  }
  m_blockIndex.reserve(m_blockIndex.size() + pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) m_blockIndex.Insert(pairs[i].first, pairs[i].second, blocks[i]);
}

int PstClass::DecodeBlock(UINT64 bid, BYTE* data, UINT64 size, BYTE encryption) {
  if (!data) return -1;
  switch (encryption) {
    case ENCRYPTION_COMPRESSIBLE: pstcrypt::PermuteDecode(data, size); return 0;
    case ENCRYPTION_HIGH: pstcrypt::CyclicDecode(data, size, static_cast<uint32_t>(bid)); return 0;
    default: return -1;
  }
}

UINT PstClass::ReadForWindow(void* reader, UINT64 offset, void* buf, UINT size) {
  PstClass& r = *static_cast<PstClass*>(reader);
  ++r.m_nBlockFileReads;
  r.m_nBlockFileBytes += size;
  return r.ReadAt(offset, buf, size);
}

void PstClass::ReadBlockBytes(UINT64 offset, void* buf, UINT size) {
  m_readWindow.Read(offset, buf, size, m_nFileSize, &PstClass::ReadForWindow, this);
}

bool PstClass::BlockTrailerIsAnsi() const { return m_nPstType == PST_TYPE_ANSI && !m_b4KPages; }

UINT64 PstClass::StoredBlockSize(UINT64 cb) const {
  return pstlayout::StoredBlockSize(cb, BlockTrailerIsAnsi(), m_b4KPages != 0);
}

void PstClass::PlanBlockReads(const BlockDescriptor* const* blocks, size_t count, bool apartAlone) {
  ClearBlockReadPlan();
  UINT64 lo = UINT64_MAX, hi = 0, own = 0;
  const BlockDescriptor* first = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const BlockDescriptor* b = blocks[i];
    if (!b) continue;
    // A block past the end of the file is never read (ReadPlainBlock refuses it): the
    // others are planned all the same.
    const UINT64 at = AdjustOffset(b->ib);
    if (at > m_nFileSize) continue;
    if (!first) first = b;
    lo = std::min(lo, at);
    hi = std::max(hi, at + StoredBlockSize(b->cb));
    own += StoredBlockSize(b->cb);
  }
  // A listing's row reads a heap and its subnode list: where they lie apart (a list written
  // after its message's attachments, a rebuilt node's list paired from elsewhere) one read
  // of their span would read mostly other data.
  if (apartAlone && first && hi - lo > 2 * own + kSpanSlack) {
    lo = AdjustOffset(first->ib);
    hi = lo + StoredBlockSize(first->cb);
  }
  if (hi > lo) m_readWindow.Plan(lo, hi);
}

void PstClass::PlanSubnodeReads(const BlockDescriptor* data, const SubnodeListEntry* list) {
  // A data tree's XBLOCK is read first; what it names is read as it is met.
  std::vector<const BlockDescriptor*> blocks{data};
  for (const SubnodeListEntry* e = list; e; e = e->pNext) blocks.push_back(e->pBlock);
  PlanBlockReads(blocks);
}

void PstClass::VisitInFileOrder(const std::vector<BBTENTRY>& blocks, const std::vector<size_t>& which,
                                const std::function<void(size_t)>& visit) {
  // Positions in which, in the order of their blocks in the file.
  std::vector<size_t> order(which.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return blocks[which[a]].ib < blocks[which[b]].ib; });
  size_t plannedTo = 0;
  for (size_t k = 0; k < order.size() && Running(); ++k) {
    if (k >= plannedTo) {
      // The blocks from k on that lie together (three quarters of the span theirs at least).
      BlockReadWindow::Together span;
      size_t j = k;
      for (; j < order.size(); ++j) {
        const BBTENTRY& e = blocks[which[order[j]]];
        const UINT64 at = AdjustOffset(e.ib);
        if (at > m_nFileSize || !span.Add(at, StoredBlockSize(e.cb))) break;
      }
      plannedTo = std::max(j, k + 1);
      if (j > k) m_readWindow.PlanData(span.lo, span.hi);  // a block alone too: no reach around it
    }
    visit(order[k]);
  }
}

void PstClass::UseReadWindow(const BlockReadWindow& kept) {
  if (kept.HeldBytes() == 0) return;
  m_readWindow = kept;  // the kept item's reads go on; the room stays the reader's
}

UINT PstClass::ReadBlockTrailer4K(UINT cb, UINT64 offset) {
  // The trailer ends the block's last unit.
  static_assert(sizeof m_blockTrailer4K == pstlayout::BlockTrailerSize(false, true), "the 4 KB layout's trailer");
  const UINT64 stored = pstlayout::StoredBlockSize(cb, false, true);
  ReadBlockBytes(offset + stored - sizeof m_blockTrailer4K, m_blockTrailer4K, sizeof m_blockTrailer4K);
  return le::Get16(m_blockTrailer4K + kInflatedSizeAt);
}

template <class Room>
BYTE* PstClass::ReadPlainBlockWith(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t spare, UINT64* size,
                                   Room&& room) {
  *size = 0;
  const UINT64 offset = AdjustOffset(ib);
  if (offset > m_nFileSize) {
    // Past the end of the file (cut short, or a wild offset): the item lacks the block.
    NoteDamagedBlock(bid);
    return nullptr;
  }
  ++m_nBlocksRead;
  if (!m_b4KPages) {
    // The block with its padding and trailer in one read (through the read window), so
    // that its check costs no read.
    const size_t trailer = static_cast<size_t>(pstlayout::BlockTrailerSize(BlockTrailerIsAnsi(), false));
    const size_t stored = static_cast<size_t>(StoredBlockSize(cb));
    BYTE* out = room(std::max(stored, static_cast<size_t>(cb) + spare));
    if (!out) return nullptr;
    ReadBlockBytes(offset, out, static_cast<UINT>(stored));  // what lies past the end of the file reads as zeros
    const BYTE* tail = out + stored - trailer;
    if (!BlockHolds(out, cb, bid, tail) &&
        !(JoinAcrossDoubledBytes(ib, out, cb, bid) && BlockHolds(out, cb, bid, tail)))
      NoteDamagedBlock(bid);
    if (spare) std::memset(out + cb, 0, spare);
    if (decode) DecodeBlock(bid, out, cb, m_header.bCryptMethod());
    *size = cb;
    return out;
  }
  UINT inflated = ReadBlockTrailer4K(cb, offset);
  // The stored bytes and trailer joined again where bytes written twice cut the block (its
  // trailer, and the inflated size it gives, then lie further on); empty while unneeded.
  std::vector<BYTE> joined;
  auto join = [&]() {
    joined.assign(static_cast<size_t>(StoredBlockSize(cb)), 0);
    const UINT got = ReadAt(offset, joined.data(), static_cast<UINT>(joined.size()));
    std::fill(joined.begin() + std::min<size_t>(got, joined.size()), joined.end(), BYTE{0});
    if (!JoinAcrossDoubledBytes(ib, joined.data(), cb, bid)) {
      joined.clear();
      return false;
    }
    std::memcpy(m_blockTrailer4K, joined.data() + joined.size() - sizeof m_blockTrailer4K, sizeof m_blockTrailer4K);
    return true;
  };
  const bool named = le::Get16(m_blockTrailer4K) == cb && BlockKey(le::Get64(m_blockTrailer4K + 8)) == BlockKey(bid);
  if (!named && join()) inflated = le::Get16(m_blockTrailer4K + kInflatedSizeAt);
  BYTE* out = room(static_cast<size_t>(inflated) + spare);
  if (!out) return nullptr;
  // No block encoding in this layout: a block is either stored as is or deflated.
  BYTE* stored = out;
  if (inflated != cb) {
    m_deflated.resize(cb ? cb : 1);
    stored = m_deflated.data();
  }
  if (joined.empty())
    ReadBlockBytes(offset, stored, cb);
  else
    std::memcpy(stored, joined.data(), cb);
  // A trailer in its place over bytes that fail its check: the block's head may lie further
  // back, where bytes written twice before it moved the rest.
  if (!BlockHolds(stored, cb, bid, m_blockTrailer4K)) {
    if (named && joined.empty() && join() && BlockHolds(joined.data(), cb, bid, m_blockTrailer4K))
      std::memcpy(stored, joined.data(), cb);
    else
      NoteDamagedBlock(bid);
  }
  if (inflated == cb) {
    if (spare) std::memset(out + cb, 0, spare);
    *size = cb;
    return out;
  }
  uLongf destLen = inflated;
  if (uncompress(out, &destLen, m_deflated.data(), cb) != Z_OK || destLen != inflated) {
    // Stored bytes that do not inflate to the size the trailer gives, whatever their check
    // value says: the block is lost to the item that needs it, which is marked for it.
    NoteDamagedBlock(bid);
    return nullptr;
  }
  if (spare) std::memset(out + destLen, 0, spare);
  *size = destLen;
  return out;
}

BYTE* PstClass::ReadPlainBlock(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t spare, UINT64* size) {
  // Freed unless handed over: a block read but not inflated, or a read that throws (the
  // file gone bad), leaves nothing behind.
  MallocBytes made;
  BYTE* out = ReadPlainBlockWith(ib, cb, bid, decode, spare, size, [&made](size_t n) {
    made.reset(static_cast<BYTE*>(std::malloc(n ? n : 1)));
    return made.get();
  });
  if (!out) return nullptr;
  return made.release();
}

ByteView PstClass::ReadPlainBlockScratch(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t slot) {
  if (m_blockScratch.size() <= slot) m_blockScratch.resize(slot + 1);
  std::vector<BYTE>& buffer = m_blockScratch[slot];
  UINT64 size = 0;
  const BYTE* out = ReadPlainBlockWith(ib, cb, bid, decode, 0, &size, [&buffer](size_t n) {
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
  });
  return out ? ByteView(out, static_cast<size_t>(size)) : ByteView();
}

UINT64 PstClass::ReadBlock(UINT64 bid, BYTE** ppData) {
  const std::optional<BlockDescriptor> d = FindBlock(bid);
  if (!d) return 0;
  const BlockDescriptor block = *d;
  UINT64 size = 0;
  BYTE* data = ReadPlainBlock(block.ib, block.cb, block.bid, true, 0, &size);
  if (!data) return 0;
  if (size == 0) {  // nothing to hand out; 0 is the failure result
    std::free(data);
    return 0;
  }
  *ppData = data;
  return size;
}

std::vector<BBTENTRY> PstClass::BlocksInRecordOrder() const {
  std::vector<BlockIndexEntry> entries;
  entries.reserve(m_blockIndex.size());
  m_blockIndex.ForEachEntry([&](const BlockIndexEntry& e) {
    if (e.key != kIndexEndKey && e.record >= 1 && e.record < m_nNextBlockNumber) entries.push_back(e);
  });
  // Should two keys share a record, they keep their keys' order.
  std::sort(entries.begin(), entries.end(), [](const BlockIndexEntry& a, const BlockIndexEntry& b) {
    return a.record != b.record ? a.record < b.record : a.key < b.key;
  });
  std::vector<BBTENTRY> blocks;
  blocks.reserve(entries.size());
  for (const BlockIndexEntry& e : entries) blocks.push_back(e.block);
  return blocks;
}
