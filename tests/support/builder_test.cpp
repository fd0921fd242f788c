// Tests of the PST test-image builder. The reading side here is a small,
// test-local walker written from the MS-PST structure descriptions; it checks
// the builder's output the way an independent reader would.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pst_builder.h"
#include "tests/support/pst_damage.h"
#include "tests/support/pst_format.h"

namespace pstbuild {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Known answers from the public format description.

TEST(KnownAnswer, CryptTableEntries) {
  // CryptTable is read as three 256-byte tables laid end to end at offsets 0, 256 and 512. The
  // test checks the first eight entries and the last entry of each table against fixed values.
  const uint8_t* t = CryptTable();
  const uint8_t r[] = {65, 54, 19, 98, 168, 33, 110, 187};
  const uint8_t s[] = {20, 83, 15, 86, 179, 200, 122, 156};
  const uint8_t inv[] = {71, 241, 180, 230, 11, 106, 114, 72};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i], r[i]);
    EXPECT_EQ(t[256 + i], s[i]);
    EXPECT_EQ(t[512 + i], inv[i]);
  }
  EXPECT_EQ(t[255], 61);
  EXPECT_EQ(t[511], 138);
  EXPECT_EQ(t[767], 236);
}

// Reading them together, the three checks show that the first table is a permutation, the third
// table undoes it, and the second table undoes itself.
TEST(KnownAnswer, CryptTableStructure) {
  // mpbbI must invert mpbbR and mpbbS must be its own inverse, otherwise the
  // cyclic method would not decode with the same routine.
  const uint8_t* t = CryptTable();
  // The set collects every entry of the first table. Expecting 256 distinct values proves no byte
  // value repeats, so the first table is a bijection.
  std::set<int> seen;
  for (int i = 0; i < 256; ++i) {
    seen.insert(t[i]);
    // Expecting t[512 + t[i]] == i for all i means a byte mapped through the first table and then
    // the third comes back unchanged.
    EXPECT_EQ(t[512 + t[i]], i) << i;
    // Applying the second table twice must give back i, so one lookup routine serves both
    // directions.
    EXPECT_EQ(t[256 + t[256 + i]], i) << i;
  }
  EXPECT_EQ(seen.size(), 256u);
}

// PermuteEncode maps each byte through the first table. 0x00 becomes t[0] = 65, 0xFF becomes
// t[255] = 61 and 0x01 becomes t[1] = 54. 0x47 becomes 0 because t[512] = 71 = 0x47 and the third
// table inverts the first. PermuteDecode must restore the input.
TEST(KnownAnswer, PermuteEncodeDecode) {
  Bytes b = {0x00, 0x47, 0xFF, 0x01};
  PermuteEncode(b.data(), b.size());
  EXPECT_EQ(b, (Bytes{65, 0x00, 61, 54}));
  PermuteDecode(b.data(), b.size());
  EXPECT_EQ(b, (Bytes{0x00, 0x47, 0xFF, 0x01}));
}

TEST(KnownAnswer, CyclicWorkedByHand) {
  // Key 0: byte 0 -> R[0]=65 -> S[65]=80 -> I[80]=185; the second byte uses w=1:
  // 0+1 -> R[1]=54 -> S[54]=142 -> I[142]=51 -> 51-1 = 50.
  Bytes b = {0x00, 0x00};
  CyclicCode(b.data(), b.size(), 0);
  EXPECT_EQ(b, (Bytes{185, 50}));
}

// Running CyclicCode twice with the same key must restore the input, so one call both encodes and
// decodes. The keys run from 0 to near the top of the 32-bit range.
TEST(KnownAnswer, CyclicRoundTripPerKey) {
  const uint32_t keys[] = {0, 4, 0x12345678u, 0xFFFFFFFCu, 0x0000ABCCu};
  Bytes plain(300);
  // The input bytes are (i * 7 + 3) truncated to 8 bits: i = 0 gives 3, i = 36 gives 255, and i =
  // 37 wraps to 6. Every byte value appears across the 300 bytes.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
  for (uint32_t k : keys) {
    SCOPED_TRACE(k);
    Bytes b = plain;
    CyclicCode(b.data(), b.size(), k);
    // Expecting a difference after one pass confirms that the key really changes the data, so the
    // round trip that follows is not an identity that proves nothing.
    EXPECT_NE(b, plain);
    CyclicCode(b.data(), b.size(), k);
    EXPECT_EQ(b, plain);
  }
}

TEST(KnownAnswer, Crc) {
  const char* s = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(s);
  // Standard CRC-32 check value with the conventional pre/post inversion.
  EXPECT_EQ(PstCrc(p, 9, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0xCBF43926u);
  // Seed 0 and no final inversion, as the format uses it.
  EXPECT_EQ(PstCrc(p, 9), ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, p, 9)));
  // With zero bytes the seed comes back untouched. The default seed is 0, so an empty range gives
  // 0.
  EXPECT_EQ(PstCrc(p, 0), 0u);
}

// The expectations agree with XORing the offset with the id and folding the high 16 bits onto the
// low 16 bits. For example, 0x12345678 ^ 0x9ABC = 0x1234CCC4, and 0x1234 ^ 0xCCC4 = 0xDEF0. Equal
// inputs such as 0x10000 and 0x10000 cancel to 0.
TEST(KnownAnswer, Signature) {
  EXPECT_EQ(ComputeSig(0x4800, 1), 0x4801);
  EXPECT_EQ(ComputeSig(0x12345678, 0x9ABC), 0xDEF0);
  EXPECT_EQ(ComputeSig(0x10000, 0x10000), 0);
}

// ---------------------------------------------------------------------------
// Test-local reader.

struct Layout {
  // Layout turns a Format into the byte sizes and offsets the test reader needs. ANSI uses 4-byte
  // ids and every other format uses 8-byte ids. Only Unicode4K has 4096-byte pages; the others use
  // 512-byte pages.
  Format f;
  bool ansi() const { return f == Format::Ansi; }
  bool k4() const { return f == Format::Unicode4K; }
  size_t id() const { return ansi() ? 4 : 8; }
  size_t page() const { return k4() ? 4096 : 512; }
  // This is the offset within a page where the entry-count, maximum, entry-size and level fields
  // begin. Entries fill the bytes before it.
  size_t meta() const { return ansi() ? 496 : (k4() ? 4056 : 488); }
  size_t trailer() const { return ansi() ? 500 : (k4() ? 4072 : 496); }
  // This is the size of the trailer that closes each data block's allocation: 12, 16 or 24 bytes
  // depending on the format.
  size_t blockTrailer() const { return ansi() ? 12 : (k4() ? 24 : 16); }
  size_t nbtRootAt() const { return ansi() ? 188 : 224; }
  size_t bbtRootAt() const { return ansi() ? 196 : 240; }
  // This is the header offset of the encoding byte. HeaderFields expects the byte just before it
  // to be 0x80.
  size_t cryptAt() const { return ansi() ? 461 : 513; }
};

// Reads one id-sized field: 32 bits for ANSI and 64 bits otherwise. This lets a single walker
// handle both widths.
uint64_t Id(const Bytes& img, size_t off, const Layout& l) { return l.ansi() ? Get32(img, off) : Get64(img, off); }

struct PageMeta {
  size_t cEnt, cEntMax, cbEnt, level;
  uint8_t ptype;
};

// Unicode4K stores the entry count and the maximum as 16-bit values followed by one-byte size and
// level fields. The other formats use four single bytes. ptype starts at 0 and is then taken from
// the first trailer byte.
PageMeta ReadMeta(const Bytes& img, uint64_t off, const Layout& l) {
  size_t m = off + l.meta();
  PageMeta pm;
  if (l.k4()) {
    pm = {Get16(img, m), Get16(img, m + 2), img[m + 4], img[m + 5], 0};
  } else {
    pm = {img[m], img[m + 1], img[m + 2], img[m + 3], 0};
  }
  pm.ptype = img[off + l.trailer()];
  return pm;
}

// Visits every leaf entry offset of the B-tree rooted at `off`, checking page invariants.
void WalkTree(const Bytes& img, uint64_t off, const Layout& l, uint8_t ptype, std::vector<size_t>& leafEntries,
              int depth = 0) {
  // Capping recursion at ten levels keeps a child pointer that leads back up the tree from
  // recursing without end. ASSERT only returns from this call, so the caller's test is marked
  // failed.
  ASSERT_LT(depth, 10);
  // The whole page must lie inside the image before any of its fields are read.
  ASSERT_LE(off + l.page(), img.size());
  PageMeta pm = ReadMeta(img, off, l);
  // Both of the first two trailer bytes must equal the expected page type. Reader passes 0x80 for
  // the tree rooted at bbtRootAt and 0x81 for the one at nbtRootAt.
  ASSERT_EQ(pm.ptype, ptype);
  ASSERT_EQ(img[off + l.trailer() + 1], ptype);
  ASSERT_LE(pm.cEnt * pm.cbEnt, l.meta());
  // cEntMax must equal the number of whole entries that fit before the meta fields. For example,
  // ANSI index entries of 12 bytes give 496 / 12 = 41.
  ASSERT_EQ(pm.cEntMax, l.meta() / pm.cbEnt);
  // Page CRC and signature.
  size_t t = off + l.trailer();
  // The ANSI trailer holds the 32-bit bid at +4 and the CRC at +8. The other formats put the CRC
  // at +4 and the 64-bit bid at +8. The CRC covers every page byte before the trailer.
  uint32_t crc = l.ansi() ? Get32(img, t + 8) : Get32(img, t + 4);
  uint64_t bid = l.ansi() ? Get32(img, t + 4) : Get64(img, t + 8);
  EXPECT_EQ(crc, PstCrc(&img[off], l.trailer()));
  EXPECT_EQ(Get16(img, t + 2), ComputeSig(off, bid));
  for (size_t i = 0; i < pm.cEnt; ++i) {
    size_t e = off + i * pm.cbEnt;
    if (pm.level == 0) {
      leafEntries.push_back(e);
    } else {
      // Index entries are three ids wide: 12 bytes for ANSI and 24 otherwise. The third id is the
      // file offset of the child page.
      ASSERT_EQ(pm.cbEnt, l.ansi() ? 12u : 24u);
      uint64_t child = Id(img, e + 2 * l.id(), l);
      PageMeta cm = ReadMeta(img, child, l);
      // A child page must sit exactly one level below its parent. The key the parent records must
      // also equal the first key stored in that child.
      EXPECT_EQ(cm.level + 1, pm.level);
      // The key is the first key of the child page.
      EXPECT_EQ(Id(img, e, l), Id(img, child, l));
      WalkTree(img, child, l, ptype, leafEntries, depth + 1);
    }
  }
}

// Reader walks the block tree and the node tree from the roots named in the header. It keeps two
// maps: bid to (file offset, stored size), and nid to node entry. Later lookups and block reads
// use only these maps.
struct Reader {
  const Bytes& img;
  Layout l;
  uint8_t crypt;
  std::map<uint64_t, std::pair<uint64_t, uint16_t>> bbt;  // bid -> ib, cb
  std::map<uint64_t, WrittenNode> nbt;

  // The encoding byte is read from the header before either tree is walked, because Block consults
  // it for every data block.
  Reader(const Bytes& i, Format f) : img(i), l{f}, crypt(i[Layout{f}.cryptAt()]) {
    std::vector<size_t> ents;
    WalkTree(img, Id(img, l.bbtRootAt(), l), l, 0x80, ents);
    // Leaf entries hold the bid, then the file offset, then a 16-bit stored size. The key has bit
    // 0 cleared, and Block clears the same bit, so a lookup matches whichever form of the bid is
    // passed.
    for (size_t e : ents) bbt[Id(img, e, l) & ~1ull] = {Id(img, e + l.id(), l), Get16(img, e + 2 * l.id())};
    ents.clear();
    WalkTree(img, Id(img, l.nbtRootAt(), l), l, 0x81, ents);
    for (size_t e : ents) {
      WrittenNode n;
      n.nid = Id(img, e, l);
      n.bidData = Id(img, e + l.id(), l);
      n.bidSub = Id(img, e + 2 * l.id(), l);
      // The parent nid is always 32 bits wide and follows three id-sized fields.
      n.nidParent = Get32(img, e + 3 * l.id());
      nbt[n.nid] = n;
    }
  }

  // Plain bytes of one block: decoded or inflated.
  Bytes Block(uint64_t bid) const {
    // ADD_FAILURE records a missing bid without aborting. The caller gets an empty vector, and the
    // checks that follow fail on it.
    auto it = bbt.find(bid & ~1ull);
    if (it == bbt.end()) {
      ADD_FAILURE() << "bid not in BBT: " << bid;
      return {};
    }
    uint64_t ib = it->second.first;
    uint16_t cb = it->second.second;
    Bytes d(img.begin() + ib, img.begin() + ib + cb);
    // The allocation is the stored size plus the trailer, rounded up to 512 bytes for Unicode4K
    // and to 64 bytes otherwise. For example, Unicode with cb = 100 gives 116, rounded to 128, so
    // the trailer starts at ib + 112.
    size_t alloc = l.k4() ? (cb + 24 + 511) / 512 * 512 : (cb + l.blockTrailer() + 63) / 64 * 64;
    size_t t = ib + alloc - l.blockTrailer();
    if (l.k4()) {
      // In Unicode4K the trailer holds the inflated size at +18. A value different from cb means
      // the stored bytes are zlib data and must be uncompressed. This branch never applies the
      // encoding byte.
      uint16_t inflated = Get16(img, t + 18);
      if (inflated != cb) {
        Bytes out(inflated);
        uLongf n = inflated;
        EXPECT_EQ(uncompress(out.data(), &n, d.data(), cb), Z_OK);
        EXPECT_EQ(n, inflated);
        return out;
      }
      return d;
    }
    // Bids with bit 1 set are the internal blocks that Data and Subs parse, and they are used
    // without decoding. Data blocks are decoded according to the header byte: 1 for permutation,
    // or 2 for the cyclic method keyed by the low 32 bits of the bid.
    if (!(bid & 2)) {
      if (crypt == 1) PermuteDecode(d.data(), d.size());
      if (crypt == 2) CyclicCode(d.data(), d.size(), static_cast<uint32_t>(bid));
    }
    return d;
  }

  // Data tree -> list of data blocks.
  std::vector<Bytes> Data(uint64_t bid) const {
    // A bid without bit 1 is one data block. Otherwise the block starts with 0x01, a 16-bit child
    // count at offset 2 and a 32-bit total size at offset 4, with child bids from offset 8.
    // Recursing on each child handles trees of any depth.
    Bytes b = Block(bid);
    if (!(bid & 2)) return {b};
    std::vector<Bytes> out;
    EXPECT_EQ(b[0], 0x01);
    uint16_t n = Get16(b, 2);
    uint32_t total = Get32(b, 4);
    size_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
      for (auto& c : Data(Id(b, 8 + i * l.id(), l))) {
        sum += c.size();
        out.push_back(std::move(c));
      }
    }
    // The bytes of every leaf gathered below this block must add up to the total it declares.
    EXPECT_EQ(sum, total);
    return out;
  }

  static Bytes Flat(const std::vector<Bytes>& v) {
    Bytes out;
    for (const auto& c : v) out.insert(out.end(), c.begin(), c.end());
    return out;
  }

  // Subnode tree -> nid -> (bidData, bidSub).
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> Subs(uint64_t bid) const {
    std::map<uint32_t, std::pair<uint64_t, uint64_t>> out;
    if (!bid) return out;
    EXPECT_TRUE(bid & 2);
    Bytes b = Block(bid);
    EXPECT_EQ(b[0], 0x02);
    uint16_t n = Get16(b, 2);
    // The entries follow a header of 4 bytes for ANSI or 8 bytes otherwise. Nids are cut to 32
    // bits even where the entry stores 64.
    size_t hdr = l.ansi() ? 4 : 8;
    if (b[1] == 0) {
      for (size_t i = 0; i < n; ++i) {
        size_t e = hdr + i * 3 * l.id();
        out[static_cast<uint32_t>(Id(b, e, l))] = {Id(b, e + l.id(), l), Id(b, e + 2 * l.id(), l)};
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        for (auto& kv : Subs(Id(b, hdr + i * 2 * l.id() + l.id(), l))) out.insert(kv);
      }
    }
    return out;
  }
};

// A heap is the node's data blocks in order. Item splits a hid: bits 0–4 must be zero, bits 5–15
// hold the 1-based item index, and the rest holds the block index. For example, 0x00010040 means
// block 1, item 2.
struct Heap {
  std::vector<Bytes> blocks;
  Bytes Item(uint32_t hid) const {
    size_t bi = hid >> 16, idx = (hid >> 5) & 0x7FF;
    EXPECT_EQ(hid & 0x1F, 0u);
    EXPECT_LT(bi, blocks.size());
    // A block index past the end, or item index 0, yields an empty item instead of reading outside
    // the vector.
    if (bi >= blocks.size() || idx == 0) return {};
    const Bytes& b = blocks[bi];
    // The block's first 16-bit word locates its page map. That map holds the allocation count and
    // then an array of 16-bit offsets starting 4 bytes in. Item idx runs from offset idx−1 to
    // offset idx.
    uint16_t ibHnpm = Get16(b, 0);
    uint16_t cAlloc = Get16(b, ibHnpm);
    EXPECT_LE(idx, cAlloc);
    uint16_t start = Get16(b, ibHnpm + 4 + 2 * (idx - 1)), end = Get16(b, ibHnpm + 4 + 2 * idx);
    return Bytes(b.begin() + start, b.begin() + end);
  }
  // Both values come from the first block: the client signature byte at 3 and the 32-bit user root
  // hid at 4.
  uint8_t ClientSig() const { return blocks[0][3]; }
  uint32_t UserRoot() const { return Get32(blocks[0], 4); }
};

// BTH records (key bytes + data bytes) in order.
std::vector<Bytes> BthRecords(const Heap& h, uint32_t hidHeader, size_t* cbKeyOut = nullptr,
                              size_t* cbEntOut = nullptr) {
  // The 8-byte header item starts with 0xB5, followed by the key size, the data size, the number
  // of index levels and a 32-bit root hid. A zero root means an empty tree and yields no records.
  Bytes hdr = h.Item(hidHeader);
  EXPECT_EQ(hdr.size(), 8u);
  EXPECT_EQ(hdr[0], 0xB5);
  size_t cbKey = hdr[1], cbEnt = hdr[2], levels = hdr[3];
  if (cbKeyOut) *cbKeyOut = cbKey;
  if (cbEntOut) *cbEntOut = cbEnt;
  std::vector<Bytes> out;
  // std::function lets the lambda call itself. Index levels hold records of a key plus a 4-byte
  // child hid. Level 0 holds key-plus-data records, which are collected in stored order.
  std::function<void(uint32_t, size_t)> walk = [&](uint32_t hid, size_t lvl) {
    Bytes item = h.Item(hid);
    size_t rec = lvl ? cbKey + 4 : cbKey + cbEnt;
    EXPECT_EQ(item.size() % rec, 0u);
    for (size_t off = 0; off + rec <= item.size(); off += rec) {
      if (lvl)
        walk(Get32(item, off + cbKey), lvl - 1);
      else
        out.emplace_back(item.begin() + off, item.begin() + off + rec);
    }
  };
  uint32_t root = Get32(hdr, 4);
  if (root) walk(root, levels);
  return out;
}

struct Node {
  std::vector<Bytes> data;
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> subs;
};

Node ReadNode(const Reader& r, uint64_t bidData, uint64_t bidSub) { return {r.Data(bidData), r.Subs(bidSub)}; }

// PC: id -> (type, value bytes).
std::map<uint16_t, std::pair<uint16_t, Bytes>> ReadPc(const Reader& r, const Node& n) {
  // The node's data must be a heap whose first block has 0xEC at byte 2 and client signature 0xBC.
  // Its user root names a BTH with 2-byte keys and 6-byte data.
  Heap h{n.data};
  EXPECT_EQ(h.blocks[0][2], 0xEC);
  EXPECT_EQ(h.ClientSig(), 0xBC);
  std::map<uint16_t, std::pair<uint16_t, Bytes>> out;
  size_t cbKey = 0, cbEnt = 0;
  auto recs = BthRecords(h, h.UserRoot(), &cbKey, &cbEnt);
  EXPECT_EQ(cbKey, 2u);
  EXPECT_EQ(cbEnt, 6u);
  for (const auto& rec : recs) {
    // Each record holds a 2-byte property id, a 2-byte type and a 4-byte field. That field is
    // either the value itself or a reference to where the value lives.
    uint16_t id = Get16(rec, 0), type = Get16(rec, 2);
    uint32_t hnid = Get32(rec, 4);
    Bytes v;
    // Long, boolean and short values are stored inline, so v is the raw 4-byte field and callers
    // read what they need from it.
    if (type == pt::kLong || type == pt::kBoolean || type == pt::kShort) {
      v = Bytes(rec.begin() + 4, rec.end());
    } else if ((hnid & 0x1F) == 0) {
      v = h.Item(hnid);
    } else {
      auto it = n.subs.find(hnid);
      EXPECT_NE(it, n.subs.end());
      if (it != n.subs.end()) v = Reader::Flat(r.Data(it->second.first));
    }
    // A repeated property id keeps the last record read.
    out[id] = {type, v};
  }
  return out;
}

// cols maps a column tag to the cell's byte offset within a row and its bit in the cell-existence
// bitmap. The heap is kept so tests can resolve hids found in cells later.
struct Table {
  std::vector<uint32_t> rowIds;
  std::map<uint32_t, std::pair<uint16_t, uint8_t>> cols;  // tag -> ib, iBit
  std::vector<Bytes> rows;
  Heap heap;
};

// The info item starts with 0x7C and the column count. It holds the row size at 8, the row-index
// hid at 10 and the row-matrix reference at 14. Column descriptors follow at 22, 8 bytes each: the
// tag, then the offset at +4 and the bit index at +7.
Table ReadTc(const Reader& r, const Node& n, Format f) {
  Table t;
  t.heap = Heap{n.data};
  EXPECT_EQ(t.heap.blocks[0][2], 0xEC);
  EXPECT_EQ(t.heap.ClientSig(), 0x7C);
  Bytes info = t.heap.Item(t.heap.UserRoot());
  EXPECT_EQ(info[0], 0x7C);
  size_t cCols = info[1];
  uint16_t rowSize = Get16(info, 8);
  uint32_t hidRowIndex = Get32(info, 10), hnidRows = Get32(info, 14);
  for (size_t i = 0; i < cCols; ++i) {
    size_t o = 22 + 8 * i;
    t.cols[Get32(info, o)] = {Get16(info, o + 4), info[o + 7]};
  }
  size_t cbEnt = 0;
  auto idx = BthRecords(t.heap, hidRowIndex, nullptr, &cbEnt);
  // Row-index records carry 2-byte data for ANSI and 4-byte data otherwise, so the check depends
  // on the format passed in.
  EXPECT_EQ(cbEnt, f == Format::Ansi ? 2u : 4u);
  std::vector<Bytes> blocks;
  // The row matrix is either one heap item (low 5 bits clear) or a subnode whose data tree may
  // span several blocks. A zero reference leaves the table with no rows.
  if (hnidRows && (hnidRows & 0x1F) == 0) {
    blocks.push_back(t.heap.Item(hnidRows));
  } else if (hnidRows) {
    auto it = n.subs.find(hnidRows);
    EXPECT_NE(it, n.subs.end());
    if (it != n.subs.end()) blocks = r.Data(it->second.first);
  }
  // Rows are cut from each block separately. A tail shorter than rowSize at the end of a block is
  // dropped, so rows never straddle a block boundary.
  for (const auto& b : blocks)
    for (size_t off = 0; off + rowSize <= b.size(); off += rowSize)
      t.rows.emplace_back(b.begin() + off, b.begin() + off + rowSize);
  // The number of rows must match the row index. Each row id is then the row's first 32 bits.
  EXPECT_EQ(t.rows.size(), idx.size());
  for (const auto& row : t.rows) t.rowIds.push_back(Get32(row, 0));
  return t;
}

// ---------------------------------------------------------------------------
// Fixtures

struct Combo {
  Format f;
  Crypt c;
  const char* name;
};
// The seven format and encoding combinations. Unicode4K appears only without encoding, matching
// the reader, which never decodes Unicode4K blocks.
const Combo kCombos[] = {
    {Format::Ansi, Crypt::None, "ansi-none"},
    {Format::Ansi, Crypt::Permute, "ansi-permute"},
    {Format::Ansi, Crypt::Cyclic, "ansi-cyclic"},
    {Format::Unicode, Crypt::None, "unicode-none"},
    {Format::Unicode, Crypt::Permute, "unicode-permute"},
    {Format::Unicode, Crypt::Cyclic, "unicode-cyclic"},
    {Format::Unicode4K, Crypt::None, "unicode4k"},
};

// A linear congruential sequence that keeps bits 16–23 of each state. The same length and seed
// always give the same bytes, so a test can regenerate an expected attachment instead of storing
// it.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// Each message gets a subject, a time, a body and one recipient. An attachment is added only when
// attachBytes is non-zero, filled with Pattern seed 7.
Message MakeMessage(const std::string& subject, size_t attachBytes = 0) {
  Message m;
  m.props.push_back(PropString(0x0037, subject));
  m.props.push_back(PropTime(0x0E06, 0x01D9000000000000ull));
  m.props.push_back(PropString(0x1000, "Body of " + subject));
  Recipient rc;
  rc.props = {PropInt32(0x0C15, 1), PropString(0x3001, "Bob"), PropString(0x3003, "bob@example.com")};
  m.recipients.push_back(rc);
  if (attachBytes) {
    Attachment a;
    a.props = {PropInt32(0x3705, 1), PropString(0x3707, "data.bin"), PropBinary(0x3701, Pattern(attachBytes, 7))};
    m.attachments.push_back(std::move(a));
  }
  return m;
}

// Builds Inbox with two messages, the second carrying a 20000-byte attachment, and a subfolder Sub
// with one message. It also adds Deleted Items with a fixed nid. The other folders and messages
// have nid 0 here, and Build assigns them.
void Populate(PstBuilder& b) {
  Folder inbox;
  inbox.name = "Inbox";
  inbox.messages.push_back(MakeMessage("first"));
  inbox.messages.push_back(MakeMessage("second", 20000));
  Folder sub;
  sub.name = "Sub";
  sub.messages.push_back(MakeMessage("third"));
  inbox.subfolders.push_back(std::move(sub));
  b.Root().subfolders.push_back(std::move(inbox));
  Folder deleted;
  deleted.nid = kNidDeletedItems;
  deleted.name = "Deleted Items";
  b.Root().subfolders.push_back(std::move(deleted));
}

Options Opt(const Combo& c) {
  Options o;
  o.format = c.f;
  o.crypt = c.c;
  return o;
}

// ---------------------------------------------------------------------------
// Structural checks for every format x encoding.

TEST(BuiltImage, HeaderFields) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    Layout l{c.f};
    // Requiring more than 0x6000 bytes ensures the header and the pages at 0x4400 onward exist
    // before fixed offsets are read.
    ASSERT_GT(img.size(), 0x6000u);
    EXPECT_EQ(std::memcmp(img.data(), "!BDN", 4), 0);
    EXPECT_EQ(img[8], 'S');
    EXPECT_EQ(img[9], 'M');
    // The 16-bit version word differs by format: 14 for ANSI, 23 for Unicode and 36 for Unicode4K.
    EXPECT_EQ(Get16(img, 10), c.f == Format::Ansi ? 14 : (c.f == Format::Unicode ? 23 : 36));
    EXPECT_EQ(img[l.cryptAt()], static_cast<uint8_t>(c.c));
    EXPECT_EQ(img[l.cryptAt() - 1], 0x80);  // bSentinel
    // The header CRC at offset 4 covers the 471 bytes from offset 8. Non-ANSI headers also carry a
    // second CRC at 524 over 516 bytes.
    EXPECT_EQ(Get32(img, 4), PstCrc(&img[8], 471));
    if (!l.ansi()) {
      EXPECT_EQ(Get32(img, 524), PstCrc(&img[8], 516));
    }
    EXPECT_EQ(Id(img, l.nbtRootAt(), l), b.NodeBTreeRootOffset());
    EXPECT_EQ(Id(img, l.bbtRootAt(), l), b.BlockBTreeRootOffset());
    // ibFileEof, ibAMapLast and fAMapValid.
    size_t root = l.ansi() ? 164 : 180;
    EXPECT_EQ(Id(img, root + 4, l), img.size());
    EXPECT_EQ(Id(img, root + 4 + l.id(), l), b.AMapOffsets().back());
    EXPECT_EQ(img[root + 4 + 8 * l.id()], 0x02);
    // Next BID counters lie beyond every BID used.
    uint64_t bidNextB = l.ansi() ? Get32(img, 24) : Get64(img, 516);
    for (const auto& blk : b.Blocks()) EXPECT_LT(blk.bid, bidNextB);
  }
}

TEST(BuiltImage, MapAndFirstPageSignatures) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    // In Unicode4K the first map page at 0x4400 spans 4096 bytes, so the first tree page sits at
    // 0x5400, with no 0x8383 page in between.
    if (c.f == Format::Unicode4K) {
      EXPECT_EQ(Get16(img, 0x4400 + 4072), 0x8484);
      uint16_t first = Get16(img, 0x5400 + 4072);
      EXPECT_TRUE(first == 0x8080 || first == 0x8181) << std::hex << first;
      continue;
    }
    // In 512-byte formats the pages at 0x4400 and 0x4600 carry 0x8484 and 0x8383. The first tree
    // page at 0x4800 may belong to either tree.
    size_t t = c.f == Format::Ansi ? 500 : 496;
    EXPECT_EQ(Get16(img, 0x4400 + t), 0x8484);
    EXPECT_EQ(Get16(img, 0x4600 + t), 0x8383);
    uint16_t first = Get16(img, 0x4800 + t);
    EXPECT_TRUE(first == 0x8080 || first == 0x8181) << std::hex << first;
    // Map pages carry their own offset as BID.
    uint64_t bid = c.f == Format::Ansi ? Get32(img, 0x4400 + t + 4) : Get64(img, 0x4400 + t + 8);
    EXPECT_EQ(bid, 0x4400u);
  }
}

TEST(BuiltImage, BlocksAndTrailers) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    Layout l{c.f};
    ASSERT_FALSE(b.Blocks().empty());
    bool sawCompressed = false;
    for (const auto& blk : b.Blocks()) {
      SCOPED_TRACE(blk.bid);
      // Every bid must be even and every block offset aligned to 512 bytes for Unicode4K or 64
      // bytes otherwise, the same rounding Reader::Block assumes.
      EXPECT_EQ(blk.bid & 1, 0u);
      EXPECT_EQ(blk.ib % (l.k4() ? 512 : 64), 0u);
      ASSERT_LE(blk.ib + blk.allocSize, img.size());
      ASSERT_GE(blk.allocSize, blk.cb + l.blockTrailer());
      // The trailer closes the allocation. It holds the stored size, a signature derived from the
      // offset and the bid, and then the bid and a CRC over the stored bytes (compressed ones,
      // where used).
      size_t t = blk.ib + blk.allocSize - l.blockTrailer();
      EXPECT_EQ(Get16(img, t), blk.cb);
      EXPECT_EQ(Get16(img, t + 2), ComputeSig(blk.ib, blk.bid));
      uint64_t bid = l.ansi() ? Get32(img, t + 4) : Get64(img, t + 8);
      uint32_t crc = l.ansi() ? Get32(img, t + 8) : Get32(img, t + 4);
      EXPECT_EQ(bid, blk.bid);
      EXPECT_EQ(crc, PstCrc(&img[blk.ib], blk.cb));
      // Unicode4K trailers hold a zero word at +16 and the inflated size at +18. With this data at
      // least one block must come out compressed, and it must inflate to exactly that size.
      if (l.k4()) {
        EXPECT_EQ(Get16(img, t + 18), blk.inflatedSize);
        EXPECT_EQ(Get16(img, t + 16), 0);
        if (blk.cb != blk.inflatedSize) {
          sawCompressed = true;
          Bytes out(blk.inflatedSize);
          uLongf n = blk.inflatedSize;
          ASSERT_EQ(uncompress(out.data(), &n, &img[blk.ib], blk.cb), Z_OK);
          EXPECT_EQ(n, blk.inflatedSize);
        }
      } else {
        EXPECT_EQ(blk.cb, blk.inflatedSize);
      }
      // Blocks never overlap the allocation map pages.
      for (uint64_t a : b.AMapOffsets()) EXPECT_TRUE(blk.ib >= a + b.PageSize(c.f) || blk.ib + blk.allocSize <= a);
    }
    if (l.k4()) {
      EXPECT_TRUE(sawCompressed);
    }
  }
}

TEST(BuiltImage, TreesMatchReportedEntries) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    Reader r(img, c.f);
    // The reader's counts must equal the builder's lists exactly, so the trees hold no extra
    // entries and lose none.
    ASSERT_EQ(r.nbt.size(), b.Nodes().size());
    for (const auto& n : b.Nodes()) {
      auto it = r.nbt.find(n.nid);
      ASSERT_NE(it, r.nbt.end()) << n.nid;
      EXPECT_EQ(it->second.bidData, n.bidData);
      EXPECT_EQ(it->second.bidSub, n.bidSub);
      EXPECT_EQ(it->second.nidParent, n.nidParent);
    }
    ASSERT_EQ(r.bbt.size(), b.Blocks().size());
    for (const auto& blk : b.Blocks()) {
      auto it = r.bbt.find(blk.bid);
      ASSERT_NE(it, r.bbt.end());
      EXPECT_EQ(it->second.first, blk.ib);
      EXPECT_EQ(it->second.second, blk.cb);
    }
    // Leaf entries are in ascending key order.
    for (size_t i = 1; i < b.Nodes().size(); ++i) EXPECT_LT(b.Nodes()[i - 1].nid, b.Nodes()[i].nid);
    for (size_t i = 1; i < b.Blocks().size(); ++i) EXPECT_LT(b.Blocks()[i - 1].bid, b.Blocks()[i].bid);
  }
}

TEST(BuiltImage, EveryNodeDecodesToAHeap) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    Reader r(img, c.f);
    // Every node Populate produces must start with a heap block of at least 12 bytes, with 0xEC at
    // byte 2.
    for (const auto& n : b.Nodes()) {
      SCOPED_TRACE(n.nid);
      auto data = r.Data(n.bidData);
      ASSERT_FALSE(data.empty());
      ASSERT_GE(data[0].size(), 12u);
      EXPECT_EQ(data[0][2], 0xEC);
    }
  }
}

TEST(BuiltImage, AllocationMapMarksUsedSpace) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    Layout l{c.f};
    // Each bitmap bit covers 64 bytes, or 512 bytes in Unicode4K. One map page governs bitmap
    // bytes × 8 × unit: 496 × 8 × 64 = 253952 bytes in the 512-byte formats.
    uint64_t unit = l.k4() ? 512 : 64;
    uint64_t span = (l.k4() ? 4072 : 496) * 8 * unit;
    size_t bitsOff = l.ansi() ? 4 : 0;
    // isSet finds the map page at the start of the span holding off and tests its bit most
    // significant first. ANSI bitmaps start 4 bytes into the page. For example, off 0x4800 lies in
    // the first span, giving bit 16, so byte 2 with mask 0x80.
    auto isSet = [&](uint64_t off) {
      uint64_t a = 0x4400 + (off - 0x4400) / span * span;
      uint64_t bit = (off - a) / unit;
      return (img[a + bitsOff + bit / 8] & (0x80 >> (bit % 8))) != 0;
    };
    std::set<uint64_t> usedUnits;
    auto mark = [&](uint64_t off, uint64_t len) {
      for (uint64_t o = off; o < off + len; o += unit) usedUnits.insert(o);
    };
    // Blocks, tree pages, map pages and 512-byte pages from PMapOffsets all count as used. Every
    // unit from 0x4400 to the end must have its bit match that set.
    for (const auto& blk : b.Blocks()) mark(blk.ib, blk.allocSize);
    for (uint64_t p : b.BTreePageOffsets()) mark(p, b.PageSize(c.f));
    for (uint64_t a : b.AMapOffsets()) mark(a, b.PageSize(c.f));
    for (uint64_t p : b.PMapOffsets()) mark(p, 512);
    uint64_t freeBytes = 0;
    for (uint64_t o = 0x4400; o + unit <= img.size(); o += unit) {
      bool used = usedUnits.count(o) != 0;
      EXPECT_EQ(isSet(o), used) << std::hex << o;
      if (!used) freeBytes += unit;
    }
    // The free byte count at root + 4 + 2 ids must equal the total of units that are not marked
    // used.
    EXPECT_EQ(Id(img, (l.ansi() ? 164 : 180) + 4 + 2 * l.id(), l), freeBytes);
  }
}

TEST(BuiltImage, MultiLevelTrees) {
  struct Case {
    Format f;
    unsigned leaf, index;
  };
  // Small leaf and index limits force trees of several levels for each format. An index limit of 2
  // must give the node tree at least three levels, and the last case sets only the leaf limit.
  const Case cases[] = {
      {Format::Ansi, 3, 2}, {Format::Unicode, 3, 2}, {Format::Unicode4K, 4, 3}, {Format::Unicode, 5, 0}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(static_cast<int>(cs.f));
    SCOPED_TRACE(cs.leaf);
    Options o;
    o.format = cs.f;
    o.maxEntriesPerLeaf = cs.leaf;
    o.maxEntriesPerIndex = cs.index;
    PstBuilder b(o);
    Populate(b);
    Bytes img = b.Build();
    EXPECT_GE(b.NbtLevels(), 2u);
    EXPECT_GE(b.BbtLevels(), 2u);
    if (cs.index == 2) {
      EXPECT_GE(b.NbtLevels(), 3u);
    }
    Reader r(img, cs.f);
    EXPECT_EQ(r.nbt.size(), b.Nodes().size());
    EXPECT_EQ(r.bbt.size(), b.Blocks().size());
    for (uint64_t p : b.BTreePageOffsets()) {
      PageMeta pm = ReadMeta(img, p, Layout{cs.f});
      if (pm.level == 0) {
        // Leaf pages may never hold more entries than the configured limit. Index pages are not
        // checked here.
        EXPECT_LE(pm.cEnt, cs.leaf);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Content read back through the test-local reader.

std::string Utf8FromValue(const Bytes& v, uint16_t type) {
  // String8 bytes are taken as they are. For other types the first byte of each two-byte unit is
  // kept, which reads only ASCII text correctly, as all the test strings are.
  if (type == pt::kString8) return std::string(v.begin(), v.end());
  std::string out;
  for (size_t i = 0; i + 1 < v.size(); i += 2) out.push_back(static_cast<char>(v[i]));  // ASCII test data
  return out;
}

TEST(Content, StoreFolderAndMessageProperties) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder b(Opt(c));
    Populate(b);
    Bytes img = b.Build();
    Reader r(img, c.f);
    uint16_t strType = c.f == Format::Ansi ? pt::kString8 : pt::kUnicode;

    const auto& storeNbt = r.nbt.at(kNidMessageStore);
    auto store = ReadPc(r, ReadNode(r, storeNbt.bidData, storeNbt.bidSub));
    // The store's 0x35E0 and 0x35E3 values are 24 bytes long with a nid in their last four bytes
    // (offset 20). These must name the IPM subtree and Deleted Items.
    EXPECT_EQ(store.at(0x0FF9).second.size(), 16u);
    EXPECT_EQ(store.at(0x3001).first, strType);
    EXPECT_EQ(Utf8FromValue(store.at(0x3001).second, strType), "Test Store");
    Bytes ipmEid = store.at(0x35E0).second;
    ASSERT_EQ(ipmEid.size(), 24u);
    EXPECT_EQ(Get32(ipmEid, 20), kNidIpmSubtree);
    EXPECT_EQ(Get32(store.at(0x35E3).second, 20), kNidDeletedItems);

    // The root folder names itself as parent, and the IPM subtree hangs directly below it.
    EXPECT_EQ(r.nbt.at(kNidRootFolder).nidParent, kNidRootFolder);
    EXPECT_EQ(r.nbt.at(kNidIpmSubtree).nidParent, kNidRootFolder);
    for (uint32_t nid : {0x12Du, 0x12Eu, 0x12Fu, 0x61u, kNidDeletedItems}) EXPECT_TRUE(r.nbt.count(nid)) << nid;

    // Inbox and its tables.
    const Folder& inbox = b.Root().subfolders[0];
    // Populate left this nid at 0, so a non-zero value shows Build wrote the assigned nid back
    // into the folder.
    ASSERT_NE(inbox.nid, 0u);
    EXPECT_EQ(inbox.nid & 0x1F, kNidTypeNormalFolder);
    const auto& fn = r.nbt.at(inbox.nid);
    EXPECT_EQ(fn.nidParent, kNidIpmSubtree);
    auto fpc = ReadPc(r, ReadNode(r, fn.bidData, fn.bidSub));
    EXPECT_EQ(Utf8FromValue(fpc.at(0x3001).second, strType), "Inbox");
    EXPECT_EQ(Get32(fpc.at(0x3602).second, 0), 2u);
    EXPECT_EQ(fpc.at(0x360A).second[0], 1);

    // Clearing the low 5 type bits and OR-ing in a table type gives the nid of each table that
    // belongs to the folder.
    uint32_t base = inbox.nid & ~0x1Fu;
    const auto& cn = r.nbt.at(base | kNidTypeContentsTable);
    Table ct = ReadTc(r, ReadNode(r, cn.bidData, cn.bidSub), c.f);
    ASSERT_EQ(ct.rowIds.size(), 2u);
    EXPECT_EQ(ct.rowIds[0], inbox.messages[0].nid);
    EXPECT_EQ(ct.rowIds[1], inbox.messages[1].nid);
    const auto& hn = r.nbt.at(base | kNidTypeHierarchyTable);
    Table ht = ReadTc(r, ReadNode(r, hn.bidData, hn.bidSub), c.f);
    ASSERT_EQ(ht.rowIds.size(), 1u);
    EXPECT_EQ(ht.rowIds[0], inbox.subfolders[0].nid);
    EXPECT_TRUE(r.nbt.count(base | kNidTypeAssocContentsTable));
    // The subject cell of row 0.
    uint32_t subjTag = (0x0037u << 16) | strType;
    ASSERT_TRUE(ct.cols.count(subjTag));
    uint32_t hid = Get32(ct.rows[0], ct.cols[subjTag].first);
    EXPECT_EQ(Utf8FromValue(ct.heap.Item(hid), strType), "first");
    // Cell existence bits: the flags cell is present (builder default "read"),
    // the sender-name cell was never given.
    size_t cebAt = Get16(ct.heap.Item(ct.heap.UserRoot()), 6);
    auto present = [&](const Bytes& row, uint32_t tag) {
      uint8_t bit = ct.cols.at(tag).second;
      return (row[cebAt + bit / 8] & (0x80 >> (bit % 8))) != 0;
    };
    EXPECT_TRUE(present(ct.rows[0], 0x0E070003u));
    EXPECT_EQ(Get32(ct.rows[0], ct.cols.at(0x0E070003u).first), 1u);
    EXPECT_FALSE(present(ct.rows[0], (0x0042u << 16) | strType));
    EXPECT_TRUE(present(ct.rows[0], 0x67F20003u));

    // Messages: parent is the folder; subject; recipients; 20 KB attachment through a data tree.
    const Message& m2 = inbox.messages[1];
    EXPECT_EQ(m2.nid & 0x1F, kNidTypeNormalMessage);
    const auto& mn = r.nbt.at(m2.nid);
    EXPECT_EQ(mn.nidParent, inbox.nid);
    Node msg = ReadNode(r, mn.bidData, mn.bidSub);
    auto mpc = ReadPc(r, msg);
    EXPECT_EQ(Utf8FromValue(mpc.at(0x0037).second, strType), "second");
    // The recipient and attachment tables are subnodes of the message, not nodes of their own in
    // the node tree.
    ASSERT_TRUE(msg.subs.count(kNidRecipientTable));
    ASSERT_TRUE(msg.subs.count(kNidAttachmentTable));
    auto rt = msg.subs.at(kNidRecipientTable);
    EXPECT_EQ(ReadTc(r, ReadNode(r, rt.first, rt.second), c.f).rowIds.size(), 1u);
    auto at = msg.subs.at(kNidAttachmentTable);
    Table atab = ReadTc(r, ReadNode(r, at.first, at.second), c.f);
    ASSERT_EQ(atab.rowIds.size(), 1u);
    // The attachment row's id doubles as the subnode nid of the attachment's own property context.
    ASSERT_TRUE(msg.subs.count(atab.rowIds[0]));
    auto an = msg.subs.at(atab.rowIds[0]);
    EXPECT_EQ(atab.rowIds[0] & 0x1F, kNidTypeAttachment);
    auto apc = ReadPc(r, ReadNode(r, an.first, an.second));
    // The 20000-byte value must come back byte for byte, with Pattern regenerating the expected
    // bytes from seed 7.
    EXPECT_EQ(apc.at(0x3701).second, Pattern(20000, 7));
    EXPECT_EQ(Get32(apc.at(0x3705).second, 0), 1u);
  }
}

TEST(Content, LargeAttachmentAndDeepDataTree) {
  struct Case {
    Format f;
    size_t bytes;
    unsigned maxX;
  };
  // 3 MiB attachments run through every format. The last case limits tree blocks to six entries so
  // 200000 bytes need a second level of internal blocks.
  const Case cases[] = {{Format::Unicode, 3u << 20, 0},
                        {Format::Ansi, 3u << 20, 0},
                        {Format::Unicode4K, 3u << 20, 0},
                        {Format::Unicode, 200000, 6}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(static_cast<int>(cs.f));
    SCOPED_TRACE(cs.bytes);
    Options o;
    o.format = cs.f;
    o.maxXBlockEntries = cs.maxX;
    PstBuilder b(o);
    Folder f;
    f.name = "Big";
    f.messages.push_back(MakeMessage("big", cs.bytes));
    b.Root().subfolders.push_back(std::move(f));
    Bytes img = b.Build();
    Reader r(img, cs.f);
    const Message& m = b.Root().subfolders[0].messages[0];
    const auto& mn = r.nbt.at(m.nid);
    Node msg = ReadNode(r, mn.bidData, mn.bidSub);
    // The test expects the first attachment to get index 0x400 under the attachment type.
    uint32_t attNid = MakeNid(kNidTypeAttachment, 0x400);
    ASSERT_TRUE(msg.subs.count(attNid));
    Node att = ReadNode(r, msg.subs.at(attNid).first, msg.subs.at(attNid).second);
    auto apc = ReadPc(r, att);
    EXPECT_EQ(apc.at(0x3701).second, Pattern(cs.bytes, 7));
    if (cs.maxX) {
      // Value subnode data tree must reach an XXBLOCK (cLevel 2).
      bool sawXX = false;
      for (const auto& kv : att.subs) {
        // Only blocks with bit 1 set are internal. Byte 1 of such a block equal to 2 marks a
        // two-level data tree.
        if (kv.second.first & 2) sawXX |= r.Block(kv.second.first)[1] == 2;
      }
      EXPECT_TRUE(sawXX);
    }
  }
}

TEST(Content, ManyMessagesSpreadTablesOverBlocks) {
  for (Format f : {Format::Ansi, Format::Unicode, Format::Unicode4K}) {
    SCOPED_TRACE(static_cast<int>(f));
    Options o;
    o.format = f;
    // With four subnode entries per block, the six attachments and two tables (eight entries) must
    // spill into an indexed subnode tree.
    o.maxSubnodeEntries = 4;
    PstBuilder b(o);
    Folder big;
    big.name = "Many";
    // 700 subjects of about 60 characters each are enough that the contents table's heap must
    // exceed one block and its rows must move to a subnode.
    for (int i = 0; i < 700; ++i) {
      Message m;
      m.props.push_back(PropString(0x0037, "subject number " + std::to_string(i) + std::string(40, 'x')));
      m.props.push_back(PropInt32(0x0E07, i % 2));  // every other message unread
      big.messages.push_back(std::move(m));
    }
    // A message with many attachments forces an SIBLOCK with maxSubnodeEntries = 4.
    Message withAtt = MakeMessage("attachments");
    for (int i = 0; i < 6; ++i) {
      Attachment a;
      a.props = {PropInt32(0x3705, 1), PropBinary(0x3701, Pattern(100 + i, i))};
      withAtt.attachments.push_back(std::move(a));
    }
    big.messages.push_back(std::move(withAtt));
    b.Root().subfolders.push_back(std::move(big));
    Bytes img = b.Build();
    Reader r(img, f);
    const Folder& fo = b.Root().subfolders[0];
    const auto& fn = r.nbt.at(fo.nid);
    auto fpc = ReadPc(r, ReadNode(r, fn.bidData, fn.bidSub));
    EXPECT_EQ(Get32(fpc.at(0x3602).second, 0), 701u);
    // 0x3602 counts all 701 messages. 0x3603 must be 350, half of the 700 alternating messages.
    EXPECT_EQ(Get32(fpc.at(0x3603).second, 0), 350u);
    const auto& cn = r.nbt.at((fo.nid & ~0x1Fu) | kNidTypeContentsTable);
    Node cnode = ReadNode(r, cn.bidData, cn.bidSub);
    EXPECT_GT(cnode.data.size(), 1u);  // multi-block heap
    EXPECT_FALSE(cnode.subs.empty());  // row matrix in a subnode
    Table ct = ReadTc(r, cnode, f);
    ASSERT_EQ(ct.rowIds.size(), 701u);
    // Rows must appear in the same order as the folder's messages.
    for (size_t i = 0; i < ct.rowIds.size(); ++i) EXPECT_EQ(ct.rowIds[i], fo.messages[i].nid);
    uint16_t strType = f == Format::Ansi ? pt::kString8 : pt::kUnicode;
    uint32_t hid = Get32(ct.rows[650], ct.cols[(0x0037u << 16) | strType].first);
    EXPECT_EQ(Utf8FromValue(ct.heap.Item(hid), strType).substr(0, 18), "subject number 650");

    const auto& mn = r.nbt.at(fo.messages.back().nid);
    Bytes sub = r.Block(mn.bidSub);
    // Byte 1 equal to 1 marks an index-level subnode block, the second case that Reader::Subs
    // handles.
    EXPECT_EQ(sub[1], 1);                     // SIBLOCK
    EXPECT_EQ(r.Subs(mn.bidSub).size(), 8u);  // 6 attachments + 2 tables
  }
}

TEST(Content, EmbeddedMessageAndNamedProperties) {
  for (Format f : {Format::Ansi, Format::Unicode}) {
    SCOPED_TRACE(static_cast<int>(f));
    Options o;
    o.format = f;
    PstBuilder b(o);
    // Named properties receive ids from 0x8000 in the order they are added: the numeric one gets
    // 0x8000 and the string one 0x8001.
    uint16_t numeric = b.AddNamedProperty(kPsPublicStrings, 0x8530u);
    NamedPropGuid custom{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    uint16_t named = b.AddNamedProperty(custom, std::string("X-Custom"));
    EXPECT_EQ(numeric, 0x8000);
    EXPECT_EQ(named, 0x8001);
    Folder fo;
    fo.name = "F";
    Message outer = MakeMessage("outer");
    outer.props.push_back(PropString(named, "custom value"));
    Attachment a;
    a.embedded = std::make_unique<Message>(MakeMessage("inner", 5000));
    outer.attachments.push_back(a);  // copy: exercises the deep copy
    fo.messages.push_back(std::move(outer));
    b.Root().subfolders.push_back(std::move(fo));
    Bytes img = b.Build();
    Reader r(img, f);

    const auto& nm = r.nbt.at(kNidNameToIdMap);
    auto map = ReadPc(r, ReadNode(r, nm.bidData, nm.bidSub));
    EXPECT_EQ(Get32(map.at(0x0001).second, 0), 251u);
    EXPECT_EQ(map.at(0x0002).second, Bytes(custom.bytes.begin(), custom.bytes.end()));
    Bytes entries = map.at(0x0003).second;
    // The 0x0003 stream holds two 8-byte entries. Each has a 32-bit id or string offset, a 16-bit
    // guid index shifted left with a string flag in bit 0, and a 16-bit index from 0x8000.
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(Get32(entries, 0), 0x8530u);
    EXPECT_EQ(Get16(entries, 4), 2 << 1);  // PS_PUBLIC_STRINGS, numeric
    EXPECT_EQ(Get16(entries, 6), 0);
    EXPECT_EQ(Get16(entries, 12), (3 << 1) | 1);  // first stream GUID, string
    EXPECT_EQ(Get16(entries, 14), 1);
    Bytes strings = map.at(0x0004).second;
    // The second entry's first field is an offset into the 0x0004 string stream, where a 32-bit
    // length of 16 precedes the 8 UTF-16 units.
    EXPECT_EQ(Get32(strings, Get32(entries, 8)), 16u);  // "X-Custom" in UTF-16
    size_t bucketProps = 0;
    // The check requires at least one property with an id of 0x1000 or above.
    for (const auto& kv : map) bucketProps += kv.first >= 0x1000 ? 1 : 0;
    EXPECT_GE(bucketProps, 1u);

    const Message& outerMsg = b.Root().subfolders[0].messages[0];
    const auto& mn = r.nbt.at(outerMsg.nid);
    Node msg = ReadNode(r, mn.bidData, mn.bidSub);
    EXPECT_TRUE(ReadPc(r, msg).count(named));
    uint32_t attNid = MakeNid(kNidTypeAttachment, 0x400);
    Node att = ReadNode(r, msg.subs.at(attNid).first, msg.subs.at(attNid).second);
    auto apc = ReadPc(r, att);
    // This attachment's 0x3705 value is 5, where the binary attachments from MakeMessage use 1.
    EXPECT_EQ(Get32(apc.at(0x3705).second, 0), 5u);
    ASSERT_EQ(apc.at(0x3701).first, pt::kObject);
    // An object-typed value stores the embedded message's nid in its first 4 bytes. That message
    // lives among the attachment node's subnodes.
    uint32_t innerNid = Get32(apc.at(0x3701).second, 0);
    ASSERT_TRUE(att.subs.count(innerNid));
    Node inner = ReadNode(r, att.subs.at(innerNid).first, att.subs.at(innerNid).second);
    uint16_t strType = f == Format::Ansi ? pt::kString8 : pt::kUnicode;
    EXPECT_EQ(Utf8FromValue(ReadPc(r, inner).at(0x0037).second, strType), "inner");
    EXPECT_TRUE(inner.subs.count(kNidAttachmentTable));
  }
}

TEST(Content, RawNodeFixture) {
  Options o;
  PstBuilder b(o);
  Bytes junk = Pattern(10000, 3);
  // AddRawNode stores the given data and subnode bytes as they are. The reader is told Unicode, so
  // this relies on the default format being Unicode.
  b.AddRawNode(MakeNid(kNidTypeNormalMessage, 0x20000), 0x8022, junk, {{0x1F, Bytes{1, 2, 3}}});
  Bytes img = b.Build();
  Reader r(img, Format::Unicode);
  const auto& n = r.nbt.at(MakeNid(kNidTypeNormalMessage, 0x20000));
  EXPECT_EQ(n.nidParent, 0x8022u);
  EXPECT_EQ(Reader::Flat(r.Data(n.bidData)), junk);
  auto subs = r.Subs(n.bidSub);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(Reader::Flat(r.Data(subs.at(0x1F).first)), (Bytes{1, 2, 3}));
}

TEST(Builder, Deterministic) {
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.name);
    PstBuilder a(Opt(c)), b(Opt(c));
    Populate(a);
    Populate(b);
    Bytes first = a.Build();
    EXPECT_EQ(first, b.Build());
    // The same builder rebuilt after nids have been assigned must give identical bytes, so Build
    // must not depend on state left from an earlier call.
    EXPECT_EQ(first, a.Build());  // rebuilding with the now-assigned NIDs
  }
}

TEST(Builder, ExplicitNidsAreKeptAndSkipped) {
  PstBuilder b;
  Folder x;
  x.name = "auto";
  Folder y;
  y.name = "explicit";
  // An explicit nid must survive Build unchanged. The automatically assigned nid must differ from
  // it and from the IPM subtree nid.
  y.nid = MakeNid(kNidTypeNormalFolder, 0x402);
  b.Root().subfolders.push_back(x);
  b.Root().subfolders.push_back(y);
  b.Build();
  EXPECT_EQ(b.Root().subfolders[1].nid, MakeNid(kNidTypeNormalFolder, 0x402));
  EXPECT_NE(b.Root().subfolders[0].nid, b.Root().subfolders[1].nid);
  EXPECT_NE(b.Root().subfolders[0].nid, kNidIpmSubtree);
}

TEST(Builder, WriteFileRoundTrip) {
  PstBuilder b;
  Populate(b);
  std::string path = ::testing::TempDir() + "builder_roundtrip.pst";
  ASSERT_TRUE(b.WriteFile(path));
  // The file written must hold exactly the bytes Build returns. The temporary file is removed
  // afterwards.
  EXPECT_EQ(ReadFile(path), b.Build());
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Damage helpers.

TEST(Damage, DisplacePages) {
  PstBuilder b;
  Populate(b);
  const Bytes orig = b.Build();
  // Growth and shrinkage both happen at kDisplaceAt, including the unaligned 7. For n = −64 the 64
  // bytes just before kDisplaceAt go, so everything from kDisplaceAt on lands 64 bytes earlier.
  for (int64_t n : {int64_t{512}, int64_t{7}, int64_t{-512}, int64_t{-64}}) {
    SCOPED_TRACE(n);
    Bytes img = orig;
    ASSERT_TRUE(DisplacePages(img, n));
    EXPECT_EQ(static_cast<int64_t>(img.size()), static_cast<int64_t>(orig.size()) + n);
    // Bytes before the change point stay as they were: kDisplaceAt bytes when growing, or
    // kDisplaceAt + n bytes when shrinking.
    const int64_t kept = n > 0 ? int64_t(kDisplaceAt) : int64_t(kDisplaceAt) + n;
    EXPECT_TRUE(std::equal(orig.begin(), orig.begin() + kept, img.begin()));
    // Whatever sat at an offset now sits n bytes later, the first map page included.
    for (uint64_t probe : {b.NodeBTreeRootOffset(), uint64_t{kDisplaceAt}}) {
      for (size_t k = 0; k < 512; ++k) EXPECT_EQ(img[probe + n + k], orig[probe + k]);
    }
    if (n > 0) {
      // When growing, the n inserted bytes are zero.
      EXPECT_TRUE(
          std::all_of(img.begin() + kDisplaceAt, img.begin() + kDisplaceAt + n, [](uint8_t v) { return v == 0; }));
    }
  }
  Bytes tooFar = orig;
  // Shrinking by kDisplaceAt would reach into the header, so the call is refused and the image
  // keeps its size. The same holds for an image too small to displace.
  EXPECT_FALSE(DisplacePages(tooFar, -int64_t(kDisplaceAt)));  // would cut into the header
  EXPECT_EQ(tooFar.size(), orig.size());
  Bytes tiny(100);
  EXPECT_FALSE(DisplacePages(tiny, 10));
  EXPECT_EQ(tiny.size(), 100u);
}

TEST(Damage, ZeroingAndTruncation) {
  Bytes img(0x5000, 0xAB);
  EXPECT_EQ(ZeroRange(img, 0x100, 0x10), 0x10u);
  EXPECT_EQ(img[0xFF], 0xAB);
  EXPECT_EQ(img[0x100], 0);
  EXPECT_EQ(img[0x10F], 0);
  EXPECT_EQ(img[0x110], 0xAB);
  // ZeroRange returns how many bytes it cleared, clipped at the image end. 0x4FF0 + 0x100 runs
  // past 0x5000, giving 0x10, and a start past the end clears nothing.
  EXPECT_EQ(ZeroRange(img, 0x4FF0, 0x100), 0x10u);  // clipped at the end
  EXPECT_EQ(ZeroRange(img, 0x6000, 4), 0u);
  EXPECT_EQ(ZeroPage(img, 0x4400), 512u);
  EXPECT_EQ(img[0x43FF], 0xAB);
  EXPECT_EQ(img[0x45FF], 0);
  EXPECT_EQ(img[0x4600], 0xAB);
  ZeroHeader(img);
  // ZeroHeader clears exactly the first 564 bytes and nothing after them.
  EXPECT_TRUE(std::all_of(img.begin(), img.begin() + 564, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(img[564], 0xAB);
  Truncate(img, 0x1000);
  EXPECT_EQ(img.size(), 0x1000u);
}

TEST(Damage, DropBlockFromBbt) {
  struct Case {
    Format f;
    unsigned leaf;
  };
  const Case cases[] = {{Format::Ansi, 0}, {Format::Unicode, 0}, {Format::Unicode4K, 0}, {Format::Unicode, 4}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(static_cast<int>(cs.f));
    SCOPED_TRACE(cs.leaf);
    Options o;
    o.format = cs.f;
    o.maxEntriesPerLeaf = cs.leaf;
    PstBuilder b(o);
    Populate(b);
    Bytes img = b.Build();
    const auto& blocks = b.Blocks();
    // Dropping a block from the middle of the list touches an interior leaf. Re-reading the image
    // walks every page again, so the helper must leave page CRCs and signatures consistent.
    uint64_t victim = blocks[blocks.size() / 2].bid;
    ASSERT_TRUE(DropBlockFromBbt(img, victim, cs.f));
    Reader r(img, cs.f);  // also re-checks every page CRC
    EXPECT_EQ(r.bbt.size(), blocks.size() - 1);
    EXPECT_FALSE(r.bbt.count(victim));
    // Dropping the same bid a second time, or a bid that was never present, must report failure.
    EXPECT_FALSE(DropBlockFromBbt(img, victim, cs.f));
    EXPECT_FALSE(DropBlockFromBbt(img, 0xFFFFFFF0ull, cs.f));
  }
}

}  // namespace
}  // namespace pstbuild
