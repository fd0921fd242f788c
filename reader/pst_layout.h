// The on-disk layouts that the ANSI and the two Unicode readers differ in: B-tree pages,
// SLBLOCK/SIBLOCK entries and XBLOCK ids. The walks are written once over these.
#pragma once
#include <optional>

#include "reader/byte_view.h"
#include "reader/records.h"

namespace pstlayout {

constexpr BYTE kPtypeBbt = 0x80;
constexpr BYTE kPtypeNbt = 0x81;

// Reads a little-endian id of `width` bytes (4 or 8), zero-extended.
inline std::optional<UINT64> Id(const ByteView& v, size_t off, size_t width) {
  if (width == 4) {
    auto x = v.U32(off);
    if (!x) return std::nullopt;
    return static_cast<UINT64>(*x);
  }
  return v.U64(off);
}

// Where each layout keeps things. Entries accepted in a page: as many as the page buffer
// holds (512-byte pages, metadata bytes included) or as end before the metadata (4 KB).
// The metadata fields are offsets from kMetaOffset; kWideCount: cEnt and cEntMax are 16-bit.
struct Unicode512 {
  static constexpr bool kAnsi = false, k4K = false, kWideCount = false;
  static constexpr size_t kPageSize = 512, kMetaOffset = 488, kIdSize = 8;
  static constexpr size_t kLevelAt = 3, kPtypeAt = 8;
  static constexpr size_t kNbtLeafMax = 16, kBbtLeafMax = 21, kIndexMax = 21;
};

struct Unicode4K {
  static constexpr bool kAnsi = false, k4K = true, kWideCount = true;
  static constexpr size_t kPageSize = 4096, kMetaOffset = 4056, kIdSize = 8;
  static constexpr size_t kLevelAt = 5, kPtypeAt = 16;
  static constexpr size_t kNbtLeafMax = 126, kBbtLeafMax = 169, kIndexMax = 169;
};

struct Ansi {
  static constexpr bool kAnsi = true, k4K = false, kWideCount = false;
  static constexpr size_t kPageSize = 512, kMetaOffset = 496, kIdSize = 4;
  static constexpr size_t kLevelAt = 3, kPtypeAt = 4;
  static constexpr size_t kNbtLeafMax = 32, kBbtLeafMax = 42, kIndexMax = 42;
  // A root that claims room for more entries than a page holds is no ANSI page.
  static constexpr size_t kRootCapacity = 41;
};

// A block in the file: its data, padding and BLOCKTRAILER fill whole units, the trailer
// ending the last one. Units of 64 bytes in the 512-byte-page layouts, 512 bytes in the
// 4 KB one; the trailer takes 12 bytes in ANSI files, 16 in Unicode ones, 24 with 4 KB pages.
constexpr UINT64 BlockUnit(bool fourK) { return fourK ? 512 : 64; }
constexpr UINT64 BlockTrailerSize(bool ansi, bool fourK) { return fourK ? 24 : (ansi ? 12 : 16); }
// Bytes a block of cb data bytes takes in the file, its trailer included.
constexpr UINT64 StoredBlockSize(UINT64 cb, bool ansi, bool fourK) {
  const UINT64 unit = BlockUnit(fourK);
  return (cb + BlockTrailerSize(ansi, fourK) + unit - 1) / unit * unit;
}

// The metadata of a page buffer of L::kPageSize bytes.
template <class L>
BTPAGEMETA Meta(const BYTE* page) {
  const BYTE* m = page + L::kMetaOffset;
  BTPAGEMETA r;
  r.cEnt = L::kWideCount ? le::Get16(m) : m[0];
  r.cEntMax = L::kWideCount ? le::Get16(m + 2) : m[1];
  r.cbEnt = m[L::kWideCount ? 4 : 2];
  r.cLevel = m[L::kLevelAt];
  r.ptype = m[L::kPtypeAt];
  return r;
}

// Intermediate entry k of a page: three ids.
template <class L>
BTENTRY BtEntry(const ByteView& page, size_t k) {
  BTENTRY e;
  const size_t at = k * 3 * L::kIdSize;
  e.btkey = Id(page, at, L::kIdSize).value_or(0);
  e.bid = Id(page, at + L::kIdSize, L::kIdSize).value_or(0);
  e.ib = Id(page, at + 2 * L::kIdSize, L::kIdSize).value_or(0);
  return e;
}

// One entry of a subnode list block: an SLENTRY (a subnode's NID, its data block and its
// own nested list) or an SIENTRY (the first NID of an SLBLOCK below and that block; sub 0).
struct ListBlockEntry {
  UINT64 nid = 0, bid = 0, sub = 0;
};

// SLENTRY and SIENTRY sizes and where they start in an SLBLOCK or SIBLOCK, per id width.
template <class L>
struct SubnodeLayout {
  static constexpr size_t kEntriesAt = L::kAnsi ? 4 : 8;
  static constexpr size_t kSlEntry = 3 * L::kIdSize;
  static constexpr size_t kSiEntry = 2 * L::kIdSize;

  // Entry k of an SLBLOCK's (sl) or an SIBLOCK's bytes; none where they end before it.
  static std::optional<ListBlockEntry> Entry(const ByteView& v, bool sl, size_t k) {
    const size_t size = sl ? kSlEntry : kSiEntry;
    const size_t at = kEntriesAt + k * size;
    if (!v.Has(at, size)) return std::nullopt;
    ListBlockEntry e;
    e.nid = Id(v, at, L::kIdSize).value_or(0);
    e.bid = Id(v, at + L::kIdSize, L::kIdSize).value_or(0);
    if (sl) e.sub = Id(v, at + 2 * L::kIdSize, L::kIdSize).value_or(0);
    return e;
  }
};

// Leaf entry sizes: NBTENTRY (nid, bidData, bidSub, nidParent [, padding]) and BBTENTRY.
template <class L>
constexpr size_t NbtEntrySize() {
  return L::kAnsi ? 16 : 32;
}
template <class L>
constexpr size_t BbtEntrySize() {
  return L::kAnsi ? 12 : 24;
}

}  // namespace pstlayout
