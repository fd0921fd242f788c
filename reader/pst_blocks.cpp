// Block access: the block index and its spill file, block decoding, and the reads of one
// block in either page layout.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "reader/pst_class.h"
#include "reader/pst_crypt.h"

namespace {
constexpr size_t kBlockTrailer4KSize = 24;
constexpr size_t kInflatedSizeAt = 18;
constexpr UINT64 kBlockUnit4K = 512;
}  // namespace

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

BlockDescriptor* PstClass::FillLookup(std::map<UINT64, UINT64>::const_iterator it) {
  // The end-of-load entry names no record.
  if (it == m_mapBlocks.end() || it->first == kIndexEndKey) return nullptr;
  const BBTENTRY e = ReadSpillRecord(it->second);
  m_blockLookup.nid = 0;
  m_blockLookup.bid = e.bid;
  m_blockLookup.ib = e.ib;
  m_blockLookup.cb = e.cb;
  m_blockLookup.cRef = e.cRef;
  m_blockLookup.valid = 1;
  return &m_blockLookup;
}

BlockDescriptor* PstClass::LookupBlock(UINT64 bid) {
  m_blockLookup = BlockDescriptor();
  auto it = m_mapBlocks.find(bid);
  if (it == m_mapBlocks.end() || it->first == kIndexEndKey) it = m_mapBlocks.find(BlockKey(bid));
  return FillLookup(it);
}

BlockDescriptor* Pst32Class::LookupBlock(UINT64 bid) {
  m_blockLookup = BlockDescriptor();
  return FillLookup(m_mapBlocks.find(BlockKey(bid)));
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
    BYTE* out = static_cast<BYTE*>(std::calloc(cb + spare ? cb + spare : 1, 1));
    if (!out) return nullptr;
    try {
      ReadAt(offset, out, cb);  // what lies past the end of the file reads as zeros
    } catch (...) {
      std::free(out);
      throw;
    }
    if (decode) DecodeBlock(bid, out, cb, m_header.bCryptMethod());
    *size = cb;
    return out;
  }
  const UINT inflated = ReadBlockTrailer4K(cb, offset);
  BYTE* out = static_cast<BYTE*>(std::calloc(inflated + spare ? inflated + spare : 1, 1));
  BYTE* work = static_cast<BYTE*>(std::calloc(cb ? cb : 1, 1));
  if (!out || !work) {
    std::free(out);
    std::free(work);
    return nullptr;
  }
  try {
    ReadAt(offset, work, cb);
  } catch (...) {
    std::free(out);
    std::free(work);
    throw;
  }
  // No block encoding in this layout: a block is either stored as is or deflated.
  UINT64 produced = inflated;
  if (inflated == cb) {
    std::memcpy(out, work, cb);
  } else {
    uLongf destLen = inflated;
    if (uncompress(out, &destLen, work, cb) != Z_OK) {
      std::free(out);
      std::free(work);
      return nullptr;
    }
    produced = destLen;
  }
  std::free(work);
  *size = produced;
  return out;
}

UINT64 PstClass::ReadBlock(UINT64 bid, BYTE** ppData) {
  const BlockDescriptor* d = LookupBlock(bid);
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
