// The recovery scans on builder images: the adjustment factor, Advanced mode's page scan
// and deleted-block recovery, Deep mode's byte scan, stopping and progress.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "items/item_records.h"
#include "platform/msgbox.h"
#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "reader/image_dir_test.h"
#include "reader/deep_blocks.h"
#include "reader/probe_run.h"
#include "reader/pst_class.h"
#include "reader/pst_scan.h"
#include "recovery/recovery_run.h"
#include "recovery/snapshot_file.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "support/pst_format.h"
#include "support/text_lines.h"
#include "tests/support/pst_class_internals.h"

namespace {

using pstbuild::Crypt;
using pstbuild::Format;

// The run a reader works for: records its progress; can stop at the first position above 0.
class RecordingRun : public RunContext {
 public:
  void ProgressRange(INT64 upper) override { ranges.push_back(upper); }
  void Progress(INT64 pos) override {
    positions.push_back(pos);
    if (stopAtFirstStep && pos > 0) Stop();
  }
  void Clear() {
    ranges.clear();
    positions.clear();
    stopAtFirstStep = false;
    Restart();
  }
  std::vector<INT64> ranges;
  std::vector<INT64> positions;
  bool stopAtFirstStep = false;
};

pstbuild::Message Mail(const std::string& subject, const std::string& sender, uint64_t when) {
  pstbuild::Message m;
  m.props.push_back(pstbuild::PropString(0x001A, "IPM.Note"));
  m.props.push_back(pstbuild::PropString(0x0037, subject));
  m.props.push_back(pstbuild::PropString(0x0C1A, sender));
  m.props.push_back(pstbuild::PropTime(0x0E06, when));
  return m;
}

// A small store: two mail folders (one nested), a Deleted Items folder with two messages.
pstbuild::PstBuilder Store(Format format, Crypt crypt) {
  pstbuild::Options o;
  o.format = format;
  o.crypt = crypt;
  o.maxEntriesPerLeaf = 4;  // several leaf pages and an intermediate level in each tree
  pstbuild::PstBuilder b(o);
  pstbuild::Folder inbox;
  inbox.name = "Inbox";
  for (int i = 0; i < 5; ++i)
    inbox.messages.push_back(Mail("inbox " + std::to_string(i), "Ann", 0x01D0000000000000ULL + i));
  pstbuild::Folder projects;
  projects.name = "Projects";
  projects.messages.push_back(Mail("project plan", "Bob", 0x01D1000000000000ULL));
  inbox.subfolders.push_back(std::move(projects));
  pstbuild::Folder deleted;
  deleted.nid = pstbuild::kNidDeletedItems;
  deleted.name = "Deleted Items";
  deleted.messages.push_back(Mail("thrown away 1", "Cy", 0x01D2000000000000ULL));
  deleted.messages.push_back(Mail("thrown away 2", "Cy", 0x01D2000000000001ULL));
  b.Root().subfolders.push_back(std::move(inbox));
  b.Root().subfolders.push_back(std::move(deleted));
  return b;
}

// The small store with one more folder beside the others, holding one message.
pstbuild::PstBuilder StoreWithFolder(Format format, Crypt crypt, const std::string& name, pstbuild::Message m) {
  pstbuild::PstBuilder b = Store(format, crypt);
  pstbuild::Folder folder;
  folder.name = name;
  folder.messages.push_back(std::move(m));
  b.Root().subfolders.push_back(std::move(folder));
  return b;
}

int EncryptionOf(Format f, Crypt c) { return f == Format::Unicode4K ? ENCRYPTION_DEFLECT : static_cast<int>(c); }

// The tree as sorted "path [count]" lines, without "Lost & Found": sibling order follows
// the node list, which a page scan fills in file order.
std::vector<std::string> TreePaths(const std::vector<probe::TreeLine>& lines) {
  std::vector<std::string> out, path;
  int skipBelow = -1;
  for (const probe::TreeLine& l : lines) {
    if (skipBelow >= 0 && l.depth > skipBelow) continue;
    skipBelow = -1;
    if (l.depth == 1 && l.name == "Lost & Found") {
      skipBelow = 1;
      continue;
    }
    path.resize(static_cast<size_t>(l.depth));
    path.push_back(l.name);
    std::string joined;
    for (size_t i = 1; i < path.size(); ++i) joined += "/" + path[i];
    out.push_back(joined + " [" + std::to_string(l.count) + "]");
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The message lines of a list, sorted, folder headers left out. A row listed under two
// tree items (the store's item and "Lost & Found" show the same record's rows when the
// file has no store folder with children) is one item.
std::vector<std::string> Rows(const std::string& list, bool dropFirstCell) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  ForEachLine(list, [&](const std::string& line) {
    if (line.empty() || line[0] == '#' || !seen.insert(line).second) return;
    out.push_back(dropFirstCell ? line.substr(line.find('\t') + 1) : line);
  });
  std::sort(out.begin(), out.end());
  return out;
}

struct Outcome {
  bool ok = false;
  std::string error;
  INT64 factor = 0;
  std::vector<probe::TreeLine> tree;
  std::string list;
  size_t nodes = 0;
  std::vector<DeepScanHit> hits;
};

class Scans : public ImageDirTest {
 protected:
  std::unique_ptr<PstClass> Open(const std::vector<uint8_t>& img, Format f, Crypt c) {
    const std::string path = Path();
    EXPECT_TRUE(pstbuild::WriteFile(path, img));
    std::unique_ptr<PstClass> r = MakePstReader(f == Format::Ansi);
    r->SetPstType(f == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
    r->SetEncryption(EncryptionOf(f, c));
    r->SetRun(&m_window);
    EXPECT_EQ(r->Open(CString(path)), 1);
    return r;
  }

  // A node, the data block it names, and where that block lay in the intact file.
  struct NodeBlock {
    uint64_t nid, bidData, ib;
  };

  // After the page scan of img (a 4 KB-page file without compression), each node names its
  // data block and the block is indexed moved by `moved` bytes from where it lay.
  void ExpectDataBlocksMovedBy(const std::vector<uint8_t>& img, const std::vector<NodeBlock>& nodes, int64_t moved) {
    std::unique_ptr<PstClass> r = Open(img, Format::Unicode4K, Crypt::None);
    CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
    ASSERT_TRUE(r->OpenSpill(spill));
    ASSERT_EQ(r->ScanPages(static_cast<BYTE>(r->Encryption())), 1);
    for (const NodeBlock& node : nodes) {
      SCOPED_TRACE(node.nid);
      const int64_t i = r->FindNodeIndex(node.nid);
      ASSERT_GE(i, 0);
      EXPECT_EQ(r->Nodes()[static_cast<size_t>(i)].bidData, node.bidData);
      const std::optional<BlockDescriptor> found = r->FindBlock(node.bidData);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->ib, node.ib + static_cast<uint64_t>(moved));
    }
    r->Close();
  }

  Outcome Recover(const std::vector<uint8_t>& img, Format f, Crypt c, int mode, bool align) {
    Outcome o;
    std::unique_ptr<PstClass> r = Open(img, f, c);
    probe::RunOptions run;
    run.mode = mode;
    run.align = align;
    o.ok = probe::RunRecovery(*r, run, &o.error);
    o.factor = r->AdjustmentFactor();
    if (o.ok) {
      o.tree = probe::RecoveredTree(*r, run, "store");
      o.list = probe::RecoveredList(*r, run);
    }
    o.nodes = r->Nodes().size();
    o.hits = r->DeepHits().Gathered();
    r->Close();
    return o;
  }

  // Class, sender and subject of every listed row (and its delivery time, "N/A" read as
  // none, when `withTime`) with the shape of its item (body sizes, attachments), after a
  // run in the mode; sorted.
  std::vector<std::pair<std::string, std::string>> ItemShapes(const std::vector<uint8_t>& img, Format format,
                                                              Crypt crypt, int mode, bool withTime = false,
                                                              bool align = false) {
    std::vector<std::pair<std::string, std::string>> out;
    std::unique_ptr<PstClass> r = Open(img, format, crypt);
    probe::RunOptions run;
    run.mode = mode;
    run.align = align;
    std::string error;
    EXPECT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    const std::string list = probe::RecoveredList(*r, run);
    for (const std::string& line : Rows(list, false)) {
      const std::string id = line.substr(0, line.find('\t'));
      ItemRecord* item = nullptr;
      if (id[0] == '@') {
        const UINT64 at = std::strtoull(id.c_str() + 1, nullptr, 16);
        for (const DeepScanHit& h : r->DeepHits())
          if (h.ib == at) item = r->LoadItemAtOffset(h.ib, h.cb);
      } else {
        item = r->LoadItemWithEntryId(std::strtoull(id.c_str(), nullptr, 16));
      }
      std::string cells = line.substr(line.find('\t') + 1);
      size_t end = std::string::npos;
      for (int n = 0, from = 0; n < (withTime ? 4 : 3); ++n, from = static_cast<int>(end) + 1)
        if ((end = cells.find('\t', static_cast<size_t>(from))) == std::string::npos) break;
      cells = cells.substr(0, end);
      if (withTime && cells.size() >= 4 && cells.compare(cells.size() - 4, 4, "\tN/A") == 0)
        cells.resize(cells.size() - 3);
      out.emplace_back(cells, item ? probe::ItemShape(*r, *item) : "unloadable");
      r->FreeItem(item);
    }
    r->Close();
    std::sort(out.begin(), out.end());
    return out;
  }

  // The store of a kind, what Standard mode gives on it, and its image with every B-tree
  // page zeroed.
  struct Wrecked {
    pstbuild::PstBuilder builder;
    Outcome intact;
    std::vector<uint8_t> img;
  };
  Wrecked WithEveryBTreePageZeroed(Format f, Crypt c) {
    Wrecked w{Store(f, c), Outcome(), std::vector<uint8_t>()};
    w.img = w.builder.Build();
    w.intact = Recover(w.img, f, c, RECOVERY_MODE_STANDARD, false);
    for (uint64_t page : w.builder.BTreePageOffsets()) pstbuild::ZeroPage(w.img, page);
    return w;
  }

  RecordingRun m_window;
};

struct Kind {
  Format format;
  Crypt crypt;
  const char* name;
};
const Kind kKinds512[] = {
    {Format::Unicode, Crypt::Permute, "unicode_compressible"},
    {Format::Unicode, Crypt::None, "unicode_none"},
    {Format::Unicode, Crypt::Cyclic, "unicode_high"},
    {Format::Ansi, Crypt::Permute, "ansi_compressible"},
};

TEST_F(Scans, DisplacedPagesGiveTheIntactTreeWithAlignment) {
  const int64_t shifts[] = {1, 3, 64, 511, 512, 1000, 4097, -1, -3, -200, -511};
  for (const Kind& k : kKinds512) {
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const Outcome want = Recover(intact, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    ASSERT_TRUE(want.ok) << k.name << ": " << want.error;
    for (int64_t n : shifts) {
      SCOPED_TRACE(std::string(k.name) + " displaced_by_" + std::to_string(n) + "_bytes");
      std::vector<uint8_t> img = intact;
      ASSERT_TRUE(pstbuild::DisplacePages(img, n));
      const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, true);
      EXPECT_EQ(got.factor, n);
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(TreePaths(got.tree), TreePaths(want.tree));
      EXPECT_EQ(Rows(got.list, false), Rows(want.list, false));
      // Advanced mode reads every page at the shifted offsets too.
      const Outcome adv = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
      ASSERT_TRUE(adv.ok) << adv.error;
      EXPECT_EQ(TreePaths(adv.tree), TreePaths(want.tree));
      EXPECT_EQ(Rows(adv.list, false), Rows(want.list, false));
    }
  }
}

TEST_F(Scans, SoundFileKeepsFactorZeroAndStrayPageWordsMakeNoFactor) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  std::vector<uint8_t> img = b.Build();
  EXPECT_EQ(Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_STANDARD, true).factor, 0);
  // The real map pages gone, the page-type words planted further on as data would hold
  // them: without the pages' own offsets in their trailers they are no pattern.
  pstbuild::ZeroPage(img, 0x4400);
  pstbuild::ZeroPage(img, 0x4600);
  const size_t fake = 0x4400 + 0x2000 + 0x1F0 + 7;
  for (size_t at : {fake, fake + 0x200}) img[at] = img[at + 1] = (at == fake ? 0x84 : 0x83);
  std::unique_ptr<PstClass> r = Open(img, Format::Unicode, Crypt::Permute);
  r->SetAdjustmentFactor(0);
  EXPECT_EQ(r->FindAdjustmentFactor(), 0);
  EXPECT_EQ(r->AdjustmentFactor(), 0);
}

// Advanced mode reads neither the header nor the roots: the whole store comes back.
TEST_F(Scans, HeaderAndRootsZeroedGiveTheIntactStoreInAdvancedMode) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    const Outcome want = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_GT(b.NbtLevels(), 1u);
    pstbuild::ZeroHeader(img);
    pstbuild::ZeroPage(img, b.NodeBTreeRootOffset());
    pstbuild::ZeroPage(img, b.BlockBTreeRootOffset());
    EXPECT_FALSE(Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false).ok);
    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(TreePaths(got.tree), TreePaths(want.tree));
    EXPECT_EQ(Rows(got.list, false), Rows(want.list, false));
  }
}

// Data that carries B-tree page type bytes where a page trailer would be is no page.
TEST_F(Scans, PageTypeBytesWithoutTheirSignatureAreNoLeafPage) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  std::vector<uint8_t> img = b.Build();
  const size_t before = Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_ADVANCED, false).nodes;
  // A forged node leaf at the end: three entries, cLevel 0, the type bytes, a wrong wSig.
  const size_t page = img.size() - 512;
  pstbuild::ZeroPage(img, page);
  for (int k = 0; k < 3; ++k) img[page + 32 * k] = static_cast<uint8_t>(0x40 + k * 0x20);
  img[page + 488] = 3;
  img[page + 490] = 32;
  img[page + 496] = img[page + 497] = 0x81;
  img[page + 498] = 0x12;
  EXPECT_EQ(Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_ADVANCED, false).nodes, before);
}

// A message of Deleted Items whose block the block index lost is found again by its
// trailer; a block whose bytes are gone is not, and nothing false takes its place.
TEST_F(Scans, DeletedItemsWithLostIndexEntriesComeBackWhenTheirBlocksSurvive) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    const Outcome want = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    std::vector<pstbuild::WrittenNode> deleted;
    for (const auto& n : b.Nodes())
      if (n.nidParent == pstbuild::kNidDeletedItems && (n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage)
        deleted.push_back(n);
    ASSERT_EQ(deleted.size(), 2u);
    for (const auto& n : deleted) ASSERT_TRUE(pstbuild::DropBlockFromBbt(img, n.bidData, k.format));
    // The second message's block is overwritten as well.
    for (const auto& blk : b.Blocks())
      if (blk.bid == deleted[1].bidData) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);

    const Outcome standard = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    auto has = [](const std::string& list, const char* subject) { return list.find(subject) != std::string::npos; };
    EXPECT_TRUE(has(want.list, "thrown away 1"));
    EXPECT_FALSE(has(standard.list, "thrown away 1"));
    EXPECT_TRUE(has(got.list, "thrown away 1"));
    EXPECT_FALSE(has(got.list, "thrown away 2"));
  }
}

TEST_F(Scans, DeepScanFindsEveryMessageHeapWhenEveryBTreePageIsGone) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Unicode, Crypt::None, "unicode_none"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Wrecked w = WithEveryBTreePageZeroed(k.format, k.crypt);
    const Outcome got = Recover(w.img, k.format, k.crypt, RECOVERY_MODE_DEEP, false);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(Rows(got.list, true), Rows(w.intact.list, true));
    // Every hit is a whole heap block: its offset and its data size as the builder wrote it.
    std::map<uint64_t, uint32_t> blocks;
    for (const auto& blk : w.builder.Blocks()) blocks[blk.ib] = blk.cb;
    for (const DeepScanHit& h : got.hits) {
      ASSERT_TRUE(blocks.count(h.ib)) << h.ib;
      EXPECT_EQ(h.cb, blocks[h.ib]) << h.ib;
    }
  }
}

// Rows of a list without the attachment cell: a node rebuilt without its subnode list
// cannot say whether the message had attachments.
std::vector<std::string> WithoutAttachmentCell(std::vector<std::string> rows) {
  for (std::string& r : rows) r = r.substr(0, r.rfind('\t'));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// With every B-tree page gone, Advanced mode indexes the blocks by their trailers and
// gives each message of a contents table back under its own NID, in any encoding, each
// in one folder only.
TEST_F(Scans, EveryBTreePageZeroedGivesTheMessagesBackInAdvancedMode) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Unicode, Crypt::None, "unicode_none"},
                        {Format::Unicode, Crypt::Cyclic, "unicode_high"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"},
                        {Format::Unicode4K, Crypt::None, "unicode_4k"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Wrecked w = WithEveryBTreePageZeroed(k.format, k.crypt);
    ASSERT_TRUE(w.intact.ok) << w.intact.error;
    EXPECT_FALSE(Recover(w.img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false).ok);
    const Outcome got = Recover(w.img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(WithoutAttachmentCell(Rows(got.list, false)), WithoutAttachmentCell(Rows(w.intact.list, false)));
    EXPECT_EQ(ListedTwice(got.list), std::vector<std::string>()) << got.list;
  }
}

// A message whose contents-table row is gone too still comes back, from its heap alone,
// under Lost & Found; the store's hidden items (associated messages) do not.
TEST_F(Scans, MessagesWithoutTheirTableRowComeBackUnderLostAndFound) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  pstbuild::Message hidden;
  hidden.props.push_back(pstbuild::PropString(0x001A, "IPM.Configuration.Autocomplete"));
  hidden.props.push_back(pstbuild::PropString(0x0037, "hidden item"));
  hidden.props.push_back(pstbuild::PropInt32(0x0E07, 0x40));
  b.Root().subfolders[0].faiMessages.push_back(hidden);
  std::vector<uint8_t> img = b.Build();
  const Outcome want = Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_STANDARD, false);
  for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
  // Every table context goes as well: no row names any message.
  for (const auto& n : b.Nodes()) {
    if ((n.nid & 0x1F) != 0x0E) continue;
    for (const auto& blk : b.Blocks())
      if (blk.bid == n.bidData) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);
  }
  const Outcome got = Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_ADVANCED, false);
  ASSERT_TRUE(got.ok) << got.error;
  std::vector<std::string> wantRows = Rows(want.list, true);
  wantRows.erase(std::remove_if(wantRows.begin(), wantRows.end(),
                                [](const std::string& r) { return r.find("hidden item") != std::string::npos; }),
                 wantRows.end());
  EXPECT_EQ(WithoutAttachmentCell(Rows(got.list, true)), WithoutAttachmentCell(wantRows));
  EXPECT_EQ(got.list.find("hidden item"), std::string::npos);
}

// Messages that lose their node entries and their table rows come back under Lost & Found
// in the order a hashed map of their match keys (class, subject, delivery time) walks
// them when the heaps go in as the file holds them: the order the listing has always
// given them. Sixty keys fill several buckets and make the map grow twice.
TEST_F(Scans, LostAndFoundTakesLostHeapsInTheOrderAMapOfTheirKeysWalks) {
  pstbuild::Options o;
  o.format = Format::Unicode;
  o.crypt = Crypt::Permute;
  pstbuild::PstBuilder b(o);
  pstbuild::Folder folder;
  folder.name = "Many";
  std::map<uint64_t, std::u16string> keyOf;  // message NID -> its match key
  for (uint32_t i = 0; i < 60; ++i) {
    const uint64_t when = 0x01D3000000000000ULL + i * 0x0101010101ULL;
    pstbuild::Message m = Mail("lost " + std::to_string(i), "Dee", when);
    m.nid = ((0x400 + i) << 5) | pstbuild::kNidTypeNormalMessage;
    std::u16string key = u"IPM.Note\x1Flost ";
    for (char c : std::to_string(i)) key += static_cast<char16_t>(c);
    key += u'\x1F';
    for (int k = 0; k < 8; ++k) key += static_cast<char16_t>(0x100 + ((when >> (8 * k)) & 0xFF));
    keyOf[m.nid] = key;
    folder.messages.push_back(std::move(m));
  }
  b.Root().subfolders.push_back(std::move(folder));
  std::vector<uint8_t> img = b.Build();
  for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
  std::map<uint64_t, uint64_t> nidOfHeap;    // heap block key -> the message's NID
  std::map<uint64_t, uint64_t> heapsInFile;  // heap's place in the file -> the message's NID
  for (const auto& n : b.Nodes()) {
    for (const auto& blk : b.Blocks()) {
      if (blk.bid != n.bidData) continue;
      if ((n.nid & 0x1F) == 0x0E) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);
      if (keyOf.count(n.nid)) {
        nidOfHeap[blk.bid & ~1ULL] = n.nid;
        heapsInFile[blk.ib] = n.nid;
      }
    }
  }
  ASSERT_EQ(heapsInFile.size(), keyOf.size());
  std::unordered_map<std::u16string, uint64_t> byKey;
  for (const auto& heap : heapsInFile) byKey.emplace(keyOf[heap.second], heap.second);
  std::vector<uint64_t> want;
  for (const auto& key : byKey) want.push_back(key.second);

  std::unique_ptr<PstClass> r = Open(img, Format::Unicode, Crypt::Permute);
  probe::RunOptions run;
  run.mode = RECOVERY_MODE_ADVANCED;
  std::string error;
  ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
  // Lost & Found's messages take NIDs from the top of the NID space down, in the order
  // they are taken.
  std::map<uint64_t, uint64_t, std::greater<uint64_t>> lost;  // NID given -> the message's NID
  for (size_t i = 1; i < r->Nodes().size(); ++i) {
    const NodeRecord& n = r->Nodes()[i];
    auto heap = nidOfHeap.find(n.bidData & 0xFFFFFFFEULL);
    if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage && (n.nid >> 5) > 0x10000 && heap != nidOfHeap.end())
      lost[n.nid] = heap->second;
  }
  r->Close();
  std::vector<uint64_t> got;
  for (const auto& l : lost) got.push_back(l.second);
  EXPECT_EQ(got, want);
}

// Another file's XBLOCK, sound where it lies, names by their BIDs blocks that this file
// gave BIDs of the same numbers: two messages' heaps, whose node entries and table rows are
// lost. Its total is more than those blocks hold: they are not its children, and the two
// messages come back from their heaps as the others do, unmarked.
TEST_F(Scans, AnotherFilesXBlockNamingThisFilesHeapsLeavesThemMessages) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
    for (const auto& n : b.Nodes()) {
      if ((n.nid & 0x1F) != 0x0E) continue;
      for (const auto& blk : b.Blocks())
        if (blk.bid == n.bidData) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);
    }
    const Outcome want = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(want.ok) << want.error;
    std::vector<uint64_t> heaps;
    for (const auto& n : b.Nodes())
      if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage && heaps.size() < 2) heaps.push_back(n.bidData);
    ASSERT_EQ(heaps.size(), 2u);
    // The XBLOCK behind this file's end: two children said to hold 16,000 bytes.
    const bool ansi = k.format == Format::Ansi;
    const size_t id = ansi ? 4 : 8;
    const uint16_t cb = static_cast<uint16_t>(8 + 2 * id);
    const uint64_t at = (img.size() + 511) / 512 * 512;
    img.resize(at + 4096);
    // A BID below the header's counters, as another file's small BIDs are, of a block that
    // is gone: a contents table's, zeroed above.
    uint64_t xbid = 0;
    for (const auto& n : b.Nodes())
      if ((n.nid & 0x1F) == 0x0E && !xbid) xbid = n.bidData | 2;
    ASSERT_NE(xbid, 0u);
    pstbuild::WriteBlockAt(img, k.format, at, xbid, cb);
    std::vector<uint8_t> x{0x01, 0x01, 0x02, 0x00};
    x.resize(cb);
    pstbuild::Put32(x, 4, 16000);
    for (size_t c = 0; c < heaps.size(); ++c) std::memcpy(&x[8 + c * id], &heaps[c], id);
    std::copy(x.begin(), x.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
    const size_t trailer = ansi ? 12 : 16;
    const uint32_t crc = pstcrc::Compute(x.data(), cb);
    std::memcpy(&img[at + (cb + trailer + 63) / 64 * 64 - trailer + (ansi ? 8 : 4)], &crc, sizeof crc);

    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(WithoutAttachmentCell(Rows(got.list, true)), WithoutAttachmentCell(Rows(want.list, true)));
  }
}

// The other encoding's signature, and a signature word without a page map behind it,
// give no hit.
TEST_F(Scans, DeepScanTakesOnlyHeapsOfTheChosenEncodingWithASoundPageMap) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  std::vector<uint8_t> img = b.Build();
  const size_t before = Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_DEEP, false).hits.size();
  ASSERT_GT(before, 0u);
  EXPECT_TRUE(Recover(img, Format::Unicode, Crypt::None, RECOVERY_MODE_DEEP, false).hits.empty());
  // Encoded signature words, each followed by a repeat of the word before them (which is
  // all a length search for the first word's repeat would ask), in the zero tail of the file.
  const size_t at = img.size() - 4096;
  for (size_t p = at; p < at + 2048; p += 128) {
    img[p] = 0x10;
    img[p + 2] = 0xFF;
    img[p + 3] = 0x93;
    img[p + 40] = 0x10;
  }
  EXPECT_EQ(Recover(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_DEEP, false).hits.size(), before);
}

TEST_F(Scans, ScansStopWhenTheRunIsStopped) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  std::vector<uint8_t> img = b.Build();
  pstbuild::ZeroHeader(img);
  std::unique_ptr<PstClass> r = Open(img, Format::Unicode, Crypt::Permute);
  m_window.Stop();
  CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
  ASSERT_TRUE(r->OpenSpill(spill));
  EXPECT_EQ(r->ScanPages(ENCRYPTION_COMPRESSIBLE), 1);
  EXPECT_EQ(r->Nodes().size(), 1u);  // the placeholder only
  EXPECT_EQ(r->Index().size(), 0u);
  EXPECT_TRUE(r->DeepScan(ENCRYPTION_COMPRESSIBLE).empty());
  r->WantBlock(b.Blocks().front().bid);
  EXPECT_EQ(r->RecoverDeletedBlocks(), 1);
  EXPECT_TRUE(r->WantedBlocks().empty());
  EXPECT_EQ(r->NextBlockNumber(), 1u);
  // Bars are still closed: the last position is the full range.
  ASSERT_FALSE(m_window.positions.empty());
  EXPECT_EQ(m_window.positions.back(), 10000);
}

// Progress moves forward in bounded steps, and a Stop seen at the first step ends the
// scan there, keeping what it had found.
TEST_F(Scans, ProgressIsBoundedAndAStopMidScanEndsIt) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  std::vector<uint8_t> img = b.Build();
  // Large enough for several read windows.
  img.resize(24u << 20, 0);
  std::unique_ptr<PstClass> r = Open(img, Format::Unicode, Crypt::Permute);
  CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
  ASSERT_TRUE(r->OpenSpill(spill));
  EXPECT_EQ(r->ScanPages(ENCRYPTION_COMPRESSIBLE), 1);
  ASSERT_EQ(m_window.ranges.size(), 1u);
  EXPECT_EQ(m_window.ranges[0], 1000);
  EXPECT_LE(m_window.positions.size(), 1001u);
  EXPECT_TRUE(std::is_sorted(m_window.positions.begin(), m_window.positions.end()));
  EXPECT_EQ(m_window.positions.back(), 1000);

  m_window.Clear();
  m_window.stopAtFirstStep = true;
  std::unique_ptr<PstClass> d = Open(img, Format::Unicode, Crypt::Permute);
  const DeepHitList hits = d->DeepScan(ENCRYPTION_COMPRESSIBLE);
  EXPECT_FALSE(m_window.Running());
  // The store's heaps all lie in the first window, found before the stop.
  EXPECT_GT(hits.size(), 0u);
  EXPECT_LE(m_window.positions.size(), 3u);
  EXPECT_EQ(m_window.positions.back(), 10000);
}

// The store with messages whose bodies fill several 4 KB runs past the first map page.
pstbuild::PstBuilder StoreWithBodies(Format format, Crypt crypt) {
  pstbuild::PstBuilder b = Store(format, crypt);
  pstbuild::Folder bodies;
  bodies.name = "Bodies";
  for (int i = 0; i < 12; ++i) {
    pstbuild::Message m = Mail("body " + std::to_string(i), "Dee", 0x01D3000000000000ULL + i);
    m.props.push_back(pstbuild::PropString(0x1000, std::string(700 + 61 * i, static_cast<char>('a' + i))));
    bodies.messages.push_back(std::move(m));
  }
  b.Root().subfolders.push_back(std::move(bodies));
  return b;
}

// Pieces of a file put back in another order: two blocks of one size in different 4 KB
// runs trade places, every byte still there. Each is found by its CRC away from where its
// trailer's signature places it, indexed where it now lies, and Advanced mode gives every
// message back whole.
TEST_F(Scans, BlocksMovedToAnotherRunAreFoundAndIndexedWhereTheyLie) {
  constexpr uint64_t kRun = 4096;
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const auto want = ItemShapes(intact, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_FALSE(want.empty());
    // The two blocks of one allocation furthest apart.
    const pstbuild::WrittenBlock *x = nullptr, *y = nullptr;
    for (const pstbuild::WrittenBlock& p : b.Blocks())
      for (const pstbuild::WrittenBlock& q : b.Blocks())
        if (p.allocSize == q.allocSize && q.ib / kRun > p.ib / kRun && (!x || q.ib - p.ib > y->ib - x->ib)) {
          x = &p;
          y = &q;
        }
    ASSERT_TRUE(x && y);
    std::vector<uint8_t> img = intact;
    pstbuild::SwapRuns(img, x->ib, y->ib, x->allocSize);
    EXPECT_EQ(ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true), want);

    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
    ASSERT_TRUE(r->OpenSpill(spill));
    ASSERT_EQ(r->ScanPages(static_cast<BYTE>(r->Encryption())), 1);
    const std::optional<BlockDescriptor> movedX = r->FindBlock(x->bid), movedY = r->FindBlock(y->bid);
    ASSERT_TRUE(movedX && movedY);
    EXPECT_EQ(movedX->ib, y->ib);
    EXPECT_EQ(movedY->ib, x->ib);
    r->Close();
  }
}

// The same in a file that also lost bytes before its first map page, so that it lies before
// the offsets its own structures give: the smallest blocks, which leave no room between
// their neighbours for a search at byte steps, are found on the grid by their CRCs too.
TEST_F(Scans, BlocksMovedInAFileThatLostItsFrontAreFoundWhereTheyLie) {
  constexpr uint64_t kRun = 4096;
  for (const Kind& k : kKinds512) {
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const auto want = ItemShapes(intact, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_FALSE(want.empty());
    // The two smallest blocks of one allocation furthest apart.
    const pstbuild::WrittenBlock *x = nullptr, *y = nullptr;
    for (const pstbuild::WrittenBlock& p : b.Blocks())
      for (const pstbuild::WrittenBlock& q : b.Blocks())
        if (p.allocSize == q.allocSize && q.ib / kRun > p.ib / kRun &&
            (!x || q.allocSize < x->allocSize || (q.allocSize == x->allocSize && q.ib - p.ib > y->ib - x->ib))) {
          x = &p;
          y = &q;
        }
    ASSERT_TRUE(x && y);
    for (int64_t front : {-64, -200, -511}) {
      SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(-front) + " bytes lost before");
      std::vector<uint8_t> img = intact;
      pstbuild::SwapRuns(img, x->ib, y->ib, x->allocSize);
      ASSERT_TRUE(pstbuild::DisplacePages(img, front));
      EXPECT_EQ(ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true, true), want);

      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      ASSERT_EQ(r->FindAdjustmentFactor(), front);
      CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
      ASSERT_TRUE(r->OpenSpill(spill));
      ASSERT_EQ(r->ScanPages(static_cast<BYTE>(r->Encryption())), 1);
      const std::optional<BlockDescriptor> movedX = r->FindBlock(x->bid), movedY = r->FindBlock(y->bid);
      ASSERT_TRUE(movedX && movedY);
      EXPECT_EQ(movedX->ib, y->ib);
      EXPECT_EQ(movedY->ib, x->ib);
      r->Close();
    }
  }
}

// Bytes written twice inside a file (a copy resumed at the wrong point), shifting the rest
// of it by a number of bytes that is no multiple of a block unit: the blocks and B-tree
// pages behind the shift are found where they lie, at any byte, and every message comes
// back whole in Advanced and Deep mode as from the intact file.
TEST_F(Scans, DataShiftedByAnyNumberOfBytesIsFoundWhereItLies) {
  struct Shift {
    int64_t bytes;
    int percent;  // where in the file, by its blocks
  };
  const Shift shifts[] = {{1000, 40}, {1000, 70}, {100, 20}, {3000, 55}};
  for (const Kind& k : kKinds512) {
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const auto want = ItemShapes(intact, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_FALSE(want.empty());
    const bool deep = k.crypt != Crypt::Cyclic;
    const auto wantDeep = deep ? ItemShapes(intact, k.format, k.crypt, RECOVERY_MODE_DEEP, true) : want;
    std::vector<uint64_t> places;
    for (const pstbuild::WrittenBlock& w : b.Blocks()) places.push_back(w.ib);
    std::sort(places.begin(), places.end());
    for (const Shift& shift : shifts) {
      SCOPED_TRACE(std::string(k.name) + ": " + std::to_string(shift.bytes) + " bytes at " +
                   std::to_string(shift.percent) + "%");
      // At the start of a block, so that no block is cut: the one before it is whole in the
      // first copy, the one from it on in the second.
      std::vector<uint8_t> img = intact;
      const uint64_t at = places[places.size() * static_cast<size_t>(shift.percent) / 100];
      pstbuild::ShiftBytes(img, at + static_cast<uint64_t>(shift.bytes), shift.bytes);
      EXPECT_EQ(ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true), want);
      if (deep) {
        // A heap whose bytes were written twice whole, in a block the shift cut, may be
        // listed twice: the rows are compared as distinct ones.
        auto distinct = [](std::vector<std::pair<std::string, std::string>> rows) {
          rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
          return rows;
        };
        EXPECT_EQ(distinct(ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_DEEP, true)), distinct(wantDeep));
      }
      // The block behind the shift is indexed where it now lies (a block shorter than the
      // bytes written twice is whole at its own place as well).
      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
      ASSERT_TRUE(r->OpenSpill(spill));
      ASSERT_EQ(r->ScanPages(static_cast<BYTE>(r->Encryption())), 1);
      for (const pstbuild::WrittenBlock& w : b.Blocks()) {
        if (w.ib != at || w.allocSize <= static_cast<uint64_t>(shift.bytes)) continue;
        const std::optional<BlockDescriptor> found = r->FindBlock(w.bid);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->ib, at + static_cast<uint64_t>(shift.bytes));
      }
      r->Close();
    }
  }
}

// The same on a file of 4 KB pages, whose blocks lie on a 512-byte grid with a 24-byte
// trailer: 1000 bytes written twice at the start of a block leave every message whole in
// Advanced mode, and the block behind them is indexed where it now lies.
TEST_F(Scans, DataShiftedByAThousandBytesInAFileOf4KPagesIsFoundWhereItLies) {
  constexpr int64_t kBytes = 1000;
  pstbuild::PstBuilder b = StoreWithBodies(Format::Unicode4K, Crypt::None);
  const std::vector<uint8_t> intact = b.Build();
  const auto want = ItemShapes(intact, Format::Unicode4K, Crypt::None, RECOVERY_MODE_ADVANCED, true);
  ASSERT_FALSE(want.empty());
  std::vector<uint64_t> places;
  for (const pstbuild::WrittenBlock& w : b.Blocks()) places.push_back(w.ib);
  std::sort(places.begin(), places.end());
  for (const int percent : {20, 40, 70}) {
    SCOPED_TRACE(std::to_string(kBytes) + " bytes at " + std::to_string(percent) + "%");
    std::vector<uint8_t> img = intact;
    const uint64_t at = places[places.size() * static_cast<size_t>(percent) / 100];
    pstbuild::ShiftBytes(img, at + static_cast<uint64_t>(kBytes), kBytes);
    EXPECT_EQ(ItemShapes(img, Format::Unicode4K, Crypt::None, RECOVERY_MODE_ADVANCED, true), want);
    std::unique_ptr<PstClass> r = Open(img, Format::Unicode4K, Crypt::None);
    CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
    ASSERT_TRUE(r->OpenSpill(spill));
    ASSERT_EQ(r->ScanPages(static_cast<BYTE>(r->Encryption())), 1);
    for (const pstbuild::WrittenBlock& w : b.Blocks()) {
      if (w.ib != at || w.allocSize <= static_cast<uint64_t>(kBytes)) continue;
      const std::optional<BlockDescriptor> found = r->FindBlock(w.bid);
      ASSERT_TRUE(found);
      EXPECT_EQ(found->ib, at + static_cast<uint64_t>(kBytes));
    }
    r->Close();
  }
}

// A 4 KB-page sample with one byte lost early in the file: everything behind it, the tree
// pages and the newest data blocks of three calendar items among them, lies a byte off
// where the file's own structures place it. Leaf pages the file no longer uses, ahead of
// the lost byte, still name those items' older data blocks; the newer ones, found by their
// trailers and check values where they now lie, still win.
TEST_F(Scans, NewerDataBlocksBehindALostByteOutweighOlderLeafPagesInASampleOf4KPages) {
  const std::vector<uint8_t> intact =
      pstbuild::ReadFile(testpaths::SharedPstDir() + "/pst-extractor__pstextractortest@outlook.com.ost");
  if (intact.empty()) GTEST_SKIP() << "shared sample not present";
  std::vector<uint8_t> img = intact;
  pstbuild::ShiftBytes(img, 0x72C0D, -1);
  // NID, its data block in the intact file, and where that block lay there.
  ExpectDataBlocksMovedBy(
      img, {{0x202624, 0xC598, 0x2B1E00}, {0x202864, 0xD39C, 0x21F000}, {0x2028C4, 0xD000, 0x21D000}}, -1);
}

// Bytes written twice inside a block: how many, and how far into the block.
struct DoubledCut {
  int64_t bytes;  // written twice
  uint64_t head;  // bytes of the block before the point
};
constexpr DoubledCut kDoubledCuts[] = {{1000, 1100}, {300, 900}, {100, 1200}, {40, 500}};

// The builder file's largest data block: a body.
const pstbuild::WrittenBlock* LargestDataBlock(pstbuild::PstBuilder& b) {
  const pstbuild::WrittenBlock* largest = nullptr;
  for (const pstbuild::WrittenBlock& w : b.Blocks())
    if (!w.internal() && (!largest || w.allocSize > largest->allocSize)) largest = &w;
  return largest;
}

// Bytes written twice at a point inside a block: its head lies where it was written, its
// tail and trailer that many bytes further on, and no byte of it is lost. Read where the
// index places it or where its trailer lies, it is joined again from both pieces, so its
// message comes back whole and loads without a block that fails its check.
TEST_F(Scans, ABlockAcrossBytesWrittenTwiceIsJoinedAgain) {
  for (const Kind& k : kKinds512) {
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const auto want = ItemShapes(intact, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_FALSE(want.empty());
    const pstbuild::WrittenBlock* largest = LargestDataBlock(b);
    ASSERT_TRUE(largest);
    for (const DoubledCut& cut : kDoubledCuts) {
      SCOPED_TRACE(std::string(k.name) + ": " + std::to_string(cut.bytes) + " bytes written twice " +
                   std::to_string(cut.head) + " bytes into a block of " + std::to_string(largest->allocSize));
      ASSERT_LT(cut.head, largest->allocSize);
      std::vector<uint8_t> img = intact;
      pstbuild::ShiftBytes(img, largest->ib + cut.head, cut.bytes);
      EXPECT_EQ(ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true), want);
      // Every item loads without a block that fails its check.
      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_ADVANCED;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
        r->ClearDamagedBlocks();
        ItemRecord* item = r->LoadItemWithEntryId(std::strtoull(line.c_str(), nullptr, 16));
        ASSERT_TRUE(item) << line;
        EXPECT_TRUE(r->DamagedBlocks().empty()) << line;
        r->FreeItem(item);
      }
      r->Close();
    }
  }
}

// The listing's mark of each row after such a cut: a row is marked where its item cannot be
// read whole, and only there. The block the join makes whole leaves its rows unmarked, in
// Advanced mode (looked up in what the page scan found) and in Deep mode (in what the
// trailer pass kept).
TEST_F(Scans, RowsAcrossBytesWrittenTwiceAreMarkedAsTheirItemsRead) {
  for (const Kind& k : kKinds512) {
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const pstbuild::WrittenBlock* largest = LargestDataBlock(b);
    ASSERT_TRUE(largest);
    for (const DoubledCut& cut : kDoubledCuts) {
      for (const int mode : {RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
        const bool deep = mode == RECOVERY_MODE_DEEP;
        if (deep && k.crypt == Crypt::Cyclic) continue;  // Deep mode refuses that encoding
        SCOPED_TRACE(std::string(k.name) + (deep ? ", deep: " : ", advanced: ") + std::to_string(cut.bytes) +
                     " bytes written twice " + std::to_string(cut.head) + " bytes into a block");
        std::vector<uint8_t> img = intact;
        pstbuild::ShiftBytes(img, largest->ib + cut.head, cut.bytes);
        std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
        probe::RunOptions run;
        run.mode = mode;
        std::string error;
        ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
        size_t unmarked = 0;
        for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
          const bool marked = line.size() >= 8 && line.compare(line.size() - 8, 8, "\tdamaged") == 0;
          const UINT64 id = std::strtoull(line.c_str() + (deep ? 1 : 0), nullptr, 16);
          std::string out;
          bool incomplete = false;
          const bool loaded = deep ? probe::DescribeDeepItem(*r, id, &out, &error, &incomplete)
                                   : probe::DescribeItem(*r, id, &out, &error, &incomplete);
          EXPECT_EQ(marked, !loaded || incomplete) << line << "\n" << out;
          unmarked += !marked;
        }
        EXPECT_GT(unmarked, 0u);
        r->Close();
      }
    }
  }
}

// A mail whose plain body of `size` letters follows no pattern that deflating shrinks much:
// the 4 KB layout deflates its data blocks, and this one stays large.
pstbuild::Message MailWithPlainBody(size_t size) {
  pstbuild::Message m = Mail("plain " + std::to_string(size), "Dee", 0x01D3000000100000ULL);
  std::string body(size, 'a');
  uint32_t x = 12345;
  for (char& c : body) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 16) % 26);
  }
  m.props.push_back(pstbuild::PropString(0x1000, body));
  return m;
}

// A 4 KB-page file whose largest data block is cut by bytes written twice or dropped. Bytes
// written twice leave every byte of the block: it is joined again from its head and its
// tail and comes back whole. Bytes dropped in its padding leave its data where it was
// written and its trailer before its place: whole as well. Bytes dropped inside its data,
// or a doubled run whose bytes are no copy of those before it, leave nothing that gives
// the trailer's check value: only that message's row is marked, and every other row is whole.
TEST_F(Scans, A4KBlockCutByDoubledOrDroppedBytesIsJoinedOrItsRowMarked) {
  constexpr Format kFormat = Format::Unicode4K;
  constexpr uint64_t kTrailer = 24;
  // A body whose deflated block leaves some padding before its trailer.
  std::vector<uint8_t> intact;
  std::optional<pstbuild::WrittenBlock> largest;
  std::string subject;
  for (size_t size = 3000; size < 4000 && (!largest || largest->allocSize - kTrailer - largest->cb < 64); size += 37) {
    pstbuild::PstBuilder b = StoreWithBodies(kFormat, Crypt::None);
    b.Root().subfolders.back().messages.push_back(MailWithPlainBody(size));
    intact = b.Build();
    const pstbuild::WrittenBlock* block = LargestDataBlock(b);
    ASSERT_TRUE(block);
    largest = *block;
    subject = "plain " + std::to_string(size);
  }
  const auto want = ItemShapes(intact, kFormat, Crypt::None, RECOVERY_MODE_ADVANCED, true);
  ASSERT_FALSE(want.empty());
  ASSERT_GT(largest->cb, 1300u);
  const uint64_t cb = largest->cb;
  const uint64_t padding = largest->allocSize - kTrailer - cb;
  ASSERT_GE(padding, 64u) << "the block's data should not fill its last unit";
  enum class Cut { Doubled, Dropped, Foreign };  // Foreign: a doubled run of other bytes
  const struct {
    Cut cut;
    uint64_t at;    // bytes into the block
    int64_t bytes;  // doubled or dropped
    bool whole;
    const char* name;
  } cases[] = {
      {Cut::Doubled, 900, 1, true, "1 byte doubled in the data"},
      {Cut::Doubled, 500, 37, true, "37 bytes doubled in the data"},
      {Cut::Doubled, 1100, 1000, true, "1000 bytes doubled in the data"},
      {Cut::Doubled, cb + padding / 2, static_cast<int64_t>(padding / 4), true, "bytes doubled in the padding"},
      {Cut::Dropped, cb + padding / 2, static_cast<int64_t>(padding / 4), true, "bytes dropped in the padding"},
      {Cut::Dropped, cb + 1, 1, true, "1 byte dropped in the padding"},
      {Cut::Dropped, 500, 37, false, "37 bytes dropped in the data"},
      {Cut::Dropped, 900, 1, false, "1 byte dropped in the data"},
      {Cut::Foreign, 500, 37, false, "37 bytes of another kind in the data"},
      {Cut::Foreign, 1100, 1000, false, "1000 bytes of another kind in the data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = intact;
    const uint64_t at = largest->ib + c.at;
    pstbuild::ShiftBytes(img, at, c.cut == Cut::Dropped ? -c.bytes : c.bytes);
    if (c.cut == Cut::Foreign)
      for (int64_t i = 0; i < c.bytes; ++i) img[at + static_cast<uint64_t>(i)] = static_cast<uint8_t>(0x5A ^ i);
    const auto got = ItemShapes(img, kFormat, Crypt::None, RECOVERY_MODE_ADVANCED, true);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const bool cutOne = want[i].first.find(subject) != std::string::npos;
      if (c.whole || !cutOne)
        EXPECT_EQ(got[i], want[i]);
      else
        EXPECT_NE(got[i].second, want[i].second);
    }
    // Marked: the cut message's row where it cannot be joined, and no other.
    std::unique_ptr<PstClass> r = Open(img, kFormat, Crypt::None);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
      const bool marked = line.size() >= 8 && line.compare(line.size() - 8, 8, "\tdamaged") == 0;
      const bool cutOne = line.find(subject) != std::string::npos;
      EXPECT_EQ(marked, cutOne && !c.whole) << line;
    }
    r->Close();
  }
}

// Bytes lost inside a file (a disk image that dropped them), inside one block: that block
// is gone, and everything behind the cut lies that many bytes before where the file's
// structures place it. Those blocks are found where they lie, so every message but the
// one whose block was cut comes back whole in Advanced mode. With bytes lost before the
// file's first map page as well, the whole file lies before its own offsets, and the
// blocks behind the cut lie further back still.
TEST_F(Scans, BytesLostInsideAFileLeaveEveryOtherMessageWhole) {
  struct Drop {
    int64_t bytes;
    int percent;        // where in the file, by its blocks
    int64_t frontLost;  // bytes lost before the first map page (none: 0)
  };
  const Drop drops[] = {{1000, 40, 0}, {1000, 70, 0},    {100, 20, 0},   {333, 55, 0},
                        {640, 50, 0},  {1000, 40, -200}, {100, 60, -64}, {640, 50, -200}};
  for (const Kind& k : kKinds512) {
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    const std::vector<uint8_t> intact = b.Build();
    const auto want = ItemShapes(intact, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_FALSE(want.empty());
    std::vector<pstbuild::WrittenBlock> blocks = b.Blocks();
    std::sort(blocks.begin(), blocks.end(),
              [](const pstbuild::WrittenBlock& x, const pstbuild::WrittenBlock& y) { return x.ib < y.ib; });
    for (const Drop& drop : drops) {
      SCOPED_TRACE(std::string(k.name) + ": " + std::to_string(drop.bytes) + " bytes at " +
                   std::to_string(drop.percent) + "%, " + std::to_string(-drop.frontLost) + " before");
      // The first data block from that place on that is larger than the bytes lost: the
      // cut lies inside it.
      size_t cut = blocks.size() * static_cast<size_t>(drop.percent) / 100;
      while (cut + 1 < blocks.size() &&
             (blocks[cut].internal() || blocks[cut].allocSize <= static_cast<uint64_t>(drop.bytes) + 64))
        ++cut;
      ASSERT_LT(cut + 1, blocks.size());
      std::vector<uint8_t> img = intact;
      pstbuild::ShiftBytes(img, blocks[cut].ib + 32, -drop.bytes);
      if (drop.frontLost) {
        ASSERT_TRUE(pstbuild::DisplacePages(img, drop.frontLost));
      }
      const auto got = ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true, drop.frontLost != 0);
      // Every row but the cut message's is whole; nothing else is listed.
      size_t whole = 0;
      for (const auto& row : got) whole += std::count(want.begin(), want.end(), row) != 0;
      EXPECT_GE(whole + 1, want.size());
      EXPECT_LE(got.size(), whole + 1);
      // The blocks behind the cut are indexed where they now lie.
      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      if (drop.frontLost) r->FindAdjustmentFactor();
      CString spill = theApp.GetWorkFolderPath() + u"AdvTmp.txt";
      ASSERT_TRUE(r->OpenSpill(spill));
      ASSERT_EQ(r->ScanPages(static_cast<BYTE>(r->Encryption())), 1);
      for (size_t i = cut + 1; i < blocks.size(); ++i) {
        const std::optional<BlockDescriptor> found = r->FindBlock(blocks[i].bid);
        ASSERT_TRUE(found) << blocks[i].bid;
        EXPECT_EQ(found->ib, blocks[i].ib - static_cast<uint64_t>(drop.bytes)) << blocks[i].bid;
      }
      r->Close();
    }
  }
}

// A block shifted off the grid whose bytes a scan window's end cuts: the window it starts
// in holds it whole in the bytes it reads beyond its span, and finds it there; the next
// window, which sees only its end, leaves it. Read through small windows, a shifted file
// gives every block that one window over the whole file gives, each once.
TEST_F(Scans, ShiftedBlocksThatAWindowsEndCutsAreFoundOnce) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    pstbuild::PstBuilder b = StoreWithBodies(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    std::vector<uint64_t> places;
    for (const pstbuild::WrittenBlock& w : b.Blocks()) places.push_back(w.ib);
    std::sort(places.begin(), places.end());
    // Bytes written twice at 30%, others lost at 60%.
    pstbuild::ShiftBytes(img, places[places.size() * 3 / 10] + 1000, 1000);
    pstbuild::ShiftBytes(img, places[places.size() * 6 / 10] + 1000 + 16, -333);
    const bool ansi = k.format == Format::Ansi;
    const IdLimits limits = pstscan::ReadIdLimits(ByteView(img.data(), img.size()), ansi);
    auto finder = [&]() {
      return ansi ? pstscan::TrailerFinder<pstlayout::Ansi>(0, true, limits)
                  : pstscan::TrailerFinder<pstlayout::Unicode512>(0, true, limits);
    };
    const size_t overlap = ansi ? pstscan::Trailers<pstlayout::Ansi>::kLargestBlock
                                : pstscan::Trailers<pstlayout::Unicode512>::kLargestBlock;
    const pstscan::FileWindows::Read read = [&img](UINT64 at, void* buf, UINT count) -> UINT {
      if (at >= img.size()) return 0;
      const UINT n = static_cast<UINT>(std::min<UINT64>(count, img.size() - at));
      std::memcpy(buf, img.data() + at, n);
      return n;
    };
    constexpr UINT64 kStart = 0x4800;
    // (file offset of the trailer's end, BID) of every block the windows find.
    auto found = [&](size_t window) {
      std::vector<std::pair<UINT64, UINT64>> out;
      pstscan::FileWindows windows(read, kStart, img.size(), window, overlap);
      windows.FindWith(finder());
      while (windows.ok() && windows.Next())
        for (const auto& hit : windows.Found()) out.emplace_back(windows.Base() + hit.first, hit.second.bid);
      return out;
    };
    const std::vector<std::pair<UINT64, UINT64>> whole = found(img.size());
    ASSERT_GT(whole.size(), b.Blocks().size() / 2);
    for (size_t window : {4096, 2560, 1536}) {
      SCOPED_TRACE(std::string(k.name) + ", windows of " + std::to_string(window) + " bytes");
      std::vector<std::pair<UINT64, UINT64>> small = found(window);
      std::sort(small.begin(), small.end());
      EXPECT_EQ(std::adjacent_find(small.begin(), small.end()), small.end());
      for (const auto& hit : whole)
        EXPECT_TRUE(std::binary_search(small.begin(), small.end(), hit)) << hit.second << " at " << hit.first;
    }
  }
}

// A subnode list of a 4 KB-page file shifted 488 bytes off the 512-byte grid (1000 bytes
// written twice before it): its header and first entry end on the grid and read as a block
// trailer (a size of 2 from the block type and level, the padding word as a zero check
// value, the first subnode's NID as the BID), behind the padding zeros of the unit before.
// Those bytes are no block: the list itself is found where it lies, and nothing else.
TEST(ShiftedSearch, ASubnodeListShiftedOntoTheGridHidesNothing) {
  using L = pstlayout::Unicode4K;
  using T = pstscan::Trailers<L>;
  constexpr size_t kUnit = 512, kAt = 4 * kUnit + 488;  // where the list now lies
  constexpr uint64_t kList = 0x139F6;
  std::vector<uint8_t> img(12 * kUnit, 0);
  const uint8_t list[32] = {0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0,  // SLBLOCK, level 0, one entry
                            0xB6, 0x06, 0,    0,    0, 0, 0, 0,  // the subnode's NID
                            0x34, 0x12, 0,    0,    0, 0, 0, 0,
                            0,    0,    0,    0,    0, 0, 0, 0};  // its data block, no nested list
  std::memcpy(&img[kAt], list, sizeof list);
  const size_t trailer = kAt + static_cast<size_t>(T::Allocation(sizeof list)) - T::kBlockTrailerSize;
  img[trailer] = sizeof list;
  const uint32_t crc = pstcrc::Compute(list, sizeof list);
  std::memcpy(&img[trailer + 4], &crc, 4);
  std::memcpy(&img[trailer + 8], &kList, 8);
  std::vector<std::pair<size_t, BBTENTRY>> found;
  pstscan::TrailerFinder<L>(0, true)(ByteView(img.data(), img.size()), 0, img.size(), &found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].second.bid, kList);
  EXPECT_EQ(found[0].second.ib, kAt);
}

// The search for shifted blocks passes over stretches of zeros: the first byte that is not
// zero is the one a byte-by-byte look finds, at every length and alignment of the stretch,
// and never past the end asked for or the view's.
TEST(ShiftedSearch, NextNonZeroByteIsTheFirstOne) {
  std::vector<uint8_t> bytes(200, 0);
  const ByteView view(bytes.data(), bytes.size());
  auto naive = [&](size_t from, size_t to) {
    size_t at = from;
    while (at < std::min(to, bytes.size()) && !bytes[at]) ++at;
    return std::min(at, std::min(to, bytes.size()));
  };
  for (size_t mark : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 63u, 150u, 199u}) {
    std::fill(bytes.begin(), bytes.end(), 0);
    bytes[mark] = 0x80;
    for (size_t from : {0u, 1u, 3u, 8u, 100u, 151u}) {
      for (size_t to : {size_t{0}, size_t{9}, size_t{64}, size_t{150}, size_t{200}, size_t{1000}}) {
        if (from > to) continue;
        SCOPED_TRACE("mark " + std::to_string(mark) + ", [" + std::to_string(from) + ", " + std::to_string(to) + ")");
        EXPECT_EQ(pstscan::NextNonZeroByte(view, from, to), naive(from, to));
      }
    }
  }
}

// Another file's data left in this one: a message whose NID and blocks lie beyond what
// the header has handed out is no message of this file. Advanced mode lists the others
// as from the intact file and not it; Deep mode leaves its heap out.
TEST_F(Scans, AMessageBeyondTheHeadersCountersIsNotListedAsThisFilesOwn) {
  constexpr uint32_t kStrangerIndex = 0x10100;
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::Message stranger = Mail("a stranger's mail", "Eve", 0x01D4000000000000ULL);
    stranger.nid = kStrangerIndex << 5 | pstbuild::kNidTypeNormalMessage;
    pstbuild::PstBuilder b = StoreWithFolder(k.format, k.crypt, "Elsewhere", std::move(stranger));
    std::vector<uint8_t> img = b.Build();
    const Outcome withStranger = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(withStranger.ok) << withStranger.error;
    std::vector<std::string> want;
    for (const std::string& row : Rows(withStranger.list, false))
      if (row.find("a stranger's mail") == std::string::npos) want.push_back(row);
    ASSERT_EQ(want.size() + 1, Rows(withStranger.list, false).size());

    uint64_t strangerBid = 0, highestIndex = 0;
    for (const pstbuild::WrittenNode& n : b.Nodes()) {
      if (n.nid == (kStrangerIndex << 5 | pstbuild::kNidTypeNormalMessage))
        strangerBid = n.bidData;
      else if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage)
        highestIndex = std::max<uint64_t>(highestIndex, n.nid >> 5);
    }
    ASSERT_NE(strangerBid, 0u);
    // The counters stop below the stranger: its heap and what was written after it (its
    // folder's tables) are the other file's.
    pstbuild::SetHeaderCounters(img, k.format, strangerBid & ~3ULL, pstbuild::kNidTypeNormalMessage,
                                static_cast<uint32_t>(highestIndex));
    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(Rows(got.list, false), want);
    if (k.crypt == Crypt::Cyclic) continue;
    const Outcome deep = Recover(img, k.format, k.crypt, RECOVERY_MODE_DEEP, false);
    ASSERT_TRUE(deep.ok) << deep.error;
    EXPECT_EQ(deep.list.find("a stranger's mail"), std::string::npos);
    // Before the counters were set, Deep mode listed it.
    EXPECT_NE(Recover(b.Build(), k.format, k.crypt, RECOVERY_MODE_DEEP, false).list.find("a stranger's mail"),
              std::string::npos);
  }
}

// The folder a list shows a row under: the "# PATH" line above it.
std::string FolderOfRow(const std::string& list, const std::string& text) {
  std::istringstream lines(list);
  std::string line, folder;
  while (std::getline(lines, line)) {
    if (line.rfind("# ", 0) == 0)
      folder = line.substr(2);
    else if (line.find(text) != std::string::npos)
      return folder;
  }
  return "(not listed)";
}

// Another file's data whose IDs this file has handed out as well, so that no counter tells
// it: a message that the header's own node tree does not list, in a leaf page found apart
// from the tree. Once a block written after them lies over a page of the header's trees or
// a block they list (another file's bytes: this file's writer never puts a block where a
// live page or block is), the
// message is not shown as this file's own: Advanced lists it under "Lost & Found" and
// not in its folder, Deep keeps its heap; both mark its row. This file's rows stay as
// they were.
TEST_F(Scans, MailTheHeadersTreeDoesNotListIsMarkedOnceABlockLiesOverOneOfItsPagesOrBlocks) {
  const std::string kStranger = "a stranger's mail";
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b =
        StoreWithFolder(k.format, k.crypt, "Elsewhere", Mail(kStranger, "Eve", 0x01D4000000000000ULL));
    std::vector<uint8_t> img = b.Build();
    const size_t pageSize = pstbuild::PstBuilder::PageSize(k.format);
    const size_t idSize = k.format == Format::Ansi ? 4 : 8, nbtEntry = k.format == Format::Ansi ? 16 : 32;
    uint64_t nid = 0, bid = 0, leaf = 0;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage) {  // the last one built: the stranger
        nid = n.nid;
        bid = n.bidData;
      }
    for (uint64_t page : b.NbtPageOffsets())
      for (size_t e = 0; e + nbtEntry <= 480; e += nbtEntry)
        if (std::memcmp(&img[page + e], &nid, idSize) == 0) leaf = page;
    ASSERT_NE(leaf, 0u);
    // The page that lists it, as it is, behind the file's end: found by its check value.
    const uint64_t copyAt = (img.size() + pageSize - 1) / pageSize * pageSize;
    img.resize(copyAt + pageSize);
    std::copy(img.begin() + static_cast<std::ptrdiff_t>(leaf),
              img.begin() + static_cast<std::ptrdiff_t>(leaf + pageSize),
              img.begin() + static_cast<std::ptrdiff_t>(copyAt));
    ASSERT_TRUE(pstbuild::DropNodeFromNbt(img, nid, k.format));
    ASSERT_TRUE(pstbuild::DropBlockFromBbt(img, bid, k.format));
    const Outcome alone = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(alone.ok) << alone.error;
    ASSERT_EQ(FolderOfRow(alone.list, kStranger), "Top of Personal Folders/Elsewhere");  // nothing tells it yet

    // The victim of the second case: this file's own message whose block is written over.
    const std::string victimLine = alone.list.substr(alone.list.rfind('\n', alone.list.find("thrown away 2")) + 1);
    const uint64_t victim = std::strtoull(victimLine.c_str(), nullptr, 16);
    pstbuild::WrittenBlock victimBlock;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if (n.nid == victim)
        for (const pstbuild::WrittenBlock& w : b.Blocks())
          if ((w.bid & ~1ULL) == (n.bidData & ~1ULL)) victimBlock = w;
    ASSERT_NE(victimBlock.allocSize, 0u);
    auto without = [&](const std::string& list) {
      std::vector<std::string> rows;
      // What is listed, without the damaged marks, which the mail the header's tree does
      // not list gets here.
      for (const std::string& row : Rows(list, false))
        if (std::strtoull(row.c_str(), nullptr, 16) != victim) rows.push_back(row.substr(0, row.rfind('\t')));
      return rows;
    };
    const std::vector<uint8_t> before = img;
    for (const bool overBlock : {false, true}) {
      // Another file's block over the last leaf page of the header's block tree, or over
      // the end of one of the blocks that tree lists.
      SCOPED_TRACE(overBlock ? "over a block" : "over a page");
      img = before;
      if (overBlock)
        pstbuild::WriteBlockAt(img, k.format, victimBlock.ib + victimBlock.allocSize - 64, 0x7FFF0, 48);
      else
        pstbuild::WriteBlockAt(img, k.format, b.BbtPageOffsets().back(), 0x7FFF0,
                               static_cast<uint16_t>(pageSize - (idSize == 4 ? 12 : 16)));
      ASSERT_NE(b.BbtPageOffsets().back(), b.BlockBTreeRootOffset());
      const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
      ASSERT_TRUE(got.ok) << got.error;
      EXPECT_EQ(without(got.list), without(alone.list));
      EXPECT_EQ(FolderOfRow(got.list, kStranger), "Lost & Found");
      EXPECT_EQ(FolderOfRow(got.list, "inbox 0"), "Top of Personal Folders/Inbox");
      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_ADVANCED;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      ASSERT_EQ(r->GetItemSummary(nid)->m_strSubject.ToUtf8(), kStranger);
      EXPECT_TRUE(r->GetItemSummary(nid)->m_bDamaged);
      ItemRecord* item = r->LoadItemWithEntryId(nid);
      ASSERT_NE(item, nullptr);
      EXPECT_FALSE(item->damagedBlocks.empty());
      r->FreeItem(item);
      for (const pstbuild::WrittenNode& n : b.Nodes()) {
        if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage && n.nid != nid && n.nid != victim) {
          EXPECT_FALSE(r->GetItemSummary(n.nid)->m_bDamaged) << std::hex << n.nid;
        }
      }
      r->Close();
      if (k.crypt == Crypt::Cyclic) continue;

      // Deep: the stranger's heap lies at no place that the header's block tree gives.
      r = Open(img, k.format, k.crypt);
      run.mode = RECOVERY_MODE_DEEP;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      // The Deep rows' marks: how many rows are unmarked, and whether the stranger's is marked.
      auto deepMarks = [&kStranger](PstClass& reader) {
        std::pair<size_t, bool> marks{0, false};
        for (const DeepScanHit& hit : reader.DeepHits()) {
          const ItemSummary* summary = reader.GetDeepItemSummary(hit.ib, hit.cb);
          if (!summary) continue;
          marks.first += !summary->m_bDamaged;
          if (summary->m_strSubject.ToUtf8().find(kStranger) != std::string::npos) marks.second = summary->m_bDamaged;
        }
        return marks;
      };
      const std::pair<size_t, bool> marks = deepMarks(*r);
      EXPECT_TRUE(marks.second);
      EXPECT_GT(marks.first, 0u);
      // The same list loaded back from a snapshot of the run marks the same rows.
      RecoverySnapshot snap;
      snap.settings.nRecoveryMode = RECOVERY_MODE_DEEP;
      snap.nFileSize = static_cast<INT64>(r->FileSize());
      snap.nAdjustmentFactor = r->AdjustmentFactor();
      snap.bCryptMethod = r->Header().bCryptMethod();
      snap.deepHits = r->DeepHits();
      r->Close();
      std::unique_ptr<PstClass> loaded = Open(img, k.format, k.crypt);
      RestoreReaderState(snap, *loaded);
      EXPECT_EQ(deepMarks(*loaded), marks);
      loaded->Close();
    }
  }
}

// The other side of the case above: a leaf page of this file's node tree that another
// file's block was written over. The messages it listed come back from their folders'
// tables; their blocks lie where this file's block tree places them, and their IDs lay on
// the lost page, so they are this file's own: listed in their folders as from the intact
// file, and not marked.
TEST_F(Scans, ThisFilesMessagesOfANodePageAnotherFilesBlockOverwroteAreNotMarked) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    const Outcome intact = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(intact.ok) << intact.error;
    const size_t pageSize = pstbuild::PstBuilder::PageSize(k.format);
    const bool ansi = k.format == Format::Ansi;
    const size_t idSize = ansi ? 4 : 8, nbtEntry = ansi ? 16 : 32, levelAt = ansi ? 499 : 491;
    // The leaf page that lists the first message of the Inbox.
    uint64_t nid = 0, leaf = 0;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage && !nid) nid = n.nid;
    for (uint64_t page : b.NbtPageOffsets())
      for (size_t e = 0; e + nbtEntry <= 480 && img[page + levelAt] == 0; e += nbtEntry)
        if (std::memcmp(&img[page + e], &nid, idSize) == 0) leaf = page;
    ASSERT_NE(leaf, 0u);
    ASSERT_NE(leaf, b.NodeBTreeRootOffset());
    pstbuild::WriteBlockAt(img, k.format, leaf, 0x7FFF0, static_cast<uint16_t>(pageSize - (ansi ? 12 : 16)));
    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(Rows(got.list, false), Rows(intact.list, false));
    EXPECT_EQ(FolderOfRow(got.list, "inbox 0"), FolderOfRow(intact.list, "inbox 0"));
    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    for (const pstbuild::WrittenNode& n : b.Nodes()) {
      if ((n.nid & 0x1F) != pstbuild::kNidTypeNormalMessage) continue;
      const ItemSummary* summary = r->GetItemSummary(n.nid);
      ASSERT_NE(summary, nullptr) << std::hex << n.nid;
      EXPECT_FALSE(summary->m_bDamaged) << std::hex << n.nid;
    }
    r->Close();
  }
}

// A leaf page of the node tree that the file freed keeps what it listed; when the file then
// writes a block over its first bytes, its check value fails for those bytes. Where the
// live page that lists a message is lost with the block tree, that freed page is all that
// lists it: the entries clear of the block are as the file wrote them, and the message
// whose blocks are this file's own is not marked. A page whose check value fails with no
// block over it (a flipped byte) still marks the messages it lists.
TEST_F(Scans, AMessageListedOnlyByAFreedLeafPageABlockOverwroteInPartIsNotMarked) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    const bool ansi = k.format == Format::Ansi;
    const size_t pageSize = pstbuild::PstBuilder::PageSize(k.format), idSize = ansi ? 4 : 8;
    const size_t nbtEntry = ansi ? 16 : 32, levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488;
    pstbuild::Options o;
    o.format = k.format;
    o.crypt = k.crypt;
    o.maxEntriesPerLeaf = 8;
    pstbuild::PstBuilder b(o);
    pstbuild::Folder inbox;
    inbox.name = "Inbox";
    for (int i = 0; i < 12; ++i)
      inbox.messages.push_back(Mail("inbox " + std::to_string(i), "Ann", 0x01D0000000000000ULL + i));
    b.Root().subfolders.push_back(std::move(inbox));
    const std::vector<uint8_t> built = b.Build();
    // A message whose entry lies past the first 64 bytes of a leaf page other than the root.
    uint64_t nid = 0, leaf = 0;
    size_t entryAt = 0;
    for (uint64_t page : b.NbtPageOffsets()) {
      if (nid || built[page + levelAt] != 0 || page == b.NodeBTreeRootOffset()) continue;
      for (size_t e = 64; e < built[page + countAt] * nbtEntry && !nid; e += nbtEntry) {
        uint64_t id = 0;
        std::memcpy(&id, &built[page + e], idSize);
        if ((id & 0x1F) == pstbuild::kNidTypeNormalMessage) {
          nid = id;
          leaf = page;
          entryAt = e;
        }
      }
    }
    ASSERT_NE(nid, 0u);
    uint64_t lastBid = 0;
    uint32_t highestIndex = 0;
    for (const pstbuild::WrittenBlock& w : b.Blocks()) lastBid = std::max<uint64_t>(lastBid, w.bid & ~uint64_t{3});
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage)
        highestIndex = std::max(highestIndex, static_cast<uint32_t>(n.nid >> 5));
    for (const bool blockOver : {true, false}) {
      SCOPED_TRACE(blockOver ? "a block over its first entries" : "a byte of another entry flipped");
      std::vector<uint8_t> img = built;
      // The page as it was, left behind the file's end when the file wrote it anew elsewhere.
      const uint64_t freedAt = (img.size() + pageSize - 1) / pageSize * pageSize;
      img.resize(freedAt + pageSize);
      std::copy_n(img.begin() + static_cast<std::ptrdiff_t>(leaf), pageSize,
                  img.begin() + static_cast<std::ptrdiff_t>(freedAt));
      // Its wSig ties its BID to the place it was written at.
      const size_t trailerAt = freedAt + (ansi ? 500 : 496);
      uint64_t pageBid = 0;
      std::memcpy(&pageBid, &img[trailerAt + (ansi ? 4 : 8)], idSize);
      const uint64_t x = freedAt ^ pageBid;
      const uint16_t sig = static_cast<uint16_t>((x >> 16) ^ x);
      std::memcpy(&img[trailerAt + 2], &sig, sizeof sig);
      if (blockOver) {
        // A later block of this file's own, within the header's counters, over the entries
        // before the message's.
        pstbuild::SetHeaderCounters(img, k.format, lastBid + 0x100, pstbuild::kNidTypeNormalMessage, highestIndex);
        pstbuild::WriteBlockAt(img, k.format, freedAt, lastBid + 0x40,
                               static_cast<uint16_t>(entryAt / 64 * 64 - (ansi ? 12 : 16)));
      } else {
        img[freedAt + entryAt - nbtEntry + idSize] ^= 0x40;
      }
      // The live page that lists the message, and the block tree, are lost.
      pstbuild::ZeroPage(img, leaf, pageSize);
      pstbuild::ZeroPage(img, b.BlockBTreeRootOffset(), pageSize);
      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_ADVANCED;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      const ItemSummary* summary = r->GetItemSummary(nid);
      ASSERT_NE(summary, nullptr) << std::hex << nid;
      EXPECT_NE(summary->m_strSubject.ToUtf8().find("inbox "), std::string::npos);
      EXPECT_EQ(summary->m_bDamaged, !blockOver) << std::hex << nid;
      ItemRecord* item = r->LoadItemWithEntryId(nid);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->damagedBlocks.empty(), blockOver);
      r->FreeItem(item);
      r->Close();
    }
  }
}

// Another file's copy of one of this file's node leaf pages, behind this file's end: the
// page that lists `nid`, copied whole and sealed where it now lies, and where in the copy
// that NID's entry starts (the caller changes the entry, then seals the page again).
struct ForeignLeafCopy {
  uint64_t at = 0;
  size_t entryAt = 0;
};
ForeignLeafCopy CopyLeafPageBehindTheEnd(const pstbuild::PstBuilder& b, std::vector<uint8_t>& img, Format format,
                                         uint64_t nid) {
  const bool ansi = format == Format::Ansi;
  const size_t pageSize = pstbuild::PstBuilder::PageSize(format), idSize = ansi ? 4 : 8;
  const size_t nbtEntry = ansi ? 16 : 32, levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488;
  ForeignLeafCopy copy;
  uint64_t leaf = 0;
  for (uint64_t page : b.NbtPageOffsets())
    for (size_t e = 0; e < img[page + countAt] * nbtEntry && img[page + levelAt] == 0; e += nbtEntry)
      if (std::memcmp(&img[page + e], &nid, idSize) == 0) {
        leaf = page;
        copy.entryAt = e;
      }
  if (!leaf) return ForeignLeafCopy();
  copy.at = (img.size() + pageSize - 1) / pageSize * pageSize;
  img.resize(copy.at + pageSize);
  std::copy_n(img.begin() + static_cast<std::ptrdiff_t>(leaf), pageSize,
              img.begin() + static_cast<std::ptrdiff_t>(copy.at));
  return copy;
}

// The page's signature and check value for where it lies and what it holds.
void SealPage(std::vector<uint8_t>& img, Format format, uint64_t at) {
  const bool ansi = format == Format::Ansi;
  const size_t idSize = ansi ? 4 : 8, trailerAt = at + (ansi ? 500 : 496);
  uint64_t pageBid = 0;
  std::memcpy(&pageBid, &img[trailerAt + (ansi ? 4 : 8)], idSize);
  const uint64_t x = at ^ pageBid;
  const uint16_t sig = static_cast<uint16_t>((x >> 16) ^ x);
  std::memcpy(&img[trailerAt + 2], &sig, sizeof sig);
  const uint32_t crc = pstcrc::Compute(&img[at], ansi ? 500 : 496);
  std::memcpy(&img[trailerAt + (ansi ? 8 : 4)], &crc, sizeof crc);
}

// Another file's block over the end of the data block of this file's message `nid`: the
// evidence that another file's bytes lie in this one.
void ForeignBlockOverTheEndOf(const pstbuild::PstBuilder& b, std::vector<uint8_t>& img, Format format, uint64_t nid) {
  pstbuild::WrittenBlock victimBlock;
  for (const pstbuild::WrittenNode& n : b.Nodes())
    if (n.nid == nid)
      for (const pstbuild::WrittenBlock& w : b.Blocks())
        if ((w.bid & ~1ULL) == (n.bidData & ~1ULL)) victimBlock = w;
  ASSERT_NE(victimBlock.allocSize, 0u);
  pstbuild::WriteBlockAt(img, format, victimBlock.ib + victimBlock.allocSize - 64, 0x7FFF0, 48);
}

// Another file's leaf page lists a node of its own whose data block has a small BID that
// this file gave one of its live blocks: the node reaches that block where this file's
// block tree places it, whole, and would show this file's message under another NID. The
// tree lists this file's own node for the block, and the block's reference count leaves
// room for no other: the stranger's node is marked and goes under "Lost & Found", and
// this file's messages keep their rows unmarked.
TEST_F(Scans, AnotherFilesNodeReachingALiveBlockThatTheTreeGivesAnotherNodeIsMarked) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    const size_t idSize = k.format == Format::Ansi ? 4 : 8;
    // The first message of the Inbox, and a message NID that no node of this file has,
    // within the header's counters (another file hands out the same).
    uint64_t nid = 0, victim = 0, stranger = 0;
    std::set<uint64_t> used;
    uint64_t highest = 0;
    for (const pstbuild::WrittenNode& n : b.Nodes()) {
      used.insert(n.nid);
      if ((n.nid & 0x1F) != pstbuild::kNidTypeNormalMessage) continue;
      if (!nid) nid = n.nid;
      victim = n.nid;  // the last one built: "thrown away 2"
      highest = std::max<uint64_t>(highest, n.nid >> 5);
    }
    for (uint64_t index = 1; index < highest && !stranger; ++index)
      if (!used.count(index << 5 | pstbuild::kNidTypeNormalMessage))
        stranger = index << 5 | pstbuild::kNidTypeNormalMessage;
    ASSERT_NE(stranger, 0u);
    // The other file's page: the same entries, the message's under the stranger's NID, whole
    // where it lies behind this file's end.
    const ForeignLeafCopy copy = CopyLeafPageBehindTheEnd(b, img, k.format, nid);
    ASSERT_NE(copy.at, 0u);
    std::memcpy(&img[copy.at + copy.entryAt], &stranger, idSize);
    SealPage(img, k.format, copy.at);
    ForeignBlockOverTheEndOf(b, img, k.format, victim);

    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(FolderOfRow(got.list, "inbox 1"), "Top of Personal Folders/Inbox");
    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    const ItemSummary* strange = r->GetItemSummary(stranger);
    if (strange) {
      EXPECT_EQ(strange->m_strSubject.ToUtf8(), "inbox 0");
      EXPECT_TRUE(strange->m_bDamaged);
      ItemRecord* item = r->LoadItemWithEntryId(stranger);
      ASSERT_NE(item, nullptr);
      EXPECT_FALSE(item->damagedBlocks.empty());
      r->FreeItem(item);
    }
    for (const pstbuild::WrittenNode& n : b.Nodes()) {
      if ((n.nid & 0x1F) != pstbuild::kNidTypeNormalMessage || n.nid == victim) continue;
      const ItemSummary* summary = r->GetItemSummary(n.nid);
      ASSERT_NE(summary, nullptr) << std::hex << n.nid;
      EXPECT_FALSE(summary->m_bDamaged) << std::hex << n.nid;
    }
    r->Close();
    // Listed or not, the stranger's row is not in this file's Inbox.
    char id[24];
    std::snprintf(id, sizeof id, "%llX\t", static_cast<unsigned long long>(stranger));
    EXPECT_NE(FolderOfRow(got.list, id), "Top of Personal Folders/Inbox");
  }
}

// Another file's message names as its parent the NID of one of this file's folders (two
// files' default folders have the same NIDs), where the leaf page of this file's tree that
// lists the folder is lost and only an older copy of it tells of the folder. The tree
// vouches for no such folder, yet the folder is this file's own: the stranger's row is
// marked and placed apart, and this file's messages keep their rows in the folder, unmarked.
TEST_F(Scans, AnotherFilesMessageUnderAFolderNidBothFilesShareIsPlacedApart) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    // High encryption keys a block's bytes to its BID: a heap copied under another BID
    // would not read.
    if (k.crypt == Crypt::Cyclic) continue;
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    const size_t idSize = k.format == Format::Ansi ? 4 : 8;
    uint64_t first = 0, victim = 0, stranger = 0, inbox = 0, highest = 0;
    std::set<uint64_t> used;
    for (const pstbuild::WrittenNode& n : b.Nodes()) {
      used.insert(n.nid);
      if ((n.nid & 0x1F) != pstbuild::kNidTypeNormalMessage) continue;
      if (!first) {
        first = n.nid;
        inbox = n.nidParent;
      }
      victim = n.nid;
      highest = std::max<uint64_t>(highest, n.nid >> 5);
    }
    for (uint64_t index = 1; index < highest && !stranger; ++index)
      if (!used.count(index << 5 | pstbuild::kNidTypeNormalMessage))
        stranger = index << 5 | pstbuild::kNidTypeNormalMessage;
    ASSERT_NE(stranger, 0u);
    // The other file's message: its heap (the bytes of the Inbox's first message's, under a
    // BID this file never gave, sealed where it lies behind this file's end) listed under
    // the stranger's NID in the Inbox's place.
    pstbuild::WrittenBlock heap;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if (n.nid == first)
        for (const pstbuild::WrittenBlock& w : b.Blocks())
          if ((w.bid & ~1ULL) == (n.bidData & ~1ULL)) heap = w;
    ASSERT_NE(heap.allocSize, 0u);
    const uint64_t strangeBlock = 0x7FFE0, heapAt = (img.size() + 511) / 512 * 512;
    img.resize(heapAt + heap.allocSize + 4096);
    pstbuild::WriteBlockAt(img, k.format, heapAt, strangeBlock, heap.cb);
    std::copy_n(img.begin() + static_cast<std::ptrdiff_t>(heap.ib), heap.cb,
                img.begin() + static_cast<std::ptrdiff_t>(heapAt));
    const size_t trailer = k.format == Format::Ansi ? 12 : 16;
    const uint64_t trailerAt = heapAt + heap.allocSize - trailer;
    const uint32_t heapCrc = pstcrc::Compute(&img[heapAt], heap.cb);
    std::memcpy(&img[trailerAt + (k.format == Format::Ansi ? 8 : 4)], &heapCrc, sizeof heapCrc);
    const ForeignLeafCopy copy = CopyLeafPageBehindTheEnd(b, img, k.format, first);
    ASSERT_NE(copy.at, 0u);
    std::memcpy(&img[copy.at + copy.entryAt], &stranger, idSize);
    std::memcpy(&img[copy.at + copy.entryAt + idSize], &strangeBlock, idSize);
    SealPage(img, k.format, copy.at);
    // This file's page that lists the Inbox folder, lost where it lay; an older copy of it
    // lies further on.
    const ForeignLeafCopy folderPage = CopyLeafPageBehindTheEnd(b, img, k.format, inbox);
    ASSERT_NE(folderPage.at, 0u);
    SealPage(img, k.format, folderPage.at);
    for (uint64_t page : b.NbtPageOffsets())
      if (page != 0 && std::equal(img.begin() + static_cast<std::ptrdiff_t>(page),
                                  img.begin() + static_cast<std::ptrdiff_t>(page + 496),
                                  img.begin() + static_cast<std::ptrdiff_t>(folderPage.at)))
        pstbuild::ZeroPage(img, page);
    ForeignBlockOverTheEndOf(b, img, k.format, victim);

    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    // A row by its NID and subject: the stranger's shows the same subject.
    auto row = [](uint64_t nid, const char* subject) {
      char id[24];
      std::snprintf(id, sizeof id, "%llX\t", static_cast<unsigned long long>(nid));
      return std::string(id) + "IPM.Note\tAnn\t" + subject;
    };
    EXPECT_EQ(FolderOfRow(got.list, row(first, "inbox 0")), "Top of Personal Folders/Inbox") << got.list;
    EXPECT_EQ(FolderOfRow(got.list, "inbox 1"), "Top of Personal Folders/Inbox");
    EXPECT_EQ(FolderOfRow(got.list, row(stranger, "inbox 0")), "Lost & Found") << got.list;
    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    if (const ItemSummary* strange = r->GetItemSummary(stranger)) {
      EXPECT_TRUE(strange->m_bDamaged);
    }
    const ItemSummary* own = r->GetItemSummary(first);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->m_bDamaged);
    r->Close();
  }
}

// Another file's leaf page lists one of this file's own NIDs (the same small IDs) with a
// data block whose BID this file gave a later live block of its own, another message's.
// Two pages list the NID and both blocks are sound; the later block would win as the newer
// version. The header's tree lists the NID where its page lies whole: its entry is kept,
// the message keeps its row, whole and unmarked, and the other message is not listed twice
// (once more as a copy that the block's reference count seems to leave room for).
TEST_F(Scans, AnotherFilesLeafEntryGivingThisFilesNodeALaterLiveBlockLeavesTheTreesEntry) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<uint8_t> img = b.Build();
    const size_t idSize = k.format == Format::Ansi ? 4 : 8;
    // The first message of the Inbox; the message built last but one ("thrown away 1"),
    // whose data block came later; the last, whose block the other file's bytes overlie.
    std::vector<pstbuild::WrittenNode> messages;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage) messages.push_back(n);
    ASSERT_GE(messages.size(), 3u);
    const pstbuild::WrittenNode& own = messages.front();
    const pstbuild::WrittenNode& later = messages[messages.size() - 2];
    ASSERT_GT(later.bidData & ~1ULL, own.bidData & ~1ULL);
    const ForeignLeafCopy copy = CopyLeafPageBehindTheEnd(b, img, k.format, own.nid);
    ASSERT_NE(copy.at, 0u);
    std::memcpy(&img[copy.at + copy.entryAt + idSize], &later.bidData, idSize);
    std::memcpy(&img[copy.at + copy.entryAt + 2 * idSize], &later.bidSub, idSize);
    SealPage(img, k.format, copy.at);
    ForeignBlockOverTheEndOf(b, img, k.format, messages.back().nid);

    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(FolderOfRow(got.list, "inbox 0"), "Top of Personal Folders/Inbox");
    const std::vector<std::string> rows = Rows(got.list, false);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const std::string& row) { return row.find("\tthrown away 1\t") != std::string::npos; }),
              1);
    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    const ItemSummary* summary = r->GetItemSummary(own.nid);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->m_strSubject.ToUtf8(), "inbox 0");
    EXPECT_FALSE(summary->m_bDamaged);
    ItemRecord* item = r->LoadItemWithEntryId(own.nid);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->damagedBlocks.empty());
    r->FreeItem(item);
    r->Close();
  }
}

// Every text and flag of a row's summary, one after the other.
std::string SummaryLine(const ItemSummary& s) {
  std::string line;
  for (const CString* t :
       {&s.m_strDisplayTo, &s.m_strSender, &s.m_strSubject, &s.m_strMessageClass, &s.m_strImportance,
        &s.m_strCreationTime, &s.m_strModificationTime, &s.m_strDeliveryTime, &s.m_strSubmitTime, &s.m_strFlags})
    line += t->ToUtf8() + "|";
  return line + std::to_string(s.m_bHasAttachments) + (s.m_bDamaged ? " damaged" : "") + (s.m_bValueCut ? " cut" : "");
}

// With every B-tree page zeroed, the Advanced page scan reads every message heap: the rows
// it lists then come from what the scan noted of them, each the same row as a read of its
// heap gives, without reading the heap again. A heap whose check value fails, a subject
// kept in a subnode and an ANSI file's 8-bit texts are read as before.
TEST_F(Scans, AdvancedRowsComeFromTheScansNotesAsTheirHeapsWouldGiveThem) {
  for (const Kind& k : kKinds512) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    pstbuild::Folder& inbox = b.Root().subfolders[0];
    inbox.messages[1].props.push_back(pstbuild::PropString(0x0E04, "Dee; Eve"));
    inbox.messages[1].props.push_back(pstbuild::PropInt32(0x0017, 2));
    inbox.messages[1].props.push_back(pstbuild::PropInt32(0x0E07, 0x11));
    inbox.messages[2].props.push_back(pstbuild::PropString(0x0037, std::string(5000, 's')));  // in a subnode
    pstbuild::Attachment att;
    att.props.push_back(pstbuild::PropInt32(0x3705, 1));
    att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(300, 0x41)));
    inbox.messages[3].attachments.push_back(att);
    // A body whose bytes are changed below: the heap then fails its check.
    inbox.messages[4].props.push_back(pstbuild::PropString(0x1000, std::string(200, 'x')));
    std::vector<uint8_t> img = b.Build();
    const size_t pageSize = pstbuild::PstBuilder::PageSize(k.format);
    for (const auto* pages : {&b.NbtPageOffsets(), &b.BbtPageOffsets()})
      for (uint64_t page : *pages) std::fill_n(img.begin() + static_cast<std::ptrdiff_t>(page), pageSize, 0);
    if (k.crypt == Crypt::None) {
      const std::string body(40, 'x');
      std::string wide;
      for (char c : body) wide += std::string{c, '\0'};
      auto at = std::search(img.begin(), img.end(), wide.begin(), wide.end());
      ASSERT_NE(at, img.end());
      *at = 'y';
    }
    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    // Each message's row twice: as listed after the scan, then as a read of its heap gives it.
    std::vector<uint64_t> messages;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if ((n.nid & 0x1F) == pstbuild::kNidTypeNormalMessage) messages.push_back(n.nid);
    ASSERT_EQ(messages.size(), 8u);
    std::vector<std::string> listed, read;
    const UINT64 before = r->BlocksRead();
    for (uint64_t nid : messages) listed.push_back(SummaryLine(*r->GetItemSummary(nid)));
    const UINT64 listedReads = r->BlocksRead() - before;
    PstClassInternals::ScanChecks(*r).reset();
    for (uint64_t nid : messages) read.push_back(SummaryLine(*r->GetItemSummary(nid)));
    const UINT64 heapReads = r->BlocksRead() - before - listedReads;
    EXPECT_EQ(listed, read);
    auto anyRow = [&read](const std::string& part) {
      return std::any_of(read.begin(), read.end(),
                         [&part](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_EQ(anyRow(" damaged"), k.crypt == Crypt::None);
    EXPECT_TRUE(anyRow(std::string(100, 's')));
    EXPECT_TRUE(anyRow("|1"));
    EXPECT_TRUE(anyRow("Dee; Eve|"));
    // Of the eight heaps, the sound ones with no summary value elsewhere are not read again.
    const UINT64 unread = k.format == Format::Ansi ? 0 : k.crypt == Crypt::None ? 6 : 7;
    EXPECT_EQ(listedReads + unread, heapReads) << listedReads << " " << heapReads;
    r->Close();
  }
}

}  // namespace

// Messages whose node entries are all lost come back whole: a rebuilt node (Advanced) and
// a Deep hit are given the subnode list their property context needs, so that a body
// held in a subnode and every attachment load as from the intact file.
TEST_F(Scans, MessagesComeBackWholeWhenEveryBTreePageIsGone) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Unicode, Crypt::None, "unicode_none"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    for (int i = 0; i < 4; ++i) {
      pstbuild::Message m = Mail("whole " + std::to_string(i), "Dee", 0x01D3000000000000ULL + i);
      // A body too long for the heap: it is held in a subnode.
      m.props.push_back(pstbuild::PropString(0x1000, std::string(6000 + 100 * i, static_cast<char>('a' + i))));
      m.props.push_back(pstbuild::PropInt32(0x0E07, i == 0 ? 0 : 0x10));
      for (int a = 0; a < i; ++a) {
        pstbuild::Attachment att;
        att.props.push_back(pstbuild::PropInt32(0x3705, 1));
        att.props.push_back(pstbuild::PropString(0x3707, "file" + std::to_string(a) + ".bin"));
        att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(500 + 3000 * a + i, 0x41)));
        m.attachments.push_back(std::move(att));
      }
      b.Root().subfolders[0].messages.push_back(std::move(m));
    }
    std::vector<uint8_t> img = b.Build();
    // Subject -> shape of the item, after a run in the mode.
    auto shapes = [&](int mode) {
      std::map<std::string, std::string> out;
      for (const auto& row : ItemShapes(img, k.format, k.crypt, mode)) out[row.first] = row.second;
      return out;
    };
    const std::map<std::string, std::string> intact = shapes(RECOVERY_MODE_STANDARD);
    ASSERT_EQ(intact.count("IPM.Note\tDee\twhole 3"), 1u);
    EXPECT_NE(intact.at("IPM.Note\tDee\twhole 3").find("attachments=3"), std::string::npos);
    for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
    for (int mode : {RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP}) {
      SCOPED_TRACE(mode);
      const std::map<std::string, std::string> got = shapes(mode);
      for (const auto& want : intact) {
        if (want.first.find("whole") == std::string::npos) continue;
        SCOPED_TRACE(want.first);
        ASSERT_EQ(got.count(want.first), 1u);
        EXPECT_EQ(got.at(want.first), want.second);
      }
    }
  }
}

// Deep hits of layouts that real stores hold come back listed and whole: a property
// context spread over several blocks whose first block is filled to the largest size
// (its heap ends before its block does, and its entries lie in a later block); a message
// that says it has no attachments while its subnode list kept an empty attachment table;
// and the same file displaced
// as a whole, whose block trailers tie each BID to the offset the file's own structures
// give it.
TEST_F(Scans, DeepHitsOfRealLayoutsComeBackWhole) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Unicode, Crypt::None, "unicode_none"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  struct Damage {
    const char* name;
    int64_t fileShift;  // zero bytes put before the file
    int64_t pageShift;  // pages displaced while the header stays
    bool zeroBTrees;
  };
  const Damage damages[] = {{"intact", 0, 0, false},
                            {"every_btree_page_zeroed", 0, 0, true},
                            {"file_displaced_by_3", 3, 0, false},
                            {"file_displaced_by_1000", 1000, 0, false},
                            {"pages_displaced_by_-200", 0, -200, false}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    std::vector<pstbuild::Message>& inbox = b.Root().subfolders[0].messages;
    // A body held in a subnode, no attachments.
    pstbuild::Message plain = Mail("plain body", "Eve", 0x01D4000000000000ULL);
    plain.props.push_back(pstbuild::PropString(0x1000, std::string(5000, 'p')));
    inbox.push_back(std::move(plain));
    pstbuild::Message left = Mail("attachment removed", "Eve", 0x01D4000000000001ULL);
    left.props.push_back(pstbuild::PropString(0x1000, std::string(6500, 'l')));
    left.emptyAttachmentTable = true;
    inbox.push_back(std::move(left));
    pstbuild::Message spread = Mail("spread over blocks", "Eve", 0x01D4000000000002ULL);
    for (uint16_t id = 0x3FF0; id < 0x3FF4; ++id)
      spread.props.push_back(pstbuild::PropBinary(id, std::vector<uint8_t>(3000, static_cast<uint8_t>(id))));
    spread.props.push_back(pstbuild::PropString(0x1000, std::string(7000, 's')));
    spread.props.push_back(pstbuild::PropInt32(0x0E07, 0x10));
    spread.fullHeapBlocks = true;
    pstbuild::Attachment att;
    att.props.push_back(pstbuild::PropInt32(0x3705, 1));
    att.props.push_back(pstbuild::PropString(0x3707, "spread.bin"));
    att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(2500, 0x42)));
    spread.attachments.push_back(std::move(att));
    inbox.push_back(std::move(spread));
    const std::vector<uint8_t> intact = b.Build();

    // Class, sender and subject -> the item's shape, after a run in the mode.
    auto shapes = [&](const std::vector<uint8_t>& img, int mode) {
      std::map<std::string, std::string> out;
      for (const auto& row : ItemShapes(img, k.format, k.crypt, mode)) out[row.first] = row.second;
      return out;
    };
    const std::map<std::string, std::string> want = shapes(intact, RECOVERY_MODE_STANDARD);
    ASSERT_EQ(want.count("IPM.Note\tEve\tspread over blocks"), 1u);
    ASSERT_EQ(want.count("IPM.Note\tEve\tattachment removed"), 1u);
    EXPECT_NE(want.at("IPM.Note\tEve\tspread over blocks").find("attachments=1"), std::string::npos);
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.name);
      std::vector<uint8_t> img = intact;
      if (d.zeroBTrees)
        for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
      if (d.pageShift) {
        ASSERT_TRUE(pstbuild::DisplacePages(img, d.pageShift));
      }
      img.insert(img.begin(), static_cast<size_t>(d.fileShift), 0);
      const std::map<std::string, std::string> got = shapes(img, RECOVERY_MODE_DEEP);
      for (const auto& w : want) {
        SCOPED_TRACE(w.first);
        ASSERT_EQ(got.count(w.first), 1u);
        EXPECT_EQ(got.at(w.first), w.second);
      }
    }
  }
}

namespace {

// Two messages in the inbox, each with one attachment, the first with a body of
// `firstBody` bytes (held in a subnode when long), the second with `secondBody`; the Deep
// tests of lost subnode lists find the blocks to lose through the lookups below.
struct TwoWithAttachments {
  TwoWithAttachments(const Kind& k, const std::string& first, size_t firstBody, const std::string& second,
                     size_t secondBody)
      : builder(Store(k.format, k.crypt)), ansi(k.format == Format::Ansi) {
    std::vector<pstbuild::Message>& inbox = builder.Root().subfolders[0].messages;
    inbox.push_back(WithAttachment(first, firstBody));
    inbox.push_back(WithAttachment(second, secondBody));
    img = builder.Build();
    const std::vector<pstbuild::Message>& placed = builder.Root().subfolders[0].messages;
    firstNid = placed[placed.size() - 2].nid;
    secondNid = placed.back().nid;
  }

  static pstbuild::Message WithAttachment(const std::string& subject, size_t body) {
    pstbuild::Message m = Mail(subject, "Eve", 0x01D6000000000000ULL);
    m.props.push_back(pstbuild::PropString(0x1000, std::string(body, 'b')));
    m.props.push_back(pstbuild::PropInt32(0x0E07, 0x10));  // has attachments
    pstbuild::Attachment att;
    att.props.push_back(pstbuild::PropInt32(0x3705, 1));
    att.props.push_back(pstbuild::PropString(0x3707, subject + ".bin"));
    att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(600, 0x42)));
    m.attachments.push_back(std::move(att));
    return m;
  }

  const pstbuild::WrittenBlock* Block(uint64_t bid) const {
    for (const pstbuild::WrittenBlock& blk : builder.Blocks())
      if ((blk.bid & ~1ULL) == (bid & ~1ULL)) return &blk;
    return nullptr;
  }

  const pstbuild::WrittenBlock* ListOf(uint32_t nid) const {
    for (const pstbuild::WrittenNode& n : builder.Nodes())
      if (n.nid == nid) return Block(n.bidSub);
    return nullptr;
  }

  // The data block of the first entry of `list` whose NID passes `which`.
  const pstbuild::WrittenBlock* EntryData(const pstbuild::WrittenBlock& list,
                                          const std::function<bool(uint32_t)>& which) const {
    const size_t entriesAt = ansi ? 4 : 8, entry = ansi ? 12 : 24;
    for (size_t e = 0; e < pstbuild::Get16(img, list.ib + 2); ++e) {
      const uint64_t at = list.ib + entriesAt + e * entry;
      if (!which(pstbuild::Get32(img, at))) continue;
      return Block(ansi ? pstbuild::Get32(img, at + 4)
                        : pstbuild::Get32(img, at + 8) | static_cast<uint64_t>(pstbuild::Get32(img, at + 12)) << 32);
    }
    return nullptr;
  }

  void Lose(const pstbuild::WrittenBlock& blk) { pstbuild::ZeroRange(img, blk.ib, blk.allocSize); }

  pstbuild::PstBuilder builder;
  std::vector<uint8_t> img;
  bool ansi;
  uint32_t firstNid = 0, secondNid = 0;
};

}  // namespace

// Deep marks a message for the blocks its own list lacks, and only then: a list that
// holds a subnode the heap names (its body) is the message's, and the attachment table it
// names but the file lost is damage. A message whose list is lost has nothing that says
// which list was its own; the nearest that fits by its attachment table alone is a guess,
// and what that list lacks is no mark.
TEST_F(Scans, DeepMarksAMessageOnlyForBlocksItsOwnListLacks) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TwoWithAttachments two(k, "body in a subnode", 7000, "attachments only", 20);
    // The attachment table of the first message lost; the second message's list lost.
    const pstbuild::WrittenBlock* list = two.ListOf(two.firstNid);
    ASSERT_NE(list, nullptr);
    const pstbuild::WrittenBlock* tableBlock = two.EntryData(*list, [](uint32_t nid) { return nid == 0x671; });
    ASSERT_NE(tableBlock, nullptr);
    const uint64_t table = tableBlock->bid;
    two.Lose(*tableBlock);
    const pstbuild::WrittenBlock* lostList = two.ListOf(two.secondNid);
    ASSERT_NE(lostList, nullptr);
    two.Lose(*lostList);
    const std::vector<uint8_t>& img = two.img;

    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_DEEP;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    std::map<std::string, std::vector<UINT64>> marks;  // subject -> the blocks its item names
    for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
      const UINT64 at = std::strtoull(line.c_str() + 1, nullptr, 16);
      size_t s = 0;
      for (int tab = 0; tab < 3; ++tab) s = line.find('\t', s) + 1;  // @offset, class, sender, subject
      for (const DeepScanHit& h : r->DeepHits())
        if (h.ib == at) {
          OwnedItem item(r->LoadItemAtOffset(h.ib, h.cb), ItemDeleter{r.get()});
          if (item) marks[line.substr(s, line.find('\t', s) - s)] = item->damagedBlocks;
        }
    }
    r->Close();
    ASSERT_EQ(marks.count("body in a subnode"), 1u);
    ASSERT_EQ(marks.count("attachments only"), 1u);
    ASSERT_EQ(marks["body in a subnode"].size(), 1u);
    EXPECT_EQ(BlockKey(marks["body in a subnode"][0]), BlockKey(table));
    EXPECT_TRUE(marks["attachments only"].empty());
    for (const auto& m : marks)
      if (m.first != "body in a subnode") {
        EXPECT_TRUE(m.second.empty()) << m.first;
      }
  }
}

// A message whose own list is lost is loaded with the nearest list that holds an attachment
// table: a guess, of which the load reads the tables and the attachments, not the subnodes
// the other message's heap names. Its row is marked exactly where that load is not whole:
// for a lost attachment of the guessed list, not for its owner's lost body.
TEST_F(Scans, DeepMarksAGuessedListForWhatTheLoadReadsOfIt) {
  struct Case {
    const char* name;
    bool attachmentLost;  // else the owner's body subnode is lost
    bool guessedMarked;
  };
  const Case cases[] = {{"owner's body lost", false, false}, {"attachment lost", true, true}};
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.name);
      TwoWithAttachments two(k, "owner", 7000, "guessing", 20);
      // The data block of the owner's list entry whose NID passes `which`.
      const pstbuild::WrittenBlock* ownerList = two.ListOf(two.firstNid);
      ASSERT_NE(ownerList, nullptr);
      const pstbuild::WrittenBlock* lost =
          c.attachmentLost ? two.EntryData(*ownerList, [](uint32_t nid) { return (nid & 0x1F) == 0x05; })
                           : two.EntryData(*ownerList, [](uint32_t nid) {
                               return nid != 0x671 && nid != 0x692 && (nid & 0x1F) != 0x05;
                             });
      ASSERT_NE(lost, nullptr);
      two.Lose(*lost);
      const pstbuild::WrittenBlock* guessedList = two.ListOf(two.secondNid);
      ASSERT_NE(guessedList, nullptr);
      two.Lose(*guessedList);
      const std::vector<uint8_t>& img = two.img;

      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_DEEP;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      std::map<std::string, std::pair<bool, bool>> rows;  // subject -> (marked, not whole)
      for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
        std::vector<std::string> cells;
        for (size_t at = 0; at <= line.size();) {
          const size_t end = std::min(line.find('\t', at), line.size());
          cells.push_back(line.substr(at, end - at));
          at = end + 1;
        }
        ASSERT_GE(cells.size(), 4u);
        std::string out;
        bool incomplete = false;
        const bool loaded =
            probe::DescribeDeepItem(*r, std::strtoull(cells[0].c_str() + 1, nullptr, 16), &out, &error, &incomplete);
        const bool notWhole = !loaded || incomplete || out.find("damaged:") != std::string::npos;
        rows[cells[3]] = {cells.size() >= 7 && cells[6] == "damaged", notWhole};
      }
      r->Close();
      ASSERT_EQ(rows.count("guessing"), 1u);
      EXPECT_EQ(rows["guessing"].first, c.guessedMarked);
      for (const auto& row : rows) EXPECT_EQ(row.second.first, row.second.second) << row.first;
    }
  }
}

// A Deep hit whose message says it has attachments, when no subnode list is found for it
// (its own lost, and no other list holds an attachment table), is shown without them and
// marked: its heap's block is named. With its list in place it is whole and unmarked.
TEST_F(Scans, DeepMarksAMessageWithAttachmentsAndNoListFound) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    for (const bool damage : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (damage ? " list lost" : " sound"));
      pstbuild::PstBuilder b = Store(k.format, k.crypt);
      pstbuild::Message m = Mail("with attachment", "Eve", 0x01D6000000000000ULL);
      m.props.push_back(pstbuild::PropInt32(0x0E07, 0x10));  // has attachments
      pstbuild::Attachment att;
      att.props.push_back(pstbuild::PropInt32(0x3705, 1));
      att.props.push_back(pstbuild::PropString(0x3707, "a.bin"));
      att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(600, 0x42)));
      m.attachments.push_back(std::move(att));
      b.Root().subfolders[0].messages.push_back(std::move(m));
      std::vector<uint8_t> img = b.Build();
      const uint32_t nid = b.Root().subfolders[0].messages.back().nid;
      const pstbuild::WrittenNode* node = nullptr;
      for (const pstbuild::WrittenNode& n : b.Nodes())
        if (n.nid == nid) node = &n;
      ASSERT_NE(node, nullptr);
      const pstbuild::WrittenBlock* list = nullptr;
      for (const pstbuild::WrittenBlock& blk : b.Blocks())
        if ((blk.bid & ~1ULL) == (node->bidSub & ~1ULL)) list = &blk;
      ASSERT_NE(list, nullptr);
      if (damage) pstbuild::ZeroRange(img, list->ib, list->allocSize);

      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_DEEP;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      std::vector<UINT64> marks;
      int found = 0;
      for (const DeepScanHit& h : r->DeepHits()) {
        const ItemSummary* summary = r->GetDeepItemSummary(h.ib, h.cb);
        if (!summary || summary->m_strSubject != CString("with attachment")) continue;
        OwnedItem item(r->LoadItemAtOffset(h.ib, h.cb), ItemDeleter{r.get()});
        ASSERT_TRUE(item);
        ++found;
        marks = item->damagedBlocks;
        EXPECT_EQ(item->pAttachments != nullptr, !damage);
      }
      r->Close();
      EXPECT_EQ(found, 1);
      if (damage) {
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_EQ(BlockKey(marks[0]), BlockKey(node->bidData));
      } else {
        EXPECT_TRUE(marks.empty());
      }
    }
  }
}

// A Deep hit whose heap names a value kept in a subnode that the load cannot read is not
// handed over as whole: with its subnode list gone (no list holds the body it names) its
// heap's block is named; with the first leaf of its body's data tree gone, that leaf; with
// its trailer's BID overwritten (the heap is read at its offset, without a list), the BID
// as the trailer names it. The same file left sound gives no mark at all.
TEST_F(Scans, DeepMarksAMessageWhoseNamedSubnodeValueCannotBeRead) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    for (const bool damage : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (damage ? " damaged" : " sound"));
      pstbuild::PstBuilder b = Store(k.format, k.crypt);
      std::vector<pstbuild::Message>& inbox = b.Root().subfolders[0].messages;
      auto withBody = [](const std::string& subject, size_t body) {
        pstbuild::Message m = Mail(subject, "Eve", 0x01D6000000000000ULL);
        m.props.push_back(pstbuild::PropString(0x1000, std::string(body, 'b')));
        return m;
      };
      inbox.push_back(withBody("list lost", 7000));
      inbox.push_back(withBody("leaf lost", 20000));
      inbox.push_back(withBody("trailer hit", 7000));
      inbox.push_back(withBody("sound", 7000));
      std::vector<uint8_t> img = b.Build();
      const std::vector<pstbuild::Message>& placed = b.Root().subfolders[0].messages;
      const bool ansi = k.format == Format::Ansi;
      const size_t entriesAt = ansi ? 4 : 8, entry = ansi ? 12 : 24, id = ansi ? 4 : 8;
      auto get = [&](uint64_t at) {
        return ansi ? pstbuild::Get32(img, at)
                    : pstbuild::Get32(img, at) | static_cast<uint64_t>(pstbuild::Get32(img, at + 4)) << 32;
      };
      auto block = [&](uint64_t bid) -> const pstbuild::WrittenBlock* {
        for (const pstbuild::WrittenBlock& blk : b.Blocks())
          if ((blk.bid & ~1ULL) == (bid & ~1ULL)) return &blk;
        return nullptr;
      };
      auto node = [&](size_t fromLast) -> const pstbuild::WrittenNode* {
        for (const pstbuild::WrittenNode& n : b.Nodes())
          if (n.nid == placed[placed.size() - fromLast].nid) return &n;
        return nullptr;
      };
      const pstbuild::WrittenNode* listLost = node(4);
      const pstbuild::WrittenNode* leafLost = node(3);
      const pstbuild::WrittenNode* trailerHit = node(2);
      ASSERT_NE(trailerHit, nullptr);
      const pstbuild::WrittenBlock* hitHeap = block(trailerHit->bidData);
      ASSERT_NE(hitHeap, nullptr);
      // The trailer's BID field: after cb, wSig and (Unicode) dwCRC.
      const uint64_t trailerBid = hitHeap->ib + hitHeap->allocSize - (ansi ? 12 : 16) + (ansi ? 4 : 8);
      ASSERT_NE(listLost, nullptr);
      ASSERT_NE(leafLost, nullptr);
      const pstbuild::WrittenBlock* lostList = block(listLost->bidSub);
      const pstbuild::WrittenBlock* leafList = block(leafLost->bidSub);
      ASSERT_NE(lostList, nullptr);
      ASSERT_NE(leafList, nullptr);
      // The body's data tree: the one entry of the list whose data block is an XBLOCK.
      const pstbuild::WrittenBlock* tree = nullptr;
      for (size_t e = 0; e < pstbuild::Get16(img, leafList->ib + 2); ++e)
        if (const pstbuild::WrittenBlock* d = block(get(leafList->ib + entriesAt + e * entry + id)))
          if (d->internal()) tree = d;
      ASSERT_NE(tree, nullptr);
      const uint64_t firstLeaf = get(tree->ib + 8);
      const pstbuild::WrittenBlock* leaf = block(firstLeaf);
      ASSERT_NE(leaf, nullptr);
      if (damage) {
        pstbuild::ZeroRange(img, lostList->ib, lostList->allocSize);
        pstbuild::ZeroRange(img, leaf->ib, leaf->allocSize);
        img[trailerBid + 2] ^= 0x40;
      }

      std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_DEEP;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
      std::map<std::string, std::vector<UINT64>> marks;  // subject -> the blocks its item names
      for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
        const UINT64 at = std::strtoull(line.c_str() + 1, nullptr, 16);
        size_t s = 0;
        for (int tab = 0; tab < 3; ++tab) s = line.find('\t', s) + 1;  // @offset, class, sender, subject
        for (const DeepScanHit& h : r->DeepHits())
          if (h.ib == at) {
            OwnedItem item(r->LoadItemAtOffset(h.ib, h.cb), ItemDeleter{r.get()});
            if (item) marks[line.substr(s, line.find('\t', s) - s)] = item->damagedBlocks;
          }
      }
      r->Close();
      ASSERT_EQ(marks.count("list lost"), 1u);
      ASSERT_EQ(marks.count("leaf lost"), 1u);
      ASSERT_EQ(marks.count("trailer hit"), 1u);
      ASSERT_EQ(marks.count("sound"), 1u);
      if (damage) {
        ASSERT_EQ(marks["list lost"].size(), 1u);
        EXPECT_EQ(BlockKey(marks["list lost"][0]), BlockKey(listLost->bidData));
        ASSERT_EQ(marks["leaf lost"].size(), 1u);
        EXPECT_EQ(BlockKey(marks["leaf lost"][0]), BlockKey(firstLeaf));
        ASSERT_EQ(marks["trailer hit"].size(), 1u);
        EXPECT_EQ(BlockKey(marks["trailer hit"][0]), BlockKey(hitHeap->bid ^ (UINT64{0x40} << 16)));
      }
      for (const auto& m : marks)
        if (!damage || (m.first != "list lost" && m.first != "leaf lost" && m.first != "trailer hit")) {
          EXPECT_TRUE(m.second.empty()) << m.first;
        }
    }
  }
}

// An attachment object keeps values too big for its heap in subnodes of its own list: its
// data, and others (a rendering, here) that no load of the message reads, since the
// object's rows are read without its list and its data by the NID they name. A block lost
// under that list marks the Deep row exactly when it is the data's, and the mark is what
// reading the item finds.
TEST_F(Scans, DeepMarksAnAttachmentForTheDataItsListHoldsAndNotForValuesNoLoadReads) {
  struct Case {
    const char* name;
    bool embedded;  // the data is an embedded message (PtypObject), else binary
    bool dataLost;  // else the rendering's block is lost
  };
  constexpr size_t kDataSize = 5000, kRenderingSize = 4500;
  const Case cases[] = {{"a value never read lost", false, false},
                        {"the data lost", false, true},
                        {"a value never read lost beside an embedded message", true, false},
                        {"the embedded message lost", true, true}};
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Unicode, Crypt::None, "unicode_none"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  // A body in the heap leaves the list to be found as the nearest that fits (a guess); one
  // in a subnode names the list as the message's own.
  const size_t bodySizes[] = {20, 7000};
  for (const Kind& k : kinds) {
    for (const size_t body : bodySizes) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(k.name) + ", body of " + std::to_string(body) + " bytes, " + c.name);
        pstbuild::PstBuilder b = Store(k.format, k.crypt);
        pstbuild::Message m = Mail("rendered attachment", "Eve", 0x01D6000000000000ULL);
        m.props.push_back(pstbuild::PropString(0x1000, std::string(body, 'b')));
        m.props.push_back(pstbuild::PropInt32(0x0E07, 0x10));  // has attachments
        pstbuild::Attachment att;
        att.props.push_back(pstbuild::PropString(0x3707, "picture.png"));
        if (c.embedded) {
          att.embedded = std::make_unique<pstbuild::Message>(Mail("the picture's mail", "Fay", 0x01D6000000000001ULL));
        } else {
          att.props.push_back(pstbuild::PropInt32(0x3705, 1));
          att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(kDataSize, 0x42)));
        }
        att.props.push_back(pstbuild::PropBinary(0x3709, std::vector<uint8_t>(kRenderingSize, 0x17)));
        m.attachments.push_back(std::move(att));
        b.Root().subfolders[0].messages.push_back(std::move(m));
        std::vector<uint8_t> img = b.Build();
        const uint32_t nid = b.Root().subfolders[0].messages.back().nid;

        const bool ansi = k.format == Format::Ansi;
        const size_t entriesAt = ansi ? 4 : 8, id = ansi ? 4 : 8, entry = 3 * id;
        auto get = [&](uint64_t at) {
          return ansi ? pstbuild::Get32(img, at)
                      : pstbuild::Get32(img, at) | static_cast<uint64_t>(pstbuild::Get32(img, at + 4)) << 32;
        };
        auto block = [&](uint64_t bid) -> const pstbuild::WrittenBlock* {
          for (const pstbuild::WrittenBlock& blk : b.Blocks())
            if ((blk.bid & ~1ULL) == (bid & ~1ULL)) return &blk;
          return nullptr;
        };
        // The message's list, the attachment object's list below it, and the lost value's
        // block in that.
        const pstbuild::WrittenBlock* list = nullptr;
        for (const pstbuild::WrittenNode& n : b.Nodes())
          if (n.nid == nid) list = block(n.bidSub);
        ASSERT_NE(list, nullptr);
        const pstbuild::WrittenBlock* objectList = nullptr;
        for (size_t e = 0; e < pstbuild::Get16(img, list->ib + 2); ++e) {
          const uint64_t at = list->ib + entriesAt + e * entry;
          if ((get(at) & 0x1F) == pstbuild::kNidTypeAttachment) objectList = block(get(at + 2 * id));
        }
        ASSERT_NE(objectList, nullptr);
        const pstbuild::WrittenBlock* lost = nullptr;
        for (size_t e = 0; e < pstbuild::Get16(img, objectList->ib + 2); ++e)
          if (const pstbuild::WrittenBlock* d = block(get(objectList->ib + entriesAt + e * entry + id)))
            if ((d->cb == kRenderingSize) != c.dataLost) lost = d;
        ASSERT_NE(lost, nullptr);
        pstbuild::ZeroRange(img, lost->ib, lost->allocSize);

        std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
        probe::RunOptions run;
        run.mode = RECOVERY_MODE_DEEP;
        std::string error;
        ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
        size_t rows = 0;
        for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
          if (line.find("\trendered attachment\t") == std::string::npos) continue;
          ++rows;
          const bool marked = line.size() >= 8 && line.compare(line.size() - 8, 8, "\tdamaged") == 0;
          std::string out;
          bool incomplete = false;
          ASSERT_TRUE(
              probe::DescribeDeepItem(*r, std::strtoull(line.c_str() + 1, nullptr, 16), &out, &error, &incomplete))
              << error;
          EXPECT_EQ(marked, c.dataLost) << line << "\n" << out;
          EXPECT_EQ(incomplete, c.dataLost) << out;
          if (!c.dataLost && !c.embedded) {
            EXPECT_NE(out.find("\"picture.png\" method 1 size " + std::to_string(kDataSize) + "\n"), std::string::npos)
                << out;
          }
        }
        EXPECT_EQ(rows, 1u);
        r->Close();
      }
    }
  }
}

// A message's own list may hold a value subnode that its heap no longer names (an edit
// that replaced a large value leaves it behind): no load of the message reads it. A block
// lost there leaves the Deep row unmarked and the item whole; the body's block lost marks
// the row and the item read refuses it. The same for such a value of an embedded message,
// whose list is read by its own load.
TEST_F(Scans, DeepMarksAMessageForTheValuesItsHeapNamesAndNotForOthersOfItsList) {
  struct Case {
    const char* name;
    bool bodyLost;  // else the value no property names
    bool marked;
  };
  const Case cases[] = {{"a value no property names lost", false, false}, {"the body lost", true, true}};
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Unicode, Crypt::None, "unicode_none"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  // Bodies long enough for a subnode of their own, in one data block each; the sizes tell
  // the blocks apart.
  constexpr size_t kOuterBody = 4000, kInnerBody = 3800, kUnnamedSize = 5000;
  for (const Kind& k : kinds) {
    const size_t charSize = k.format == Format::Ansi ? 1 : 2;
    for (const bool embedded : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(k.name) + (embedded ? ", in the embedded message, " : ", ") + c.name);
        pstbuild::PstBuilder b = Store(k.format, k.crypt);
        pstbuild::Message m = Mail("outer", "Eve", 0x01D6000000000000ULL);
        m.props.push_back(pstbuild::PropString(0x1000, std::string(kOuterBody, 'b')));
        pstbuild::Message inner = Mail("inner", "Mallory", 0x01D6000000000001ULL);
        inner.props.push_back(pstbuild::PropString(0x1000, std::string(kInnerBody, 'i')));
        (embedded ? inner : m).unnamedSubnodes.push_back(std::vector<uint8_t>(kUnnamedSize, 0x5A));
        if (embedded) {
          m.props.push_back(pstbuild::PropInt32(0x0E07, 0x10));  // has attachments
          pstbuild::Attachment att;
          att.embedded = std::make_unique<pstbuild::Message>(std::move(inner));
          m.attachments.push_back(std::move(att));
        }
        b.Root().subfolders[0].messages.push_back(std::move(m));
        std::vector<uint8_t> img = b.Build();
        const size_t lostSize = !c.bodyLost ? kUnnamedSize : (embedded ? kInnerBody : kOuterBody) * charSize;
        const pstbuild::WrittenBlock* lost = nullptr;
        for (const pstbuild::WrittenBlock& blk : b.Blocks())
          if (!blk.internal() && blk.cb == lostSize) {
            ASSERT_EQ(lost, nullptr) << "two blocks of " << lostSize << " bytes";
            lost = &blk;
          }
        ASSERT_NE(lost, nullptr);
        pstbuild::ZeroRange(img, lost->ib, lost->allocSize);

        std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
        probe::RunOptions run;
        run.mode = RECOVERY_MODE_DEEP;
        std::string error;
        ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
        size_t outerRows = 0;
        for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
          const bool marked = line.size() >= 8 && line.compare(line.size() - 8, 8, "\tdamaged") == 0;
          std::string out;
          bool incomplete = false;
          ASSERT_TRUE(
              probe::DescribeDeepItem(*r, std::strtoull(line.c_str() + 1, nullptr, 16), &out, &error, &incomplete))
              << error;
          // Every row's mark is what reading its item finds.
          EXPECT_EQ(marked, incomplete) << line << "\n" << out;
          if (line.find("\touter\t") == std::string::npos) continue;
          ++outerRows;
          EXPECT_EQ(marked, c.marked) << line << "\n" << out;
        }
        EXPECT_EQ(outerRows, 1u);
        r->Close();
      }
    }
  }
}

// The same on shared samples written by Outlook: property contexts whose first block is
// filled to the largest size and whose BTH entries lie in a later block, and a message
// whose subnode list kept an empty attachment table. Every message Standard lists has a
// Deep row of the same class, sender, subject and delivery time, with the same body sizes
// and attachments.
TEST_F(Scans, DeepRowsOfSamplesAreWhole) {
  const char* const samples[] = {"PstReader__backup.pst", "go-pst__support.pst", "tika__testPST.pst",
                                 "tika__testPST_variousBodyTypes.pst"};
  for (const char* name : samples) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> img = pstbuild::ReadFile(testpaths::SharedPstDir() + "/" + name);
    if (img.empty()) GTEST_SKIP() << "shared samples not found";
    const auto want = ItemShapes(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_STANDARD, true);
    const auto got = ItemShapes(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_DEEP, true);
    ASSERT_FALSE(want.empty());
    // Deep may list older copies as well: every Standard row must be among its rows.
    std::vector<std::pair<std::string, std::string>> missing;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    for (const auto& m : missing) ADD_FAILURE() << "no Deep row: " << m.first << " " << m.second;
  }
}

// A sample written by Outlook with stretches written twice at three points (100, 1000 and
// 3000 bytes at 20, 40 and 70% of the file): the blocks across the later points have their
// heads moved by the earlier stretches as well, so the trailer's distance from a block's
// place is not the length of the stretch that cuts it, and its attachment data repeats
// itself. Every message Advanced mode lists loads without a block that fails its check.
TEST_F(Scans, SampleWithStretchesWrittenTwiceLoadsWhole) {
  std::vector<uint8_t> img = pstbuild::ReadFile(testpaths::SharedPstDir() + "/PstReader__DFRWS2009-Outlook-Email.pst");
  if (img.empty()) GTEST_SKIP() << "shared samples not found";
  const auto want = ItemShapes(img, Format::Unicode, Crypt::Permute, RECOVERY_MODE_STANDARD, true);
  ASSERT_FALSE(want.empty());
  // From the last point back, so that each point is where it lies in the intact file.
  const uint64_t size = img.size();
  for (const auto& stretch : {std::make_pair(3000, 70), std::make_pair(1000, 40), std::make_pair(100, 20)})
    pstbuild::ShiftBytes(img, size * static_cast<uint64_t>(stretch.second) / 100, stretch.first);
  std::unique_ptr<PstClass> r = Open(img, Format::Unicode, Crypt::Permute);
  probe::RunOptions run;
  run.mode = RECOVERY_MODE_ADVANCED;
  run.align = true;
  std::string error;
  ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
  size_t rows = 0;
  for (const std::string& line : Rows(probe::RecoveredList(*r, run), false)) {
    r->ClearDamagedBlocks();
    std::string out;
    bool incomplete = false;
    EXPECT_TRUE(probe::DescribeItem(*r, std::strtoull(line.c_str(), nullptr, 16), &out, &error, &incomplete))
        << line << ": " << error;
    EXPECT_FALSE(incomplete) << line << "\n" << out;
    ++rows;
  }
  r->Close();
  EXPECT_GE(rows, want.size());
}

namespace {

// Writes a copy of the node leaf page at `page` into the last page of the file (space the
// allocation map leaves free), as an older page that the file has replaced lies there: its
// entries keep their blocks, under message NIDs below every one the builder hands out (the
// live tree's first leaf page covers them and does not list them); its trailer and check
// value hold where it lies. Returns the entries it holds (0: no free page there).
size_t OlderLeafPageInFreeSpace(std::vector<uint8_t>& img, uint64_t page, bool ansi) {
  const uint64_t at = img.size() / 512 * 512 - 512;
  for (size_t i = 0; i < 512; ++i)
    if (img[at + i] != 0) return 0;
  std::copy(img.begin() + static_cast<std::ptrdiff_t>(page), img.begin() + static_cast<std::ptrdiff_t>(page + 512),
            img.begin() + static_cast<std::ptrdiff_t>(at));
  const size_t trailer = ansi ? 0x1F4 : 0x1F0, countAt = ansi ? 496 : 488, entry = ansi ? 16 : 32;
  const size_t entries = img[at + countAt];
  for (size_t e = 0; e < entries; ++e) pstbuild::Put32(img, at + e * entry, ((0x1000u + e) << 5) | 0x04);
  const uint64_t bid = ansi ? pstbuild::Get32(img, at + trailer + 4) : pstbuild::Get64(img, at + trailer + 8);
  pstbuild::Put16(img, at + trailer + 2, pstbuild::ComputeSig(at, bid));
  pstbuild::Put32(img, at + trailer + (ansi ? 8 : 4), pstbuild::PstCrc(&img[at], trailer));
  return entries;
}

// Writes a copy of the block-index leaf page that lists the block `bid` into the last page
// of the file (space the allocation map leaves free), as the page stood before the file
// added `fewer` references to the block: the same entries, that block's count lower by
// `fewer`, its trailer and check value sound where it lies. Returns whether it was written.
bool OlderCountInFreeSpace(const pstbuild::PstBuilder& b, std::vector<uint8_t>& img, Format format, uint64_t bid,
                           uint16_t fewer) {
  const bool ansi = format == Format::Ansi;
  const uint64_t at = img.size() / 512 * 512 - 512;
  for (size_t i = 0; i < 512; ++i)
    if (img[at + i] != 0) return false;
  const size_t countAt = ansi ? 496 : 488, levelAt = ansi ? 499 : 491, entry = ansi ? 12 : 24, id = ansi ? 4 : 8;
  for (uint64_t page : b.BbtPageOffsets()) {
    if (img[page + levelAt] != 0) continue;
    for (size_t e = 0; e < img[page + countAt]; ++e) {
      const uint64_t listed = ansi ? pstbuild::Get32(img, page + e * entry) : pstbuild::Get64(img, page + e * entry);
      if ((listed & ~3ULL) != (bid & ~3ULL)) continue;
      std::copy_n(img.begin() + static_cast<std::ptrdiff_t>(page), 512, img.begin() + static_cast<std::ptrdiff_t>(at));
      const size_t refsAt = at + e * entry + 2 * id + 2;
      const uint16_t refs = static_cast<uint16_t>(img[refsAt] | img[refsAt + 1] << 8);
      if (refs <= fewer) return false;
      pstbuild::Put16(img, refsAt, static_cast<uint16_t>(refs - fewer));
      SealPage(img, format, at);
      return true;
    }
  }
  return false;
}

}  // namespace

// Copies of a message share its blocks, and the blocks' reference counts count every node
// that names them. When the leaf pages holding some copies' nodes and the folder's
// contents table are lost, nothing else names those copies: the count still says how many
// there were, and Advanced mode brings each back whole (under Lost & Found). A sound file
// gains nothing. An older leaf page left in free space, whose entries name the same heap
// under NIDs the live tree no longer lists, holds none of the references the count counts:
// its nodes are listed as well, and take no copy's place. An older block-index leaf page
// in free space gives the heap the lower count it had before the last copies were saved:
// the count of the header's block tree, whose leaf survives, holds, and every copy comes
// back.
TEST_F(Scans, CopiesSharingOneHeapComeBackByItsReferenceCount) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"},
                        {Format::Unicode, Crypt::Permute, "unicode_compressible, an older leaf page"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible, an older leaf page"},
                        {Format::Unicode, Crypt::Permute, "unicode_compressible, an older count"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible, an older count"}};
  const std::string copied = "IPM.Note\tEve\tcopied";
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const bool olderPage = std::string(k.name).find("older leaf") != std::string::npos;
    const bool olderCount = std::string(k.name).find("older count") != std::string::npos;
    pstbuild::Message m = Mail("copied", "Eve", 0x01D4000000000000ULL);
    m.props.push_back(pstbuild::PropString(0x1000, std::string(6000, 'c')));  // a body in a subnode
    m.props.push_back(pstbuild::PropInt32(0x0E07, 0x10));
    pstbuild::Attachment att;
    att.props.push_back(pstbuild::PropInt32(0x3705, 1));
    att.props.push_back(pstbuild::PropString(0x3707, "a.bin"));
    att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(700, 0x42)));
    m.attachments.push_back(std::move(att));
    m.copies = 7;
    pstbuild::PstBuilder b = StoreWithFolder(k.format, k.crypt, "Copies", std::move(m));
    std::vector<uint8_t> img = b.Build();

    const auto intact = ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_STANDARD);
    std::vector<std::string> want;
    for (const auto& row : intact)
      if (row.first == copied) want.push_back(row.second);
    ASSERT_EQ(want.size(), 8u);
    EXPECT_NE(want[0].find("attachments=1"), std::string::npos);
    EXPECT_EQ(ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED), intact);

    // The leaf pages that hold copies' nodes alone, and the folder's contents table.
    const std::vector<uint32_t>& copies = b.Root().subfolders.back().messages[0].copyNids;
    const bool ansi = k.format == Format::Ansi;
    const size_t levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488, entry = ansi ? 16 : 32;
    size_t zeroed = 0, olderNodes = 0;
    for (uint64_t page : b.NbtPageOffsets()) {
      if (img[page + levelAt] != 0) continue;
      const size_t n = img[page + countAt];
      bool onlyCopies = n > 0;
      for (size_t e = 0; e < n && onlyCopies; ++e)
        onlyCopies = std::count(copies.begin(), copies.end(), pstbuild::Get32(img, page + e * entry)) == 1;
      if (!onlyCopies) continue;
      if (olderPage && olderNodes == 0) olderNodes = OlderLeafPageInFreeSpace(img, page, ansi);
      zeroed += pstbuild::ZeroPage(img, page) ? 1 : 0;
    }
    ASSERT_GT(zeroed, 0u);
    if (olderPage) {
      ASSERT_GT(olderNodes, 0u);
    }
    if (olderCount) {
      uint64_t heap = 0;
      for (const auto& n : b.Nodes())
        if (n.nid == copies.front()) heap = n.bidData;
      ASSERT_TRUE(OlderCountInFreeSpace(b, img, k.format, heap, 4));
    }
    const uint32_t table = (b.Root().subfolders.back().nid & ~0x1Fu) | 0x0E;
    for (const auto& n : b.Nodes())
      if (n.nid == table)
        for (const auto& blk : b.Blocks())
          if (blk.bid == n.bidData) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);

    std::vector<std::string> got;
    for (const auto& row : ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED))
      if (row.first == copied) got.push_back(row.second);
    const Outcome standard = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    size_t listed = 0;
    for (const std::string& row : Rows(standard.list, true)) listed += row.find("\tEve\tcopied\t") != std::string::npos;
    EXPECT_LT(listed, want.size());
    // The older page's nodes are copies of their own, beside every copy the count tells of.
    want.insert(want.end(), olderNodes, want[0]);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// The copies above, when the block-index leaf page that counted the shared heap's
// references is lost as well: the heap is then known by its trailer alone, and the
// folder's item count in its parent's hierarchy table says how many copies there were.
TEST_F(Scans, CopiesComeBackByTheFolderItemCountWhenTheReferenceCountIsLost) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  const std::string copied = "IPM.Note\tEve\tcopied";
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Message m = Mail("copied", "Eve", 0x01D4000000000000ULL);
    m.props.push_back(pstbuild::PropString(0x1000, std::string(6000, 'c')));
    m.copies = 5;
    pstbuild::PstBuilder b = StoreWithFolder(k.format, k.crypt, "Copies", std::move(m));
    std::vector<uint8_t> img = b.Build();
    const auto intact = ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_STANDARD);
    std::vector<std::string> want;
    for (const auto& row : intact)
      if (row.first == copied) want.push_back(row.second);
    ASSERT_EQ(want.size(), 6u);

    const pstbuild::Folder& placed = b.Root().subfolders.back();
    const std::vector<uint32_t>& copies = placed.messages[0].copyNids;
    const bool ansi = k.format == Format::Ansi;
    const size_t levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488;
    // The node leaf pages that hold copies' nodes alone.
    size_t zeroed = 0;
    for (uint64_t page : b.NbtPageOffsets()) {
      if (img[page + levelAt] != 0) continue;
      const size_t n = img[page + countAt];
      bool onlyCopies = n > 0;
      for (size_t e = 0; e < n && onlyCopies; ++e)
        onlyCopies = std::count(copies.begin(), copies.end(), pstbuild::Get32(img, page + e * (ansi ? 16 : 32))) == 1;
      if (onlyCopies) zeroed += pstbuild::ZeroPage(img, page) ? 1 : 0;
    }
    ASSERT_GT(zeroed, 0u);
    // The folder's contents table, and the block leaf page that lists the shared heap.
    uint64_t heap = 0;
    for (const auto& n : b.Nodes()) {
      if (n.nid == placed.messages[0].nid) heap = n.bidData;
      if (n.nid == ((placed.nid & ~0x1Fu) | 0x0E))
        for (const auto& blk : b.Blocks())
          if (blk.bid == n.bidData) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);
    }
    ASSERT_NE(heap, 0u);
    const size_t bbtEntry = ansi ? 12 : 24;
    size_t pages = 0;
    for (uint64_t page : b.BbtPageOffsets()) {
      if (img[page + levelAt] != 0) continue;
      for (size_t e = 0; e < img[page + countAt]; ++e)
        if ((ansi ? pstbuild::Get32(img, page + e * bbtEntry) : pstbuild::Get64(img, page + e * bbtEntry)) == heap) {
          pages += pstbuild::ZeroPage(img, page) ? 1 : 0;
          break;
        }
    }
    ASSERT_EQ(pages, 1u);

    std::vector<std::string> got;
    for (const auto& row : ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED))
      if (row.first == copied) got.push_back(row.second);
    EXPECT_EQ(got, want);
  }
}

// The copies above, when another file's blocks were written over the leaf pages that held
// the copies' nodes and over the folder's contents table. The nodes Advanced makes for the
// copies by the heap's reference count lie on no page of the trees, yet the block tree that
// survives names their heap where it lies, and the heap holds its check value: they are this
// file's own, listed whole and not marked. A stranger's message from a leaf page found apart
// from the trees, whose heap the block tree does not name, is marked all the same.
TEST_F(Scans, CopiesByTheReferenceCountAreThisFilesOwnWhereAnotherFilesBlocksLieOverTheirPages) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  const std::string kStranger = "a stranger's mail";
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Message m = Mail("copied", "Eve", 0x01D4000000000000ULL);
    m.props.push_back(pstbuild::PropString(0x1000, std::string(6000, 'c')));  // a body in a subnode
    m.copies = 9;
    pstbuild::PstBuilder b = StoreWithFolder(k.format, k.crypt, "Copies", std::move(m));
    pstbuild::Folder elsewhere;
    elsewhere.name = "Elsewhere";
    elsewhere.messages.push_back(Mail(kStranger, "Mallory", 0x01D4000000000000ULL));
    b.Root().subfolders.push_back(std::move(elsewhere));
    std::vector<uint8_t> img = b.Build();
    const bool ansi = k.format == Format::Ansi;
    const size_t pageSize = pstbuild::PstBuilder::PageSize(k.format), trailer = ansi ? 12 : 16;
    const size_t idSize = ansi ? 4 : 8, levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488, entry = ansi ? 16 : 32;
    const pstbuild::Folder& copiesFolder = b.Root().subfolders[b.Root().subfolders.size() - 2];
    const std::vector<uint32_t>& copies = copiesFolder.messages[0].copyNids;
    const auto intact = ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_STANDARD);
    std::vector<std::string> want;
    for (const auto& row : intact)
      if (row.first == "IPM.Note\tEve\tcopied") want.push_back(row.second);
    ASSERT_EQ(want.size(), 10u);

    // The stranger: its node in a copy of its leaf page behind the file's end, its entries
    // gone from both trees.
    const uint64_t stranger = b.Root().subfolders.back().messages[0].nid;
    uint64_t strangerBid = 0, leaf = 0;
    for (const pstbuild::WrittenNode& n : b.Nodes())
      if (n.nid == stranger) strangerBid = n.bidData;
    ASSERT_NE(strangerBid, 0u);
    for (uint64_t page : b.NbtPageOffsets())
      for (size_t e = 0; e + entry <= 480 && img[page + levelAt] == 0; e += entry)
        if (std::memcmp(&img[page + e], &stranger, idSize) == 0) leaf = page;
    ASSERT_NE(leaf, 0u);
    const uint64_t copyAt = (img.size() + pageSize - 1) / pageSize * pageSize;
    img.resize(copyAt + pageSize);
    std::copy_n(img.begin() + static_cast<std::ptrdiff_t>(leaf), pageSize,
                img.begin() + static_cast<std::ptrdiff_t>(copyAt));
    ASSERT_TRUE(pstbuild::DropNodeFromNbt(img, stranger, k.format));
    ASSERT_TRUE(pstbuild::DropBlockFromBbt(img, strangerBid, k.format));

    // Another file's blocks over the leaf pages that hold copies' nodes alone and over the
    // folder's contents table.
    uint64_t foreignBid = 0x7FF00;
    size_t overwritten = 0;
    for (uint64_t page : b.NbtPageOffsets()) {
      // The stranger's page is left alone: its copy would stand for it.
      if (img[page + levelAt] != 0 || page == leaf) continue;
      const size_t n = img[page + countAt];
      bool onlyCopies = n > 0;
      for (size_t e = 0; e < n && onlyCopies; ++e)
        onlyCopies = std::count(copies.begin(), copies.end(), pstbuild::Get32(img, page + e * entry)) == 1;
      if (!onlyCopies) continue;
      pstbuild::WriteBlockAt(img, k.format, page, foreignBid += 4, static_cast<uint16_t>(pageSize - trailer));
      ++overwritten;
    }
    ASSERT_GT(overwritten, 0u);
    const uint32_t table = (copiesFolder.nid & ~0x1Fu) | 0x0E;
    for (const auto& n : b.Nodes())
      if (n.nid == table)
        for (const auto& blk : b.Blocks())
          if (blk.bid == n.bidData)
            pstbuild::WriteBlockAt(img, k.format, blk.ib, foreignBid += 4,
                                   static_cast<uint16_t>(blk.allocSize - trailer));

    std::vector<std::string> got;
    for (const auto& row : ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED))
      if (row.first == "IPM.Note\tEve\tcopied") got.push_back(row.second);
    EXPECT_EQ(got, want);
    std::unique_ptr<PstClass> r = Open(img, k.format, k.crypt);
    probe::RunOptions run;
    run.mode = RECOVERY_MODE_ADVANCED;
    std::string error;
    ASSERT_TRUE(probe::RunRecovery(*r, run, &error)) << error;
    size_t copiesListed = 0;
    bool strangerListed = false;
    for (size_t i = 1; i < r->Nodes().size(); ++i) {
      const uint64_t nid = r->Nodes()[i].nid;
      if ((nid & 0x1F) != pstbuild::kNidTypeNormalMessage) continue;
      const ItemSummary* summary = r->GetItemSummary(nid);
      ASSERT_NE(summary, nullptr) << std::hex << nid;
      const std::string subject = summary->m_strSubject.ToUtf8();
      if (subject == kStranger) {
        strangerListed = true;
        EXPECT_TRUE(summary->m_bDamaged);
      } else {
        copiesListed += subject == "copied";
        EXPECT_FALSE(summary->m_bDamaged) << std::hex << nid << " " << subject;
      }
    }
    EXPECT_EQ(copiesListed, want.size());
    EXPECT_TRUE(strangerListed);
    r->Close();
  }
}

// The folder's item count names no message: it gives copies only to a folder of copies.
// Three folders whose contents tables are lost, with the block-index leaf pages counting
// their heaps: "Copies" (one message and three copies, two copies' nodes lost) gets its
// copies back; "Mixed" (a message with two copies, another message, and a third whose
// node and heap are lost) and "Single" (one message, and another lost with its heap)
// lack a message that no copy of the heap they keep can stand for.
TEST_F(Scans, TheFolderItemCountRestoresCopiesOnlyInAFolderOfCopies) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    o.crypt = k.crypt;
    o.maxEntriesPerLeaf = 1;  // a leaf page per node and per block: each can be lost alone
    pstbuild::PstBuilder b(o);
    auto folder = [](const std::string& name, std::vector<std::pair<std::string, unsigned>> messages) {
      pstbuild::Folder f;
      f.name = name;
      uint64_t when = 0x01D6000000000000ULL;
      for (const auto& m : messages) {
        f.messages.push_back(Mail(m.first, "Eve", ++when));
        f.messages.back().copies = m.second;
      }
      return f;
    };
    b.Root().subfolders.push_back(folder("Copies", {{"copied", 3}}));
    b.Root().subfolders.push_back(folder("Mixed", {{"kept", 2}, {"other", 0}, {"gone", 0}}));
    b.Root().subfolders.push_back(folder("Single", {{"alone", 0}, {"gone too", 0}}));
    std::vector<uint8_t> img = b.Build();
    // How many of the tree's folder paths end with `tail` ("/NAME [COUNT]").
    auto folders = [](const Outcome& o, const std::string& tail) {
      size_t n = 0;
      for (const std::string& p : TreePaths(o.tree))
        n += p.size() >= tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
      return n;
    };
    const Outcome standard = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    for (const char* f : {"/Copies [4]", "/Mixed [5]", "/Single [2]"}) EXPECT_EQ(folders(standard, f), 1u) << f;

    const bool ansi = k.format == Format::Ansi;
    const size_t levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488;
    auto heapOf = [&](uint32_t nid) {
      for (const auto& n : b.Nodes())
        if (n.nid == nid) return n.bidData;
      return uint64_t{0};
    };
    auto loseNode = [&](uint32_t nid) {
      size_t zeroed = 0;
      for (uint64_t page : b.NbtPageOffsets())
        if (img[page + levelAt] == 0 && img[page + countAt] == 1 && pstbuild::Get32(img, page) == nid)
          zeroed += pstbuild::ZeroPage(img, page) ? 1 : 0;
      EXPECT_EQ(zeroed, 1u) << std::hex << nid;
    };
    auto loseBlock = [&](uint64_t bid) {
      for (const auto& blk : b.Blocks())
        if (blk.bid == bid) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);
    };
    auto loseCount = [&](uint64_t bid) {
      size_t zeroed = 0;
      for (uint64_t page : b.BbtPageOffsets())
        if (img[page + levelAt] == 0 && img[page + countAt] == 1 &&
            (ansi ? pstbuild::Get32(img, page) : pstbuild::Get64(img, page)) == bid)
          zeroed += pstbuild::ZeroPage(img, page) ? 1 : 0;
      EXPECT_EQ(zeroed, 1u) << std::hex << bid;
    };
    const std::vector<pstbuild::Folder>& placed = b.Root().subfolders;
    for (size_t f = placed.size() - 3; f < placed.size(); ++f) {
      loseBlock(heapOf((placed[f].nid & ~0x1Fu) | 0x0E));  // the contents table
      loseCount(heapOf(placed[f].messages[0].nid));
    }
    const pstbuild::Folder& copies = placed[placed.size() - 3];
    const pstbuild::Folder& mixed = placed[placed.size() - 2];
    const pstbuild::Folder& single = placed[placed.size() - 1];
    loseNode(copies.messages[0].copyNids[1]);
    loseNode(copies.messages[0].copyNids[2]);
    for (const pstbuild::Message* m : {&mixed.messages[2], &single.messages[1]}) {
      loseBlock(heapOf(m->nid));
      loseNode(m->nid);
    }

    const Outcome advanced = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_TRUE(advanced.ok) << advanced.error;
    for (const char* f : {"/Copies [4]", "/Mixed [4]", "/Single [1]"}) EXPECT_EQ(folders(advanced, f), 1u) << f;
    std::map<std::string, size_t> subjects;
    for (const std::string& row : Rows(advanced.list, true)) {
      const size_t from = row.find('\t', row.find('\t') + 1) + 1;
      ++subjects[row.substr(from, row.find('\t', from) - from)];
    }
    const std::map<std::string, size_t> rows = {{"copied", 4}, {"kept", 3}, {"other", 1}, {"alone", 1}};
    EXPECT_EQ(subjects, rows);
  }
}

// A message moved to another folder keeps its NID; only its node entry says where it is.
// When that entry is read from an older copy of its leaf page (the current one lost), it
// names the folder the message left: the rebuild goes by the folders' current contents
// tables instead, and a message that one of them alone lists is put in that folder.
TEST_F(Scans, TheRebuildPutsAMovedMessageInTheFolderWhoseTableListsIt) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    o.crypt = k.crypt;
    o.maxEntriesPerLeaf = 1;  // a leaf page per node: each can be changed or lost alone
    pstbuild::PstBuilder b(o);
    auto folder = [](const std::string& name, std::vector<std::string> subjects, uint64_t when) {
      pstbuild::Folder f;
      f.name = name;
      for (const std::string& s : subjects) f.messages.push_back(Mail(s, "Eve", ++when));
      return f;
    };
    b.Root().subfolders.push_back(folder("Kept", {"stays 1", "stays 2"}, 0x01D6000000000000ULL));
    b.Root().subfolders.push_back(folder("Moved to", {"moved", "lost node"}, 0x01D7000000000000ULL));
    std::vector<uint8_t> img = b.Build();
    const bool ansi = k.format == Format::Ansi;
    const size_t levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488, parentAt = ansi ? 12 : 24;
    const std::vector<pstbuild::Folder>& placed = b.Root().subfolders;
    const pstbuild::Folder& kept = placed[placed.size() - 2];
    const pstbuild::Folder& movedTo = placed[placed.size() - 1];
    auto leafOf = [&](uint32_t nid) {
      for (uint64_t page : b.NbtPageOffsets())
        if (img[page + levelAt] == 0 && img[page + countAt] == 1 && pstbuild::Get32(img, page) == nid) return page;
      return uint64_t{0};
    };
    // The moved message's entry as an older page gives it: under the folder it left.
    const uint64_t moved = leafOf(movedTo.messages[0].nid);
    ASSERT_NE(moved, 0u);
    ASSERT_EQ(pstbuild::Get32(img, moved + parentAt), movedTo.nid);
    for (int i = 0; i < 4; ++i) img[moved + parentAt + i] = static_cast<uint8_t>(kept.nid >> (8 * i));
    // Another message's entry lost: the rebuild runs.
    const uint64_t lost = leafOf(movedTo.messages[1].nid);
    ASSERT_NE(lost, 0u);
    pstbuild::ZeroPage(img, lost);

    const Outcome advanced = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, true);
    ASSERT_TRUE(advanced.ok) << advanced.error;
    std::map<std::string, std::string> where;  // subject -> the folder it is listed in
    std::string at;
    ForEachLine(advanced.list, [&](const std::string& line) {
      if (line.rfind("# ", 0) == 0) {
        at = line.substr(line.rfind('/') + 1);
      } else if (!line.empty()) {
        size_t s = 0;
        for (int tab = 0; tab < 3; ++tab) s = line.find('\t', s) + 1;  // NID, class, sender, subject
        where[line.substr(s, line.find('\t', s) - s)] = at;
      }
    });
    const std::map<std::string, std::string> want = {
        {"stays 1", "Kept"}, {"stays 2", "Kept"}, {"moved", "Moved to"}, {"lost node", "Moved to"}};
    EXPECT_EQ(where, want) << advanced.list;
  }
}

// A message saved again has a new heap; the old one is left in free space. An older copy
// of the message's leaf page, read when the current one is lost, names the old heap: the
// rebuild gives the node the newer heap of the same key that no node names instead.
TEST_F(Scans, TheRebuildGivesANodeThatNamesAFreedHeapTheNewerOne) {
  const Kind kinds[] = {{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        {Format::Ansi, Crypt::Permute, "ansi_compressible"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    o.crypt = k.crypt;
    o.maxEntriesPerLeaf = 1;
    pstbuild::PstBuilder b(o);
    pstbuild::Folder saved;
    saved.name = "Saved";
    // The same message twice, its older version first (the lower block ids).
    for (const char* body : {"old", "the newer body"}) {
      saved.messages.push_back(Mail("saved again", "Eve", 0x01D6000000000000ULL));
      saved.messages.back().props.push_back(pstbuild::PropString(0x1000, body));
    }
    pstbuild::Folder other;
    other.name = "Other";
    other.messages.push_back(Mail("lost node", "Eve", 0x01D7000000000000ULL));
    b.Root().subfolders.push_back(std::move(saved));
    b.Root().subfolders.push_back(std::move(other));
    std::vector<uint8_t> img = b.Build();
    const bool ansi = k.format == Format::Ansi;
    const size_t levelAt = ansi ? 499 : 491, countAt = ansi ? 496 : 488, id = ansi ? 4 : 8;
    const std::vector<pstbuild::Folder>& placed = b.Root().subfolders;
    const pstbuild::Message& older = placed[placed.size() - 2].messages[0];
    const pstbuild::Message& newer = placed[placed.size() - 2].messages[1];
    auto leafOf = [&](uint32_t nid) {
      for (uint64_t page : b.NbtPageOffsets())
        if (img[page + levelAt] == 0 && img[page + countAt] == 1 && pstbuild::Get32(img, page) == nid) return page;
      return uint64_t{0};
    };
    const uint64_t olderLeaf = leafOf(older.nid), newerLeaf = leafOf(newer.nid);
    ASSERT_NE(olderLeaf, 0u);
    ASSERT_NE(newerLeaf, 0u);
    // The newer message's entry as the older page gives it: the older heap and its list.
    std::copy(img.begin() + static_cast<std::ptrdiff_t>(olderLeaf + id),
              img.begin() + static_cast<std::ptrdiff_t>(olderLeaf + 3 * id),
              img.begin() + static_cast<std::ptrdiff_t>(newerLeaf + id));
    // The older heap in free space: its allocation bits cleared.
    uint64_t heap = 0;
    for (const auto& n : b.Nodes())
      if (n.nid == older.nid) heap = n.bidData;
    const pstbuild::WrittenBlock* block = nullptr;
    for (const pstbuild::WrittenBlock& blk : b.Blocks())
      if (blk.bid == heap) block = &blk;
    ASSERT_NE(block, nullptr);
    const uint64_t amap = pstbuild::PstBuilder::FirstAMapOffset();
    ASSERT_LT(block->ib + block->allocSize, amap + 496 * 8 * 64);
    for (uint64_t unit = (block->ib - amap) / 64; unit < (block->ib + block->allocSize - amap) / 64; ++unit)
      img[amap + (ansi ? 4 : 0) + unit / 8] &= static_cast<uint8_t>(~(0x80 >> (unit % 8)));
    // Another message's entry lost: the rebuild runs.
    const uint64_t lost = leafOf(placed.back().messages[0].nid);
    ASSERT_NE(lost, 0u);
    pstbuild::ZeroPage(img, lost);

    // The two nodes' rows, the newer one with its own body; no third row (the newer heap
    // in Lost & Found beside the node that lost it).
    std::vector<std::string> bodies;
    for (const auto& row : ItemShapes(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED))
      if (row.first.find("saved again") != std::string::npos)
        bodies.push_back(row.second.substr(0, row.second.find(' ')));
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"plain=14", "plain=3"}));
  }
}

// Items of classes a store keeps out of sight in the folder lists (free/busy data) are
// listed by Standard when they are normal messages; the rebuild applies the same rule
// when their nodes and their folder's contents table are lost. Associated items stay out.
TEST_F(Scans, RebuildListsWhatStandardListsWhateverTheClass) {
  for (const Kind& k : {Kind{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        Kind{Format::Ansi, Crypt::Permute, "ansi_compressible"}}) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    pstbuild::Folder freeBusy;
    freeBusy.name = "Freebusy Data";
    pstbuild::Message item = Mail("free busy", "Fay", 0x01D5000000000000ULL);
    item.props[0] = pstbuild::PropString(0x001A, "IPM.Microsoft.ScheduleData.FreeBusy");
    freeBusy.messages.push_back(std::move(item));
    pstbuild::Message view = Mail("a view", "Fay", 0x01D5000000000001ULL);
    view.props[0] = pstbuild::PropString(0x001A, "IPM.Microsoft.FolderDesign.NamedView");
    view.props.push_back(pstbuild::PropInt32(0x0E07, 0x40));  // associated
    freeBusy.faiMessages.push_back(std::move(view));
    b.Root().subfolders.push_back(std::move(freeBusy));
    std::vector<uint8_t> img = b.Build();
    auto listed = [&](const Outcome& o, const std::string& what) {
      size_t n = 0;
      for (const std::string& row : Rows(o.list, true)) n += row.find(what) != std::string::npos;
      return n;
    };
    const Outcome standard = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    ASSERT_TRUE(standard.ok) << standard.error;
    EXPECT_EQ(listed(standard, "\tfree busy\t"), 1u);
    EXPECT_EQ(listed(standard, "\ta view\t"), 0u);
    for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
    const uint32_t table = (b.Root().subfolders.back().nid & ~0x1Fu) | 0x0E;
    for (const auto& n : b.Nodes())
      if (n.nid == table)
        for (const auto& blk : b.Blocks())
          if (blk.bid == n.bidData) pstbuild::ZeroRange(img, blk.ib, blk.allocSize);
    const Outcome advanced = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(advanced.ok) << advanced.error;
    EXPECT_EQ(listed(advanced, "\tfree busy\t"), 1u);
    EXPECT_EQ(listed(advanced, "\ta view\t"), 0u);
  }
}

// A message that says it has no attachments while its subnode list kept an empty
// attachment table: the rebuild pairs it with that list when it lies nearer than every
// strict fit, so the message keeps its HTML body.
TEST_F(Scans, RebuiltMessageWithALeftoverAttachmentTableKeepsItsHtmlBody) {
  for (const Kind& k : {Kind{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        Kind{Format::Ansi, Crypt::Permute, "ansi_compressible"}}) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    pstbuild::Message m = Mail("html kept", "Gus", 0x01D6000000000000ULL);
    std::string html = "<html><body>";
    while (html.size() < 6000) html += "<p>kept</p>";
    html += "</body></html>";
    m.props.push_back(pstbuild::PropBinary(0x1013, std::vector<uint8_t>(html.begin(), html.end())));
    m.props.push_back(pstbuild::PropInt32(0x0E07, 0x01));
    m.emptyAttachmentTable = true;
    b.Root().subfolders[0].messages.push_back(std::move(m));
    std::vector<uint8_t> img = b.Build();
    auto shapeOf = [&](int mode) {
      for (const auto& row : ItemShapes(img, k.format, k.crypt, mode))
        if (row.first == "IPM.Note\tGus\thtml kept") return row.second;
      return std::string("not listed");
    };
    const std::string want = shapeOf(RECOVERY_MODE_STANDARD);
    EXPECT_NE(want.find("html=" + std::to_string(html.size())), std::string::npos) << want;
    for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
    EXPECT_EQ(shapeOf(RECOVERY_MODE_ADVANCED), want);
  }
}

// A property context over two blocks whose BTH lies in the first while the subject's
// value lies in the second: the Deep row reads the subject through the XBLOCK.
TEST_F(Scans, DeepRowReadsASubjectHeldInALaterBlock) {
  for (const Kind& k : {Kind{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        Kind{Format::Ansi, Crypt::Permute, "ansi_compressible"}}) {
    SCOPED_TRACE(k.name);
    const bool ansi = k.format == Format::Ansi;
    auto text = [&](const std::string& s) {
      return ansi ? std::vector<uint8_t>(s.begin(), s.end()) : pstbuild::Utf16Le(s);
    };
    const uint16_t textType = ansi ? 0x001E : 0x001F;
    auto put16 = [](std::vector<uint8_t>& b, uint16_t v) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) {
      put16(b, static_cast<uint16_t>(v));
      put16(b, static_cast<uint16_t>(v >> 16));
    };
    // Block 0: HNHDR, then the BTH header (HID 0x20), its records (0x40), the class (0x60)
    // and the sender (0x80); block 1: the subject (HID 0x10020).
    std::vector<std::vector<uint8_t>> allocs0(4), allocs1(1);
    allocs0[0] = {0xB5, 2, 6, 0};
    put32(allocs0[0], 0x40);
    const struct {
      uint16_t id, type;
      uint32_t value;
    } records[] = {
        {0x001A, textType, 0x60}, {0x0037, textType, 0x10020}, {0x0C1A, textType, 0x80}, {0x0E07, 0x0003, 0x01}};
    for (const auto& r : records) {
      put16(allocs0[1], r.id);
      put16(allocs0[1], r.type);
      put32(allocs0[1], r.value);
    }
    allocs0[2] = text("IPM.Note");
    allocs0[3] = text("Hal");
    allocs1[0] = text("held in a later block");
    auto block = [&](const std::vector<std::vector<uint8_t>>& allocs, bool first) {
      std::vector<uint8_t> b(first ? 12 : 2, 0);
      std::vector<uint16_t> starts;
      for (const auto& a : allocs) {
        starts.push_back(static_cast<uint16_t>(b.size()));
        b.insert(b.end(), a.begin(), a.end());
      }
      starts.push_back(static_cast<uint16_t>(b.size()));
      if (b.size() % 2) b.push_back(0);
      const uint16_t ibHnpm = static_cast<uint16_t>(b.size());
      put16(b, static_cast<uint16_t>(allocs.size()));
      put16(b, 0);
      for (uint16_t at : starts) put16(b, at);
      b[0] = static_cast<uint8_t>(ibHnpm);
      b[1] = static_cast<uint8_t>(ibHnpm >> 8);
      if (first) {
        b[2] = 0xEC;
        b[3] = 0xBC;
        b[4] = 0x20;
      }
      return b;
    };
    std::vector<uint8_t> heap = block(allocs0, true);
    // The first block of a context over several blocks is filled to the largest size.
    heap.resize(pstbuild::PstBuilder::MaxBlockData(k.format), 0);
    const std::vector<uint8_t> second = block(allocs1, false);
    heap.insert(heap.end(), second.begin(), second.end());
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    b.AddRawNode(pstbuild::MakeNid(pstbuild::kNidTypeNormalMessage, 0x700), pstbuild::kNidIpmSubtree, heap);
    const Outcome deep = Recover(b.Build(), k.format, k.crypt, RECOVERY_MODE_DEEP, false);
    ASSERT_TRUE(deep.ok) << deep.error;
    size_t found = 0;
    for (const std::string& row : Rows(deep.list, true))
      found += row.find("IPM.Note\tHal\theld in a later block\t") == 0;
    EXPECT_EQ(found, 1u) << deep.list;
  }
}

// Deep mode on a message embedded in another's attachment: its heap is found like any
// other, and it comes with its own subnode list (below the attachment's), so its body.
// And on a file whose second half repeats its first: each message is listed once, as the
// copy the block index places, whole.
TEST_F(Scans, DeepListsEmbeddedMessagesWholeAndCopiedHeapsOnce) {
  for (const Kind& k : {Kind{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        Kind{Format::Ansi, Crypt::Permute, "ansi_compressible"}}) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    pstbuild::Message outer = Mail("outer", "Ida", 0x01D7000000000000ULL);
    outer.props.push_back(pstbuild::PropInt32(0x0E07, 0x11));
    pstbuild::Attachment att;
    att.embedded = std::make_unique<pstbuild::Message>(Mail("inner", "Jo", 0x01D7000000000001ULL));
    att.embedded->props.push_back(pstbuild::PropString(0x1000, std::string(5000, 'i')));
    outer.attachments.push_back(std::move(att));
    b.Root().subfolders[0].messages.push_back(std::move(outer));
    const std::vector<uint8_t> img = b.Build();

    auto shapes = [&](const std::vector<uint8_t>& image) {
      std::multimap<std::string, std::string> out;
      for (const auto& row : ItemShapes(image, k.format, k.crypt, RECOVERY_MODE_DEEP))
        out.emplace(row.first, row.second);
      return out;
    };
    const auto intact = shapes(img);
    ASSERT_EQ(intact.count("IPM.Note\tJo\tinner"), 1u);
    EXPECT_NE(intact.find("IPM.Note\tJo\tinner")->second.find("plain=5000"), std::string::npos)
        << intact.find("IPM.Note\tJo\tinner")->second;

    // The data part of the file again behind its end.
    std::vector<uint8_t> doubled = img;
    doubled.insert(doubled.end(), img.begin() + 0x4400, img.end());
    const auto twice = shapes(doubled);
    EXPECT_EQ(twice, intact);
  }
}

// What a Deep run gathered into its block lists, as text: the subnode lists with their
// NIDs, the XBLOCKs by first block, the nested lists by data block, the hits' trailers.
std::vector<std::string> DeepBlocksText(const DeepBlocks& d) {
  std::vector<std::string> out;
  for (size_t i = 0; i < d.lists.size(); ++i) {
    std::string line = "list " + std::to_string(d.lists.Bid(i)) + ":";
    for (uint32_t nid : d.lists.Nids(i)) line += " " + std::to_string(nid);
    out.push_back(line);
  }
  EXPECT_TRUE(d.xblockOf.ForEach(
      [&](const auto& x) { out.push_back("xblock " + std::to_string(x.first) + " " + std::to_string(x.second)); }));
  EXPECT_TRUE(d.listOfData.ForEach(
      [&](const auto& x) { out.push_back("nested " + std::to_string(x.first) + " " + std::to_string(x.second)); }));
  if (d.tails) {
    EXPECT_TRUE(d.tails->ForEach([&](const DeepBlocks::Tail& t) {
      std::string line = "tail " + std::to_string(t.ib) + ":";
      for (BYTE c : t.trailer) line += " " + std::to_string(c);
      out.push_back(line);
    }));
  }
  return out;
}

// The Deep scan keeps what it gathers of the block trailers in memory up to a chunk and
// the rest in a temporary file: with chunks of a few records, what it reads back gives the
// same block lists, rows and whole messages as with everything in memory. Bodies over a
// block (XBLOCKs), attachments and an embedded message (subnode lists, one nested), and the
// file's data part repeated (BIDs met twice, whose later lists are passed over).
TEST_F(Scans, DeepBlockListsReadBackEqualPastTheSpoolsChunk) {
  for (const Kind& k : {Kind{Format::Unicode, Crypt::Permute, "unicode_compressible"},
                        Kind{Format::Ansi, Crypt::Permute, "ansi_compressible"}}) {
    SCOPED_TRACE(k.name);
    pstbuild::PstBuilder b = Store(k.format, k.crypt);
    for (int i = 0; i < 6; ++i) {
      pstbuild::Message m = Mail("spooled " + std::to_string(i), "Sol", 0x01D8000000000000ULL + i);
      m.props.push_back(pstbuild::PropString(0x1000, std::string(3000 + 4000 * i, static_cast<char>('a' + i))));
      m.props.push_back(pstbuild::PropInt32(0x0E07, i % 2 ? 0x10 : 0));
      for (int a = 0; a < i % 2 * 2; ++a) {
        pstbuild::Attachment att;
        att.props.push_back(pstbuild::PropInt32(0x3705, 1));
        att.props.push_back(pstbuild::PropString(0x3707, "part" + std::to_string(a) + ".bin"));
        att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(700 + 9000 * a, 0x42)));
        m.attachments.push_back(std::move(att));
      }
      b.Root().subfolders[0].messages.push_back(std::move(m));
    }
    pstbuild::Message outer = Mail("outer", "Ida", 0x01D8000000000100ULL);
    outer.props.push_back(pstbuild::PropInt32(0x0E07, 0x11));
    pstbuild::Attachment att;
    att.embedded = std::make_unique<pstbuild::Message>(Mail("inner", "Jo", 0x01D8000000000101ULL));
    att.embedded->props.push_back(pstbuild::PropString(0x1000, std::string(5000, 'i')));
    outer.attachments.push_back(std::move(att));
    b.Root().subfolders[0].messages.push_back(std::move(outer));
    const std::vector<uint8_t> img = b.Build();
    std::vector<uint8_t> doubled = img;
    doubled.insert(doubled.end(), img.begin() + 0x4400, img.end());

    for (const std::vector<uint8_t>* image : {&img, static_cast<const std::vector<uint8_t>*>(&doubled)}) {
      SCOPED_TRACE(image == &img ? "once" : "data part twice");
      struct Gathered {
        std::vector<std::string> blocks;
        std::string list;
        std::vector<std::string> shapes;
      };
      auto run = [&](size_t chunk) {
        Gathered g;
        std::unique_ptr<PstClass> r = Open(*image, k.format, k.crypt);
        PstClassInternals::DeepSpoolChunk(*r) = chunk;
        probe::RunOptions options;
        options.mode = RECOVERY_MODE_DEEP;
        std::string error;
        EXPECT_TRUE(probe::RunRecovery(*r, options, &error)) << error;
        g.list = probe::RecoveredList(*r, options);
        if (r->m_deepBlocks) g.blocks = DeepBlocksText(*r->m_deepBlocks);
        for (const DeepScanHit& h : r->DeepHits()) {
          ItemRecord* item = r->LoadItemAtOffset(h.ib, h.cb);
          g.shapes.push_back(item ? probe::ItemShape(*r, *item) : "unloadable");
          r->FreeItem(item);
        }
        r->Close();
        return g;
      };
      const Gathered whole = run(size_t{1} << 16);
      // The scan's own pass built the lists: subnode lists, XBLOCKs, a nested list.
      auto has = [&](const std::string& what) {
        return std::any_of(whole.blocks.begin(), whole.blocks.end(),
                           [&](const std::string& l) { return l.compare(0, what.size(), what) == 0; });
      };
      EXPECT_TRUE(has("list ") && has("xblock ") && has("nested ") && has("tail "));
      EXPECT_NE(whole.list.find("spooled 5"), std::string::npos);
      for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE(chunk);
        const Gathered got = run(chunk);
        EXPECT_EQ(got.blocks, whole.blocks);
        EXPECT_EQ(got.list, whole.list);
        EXPECT_EQ(got.shapes, whole.shapes);
      }
    }
  }
}

// A run during which the temporary files below a folder stop giving their bytes back (as a
// failing disk would): at the first step of its bar once there are any, each is swapped
// for a file that takes writes but refuses reads. On a small file the only ones are the
// spooled lists' (the block index's runs wait for a bound it never reaches).
class UnreadableSpools : public RunContext {
 public:
  explicit UnreadableSpools(std::string dir) : m_dir(std::move(dir)) {}
  void Progress(INT64) override {
    if (broken > 0) return;
    const int refuses = ::open("/dev/null", O_WRONLY);
    if (refuses < 0) return;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (dirent* e = ::readdir(d)) {
        char link[4096];
        const ssize_t got = ::readlinkat(::dirfd(d), e->d_name, link, sizeof link - 1);
        const std::string target = got > 0 ? std::string(link, static_cast<size_t>(got)) : std::string();
        if (target.rfind(m_dir, 0) == 0 && target.find(" (deleted)") != std::string::npos &&
            ::dup2(refuses, std::atoi(e->d_name)) >= 0)
          ++broken;
      }
      ::closedir(d);
    }
    ::close(refuses);
  }
  size_t broken = 0;

 private:
  std::string m_dir;
};

// The blocks the page scan finds by their trailers wait in a temporary file: when it
// cannot be read back, they are found in the file again, and Advanced lists what it lists
// when nothing fails. Every B-tree page is zeroed, so the trailers alone index the blocks;
// the attachments spread the file over several of the scan's windows.
TEST_F(Scans, TrailerBlocksThatTheirTemporaryFileCannotGiveBackAreFoundInTheFileAgain) {
  pstbuild::PstBuilder b = Store(Format::Unicode, Crypt::Permute);
  for (int i = 0; i < 6; ++i) {
    pstbuild::Message m = Mail("large " + std::to_string(i), "Lee", 0x01D9000000000000ULL + i);
    pstbuild::Attachment att;
    att.props.push_back(pstbuild::PropInt32(0x3705, 1));
    att.props.push_back(pstbuild::PropString(0x3707, "part" + std::to_string(i) + ".bin"));
    att.props.push_back(pstbuild::PropBinary(0x3701, std::vector<uint8_t>(1500000, static_cast<uint8_t>(i))));
    m.attachments.push_back(std::move(att));
    b.Root().subfolders[0].messages.push_back(std::move(m));
  }
  std::vector<uint8_t> img = b.Build();
  ASSERT_GT(img.size(), size_t{2} * pstscan::kScanWindow);
  for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);

  auto run = [&](RunContext& sink) {
    std::unique_ptr<PstClass> r = Open(img, Format::Unicode, Crypt::Permute);
    // Every trailer goes to the temporary file at once.
    PstClassInternals::TrailerSpoolChunk(*r) = 1;
    const ScanResult result = RunRecoveryScan(*r, probe::SettingsOf(*r, RECOVERY_MODE_ADVANCED, false), sink);
    EXPECT_EQ(result.outcome, ScanOutcome::kReady);
    probe::RunOptions options;
    options.mode = RECOVERY_MODE_ADVANCED;
    const std::string list = probe::RecoveredList(*r, options);
    r->Close();
    return list;
  };
  RunContext sound;
  const std::string want = run(sound);
  EXPECT_NE(want.find("large 5"), std::string::npos);
  EXPECT_NE(want.find("inbox 4"), std::string::npos);
  UnreadableSpools failing(m_dir);
  const std::string got = run(failing);
  EXPECT_GT(failing.broken, 0u);
  EXPECT_EQ(got, want);
}

// Deep mode cannot read files with the cyclic encoding or 4 KB pages: the run is refused
// as the window refuses it, and pst-probe ends with a failure instead of an empty list.
TEST_F(Scans, DeepModeIsRefusedForTheCyclicEncodingAndFourKPages) {
  const struct {
    Format format;
    Crypt crypt;
    const char* refusal;
  } cases[] = {{Format::Unicode, Crypt::Cyclic, "High Encryption"}, {Format::Unicode4K, Crypt::None, "Deflect"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    pstbuild::PstBuilder b = Store(c.format, c.crypt);
    const std::vector<uint8_t> img = b.Build();
    const Outcome deep = Recover(img, c.format, c.crypt, RECOVERY_MODE_DEEP, false);
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.error.find(c.refusal), std::string::npos) << deep.error;
    const RunResult run = RunProbe("list " + m_dir + "/image.pst --mode deep");
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
  }
}

// A reader whose subnode-list read, once armed, fails as a fault in the program would: a
// logic_error, not the read error damage gives.
template <class Base>
class FaultyReader : public Base {
 public:
  SubnodeListEntry* ReadSubnodeList(BlockDescriptor* block, SubnodeListEntry* list) override {
    if (armed) {
      ++faults;
      throw std::logic_error("injected fault");
    }
    return Base::ReadSubnodeList(block, list);
  }
  bool armed = false;
  int faults = 0;
};

// Advanced mode's rebuild reads the contents tables' subnode lists. A fault there is no
// damage: it reaches the caller instead of ending the rebuild with fewer rows.
TEST_F(Scans, AFaultInTheProgramDuringTheRebuildReachesTheCaller) {
  for (Format f : {Format::Unicode, Format::Ansi}) {
    SCOPED_TRACE(f == Format::Ansi ? "ansi" : "unicode");
    pstbuild::PstBuilder b = Store(f, Crypt::Permute);
    // Enough rows that the contents table keeps them in a subnode.
    pstbuild::Folder big;
    big.name = "Archive";
    for (int i = 0; i < 80; ++i)
      big.messages.push_back(Mail("archived " + std::to_string(i), "Dan", 0x01D3000000000000ULL + i));
    b.Root().subfolders.push_back(std::move(big));
    std::vector<uint8_t> img = b.Build();
    const Outcome intact = Recover(img, f, Crypt::Permute, RECOVERY_MODE_STANDARD, false);
    ASSERT_TRUE(intact.ok) << intact.error;
    for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);
    const std::string path = Path();
    ASSERT_TRUE(pstbuild::WriteFile(path, img));

    for (bool armed : {false, true}) {
      SCOPED_TRACE(armed ? "armed" : "unarmed");
      std::unique_ptr<PstClass> own;
      int* faults = nullptr;
      if (f == Format::Ansi) {
        auto r = std::make_unique<FaultyReader<Pst32Class>>();
        r->armed = armed;
        faults = &r->faults;
        own = std::move(r);
      } else {
        auto r = std::make_unique<FaultyReader<PstClass>>();
        r->armed = armed;
        faults = &r->faults;
        own = std::move(r);
      }
      PstClass& r = *own;
      r.SetPstType(f == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE);
      r.SetEncryption(EncryptionOf(f, Crypt::Permute));
      r.SetRun(&m_window);
      ASSERT_EQ(r.Open(CString(path)), 1);
      probe::RunOptions run;
      run.mode = RECOVERY_MODE_ADVANCED;
      std::string error;
      if (!armed) {
        ASSERT_TRUE(probe::RunRecovery(r, run, &error)) << error;
        EXPECT_EQ(WithoutAttachmentCell(Rows(probe::RecoveredList(r, run), false)),
                  WithoutAttachmentCell(Rows(intact.list, false)));
      } else {
        EXPECT_THROW(probe::RunRecovery(r, run, &error), std::logic_error);
        EXPECT_EQ(*faults, 1);
      }
      r.Close();
    }
  }
}

// Several folders whose contents tables keep their rows in subnodes under one subnode NID,
// as stores write them, each table with a row that has no class: with every B-tree page
// gone, each table tries the other folders' lists as well as its own. The messages come
// back as the intact file lists them.
TEST_F(Scans, TablesWhoseListsHaveRivalsGiveTheirMessagesBack) {
  for (const Kind& k : kKinds512) {
    if (k.format == Format::Ansi) continue;  // such ANSI tables lose their rows to Lost & Found as yet
    SCOPED_TRACE(k.name);
    pstbuild::Options o;
    o.format = k.format;
    o.crypt = k.crypt;
    o.rowMatrixLtpIndex = 0x3F;
    pstbuild::PstBuilder b(o);
    constexpr int kFolders = 6, kMessages = 200;
    for (int f = 0; f < kFolders; ++f) {
      pstbuild::Folder folder;
      folder.name = "Archive " + std::to_string(f);
      for (int i = 0; i < kMessages; ++i)
        folder.messages.push_back(Mail("archived " + std::to_string(f) + "." + std::to_string(i), "Dan",
                                       0x01D3000000000000ULL + static_cast<uint64_t>(f * kMessages + i)));
      folder.messages[0].props.erase(folder.messages[0].props.begin());  // no PidTagMessageClass
      b.Root().subfolders.push_back(std::move(folder));
    }
    std::vector<uint8_t> img = b.Build();
    const Outcome intact = Recover(img, k.format, k.crypt, RECOVERY_MODE_STANDARD, false);
    ASSERT_TRUE(intact.ok) << intact.error;
    for (uint64_t page : b.BTreePageOffsets()) pstbuild::ZeroPage(img, page);

    const Outcome got = Recover(img, k.format, k.crypt, RECOVERY_MODE_ADVANCED, false);
    ASSERT_TRUE(got.ok) << got.error;
    auto archived = [](const std::string& list) {
      std::vector<std::string> rows = Rows(list, false);
      rows.erase(std::remove_if(rows.begin(), rows.end(),
                                [](const std::string& row) { return row.find("archived") == std::string::npos; }),
                 rows.end());
      return WithoutAttachmentCell(rows);
    };
    EXPECT_EQ(archived(got.list), archived(intact.list));
  }
}

// 1000 bytes written twice just ahead of a node-tree leaf page of a 4 KB-page file: the page
// and everything behind it lie 1000 bytes on, which puts the page's first entry (a NID, then
// the node's data block ID) where a block trailer ends on the 512-byte grid, with the page's
// unused zeros before it. Zeros give a check value of zero: those bytes are no block, and
// the trailer search finds every block of the file's own, where it now lies, and no other.
// (A false copy of the node's data block found there would be read in place of the real
// one.)
TEST_F(Scans, ANodePageShiftedOntoTheBlockGridIsNoBlock) {
  using L = pstlayout::Unicode4K;
  constexpr uint64_t kBytes = 1000;
  pstbuild::PstBuilder b = StoreWithBodies(Format::Unicode4K, Crypt::None);
  const std::vector<uint8_t> intact = b.Build();
  std::map<uint64_t, uint64_t> placeOf;
  for (const pstbuild::WrittenBlock& w : b.Blocks()) placeOf[w.bid] = w.ib;
  size_t leaves = 0;
  for (const uint64_t page : b.NbtPageOffsets()) {
    if (intact[page + L::kMetaOffset + L::kLevelAt] != 0) continue;
    ++leaves;
    SCOPED_TRACE(page);
    std::vector<uint8_t> img = intact;
    pstbuild::ShiftBytes(img, page + kBytes, static_cast<int64_t>(kBytes));
    const IdLimits limits = pstscan::ReadIdLimits(ByteView(img.data(), img.size()), false);
    const ByteView view(img.data(), img.size());
    std::vector<std::pair<size_t, BBTENTRY>> found;
    pstscan::TrailerFinder<L>(0, true, limits)(view, 0, img.size(), &found);
    ASSERT_FALSE(found.empty());
    std::set<uint64_t> foundBids;
    for (const auto& hit : found) {
      const auto own = placeOf.find(hit.second.bid);
      ASSERT_NE(own, placeOf.end()) << hit.second.bid << " at " << hit.first;
      EXPECT_EQ(hit.second.ib, own->second + (own->second >= page ? kBytes : 0)) << hit.second.bid;
      foundBids.insert(hit.second.bid);
    }
    // Nor does such a stretch hide a block behind the shift that overlaps it.
    for (const auto& own : placeOf) EXPECT_EQ(foundBids.count(own.first), 1u) << own.first;
  }
  EXPECT_GT(leaves, 0u);
}

// The same in a 4 KB-page sample: 1000 bytes written twice at 3% of the file put the node
// pages of two calendar items, and those items' data blocks, 1000 bytes on. Each item's
// entry leads its page; the data blocks are indexed where they now lie, not at the page.
TEST_F(Scans, DataBlocksOfNodesLeadingShiftedPagesAreIndexedWhereTheyLieInASampleOf4KPages) {
  const std::vector<uint8_t> intact =
      pstbuild::ReadFile(testpaths::SharedPstDir() + "/pst-extractor__pstextractortest@outlook.com.ost");
  if (intact.empty()) GTEST_SKIP() << "shared sample not present";
  constexpr uint64_t kBytes = 1000;
  std::vector<uint8_t> img = intact;
  pstbuild::ShiftBytes(img, intact.size() * 3 / 100, static_cast<int64_t>(kBytes));
  // NID, its data block, and where that block lies in the intact file.
  ExpectDataBlocksMovedBy(img, {{0x200E04, 0x4D98, 0x18DE00}, {0x200404, 0x31E0, 0x171E00}},
                          static_cast<int64_t>(kBytes));
}
