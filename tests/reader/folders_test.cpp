// Linking the node list into the folder hierarchy.
#include <gtest/gtest.h>

#include <set>

#include "reader/pst_class.h"
#include "tests/support/pst_class_internals.h"

namespace {

// The run a reader works for: records its progress; can stop after a number of positions.
class RecordingRun : public RunContext {
 public:
  void ProgressRange(INT64 upper) override { ranges.push_back(upper); }
  void Progress(INT64 pos) override {
    positions.push_back(pos);
    if (stopAfter && positions.size() == stopAfter) Stop();
  }
  std::vector<INT64> ranges;
  std::vector<INT64> positions;
  size_t stopAfter = 0;
};

class FolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    theApp.SetProcessRunning(1);
    m_reader.SetRun(&m_window);
    Add(0, 1);  // the placeholder of a Standard run
  }
  void TearDown() override { theApp.SetProcessRunning(0); }

  // Adds a record as the node walk would: links -1, NID entered in the NID map.
  size_t Add(UINT64 nid, DWORD parent) {
    NodeRecord r = PstClassInternals::NodeScratch(m_reader);
    r.nid = nid;
    r.nidParent = parent;
    PstClassInternals::Nodes(m_reader).push_back(r);
    PstClassInternals::NodeIds(m_reader).emplace(nid, static_cast<int32_t>(m_reader.Nodes().size() - 1));
    return m_reader.Nodes().size() - 1;
  }

  std::vector<int64_t> Children(const std::vector<NodeRecord>& v, size_t i) {
    std::vector<int64_t> out;
    std::set<int64_t> seen;
    for (int64_t c = v[i].FirstChild(); c != -1 && seen.insert(c).second; c = v[c].NextSibling()) out.push_back(c);
    return out;
  }

  // Every record below record 0 or a root, each reached once.
  size_t Reachable(const std::vector<NodeRecord>& v) {
    std::set<int64_t> seen;
    std::vector<int64_t> stack;
    for (size_t i = 0; i < v.size(); ++i)
      if (i == 0 || v[i].nid == v[i].nidParent) stack.push_back(static_cast<int64_t>(i));
    while (!stack.empty()) {
      int64_t n = stack.back();
      stack.pop_back();
      if (!seen.insert(n).second) continue;
      for (int64_t c : Children(v, static_cast<size_t>(n))) stack.push_back(c);
    }
    return seen.size();
  }

  PstClass m_reader;
  RecordingRun m_window;
};

TEST_F(FolderTree, OnlyThePlaceholder) {
  std::vector<NodeRecord> v = m_reader.BuildFolderTree();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].FirstChild(), -1);
  EXPECT_EQ(v[0].NextSibling(), -1);
  ASSERT_EQ(m_window.ranges.size(), 1u);
  EXPECT_EQ(m_window.ranges[0], 100);
  EXPECT_EQ(m_window.positions.front(), 0);
  EXPECT_EQ(m_window.positions.back(), 100);
  EXPECT_TRUE(m_reader.NodeIds().empty());
}

TEST_F(FolderTree, RootsOrphansAndChildOrder) {
  size_t store = Add(0x21, 0);
  size_t map = Add(0x61, 0);
  size_t root = Add(0x122, 0x122);
  size_t a = Add(0x8022, 0x122);
  size_t lost = Add(0x8042, 0x9999);  // parent missing
  size_t b = Add(0x8062, 0x122);
  size_t c = Add(0x80A2, 0x122);
  std::vector<NodeRecord> v = m_reader.BuildFolderTree();
  EXPECT_EQ(v[root].Parent(), static_cast<int64_t>(root)) << "a root is its own parent";
  EXPECT_EQ(v[root].NextSibling(), -1);
  EXPECT_EQ(Children(v, root), (std::vector<int64_t>{int64_t(c), int64_t(b), int64_t(a)}));
  EXPECT_EQ(Children(v, 0), (std::vector<int64_t>{int64_t(lost), int64_t(map), int64_t(store)}));
  EXPECT_EQ(m_reader.DeletedItemsIndex(), b);
  EXPECT_EQ(v[0].Parent(), 0) << "record 0 stays outside every chain";
}

TEST_F(FolderTree, ParentRingsAreCutUnderRecordZero) {
  struct Case {
    const char* name;
    std::vector<std::pair<UINT64, DWORD>> nodes;
  };
  Case cases[] = {
      {"two folders naming each other", {{0x8022, 0x8042}, {0x8042, 0x8022}, {0x8044, 0x8042}}},
      {"ring of four with a message",
       {{0x8082, 0x80A2}, {0x80A2, 0x80C2}, {0x80C2, 0x80E2}, {0x80E2, 0x8082}, {0x200024, 0x80C2}}},
      {"ring hanging below a root", {{0x122, 0x122}, {0x8022, 0x122}, {0x8042, 0x8062}, {0x8062, 0x8042}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PstClass reader;
    NodeRecord zero = PstClassInternals::NodeScratch(reader);
    zero.nidParent = 1;
    PstClassInternals::Nodes(reader).push_back(zero);
    PstClassInternals::NodeIds(reader).emplace(0, 0);
    for (auto& n : c.nodes) {
      NodeRecord r = PstClassInternals::NodeScratch(reader);
      r.nid = n.first;
      r.nidParent = n.second;
      PstClassInternals::Nodes(reader).push_back(r);
      PstClassInternals::NodeIds(reader).emplace(n.first, static_cast<int32_t>(reader.Nodes().size() - 1));
    }
    std::vector<NodeRecord> v = reader.BuildFolderTree();
    EXPECT_EQ(Reachable(v), v.size()) << "every node is reachable from record 0 or a root";
  }
}

TEST_F(FolderTree, StoppedRunLeavesLaterRecordsUnlinked) {
  for (UINT64 i = 1; i <= 6; ++i) Add(0x8000 + 0x20 * i + 2, 0);
  m_window.stopAfter = 4;  // 0, then records 0, 1 and 2
  std::vector<NodeRecord> v = m_reader.BuildFolderTree();
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(Children(v, 0), (std::vector<int64_t>{2, 1}));
  for (size_t i = 3; i < v.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v[i].Parent(), -1);
    EXPECT_EQ(v[i].NextSibling(), -1);
    EXPECT_EQ(v[i].FirstChild(), -1);
  }
  EXPECT_EQ(m_window.positions.back(), 100);
  EXPECT_TRUE(m_reader.NodeIds().empty());
}

TEST_F(FolderTree, LookupsByNidAfterLinking) {
  Add(0x122, 0x122);
  size_t inbox = Add(0x8082, 0x122);
  m_reader.SetNodes(m_reader.BuildFolderTree());
  EXPECT_EQ(m_reader.FindNodeIndex(0x8082), static_cast<int64_t>(inbox));
  EXPECT_EQ(m_reader.FindNodeIndex(0x122), 1);
  EXPECT_EQ(m_reader.FindNodeIndex(0x4242), -1);
  // A node list restored from elsewhere is indexed anew.
  NodeRecord extra = PstClassInternals::NodeScratch(m_reader);
  extra.nid = 0x4242;
  PstClassInternals::Nodes(m_reader).push_back(extra);
  EXPECT_EQ(m_reader.FindNodeIndex(0x4242), static_cast<int64_t>(m_reader.Nodes().size() - 1));
}

TEST_F(FolderTree, TheLinkedListIsHandedBackWithoutACopy) {
  Add(0x122, 0x122);
  Add(0x8082, 0x122);
  const NodeRecord* array = m_reader.Nodes().data();
  SharedVector<NodeRecord> linked = m_reader.BuildFolderTree();
  // One array for the reader and the result: a copy would double the list for a moment.
  EXPECT_EQ(linked.data(), m_reader.Nodes().data());
  m_reader.SetNodes(std::move(linked));
  EXPECT_EQ(m_reader.Nodes().data(), array);
  EXPECT_EQ(Children(m_reader.Nodes(), 1), (std::vector<int64_t>{2}));
  // Still a copy by value: changing the reader's list leaves an earlier result as it was.
  const SharedVector<NodeRecord> earlier = m_reader.Nodes();
  PstClassInternals::Nodes(m_reader).Edit()[2].SetParent(0);
  EXPECT_EQ(earlier[2].Parent(), 1);
}

TEST(NidTypes, Names) {
  struct Case {
    UINT64 nid;
    DWORD type;
    const char* name;
  } cases[] = {{0x8062, 2, "NID_TYPE_NORMAL_FOLDER"},
               {0x21, 1, "NID_TYPE_INTERNAL"},
               {0x1F, 0x1F, "NID_TYPE_LTP"},
               {0x122, 2, "NID_TYPE_NORMAL_FOLDER"},
               {0x200024, 4, "NID_TYPE_NORMAL_MESSAGE"},
               {0x1A, 0x1A, "Unknown Type 1A"},
               {0xFFFFFFFF00000003ULL, 3, "NID_TYPE_SEARCH_FOLDER"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PstClass::GetNidType(c.nid), c.type);
    EXPECT_EQ(PstClass::GetNidTypeName(c.nid), CString(c.name));
  }
}

}  // namespace
