// Small synthetic PST images for the reader's index tests: a header, blocks placed
// where a test wants them, and node and block B-tree pages written from lists, in the
// ANSI, Unicode and Unicode 4 KB-page layouts. Pages and entries can also be written
// by hand, so that a test can damage exactly one thing.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "reader/byte_view.h"
#include "reader/pst_class.h"

namespace mini {

enum class Kind { Ansi, Unicode, Unicode4K };

inline const char* KindName(Kind k) { return k == Kind::Ansi ? "ANSI" : k == Kind::Unicode ? "Unicode" : "Unicode 4K"; }

struct Node {
  uint64_t nid, bidData, bidSub;
  uint32_t parent;
};
struct Block {
  uint64_t bid, ib;
  uint16_t cb, cRef;
};

constexpr uint64_t kDataStart = 0x4600;  // 0x4400..0x4600 stays empty, so a test can cut it out

class Image {
 public:
  explicit Image(Kind kind, uint8_t crypt = 0) : kind(kind), bytes(kDataStart, 0) {
    std::memcpy(bytes.data(), "!BDN", 4);
    le::Put16(&bytes[10], kind == Kind::Ansi ? 14 : kind == Kind::Unicode ? 23 : 36);
    bytes[kind == Kind::Ansi ? 461 : 513] = crypt;
  }

  bool ansi() const { return kind == Kind::Ansi; }
  size_t PageSize() const { return kind == Kind::Unicode4K ? 4096 : 512; }
  size_t IdSize() const { return ansi() ? 4 : 8; }

  uint64_t Append(const std::vector<uint8_t>& data, size_t align) {
    uint64_t at = (bytes.size() + align - 1) / align * align;
    bytes.resize(at, 0);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return at;
  }

  // Stores a block as given (the test encodes or compresses it) and lists it for the
  // block B-tree. In the 4 KB layout the block gets its trailer with `inflated` (the
  // stored size when 0).
  uint64_t AddBlock(uint64_t bid, const std::vector<uint8_t>& stored, uint16_t inflated = 0, bool list = true) {
    const uint16_t cb = static_cast<uint16_t>(stored.size());
    uint64_t ib;
    if (kind == Kind::Unicode4K) {
      size_t pad = 512 - cb % 512;
      if (pad < 24) pad += 512;
      std::vector<uint8_t> span(stored);
      span.resize(cb + pad, 0);
      uint8_t* t = &span[cb + pad - 24];
      le::Put16(t, cb);
      le::Put64(t + 8, bid);
      le::Put16(t + 18, inflated ? inflated : cb);
      ib = Append(span, 512);
    } else {
      ib = Append(stored, 64);
    }
    if (list) blocks.push_back({bid, ib, cb, 2});
    return ib;
  }

  // A data block whose stored bytes are zlib-deflated (4 KB layout).
  uint64_t AddDeflatedBlock(uint64_t bid, const std::vector<uint8_t>& plain) {
    uLongf n = compressBound(plain.size());
    std::vector<uint8_t> z(n);
    compress(z.data(), &n, plain.data(), plain.size());
    z.resize(n);
    return AddBlock(bid, z, static_cast<uint16_t>(plain.size()));
  }

  void AddNode(uint64_t nid, uint64_t bidData, uint64_t bidSub = 0, uint32_t parent = 0) {
    nodes.push_back({nid, bidData, bidSub, parent});
  }

  // Writes one B-tree page from its entry bytes and returns its offset.
  uint64_t Page(uint8_t ptype, uint8_t level, unsigned cEnt, const std::vector<uint8_t>& entries,
                unsigned cEntMax = 0) {
    std::vector<uint8_t> page(PageSize(), 0);
    if (!entries.empty()) std::memcpy(page.data(), entries.data(), std::min(entries.size(), page.size()));
    if (kind == Kind::Unicode4K) {
      le::Put16(&page[4056], static_cast<uint16_t>(cEnt));
      le::Put16(&page[4058], static_cast<uint16_t>(cEntMax ? cEntMax : 169));
      page[4061] = level;
      page[4072] = page[4073] = ptype;
    } else if (ansi()) {
      page[496] = static_cast<uint8_t>(cEnt);
      page[497] = static_cast<uint8_t>(cEntMax ? cEntMax : 41);
      page[499] = level;
      page[500] = page[501] = ptype;
    } else {
      page[488] = static_cast<uint8_t>(cEnt);
      page[489] = static_cast<uint8_t>(cEntMax ? cEntMax : 20);
      page[491] = level;
      page[496] = page[497] = ptype;
    }
    return Append(page, PageSize());
  }

  void PutId(std::vector<uint8_t>& out, uint64_t v) const {
    for (size_t i = 0; i < IdSize(); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> NodeEntry(const Node& n) const {
    std::vector<uint8_t> e;
    PutId(e, n.nid);
    PutId(e, n.bidData);
    PutId(e, n.bidSub);
    for (int i = 0; i < 4; ++i) e.push_back(static_cast<uint8_t>(n.parent >> (8 * i)));
    if (!ansi()) e.resize(32, 0);
    return e;
  }
  std::vector<uint8_t> BlockEntry(const Block& b) const {
    std::vector<uint8_t> e;
    PutId(e, b.bid);
    PutId(e, b.ib);
    e.push_back(static_cast<uint8_t>(b.cb));
    e.push_back(static_cast<uint8_t>(b.cb >> 8));
    e.push_back(static_cast<uint8_t>(b.cRef));
    e.push_back(static_cast<uint8_t>(b.cRef >> 8));
    if (!ansi()) e.resize(24, 0);
    return e;
  }
  std::vector<uint8_t> IndexEntry(uint64_t key, uint64_t ib) const {
    std::vector<uint8_t> e;
    PutId(e, key);
    PutId(e, 0);
    PutId(e, ib);
    return e;
  }

  // Writes leaves of at most perLeaf entries under one intermediate root (or a single
  // leaf as the root when leafRoot is set), for both trees, and points the header at them.
  void Finish(size_t perLeaf = 8, bool leafRoot = false) {
    nbtRoot = Tree(0x81, nodes.size(), perLeaf, leafRoot, nbtLeaves, [&](size_t i) { return NodeEntry(nodes[i]); });
    bbtRoot = Tree(0x80, blocks.size(), perLeaf, leafRoot, bbtLeaves, [&](size_t i) { return BlockEntry(blocks[i]); });
    SetRoots(nbtRoot, bbtRoot);
  }

  void SetRoots(uint64_t nbt, uint64_t bbt) {
    if (ansi()) {
      le::Put32(&bytes[188], static_cast<uint32_t>(nbt));
      le::Put32(&bytes[196], static_cast<uint32_t>(bbt));
    } else {
      le::Put64(&bytes[224], nbt);
      le::Put64(&bytes[240], bbt);
    }
  }

  // Intermediate entry k of the page at `page` (its child offset).
  void SetIndexChild(uint64_t page, unsigned k, uint64_t ib) {
    const size_t at = page + k * 3 * IdSize() + 2 * IdSize();
    if (ansi())
      le::Put32(&bytes[at], static_cast<uint32_t>(ib));
    else
      le::Put64(&bytes[at], ib);
  }
  // Sets the entry count of the page at `page`.
  void SetCount(uint64_t page, unsigned cEnt) {
    if (kind == Kind::Unicode4K)
      le::Put16(&bytes[page + 4056], static_cast<uint16_t>(cEnt));
    else
      bytes[page + (ansi() ? 496 : 488)] = static_cast<uint8_t>(cEnt);
  }

  Kind kind;
  std::vector<uint8_t> bytes;
  std::vector<Node> nodes;
  std::vector<Block> blocks;
  uint64_t nbtRoot = 0, bbtRoot = 0;
  std::vector<uint64_t> nbtLeaves, bbtLeaves;

 private:
  template <class F>
  uint64_t Tree(uint8_t ptype, size_t count, size_t perLeaf, bool leafRoot, std::vector<uint64_t>& leaves, F entry) {
    leaves.clear();
    std::vector<uint8_t> index;
    size_t nIndex = 0;
    for (size_t first = 0; first < count || (count == 0 && leaves.empty()); first += perLeaf) {
      std::vector<uint8_t> e;
      size_t n = std::min(perLeaf, count - first);
      for (size_t i = first; i < first + n; ++i) {
        auto one = entry(i);
        e.insert(e.end(), one.begin(), one.end());
      }
      uint64_t leaf = Page(ptype, 0, static_cast<unsigned>(n), e);
      leaves.push_back(leaf);
      auto ie = IndexEntry(first, leaf);
      index.insert(index.end(), ie.begin(), ie.end());
      ++nIndex;
      if (count == 0) break;
    }
    if (leafRoot && leaves.size() == 1) return leaves[0];
    return Page(ptype, 1, static_cast<unsigned>(nIndex), index);
  }
};

// A file that is unlinked as soon as the reader holds it open.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char tmpl[] = "/tmp/mini-pst-XXXXXX";
    int fd = mkstemp(tmpl);
    m_path = tmpl;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(fd);
  }
  ~TempFile() { unlink(m_path.c_str()); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A reader after a Standard index load of an image, with the message boxes it showed.
struct Loaded {
  std::unique_ptr<PstClass> reader;
  int header = 0, nodes = 0, blocks = 0;
  std::vector<std::string> boxes;
  PstClass& r() { return *reader; }
};

// stopped: the run the reader works for is stopped during the two B-tree loads.
inline Loaded Load(const std::vector<uint8_t>& bytes, Kind kind, uint8_t crypt = 0, int64_t factor = 0,
                   bool stopped = false) {
  Loaded out;
  out.reader = MakePstReader(kind == Kind::Ansi);
  PstClass& r = *out.reader;
  r.SetPstType(kind == Kind::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
  TempFile pst(bytes);
  EXPECT_EQ(r.Open(CString(pst.path())), 1);
  char spill[] = "/tmp/mini-spill-XXXXXX";
  close(mkstemp(spill));
  EXPECT_TRUE(r.OpenSpill(CString(std::string(spill))));
  unlink(spill);
  auto previous = plat::SetMessageBoxHandler([&out](const MessageBoxRequest& req) {
    out.boxes.push_back(req.text.ToUtf8());
    return IDOK;
  });
  theApp.SetProcessRunning(1);
  r.SetAdjustmentFactor(factor);
  out.header = r.ReadHeader(crypt);
  if (stopped) r.Run()->Stop();
  out.nodes = r.LoadNodeBTree();
  out.blocks = r.LoadBlockBTree();
  r.Run()->Restart();
  plat::SetMessageBoxHandler(previous);
  return out;
}

inline Loaded Load(const Image& img, int64_t factor = 0, bool stopped = false) {
  uint8_t crypt = img.bytes[img.ansi() ? 461 : 513];
  // The 4 KB layout is selected by the header's version; its blocks are never encoded.
  return Load(img.bytes, img.kind, img.kind == Kind::Unicode4K ? 0 : crypt, factor, stopped);
}

// The bytes of one data read (ReadBlockData into the caller's buffer), freed here.
struct Data {
  INT64 size = 0;
  std::vector<uint8_t> bytes;
  bool delivered = false;
};
inline Data ReadData(PstClass& r, const BlockDescriptor& block) {
  Data d;
  BYTE* out = nullptr;
  DataSink sink;
  sink.ppOut = &out;
  d.size = r.ReadBlockData(block, &sink);
  if (out) {
    d.delivered = true;
    d.bytes.assign(out, out + (d.size > 0 ? d.size : 0));
    std::free(out);
  }
  return d;
}

}  // namespace mini
