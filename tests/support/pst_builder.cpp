// PST image writer for tests. See pst_builder.h for the layout it produces.
#include "tests/support/pst_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "tests/support/pst_format.h"

namespace pstbuild {

// Build compares each named entry's GUID with kPsMapi and gives a match GUID index 1. That GUID is
// never written to the GUID stream.
const NamedPropGuid kPsMapi = {
    {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Same as kPsMapi, but a match gets GUID index 2 and also stays out of the GUID stream.
const NamedPropGuid kPsPublicStrings = {
    {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---------------------------------------------------------------------------
// Property helpers

namespace {

// Writes the low n bytes of v, least significant first, and drops the higher bits. For example,
// Le(0x1234, 2) gives {0x34, 0x12}, and Le(0x1234, 1) gives {0x34}.
std::vector<uint8_t> Le(uint64_t v, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

// Decodes UTF-8 by its lead byte, then writes UTF-16LE. A lead byte at or above 0xF0 takes three
// continuation bytes, 0xE0 takes two and 0xC0 takes one. Any other byte, including a stray
// continuation byte, becomes one code unit of its own value.
std::vector<uint8_t> Utf16Le(const std::string& s) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t c = static_cast<uint8_t>(s[i]);
    size_t extra = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    }
    ++i;
    // Each continuation byte adds its low six bits. When the string ends inside a sequence, the
    // loop stops there and keeps the bits read so far.
    for (size_t k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
    // A code point above the BMP becomes a surrogate pair. For U+1F600, 0xF600 remains after
    // subtracting 0x10000, which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      Append16(out, static_cast<uint16_t>(0xD800 + (c >> 10)));
      Append16(out, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      Append16(out, static_cast<uint16_t>(c));
    }
  }
  return out;
}

// Every property helper below ends here. The result has adaptToFormat false, no text and an empty
// tree, so it is written exactly as given in every format.
Property PropRaw(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
  Property p;
  p.id = id;
  p.type = type;
  p.value = std::move(bytes);
  return p;
}
// Each typed helper packs its value little-endian at the type's width. BuildPc keeps values of up
// to four bytes of the inline types (short, long, boolean) in the HNID itself. 8-byte values such
// as I8 and SysTime go to the heap.
Property PropInt16(uint16_t id, int16_t v) { return PropRaw(id, pt::kShort, Le(static_cast<uint16_t>(v), 2)); }
Property PropInt32(uint16_t id, int32_t v) { return PropRaw(id, pt::kLong, Le(static_cast<uint32_t>(v), 4)); }
Property PropBool(uint16_t id, bool v) { return PropRaw(id, pt::kBoolean, Le(v ? 1 : 0, 1)); }
Property PropInt64(uint16_t id, int64_t v) { return PropRaw(id, pt::kI8, Le(static_cast<uint64_t>(v), 8)); }
Property PropTime(uint16_t id, uint64_t ft) { return PropRaw(id, pt::kSysTime, Le(ft, 8)); }
// The bytes are taken as given, with no terminator added and no adaptation. The value is
// PT_STRING8 in both formats.
Property PropString8(uint16_t id, const std::string& b) {
  return PropRaw(id, pt::kString8, std::vector<uint8_t>(b.begin(), b.end()));
}
// The UTF-16 units are copied directly with no conversion. Because adaptToFormat stays false, ANSI
// files also keep this as PT_UNICODE.
Property PropUnicode(uint16_t id, const std::u16string& s) {
  std::vector<uint8_t> v;
  for (char16_t c : s) Append16(v, static_cast<uint16_t>(c));
  return PropRaw(id, pt::kUnicode, std::move(v));
}
// The property is stored as UTF-16, but it also keeps the UTF-8 text and the adapt flag. In ANSI
// files, LtpWriter::Adapt turns it into PT_STRING8 made of those UTF-8 bytes.
Property PropString(uint16_t id, const std::string& utf8) {
  Property p = PropRaw(id, pt::kUnicode, Utf16Le(utf8));
  p.adaptToFormat = true;
  p.text = {utf8};
  return p;
}
Property PropBinary(uint16_t id, std::vector<uint8_t> bytes) { return PropRaw(id, pt::kBinary, std::move(bytes)); }
Property PropClsid(uint16_t id, const std::array<uint8_t, 16>& g) {
  return PropRaw(id, pt::kClsid, std::vector<uint8_t>(g.begin(), g.end()));
}

namespace {

// Multi-valued variable-size layout: ulCount, rgulDataOffsets[ulCount], data.
std::vector<uint8_t> MvVariable(const std::vector<std::vector<uint8_t>>& items) {
  // Offsets count from the start of the value. For items of 2 and 1 bytes, the count is 2, the
  // offsets are 12 and 14, and then the three data bytes follow.
  std::vector<uint8_t> out;
  Append32(out, static_cast<uint32_t>(items.size()));
  uint32_t off = static_cast<uint32_t>(4 + 4 * items.size());
  for (const auto& it : items) {
    Append32(out, off);
    off += static_cast<uint32_t>(it.size());
  }
  for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
  return out;
}

}  // namespace

// Each string becomes a UTF-16 item. The UTF-8 list is kept so that Adapt can rebuild the value as
// PT_MV_STRING8 from the raw UTF-8 items in ANSI files.
Property PropMvString(uint16_t id, const std::vector<std::string>& utf8) {
  std::vector<std::vector<uint8_t>> items;
  for (const auto& s : utf8) items.push_back(Utf16Le(s));
  Property p = PropRaw(id, pt::kMvUnicode, MvVariable(items));
  p.adaptToFormat = true;
  p.text = utf8;
  return p;
}

Attachment::Attachment() = default;
Attachment::~Attachment() = default;
Attachment::Attachment(Attachment&&) noexcept = default;
Attachment& Attachment::operator=(Attachment&&) noexcept = default;
// A copy owns a fresh copy of the embedded message, so changing one attachment's nested message
// never changes the other's. A null embedded message stays null.
Attachment::Attachment(const Attachment& o)
    : props(o.props), embedded(o.embedded ? std::make_unique<Message>(*o.embedded) : nullptr) {}
// Copy assignment has the same deep-copy rule. Assigning an attachment to itself leaves it
// unchanged.
Attachment& Attachment::operator=(const Attachment& o) {
  if (this != &o) {
    props = o.props;
    embedded = o.embedded ? std::make_unique<Message>(*o.embedded) : nullptr;
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Geometry

size_t PstBuilder::PageTrailerOffset(Format f) {
  // This offset is also the page's data length. WriteTrailerCommon runs the page CRC over exactly
  // these bytes, and the trailer fills the rest of the 512- or 4096-byte page.
  switch (f) {
    case Format::Ansi: return 500;
    case Format::Unicode: return 496;
    case Format::Unicode4K: return 4072;
  }
  return 496;
}
// Bytes at the end of each block's allocation. AddBlock adds this to the stored size before
// rounding up to the alignment.
size_t PstBuilder::BlockTrailerSize(Format f) {
  switch (f) {
    case Format::Ansi: return 12;
    case Format::Unicode: return 16;
    case Format::Unicode4K: return 24;
  }
  return 16;
}
// The largest payload of one data block: 8180 bytes in ANSI files, 8176 otherwise. Split, the
// heaps and the row-matrix blocks all use it as their chunk size.
size_t PstBuilder::MaxBlockData(Format f) { return f == Format::Ansi ? 8180 : 8176; }

namespace {

// Largest heap allocation; bigger PC values and row matrices go to subnodes.
constexpr size_t kMaxHeapItem = 3580;
// kHnSig goes in byte 2 of every heap's first block, and the client signature goes in byte 3.
// kClientBth heads every BTH header that BuildBth allocates.
constexpr uint8_t kHnSig = 0xEC, kClientPc = 0xBC, kClientTc = 0x7C, kClientBth = 0xB5;

// All size rules that depend on the format are gathered here. idSize, 4 or 8 bytes, decides every
// entry width in the B-tree pages and in the data and subnode blocks.
struct Geometry {
  Format f;
  bool ansi() const { return f == Format::Ansi; }
  bool k4() const { return f == Format::Unicode4K; }
  size_t idSize() const { return ansi() ? 4 : 8; }  // NID/BID/IB width on disk
  size_t pageSize() const { return k4() ? 4096 : 512; }
  // The space before the page metadata: 496, 488 or 4056 bytes. The 4 or 6 metadata bytes that
  // writeTree puts at this offset, plus padding, reach the trailer offset.
  size_t entriesArea() const { return f == Format::Ansi ? 496 : (k4() ? 4056 : 488); }
  // NBT leaf entries are nid, data, sub and a 4-byte parent: 16 bytes in ANSI files and 32
  // otherwise. A Unicode leaf therefore holds 488/32 = 15 entries and an ANSI leaf holds 31.
  size_t nbtEntry() const { return ansi() ? 16 : 32; }
  // BBT leaf entries are bid, ib, cb and cRef. Index entries are key, bid and ib. Both use 12
  // bytes in ANSI files and 24 otherwise.
  size_t bbtEntry() const { return ansi() ? 12 : 24; }
  size_t btEntry() const { return ansi() ? 12 : 24; }
  // Every block allocation is a multiple of this size. For example, 100 stored bytes plus a
  // 12-byte ANSI trailer take 128 bytes.
  size_t blockAlign() const { return k4() ? 512 : 64; }
  size_t maxBlock() const { return PstBuilder::MaxBlockData(f); }
  size_t blockTrailer() const { return PstBuilder::BlockTrailerSize(f); }
  // AMap: bitmap bytes per page and bytes mapped per bit.
  size_t amapBits() const { return k4() ? 4072 : 496; }
  // Each bit covers amapUnit bytes. One 512-byte AMap therefore maps 496*8*64 = 253,952 bytes
  // (0x3E000). A 4K AMap maps 4072*8*512 = 16,678,912 bytes.
  size_t amapUnit() const { return k4() ? 512 : 64; }
  uint64_t amapSpan() const { return static_cast<uint64_t>(amapBits()) * 8 * amapUnit(); }
};

// Node content: a list of data-block payloads (one block each, in order).
using Chunks = std::vector<std::vector<uint8_t>>;

// Empty data still yields one empty chunk, so every node gets a data block. For example, 20,000
// bytes with a limit of 8176 split into 8176, 8176 and 3648.
Chunks Split(const std::vector<uint8_t>& data, size_t max) {
  Chunks out;
  if (data.empty()) {
    out.emplace_back();
    return out;
  }
  for (size_t off = 0; off < data.size(); off += max)
    out.emplace_back(data.begin() + off, data.begin() + std::min(data.size(), off + max));
  return out;
}

// A subnode and its own nested subnodes. When tree.times is nonzero, WriteData writes a repeated
// tree from the first chunk in place of the plain chunks.
struct SubRec {
  uint32_t nid = 0;
  Chunks data;
  std::vector<SubRec> subs;
  RepeatedBlockTree tree;
};

// One top-level node. parent becomes the NBT parent field, and when copyOf is set, data and subs
// stay empty.
struct NodeRec {
  uint32_t nid = 0;
  uint32_t parent = 0;
  uint32_t copyOf = 0;  // a copy names the blocks of this node instead of blocks of its own
  Chunks data;
  std::vector<SubRec> subs;
  RepeatedBlockTree tree;
};

// ---------------------------------------------------------------------------
// Heap-on-node

class Heap {
 public:
  // Block 0 exists from the start, so Finish always writes the HNHDR, even for a heap with no
  // items.
  Heap(uint8_t clientSig, size_t blockCap) : sig_(clientSig), cap_(blockCap) { blocks_.emplace_back(); }

  // A HID holds the block index in bits 16 and up and the 1-based item index from bit 5. For
  // example, the third item in block 1 gets (1<<16)|(3<<5) = 0x10060.
  uint32_t Alloc(const std::vector<uint8_t>& bytes) {
    if (bytes.size() > kMaxHeapItem) throw std::logic_error("heap item too large");
    // A new block opens when the item would push the current block past the cap, or when the block
    // already holds 2047 items, the most an 11-bit index can name.
    if (!Fits(blocks_.back(), blocks_.size() - 1, bytes.size())) blocks_.emplace_back();
    Blk& b = blocks_.back();
    b.items.push_back(bytes);
    b.used += bytes.size();
    uint32_t blockIndex = static_cast<uint32_t>(blocks_.size() - 1);
    uint32_t index = static_cast<uint32_t>(b.items.size());
    return (blockIndex << 16) | (index << 5);
  }

  void SetUserRoot(uint32_t hid) { root_ = hid; }

  // Fill levels are computed for all blocks first, because block 0 and the bitmap blocks record
  // the levels of blocks that come after them.
  Chunks Finish() const {
    Chunks out;
    std::vector<uint8_t> fill(blocks_.size(), 0);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      size_t total = BlockBytes(blocks_[i], i, 0);
      // An overfull block is counted as having zero free bytes, so the unsigned subtraction cannot
      // wrap.
      fill[i] = FillLevel(cap_ > total ? cap_ - total : 0);
    }
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const Blk& b = blocks_[i];
      size_t hdr = HeaderSize(i);
      // The header is first zeroed in place, then filled once the page-map offset is known.
      std::vector<uint8_t> d(hdr, 0);
      std::vector<uint16_t> offs;
      for (const auto& it : b.items) {
        offs.push_back(static_cast<uint16_t>(d.size()));
        d.insert(d.end(), it.begin(), it.end());
      }
      // One offset more than the number of items marks the end of the last item. Each item's size
      // is then the difference between neighbouring offsets.
      offs.push_back(static_cast<uint16_t>(d.size()));
      // The padding puts the page map on a 2-byte boundary.
      if (d.size() % 2) d.push_back(0);
      uint16_t ibHnpm = static_cast<uint16_t>(d.size());
      Append16(d, static_cast<uint16_t>(b.items.size()));  // cAlloc
      Append16(d, 0);                                      // cFree
      for (uint16_t o : offs) Append16(d, o);
      // Every block, header or not, starts with ibHnpm.
      Put16(d, 0, ibHnpm);
      if (i == 0) {
        // HNHDR: ibHnpm, bSig, bClientSig, hidUserRoot, rgbFillLevel (blocks 0..7).
        Put8(d, 2, kHnSig);
        Put8(d, 3, sig_);
        Put32(d, 4, root_);
        // Two fill levels go in each byte, low nibble first. Block 0 uses the low nibble of byte 8
        // and block 1 the high nibble, up to block 7 in byte 11.
        for (size_t k = 0; k < 8 && k < fill.size(); ++k)
          d[8 + k / 2] |= static_cast<uint8_t>(fill[k] << (4 * (k % 2)));
      } else if (IsBitmapBlock(i)) {
        // HNBITMAPHDR: fill levels of the 128 blocks starting here.
        for (size_t k = 0; k < 128 && i + k < fill.size(); ++k)
          d[2 + k / 2] |= static_cast<uint8_t>(fill[i + k] << (4 * (k % 2)));
      }
      out.push_back(std::move(d));
    }
    return out;
  }

 private:
  struct Blk {
    std::vector<std::vector<uint8_t>> items;
    size_t used = 0;
  };
  // Bitmap blocks are blocks 8, 136, 264 and so on, one every 128 blocks after the first eight.
  static bool IsBitmapBlock(size_t i) { return i >= 8 && (i - 8) % 128 == 0; }
  // A bitmap block's 66 bytes are the 2-byte ibHnpm plus 64 bytes of fill levels for 128 blocks.
  static size_t HeaderSize(size_t i) { return i == 0 ? 12 : (IsBitmapBlock(i) ? 66 : 2); }
  // The total is the header, the items, one possible pad byte, cAlloc and cFree (4 bytes) and n+1
  // offsets. A nonzero extraItem adds both its bytes and one more item to the count.
  static size_t BlockBytes(const Blk& b, size_t i, size_t extraItem) {
    size_t n = b.items.size() + (extraItem ? 1 : 0);
    return HeaderSize(i) + b.used + extraItem + 1 + 4 + 2 * (n + 1);
  }
  bool Fits(const Blk& b, size_t i, size_t size) const {
    // A zero-length item is counted as one byte, so that BlockBytes still counts the extra map
    // entry it needs.
    return BlockBytes(b, i, size == 0 ? 1 : size) <= cap_ && b.items.size() < 2047;
  }
  // Lower levels mean more free space. For example, 3000 free bytes give level 1 (at least 2560),
  // and 5 free bytes give 15.
  static uint8_t FillLevel(size_t free) {
    static const size_t kMin[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768, 512, 256, 128, 64, 32, 16, 8};
    for (uint8_t lvl = 0; lvl < 15; ++lvl)
      if (free >= kMin[lvl]) return lvl;
    return 15;
  }

  uint8_t sig_;
  size_t cap_;
  uint32_t root_ = 0;
  std::vector<Blk> blocks_;
};

// BTH over the heap; records must be sorted by key. Returns the BTHHEADER HID.
uint32_t BuildBth(Heap& heap, uint8_t cbKey, uint8_t cbEnt,
                  const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>& recs) {
  // Records must already be sorted. With no records, the header's hidRoot is 0 and its level count
  // is 0.
  uint32_t hidRoot = 0;
  uint8_t levels = 0;
  if (!recs.empty()) {
    // Leaf level.
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> level;  // first key, hid
    // Each leaf item holds as many whole records as fit in one heap item. A PC's 8-byte records
    // give 3580/8 = 447 per leaf item.
    size_t per = kMaxHeapItem / (cbKey + cbEnt);
    for (size_t i = 0; i < recs.size(); i += per) {
      std::vector<uint8_t> item;
      for (size_t k = i; k < std::min(recs.size(), i + per); ++k) {
        item.insert(item.end(), recs[k].first.begin(), recs[k].first.end());
        item.insert(item.end(), recs[k].second.begin(), recs[k].second.end());
      }
      // Each item is kept with its first key, which becomes its key in the index level above.
      level.emplace_back(recs[i].first, heap.Alloc(item));
    }
    // Intermediate levels: key + HID of the lower level.
    while (level.size() > 1) {
      ++levels;
      std::vector<std::pair<std::vector<uint8_t>, uint32_t>> up;
      size_t perIdx = kMaxHeapItem / (cbKey + 4u);
      for (size_t i = 0; i < level.size(); i += perIdx) {
        std::vector<uint8_t> item;
        for (size_t k = i; k < std::min(level.size(), i + perIdx); ++k) {
          item.insert(item.end(), level[k].first.begin(), level[k].first.end());
          Append32(item, level[k].second);
        }
        up.emplace_back(level[i].first, heap.Alloc(item));
      }
      level.swap(up);
    }
    hidRoot = level[0].second;
  }
  // The 8-byte header (signature, cbKey, cbEnt, index level count, root HID) is allocated last.
  // Its HID is what the caller stores as the heap's user root.
  std::vector<uint8_t> hdr;
  hdr.push_back(kClientBth);
  hdr.push_back(cbKey);
  hdr.push_back(cbEnt);
  hdr.push_back(levels);
  Append32(hdr, hidRoot);
  return heap.Alloc(hdr);
}

// Values of these types fit in four bytes and sit in the HNID itself, zero-padded. Every other
// type gets a heap item or a subnode.
bool InlineType(uint16_t type) {
  return type == pt::kShort || type == pt::kLong || type == pt::kFloat || type == pt::kError || type == pt::kBoolean;
}

// Width of a fixed-size cell in a TC row; 4 (an HNID) for variable-size types.
size_t CellWidth(uint16_t type) {
  switch (type) {
    case pt::kBoolean: return 1;
    case pt::kShort: return 2;
    case pt::kLong:
    case pt::kFloat:
    case pt::kError: return 4;
    case pt::kDouble:
    case pt::kCurrency:
    case pt::kAppTime:
    case pt::kI8:
    case pt::kSysTime: return 8;
    default: return 4;
  }
}
// Fixed types are copied straight into a TC row cell. This list also includes 8-byte types, which
// a PC stores on the heap.
bool FixedType(uint16_t type) {
  switch (type) {
    case pt::kBoolean:
    case pt::kShort:
    case pt::kLong:
    case pt::kFloat:
    case pt::kError:
    case pt::kDouble:
    case pt::kCurrency:
    case pt::kAppTime:
    case pt::kI8:
    case pt::kSysTime: return true;
    default: return false;
  }
}

// For example, id 0x3001 with type 0x001F gives 0x3001001F.
uint32_t Tag(const Property& p) { return (static_cast<uint32_t>(p.id) << 16) | p.type; }

// ---------------------------------------------------------------------------
// The LTP writer: turns folders/messages into nodes.

class LtpWriter {
 public:
  // rowMatrixIndex: the subnode NID index of every table's row matrix (0: a fresh one each).
  LtpWriter(Geometry g, uint32_t rowMatrixIndex) : g_(g), rowMatrixIndex_(rowMatrixIndex) {}

  // Only properties with the adapt flag change, and only in ANSI files. The text becomes
  // PT_STRING8 made of the UTF-8 bytes themselves, and a single string keeps its repeated tree.
  Property Adapt(const Property& p) const {
    if (!p.adaptToFormat || !g_.ansi()) return p;
    if (p.type == pt::kUnicode) {
      // A flagged string with no text becomes an empty PT_STRING8.
      const std::string& s = p.text.empty() ? std::string() : p.text[0];
      Property out = PropRaw(p.id, pt::kString8, std::vector<uint8_t>(s.begin(), s.end()));
      out.tree = p.tree;
      return out;
    }
    if (p.type == pt::kMvUnicode) {
      std::vector<std::vector<uint8_t>> items;
      for (const auto& s : p.text) items.emplace_back(s.begin(), s.end());
      return PropRaw(p.id, pt::kMvString8, MvVariable(items));
    }
    return p;
  }

  Property Str(uint16_t id, const std::string& s) const { return Adapt(PropString(id, s)); }
  // The column tags use this type, so string columns match the types Adapt gives the row
  // properties.
  uint16_t StrType() const { return g_.ansi() ? pt::kString8 : pt::kUnicode; }

  // Deduplicates by id (last wins) and sorts by id, as the PC BTH requires.
  std::vector<Property> Normalize(const std::vector<Property>& in) const {
    // Properties are keyed by id alone, so a later property with the same id replaces an earlier
    // one even if its type differs. Adapt runs before storing.
    std::map<uint16_t, Property> m;
    for (const auto& p : in) m[p.id] = Adapt(p);
    std::vector<Property> out;
    for (auto& kv : m) out.push_back(kv.second);
    return out;
  }

  // A value that does not fit a heap item goes into a subnode of the owner.
  uint32_t StoreVariable(Heap& heap, const std::vector<uint8_t>& v, std::vector<SubRec>& subs,
                         const RepeatedBlockTree& tree = {}) {
    // Values up to 3580 bytes with no repeated tree stay on the heap. Larger values, or any value
    // with a repeated tree, go to a subnode whose NID serves as the HNID.
    if (v.size() <= kMaxHeapItem && tree.times == 0) return heap.Alloc(v);
    SubRec s;
    // This writer is shared by every node in one Build, so the counter gives each subnode a
    // distinct LTP index starting at 0x100.
    s.nid = MakeNid(kNidTypeLtp, nextLtpIndex_++);
    s.data = Split(v, g_.maxBlock());
    s.tree = tree;
    subs.push_back(std::move(s));
    return subs.back().nid;
  }

  // Each record is a 2-byte id key plus 6 bytes of type and HNID. For example, PropInt32(0x0E07,
  // 0x11) becomes the key 07 0E and the value 03 00 11 00 00 00.
  Chunks BuildPc(const std::vector<Property>& rawProps, std::vector<SubRec>& subs) {
    std::vector<Property> props = Normalize(rawProps);
    Heap heap(kClientPc, g_.maxBlock());
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> recs;
    for (const auto& p : props) {
      uint32_t hnid = 0;
      if (InlineType(p.type)) {
        for (size_t i = 0; i < 4 && i < p.value.size(); ++i) hnid |= static_cast<uint32_t>(p.value[i]) << (8 * i);
      } else {
        hnid = StoreVariable(heap, p.value, subs, p.tree);
      }
      std::vector<uint8_t> key, val;
      Append16(key, p.id);
      Append16(val, p.type);
      Append32(val, hnid);
      recs.emplace_back(key, val);
    }
    // The heap's user root is the BTH header, which is allocated after all the values and the BTH
    // records.
    heap.SetUserRoot(BuildBth(heap, 2, 6, recs));
    return heap.Finish();
  }

  struct Row {
    uint32_t rowId = 0;
    std::vector<Property> props;
  };

  // Table context with the given columns (besides the LTP row id/version).
  Chunks BuildTc(const std::vector<uint32_t>& columnTags, const std::vector<Row>& rows, std::vector<SubRec>& subs) {
    // ib is the cell offset in a row, cb the cell width and iBit the column's bit in the
    // cell-existence bitmap.
    struct Col {
      uint32_t tag;
      uint16_t ib = 0;
      uint8_t cb = 0;
      uint8_t iBit = 0;
    };
    std::vector<Col> cols;
    // The row id and row version always come first, with iBits 0 and 1.
    cols.push_back({0x67F20003u});  // PidTagLtpRowId
    cols.push_back({0x67F30003u});  // PidTagLtpRowVer
    // The other columns are sorted and deduplicated, so their iBits follow tag order from 2
    // onwards.
    std::vector<uint32_t> rest(columnTags);
    std::sort(rest.begin(), rest.end());
    rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
    for (uint32_t t : rest) cols.push_back({t});
    for (size_t i = 0; i < cols.size(); ++i) {
      cols[i].iBit = static_cast<uint8_t>(i);
      cols[i].cb = static_cast<uint8_t>(CellWidth(static_cast<uint16_t>(cols[i].tag & 0xFFFF)));
    }
    // Row layout: 8- and 4-byte cells, then 2-byte, then 1-byte, then the CEB.
    uint16_t ib = 0;
    // The two LTP columns take offsets 0 and 4.
    for (size_t i = 0; i < cols.size(); ++i)
      if (i < 2) {
        cols[i].ib = ib;
        ib = static_cast<uint16_t>(ib + 4);
      }
    // 8-byte cells come first, then 4-byte cells, each group in tag order. Variable-size types
    // count as 4-byte HNID cells.
    for (int width : {8, 4}) {
      for (size_t i = 2; i < cols.size(); ++i)
        if (cols[i].cb == width) {
          cols[i].ib = ib;
          ib = static_cast<uint16_t>(ib + width);
        }
    }
    uint16_t end4 = ib;
    for (size_t i = 2; i < cols.size(); ++i)
      if (cols[i].cb == 2) {
        cols[i].ib = ib;
        ib = static_cast<uint16_t>(ib + 2);
      }
    uint16_t end2 = ib;
    for (size_t i = 2; i < cols.size(); ++i)
      if (cols[i].cb == 1) {
        cols[i].ib = ib;
        ib = static_cast<uint16_t>(ib + 1);
      }
    uint16_t end1 = ib;
    // The bitmap adds one bit per column, rounded up to whole bytes. With the Unicode contents
    // columns there are 3 eight-byte and 7 four-byte cells after the first 8 bytes, so end4 = 60
    // and 12 columns add 2 bytes, for a row size of 62.
    uint16_t rowSize = static_cast<uint16_t>(end1 + (cols.size() + 7) / 8);

    Heap heap(kClientTc, g_.maxBlock());
    std::vector<std::vector<uint8_t>> matrix;
    for (size_t r = 0; r < rows.size(); ++r) {
      std::vector<uint8_t> row(rowSize, 0);
      std::map<uint32_t, Property> byTag;
      for (const auto& p0 : rows[r].props) {
        Property p = Adapt(p0);
        byTag[Tag(p)] = p;
      }
      // Bits are numbered from the most significant end, so iBit 0 is 0x80 of the first bitmap
      // byte.
      auto setBit = [&](uint8_t bit) { row[end1 + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); };
      Put32(row, cols[0].ib, rows[r].rowId);
      setBit(cols[0].iBit);
      // The row version is the row's 1-based position.
      Put32(row, cols[1].ib, static_cast<uint32_t>(r + 1));
      setBit(cols[1].iBit);
      for (size_t i = 2; i < cols.size(); ++i) {
        // Properties are matched by full tag after Adapt. A row with no property of the column's
        // exact type leaves the cell zero and its bit clear.
        auto it = byTag.find(cols[i].tag);
        if (it == byTag.end()) continue;
        const auto& v = it->second.value;
        uint16_t type = static_cast<uint16_t>(cols[i].tag & 0xFFFF);
        if (FixedType(type)) {
          // At most cb bytes are copied. A shorter value leaves the remaining cell bytes zero.
          for (size_t k = 0; k < cols[i].cb && k < v.size(); ++k) row[cols[i].ib + k] = v[k];
        } else {
          // Variable values go through StoreVariable without a tree, so a large cell becomes a
          // subnode of the table.
          Put32(row, cols[i].ib, StoreVariable(heap, v, subs));
        }
        setBit(cols[i].iBit);
      }
      matrix.push_back(std::move(row));
    }
    // Row index: dwRowID -> dwRowIndex (2 bytes in ANSI files), sorted by row id.
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> idx;
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    for (size_t r = 0; r < rows.size(); ++r) ids.emplace_back(rows[r].rowId, static_cast<uint32_t>(r));
    // The index is sorted by row id, and each entry maps an id to its row position in the matrix.
    std::sort(ids.begin(), ids.end());
    uint8_t cbIdx = g_.ansi() ? 2 : 4;
    for (const auto& kv : ids) {
      std::vector<uint8_t> k, v;
      Append32(k, kv.first);
      if (cbIdx == 2)
        Append16(v, static_cast<uint16_t>(kv.second));
      else
        Append32(v, kv.second);
      idx.emplace_back(k, v);
    }
    uint32_t hidRowIndex = BuildBth(heap, 4, cbIdx, idx);

    uint32_t hnidRows = 0;
    // The matrix stays on the heap while it fits one item. For example, 57 rows of 62 bytes take
    // 3534 bytes, while 58 rows (3596 bytes) go to a subnode.
    size_t total = static_cast<size_t>(rowSize) * matrix.size();
    if (!matrix.empty()) {
      if (total <= kMaxHeapItem) {
        std::vector<uint8_t> flat;
        for (const auto& r : matrix) flat.insert(flat.end(), r.begin(), r.end());
        hnidRows = heap.Alloc(flat);
      } else {
        // Rows never straddle data blocks: every block but the last is filled to the
        // largest block size, its tail after the last whole row unused, as Outlook writes it.
        size_t perBlock = g_.maxBlock() / rowSize;
        SubRec s;
        // When rowMatrixIndex_ is set, every large row matrix in the build takes that one NID
        // index instead of a fresh one.
        s.nid = MakeNid(kNidTypeLtp, rowMatrixIndex_ ? rowMatrixIndex_ : nextLtpIndex_++);
        for (size_t i = 0; i < matrix.size(); i += perBlock) {
          std::vector<uint8_t> chunk;
          for (size_t k = i; k < std::min(matrix.size(), i + perBlock); ++k)
            chunk.insert(chunk.end(), matrix[k].begin(), matrix[k].end());
          // Every block but the last is padded to the full size, so each block starts with a whole
          // row.
          if (i + perBlock < matrix.size()) chunk.resize(g_.maxBlock(), 0);
          s.data.push_back(std::move(chunk));
        }
        subs.push_back(std::move(s));
        hnidRows = subs.back().nid;
      }
    }

    std::vector<Col> sorted = cols;
    // The column descriptors in TCINFO are sorted by tag, while their offsets and iBits keep the
    // row layout computed above.
    std::sort(sorted.begin(), sorted.end(), [](const Col& a, const Col& b) { return a.tag < b.tag; });
    std::vector<uint8_t> info;
    info.push_back(kClientTc);
    info.push_back(static_cast<uint8_t>(cols.size()));
    Append16(info, end4);
    Append16(info, end2);
    Append16(info, end1);
    Append16(info, rowSize);
    Append32(info, hidRowIndex);
    Append32(info, hnidRows);
    Append32(info, 0);  // hidIndex, deprecated
    // Each descriptor takes 8 bytes after a 22-byte header. That allows at most (3580-22)/8 = 444
    // columns before the check below throws.
    for (const auto& c : sorted) {
      Append32(info, c.tag);
      Append16(info, c.ib);
      info.push_back(c.cb);
      info.push_back(c.iBit);
    }
    if (info.size() > kMaxHeapItem) throw std::logic_error("too many TC columns");
    heap.SetUserRoot(heap.Alloc(info));
    return heap.Finish();
  }

  std::vector<uint32_t> HierarchyColumns() const {
    uint32_t s = StrType();
    // The string columns take StrType, so they match what Adapt produces.
    return {(0x3001u << 16) | s, 0x36020003u, 0x36030003u, 0x360A000Bu, (0x3613u << 16) | s};
  }
  std::vector<uint32_t> ContentsColumns() const {
    uint32_t s = StrType();
    return {(0x001Au << 16) | s, (0x0037u << 16) | s, (0x0042u << 16) | s, 0x00170003u, 0x00390040u,
            0x0E060040u,         0x0E070003u,         0x0E080003u,         0x0E170003u, 0x30080040u};
  }
  std::vector<uint32_t> AttachmentColumns() const {
    uint32_t s = StrType();
    return {0x37050003u, (0x3704u << 16) | s, (0x3707u << 16) | s, 0x0E200003u, 0x370B0003u, 0x0E210003u};
  }
  std::vector<uint32_t> RecipientColumns() const {
    uint32_t s = StrType();
    return {0x0C150003u,         (0x3001u << 16) | s, (0x3002u << 16) | s,
            (0x3003u << 16) | s, (0x39FEu << 16) | s, 0x0FFE0003u};
  }

  // The message's properties plus the defaults the builder supplies
  // (PR_MESSAGE_CLASS "IPM.Note", PR_MESSAGE_FLAGS read [+ has-attachment]).
  static std::vector<Property> MessageProps(const Message& m) {
    // Presence is checked by id only, whatever the type. Defaults are added only when missing, and
    // Normalize sorts them into place later.
    std::vector<Property> props = m.props;
    bool hasClass = false, hasFlags = false;
    for (const auto& p : props) {
      hasClass |= p.id == 0x001A;
      hasFlags |= p.id == 0x0E07;
    }
    if (!hasClass) props.insert(props.begin(), PropString(0x001A, "IPM.Note"));
    // The default flags depend only on whether the attachment list is empty.
    if (!hasFlags) props.insert(props.begin(), PropInt32(0x0E07, m.attachments.empty() ? 0x01 : 0x11));
    return props;
  }

  // Message PC plus its subnodes (recipient table, attachment table, attachments).
  void BuildMessage(const Message& m, Chunks& data, std::vector<SubRec>& subs) {
    data = BuildPc(MessageProps(m), subs);
    // With fullHeapBlocks, each heap block but the last is padded to the largest block size. Heap
    // offsets are unchanged because the padding lies after each page map.
    if (m.fullHeapBlocks)
      for (size_t i = 0; i + 1 < data.size(); ++i) data[i].resize(g_.maxBlock(), 0);

    std::vector<Row> rrows;
    for (size_t i = 0; i < m.recipients.size(); ++i) {
      Row r;
      // Recipient row ids are the recipients' positions, starting at 0.
      r.rowId = static_cast<uint32_t>(i);
      r.props = m.recipients[i].props;
      rrows.push_back(std::move(r));
    }
    SubRec rt;
    // Every message gets a recipient table, with zero rows when it has no recipients.
    rt.nid = kNidRecipientTable;
    std::vector<uint32_t> columns = RecipientColumns();
    // With recipientColumnsOfProps, the columns are the recipients' own tags in the order first
    // seen, each with its adapted type, instead of the fixed set.
    if (m.recipientColumnsOfProps) {
      columns.clear();
      for (const Recipient& rc : m.recipients)
        for (const Property& p : rc.props) {
          const uint32_t tag = (uint32_t{p.id} << 16) | Adapt(p).type;
          if (std::find(columns.begin(), columns.end(), tag) == columns.end()) columns.push_back(tag);
        }
    }
    rt.data = BuildTc(columns, rrows, rt.subs);
    subs.push_back(std::move(rt));
    // Each extra value becomes a subnode with a fresh LTP NID. No property of the message refers
    // to it.
    for (const std::vector<uint8_t>& value : m.unnamedSubnodes) {
      SubRec s;
      s.nid = MakeNid(kNidTypeLtp, nextLtpIndex_++);
      s.data = Split(value, g_.maxBlock());
      subs.push_back(std::move(s));
    }

    // An attachment table exists only when there are attachments or emptyAttachmentTable is set.
    if (m.attachments.empty() && !m.emptyAttachmentTable) return;
    std::vector<Row> arows;
    for (size_t i = 0; i < m.attachments.size(); ++i) {
      const Attachment& a = m.attachments[i];
      SubRec as;
      // Attachment NIDs use index 0x400+i within each message, so a nested message reuses the same
      // indexes inside its own subnode tree.
      as.nid = MakeNid(kNidTypeAttachment, 0x400 + static_cast<uint32_t>(i));
      std::vector<Property> ap = a.props;
      bool hasMethod = false;
      for (const auto& p : ap) hasMethod |= p.id == 0x3705;
      if (a.embedded) {
        SubRec em;
        em.nid = MakeNid(kNidTypeNormalMessage, 0x400 + static_cast<uint32_t>(i));
        // Embedded messages are built recursively, and their subnodes go under the attachment's
        // subnode tree.
        BuildMessage(*a.embedded, em.data, em.subs);
        uint32_t size = 0;
        // The size given in the object value is the total byte count of the embedded message's PC
        // chunks.
        for (const auto& c : em.data) size += static_cast<uint32_t>(c.size());
        std::vector<uint8_t> obj;
        Append32(obj, em.nid);
        Append32(obj, size);
        // The object value is 8 bytes: the embedded NID, then that size.
        ap.push_back(PropRaw(0x3701, pt::kObject, obj));
        if (!hasMethod) ap.push_back(PropInt32(0x3705, 5));
        as.subs.push_back(std::move(em));
      }
      // The PC is built after the object and method properties are added, so both the PC and the
      // table row carry them.
      as.data = BuildPc(ap, as.subs);
      Row r;
      // Each attachment row's id is its attachment NID.
      r.rowId = as.nid;
      r.props = ap;
      arows.push_back(std::move(r));
      subs.push_back(std::move(as));
    }
    SubRec at;
    at.nid = kNidAttachmentTable;
    at.data = BuildTc(AttachmentColumns(), arows, at.subs);
    subs.push_back(std::move(at));
  }

  // Build writes this into the header's next-index entry for LTP NIDs.
  uint32_t NextLtpIndex() const { return nextLtpIndex_; }

 private:
  Geometry g_;
  uint32_t rowMatrixIndex_ = 0;
  uint32_t nextLtpIndex_ = 0x100;
};

// ---------------------------------------------------------------------------
// NDB writer: blocks, data trees, subnode trees, B-tree pages, maps, header.

struct PendingBlock {
  uint64_t bid = 0;
  // stored holds what is written to disk. inflated is the size before any compression, and alloc
  // is stored plus trailer, rounded up to the block alignment.
  std::vector<uint8_t> stored;  // encoded / compressed bytes as written
  uint32_t inflated = 0;
  uint64_t ib = 0;
  size_t alloc = 0;
};

class NdbWriter {
 public:
  NdbWriter(const Options& o, Geometry g) : opt_(o), g_(g) {}

  // The index is shifted left by two, and 0x2 marks an internal block. For example, index 5 gives
  // 0x16 when internal and 0x14 otherwise. Indexes start at 1.
  uint64_t NewBid(bool internal) {
    uint64_t bid = (nextBlockIndex_++ << 2) | (internal ? 2u : 0u);
    return bid;
  }

  uint64_t AddBlock(const std::vector<uint8_t>& plain, bool internal) {
    PendingBlock b;
    b.bid = NewBid(internal);
    b.inflated = static_cast<uint32_t>(plain.size());
    b.stored = plain;
    // In 4K files, leaf blocks are zlib-compressed when the option is set. The result is kept only
    // if it is smaller, and internal blocks are always left plain.
    if (g_.k4()) {
      if (opt_.compress && !internal && !plain.empty()) {
        uLongf len = compressBound(static_cast<uLong>(plain.size()));
        std::vector<uint8_t> z(len);
        if (compress2(z.data(), &len, plain.data(), static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION) == Z_OK &&
            len < plain.size()) {
          z.resize(len);
          b.stored = std::move(z);
        }
      }
    } else if (!internal) {
      // In 512-byte formats only leaf blocks are encoded. Cyclic coding is keyed by the low 32
      // bits of the block's BID.
      if (opt_.crypt == Crypt::Permute)
        PermuteEncode(b.stored.data(), b.stored.size());
      else if (opt_.crypt == Crypt::Cyclic)
        CyclicCode(b.stored.data(), b.stored.size(), static_cast<uint32_t>(b.bid));
    }
    // For example, 8176 Unicode bytes plus a 16-byte trailer take exactly 8192. 100 bytes in a 4K
    // file take 100+24, rounded up to 512.
    size_t need = b.stored.size() + g_.blockTrailer();
    b.alloc = (need + g_.blockAlign() - 1) / g_.blockAlign() * g_.blockAlign();
    blocks_.push_back(std::move(b));
    return blocks_.back().bid;
  }

  void PutId(std::vector<uint8_t>& d, uint64_t v) const {
    if (g_.ansi())
      Append32(d, static_cast<uint32_t>(v));
    else
      Append64(d, v);
  }

  // XBLOCK (cLevel 1) or XXBLOCK (2) of the given BIDs.
  uint64_t AddTreeBlock(uint8_t cLevel, const std::vector<uint64_t>& bids, uint32_t lcbTotal) {
    // The 8-byte header is btype 1, the level, the entry count and lcbTotal, followed by the BIDs.
    std::vector<uint8_t> x;
    x.push_back(0x01);  // btype
    x.push_back(cLevel);
    Append16(x, static_cast<uint16_t>(bids.size()));
    Append32(x, lcbTotal);
    for (uint64_t b : bids) PutId(x, b);
    return AddBlock(x, true);
  }

  // Fault fixtures: the first chunk named again and again.
  uint64_t WriteRepeatedTree(const Chunks& chunks, const RepeatedBlockTree& tree) {
    // Only the first chunk is written, as one leaf, and every XBLOCK names that leaf `times`
    // times. The chunks must not be empty, which Split guarantees.
    const uint64_t leaf = AddBlock(chunks[0], false);
    const uint64_t named = static_cast<uint64_t>(chunks[0].size()) * tree.times;
    // For example, a full 8176-byte leaf named 8190 times claims 66,961,440 bytes per XBLOCK.
    // Claims above UINT32_MAX are clamped, and a nonzero lcbTotal replaces them.
    const uint32_t each = tree.lcbTotal ? tree.lcbTotal : static_cast<uint32_t>(std::min<uint64_t>(named, UINT32_MAX));
    std::vector<uint64_t> xblocks;
    // At least one XBLOCK is written even when xblocks is 0, and a single XBLOCK is the tree's
    // root.
    for (unsigned i = 0; i < std::max(1u, tree.xblocks); ++i)
      xblocks.push_back(AddTreeBlock(1, std::vector<uint64_t>(tree.times, leaf), each));
    if (xblocks.size() == 1) return xblocks[0];
    const uint32_t all =
        tree.lcbTotal ? tree.lcbTotal : static_cast<uint32_t>(std::min<uint64_t>(named * xblocks.size(), UINT32_MAX));
    return AddTreeBlock(2, xblocks, all);
  }

  // Data tree: one block, or XBLOCKs (and XXBLOCKs) over the chunks.
  uint64_t WriteData(const Chunks& chunks, const RepeatedBlockTree& tree = {}) {
    if (tree.times) return WriteRepeatedTree(chunks, tree);
    if (chunks.size() == 1) return AddBlock(chunks[0], false);
    // Unicode XBLOCKs hold (8176-8)/8 = 1021 BIDs and ANSI ones hold (8180-8)/4 = 2043. The option
    // can only lower this limit, and never below 2.
    size_t maxEnt = (g_.maxBlock() - 8) / g_.idSize();
    if (opt_.maxXBlockEntries) maxEnt = std::min<size_t>(maxEnt, std::max(2u, opt_.maxXBlockEntries));
    std::vector<std::pair<uint64_t, uint32_t>> level;  // bid, bytes below
    for (const auto& c : chunks) level.emplace_back(AddBlock(c, false), static_cast<uint32_t>(c.size()));
    uint8_t cLevel = 1;
    // Two or more chunks always get at least one XBLOCK level. Growing past XXBLOCKs throws.
    while (level.size() > 1 || cLevel == 1) {
      if (cLevel > 2) throw std::logic_error("data tree too deep");
      std::vector<std::pair<uint64_t, uint32_t>> up;
      for (size_t i = 0; i < level.size(); i += maxEnt) {
        size_t n = std::min(level.size(), i + maxEnt) - i;
        uint32_t total = 0;
        for (size_t k = i; k < i + n; ++k) total += level[k].second;
        std::vector<uint8_t> x;
        x.push_back(0x01);  // btype
        x.push_back(cLevel);
        Append16(x, static_cast<uint16_t>(n));
        Append32(x, total);  // lcbTotal
        for (size_t k = i; k < i + n; ++k) PutId(x, level[k].first);
        // The byte count below each XBLOCK is carried up, so the XXBLOCK's lcbTotal is the full
        // data size.
        up.emplace_back(AddBlock(x, true), total);
      }
      level.swap(up);
      ++cLevel;
    }
    return level[0].first;
  }

  // Subnode tree: SLBLOCK, or SIBLOCK over SLBLOCKs.
  uint64_t WriteSubs(const std::vector<SubRec>& subsIn) {
    // No subnodes means BID 0 in the NBT entry's sub field.
    if (subsIn.empty()) return 0;
    std::vector<const SubRec*> subs;
    for (const auto& s : subsIn) subs.push_back(&s);
    std::sort(subs.begin(), subs.end(), [](const SubRec* a, const SubRec* b) { return a->nid < b->nid; });
    struct Ent {
      uint32_t nid;
      uint64_t data, sub;
    };
    std::vector<Ent> ents;
    for (const SubRec* s : subs) {
      // Each subnode's data and nested subnode blocks are written before its own SLBLOCK, so they
      // get lower BIDs.
      uint64_t d = WriteData(s->data, s->tree);
      uint64_t sb = WriteSubs(s->subs);
      ents.push_back({s->nid, d, sb});
    }
    size_t hdr = g_.ansi() ? 4 : 8;
    // An SLBLOCK holds (8176-8)/24 = 340 Unicode or (8180-4)/12 = 681 ANSI entries. The option can
    // lower this limit, but never below 1.
    size_t maxEnt = (g_.maxBlock() - hdr) / (3 * g_.idSize());
    if (opt_.maxSubnodeEntries) maxEnt = std::min<size_t>(maxEnt, std::max(1u, opt_.maxSubnodeEntries));
    std::vector<std::pair<uint32_t, uint64_t>> leaves;
    for (size_t i = 0; i < ents.size(); i += maxEnt) {
      size_t n = std::min(ents.size(), i + maxEnt) - i;
      std::vector<uint8_t> b;
      b.push_back(0x02);  // btype
      b.push_back(0x00);  // cLevel: SLBLOCK
      Append16(b, static_cast<uint16_t>(n));
      if (!g_.ansi()) Append32(b, 0);  // dwPadding
      for (size_t k = i; k < i + n; ++k) {
        PutId(b, ents[k].nid);
        PutId(b, ents[k].data);
        PutId(b, ents[k].sub);
      }
      // Each SLBLOCK is kept with its first NID as its key in the SIBLOCK.
      leaves.emplace_back(ents[i].nid, AddBlock(b, true));
    }
    if (leaves.size() == 1) return leaves[0].second;
    // Only one SIBLOCK level is written, holding up to 510 Unicode or 1022 ANSI SLBLOCKs. Any more
    // throws.
    size_t maxSi = (g_.maxBlock() - hdr) / (2 * g_.idSize());
    if (leaves.size() > maxSi) throw std::logic_error("too many subnodes");
    std::vector<uint8_t> b;
    b.push_back(0x02);
    b.push_back(0x01);  // cLevel: SIBLOCK
    Append16(b, static_cast<uint16_t>(leaves.size()));
    if (!g_.ansi()) Append32(b, 0);
    for (const auto& l : leaves) {
      PutId(b, l.first);
      PutId(b, l.second);
    }
    return AddBlock(b, true);
  }

  // This returns a mutable reference because Build sorts these blocks by BID and then records
  // their offsets in place.
  std::vector<PendingBlock>& blocks() { return blocks_; }
  uint64_t nextBlockIndex() const { return nextBlockIndex_; }

 private:
  const Options& opt_;
  Geometry g_;
  uint64_t nextBlockIndex_ = 1;
  std::vector<PendingBlock> blocks_;
};

// File space allocator that steps over the AMap/PMap pages.
class SpaceAllocator {
 public:
  explicit SpaceAllocator(Geometry g) : g_(g) { cursor_ = Reserved(0); }

  // Intervals start at 0x4400. Each begins with its AMap page and spans amapSpan bytes.
  uint64_t IntervalStart(uint64_t k) const { return 0x4400 + k * g_.amapSpan(); }
  // In 512-byte formats, every eighth interval also holds a PMap page after its AMap. The first
  // free byte of interval 0 is 0x4800, and interval 1's is 0x4400+0x3E000+512.
  uint64_t Reserved(uint64_t k) const {
    if (g_.k4()) return IntervalStart(k) + 4096;
    return IntervalStart(k) + 512 + (k % 8 == 0 ? 512 : 0);
  }

  // The offset is aligned relative to alignBase and pushed past the map pages. An allocation that
  // would cross into the next interval restarts at that interval's first free byte.
  uint64_t Alloc(uint64_t size, uint64_t align, uint64_t alignBase = 0) {
    for (;;) {
      uint64_t off = cursor_;
      uint64_t rem = (off - alignBase) % align;
      if (rem) off += align - rem;
      uint64_t k = (off - 0x4400) / g_.amapSpan();
      if (off < Reserved(k)) off = Reserved(k);
      if (off + size > IntervalStart(k + 1)) {
        cursor_ = Reserved(k + 1);
        continue;
      }
      cursor_ = off + size;
      // Every allocation is recorded, so Build can set the AMap bits for it.
      used_.emplace_back(off, size);
      return off;
    }
  }
  uint64_t cursor() const { return cursor_; }
  const std::vector<std::pair<uint64_t, uint64_t>>& used() const { return used_; }

 private:
  Geometry g_;
  uint64_t cursor_;
  std::vector<std::pair<uint64_t, uint64_t>> used_;
};

// The CRC covers the page bytes before the trailer, and the page type is written twice. ANSI
// trailers put the BID before the CRC, while the other formats reverse that order.
void WriteTrailerCommon(std::vector<uint8_t>& img, Geometry g, uint64_t pageOff, uint8_t ptype, uint16_t sig,
                        uint64_t bid) {
  size_t t = pageOff + PstBuilder::PageTrailerOffset(g.f);
  size_t dataLen = PstBuilder::PageTrailerOffset(g.f);
  uint32_t crc = PstCrc(&img[pageOff], dataLen);
  img[t] = ptype;
  img[t + 1] = ptype;
  Put16(img, t + 2, sig);
  if (g.ansi()) {
    Put32(img, t + 4, static_cast<uint32_t>(bid));
    Put32(img, t + 8, crc);
  } else {
    Put32(img, t + 4, crc);
    Put64(img, t + 8, bid);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// PstBuilder

PstBuilder::PstBuilder(Options o) : opt_(std::move(o)) {
  // Without a record key, the builder uses a fixed one, so repeated builds give the same entry
  // IDs.
  if (opt_.recordKey.empty()) {
    opt_.recordKey = {0x5A, 0x3C, 0x11, 0x42, 0x8E, 0x07, 0x4B, 0xD1, 0x9F, 0x20, 0x63, 0xA4, 0x10, 0x77, 0xC2, 0x35};
  }
  if (opt_.recordKey.size() != 16) throw std::invalid_argument("recordKey must be 16 bytes");
  // 4K files always get no block encoding, whatever was asked, since AddBlock compresses instead.
  if (opt_.format == Format::Unicode4K) opt_.crypt = Crypt::None;
  // The IPM subtree has a fixed NID and name. Callers fill in its messages and subfolders.
  ipm_.nid = kNidIpmSubtree;
  ipm_.name = "Top of Personal Folders";
}

// Raw nodes skip the LTP writer. Build only splits their bytes into blocks, and their subnodes get
// no nested subnodes.
void PstBuilder::AddRawNode(uint64_t nid, uint32_t nidParent, std::vector<uint8_t> data,
                            std::vector<std::pair<uint64_t, std::vector<uint8_t>>> subnodes) {
  raw_.push_back({nid, nidParent, std::move(data), std::move(subnodes)});
}

// Each call appends a new entry, even for a GUID and id already added, and returns 0x8000 plus its
// position. The first entry gets 0x8000 and the second 0x8001.
uint16_t PstBuilder::AddNamedProperty(const NamedPropGuid& guid, uint32_t numericId) {
  NamedEntry e;
  e.guid = guid;
  e.numericId = numericId;
  named_.push_back(e);
  return static_cast<uint16_t>(0x8000 + named_.size() - 1);
}

uint16_t PstBuilder::AddNamedProperty(const NamedPropGuid& guid, const std::string& name) {
  NamedEntry e;
  e.guid = guid;
  e.isString = true;
  e.name = name;
  named_.push_back(e);
  return static_cast<uint16_t>(0x8000 + named_.size() - 1);
}

// Returns the NBT and BBT page offsets of the last Build, merged and sorted.
std::vector<uint64_t> PstBuilder::BTreePageOffsets() const {
  std::vector<uint64_t> all(nbtPages_);
  all.insert(all.end(), bbtPages_.begin(), bbtPages_.end());
  std::sort(all.begin(), all.end());
  return all;
}

namespace {

struct FolderCtx {
  // The sets hold NID indexes (nid >> 5), so preset NIDs and assigned ones share one index space
  // per kind.
  std::set<uint32_t> usedFolderIdx, usedMsgIdx, usedAssocIdx;
  uint32_t nextFolder = 0x400, nextMsg = 0x10000, nextAssoc = 0x8000;
};

// Preset NIDs are reserved before any are assigned, so an automatic NID never takes an index a
// later folder or message already uses.
void CollectNids(const Folder& f, FolderCtx& c) {
  if (f.nid) c.usedFolderIdx.insert(f.nid >> 5);
  for (const auto& m : f.messages)
    if (m.nid) c.usedMsgIdx.insert(m.nid >> 5);
  for (const auto& m : f.faiMessages)
    if (m.nid) c.usedAssocIdx.insert(m.nid >> 5);
  for (const auto& s : f.subfolders) CollectNids(s, c);
}

// Returns the first free index at or after next, marks it used and moves next past it. With
// {0x400, 0x401} already used and next at 0x400, it returns 0x402 and leaves next at 0x403.
uint32_t NextFree(uint32_t& next, std::set<uint32_t>& used) {
  while (used.count(next)) ++next;
  used.insert(next);
  return next++;
}

// The NIDs are written back into the tree, so a second Build finds them preset. copyNids are
// rebuilt each time rather than added to.
void AssignNids(Folder& f, FolderCtx& c) {
  if (!f.nid) f.nid = MakeNid(kNidTypeNormalFolder, NextFree(c.nextFolder, c.usedFolderIdx));
  for (auto& m : f.messages) {
    if (!m.nid) m.nid = MakeNid(kNidTypeNormalMessage, NextFree(c.nextMsg, c.usedMsgIdx));
    m.copyNids.clear();
    for (unsigned k = 0; k < m.copies; ++k)
      m.copyNids.push_back(MakeNid(kNidTypeNormalMessage, NextFree(c.nextMsg, c.usedMsgIdx)));
  }
  for (auto& m : f.faiMessages)
    if (!m.nid) m.nid = MakeNid(kNidTypeAssocMessage, NextFree(c.nextAssoc, c.usedAssocIdx));
  for (auto& s : f.subfolders) AssignNids(s, c);
}

// One past the highest used index, but never below the floor.
uint32_t MaxIndex(const std::set<uint32_t>& s, uint32_t floor) {
  return s.empty() ? floor : std::max(floor, *s.rbegin() + 1);
}

// Reads bit 0 of a flags value of at least 4 bytes. A message without one counts as read, matching
// the defaults MessageProps adds.
bool HasReadFlag(const Message& m) {
  for (const auto& p : m.props)
    if (p.id == 0x0E07 && p.value.size() >= 4) return (p.value[0] & 1) != 0;
  return true;  // the builder's default flags mark messages read
}

// 24 bytes: four zero flag bytes, the 16-byte record key, then the NID.
std::vector<uint8_t> EntryId(const std::vector<uint8_t>& recordKey, uint32_t nid) {
  std::vector<uint8_t> e;
  Append32(e, 0);  // rgbFlags
  for (uint8_t b : recordKey) e.push_back(b);
  Append32(e, nid);
  return e;
}

// Messages a folder lists, copies included.
size_t ListedCount(const Folder& f) {
  size_t n = 0;
  for (const auto& m : f.messages) n += 1 + m.copies;
  return n;
}

// Emission order is the folder PC, its hierarchy, contents and associated-contents tables, then
// its messages and their copies, then each subfolder in turn, depth first.
void EmitFolder(LtpWriter& w, const Folder& f, uint32_t parent, std::vector<NodeRec>& out) {
  // Folder PC.
  uint32_t unread = 0;
  // An unread message counts once more for each of its copies, in line with ListedCount.
  for (const auto& m : f.messages) unread += HasReadFlag(m) ? 0 : 1 + m.copies;
  std::vector<Property> props = {
      w.Str(0x3001, f.name),
      PropInt32(0x3602, static_cast<int32_t>(ListedCount(f))),
      PropInt32(0x3603, static_cast<int32_t>(unread)),
      PropBool(0x360A, !f.subfolders.empty()),
  };
  props.insert(props.end(), f.extraProps.begin(), f.extraProps.end());
  NodeRec pc;
  pc.nid = f.nid;
  pc.parent = parent;
  pc.data = w.BuildPc(props, pc.subs);
  out.push_back(std::move(pc));

  // The three tables share the folder's NID index, with only the low type bits changed.
  uint32_t base = f.nid & ~0x1Fu;
  std::vector<LtpWriter::Row> hrows;
  for (const auto& s : f.subfolders) {
    LtpWriter::Row r;
    r.rowId = s.nid;
    uint32_t su = 0;
    for (const auto& m : s.messages) su += HasReadFlag(m) ? 0 : 1 + m.copies;
    // Each hierarchy row repeats the counts that the subfolder's own PC gets when it is emitted.
    r.props = {w.Str(0x3001, s.name), PropInt32(0x3602, static_cast<int32_t>(ListedCount(s))),
               PropInt32(0x3603, static_cast<int32_t>(su)), PropBool(0x360A, !s.subfolders.empty())};
    for (const auto& p : s.extraProps) r.props.push_back(p);
    hrows.push_back(std::move(r));
  }
  NodeRec ht;
  ht.nid = base | kNidTypeHierarchyTable;
  ht.data = w.BuildTc(w.HierarchyColumns(), hrows, ht.subs);
  out.push_back(std::move(ht));

  std::vector<LtpWriter::Row> crows, frows;
  for (const auto& m : f.messages) {
    crows.push_back({m.nid, LtpWriter::MessageProps(m)});
    // Copies get contents rows of their own, with the same properties as the original.
    for (uint32_t copy : m.copyNids) crows.push_back({copy, LtpWriter::MessageProps(m)});
  }
  for (const auto& m : f.faiMessages) frows.push_back({m.nid, LtpWriter::MessageProps(m)});
  NodeRec ct;
  ct.nid = base | kNidTypeContentsTable;
  ct.data = w.BuildTc(w.ContentsColumns(), crows, ct.subs);
  out.push_back(std::move(ct));
  NodeRec ft;
  ft.nid = base | kNidTypeAssocContentsTable;
  ft.data = w.BuildTc(w.ContentsColumns(), frows, ft.subs);
  out.push_back(std::move(ft));

  for (const auto* list : {&f.messages, &f.faiMessages}) {
    for (const auto& m : *list) {
      NodeRec mr;
      mr.nid = m.nid;
      mr.parent = f.nid;
      mr.tree = m.pcTree;
      w.BuildMessage(m, mr.data, mr.subs);
      out.push_back(std::move(mr));
      // A copy record carries no data. Build points its NBT entry at the original's blocks.
      for (uint32_t copy : m.copyNids) {
        NodeRec cr;
        cr.nid = copy;
        cr.parent = f.nid;
        cr.copyOf = m.nid;
        out.push_back(std::move(cr));
      }
    }
  }
  for (const auto& s : f.subfolders) EmitFolder(w, s, f.nid, out);
}

bool ContainsNid(const Folder& f, uint32_t nid) {
  if (f.nid == nid) return true;
  for (const auto& s : f.subfolders)
    if (ContainsNid(s, nid)) return true;
  return false;
}

}  // namespace

std::vector<uint8_t> PstBuilder::Build() {
  const Geometry g{opt_.format};
  // All outputs are cleared, so Build can run more than once on one builder.
  nodes_.clear();
  blocks_.clear();
  nbtPages_.clear();
  bbtPages_.clear();
  amaps_.clear();
  pmaps_.clear();

  // 1. NIDs.
  FolderCtx ctx;
  // The IPM subtree's index is reserved, so no other folder can be given it.
  ctx.usedFolderIdx.insert(kNidIpmSubtree >> 5);
  CollectNids(ipm_, ctx);
  AssignNids(ipm_, ctx);

  // 2. LTP nodes.
  LtpWriter w(g, opt_.rowMatrixLtpIndex);
  std::vector<NodeRec> recs;
  {
    std::vector<Property> store = {
        PropBinary(0x0FF9, opt_.recordKey), w.Str(0x3001, opt_.storeName),
        PropBinary(0x35E0, EntryId(opt_.recordKey, ipm_.nid)), PropInt32(0x67FF, 0),  // PidTagPstPassword: none
    };
    // The deleted-items entry ID is added only when a folder with that NID exists in the tree.
    if (ContainsNid(ipm_, kNidDeletedItems))
      store.push_back(PropBinary(0x35E3, EntryId(opt_.recordKey, kNidDeletedItems)));
    // Caller store properties come after the defaults, so Normalize lets them replace a default
    // with the same id.
    store.insert(store.end(), opt_.storeProps.begin(), opt_.storeProps.end());
    NodeRec n;
    n.nid = kNidMessageStore;
    n.data = w.BuildPc(store, n.subs);
    recs.push_back(std::move(n));
  }
  {
    // Name-to-id map: GUID stream, entry stream, string stream and hash buckets.
    const uint32_t kBuckets = 251;
    std::vector<uint8_t> guids, entries, strings;
    std::map<uint32_t, std::vector<uint8_t>> buckets;
    std::vector<std::array<uint8_t, 16>> guidList;
    for (size_t i = 0; i < named_.size(); ++i) {
      const NamedEntry& e = named_[i];
      uint16_t guidIndex;
      // The two standard GUIDs take indexes 1 and 2. Other GUIDs get 3 onwards in the order first
      // seen, and only these are written to the GUID stream.
      if (e.guid.bytes == kPsMapi.bytes)
        guidIndex = 1;
      else if (e.guid.bytes == kPsPublicStrings.bytes)
        guidIndex = 2;
      else {
        auto it = std::find(guidList.begin(), guidList.end(), e.guid.bytes);
        if (it == guidList.end()) {
          guidList.push_back(e.guid.bytes);
          guids.insert(guids.end(), e.guid.bytes.begin(), e.guid.bytes.end());
          it = guidList.end() - 1;
        }
        guidIndex = static_cast<uint16_t>(3 + (it - guidList.begin()));
      }
      // The GUID index is shifted left by one, and the low bit marks a string name. For example, a
      // string name under the first extra GUID gives 7.
      uint16_t wGuid = static_cast<uint16_t>((guidIndex << 1) | (e.isString ? 1 : 0));
      uint32_t id = e.numericId, hashId = e.numericId;
      // For a string name, the id is its offset in the string stream. Each string is a 4-byte
      // length, the UTF-16 bytes and padding to 4, and the CRC of those UTF-16 bytes serves as the
      // hash.
      if (e.isString) {
        std::vector<uint8_t> u = Utf16Le(e.name);
        id = static_cast<uint32_t>(strings.size());
        Append32(strings, static_cast<uint32_t>(u.size()));
        strings.insert(strings.end(), u.begin(), u.end());
        while (strings.size() % 4) strings.push_back(0);
        hashId = PstCrc(u.data(), u.size());
      }
      Append32(entries, id);
      Append16(entries, wGuid);
      Append16(entries, static_cast<uint16_t>(i));
      // A numeric name's hash is its id. For example, id 0x100 under kPsMapi gives (0x100 ^ 2) %
      // 251 = 7, which lands in property 0x1007.
      std::vector<uint8_t>& bucket = buckets[(hashId ^ wGuid) % kBuckets];
      Append32(bucket, hashId);
      Append16(bucket, wGuid);
      Append16(bucket, static_cast<uint16_t>(i));
    }
    std::vector<Property> props = {PropInt32(0x0001, static_cast<int32_t>(kBuckets)), PropBinary(0x0002, guids),
                                   PropBinary(0x0003, entries), PropBinary(0x0004, strings)};
    // Only buckets with entries become properties.
    for (auto& kv : buckets) props.push_back(PropBinary(static_cast<uint16_t>(0x1000 + kv.first), kv.second));
    NodeRec n;
    n.nid = kNidNameToIdMap;
    n.data = w.BuildPc(props, n.subs);
    recs.push_back(std::move(n));
  }
  {
    // Root folder 0x122 (its own parent) whose only child is the IPM subtree.
    Folder root;
    root.nid = kNidRootFolder;
    NodeRec pc;
    pc.nid = kNidRootFolder;
    // The root folder is its own parent, and its hierarchy table has one row: the IPM subtree.
    pc.parent = kNidRootFolder;
    pc.data =
        w.BuildPc({w.Str(0x3001, ""), PropInt32(0x3602, 0), PropInt32(0x3603, 0), PropBool(0x360A, true)}, pc.subs);
    recs.push_back(std::move(pc));
    std::vector<LtpWriter::Row> rows(1);
    rows[0].rowId = ipm_.nid;
    rows[0].props = {w.Str(0x3001, ipm_.name), PropInt32(0x3602, static_cast<int32_t>(ipm_.messages.size())),
                     PropInt32(0x3603, 0), PropBool(0x360A, !ipm_.subfolders.empty())};
    NodeRec ht;
    ht.nid = 0x12D;
    ht.data = w.BuildTc(w.HierarchyColumns(), rows, ht.subs);
    recs.push_back(std::move(ht));
    NodeRec ct;
    ct.nid = 0x12E;
    ct.data = w.BuildTc(w.ContentsColumns(), {}, ct.subs);
    recs.push_back(std::move(ct));
    NodeRec ft;
    ft.nid = 0x12F;
    ft.data = w.BuildTc(w.ContentsColumns(), {}, ft.subs);
    recs.push_back(std::move(ft));
  }
  {
    // Table templates.
    const std::pair<uint32_t, std::vector<uint32_t>> templates[] = {
        {kNidHierarchyTemplate, w.HierarchyColumns()},    {kNidContentsTemplate, w.ContentsColumns()},
        {kNidAssocContentsTemplate, w.ContentsColumns()}, {kNidSearchContentsTemplate, w.ContentsColumns()},
        {kNidAttachmentTable, w.AttachmentColumns()},     {kNidRecipientTable, w.RecipientColumns()},
    };
    // Templates are tables with their columns and no rows.
    for (const auto& t : templates) {
      NodeRec n;
      n.nid = t.first;
      n.data = w.BuildTc(t.second, {}, n.subs);
      recs.push_back(std::move(n));
    }
  }
  EmitFolder(w, ipm_, kNidRootFolder, recs);

  // Sorting by NID makes blocks get written node by node in NID order, so BIDs rise with the NIDs.
  std::sort(recs.begin(), recs.end(), [](const NodeRec& a, const NodeRec& b) { return a.nid < b.nid; });

  // 3. Blocks for every node (in NID order), then the raw fixture nodes.
  NdbWriter ndb(opt_, g);
  struct NbtEnt {
    uint64_t nid, data, sub;
    uint32_t parent;
  };
  std::vector<NbtEnt> nbt;
  std::map<uint32_t, size_t> nbtOf;
  // Each node's data blocks are written before its subnode blocks, and copies are skipped here.
  for (const auto& r : recs) {
    if (r.copyOf) continue;
    uint64_t d = ndb.WriteData(r.data, r.tree);
    uint64_t s = ndb.WriteSubs(r.subs);
    nbtOf[r.nid] = nbt.size();
    nbt.push_back({r.nid, d, s, r.parent});
  }
  // Copies name their original's blocks; a shared block counts every node that names it.
  std::map<uint64_t, uint16_t> sharedRefs;
  for (const auto& r : recs) {
    if (!r.copyOf || !nbtOf.count(r.copyOf)) continue;
    const NbtEnt o = nbt[nbtOf[r.copyOf]];
    nbt.push_back({r.nid, o.data, o.sub, r.parent});
    for (uint64_t bid : {o.data, o.sub})
      if (bid) sharedRefs[bid] = static_cast<uint16_t>((sharedRefs.count(bid) ? sharedRefs[bid] : 2) + 1);
  }
  // Raw nodes are written after all built nodes, so their blocks have the highest BIDs. Their
  // subnode NIDs are cut to 32 bits.
  for (const auto& r : raw_) {
    uint64_t d = ndb.WriteData(Split(r.data, g.maxBlock()));
    std::vector<SubRec> subs;
    for (const auto& s : r.subs) {
      SubRec sr;
      sr.nid = static_cast<uint32_t>(s.first);
      sr.data = Split(s.second, g.maxBlock());
      subs.push_back(std::move(sr));
    }
    nbt.push_back({r.nid, d, ndb.WriteSubs(subs), r.parent});
  }
  // The stable sort keeps a raw node after a built node with the same NID. Both entries stay.
  std::stable_sort(nbt.begin(), nbt.end(), [](const NbtEnt& a, const NbtEnt& b) { return a.nid < b.nid; });
  std::vector<PendingBlock>& blocks = ndb.blocks();
  // BBT leaves must follow BID order, and blocks_ is filled in this order.
  std::sort(blocks.begin(), blocks.end(), [](const PendingBlock& a, const PendingBlock& b) { return a.bid < b.bid; });

  // 4. B-tree shapes and file placement: pages first, then blocks.
  size_t leafNbt = g.entriesArea() / g.nbtEntry(), leafBbt = g.entriesArea() / g.bbtEntry();
  size_t inner = g.entriesArea() / g.btEntry();
  // Options can only lower the leaf capacities, never below 1. The index capacity never goes below
  // 2, so each round of shape shrinks the level.
  if (opt_.maxEntriesPerLeaf) {
    leafNbt = std::min<size_t>(leafNbt, std::max(1u, opt_.maxEntriesPerLeaf));
    leafBbt = std::min<size_t>(leafBbt, std::max(1u, opt_.maxEntriesPerLeaf));
  }
  if (opt_.maxEntriesPerIndex) inner = std::min<size_t>(inner, std::max(2u, opt_.maxEntriesPerIndex));

  struct Page {
    uint8_t level = 0;
    size_t first = 0, count = 0;  // range in the level below (or in the entries)
    uint64_t ib = 0, bid = 0;
    uint64_t key = 0;
  };
  // Even with no entries there is one empty leaf, so every tree has a root. For example, 40
  // Unicode NBT entries fill 3 leaves of 15 under one root page, giving 2 levels.
  auto shape = [&](size_t n, size_t leafCap) {
    std::vector<std::vector<Page>> levels;
    std::vector<Page> leaves;
    size_t total = std::max<size_t>(n, 1);
    size_t numLeaves = (total + leafCap - 1) / leafCap;
    for (size_t i = 0; i < numLeaves; ++i) {
      Page p;
      p.first = i * leafCap;
      // Taking min of n twice gives 0 for an empty leaf and the remainder for the last leaf.
      p.count = std::min(n, p.first + leafCap) - std::min(n, p.first);
      leaves.push_back(p);
    }
    levels.push_back(leaves);
    while (levels.back().size() > 1) {
      std::vector<Page> up;
      size_t m = levels.back().size();
      for (size_t i = 0; i < m; i += inner) {
        Page p;
        p.level = static_cast<uint8_t>(levels.size());
        p.first = i;
        p.count = std::min(m, i + inner) - i;
        up.push_back(p);
      }
      levels.push_back(up);
    }
    return levels;
  };
  auto nbtShape = shape(nbt.size(), leafNbt);
  auto bbtShape = shape(blocks.size(), leafBbt);

  SpaceAllocator space(g);
  uint64_t nextPageBid = 1;
  const uint64_t pageAlignBase = g.k4() ? 0x4400 : 0;
  // Pages are placed before blocks: all NBT pages root first, then all BBT pages. Page BIDs 1, 2,
  // 3 and so on follow that order and are counted apart from block BIDs.
  for (auto* sh : {&nbtShape, &bbtShape}) {
    for (auto lv = sh->rbegin(); lv != sh->rend(); ++lv)
      for (auto& p : *lv) {
        p.ib = space.Alloc(g.pageSize(), g.pageSize(), pageAlignBase);
        p.bid = nextPageBid++;
      }
  }
  // Blocks are aligned from the file's start, while 4K pages are aligned from 0x4400.
  for (auto& b : blocks) b.ib = space.Alloc(b.alloc, g.blockAlign());

  // File size: 512-byte formats end with the last AMap's full range.
  uint64_t end = space.cursor();
  // For example, a Unicode cursor at 0x50000 falls in interval 1, so the file ends at
  // 0x4400+2*0x3E000 = 0x80400. 4K files end at the cursor rounded up to 512.
  uint64_t lastInterval = (end - 1 - 0x4400) / g.amapSpan();
  uint64_t eof = g.k4() ? (end + 511) / 512 * 512 : 0x4400 + (lastInterval + 1) * g.amapSpan();
  std::vector<uint8_t> img(eof, 0);

  // 5. Blocks with trailers.
  for (const auto& b : blocks) {
    std::copy(b.stored.begin(), b.stored.end(), img.begin() + b.ib);
    // The trailer fills the last bytes of the allocation, after any unused space behind the stored
    // data.
    size_t t = b.ib + b.alloc - g.blockTrailer();
    uint16_t cb = static_cast<uint16_t>(b.stored.size());
    uint32_t crc = PstCrc(b.stored.data(), b.stored.size());
    Put16(img, t, cb);
    Put16(img, t + 2, ComputeSig(b.ib, b.bid));
    if (g.ansi()) {
      Put32(img, t + 4, static_cast<uint32_t>(b.bid));
      Put32(img, t + 8, crc);
    } else {
      Put32(img, t + 4, crc);
      Put64(img, t + 8, b.bid);
      // 4K trailers also record the size before compression, at byte 18.
      if (g.k4()) Put16(img, t + 18, static_cast<uint16_t>(b.inflated));
    }
    WrittenBlock wb;
    wb.bid = b.bid;
    wb.ib = b.ib;
    wb.cb = cb;
    // Blocks that no copy shares get a reference count of 1.
    wb.cRef = sharedRefs.count(b.bid) ? sharedRefs[b.bid] : 1;
    wb.inflatedSize = b.inflated;
    wb.allocSize = static_cast<uint32_t>(b.alloc);
    blocks_.push_back(wb);
  }
  for (const auto& n : nbt) nodes_.push_back({n.nid, n.data, n.sub, n.parent});

  // 6. B-tree pages.
  auto putId = [&](size_t off, uint64_t v) {
    if (g.ansi())
      Put32(img, off, static_cast<uint32_t>(v));
    else
      Put64(img, off, v);
  };
  const size_t meta = g.entriesArea();
  // Levels are written from the leaves up, so each page's key is set before its parent copies it.
  // An empty leaf keeps key 0.
  auto writeTree = [&](std::vector<std::vector<Page>>& sh, bool isNbt, std::vector<uint64_t>& offsets) {
    for (size_t lv = 0; lv < sh.size(); ++lv) {
      for (auto& p : sh[lv]) {
        size_t base = p.ib;
        size_t cbEnt;
        if (lv == 0) {
          cbEnt = isNbt ? g.nbtEntry() : g.bbtEntry();
          for (size_t i = 0; i < p.count; ++i) {
            size_t e = base + i * cbEnt;
            if (isNbt) {
              const NbtEnt& n = nbt[p.first + i];
              putId(e, n.nid);
              putId(e + g.idSize(), n.data);
              putId(e + 2 * g.idSize(), n.sub);
              Put32(img, e + 3 * g.idSize(), n.parent);
            } else {
              const WrittenBlock& b = blocks_[p.first + i];
              putId(e, b.bid);
              putId(e + g.idSize(), b.ib);
              Put16(img, e + 2 * g.idSize(), b.cb);
              Put16(img, e + 2 * g.idSize() + 2, b.cRef);
            }
          }
          if (p.count) p.key = isNbt ? nbt[p.first].nid : blocks_[p.first].bid;
        } else {
          cbEnt = g.btEntry();
          for (size_t i = 0; i < p.count; ++i) {
            const Page& c = sh[lv - 1][p.first + i];
            size_t e = base + i * cbEnt;
            putId(e, c.key);
            putId(e + g.idSize(), c.bid);
            putId(e + 2 * g.idSize(), c.ib);
          }
          p.key = sh[lv - 1][p.first].key;
        }
        // cEntMax is the entries area divided by the entry size, for example 488/32 = 15 for
        // Unicode NBT leaves.
        size_t cEntMax = meta / cbEnt;
        if (g.k4()) {
          // 4K pages store the counts as 16-bit values, while 512-byte pages use single bytes.
          Put16(img, base + meta, static_cast<uint16_t>(p.count));
          Put16(img, base + meta + 2, static_cast<uint16_t>(cEntMax));
          img[base + meta + 4] = static_cast<uint8_t>(cbEnt);
          img[base + meta + 5] = static_cast<uint8_t>(lv);
        } else {
          img[base + meta] = static_cast<uint8_t>(p.count);
          img[base + meta + 1] = static_cast<uint8_t>(cEntMax);
          img[base + meta + 2] = static_cast<uint8_t>(cbEnt);
          img[base + meta + 3] = static_cast<uint8_t>(lv);
        }
        // NBT pages get type 0x81 and BBT pages 0x80. The signature comes from the page's offset
        // and BID.
        WriteTrailerCommon(img, g, base, isNbt ? 0x81 : 0x80, ComputeSig(p.ib, p.bid), p.bid);
        offsets.push_back(p.ib);
      }
    }
  };
  writeTree(nbtShape, true, nbtPages_);
  writeTree(bbtShape, false, bbtPages_);
  std::sort(nbtPages_.begin(), nbtPages_.end());
  std::sort(bbtPages_.begin(), bbtPages_.end());
  // The root is the only page of the top level.
  const Page& nbtRootPage = nbtShape.back()[0];
  const Page& bbtRootPage = bbtShape.back()[0];
  nbtRoot_ = nbtRootPage.ib;
  bbtRoot_ = bbtRootPage.ib;
  nbtLevels_ = static_cast<unsigned>(nbtShape.size());
  bbtLevels_ = static_cast<unsigned>(bbtShape.size());

  // 7. Allocation maps.
  uint64_t amapFree = 0;
  // A 4K file's interval count comes from its end offset, while 512-byte files already end exactly
  // at an interval boundary.
  uint64_t numIntervals = g.k4() ? (eof - 0x4400 + g.amapSpan() - 1) / g.amapSpan() : lastInterval + 1;
  std::vector<std::pair<uint64_t, uint64_t>> used = space.used();
  for (uint64_t k = 0; k < numIntervals; ++k) {
    uint64_t a = space.IntervalStart(k);
    amaps_.push_back(a);
    // The map pages themselves are marked used in the bitmaps.
    used.emplace_back(a, g.k4() ? 4096 : 512);
    if (!g.k4() && k % 8 == 0) {
      pmaps_.push_back(a + 512);
      used.emplace_back(a + 512, 512);
    }
  }
  const size_t bitsOff = g.ansi() ? 4 : 0;  // ANSI map pages start with dwPadding
  for (const auto& u : used) {
    // Each used range sets one bit per unit. For example, a Unicode block of 8192 bytes at 0x4800
    // sets bits 16 to 143 of interval 0.
    for (uint64_t off = u.first; off < u.first + u.second; off += g.amapUnit()) {
      uint64_t k = (off - 0x4400) / g.amapSpan();
      uint64_t bit = (off - space.IntervalStart(k)) / g.amapUnit();
      img[space.IntervalStart(k) + bitsOff + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    }
  }
  for (uint64_t k = 0; k < numIntervals; ++k) {
    uint64_t a = space.IntervalStart(k);
    // The last 4K interval may map less than a full span. Only the bits it covers are counted as
    // free.
    uint64_t mapped = std::min<uint64_t>(g.amapSpan(), eof - a);
    uint64_t bitsMapped = mapped / g.amapUnit();
    for (uint64_t bit = 0; bit < bitsMapped; ++bit)
      if (!(img[a + bitsOff + bit / 8] & (0x80 >> (bit % 8)))) amapFree += g.amapUnit();
    // AMap/PMap trailers carry the page offset as BID and a zero wSig.
    WriteTrailerCommon(img, g, a, 0x84, 0, a);
  }
  for (uint64_t p : pmaps_) {
    // PMap is deprecated: every page marked allocated so nothing trusts it for free space.
    std::fill(img.begin() + p + bitsOff, img.begin() + p + bitsOff + 496, 0xFF);
    WriteTrailerCommon(img, g, p, 0x83, 0, p);
  }

  // 8. HEADER.
  std::vector<uint32_t> rgnid(32, 0x400);
  rgnid[kNidTypeNormalFolder] = MaxIndex(ctx.usedFolderIdx, 0x400);
  rgnid[kNidTypeSearchFolder] = 0x4000;
  rgnid[kNidTypeNormalMessage] = MaxIndex(ctx.usedMsgIdx, 0x10000);
  rgnid[kNidTypeAssocMessage] = MaxIndex(ctx.usedAssocIdx, 0x8000);
  rgnid[kNidTypeLtp] = std::max<uint32_t>(0x400, w.NextLtpIndex());
  // The next block BID is the next index shifted as in NewBid, with no type bits set.
  uint64_t bidNextB = ndb.nextBlockIndex() << 2;
  uint64_t bidNextP = nextPageBid;

  img[0] = '!';
  img[1] = 'B';
  img[2] = 'D';
  img[3] = 'N';
  img[8] = 'S';
  img[9] = 'M';
  // The wVer values are 14 for ANSI files, 23 for Unicode and 36 for 4K.
  Put16(img, 10, g.ansi() ? 14 : (g.k4() ? 36 : 23));
  Put16(img, 12, 19);  // wVerClient
  img[14] = 0x01;      // bPlatformCreate
  img[15] = 0x01;      // bPlatformAccess
  if (g.ansi()) {
    Put32(img, 24, static_cast<uint32_t>(bidNextB));
    Put32(img, 28, static_cast<uint32_t>(bidNextP));
    Put32(img, 32, 1);  // dwUnique
    for (size_t i = 0; i < 32; ++i) Put32(img, 36 + 4 * i, rgnid[i]);
    size_t r = 164;  // ROOT
    Put32(img, r + 4, static_cast<uint32_t>(eof));
    Put32(img, r + 8, static_cast<uint32_t>(amaps_.back()));
    Put32(img, r + 12, static_cast<uint32_t>(amapFree));
    Put32(img, r + 16, 0);
    Put32(img, r + 20, static_cast<uint32_t>(nbtRootPage.bid));
    Put32(img, r + 24, static_cast<uint32_t>(nbtRoot_));
    Put32(img, r + 28, static_cast<uint32_t>(bbtRootPage.bid));
    Put32(img, r + 32, static_cast<uint32_t>(bbtRoot_));
    img[r + 36] = 0x02;                                     // fAMapValid: VALID_AMAP2
    std::fill(img.begin() + 204, img.begin() + 460, 0xFF);  // rgbFM, rgbFP
    img[460] = 0x80;                                        // bSentinel
    img[461] = static_cast<uint8_t>(opt_.crypt);
    // The partial header CRC covers 471 bytes from offset 8, so it must be computed after every
    // header field in that range is set.
    Put32(img, 4, PstCrc(&img[8], 471));
  } else {
    Put64(img, 32, bidNextP);
    Put32(img, 40, 1);  // dwUnique
    for (size_t i = 0; i < 32; ++i) Put32(img, 44 + 4 * i, rgnid[i]);
    size_t r = 180;  // ROOT
    Put64(img, r + 4, eof);
    Put64(img, r + 12, amaps_.back());
    Put64(img, r + 20, amapFree);
    Put64(img, r + 28, 0);
    Put64(img, r + 36, nbtRootPage.bid);
    Put64(img, r + 44, nbtRoot_);
    Put64(img, r + 52, bbtRootPage.bid);
    Put64(img, r + 60, bbtRoot_);
    img[r + 68] = 0x02;
    std::fill(img.begin() + 256, img.begin() + 512, 0xFF);
    img[512] = 0x80;
    img[513] = static_cast<uint8_t>(opt_.crypt);
    Put64(img, 516, bidNextB);
    Put32(img, 4, PstCrc(&img[8], 471));
    // The second CRC covers 516 bytes, including bidNextB at 516, so it is computed last.
    Put32(img, 524, PstCrc(&img[8], 516));
  }
  return img;
}

// Builds the image and writes it. It returns false if the open, the write or the close fails, and
// the close runs even after a failed write.
bool PstBuilder::WriteFile(const std::string& path) {
  std::vector<uint8_t> img = Build();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(img.data(), 1, img.size(), f) == img.size();
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

// Every tenth note (indexes 9, 19, and so on) is an appointment. Subjects run "note 0", "note 1"
// and so on, and the NIDs are left for Build to assign.
Folder NumberedNotes(const std::string& name, int count) {
  Folder folder;
  folder.name = name;
  for (int i = 0; i < count; ++i) {
    Message m;
    m.props.push_back(PropString(0x001A, i % 10 == 9 ? "IPM.Appointment" : "IPM.Note"));
    m.props.push_back(PropString(0x0037, "note " + std::to_string(i)));
    folder.messages.push_back(std::move(m));
  }
  return folder;
}

}  // namespace pstbuild
