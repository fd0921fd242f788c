// Older copies of a message in Deep and Advanced mode: a heap that holds an earlier version of a message
// another heap holds later (the same search key, and its change key among the later one's
// predecessors or its last change earlier), with other contents, is marked with that reason
// where the file's block tree does not place it. The live message, a copy alike in contents,
// a deleted message with no later version and a heap that says too little stay unmarked.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "items/item_records.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "reader/image_dir_test.h"
#include "reader/message_versions.h"
#include "reader/pst_class.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"

namespace {

using pstbuild::Crypt;
using pstbuild::Format;

constexpr uint64_t kEarlier = 0x01D5000000000000ULL, kLater = 0x01D5000100000000ULL;

// A change key: a GUID of this value's bytes and a one-byte counter.
std::vector<uint8_t> ChangeKey(uint8_t n) {
  std::vector<uint8_t> key(16, 0x5A);
  key.push_back(n);
  return key;
}

struct Copy {
  const char* subject;                // the message's contents: its subject and body
  uint8_t key;                        // the search key's bytes are this value; 0: no search key
  uint64_t changed;                   // PidTagLastModificationTime
  uint8_t change;                     // its change key's counter
  std::vector<uint8_t> predecessors;  // the counters its predecessor change list names
  bool placed;                        // the block tree keeps its block (else it is dropped, as a freed block is)
};

const Copy kCopies[] = {
    {"second draft", 1, kLater, 3, {1, 2, 3}, true},
    {"first draft", 1, kEarlier, 1, {1}, false},
    {"second draft", 1, kLater, 3, {1, 2, 3}, false},          // kept twice alike
    {"\x01\x01second draft", 1, kLater, 3, {1, 2, 3}, false},  // alike, its subject marked as some writers do
    {"draft at the same time", 1, kLater, 2, {1, 2}, false},   // named among the live one's predecessors
    {"deleted, no later version", 2, kEarlier, 1, {1}, false},
    {"live, older than a copy off the tree", 3, kEarlier, 1, {1}, true},
    {"later copy off the tree", 3, kLater, 2, {1, 2}, false},
    {"live of four", 4, kLater, 5, {5}, true},
    {"same time, not a predecessor", 4, kLater, 6, {6}, false},
    {"no search key", 0, kEarlier, 1, {1}, false},
};

// The rows marked as older versions, by subject, and how many rows each subject has.
using ExpectedMarks = std::map<std::string, std::pair<int, bool>>;
const ExpectedMarks kExpected = {
    {"second draft", {3, false}},
    {"first draft", {1, true}},
    {"draft at the same time", {1, true}},
    {"deleted, no later version", {1, false}},
    {"live, older than a copy off the tree", {1, false}},
    {"later copy off the tree", {1, false}},
    {"live of four", {1, false}},
    {"same time, not a predecessor", {1, false}},
    {"no search key", {1, false}},
};

pstbuild::Message MessageOf(const Copy& c) {
  pstbuild::Message m;
  m.props.push_back(pstbuild::PropString(0x001A, "IPM.Note"));
  m.props.push_back(pstbuild::PropString(0x0037, c.subject));
  m.props.push_back(pstbuild::PropString(0x0C1A, "Dee"));
  m.props.push_back(pstbuild::PropTime(0x0E06, 0x01D4000000000000ULL));
  m.props.push_back(pstbuild::PropTime(0x3008, c.changed));
  if (c.key) m.props.push_back(pstbuild::PropBinary(0x300B, std::vector<uint8_t>(16, c.key)));
  m.props.push_back(pstbuild::PropBinary(0x65E2, ChangeKey(c.change)));
  std::vector<uint8_t> list;
  for (uint8_t n : c.predecessors) {
    const std::vector<uint8_t> key = ChangeKey(n);
    list.push_back(static_cast<uint8_t>(key.size()));
    list.insert(list.end(), key.begin(), key.end());
  }
  m.props.push_back(pstbuild::PropBinary(0x65E3, list));
  // The body names the subject as it is shown, without its mark.
  const std::string shown = c.subject[0] == '\x01' ? std::string(c.subject + 2) : std::string(c.subject);
  m.props.push_back(pstbuild::PropString(0x1000, "body of " + shown));
  return m;
}

class OlderCopies : public ImageDirTest {};

// One listed row against the marks expected of its subject (rows of each subject, marked as
// an older version), counted in seen: its mark, its item's older-version flag and whether
// the item is whole, and `item`'s text agree, and none of them names a damaged block. load
// gives the row's item; describe, `item`'s text and whether it says the item is incomplete.
template <typename Load, typename Describe>
void ExpectRowTellsItsVersion(PstClass& r, const ItemSummary& summary, const ExpectedMarks& expectedMarks,
                              std::map<std::string, int>* seen, Load load, Describe describe) {
  const std::string subject = summary.m_strSubject.ToUtf8();
  const auto expected = expectedMarks.find(subject);
  if (expected == expectedMarks.end()) return;
  SCOPED_TRACE(subject);
  ++(*seen)[subject];
  const bool older = expected->second.second;
  EXPECT_EQ(summary.m_bDamaged, older);
  // The item of a marked row is not whole, for its reason and not for a damaged block.
  OwnedItem item(load(), ItemDeleter{&r});
  ASSERT_TRUE(item);
  EXPECT_TRUE(r.DamagedBlocks().empty());
  EXPECT_EQ(item->fOlderVersion != 0, older);
  EXPECT_EQ(item->Condition(r.DamagedBlocks().size()).Whole(), !older);
  item.reset();
  std::string described, error;
  bool incomplete = false;
  ASSERT_TRUE(describe(&described, &error, &incomplete)) << error;
  EXPECT_EQ(incomplete, older);
  EXPECT_EQ(described.find(std::string("older version: ") + kOlderVersionReason) != std::string::npos, older);
  EXPECT_EQ(described.find("damaged:"), std::string::npos);
}

// The rows of an Advanced run (the message rows as the listing shows them) against the
// marks expected of their subjects, from the listing on and again when the marks are worked
// out anew for a restored run. A row of a NID in placed (when given) that the tree lists is
// never marked.
void ExpectAdvancedMarks(PstClass& r, const ExpectedMarks& expectedMarks, std::map<UINT64, bool>* placedNid) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the scan" : "worked out again");
    if (pass == 1) r.MarkRestoredOlderNodeCopies();
    std::map<std::string, int> seen;
    for (size_t i = 1; i < r.Nodes().size(); ++i) {
      const UINT64 nid = r.Nodes()[i].nid;
      if (PstClass::GetNidType(nid) != 0x04 || r.FindNodeIndex(nid) != static_cast<int64_t>(i)) continue;
      const ItemSummary* summary = r.GetItemSummary(nid);
      ASSERT_NE(summary, nullptr);
      if (placedNid && (*placedNid)[nid]) {
        EXPECT_FALSE(summary->m_bDamaged);
      }
      ExpectRowTellsItsVersion(
          r, *summary, expectedMarks, &seen, [&] { return r.LoadItemWithEntryId(nid); },
          [&](std::string* described, std::string* error, bool* incomplete) {
            return probe::DescribeItem(r, nid, described, error, incomplete);
          });
    }
    for (const auto& e : expectedMarks) EXPECT_EQ(seen[e.first], e.second.first) << e.first;
  }
}

TEST_F(OlderCopies, DeepMarksAnOlderDifferingVersionOffTheTreeWithItsReason) {
  const struct {
    Format format;
    Crypt crypt;
    const char* name;
  } kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
               {Format::Unicode, Crypt::None, "unicode_none"},
               {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    o.crypt = k.crypt;
    pstbuild::PstBuilder b(o);
    pstbuild::Folder inbox;
    inbox.name = "Inbox";
    for (const Copy& c : kCopies) inbox.messages.push_back(MessageOf(c));
    b.Root().subfolders.push_back(std::move(inbox));
    std::vector<uint8_t> img = b.Build();
    const std::vector<pstbuild::Message>& built = b.Root().subfolders[0].messages;
    for (size_t i = 0; i < built.size(); ++i) {
      if (kCopies[i].placed) continue;
      for (const pstbuild::WrittenNode& n : b.Nodes())
        if (n.nid == built[i].nid) {
          ASSERT_TRUE(pstbuild::DropBlockFromBbt(img, n.bidData, k.format));
        }
    }
    const std::string path = Path();
    ASSERT_TRUE(pstbuild::WriteFile(path, img));
    std::unique_ptr<PstClass> r = MakePstReader(k.format == Format::Ansi);
    r->SetPstType(k.format == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    r->SetEncryption(static_cast<int>(k.crypt));
    ASSERT_EQ(r->Open(CString(path)), 1);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_DEEP;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;

    std::map<std::string, int> seen;
    for (const DeepScanHit& h : r->DeepHits()) {
      const ItemSummary* summary = r->GetDeepItemSummary(h.ib, h.cb);
      if (!summary) continue;
      ExpectRowTellsItsVersion(
          *r, *summary, kExpected, &seen, [&] { return r->LoadItemAtOffset(h.ib, h.cb); },
          [&](std::string* described, std::string* error, bool* incomplete) {
            return probe::DescribeDeepItem(*r, h.ib, described, error, incomplete);
          });
    }
    r->Close();
    for (const auto& e : kExpected) EXPECT_EQ(seen[e.first], e.second.first) << e.first;
  }
}

// The same copies in Advanced mode, where the node tree leaves out the nodes of those off
// it (as an older node, or one the folder's table alone names, is): the rebuild lists
// them from the folder's contents table, and the rows that hold an older version with
// other contents are marked with the reason, from the listing on and again when the marks
// are worked out anew for a restored run. A row the tree lists is never marked.
TEST_F(OlderCopies, AdvancedMarksAnOlderDifferingVersionOffTheNodeTreeWithItsReason) {
  const struct {
    Format format;
    const char* name;
  } kinds[] = {{Format::Unicode, "unicode"}, {Format::Ansi, "ansi"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    pstbuild::PstBuilder b(o);
    pstbuild::Folder inbox;
    inbox.name = "Inbox";
    for (const Copy& c : kCopies) inbox.messages.push_back(MessageOf(c));
    b.Root().subfolders.push_back(std::move(inbox));
    std::vector<uint8_t> img = b.Build();
    const std::vector<pstbuild::Message>& built = b.Root().subfolders[0].messages;
    std::map<UINT64, bool> placedNid;
    for (size_t i = 0; i < built.size(); ++i) {
      placedNid[built[i].nid] = kCopies[i].placed;
      if (!kCopies[i].placed) {
        ASSERT_TRUE(pstbuild::DropNodeFromNbt(img, built[i].nid, k.format));
      }
    }
    const std::string path = Path();
    ASSERT_TRUE(pstbuild::WriteFile(path, img));
    std::unique_ptr<PstClass> r = MakePstReader(k.format == Format::Ansi);
    r->SetPstType(k.format == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    r->SetEncryption(static_cast<int>(o.crypt));
    ASSERT_EQ(r->Open(CString(path)), 1);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;

    ExpectAdvancedMarks(*r, kExpected, &placedNid);
    r->Close();
  }
}

// Marks a block's space free in the file's first allocation map, as the file does once a
// later save replaced the block.
void FreeInAllocationMap(std::vector<uint8_t>& img, Format format, uint64_t ib, uint64_t size) {
  const uint64_t map = pstbuild::PstBuilder::FirstAMapOffset();
  const uint64_t unit = format == Format::Unicode4K ? 512 : 64;
  const size_t bitsAt = format == Format::Ansi ? 4 : 0;
  for (uint64_t u = ib - (ib - map) % unit; u < ib + size; u += unit) {
    const uint64_t bit = (u - map) / unit;
    img[map + bitsAt + bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  }
}

// The copies again, with every node B-tree page lost, and two more whose property contexts
// are spread over several blocks (an XBLOCK names them) and keep what tells their version
// behind the first. The rebuild lists every copy from the folder's contents table. What
// the tree no longer tells, the file's other records do: in the 512-byte-page files the
// allocation maps, which a later save left calling the older heaps' space free; in a 4 KB-
// page file the block tree, which no longer lists the older heaps' blocks (the maps there
// count space in units that older heaps share with live blocks).
TEST_F(OlderCopies, AdvancedMarksAnOlderDifferingVersionWithTheNodeTreeLost) {
  const Copy kSpread[] = {
      {"spread over blocks, live", 5, kLater, 3, {1, 2, 3}, true},
      {"spread over blocks, first draft", 5, kEarlier, 1, {1}, false},
  };
  ExpectedMarks expected = kExpected;
  expected["spread over blocks, live"] = {1, false};
  expected["spread over blocks, first draft"] = {1, true};
  const struct {
    Format format;
    const char* name;
  } kinds[] = {{Format::Unicode, "unicode"}, {Format::Ansi, "ansi"}, {Format::Unicode4K, "unicode 4 KB pages"}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    pstbuild::PstBuilder b(o);
    pstbuild::Folder inbox;
    inbox.name = "Inbox";
    std::vector<Copy> copies(std::begin(kCopies), std::end(kCopies));
    for (const Copy& c : copies) inbox.messages.push_back(MessageOf(c));
    for (const Copy& c : kSpread) {
      pstbuild::Message m = MessageOf(c);
      // Values that stay in the heap, yet more than one block holds, before the others.
      std::vector<pstbuild::Property> padded;
      for (uint16_t id : {0x6F01, 0x6F02, 0x6F03})
        padded.push_back(pstbuild::PropBinary(id, std::vector<uint8_t>(3000, 0x33)));
      padded.insert(padded.end(), m.props.begin(), m.props.end());
      m.props = std::move(padded);
      inbox.messages.push_back(std::move(m));
      copies.push_back(c);
    }
    b.Root().subfolders.push_back(std::move(inbox));
    std::vector<uint8_t> img = b.Build();
    const std::vector<pstbuild::Message>& built = b.Root().subfolders[0].messages;
    size_t spreadHeaps = 0;
    for (size_t i = 0; i < built.size(); ++i) {
      for (const pstbuild::WrittenNode& n : b.Nodes()) {
        if (n.nid != built[i].nid) continue;
        if (n.bidData & 2) ++spreadHeaps;
        if (copies[i].placed) continue;
        if (k.format == Format::Unicode4K) {
          ASSERT_TRUE(pstbuild::DropBlockFromBbt(img, n.bidData, k.format));
        } else {
          for (const pstbuild::WrittenBlock& w : b.Blocks())
            if (w.bid == n.bidData) FreeInAllocationMap(img, k.format, w.ib, w.allocSize);
        }
      }
    }
    ASSERT_EQ(spreadHeaps, 2u);
    for (uint64_t page : b.NbtPageOffsets()) pstbuild::ZeroPage(img, page, pstbuild::PstBuilder::PageSize(k.format));
    const std::string path = Path();
    ASSERT_TRUE(pstbuild::WriteFile(path, img));
    std::unique_ptr<PstClass> r = MakePstReader(k.format == Format::Ansi);
    r->SetPstType(k.format == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    // A 4 KB-page file's data blocks are compressed, which the setting names so.
    r->SetEncryption(k.format == Format::Unicode4K ? ENCRYPTION_DEFLECT : static_cast<int>(o.crypt));
    ASSERT_EQ(r->Open(CString(path)), 1);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    ExpectAdvancedMarks(*r, expected, nullptr);
    r->Close();
  }
}

// The rule on its own: which copies of a search key are older versions of the live one with
// other contents.
TEST(MessageVersions, AnEarlierVersionWithOtherContentsIsMarkedAndNothingElse) {
  const auto v = [](uint64_t key, uint64_t modified, uint64_t change, uint64_t contents,
                    std::vector<uint64_t> predecessors) {
    MessageVersion m;
    m.searchKey = key;
    m.modified = modified;
    m.changeKey = change;
    m.contents = contents;
    m.predecessors = std::move(predecessors);
    return m;
  };
  const struct {
    const char* name;
    std::vector<MessageVersion> versions;
    std::vector<bool> placed;
    std::vector<size_t> marked;
  } cases[] = {
      {"an earlier change", {v(7, 200, 2, 20, {1, 2}), v(7, 100, 1, 10, {1})}, {false, false}, {1}},
      {"an earlier change, contents alike", {v(7, 200, 2, 10, {1, 2}), v(7, 100, 1, 10, {1})}, {false, false}, {}},
      {"a predecessor at the same time", {v(7, 100, 2, 20, {1, 2}), v(7, 100, 1, 10, {1})}, {false, false}, {1}},
      {"the same time, not a predecessor", {v(7, 100, 2, 20, {2}), v(7, 100, 1, 10, {1})}, {false, false}, {}},
      {"a placed copy is never marked", {v(7, 200, 2, 20, {1, 2}), v(7, 100, 1, 10, {1})}, {true, true}, {}},
      {"later than the placed live copy", {v(7, 100, 1, 10, {1}), v(7, 200, 2, 20, {1, 2})}, {true, false}, {}},
      {"other keys", {v(7, 100, 1, 10, {}), v(8, 200, 1, 20, {})}, {false, false}, {}},
      {"no time and no change key says nothing", {v(7, 0, 0, 10, {}), v(7, 100, 0, 20, {})}, {false, false}, {}},
      {"no key says nothing", {v(0, 100, 1, 10, {}), v(0, 200, 2, 20, {1})}, {false, false}, {}},
      {"three versions, the newest in the middle",
       {v(7, 100, 1, 10, {}), v(7, 300, 3, 30, {}), v(7, 200, 2, 20, {}), v(9, 1, 1, 1, {})},
       {false, false, false, false},
       {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OlderDifferingVersions(c.versions, c.placed), c.marked);
  }
}

}  // namespace
