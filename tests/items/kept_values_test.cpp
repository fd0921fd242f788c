// A value the file lost counts against its message only where the item keeps the
// property, in every mode: a named property that no field of an item takes, kept in a
// subnode whose block is gone or fails its check, leaves the message whole in its row, its
// item and its description. A lost body still marks. A reader given no kept properties
// counts every loss.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "items/item_records.h"
#include "items/kept_properties.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "reader/image_dir_test.h"
#include "reader/pst_class.h"
#include "recovery/row_marks.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"

namespace {

using pstbuild::Format;

constexpr char kUnkeptLost[] = "unkept value lost", kBodyLost[] = "body lost";
// Characters of the two large values: each lies in a subnode of one block of its own size.
constexpr size_t kUnkeptChars = 3700, kBodyChars = 3900;

struct Built {
  std::vector<uint8_t> img;
  std::map<UINT64, std::string> subjectOf;   // by NID
  std::vector<pstbuild::WrittenBlock> lost;  // the blocks of the two large values
};

Built Build(Format format) {
  pstbuild::Options o;
  o.format = format;
  pstbuild::PstBuilder b(o);
  pstbuild::Folder inbox;
  inbox.name = "Inbox";
  const uint16_t unkept = b.AddNamedProperty(pstbuild::kPsPublicStrings, "x-a-note-no-field-takes");
  auto message = [](const char* subject, const std::string& body) {
    pstbuild::Message m;
    m.props.push_back(pstbuild::PropString(0x001A, "IPM.Note"));
    m.props.push_back(pstbuild::PropString(0x0037, subject));
    m.props.push_back(pstbuild::PropString(0x0C1A, "Dee"));
    m.props.push_back(pstbuild::PropTime(0x0E06, 0x01D4000000000000ULL));
    m.props.push_back(pstbuild::PropString(0x1000, body));
    return m;
  };
  pstbuild::Message a = message(kUnkeptLost, "a short body");
  a.props.push_back(pstbuild::PropString(unkept, std::string(kUnkeptChars, 'n')));
  inbox.messages.push_back(std::move(a));
  inbox.messages.push_back(message(kBodyLost, std::string(kBodyChars, 'b')));
  b.Root().subfolders.push_back(std::move(inbox));
  Built built;
  built.img = b.Build();
  const size_t unit = format == Format::Ansi ? 1 : 2;
  for (size_t chars : {kUnkeptChars, kBodyChars})
    for (const pstbuild::WrittenBlock& w : b.Blocks())
      if (!w.internal() && w.inflatedSize >= chars * unit && w.inflatedSize <= chars * unit + 2)
        built.lost.push_back(w);
  return built;
}

std::unique_ptr<PstClass> RunMode(const std::string& path, Format format, bool kept, int mode) {
  std::unique_ptr<PstClass> r = MakePstReader(format == Format::Ansi);
  r->SetPstType(format == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
  r->SetEncryption(static_cast<int>(pstbuild::Options().crypt));
  if (kept) r->SetKeptProperties(ItemKeepsProperty);
  if (r->Open(CString(path)) != 1) return nullptr;
  probe::RunOptions run;
  run.mode = mode;
  std::string error;
  if (!probe::RunRecovery(*r, run, &error)) return nullptr;
  return r;
}

class KeptValues : public ImageDirTest {};

// One decision for a message: its row's mark, its item's condition and its description
// all say whether the message is damaged.
void ExpectOneDecision(PstClass& r, bool damaged, bool rowMarked, ItemRecord* loaded,
                       const std::function<bool(std::string*, std::string*, bool*)>& describe) {
  EXPECT_EQ(rowMarked, damaged);
  OwnedItem item(loaded, ItemDeleter{&r});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Condition(r.DamagedBlocks().size()).Whole(), !damaged);
  item.reset();
  std::string text, error;
  bool incomplete = false;
  EXPECT_TRUE(describe(&text, &error, &incomplete)) << error;
  EXPECT_EQ(incomplete, damaged);
}

TEST_F(KeptValues, DeepCountsALostValueOnlyWhereTheItemKeepsItsProperty) {
  const struct {
    const char* name;
    Format format;
    bool zeroed;  // the blocks' bytes zeroed (else one byte changed: the check fails)
    bool kept;    // the reader is told which properties items keep
  } cases[] = {
      {"unicode, zeroed", Format::Unicode, true, true},
      {"ansi, zeroed", Format::Ansi, true, true},
      {"unicode, failing check", Format::Unicode, false, true},
      {"ansi, failing check", Format::Ansi, false, true},
      {"unicode, no kept properties given", Format::Unicode, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = Build(c.format);
    ASSERT_EQ(built.lost.size(), 2u);
    for (const pstbuild::WrittenBlock& w : built.lost) {
      if (c.zeroed)
        pstbuild::ZeroRange(built.img, w.ib, w.allocSize);
      else
        built.img[w.ib + 100] ^= 0x5A;
    }
    const std::string path = Path();
    ASSERT_TRUE(pstbuild::WriteFile(path, built.img));
    std::unique_ptr<PstClass> r = RunMode(path, c.format, c.kept, RECOVERY_MODE_DEEP);
    ASSERT_TRUE(r);
    // Whether each subject's message is marked: its row, its item and its description alike.
    const std::map<std::string, bool> expected = {{kUnkeptLost, !c.kept}, {kBodyLost, true}};
    std::map<std::string, int> seen;
    for (const DeepScanHit& h : r->DeepHits()) {
      const ItemSummary* summary = r->GetDeepItemSummary(h.ib, h.cb);
      if (!summary) continue;
      const auto e = expected.find(summary->m_strSubject.ToUtf8());
      if (e == expected.end()) continue;
      SCOPED_TRACE(e->first);
      ++seen[e->first];
      const bool rowMarked = summary->m_bDamaged;
      ExpectOneDecision(*r, e->second, rowMarked, r->LoadItemAtOffset(h.ib, h.cb),
                        [&](std::string* text, std::string* error, bool* incomplete) {
                          return probe::DescribeDeepItem(*r, h.ib, text, error, incomplete);
                        });
    }
    r->Close();
    for (const auto& e : expected) EXPECT_EQ(seen[e.first], 1) << e.first;
  }
}

// The same in Standard and Advanced mode, whose rows are the node records: the row's mark
// (its summary's and the listing's), the item's load and its description take one
// decision. Standard lists from the file's index, so a block lost to it is one the index no
// longer holds; Advanced's scan finds a zeroed block nowhere and a changed one failing.
TEST_F(KeptValues, StandardAndAdvancedCountALostValueOnlyWhereTheItemKeepsItsProperty) {
  enum class Loss { kZeroed, kFailingCheck, kGoneFromIndex };
  const struct {
    const char* name;
    Format format;
    int mode;
    Loss loss;
    bool kept;
  } cases[] = {
      {"standard, unicode", Format::Unicode, RECOVERY_MODE_STANDARD, Loss::kGoneFromIndex, true},
      {"standard, ansi", Format::Ansi, RECOVERY_MODE_STANDARD, Loss::kGoneFromIndex, true},
      {"standard, 4k", Format::Unicode4K, RECOVERY_MODE_STANDARD, Loss::kGoneFromIndex, true},
      {"advanced, unicode, zeroed", Format::Unicode, RECOVERY_MODE_ADVANCED, Loss::kZeroed, true},
      {"advanced, ansi, zeroed", Format::Ansi, RECOVERY_MODE_ADVANCED, Loss::kZeroed, true},
      {"advanced, unicode, failing check", Format::Unicode, RECOVERY_MODE_ADVANCED, Loss::kFailingCheck, true},
      {"advanced, ansi, failing check", Format::Ansi, RECOVERY_MODE_ADVANCED, Loss::kFailingCheck, true},
      {"standard, no kept properties given", Format::Unicode, RECOVERY_MODE_STANDARD, Loss::kGoneFromIndex, false},
      {"advanced, no kept properties given", Format::Unicode, RECOVERY_MODE_ADVANCED, Loss::kZeroed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Built built = Build(c.format);
    ASSERT_EQ(built.lost.size(), 2u);
    for (const pstbuild::WrittenBlock& w : built.lost) {
      if (c.loss == Loss::kZeroed)
        pstbuild::ZeroRange(built.img, w.ib, w.allocSize);
      else if (c.loss == Loss::kFailingCheck)
        built.img[w.ib + 100] ^= 0x5A;
      else
        ASSERT_TRUE(pstbuild::DropBlockFromBbt(built.img, w.bid, c.format));
    }
    const std::string path = Path();
    ASSERT_TRUE(pstbuild::WriteFile(path, built.img));
    std::unique_ptr<PstClass> r = RunMode(path, c.format, c.kept, c.mode);
    ASSERT_TRUE(r);
    const std::map<std::string, bool> expected = {{kUnkeptLost, !c.kept}, {kBodyLost, true}};
    std::map<std::string, int> seen;
    for (const NodeRecord& n : r->Nodes()) {
      if (PstClass::GetNidType(n.nid) != 0x04) continue;
      const ItemSummary* summary = r->GetItemSummary(n.nid);
      ASSERT_TRUE(summary);
      const auto e = expected.find(summary->m_strSubject.ToUtf8());
      if (e == expected.end()) continue;
      SCOPED_TRACE(e->first);
      ++seen[e->first];
      const bool rowMarked = ListedRowDamaged(*r, r->FindNodeIndex(n.nid), *summary);
      ExpectOneDecision(*r, e->second, rowMarked, r->LoadItemWithEntryId(n.nid),
                        [&](std::string* text, std::string* error, bool* incomplete) {
                          return probe::DescribeItem(*r, n.nid, text, error, incomplete);
                        });
    }
    r->Close();
    for (const auto& e : expected) EXPECT_EQ(seen[e.first], 1) << e.first;
  }
}

}  // namespace
