// Damage helpers; see pst_damage.h.
#include "tests/support/pst_damage.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "tests/support/pst_format.h"

namespace pstbuild {

// Positive n inserts n zero bytes at kDisplaceAt, so every page after it moves up by n. Negative n
// removes padding just below kDisplaceAt. Returns false when the image is shorter than
// kDisplaceAt.
bool DisplacePages(std::vector<uint8_t>& img, int64_t n) {
  if (img.size() < kDisplaceAt) return false;
  if (n >= 0) {
    img.insert(img.begin() + kDisplaceAt, static_cast<size_t>(n), 0);
    return true;
  }
  // Remove the padding between the header and the first page, so that every page
  // moves down intact.
  uint64_t cut = static_cast<uint64_t>(-n);
  // Cutting more than the gap between the largest header and kDisplaceAt would remove header
  // bytes, so such a cut is refused and the image is left untouched.
  if (cut > kDisplaceAt - kMaxHeaderSize) return false;
  img.erase(img.begin() + (kDisplaceAt - cut), img.begin() + kDisplaceAt);
  return true;
}

// The range is clamped to the image's end, and the count actually zeroed is returned. For example,
// with a size of 1000, off 900 and len 200, bytes 900..999 are zeroed and 100 is returned. An off
// at or past the end returns 0.
size_t ZeroRange(std::vector<uint8_t>& img, uint64_t off, uint64_t len) {
  if (off >= img.size()) return 0;
  uint64_t end = std::min<uint64_t>(img.size(), off + len);
  std::fill(img.begin() + off, img.begin() + end, 0);
  return static_cast<size_t>(end - off);
}

// 564 bytes is the Unicode header size, so an ANSI header (512 bytes) is also fully cleared, along
// with the start of the padding after it.
void ZeroHeader(std::vector<uint8_t>& img) { ZeroRange(img, 0, 564); }

size_t ZeroPage(std::vector<uint8_t>& img, uint64_t off, size_t pageSize) { return ZeroRange(img, off, pageSize); }

// A newSize larger than the image grows it with zero bytes instead of cutting it.
void Truncate(std::vector<uint8_t>& img, uint64_t newSize) { img.resize(newSize, 0); }

// Each pageSize stride gets one run of `count` random bytes at a random place inside it. A final
// partial page shorter than `count` ends the loop.
void NoiseEveryPage(std::vector<uint8_t>& img, size_t pageSize, size_t count, uint32_t seed) {
  if (pageSize == 0 || count > pageSize) return;
  std::mt19937 random(seed);
  for (size_t page = 0; page < img.size(); page += pageSize) {
    const size_t room = std::min(pageSize, img.size() - page);
    if (room < count) break;
    // The room - count + 1 possible starts keep the run inside the page. For example, with
    // pageSize 512 and count 4, the run starts at page+0..page+508.
    const size_t at = page + random() % (room - count + 1);
    for (size_t i = 0; i < count; ++i) img[at + i] = static_cast<uint8_t>(random());
  }
}

// One random bit is flipped per span. The last chunk may be shorter than span, hence the min.
void FlipBits(std::vector<uint8_t>& img, size_t span, uint32_t seed) {
  if (span == 0) return;
  std::mt19937 random(seed);
  for (size_t start = 0; start < img.size(); start += span) {
    const size_t at = start + random() % std::min(span, img.size() - start);
    img[at] ^= static_cast<uint8_t>(1u << (random() % 8));
  }
}

// Per span from kDisplaceAt, one bit is flipped in the first 480 bytes of one random 512-byte
// page. Pages whose trailer type byte is 0x80..0x86 and is repeated in the next byte are left
// alone.
void FlipBitsOutsidePages(std::vector<uint8_t>& img, size_t span, uint32_t seed) {
  constexpr size_t kPage = 512;
  if (span < kPage) return;
  std::mt19937 random(seed);
  auto mapOrTreePage = [&img](size_t page, size_t trailer) {
    const uint8_t type = img[page + trailer];
    return type >= 0x80 && type <= 0x86 && img[page + trailer + 1] == type;
  };
  for (size_t start = kDisplaceAt; start + kPage <= img.size(); start += span) {
    const size_t pages = std::min(span, img.size() - start) / kPage;
    // This reads as (random() % pages) * kPage. pages is at least 1 because the loop guarantees a
    // whole page remains.
    const size_t page = start + random() % pages * kPage;
    const size_t at = page + random() % 480;
    const uint8_t bit = static_cast<uint8_t>(1u << (random() % 8));
    // All three random values are drawn before this test, so a skipped page consumes the same
    // draws and later picks do not depend on which pages were skipped. 0x1F0 and 0x1F4 are the
    // Unicode and ANSI trailer offsets.
    if (mapOrTreePage(page, 0x1F0) || mapOrTreePage(page, 0x1F4)) continue;
    img[at] ^= bit;
  }
}

// Per span, `sectors` consecutive 512-byte sectors from a random sector in the span are zeroed. A
// run may spill past the span, and ZeroRange clamps it at the image end. spareHead starts at 64
// KB, past the header and first map pages of builder images.
void ZeroSectorRuns(std::vector<uint8_t>& img, size_t sectors, size_t span, uint32_t seed, bool spareHead) {
  constexpr size_t kSector = 512;
  if (span < kSector) return;
  std::mt19937 random(seed);
  for (size_t start = spareHead ? 64 * 1024 : 0; start < img.size(); start += span) {
    const size_t sector = random() % (span / kSector);
    ZeroRange(img, start + sector * kSector, sectors * kSector);
  }
}

namespace {

// meta() is the offset of the entry count, entry size and level fields, trailer() the page
// trailer's offset, and id() the width of a BID or IB.
struct PageGeo {
  bool ansi, k4;
  size_t page() const { return k4 ? 4096 : 512; }
  size_t meta() const { return ansi ? 496 : (k4 ? 4056 : 488); }
  size_t trailer() const { return ansi ? 500 : (k4 ? 4072 : 496); }
  size_t id() const { return ansi ? 4 : 8; }
};

uint64_t GetId(const std::vector<uint8_t>& img, size_t off, const PageGeo& g) {
  return g.ansi ? Get32(img, off) : Get64(img, off);
}

// The BBT leaf entry of bid, found from the page at pageOff: its leaf page and its
// place there; with newIb, the entry points there instead, else it is dropped.
bool EditIn(std::vector<uint8_t>& img, uint64_t pageOff, uint64_t bid, const PageGeo& g, int depth,
            const uint64_t* newIb) {
  // The depth cap stops a page loop from recursing forever, and every visited page must fit in the
  // image.
  if (depth > 16 || pageOff + g.page() > img.size()) return false;
  size_t meta = pageOff + g.meta();
  // 4 KB pages keep a 16-bit entry count with the entry size at +4 and level at +5; the other
  // formats use one byte each at +0, +2 and +3.
  size_t cEnt = g.k4 ? Get16(img, meta) : img[meta];
  size_t cbEnt = g.k4 ? img[meta + 4] : img[meta + 2];
  size_t level = g.k4 ? img[meta + 5] : img[meta + 3];
  if (cbEnt == 0 || cEnt * cbEnt > g.meta()) return false;
  if (level > 0) {
    // Descend into the last child whose key is <= bid.
    size_t pick = cEnt;
    for (size_t i = 0; i < cEnt; ++i)
      if (GetId(img, pageOff + i * cbEnt, g) <= bid) pick = i;
    if (pick == cEnt) return false;
    // An intermediate entry is key, then BID, then IB, so the child page's offset sits at 2*id().
    // In Unicode, for example, it is bytes 16..23 of the entry.
    uint64_t child = GetId(img, pageOff + pick * cbEnt + 2 * g.id(), g);
    return EditIn(img, child, bid, g, depth + 1, newIb);
  }
  for (size_t i = 0; i < cEnt; ++i) {
    size_t e = pageOff + i * cbEnt;
    if (GetId(img, e, g) != bid) continue;
    // In a BBT leaf entry the IB follows the BID, so it is written at id(); in Unicode that is
    // bytes 8..15.
    if (newIb) {
      if (g.ansi)
        Put32(img, e + g.id(), static_cast<uint32_t>(*newIb));
      else
        Put64(img, e + g.id(), *newIb);
    } else {
      // Later entries slide down one slot, the freed last slot is zeroed and the count drops by
      // one.
      std::copy(img.begin() + e + cbEnt, img.begin() + pageOff + cEnt * cbEnt, img.begin() + e);
      std::fill(img.begin() + pageOff + (cEnt - 1) * cbEnt, img.begin() + pageOff + cEnt * cbEnt, 0);
      if (g.k4)
        Put16(img, meta, static_cast<uint16_t>(cEnt - 1));
      else
        img[meta] = static_cast<uint8_t>(cEnt - 1);
    }
    // Only this leaf's CRC is recomputed, over the bytes before the trailer. Its field sits at
    // trailer+4 in Unicode and trailer+8 in ANSI.
    uint32_t crc = PstCrc(&img[pageOff], g.trailer());
    Put32(img, pageOff + g.trailer() + (g.ansi ? 8 : 4), crc);
    return true;
  }
  return false;
}

}  // namespace

// The BBT root page's offset is read from the header at 196 (ANSI) or 240 (Unicode).
bool DropBlockFromBbt(std::vector<uint8_t>& img, uint64_t bid, Format format) {
  PageGeo g{format == Format::Ansi, format == Format::Unicode4K};
  size_t rootAt = g.ansi ? 196 : 240;
  if (img.size() < rootAt + g.id()) return false;
  return EditIn(img, GetId(img, rootAt, g), bid, g, 0, nullptr);
}

bool DropNodeFromNbt(std::vector<uint8_t>& img, uint64_t nid, Format format) {
  PageGeo g{format == Format::Ansi, format == Format::Unicode4K};
  // The NBT root page's offset sits at 188 (ANSI) or 224 (Unicode).
  size_t rootAt = g.ansi ? 188 : 224;
  if (img.size() < rootAt + g.id()) return false;
  return EditIn(img, GetId(img, rootAt, g), nid, g, 0, nullptr);
}

// Writes a synthetic block of cb pattern bytes, zero padding and a trailer. For example, Unicode
// cb 100 gives 100+16=116, rounded to an alloc of 128, with the trailer at place+112. 4 KB images
// and blocks that would overrun the image are left untouched.
void WriteBlockAt(std::vector<uint8_t>& img, Format format, uint64_t place, uint64_t bid, uint16_t cb) {
  const bool ansi = format == Format::Ansi;
  const size_t trailer = ansi ? 12 : 16;
  const size_t alloc = (cb + trailer + 63) / 64 * 64;
  if (format == Format::Unicode4K || place + alloc > img.size()) return;
  for (size_t i = 0; i < cb; ++i) img[place + i] = static_cast<uint8_t>(i * 7 + 1);
  std::fill(img.begin() + static_cast<std::ptrdiff_t>(place + cb),
            img.begin() + static_cast<std::ptrdiff_t>(place + alloc - trailer), 0);
  const size_t t = place + alloc - trailer;
  const uint32_t crc = PstCrc(&img[place], cb);
  Put16(img, t, cb);
  Put16(img, t + 2, ComputeSig(place, bid));
  if (ansi) {
    Put32(img, t + 4, static_cast<uint32_t>(bid));
    Put32(img, t + 8, crc);
  } else {
    Put32(img, t + 4, crc);
    Put64(img, t + 8, bid);
  }
}

bool MoveBlockInBbt(std::vector<uint8_t>& img, uint64_t bid, uint64_t ib, Format format) {
  PageGeo g{format == Format::Ansi, format == Format::Unicode4K};
  size_t rootAt = g.ansi ? 196 : 240;
  if (img.size() < rootAt + g.id()) return false;
  return EditIn(img, GetId(img, rootAt, g), bid, g, 0, &ib);
}

// An open failure and an empty file both give an empty result, and a read error just ends the
// loop.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& img) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty image has no data pointer, which fwrite must not be given.
  bool ok = img.empty() || std::fwrite(img.data(), 1, img.size(), f) == img.size();
  // The file is closed even after a failed write, and a failing close also makes the result false.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

void SwapRuns(std::vector<uint8_t>& img, uint64_t a, uint64_t b, uint64_t run) {
  if (a > b) std::swap(a, b);
  // Overlapping runs or runs past the end make the call a no-op.
  if (b + run > img.size() || a + run > b) return;
  std::swap_ranges(img.begin() + static_cast<std::ptrdiff_t>(a), img.begin() + static_cast<std::ptrdiff_t>(a + run),
                   img.begin() + static_cast<std::ptrdiff_t>(b));
}

// Positive n repeats the up to n bytes just before `at`, inserting the copy at `at`. For example,
// at 10 with n 4, bytes 6..9 reappear at 10..13. Negative n erases up to -n bytes from `at`.
void ShiftBytes(std::vector<uint8_t>& img, uint64_t at, int64_t n) {
  if (at > img.size() || n == 0) return;
  const auto where = img.begin() + static_cast<std::ptrdiff_t>(at);
  if (n > 0) {
    const uint64_t count = std::min<uint64_t>(at, static_cast<uint64_t>(n));
    // The copy is taken first because inserting a range of the same vector would invalidate its
    // iterators.
    const std::vector<uint8_t> again(where - static_cast<std::ptrdiff_t>(count), where);
    img.insert(where, again.begin(), again.end());
  } else {
    const uint64_t count = std::min<uint64_t>(img.size() - at, static_cast<uint64_t>(-n));
    img.erase(where, where + static_cast<std::ptrdiff_t>(count));
  }
}

void SetHeaderCounters(std::vector<uint8_t>& img, Format format, uint64_t bidNextB, unsigned nidType,
                       uint32_t nidIndex) {
  const bool ansi = format == Format::Ansi;
  // 564 bytes are required even for ANSI, and nidType must index the header's 32 NID counters.
  if (img.size() < 564 || nidType >= 32) return;
  if (ansi) {
    Put32(img, 24, static_cast<uint32_t>(bidNextB));
    Put32(img, 36 + 4 * nidType, nidIndex);
  } else {
    Put64(img, 516, bidNextB);
    Put32(img, 44 + 4 * nidType, nidIndex);
  }
  // The partial CRC covers 471 bytes from offset 8. Unicode also has a full CRC over 516 bytes,
  // which takes in the bidNextB just written at 516.
  Put32(img, 4, PstCrc(&img[8], 471));
  if (!ansi) Put32(img, 524, PstCrc(&img[8], 516));
}

}  // namespace pstbuild
