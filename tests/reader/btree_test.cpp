// Node and block B-tree loads on synthetic images: the lists they build, the spill file,
// the page limits of each layout, and damaged trees that must end in a failure result
// (or a skipped subtree), never a crash or a walk without end.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/support/pst_class_internals.h"
#include "mini_pst.h"
#include "reader/node_id_map.h"
#include "reader/shared_vector.h"

using mini::Image;
using mini::Kind;

namespace {

const Kind kKinds[] = {Kind::Ansi, Kind::Unicode, Kind::Unicode4K};
const char kMsgCorrupt[] = "This file is Corrupted or This file is not 64 bit version file.please run in another mode";
const char kMsgAnsiRootBeyondFile[] = "file is not of 32 bit version ,please run in 64 bit version ";
const char kMsgNotAnsi[] = "file is not of 32 bit version,please run in 64 bit version";

// n nodes (NIDs 0x21 + 0x20 * i) with data blocks, every other one with a subnode block.
Image Sample(Kind kind, size_t n, size_t perLeaf, bool leafRoot = false) {
  Image img(kind);
  for (size_t i = 0; i < n; ++i) {
    uint64_t bid = 4 * (i + 1) + 0x100;
    img.AddBlock(bid, std::vector<uint8_t>(40 + i, static_cast<uint8_t>(i)));
    img.AddNode(0x21 + 0x20 * i, bid, i % 2 ? bid + 0x1000 : 0, 0x122);
  }
  img.Finish(perLeaf, leafRoot);
  return img;
}

std::vector<uint8_t> SpillBytes(PstClass& r) {
  std::vector<uint8_t> out(r.SpillFile().GetLength());
  PstClassInternals::SpillFile(r).SeekToBegin();
  if (!out.empty()) PstClassInternals::SpillFile(r).Read(out.data(), static_cast<UINT>(out.size()));
  return out;
}

// A block tree of three levels, its pages written in the order a walk reads them (the
// root, then each intermediate page followed by its leaves), or level by level as a store
// writes them (the leaves in order, then the intermediate pages, then the root). Returns
// the root's offset.
uint64_t WalkOrderBlockTree(Image& img, size_t fanOut, size_t perLeaf, bool byLevel = false) {
  const size_t first = img.blocks.size();
  for (size_t i = 0; i < fanOut * fanOut * perLeaf; ++i) img.blocks.push_back({0x100 + 4 * i, 0x5000 + 64 * i, 40, 2});
  auto keyOf = [&](size_t leaf) { return img.blocks[first + leaf * perLeaf].bid; };
  auto index = [&](size_t leaf, size_t step) {
    std::vector<uint8_t> e;
    for (size_t k = 0; k < fanOut; ++k) {
      const std::vector<uint8_t> one = img.IndexEntry(keyOf(leaf + k * step), 0);
      e.insert(e.end(), one.begin(), one.end());
    }
    return e;
  };
  auto leaf = [&](size_t n) {
    std::vector<uint8_t> e;
    for (size_t j = 0; j < perLeaf; ++j) {
      const std::vector<uint8_t> one = img.BlockEntry(img.blocks[first + n * perLeaf + j]);
      e.insert(e.end(), one.begin(), one.end());
    }
    return img.Page(0x80, 0, static_cast<unsigned>(perLeaf), e);
  };
  const auto entries = static_cast<unsigned>(fanOut);
  if (byLevel) {
    std::vector<uint64_t> leaves, middles;
    for (size_t n = 0; n < fanOut * fanOut; ++n) leaves.push_back(leaf(n));
    for (size_t i = 0; i < fanOut; ++i) {
      middles.push_back(img.Page(0x80, 1, entries, index(i * fanOut, 1)));
      for (size_t k = 0; k < fanOut; ++k)
        img.SetIndexChild(middles.back(), static_cast<unsigned>(k), leaves[i * fanOut + k]);
    }
    const uint64_t root = img.Page(0x80, 2, entries, index(0, fanOut));
    for (size_t i = 0; i < fanOut; ++i) img.SetIndexChild(root, static_cast<unsigned>(i), middles[i]);
    return root;
  }
  const uint64_t root = img.Page(0x80, 2, entries, index(0, fanOut));
  for (size_t i = 0; i < fanOut; ++i) {
    const uint64_t middle = img.Page(0x80, 1, entries, index(i * fanOut, 1));
    img.SetIndexChild(root, static_cast<unsigned>(i), middle);
    for (size_t k = 0; k < fanOut; ++k) img.SetIndexChild(middle, static_cast<unsigned>(k), leaf(i * fanOut + k));
  }
  return root;
}

}  // namespace

TEST(BTreeLoad, ListsAndSpillFileHoldWhatTheTreesList) {
  struct Case {
    size_t perLeaf;
    bool leafRoot;
  } cases[] = {{3, false}, {20, true}, {1, false}};
  for (Kind kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mini::KindName(kind)) + " perLeaf " + std::to_string(c.perLeaf) +
                   (c.leafRoot ? " leaf root" : ""));
      Image img = Sample(kind, 10, c.perLeaf, c.leafRoot);
      mini::Loaded l = mini::Load(img);
      ASSERT_EQ(l.header, 1);
      EXPECT_EQ(l.nodes, 1);
      EXPECT_EQ(l.blocks, 1);
      EXPECT_TRUE(l.boxes.empty());
      PstClass& r = l.r();

      ASSERT_EQ(r.Nodes().size(), img.nodes.size() + 1);
      const NodeRecord& ph = r.Nodes()[0];
      EXPECT_EQ(ph.nid, 0u);
      EXPECT_EQ(ph.nidParent, 1u);
      EXPECT_EQ(ph.FirstChild(), -1);
      EXPECT_EQ(ph.Parent(), -1);
      EXPECT_EQ(ph.NextSibling(), -1);
      for (size_t i = 0; i < img.nodes.size(); ++i) {
        const NodeRecord& n = r.Nodes()[i + 1];
        EXPECT_EQ(n.nid, img.nodes[i].nid);
        EXPECT_EQ(n.bidData, img.nodes[i].bidData);
        EXPECT_EQ(n.bidSub, img.nodes[i].bidSub);
        EXPECT_EQ(n.nidParent, img.nodes[i].parent);
        EXPECT_EQ(n.Parent(), -1);
        EXPECT_EQ(r.NodeIds().at(n.nid), static_cast<int32_t>(i + 1));
      }
      EXPECT_EQ(r.NodeIds().at(0), 0);
      EXPECT_EQ(r.NodeIds().at(kIndexEndKey), 999999);
      EXPECT_EQ(r.NextNodeIndex(), img.nodes.size() + 1);

      EXPECT_EQ(r.NextBlockNumber(), img.blocks.size() + 1);
      EXPECT_EQ(r.Index().RecordOf(kIndexEndKey), img.blocks.size() + 1);
      std::vector<uint8_t> spill = SpillBytes(r);
      ASSERT_EQ(spill.size(), img.blocks.size() * BBTENTRY::kSize);
      for (size_t i = 0; i < img.blocks.size(); ++i) {
        EXPECT_EQ(r.Index().RecordOf(img.blocks[i].bid), i + 1);
        BBTENTRY e = BBTENTRY::Read(&spill[i * BBTENTRY::kSize]);
        EXPECT_EQ(e.bid, img.blocks[i].bid);
        EXPECT_EQ(e.ib, img.blocks[i].ib);
        EXPECT_EQ(e.cb, img.blocks[i].cb);
        EXPECT_EQ(e.cRef, img.blocks[i].cRef);
        EXPECT_EQ(e.dwPadding, 0u);
      }
    }
  }
}

TEST(BTreeLoad, TheFirstEntryOfANidOrBlockKeyWins) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img(kind);
    img.AddNode(0x21, 0x40);
    img.AddNode(0x42, 0x44);
    img.AddNode(0x21, 0x48);  // a second leaf lists 0x21 again
    img.blocks.push_back({0x10, 0x5000, 100, 2});
    img.blocks.push_back({0x11, 0x6000, 200, 3});  // same key as 0x10
    const bool wide = kind != Kind::Ansi;
    if (wide) img.blocks.push_back({0x100000010ULL, 0x7000, 300, 4});  // high half set: same key
    img.blocks.push_back({0x24, 0x5000, 100, 2});
    img.Finish(2);
    mini::Loaded l = mini::Load(img);
    ASSERT_EQ(l.nodes, 1);
    ASSERT_EQ(l.blocks, 1);
    PstClass& r = l.r();
    ASSERT_EQ(r.Nodes().size(), 3u);
    EXPECT_EQ(r.Nodes()[1].bidData, 0x40u);
    EXPECT_EQ(r.NextBlockNumber(), 3u);
    EXPECT_EQ(r.Index().size(), 3u);  // 0x10, 0x24 and the end entry
    std::vector<uint8_t> spill = SpillBytes(r);
    ASSERT_EQ(spill.size(), 48u);
    BBTENTRY first = BBTENTRY::Read(&spill[0]);
    EXPECT_EQ(first.bid, 0x10u);
    EXPECT_EQ(first.cb, 100u);
    BBTENTRY second = BBTENTRY::Read(&spill[24]);
    EXPECT_EQ(second.bid, 0x24u);
    EXPECT_EQ(second.ib, 0x5000u);
    EXPECT_EQ(second.cRef, 2u);
  }
}

TEST(BTreeLoad, LeafEntryLimitsOfEachLayout) {
  struct Case {
    Kind kind;
    bool nodeTree;
    unsigned count;
    bool accepted;
  } cases[] = {
      {Kind::Unicode, true, 16, true},      {Kind::Unicode, true, 17, false},  {Kind::Unicode4K, true, 126, true},
      {Kind::Unicode4K, true, 127, false},  {Kind::Ansi, true, 32, true},      {Kind::Ansi, true, 33, false},
      {Kind::Unicode, false, 21, true},     {Kind::Unicode, false, 22, false}, {Kind::Unicode4K, false, 169, true},
      {Kind::Unicode4K, false, 170, false}, {Kind::Ansi, false, 42, true},     {Kind::Ansi, false, 43, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mini::KindName(c.kind)) + (c.nodeTree ? " node" : " block") + " leaf of " +
                 std::to_string(c.count));
    Image img(c.kind);
    for (unsigned i = 0; i < c.count; ++i) {
      if (c.nodeTree)
        img.AddNode(0x24 + 0x20 * i, 0);
      else
        img.blocks.push_back({0x104 + 4ULL * i, 0x4600, 8, 1});
    }
    img.Finish(c.count);
    mini::Loaded l = mini::Load(img);
    const int result = c.nodeTree ? l.nodes : l.blocks;
    if (c.accepted) {
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(l.boxes.empty());
      if (c.nodeTree)
        EXPECT_EQ(l.r().Nodes().size(), c.count + 1u);
      else
        EXPECT_EQ(l.r().NextBlockNumber(), c.count + 1u);
    } else {
      // A leaf over its limit fails its page; below the root that fails the load.
      EXPECT_EQ(result, 0);
      if (c.kind == Kind::Ansi)
        EXPECT_TRUE(l.boxes.empty());
      else
        EXPECT_EQ(l.boxes, std::vector<std::string>{kMsgCorrupt});
    }
  }
}

TEST(BTreeLoad, DamagedTreesEndInAFailureResult) {
  struct Case {
    const char* name;
    bool nodeTree;
    std::function<void(Image&)> damage;
    // Expected loader result and message box for the ANSI and the Unicode readers.
    int ansiResult;
    const char* ansiBox;
    int unicodeResult;
    const char* unicodeBox;
  };
  auto zeroPage = [](Image& img, uint64_t at) { std::fill_n(img.bytes.begin() + at, img.PageSize(), 0); };
  auto beyond = [](Image& img) { return img.bytes.size() + 0x10000; };
  const Case cases[] = {
      {"nbt_root_zeroed", true, [&](Image& i) { zeroPage(i, i.nbtRoot); }, 0, kMsgNotAnsi, 0, kMsgCorrupt},
      {"bbt_root_zeroed", false, [&](Image& i) { zeroPage(i, i.bbtRoot); }, 0, nullptr, 0, kMsgCorrupt},
      {"nbt_root_beyond_file", true, [&](Image& i) { i.SetRoots(beyond(i), i.bbtRoot); }, 0, kMsgAnsiRootBeyondFile, 0,
       kMsgCorrupt},
      {"bbt_root_beyond_file", false, [&](Image& i) { i.SetRoots(i.nbtRoot, beyond(i)); }, 0, nullptr, 0, nullptr},
      {"nbt_page_outside_file", true, [&](Image& i) { i.SetIndexChild(i.nbtRoot, 1, beyond(i)); }, 0, nullptr, 0,
       nullptr},
      {"bbt_page_outside_file", false, [&](Image& i) { i.SetIndexChild(i.bbtRoot, 1, beyond(i)); }, 0, nullptr, 0,
       kMsgCorrupt},
      {"nbt_root_count_larger_than_page", true, [&](Image& i) { i.SetCount(i.nbtRoot, 200); }, 0, kMsgNotAnsi, 0,
       kMsgCorrupt},
      {"bbt_root_count_larger_than_page", false, [&](Image& i) { i.SetCount(i.bbtRoot, 200); }, 0, nullptr, 0,
       kMsgCorrupt},
      {"nbt_page_cycle", true, [&](Image& i) { i.SetIndexChild(i.nbtRoot, 1, i.nbtRoot); }, 0, nullptr, 0, kMsgCorrupt},
      {"bbt_page_cycle", false, [&](Image& i) { i.SetIndexChild(i.bbtRoot, 1, i.bbtRoot); }, 0, nullptr, 0,
       kMsgCorrupt},
      {"bbt_leaf_zeroed", false, [&](Image& i) { zeroPage(i, i.bbtLeaves[1]); }, 1, nullptr, 1, nullptr},
      {"nbt_leaf_zeroed", true, [&](Image& i) { zeroPage(i, i.nbtLeaves[1]); }, 0, nullptr, 0, kMsgCorrupt},
  };
  for (Kind kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mini::KindName(kind)) + " " + c.name);
      Image img = Sample(kind, 6, 2);
      c.damage(img);
      mini::Loaded l = mini::Load(img);
      const bool ansi = kind == Kind::Ansi;
      EXPECT_EQ(c.nodeTree ? l.nodes : l.blocks, ansi ? c.ansiResult : c.unicodeResult);
      const char* box = ansi ? c.ansiBox : c.unicodeBox;
      EXPECT_EQ(l.boxes, box ? std::vector<std::string>{box} : std::vector<std::string>{});
    }
  }
}

TEST(BTreeLoad, AnIntermediatePageThatNamesItselfLosesOnlyItsOwnSubtree) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img = Sample(kind, 6, 2);
    // Root entry 1 leads to an intermediate page whose one entry leads back to it.
    uint64_t loop = img.Page(0x81, 1, 1, img.IndexEntry(0, 0));
    img.SetIndexChild(loop, 0, loop);
    img.SetIndexChild(img.nbtRoot, 1, loop);
    mini::Loaded l = mini::Load(img);
    EXPECT_EQ(l.nodes, 1);
    EXPECT_TRUE(l.boxes.empty());
    EXPECT_EQ(l.r().Nodes().size(), 1u + 4u);  // the two nodes of leaf 1 are lost
    EXPECT_EQ(l.r().NodeIds().count(img.nodes[2].nid), 0u);
  }
}

TEST(BTreeLoad, DeepChainsOfPagesAreCut) {
  // Forty distinct intermediate pages, each leading to the next: far deeper than any real
  // tree. The node tree loses that subtree; a failing block page fails the block load.
  Image img = Sample(Kind::Unicode, 4, 2);
  uint64_t node = img.nbtLeaves[0], block = img.bbtLeaves[0];
  for (int i = 0; i < 40; ++i) {
    node = img.Page(0x81, 1, 1, img.IndexEntry(0, node));
    block = img.Page(0x80, 1, 1, img.IndexEntry(0, block));
  }
  img.SetIndexChild(img.nbtRoot, 0, node);
  img.SetIndexChild(img.bbtRoot, 0, block);
  mini::Loaded l = mini::Load(img);
  EXPECT_EQ(l.nodes, 1);
  EXPECT_EQ(l.r().Nodes().size(), 1u + 2u);
  EXPECT_EQ(l.blocks, 0);
  EXPECT_EQ(l.boxes, std::vector<std::string>{kMsgCorrupt});
}

TEST(BTreeLoad, AStoppedRunEndsTheWalksWithSuccess) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    mini::Loaded l = mini::Load(Sample(kind, 6, 2), 0, true);
    EXPECT_EQ(l.nodes, 1);
    EXPECT_EQ(l.blocks, 1);
    EXPECT_EQ(l.r().Nodes().size(), 1u);
    EXPECT_EQ(l.r().NodeIds().at(kIndexEndKey), 999999);
    EXPECT_EQ(l.r().Index().RecordOf(kIndexEndKey), 1u);
  }
}

TEST(BTreeLoad, TheAdjustmentFactorShiftsEveryPageOffset) {
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img = Sample(kind, 6, 2);
    // Cut the empty 512 bytes before the data: every page now lies 512 bytes early.
    img.bytes.erase(img.bytes.begin() + 0x4400, img.bytes.begin() + 0x4600);
    mini::Loaded shifted = mini::Load(img, -512);
    EXPECT_EQ(shifted.nodes, 1);
    EXPECT_EQ(shifted.blocks, 1);
    EXPECT_EQ(shifted.r().Nodes().size(), 7u);
    EXPECT_EQ(shifted.r().NextBlockNumber(), 7u);
    mini::Loaded unshifted = mini::Load(img, 0);
    EXPECT_EQ(unshifted.nodes, 0);
  }
}

// A block tree whose pages lie in the order the walk reads them, or each level's in that
// order, is read a run of pages at a time, with the same entries; a tree whose last page
// runs past the end of the file, or a file cut short between the two loads, ends as it
// would page by page.
TEST(BTreeLoad, PagesInWalkOrderAreReadManyAtATime) {
  constexpr size_t kFanOut = 20, kPerLeaf = 8;  // more records than one spill write takes
  constexpr size_t kPages = 1 + kFanOut + kFanOut * kFanOut;
  constexpr size_t kBlocks = kFanOut * kFanOut * kPerLeaf;
  for (Kind kind : kKinds) {
    SCOPED_TRACE(mini::KindName(kind));
    Image img(kind);
    img.Finish();  // an empty node tree
    const uint64_t treeAt = img.bytes.size();
    const uint64_t root = WalkOrderBlockTree(img, kFanOut, kPerLeaf);
    img.SetRoots(img.nbtRoot, root);
    ASSERT_EQ(img.bytes.size(), root + kPages * img.PageSize());
    const UINT64 perRead = 64 * 1024 / img.PageSize();
    {
      // Each level in order: the leaves, the intermediate pages and the root.
      Image levels(kind);
      levels.Finish();
      levels.SetRoots(levels.nbtRoot, WalkOrderBlockTree(levels, kFanOut, kPerLeaf, true));
      ASSERT_EQ(levels.bytes.size(), treeAt + kPages * img.PageSize());
      mini::Loaded l = mini::Load(levels);
      ASSERT_EQ(l.blocks, 1);
      EXPECT_EQ(l.r().IndexPagesLost(), 0u);
      EXPECT_EQ(SpillBytes(l.r()), [&] {
        mini::Loaded walkOrder = mini::Load(img);
        return SpillBytes(walkOrder.r());
      }());
      // The leaves and the intermediate pages a run at a time each, beside the single pages.
      EXPECT_LE(l.r().BTreeFileReads(), 6 + (kPages + perRead - 1) / perRead);
    }
    {
      mini::Loaded l = mini::Load(img);
      ASSERT_EQ(l.blocks, 1);
      PstClass& r = l.r();
      EXPECT_EQ(r.IndexPagesLost(), 0u);
      ASSERT_EQ(r.NextBlockNumber(), kBlocks + 1);
      const std::vector<uint8_t> spill = SpillBytes(r);
      ASSERT_EQ(spill.size(), kBlocks * BBTENTRY::kSize);
      for (size_t i = 0; i < kBlocks; ++i) {
        const BBTENTRY e = BBTENTRY::Read(&spill[i * BBTENTRY::kSize]);
        ASSERT_EQ(e.bid, img.blocks[i].bid) << i;
        ASSERT_EQ(e.ib, img.blocks[i].ib) << i;
      }
      // The node tree's one page and the block root on their own, the rest 64 KB at a time.
      EXPECT_LE(r.BTreeFileReads(), 3 + (kPages + perRead - 1) / perRead);
      EXPECT_EQ(r.FileLost(), "");
    }
    // The last leaf's trailer past the end of the file: that page alone is lost.
    {
      const size_t meta = kind == Kind::Unicode4K ? 4056 : kind == Kind::Ansi ? 496 : 488;
      std::vector<uint8_t> cut(img.bytes.begin(), img.bytes.end() - img.PageSize() + meta + 2);
      mini::Loaded l = mini::Load(cut, kind, 0);
      ASSERT_EQ(l.blocks, 1);
      EXPECT_EQ(l.r().IndexPagesLost(), 1u);
      EXPECT_EQ(l.r().NextBlockNumber(), kBlocks - kPerLeaf + 1);
      EXPECT_EQ(l.r().FileLost(), "");
    }
    // Cut short after the node tree's load, in the middle of the block tree: the leaves
    // before the cut are listed, and the reader says the file is no longer what it was.
    {
      const size_t keep = 1 + 3 * (kFanOut + 1) + 5;  // root, three subtrees, a page and 4 leaves
      const uint64_t cutAt = root + keep * img.PageSize();
      std::unique_ptr<PstClass> r = MakePstReader(kind == Kind::Ansi);
      r->SetPstType(kind == Kind::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
      mini::TempFile pst(img.bytes);
      ASSERT_EQ(r->Open(CString(pst.path())), 1);
      char spill[] = "/tmp/mini-spill-XXXXXX";
      close(mkstemp(spill));
      ASSERT_TRUE(r->OpenSpill(CString(std::string(spill))));
      unlink(spill);
      std::vector<std::string> boxes;
      auto previous = plat::SetMessageBoxHandler([&boxes](const MessageBoxRequest& req) {
        boxes.push_back(req.text.ToUtf8());
        return IDOK;
      });
      theApp.SetProcessRunning(1);
      ASSERT_EQ(r->ReadHeader(0), 1);
      ASSERT_EQ(r->LoadNodeBTree(), 1);
      ASSERT_EQ(::truncate(pst.path().c_str(), static_cast<off_t>(cutAt)), 0);
      const int blocks = r->LoadBlockBTree();
      plat::SetMessageBoxHandler(previous);
      EXPECT_EQ(blocks, 1);
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(r->NextBlockNumber(), (3 * kFanOut + 4) * kPerLeaf + 1);
      EXPECT_EQ(r->FileLost(), "it is now " + std::to_string(cutAt) + " bytes long, " +
                                   std::to_string(img.bytes.size()) + " bytes when it was opened");
    }
  }
}

// NIDs in the orders node walks and page scans give them, against a std::map that keeps
// the first index entered for a NID.
TEST(NodeIdMap, AnyArrivalOrderKeepsTheFirstEntryPerNid) {
  const struct {
    const char* name;
    std::function<UINT64(UINT64)> nid;
    UINT64 count;
  } cases[] = {
      {"ascending", [](UINT64 i) { return 32 * i + 4; }, 20000},
      {"descending", [](UINT64 i) { return 32 * (30000 - i); }, 20000},
      {"scrambled with repeats", [](UINT64 i) { return (i * 7919 % 9001) * 32 + 4; }, 30000},
      {"ascending runs out of order", [](UINT64 i) { return ((i % 300) * 100 + i / 300) * 32; }, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeIdMap map;
    std::map<UINT64, int32_t> want;
    for (UINT64 i = 0; i < c.count; ++i) {
      const UINT64 nid = c.nid(i);
      const auto placed = map.emplace(nid, static_cast<int32_t>(i));
      const auto expected = want.emplace(nid, static_cast<int32_t>(i));
      ASSERT_EQ(placed.second, expected.second) << i;
      ASSERT_NE(placed.first, map.end());
      ASSERT_EQ(placed.first->first, nid);
      ASSERT_EQ(placed.first->second, expected.first->second) << i;
      // Room given back halfway: the entries after it land as before.
      if (i == c.count / 2) map.ShrinkToFit();
      if (i % 101 == 0) {
        const UINT64 probe = c.nid(i / 3);
        ASSERT_NE(map.find(probe), map.end());
        EXPECT_EQ(map.find(probe)->second, want.at(probe));
      }
    }
    EXPECT_EQ(map.size(), want.size());
    map.ShrinkToFit();
    EXPECT_LE(map.SortedRoom() - map.SortedBytes(), map.SortedBytes() / 8);
    for (const auto& kv : want) ASSERT_EQ(map.at(kv.first), kv.second) << kv.first;
    EXPECT_EQ(map.find(1), map.end());  // no NID above is odd
    EXPECT_EQ(map.count(1), 0u);
    EXPECT_THROW(map.at(1), std::out_of_range);
    map.clear();
    EXPECT_TRUE(map.empty());
  }
}

// Giving back a list's room changes neither what it holds nor its stamp, and leaves a frozen
// array that copies share as it is.
TEST(SharedVector, GivingBackRoomKeepsTheContentsAndTheirStamp) {
  SharedVector<int> own;
  for (int i = 0; i < 1025; ++i) own.push_back(i);  // grown by doubling: room for 2048
  const std::vector<int> before = own.Get();
  const uint64_t stamp = own.Stamp();
  own.ShrinkToFit();
  EXPECT_EQ(own.Get(), before);
  EXPECT_EQ(own.Stamp(), stamp);
  EXPECT_LE(own.Get().capacity() - own.size(), own.size() / 8);

  const SharedVector<int> copy = own.Share();
  const int* shared = copy.data();
  own.ShrinkToFit();
  EXPECT_EQ(own.data(), shared);
  EXPECT_EQ(own.Stamp(), copy.Stamp());
  EXPECT_EQ(copy.Get(), before);
}
