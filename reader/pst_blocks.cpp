// Block access: the block index and its spill file, block decoding, and the reads of one
// block in either page layout.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "reader/owned.h"
#include "reader/pst_class.h"
#include "reader/pst_crc.h"
#include "reader/pst_crypt.h"

namespace {
constexpr size_t kBlockTrailer4KSize = 24;
constexpr size_t kInflatedSizeAt = 18;
constexpr UINT64 kBlockUnit4K = 512;
// 512-byte-page layouts: blocks fill 64-byte units, the trailer ending the last one.
constexpr size_t kBlockUnit = 64;
constexpr size_t kBlockTrailerSize = 16;      // cb, wSig, dwCRC, bid (8 bytes)
constexpr size_t kBlockTrailerAnsiSize = 12;  // cb, wSig, bid (4 bytes), dwCRC
// Damaged blocks noted at most between two ClearDamagedBlocks.
constexpr size_t kMaxDamagedBlocksNoted = 1024;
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

void PstClass::CheckBlock(const BYTE* stored, UINT64 cb, UINT64 bid, const BYTE* trailer) {
  // BLOCKTRAILER: cb, wSig, then dwCRC and the BID (ANSI: the BID, then dwCRC).
  const bool ansi = m_nPstType == PST_TYPE_ANSI && !m_b4KPages;
  const UINT64 storedBid = ansi ? le::Get32(trailer + 4) : le::Get64(trailer + 8);
  const uint32_t crc = le::Get32(trailer + (ansi ? 8 : 4));
  // The key alone: the index and the trailer may differ in the bits that are no part of it.
  if (le::Get16(trailer) != cb || BlockKey(storedBid) != BlockKey(bid) || pstcrc::Compute(stored, cb) != crc)
    NoteDamagedBlock(bid);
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
  BlockDescriptor d;
  d.bid = e->block.bid;
  d.ib = e->block.ib;
  d.cb = e->block.cb;
  d.cRef = e->block.cRef;
  d.valid = 1;
  return d;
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

namespace {
// The most one read through the window takes; larger blocks are read on their own.
constexpr size_t kMaxReadWindow = 256 * 1024;
// A planned span wider than this is left to the window: the item's blocks lie apart.
constexpr UINT64 kMaxPlannedSpan = 64 * 1024;
// How far a window reaches on either side of the block it is read for: at most, and the
// first step when a read just missed it.
constexpr size_t kMaxReach = 96 * 1024;
constexpr size_t kFirstReach = 16 * 1024;
// A read this close to the span of the reads before it (either side) belongs to their run.
constexpr UINT64 kOnwardGap = 64 * 1024;
constexpr UINT64 kReadUnit = 4096;

// The reach for the next run when the last one spanned d bytes on that side and the reach
// was `was`: d with a quarter more (at least the first step), or what was there a quarter
// less, so that one short run among long ones does not cost the next one a second read.
size_t ReachFor(UINT64 d, size_t was) {
  if (d == 0) return 0;
  UINT64 reach = std::max<UINT64>({d + d / 4, kFirstReach, was - was / 4});
  reach = (reach + kReadUnit - 1) / kReadUnit * kReadUnit;
  return static_cast<size_t>(std::min<UINT64>(reach, kMaxReach));
}

// How far the next plan reaches past its blocks on a side where the last planned item's
// reads went d bytes past them: d with a quarter more, or what was there a quarter less.
size_t PlanMargin(UINT64 d, size_t was) {
  return static_cast<size_t>(std::min<UINT64>(std::max<UINT64>(d + d / 4, was - was / 4), kMaxPlannedSpan));
}
}  // namespace

UINT PstClass::ReadBlockBytes(UINT64 offset, void* buf, UINT size) {
  // Reads near the ones before form a run: the blocks of one item, or of items written one
  // after another. A run's first read takes in as much on either side as the run before
  // needed around its own first read: one read for an item's blocks where they lie
  // together, and the block alone where they do not.
  const bool near = m_runHi > 0 && offset + kOnwardGap >= m_runLo && offset <= m_runHi + kOnwardGap;
  const bool pending = m_planHi > m_planLo;
  if ((pending || !near) && m_plannedHi > 0) {
    // The planned item's reads are over: how far they went past its planned blocks is
    // what the next plan takes in as well.
    m_planBack = PlanMargin(m_plannedLo - std::min(m_runLo, m_plannedLo), m_planBack);
    m_planAhead = PlanMargin(std::max(m_runHi, m_plannedHi) - m_plannedHi, m_planAhead);
    m_plannedLo = m_plannedHi = 0;
  }
  // A plan is for an item away from the reads before; near them, the window serves rows
  // that lie together better than a read per row would.
  const bool planned = pending && !near && offset >= m_planLo && offset + size <= m_planHi;
  const UINT64 planLo = m_planLo, planHi = m_planHi;
  ClearBlockReadPlan();
  if (!near) {
    if (m_runHi > 0) {
      const bool alone = m_runLo == m_runAt && m_runHi == m_runAtEnd;
      m_reachBack = alone ? 0 : ReachFor(m_runAt - m_runLo, m_reachBack);
      m_reachAhead = alone ? 0 : ReachFor(m_runHi - m_runAtEnd, m_reachAhead);
    }
    m_runAt = m_runLo = offset;
    m_runAtEnd = m_runHi = offset + size;
  } else {
    m_runLo = std::min(m_runLo, offset);
    m_runHi = std::max(m_runHi, offset + size);
  }
  const UINT64 windowEnd = m_readWindowAt + m_readWindowSize;
  if (m_readWindowSize > 0 && offset >= m_readWindowAt && offset <= windowEnd && size <= windowEnd - offset) {
    std::memcpy(buf, m_readWindow.get() + (offset - m_readWindowAt), size);
    return size;
  }
  // The item's planned blocks: just their span, in one read; the reach stays as learnt.
  if (planned) {
    m_lastMissAt = offset;
    m_plannedLo = planLo;
    m_plannedHi = planHi;
    const UINT64 at = planLo - std::min<UINT64>(m_planBack, planLo);
    UINT64 end = planHi + m_planAhead;
    if (m_nFileSize > offset + size) end = std::max(std::min(end, m_nFileSize), offset + size);
    return ReadThroughWindow(at, end, offset, buf, size);
  }
  // A block of the planned item that its read left out (the first item, or one that
  // reaches further than the ones before): the window grows to take it in.
  if (near && m_plannedHi > 0 && m_readWindowSize > 0) {
    const UINT64 at = std::min(offset, m_readWindowAt);
    const UINT64 end = std::max(offset + size, windowEnd);
    if (offset + kMaxPlannedSpan >= m_plannedLo && offset <= m_plannedHi + kMaxPlannedSpan &&
        end - at <= kMaxReadWindow) {
      m_lastMissAt = offset;
      return ReadThroughWindow(at, end, offset, buf, size);
    }
  }
  // A miss within a run: the window reaches further the way the reads go.
  if (near && offset < m_lastMissAt)
    m_reachBack = std::min(std::max(2 * m_reachBack, kFirstReach), kMaxReach);
  else if (near)
    m_reachAhead = std::min(std::max(2 * m_reachAhead, kFirstReach), kMaxReach);
  m_lastMissAt = offset;
  if ((m_reachBack == 0 && m_reachAhead == 0) || size > kMaxReadWindow / 2) {
    ++m_nBlockFileReads;
    m_nBlockFileBytes += size;
    return ReadAt(offset, buf, size);
  }
  const size_t room = kMaxReadWindow - size;
  const size_t back = std::min(m_reachBack, room - std::min(m_reachAhead, room / 2));
  const size_t ahead = std::min(m_reachAhead, room - back);
  // Whole units of the file where that still fits.
  UINT64 at = offset - std::min<UINT64>(back, offset);
  UINT64 end = offset + size + ahead;
  const UINT64 unitAt = back > 0 ? at / kReadUnit * kReadUnit : at;
  const UINT64 unitEnd = ahead > 0 ? (end + kReadUnit - 1) / kReadUnit * kReadUnit : end;
  if (unitEnd - unitAt <= kMaxReadWindow) at = unitAt, end = unitEnd;
  // Not past the end of the file as it was measured: a read there gives nothing.
  if (m_nFileSize > offset + size) end = std::min(end, m_nFileSize);
  return ReadThroughWindow(at, end, offset, buf, size);
}

UINT PstClass::ReadThroughWindow(UINT64 at, UINT64 end, UINT64 offset, void* buf, UINT size) {
  const size_t want = static_cast<size_t>(end - at);
  if (!m_readWindow) m_readWindow.reset(new BYTE[kMaxReadWindow]);
  m_readWindowSize = 0;  // until the read is back
  ++m_nBlockFileReads;
  m_nBlockFileBytes += want;
  const UINT got = ReadAt(at, m_readWindow.get(), static_cast<UINT>(want));
  m_readWindowAt = at;
  m_readWindowSize = got;
  const UINT64 skip = offset - at;
  const UINT delivered = got > skip ? std::min<UINT>(static_cast<UINT>(got - skip), size) : 0;
  std::memcpy(buf, m_readWindow.get() + skip, delivered);
  if (delivered < size) std::memset(static_cast<BYTE*>(buf) + delivered, 0, size - delivered);
  return delivered;
}

void PstClass::PlanBlockReads(std::initializer_list<const BlockDescriptor*> blocks) {
  ClearBlockReadPlan();
  UINT64 lo = UINT64_MAX, hi = 0;
  for (const BlockDescriptor* b : blocks) {
    if (!b) continue;
    const UINT64 at = AdjustOffset(b->ib);
    if (at > m_nFileSize) return;  // read as before: such a block is not read at all
    // What a read of the block takes: 512-byte pages, the block with its padding and
    // trailer; 4 KB pages, whole 512-byte units, the trailer ending the last.
    UINT64 stored = 0;
    if (!m_b4KPages) {
      const UINT64 trailer = m_nPstType == PST_TYPE_ANSI ? kBlockTrailerAnsiSize : kBlockTrailerSize;
      stored = (b->cb + trailer + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
    } else {
      UINT64 pad = kBlockUnit4K - b->cb % kBlockUnit4K;
      if (pad < kBlockTrailer4KSize) pad += kBlockUnit4K;
      stored = b->cb + pad;
    }
    lo = std::min(lo, at);
    hi = std::max(hi, at + stored);
  }
  if (hi > lo && hi - lo <= kMaxPlannedSpan) m_planLo = lo, m_planHi = hi;
}

PstClass::KeptReadWindow PstClass::KeepReadWindow(size_t most) const {
  KeptReadWindow kept;
  if (m_readWindowSize == 0 || m_readWindowSize > most) return kept;
  kept.at = m_readWindowAt;
  kept.bytes.assign(m_readWindow.get(), m_readWindow.get() + m_readWindowSize);
  kept.runAt = m_runAt, kept.runAtEnd = m_runAtEnd, kept.runLo = m_runLo, kept.runHi = m_runHi;
  kept.lastMissAt = m_lastMissAt;
  return kept;
}

void PstClass::UseReadWindow(KeptReadWindow&& kept) {
  if (kept.bytes.empty()) return;
  // The reads that follow are the kept item's: its run goes on. The reach learnt since
  // stays.
  m_runAt = kept.runAt, m_runAtEnd = kept.runAtEnd, m_runLo = kept.runLo, m_runHi = kept.runHi;
  m_lastMissAt = kept.lastMissAt;
  m_plannedLo = m_plannedHi = 0;
  if (m_readWindowAt == kept.at && m_readWindowSize == kept.bytes.size()) return;  // the same bytes of the file
  if (!m_readWindow) m_readWindow.reset(new BYTE[kMaxReadWindow]);
  std::memcpy(m_readWindow.get(), kept.bytes.data(), kept.bytes.size());
  m_readWindowAt = kept.at;
  m_readWindowSize = kept.bytes.size();
}

UINT PstClass::ReadBlockTrailer4K(UINT cb, UINT64 offset) {
  // A 4 KB-layout block fills whole 512-byte units, its trailer the last 24 bytes of them.
  UINT64 pad = kBlockUnit4K - cb % kBlockUnit4K;
  if (pad < kBlockTrailer4KSize) pad += kBlockUnit4K;
  ReadBlockBytes(offset + cb + pad - kBlockTrailer4KSize, m_blockTrailer4K, sizeof m_blockTrailer4K);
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
    const size_t trailer = m_nPstType == PST_TYPE_ANSI ? kBlockTrailerAnsiSize : kBlockTrailerSize;
    const size_t stored = (cb + trailer + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
    BYTE* out = room(std::max(stored, static_cast<size_t>(cb) + spare));
    if (!out) return nullptr;
    ReadBlockBytes(offset, out, static_cast<UINT>(stored));  // what lies past the end of the file reads as zeros
    CheckBlock(out, cb, bid, out + stored - trailer);
    if (spare) std::memset(out + cb, 0, spare);
    if (decode) DecodeBlock(bid, out, cb, m_header.bCryptMethod());
    *size = cb;
    return out;
  }
  const UINT inflated = ReadBlockTrailer4K(cb, offset);
  BYTE* out = room(static_cast<size_t>(inflated) + spare);
  if (!out) return nullptr;
  // No block encoding in this layout: a block is either stored as is or deflated.
  if (inflated == cb) {
    ReadBlockBytes(offset, out, cb);
    CheckBlock(out, cb, bid, m_blockTrailer4K);
    if (spare) std::memset(out + cb, 0, spare);
    *size = cb;
    return out;
  }
  m_deflated.resize(cb ? cb : 1);
  ReadBlockBytes(offset, m_deflated.data(), cb);
  CheckBlock(m_deflated.data(), cb, bid, m_blockTrailer4K);
  uLongf destLen = inflated;
  if (uncompress(out, &destLen, m_deflated.data(), cb) != Z_OK) return nullptr;
  std::memset(out + destLen, 0, inflated - destLen + spare);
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
  const std::vector<BlockIndexEntry> all = m_blockIndex.Entries();
  std::vector<const BlockIndexEntry*> entries;
  entries.reserve(all.size());
  for (const BlockIndexEntry& e : all)
    if (e.key != kIndexEndKey && e.record >= 1 && e.record < m_nNextBlockNumber) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const BlockIndexEntry* a, const BlockIndexEntry* b) { return a->record < b->record; });
  std::vector<BBTENTRY> blocks;
  blocks.reserve(entries.size());
  for (const BlockIndexEntry* e : entries) blocks.push_back(e->block);
  return blocks;
}
