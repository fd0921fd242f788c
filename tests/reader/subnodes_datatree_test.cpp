// Subnode lists (SLBLOCK, SIBLOCK) and data trees (XBLOCK, XXBLOCK) on synthetic images:
// their order, delivery into the caller's buffer or the collect buffer, and damaged
// structures that name themselves.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "mini_pst.h"

using mini::Image;
using mini::Kind;

namespace {

const Kind kKinds[] = {Kind::Ansi, Kind::Unicode, Kind::Unicode4K};

void PutId(const Image& img, std::vector<uint8_t>& out, uint64_t v) { img.PutId(out, v); }

// SLBLOCK of {nid, bidData, bidSub} entries; cEnt as given when not -1.
std::vector<uint8_t> SlBlock(const Image& img, const std::vector<std::array<uint64_t, 3>>& entries, int cEnt = -1) {
  std::vector<uint8_t> b = {2, 0, 0, 0};
  le::Put16(&b[2], static_cast<uint16_t>(cEnt < 0 ? entries.size() : cEnt));
  if (!img.ansi()) b.resize(8, 0);
  for (const auto& e : entries)
    for (uint64_t v : e) PutId(img, b, v);
  return b;
}

// SIBLOCK of {nid, bid of an SLBLOCK} entries.
std::vector<uint8_t> SiBlock(const Image& img, const std::vector<std::array<uint64_t, 2>>& entries) {
  std::vector<uint8_t> b = {2, 1, static_cast<uint8_t>(entries.size()), 0};
  if (!img.ansi()) b.resize(8, 0);
  for (const auto& e : entries)
    for (uint64_t v : e) PutId(img, b, v);
  return b;
}

// XBLOCK (level 1) or XXBLOCK (level 2) of child BIDs.
std::vector<uint8_t> XBlock(const Image& img, uint8_t level, const std::vector<uint64_t>& children) {
  std::vector<uint8_t> b = {1, level, 0, 0, 0, 0, 0, 0};
  le::Put16(&b[2], static_cast<uint16_t>(children.size()));
  for (uint64_t c : children) PutId(img, b, c);
  return b;
}

struct ListEntry {
  DWORD nid;
  UINT64 bid;
  bool operator==(const ListEntry& o) const { return nid == o.nid && bid == o.bid; }
};
std::ostream& operator<<(std::ostream& os, const ListEntry& e) {
  return os << "{" << std::hex << e.nid << ", " << e.bid << "}";
}

std::vector<ListEntry> Entries(SubnodeListEntry* list) {
  std::vector<ListEntry> out;
  for (SubnodeListEntry* e = list; e; e = e->pNext) out.push_back({e->nid, e->pBlock->bid});
  return out;
}

// The subnode list of the block with this BID, freed after `use` saw it.
template <class F>
void WithList(PstClass& r, UINT64 bid, F use) {
  BlockDescriptor* found = r.LookupBlock(bid);
  ASSERT_NE(found, nullptr);
  BlockDescriptor block = *found;
  SubnodeListEntry* list = r.ReadSubnodeList(&block, nullptr);
  use(list);
  EXPECT_EQ(r.WalkSubnodeList(list), 0);
  EXPECT_EQ(r.FreeSubnodeList(list), 1);
}

BlockDescriptor Lookup(PstClass& r, UINT64 bid) {
  BlockDescriptor* d = r.LookupBlock(bid);
  EXPECT_NE(d, nullptr) << bid;
  return d ? *d : BlockDescriptor();
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

}  // namespace

TEST(SubnodeList, NestedSubnodesFollowTheirParentInOrder) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img(kind);
    for (uint64_t bid : {0x100, 0x104, 0x108, 0x10C, 0x110, 0x114}) img.AddBlock(bid, Bytes(30, 1));
    img.AddBlock(0x202, SlBlock(img, {{0x10, 0x100, 0}, {0x11, 0x104, 0x206}, {0x13, 0x1F0, 0x206}, {0x12, 0x108, 0}}));
    img.AddBlock(0x206, SlBlock(img, {{0x20, 0x10C, 0}, {0x12, 0x110, 0}}));
    img.AddBlock(0x20A, SlBlock(img, {{0x10, 0x100, 0}, {0x11, 0x104, 0}}, 60));  // cEnt beyond the block
    img.AddBlock(0x20E, SiBlock(img, {{0x10, 0x202}, {0x30, 0x212}}));
    img.AddBlock(0x212, SlBlock(img, {{0x30, 0x114, 0}}));
    img.AddBlock(0x216, SlBlock(img, {{0x40, 0x100, 0x216}}));  // subnode_block_names_itself
    img.AddBlock(0x21A, Bytes(40, 9));                          // not a subnode block
    img.Finish();
    mini::Loaded l = mini::Load(img);
    ASSERT_EQ(l.blocks, 1);
    PstClass& r = l.r();

    // 0x13's data block is not in the index: it is dropped with its own subnodes.
    WithList(r, 0x202, [&](SubnodeListEntry* list) {
      EXPECT_EQ(Entries(list),
                (std::vector<ListEntry>{{0x10, 0x100}, {0x11, 0x104}, {0x20, 0x10C}, {0x12, 0x110}, {0x12, 0x108}}));
      // 0x12 is both the node's own subnode and one of 0x11's: the node's own one is meant.
      BlockDescriptor* own12 = r.FindSubnode(list, 0x12);
      ASSERT_NE(own12, nullptr);
      EXPECT_EQ(own12->bid, 0x108u);
      EXPECT_EQ(own12->valid, 1);
      SubnodeListEntry* parent = r.FindSubnodeEntry(list, 0x11);
      ASSERT_NE(parent, nullptr);
      EXPECT_EQ(parent->nLevel, 0);
      EXPECT_EQ(parent->bidSub, 0x206u);
      SubnodeListEntry* nested12 = r.FindChildSubnode(parent, 0x12);
      ASSERT_NE(nested12, nullptr);
      EXPECT_EQ(nested12->nLevel, 1);
      EXPECT_EQ(nested12->pBlock->bid, 0x110u);
      EXPECT_EQ(r.FindChildSubnode(parent, 0x10), nullptr);  // a sibling of the parent, not a child
      // Only nested: the nested one.
      ASSERT_NE(r.FindSubnode(list, 0x20), nullptr);
      EXPECT_EQ(r.FindSubnode(list, 0x20)->bid, 0x10Cu);
      EXPECT_EQ(r.FindSubnode(list, 0x100000012ULL), nullptr);
      EXPECT_EQ(r.FindSubnode(list, 0x99), nullptr);
    });
    WithList(r, 0x20A, [&](SubnodeListEntry* list) { EXPECT_EQ(Entries(list).size(), 2u); });
    WithList(r, 0x20E, [&](SubnodeListEntry* list) {
      EXPECT_EQ(Entries(list).size(), 6u);
      EXPECT_EQ(Entries(list).back(), (ListEntry{0x30, 0x114}));
    });
    WithList(r, 0x216, [&](SubnodeListEntry* list) {
      EXPECT_EQ(Entries(list), (std::vector<ListEntry>{{0x40, 0x100}}));
    });
    WithList(r, 0x21A, [&](SubnodeListEntry* list) { EXPECT_EQ(list, nullptr); });

    BlockDescriptor beyond = Lookup(r, 0x202);
    beyond.ib = img.bytes.size() + 1;
    EXPECT_EQ(r.ReadSubnodeList(&beyond, nullptr), nullptr);
    EXPECT_EQ(r.FreeSubnodeList(nullptr), 1);
  }
}

TEST(DataTree, DeliversSingleBlocksAndTreesIntoTheCallersBuffer) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img(kind);
    const auto a = Bytes(8000, 1), b = Bytes(8000, 2), c = Bytes(100, 3);
    if (kind == Kind::Unicode4K) {
      img.AddDeflatedBlock(0x100, a);
      img.AddDeflatedBlock(0x104, b);
      img.AddDeflatedBlock(0x108, c);
    } else {
      img.AddBlock(0x100, a);
      img.AddBlock(0x104, b);
      img.AddBlock(0x108, c);
    }
    img.AddBlock(0x10C, {});
    img.AddBlock(0x202, XBlock(img, 1, {0x100, 0x104, 0x108}));
    img.AddBlock(0x206, XBlock(img, 1, {0x100, 0x1F0, 0x108}));  // second data block missing
    img.AddBlock(0x20A, XBlock(img, 2, {0x202, 0x2FE}));         // second XBLOCK missing
    // Its second child (0x212) names a leaf the first named: damaged, no value.
    img.AddBlock(0x20E, XBlock(img, 2, {0x202, 0x202 + 0x10}));
    img.AddBlock(0x212, XBlock(img, 1, {0x108}));
    img.AddBlock(0x216, XBlock(img, 2, {0x202, 0x216}));  // data_tree_names_itself
    img.AddBlock(0x21A, XBlock(img, 2, {0x21E}));         // a loop of two trees
    img.AddBlock(0x21E, XBlock(img, 2, {0x21A}));
    img.AddBlock(0x222, c);  // an internal BID holding data
    img.Finish();
    mini::Loaded l = mini::Load(img);
    ASSERT_EQ(l.blocks, 1);
    PstClass& r = l.r();

    std::vector<uint8_t> abc(a);
    abc.insert(abc.end(), b.begin(), b.end());
    abc.insert(abc.end(), c.begin(), c.end());
    struct Case {
      UINT64 bid;
      INT64 size;
      std::vector<uint8_t> bytes;
    } cases[] = {
        {0x108, 100, c}, {0x202, 16100, abc}, {0x206, 8000, a}, {0x20A, 0, {}},
        {0x20E, 0, {}},  {0x216, 0, {}},      {0x21A, 0, {}},   {0x222, 100, c},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.bid);
      BYTE* out = nullptr;
      DataSink sink;
      sink.ppOut = &out;
      EXPECT_EQ(r.ReadBlockData(Lookup(r, k.bid), &sink), k.size);
      if (k.size > 0) {
        ASSERT_NE(out, nullptr);
        if (!k.bytes.empty()) {
          EXPECT_EQ(std::vector<uint8_t>(out, out + k.size), k.bytes);
        }
        EXPECT_EQ(out[k.size], 0);  // one byte more than the data
      }
      std::free(out);  // the caller frees what was delivered, even after a failure
    }

    // A data block of size 0: nothing read, but the caller still gets a buffer to free.
    BYTE* out = nullptr;
    DataSink sink;
    sink.ppOut = &out;
    EXPECT_EQ(r.ReadBlockData(Lookup(r, 0x10C), &sink), 0);
    EXPECT_NE(out, nullptr);
    std::free(out);

    // The caller's base64 state changes nothing.
    sink = DataSink();
    sink.fBase64 = 1;
    sink.cbCarry = 2;
    EXPECT_EQ(r.ReadBlockData(Lookup(r, 0x202), &sink), 16100);
  }
}

TEST(DataTree, ReadSubnodeDataFindsTheSubnodeInTheList) {
  Image img(Kind::Unicode);
  img.AddBlock(0x100, Bytes(300, 5));
  img.AddBlock(0x202, SlBlock(img, {{0x671, 0x100, 0}}));
  img.Finish();
  mini::Loaded l = mini::Load(img);
  PstClass& r = l.r();
  WithList(r, 0x202, [&](SubnodeListEntry* list) {
    BYTE* out = reinterpret_cast<BYTE*>(0x1);
    EXPECT_EQ(r.ReadSubnodeData(r.NamedProps(), 0x692, list, &out), 0u);
    EXPECT_EQ(out, reinterpret_cast<BYTE*>(0x1));
    out = nullptr;
    EXPECT_EQ(r.ReadSubnodeData(r.NamedProps(), 0x671, list, &out), 300u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 300), Bytes(300, 5));
    std::free(out);
  });
}
