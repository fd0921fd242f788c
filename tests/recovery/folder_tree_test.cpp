// The folder tree the window and pst-probe show, on node lists linked by hand: each
// record shown once whatever the links say, chains of any depth walked without recursion
// and shown no deeper than the deepest level, "Lost & Found" where Advanced mode puts it,
// and a folder's listing walk ended by a chain that loops.
#include "tests/support/pst_class_internals.h"
#include "recovery/folder_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/app_core.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/item_filter.h"

namespace {

constexpr UINT64 kStoreNid = 0x122;

// Folder NIDs carry type 2, message NIDs type 4; neither has data here, so folders are
// named "Folder #N" in the order the walk meets them.
UINT64 FolderNid(size_t n) { return (static_cast<UINT64>(n + 0x100) << 5) | 2; }
UINT64 MessageNid(size_t n) { return (static_cast<UINT64>(n + 0x100) << 5) | 4; }

class HandLinked : public ::testing::Test {
 protected:
  void SetUp() override {
    Add(0, 0);  // the placeholder parentless nodes hang under
    store = Add(kStoreNid, kStoreNid);
  }
  size_t Add(UINT64 nid, UINT64 parentNid) {
    NodeRecord r;
    r.nid = nid;
    r.nidParent = static_cast<DWORD>(parentNid);
    r.SetFirstChild(-1);
    r.SetParent(-1);
    r.SetNextSibling(-1);
    PstClassInternals::Nodes(reader).push_back(r);
    return reader.Nodes().size() - 1;
  }
  // Makes children the child chain of parent, in this order.
  void Chain(size_t parent, const std::vector<size_t>& children) {
    auto& n = PstClassInternals::Nodes(reader).Edit();
    n[parent].SetFirstChild(children.empty() ? -1 : static_cast<int64_t>(children[0]));
    for (size_t i = 0; i < children.size(); ++i) {
      n[children[i]].SetParent(static_cast<int64_t>(parent));
      n[children[i]].SetNextSibling(i + 1 < children.size() ? static_cast<int64_t>(children[i + 1]) : -1);
    }
  }
  size_t Folder(size_t parent) { return Add(FolderNid(reader.Nodes().size()), reader.Nodes()[parent].nid); }
  size_t Message(size_t parent) { return Add(MessageNid(reader.Nodes().size()), reader.Nodes()[parent].nid); }

  std::vector<FolderTreeLine> Shown(int mode = RECOVERY_MODE_STANDARD, FolderTreeCounts* counts = nullptr) {
    return ShownFolderTree(reader, mode, CString("store"), counts);
  }
  static std::string Text(const std::vector<FolderTreeLine>& lines) {
    std::string out;
    for (const FolderTreeLine& l : lines)
      out +=
          std::string(2 * static_cast<size_t>(l.depth), ' ') + l.name.ToUtf8() + " [" + std::to_string(l.count) + "]\n";
    return out;
  }

  PstClass reader;
  size_t store = 0;
};

TEST_F(HandLinked, FoldersShowInTheWindowsOrderWithTheirMessages) {
  const size_t a = Folder(store), b = Folder(store);
  const size_t a1 = Folder(a);
  Chain(store, {a, b, Message(store)});
  Chain(a, {Message(a), a1, Message(a)});
  // Each folder is inserted as the first child of its parent: siblings show last first.
  EXPECT_EQ(Text(Shown()),
            "store [1]\n"
            "  Folder #3 [0]\n"
            "  Folder #1 [2]\n"
            "    Folder #2 [0]\n");
}

TEST_F(HandLinked, EachRecordIsShownOnceWhateverTheLinksSay) {
  const size_t a = Folder(store), b = Folder(store), c = Folder(store);
  const size_t a1 = Folder(a), a2 = Folder(a), b1 = Folder(b);
  const size_t m1 = Message(a1), m2 = Message(a1);
  const struct {
    const char* what;
    std::function<void(std::vector<NodeRecord>&)> link;
  } kCases[] = {
      {"a sibling chain that loops back to its head", [&](auto& n) { n[c].SetNextSibling(static_cast<int64_t>(a)); }},
      {"a folder that is its own first child", [&](auto& n) { n[b1].SetFirstChild(static_cast<int64_t>(b1)); }},
      {"a folder linked from two parents", [&](auto& n) { n[b1].SetNextSibling(static_cast<int64_t>(a1)); }},
      {"a chain that loops back to the store", [&](auto& n) { n[m2].SetNextSibling(static_cast<int64_t>(store)); }},
      {"a chain that loops back to an ancestor", [&](auto& n) { n[m2].SetNextSibling(static_cast<int64_t>(a)); }},
      {"every folder its own next sibling",
       [&](auto& n) {
         for (size_t i : {a, b, c, a1, a2, b1}) n[i].SetNextSibling(static_cast<int64_t>(i));
       }},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.what);
    Chain(store, {a, b, c});
    Chain(a, {a1, a2});
    Chain(b, {b1});
    Chain(a1, {m1, m2});
    k.link(PstClassInternals::Nodes(reader).Edit());
    FolderTreeCounts counts;
    const std::vector<FolderTreeLine> lines = Shown(RECOVERY_MODE_STANDARD, &counts);
    std::multiset<int64_t> records;
    for (const FolderTreeLine& l : lines) records.insert(l.record);
    for (int64_t r : records) EXPECT_EQ(records.count(r), 1u) << "record " << r << "\n" << Text(lines);
    EXPECT_GT(counts.linksCut, 0);
    // The two messages are counted once, in the one folder they are shown in.
    long long messages = 0;
    for (const FolderTreeLine& l : lines) messages += l.count;
    EXPECT_EQ(messages, 2) << Text(lines);
  }
}

TEST_F(HandLinked, AChainTenThousandDeepIsShownOnceAndNoDeeperThanTheDeepestLevel) {
  constexpr size_t kDepth = 10000;
  std::vector<size_t> chain;
  size_t parent = store;
  for (size_t i = 0; i < kDepth; ++i) {
    chain.push_back(Folder(parent));
    Chain(parent, {chain.back()});
    parent = chain.back();
  }
  Chain(parent, {Message(parent)});
  FolderTreeCounts counts;
  const std::vector<FolderTreeLine> lines = Shown(RECOVERY_MODE_STANDARD, &counts);
  ASSERT_EQ(lines.size(), kDepth + 1);
  std::set<int64_t> records;
  int deepest = 0;
  size_t deeper = 0;
  for (const FolderTreeLine& l : lines) {
    records.insert(l.record);
    deepest = std::max(deepest, l.depth);
    deeper += l.deeper;
  }
  EXPECT_EQ(records.size(), lines.size());
  EXPECT_EQ(deepest, static_cast<int>(kDeepestFolderLevel) + 1);
  EXPECT_EQ(deeper, kDepth - kDeepestFolderLevel);
  EXPECT_EQ(counts.listedDeeper, static_cast<long long>(deeper));
  EXPECT_EQ(counts.linksCut, 0);
  // The bottom folder, with its message, under the deepest one shown.
  long long bottomCount = -1;
  for (const FolderTreeLine& l : lines)
    if (l.record == static_cast<int64_t>(chain.back())) bottomCount = l.count;
  EXPECT_EQ(bottomCount, 1);

  // The same chain made a loop at its bottom: still each folder once.
  PstClassInternals::Nodes(reader).Edit()[chain.back()].SetFirstChild(static_cast<int64_t>(chain[0]));
  EXPECT_EQ(Shown().size(), kDepth + 1);
}

TEST_F(HandLinked, AdvancedShowsLostAndFoundFirstAndNumbersOnFromTheStore) {
  const size_t a = Folder(store);
  Chain(store, {a});
  const size_t orphan = Folder(0);
  Chain(0, {orphan, Message(0)});
  Chain(orphan, {Message(orphan)});
  const std::vector<FolderTreeLine> lines = Shown(RECOVERY_MODE_ADVANCED);
  // Filled after the store, shown first below it.
  EXPECT_EQ(Text(lines),
            "store [0]\n"
            "  Lost & Found [1]\n"
            "    Folder #2 [1]\n"
            "  Folder #1 [0]\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].record, 0);
  // Standard shows no "Lost & Found".
  EXPECT_EQ(Text(Shown(RECOVERY_MODE_STANDARD)), "store [0]\n  Folder #1 [0]\n");
}

TEST_F(HandLinked, AdvancedWithoutAStoreWithChildrenShowsTheFirstRootsChildrenUnderLostAndFound) {
  const size_t orphan = Folder(0);
  Chain(0, {orphan});
  // The store record has no children: the first root record is the placeholder.
  const FolderTreeShape shape = FolderTreeShapeOf(reader, RECOVERY_MODE_ADVANCED);
  EXPECT_EQ(shape.store, 0);
  EXPECT_FALSE(shape.fillStore);
  EXPECT_EQ(shape.lostAndFound, 0);
  const std::vector<FolderTreeLine> lines = Shown(RECOVERY_MODE_ADVANCED);
  EXPECT_EQ(Text(lines), "store [0]\n  Lost & Found [0]\n    Folder #1 [0]\n");
  // The store's item lists nothing: the record's children are listed under "Lost & Found" alone.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].record, -1);
  EXPECT_EQ(lines[1].record, 0);
}

TEST_F(HandLinked, NoStoreNoTree) {
  PstClassInternals::Nodes(reader).Edit().resize(1);
  EXPECT_TRUE(Shown(RECOVERY_MODE_STANDARD).empty());
  EXPECT_EQ(FolderTreeShapeOf(reader, RECOVERY_MODE_STANDARD).store, -1);
}

TEST_F(HandLinked, TheListingWalkMeetsEachChildOnceAndStopsWhenAsked) {
  const size_t folder = Folder(store);
  Chain(store, {folder});
  std::vector<size_t> messages;
  for (int i = 0; i < 5; ++i) messages.push_back(Message(folder));
  const size_t sub = Folder(folder);
  std::vector<size_t> children = messages;
  children.push_back(sub);
  Chain(folder, children);
  PstClassInternals::Nodes(reader).Edit()[sub].SetNextSibling(static_cast<int64_t>(messages[2]));  // the chain loops
  std::vector<int64_t> met;
  ForEachListedChild(reader, static_cast<int64_t>(folder), nullptr,
                     [&](int64_t record, const ItemSummary&) { met.push_back(record); });
  // The messages, in chain order; the folder is not one of the listing's rows.
  ASSERT_EQ(met.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(met[i], static_cast<int64_t>(messages[i]));

  int asked = 0;
  met.clear();
  ForEachListedChild(
      reader, static_cast<int64_t>(folder), [&] { return ++asked <= 2; },
      [&](int64_t record, const ItemSummary&) { met.push_back(record); });
  EXPECT_EQ(met.size(), 2u);
  // A record outside the list lists nothing.
  ForEachListedChild(reader, -1, nullptr, [&](int64_t, const ItemSummary&) { ADD_FAILURE(); });
  ForEachListedChild(reader, static_cast<int64_t>(reader.Nodes().size()), nullptr,
                     [&](int64_t, const ItemSummary&) { ADD_FAILURE(); });
}

}  // namespace
