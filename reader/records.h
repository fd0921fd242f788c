// In-memory records of the reader. Those that are file formats (NodeRecord in snapshot
// files, BBTENTRY in the spill file, DeepScanHit in snapshot files) are written and read
// field by field, little-endian, with their exact sizes.
#pragma once
#include <cstdint>
#include "platform/types.h"

// The MS-PST HEADER in the Unicode layout (564 bytes). Only a few fields are used, read
// from their fixed offsets.
struct HEADER {
  static constexpr size_t kSize = 564;
  BYTE rgb[kSize] = {};

  DWORD dwMagic() const;
  WORD wVer() const;
  UINT64 ibNbtRoot() const;  // BREFNBT.ib
  UINT64 ibBbtRoot() const;  // BREFBBT.ib
  BYTE bCryptMethod() const { return rgb[513]; }
  void SetCryptMethod(BYTE b) { rgb[513] = b; }
};

// The MS-PST HEADER in the ANSI layout (512 bytes).
struct HEADER32 {
  static constexpr size_t kSize = 512;
  BYTE rgb[kSize] = {};

  DWORD dwMagic() const;
  WORD wVer() const;
  DWORD ibNbtRoot() const;  // BREFNBT.ib
  DWORD ibBbtRoot() const;  // BREFBBT.ib
  BYTE bCryptMethod() const { return rgb[461]; }
};

constexpr DWORD kPstMagic = 0x4E444221;  // "!BDN"

// What a sound header says the file has handed out: a block, page or node with a higher ID
// cannot be this file's (another file's bytes that the file system gave to this one).
struct IdLimits {
  UINT64 bidNextB = 0, bidNextP = 0;  // 0: not known
  uint32_t nidIndex[32] = {};         // the highest index given out per NID type; 0: not known

  // As the block index keys them: the low 32 bits without the reserved bit.
  static UINT64 Key(UINT64 bid) { return static_cast<uint32_t>(bid) & ~static_cast<UINT64>(1); }
  bool BlockBeyond(UINT64 bid) const { return bidNextB && Key(bid) >= Key(bidNextB); }
  bool PageBeyond(UINT64 bid) const { return bidNextP && bid >= bidNextP; }
  // Folders and messages only: the counters of the tables that share a folder's index
  // are not kept in step by every writer.
  bool NodeBeyond(UINT64 nid) const {
    const uint32_t type = nid & 0x1F;
    if (type != kFolder && type != kMessage && type != kAssociated) return false;
    return nidIndex[type] && (static_cast<uint32_t>(nid) >> 5) > nidIndex[type];
  }
  static constexpr uint32_t kFolder = 0x02, kMessage = 0x04, kAssociated = 0x08;
};

// Signed 40-bit index kept in the low 40 bits of a 64-bit word; -1 (all 40 bits set) is none.
namespace link40 {
constexpr uint64_t kMask = (1ULL << 40) - 1;
inline int64_t Get(uint64_t word) {
  uint64_t v = word & kMask;
  return (v & (1ULL << 39)) ? static_cast<int64_t>(v | ~kMask) : static_cast<int64_t>(v);
}
inline void Set(uint64_t& word, int64_t index) { word = (word & ~kMask) | (static_cast<uint64_t>(index) & kMask); }
}  // namespace link40

// One node of the file with its links into the node vector. 52 bytes in snapshot files.
struct NodeRecord {
  static constexpr size_t kSize = 52;
  UINT64 nid = 0;
  UINT64 bidData = 0;
  UINT64 bidSub = 0;
  DWORD nidParent = 0;
  uint64_t iFirstChild = 0;  // link words: signed 40-bit index in the low 40 bits
  uint64_t iParent = 0;
  uint64_t iNextSibling = 0;

  int64_t FirstChild() const { return link40::Get(iFirstChild); }
  int64_t Parent() const { return link40::Get(iParent); }
  int64_t NextSibling() const { return link40::Get(iNextSibling); }
  void SetFirstChild(int64_t i) { link40::Set(iFirstChild, i); }
  void SetParent(int64_t i) { link40::Set(iParent, i); }
  void SetNextSibling(int64_t i) { link40::Set(iNextSibling, i); }

  void Write(uint8_t out[kSize]) const;
  static NodeRecord Read(const uint8_t in[kSize]);
};

// The block-index record in the Unicode layout; the spill file is an array of them.
struct BBTENTRY {
  static constexpr size_t kSize = 24;
  UINT64 bid = 0;
  UINT64 ib = 0;
  WORD cb = 0;
  WORD cRef = 0;
  DWORD dwPadding = 0;

  void Write(uint8_t out[kSize]) const;
  static BBTENTRY Read(const uint8_t in[kSize]);
};

// A heap found by the Deep scan: raw file offset and length. 12 bytes in snapshot files.
struct DeepScanHit {
  static constexpr size_t kSize = 12;
  UINT64 ib = 0;
  DWORD cb = 0;

  void Write(uint8_t out[kSize]) const;
  static DeepScanHit Read(const uint8_t in[kSize]);
};

// The metadata at the end of a B-tree page (MS-PST BTPAGE cEnt, cEntMax, cbEnt, cLevel and
// the page trailer's ptype), decoded from whichever page layout it was read from.
struct BTPAGEMETA {
  WORD cEnt = 0;
  WORD cEntMax = 0;
  BYTE cbEnt = 0;
  BYTE cLevel = 0;
  BYTE ptype = 0;
};

// An intermediate B-tree entry; ANSI entries are widened with zeros.
struct BTENTRY {
  UINT64 btkey = 0;
  UINT64 bid = 0;
  UINT64 ib = 0;
};

// The block-index record in the ANSI layout (12 bytes in the file).
struct BBTENTRY32 {
  DWORD bid = 0;
  DWORD ib = 0;
  WORD cb = 0;
  WORD cRef = 0;
};

// What a block lookup yields.
struct BlockDescriptor {
  UINT64 nid = 0;
  UINT64 bid = 0;
  UINT64 ib = 0;
  WORD cb = 0;
  WORD cRef = 0;
  BYTE valid = 0;
};

// The block of an index entry as a lookup yields it; nid is the node it was looked up for.
inline BlockDescriptor DescriptorOf(const BBTENTRY& e, UINT64 nid = 0) {
  BlockDescriptor d;
  d.nid = nid;
  d.bid = e.bid;
  d.ib = e.ib;
  d.cb = e.cb;
  d.cRef = e.cRef;
  d.valid = 1;
  return d;
}
