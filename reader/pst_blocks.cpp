// Block access: the block index and its spill file, block decoding, and the reads of one
// block in either page layout.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
  uint8_t raw[BBTENTRY::kSize] = {};
  if (n >= 1 && n - 1 <= static_cast<UINT64>(INT64_MAX) / BBTENTRY::kSize) {
    m_fileSpill.Seek(static_cast<INT64>((n - 1) * BBTENTRY::kSize), CFile::begin);
    m_fileSpill.Read(raw, sizeof raw);  // bytes not delivered stay 0
  }
  return BBTENTRY::Read(raw);
}

void PstClass::WriteSpillRecords(UINT64 first, const uint8_t* raw, size_t size) {
  // Record n lives at (n - 1) * 24 whatever else moved the spill file's position.
  m_fileSpill.Seek(static_cast<INT64>((first - 1) * BBTENTRY::kSize), CFile::begin);
  m_fileSpill.Write(raw, static_cast<UINT>(size));
}

std::optional<BlockDescriptor> PstClass::FindBlock(UINT64 bid) const {
  // The full BID first (Unicode files), then its key; the end-of-load entry names no record.
  std::optional<BlockIndexEntry> e;
  if (!m_bKeyProbeOnly) e = m_mapBlocks.Find(bid);
  if (!e || e->key == kIndexEndKey) e = m_mapBlocks.Find(BlockKey(bid));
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
  m_mapBlocks.reserve(m_mapBlocks.size() + pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) m_mapBlocks.Insert(pairs[i].first, pairs[i].second, blocks[i]);
}

int PstClass::DecodeBlock(UINT64 bid, BYTE* data, UINT64 size, BYTE encryption) {
  if (!data) return -1;
  switch (encryption) {
    case ENCRYPTION_COMPRESSIBLE: pstcrypt::PermuteDecode(data, size); return 0;
    case ENCRYPTION_HIGH: pstcrypt::CyclicDecode(data, size, static_cast<uint32_t>(bid)); return 0;
    default: return -1;
  }
}

UINT PstClass::ReadBlockTrailer4K(UINT cb, UINT64 offset) {
  // A 4 KB-layout block fills whole 512-byte units, its trailer the last 24 bytes of them.
  UINT64 pad = kBlockUnit4K - cb % kBlockUnit4K;
  if (pad < kBlockTrailer4KSize) pad += kBlockUnit4K;
  ReadAt(offset + cb + pad - kBlockTrailer4KSize, m_blockTrailer4K, sizeof m_blockTrailer4K);
  return le::Get16(m_blockTrailer4K + kInflatedSizeAt);
}

BYTE* PstClass::ReadPlainBlock(UINT64 ib, WORD cb, UINT64 bid, bool decode, size_t spare, UINT64* size) {
  *size = 0;
  const UINT64 offset = AdjustOffset(ib);
  if (offset > m_nFileSize) return nullptr;
  ++m_nBlocksRead;
  if (!m_b4KPages) {
    // The block with its padding and trailer in one read, so that its check costs no read.
    const size_t trailer = m_nPstType == PST_TYPE_ANSI ? kBlockTrailerAnsiSize : kBlockTrailerSize;
    const size_t stored = (cb + trailer + kBlockUnit - 1) / kBlockUnit * kBlockUnit;
    MallocBytes out(static_cast<BYTE*>(std::malloc(std::max(stored, static_cast<size_t>(cb) + spare))));
    if (!out) return nullptr;
    ReadAt(offset, out.get(), static_cast<UINT>(stored));  // what lies past the end of the file reads as zeros
    CheckBlock(out.get(), cb, bid, out.get() + stored - trailer);
    if (spare) std::memset(out.get() + cb, 0, spare);
    if (decode) DecodeBlock(bid, out.get(), cb, m_header.bCryptMethod());
    *size = cb;
    return out.release();
  }
  const UINT inflated = ReadBlockTrailer4K(cb, offset);
  MallocBytes out(static_cast<BYTE*>(std::calloc(inflated + spare ? inflated + spare : 1, 1)));
  if (!out) return nullptr;
  // No block encoding in this layout: a block is either stored as is or deflated.
  if (inflated == cb) {
    ReadAt(offset, out.get(), cb);
    CheckBlock(out.get(), cb, bid, m_blockTrailer4K);
    *size = cb;
    return out.release();
  }
  MallocBytes work(static_cast<BYTE*>(std::malloc(cb ? cb : 1)));
  if (!work) return nullptr;
  ReadAt(offset, work.get(), cb);
  CheckBlock(work.get(), cb, bid, m_blockTrailer4K);
  uLongf destLen = inflated;
  if (uncompress(out.get(), &destLen, work.get(), cb) != Z_OK) return nullptr;
  *size = destLen;
  return out.release();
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
  const std::vector<BlockIndexEntry> all = m_mapBlocks.Entries();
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
