// Data a message loses to a damaged or cut file is marked wherever a failed block check is:
// the load notes the block, the listing's summary marks the row where its own reads meet
// the loss, and the Save counts the message saved incomplete.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export/writer_fixture.h"
#include "items/item_records.h"
#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_tree.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "recovery/row_check.h"
#include "recovery/row_marks.h"
#include "recovery/save_folders.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/pst_format.h"

using savefolders::CheckedFolder;
using savefolders::FolderStep;
using savefolders::SaveResult;
using namespace pstbuild;

namespace {

// The first bytes of the attachment's data: the block that holds it is found by them.
const std::string kAttachmentMark = "attachment-data-mark";

std::vector<uint8_t> AttachmentData() {
  std::vector<uint8_t> data(kAttachmentMark.begin(), kAttachmentMark.end());
  for (uint32_t i = 0; data.size() < 3000; ++i) data.push_back(static_cast<uint8_t>(i * 37 + i / 7));
  return data;
}

Message MessageWith(const std::string& subject, int attachments) {
  Message m;
  m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, subject), PropString(0x0042, "Sender"),
             PropString(0x1000, "Body of " + subject)};
  for (int i = 0; i < attachments; ++i) {
    Attachment a;
    a.props = {PropInt32(0x3705, 1), PropString(0x3707, "file" + std::to_string(i) + ".bin"),
               PropBinary(0x3701, i == 0 ? AttachmentData() : std::vector<uint8_t>(500, static_cast<uint8_t>(i)))};
    m.attachments.push_back(std::move(a));
  }
  return m;
}

struct Release {
  PstClass* r;
  void operator()(ItemRecord* i) const { r->FreeItem(i); }
};

enum class Fault {
  kNone,
  kDataPastTheEnd,       // the attachment's data block starts past the end of the file
  kListPastTheEnd,       // the message's subnode list starts past the end of the file
  kListNamesItself,      // the message's SIBLOCK lists itself
  kListLacksAttachment,  // the message's SIBLOCK leaves out the last attachment's object
  kCutBeforeAttachment,  // the file cut short where the attachment's data block starts
  kDataBlockDropped      // the attachment's data block gone from the block index
};

struct Built {
  std::vector<uint8_t> image;
  uint32_t nid = 0;  // the message with attachments
};

// An Inbox with a plain message and one with three attachments, the fault made in it.
Built BuildWith(Format format, Fault fault) {
  Options o;
  o.format = format;
  o.crypt = Crypt::None;
  o.compress = false;
  // One subnode per SLBLOCK: the message's list is an SIBLOCK over SLBLOCKs.
  o.maxSubnodeEntries = 1;
  PstBuilder b(o);
  Folder inbox;
  inbox.name = "Inbox";
  inbox.messages.push_back(MessageWith("Plain", 0));
  inbox.messages.push_back(MessageWith("With attachments", 3));
  b.Root().subfolders.push_back(std::move(inbox));
  Built built;
  built.image = b.Build();
  built.nid = b.Root().subfolders[0].messages[1].nid;
  const WrittenNode* node = nullptr;
  for (const WrittenNode& n : b.Nodes())
    if (n.nid == built.nid) node = &n;
  EXPECT_TRUE(node);
  if (!node) return built;
  const WrittenBlock* list = nullptr;
  const WrittenBlock* data = nullptr;
  const auto at = std::search(built.image.begin(), built.image.end(), kAttachmentMark.begin(), kAttachmentMark.end());
  EXPECT_NE(at, built.image.end());
  const uint64_t dataAt = static_cast<uint64_t>(at - built.image.begin());
  for (const WrittenBlock& w : b.Blocks()) {
    if (w.bid == node->bidSub) list = &w;
    if (!w.internal() && w.ib <= dataAt && dataAt < w.ib + w.cb) data = &w;
  }
  EXPECT_TRUE(list && data);
  if (!list || !data) return built;
  // Well past the end, on the block grid.
  const uint64_t past = (built.image.size() + 0x10000) / 0x1000 * 0x1000;
  // SIBLOCK: btype, cLevel 1, cEnt, (Unicode: 4 bytes padding), then SIENTRYs (nid, bid).
  const bool ansi = format == Format::Ansi;
  const size_t id = ansi ? 4 : 8;
  const size_t first = list->ib + (ansi ? 4 : 8);
  EXPECT_EQ(built.image[list->ib + 1], 1);  // an SIBLOCK
  // The list's check value made anew: it holds what its trailer vouches for.
  auto vouchForList = [&] {
    const size_t trailer = PstBuilder::BlockTrailerSize(format);
    const size_t crcAt = list->ib + list->allocSize - trailer + (ansi ? 8 : 4);
    Put32(built.image, crcAt, PstCrc(&built.image[list->ib], list->cb));
  };
  switch (fault) {
    case Fault::kNone: break;
    case Fault::kDataPastTheEnd: EXPECT_TRUE(MoveBlockInBbt(built.image, data->bid, past, format)); break;
    case Fault::kListPastTheEnd: EXPECT_TRUE(MoveBlockInBbt(built.image, list->bid, past, format)); break;
    case Fault::kListNamesItself:
      if (ansi)
        Put32(built.image, first + id, static_cast<uint32_t>(list->bid));
      else
        Put64(built.image, first + id, list->bid);
      vouchForList();
      break;
    case Fault::kListLacksAttachment:
      // Entries go by NID: the attachment objects' come last.
      Put16(built.image, list->ib + 2, static_cast<uint16_t>(Get16(built.image, list->ib + 2) - 1));
      vouchForList();
      break;
    case Fault::kCutBeforeAttachment: Truncate(built.image, data->ib); break;
    case Fault::kDataBlockDropped: EXPECT_TRUE(DropBlockFromBbt(built.image, data->bid, format)); break;
  }
  return built;
}

class LostDataMarks : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    probe::InitEnvironment();
    options.work = theApp.GetWorkFolderPath();
  }
  void TearDown() override { probe::CleanupEnvironment(); }

  std::unique_ptr<PstClass> Open(const std::vector<uint8_t>& image, const std::string& name) {
    const std::string path = tmp / name;
    EXPECT_TRUE(WriteFile(path, image));
    probe::Options opt;
    opt.file = path;
    opt.pstType = GetParam() == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
    opt.encryption = GetParam() == Format::Unicode4K ? ENCRYPTION_DEFLECT : ENCRYPTION_NONE;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    EXPECT_TRUE(reader);
    std::string error;
    if (reader) {
      EXPECT_TRUE(probe::RunStandard(*reader, &error)) << error;
    }
    return reader;
  }

  SaveResult Save(PstClass& reader, const std::string& name) {
    std::vector<CheckedFolder> folders;
    for (const probe::TreeLine& line : probe::FolderTree(reader, "store")) {
      CheckedFolder folder;
      folder.path.push_back(FolderStep{reinterpret_cast<const void*>(folders.size() + 1), CString(line.name)});
      folder.nodeIndex = line.index;
      folders.push_back(folder);
    }
    const std::string dest = tmp / name;
    EXPECT_EQ(mkdir(dest.c_str(), 0700), 0);
    return savefolders::SaveCheckedFolders(reader, folders, CString(dest), options, run);
  }

  wtest::TempDir tmp;
  savefolders::SaveOptions options;
  RunContext run;
};

}  // namespace

TEST_P(LostDataMarks, ALostBlockOrSubnodeListMarksTheMessageAndSaveCountsItIncomplete) {
  const struct {
    const char* what;
    Fault fault;
    bool rowMarked;  // the listing's summary reads meet the loss
  } kCases[] = {{"intact", Fault::kNone, false},
                {"attachment data past the end", Fault::kDataPastTheEnd, false},
                {"subnode list past the end", Fault::kListPastTheEnd, true},
                {"subnode list that names itself", Fault::kListNamesItself, true},
                {"subnode list without an attachment the table names", Fault::kListLacksAttachment, false},
                // The builder writes the subnode lists after the data: they are cut off too.
                {"cut before the attachment's data", Fault::kCutBeforeAttachment, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Built built = BuildWith(GetParam(), c.fault);
    std::unique_ptr<PstClass> reader = Open(built.image, std::string("store-") + std::to_string(&c - kCases));
    ASSERT_TRUE(reader);
    const bool damaged = c.fault != Fault::kNone;

    const ItemSummary* summary = reader->GetItemSummary(built.nid);
    EXPECT_EQ(summary->m_strSubject, CString("With attachments"));
    EXPECT_EQ(summary->m_bDamaged, c.rowMarked);

    std::unique_ptr<ItemRecord, Release> item(reader->LoadItemWithEntryId(built.nid), Release{reader.get()});
    ASSERT_TRUE(item);
    EXPECT_EQ(!item->damagedBlocks.empty(), damaged);

    const SaveResult result = Save(*reader, std::string("dest-") + std::to_string(&c - kCases));
    EXPECT_EQ(result.end, SaveResult::kCompleted);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.incomplete, damaged ? 1 : 0);
    EXPECT_EQ(result.saved, 2 - result.incomplete);
    EXPECT_EQ(reader->FileLost(), "");
  }
}

// Whether a message is whole is one decision wherever it is taken: pst-probe item, the
// check of a listed folder's rows, the Save and the row's mark agree, an attachment whose
// data block is gone counting as a lost part for each.
TEST_P(LostDataMarks, TheProbeTheRowCheckAndTheSaveTakeOneDecisionOnAMissingAttachmentBlock) {
  const struct {
    const char* what;
    Fault fault;
    bool whole;
  } kCases[] = {{"intact", Fault::kNone, true},
                {"attachment data block gone from the index", Fault::kDataBlockDropped, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Built built = BuildWith(GetParam(), c.fault);
    const std::string name = std::string("one-decision-") + std::to_string(&c - kCases);
    std::unique_ptr<PstClass> reader = Open(built.image, "store-" + name);
    ASSERT_TRUE(reader);

    std::string described, error;
    bool probeIncomplete = false;
    ASSERT_TRUE(probe::DescribeItem(*reader, built.nid, &described, &error, &probeIncomplete)) << error;
    EXPECT_EQ(!probeIncomplete, c.whole) << described;

    const std::atomic<bool> stopped{false};
    const RowCheckResult checked =
        CheckRowItem(*reader, built.nid, std::chrono::steady_clock::now() + std::chrono::minutes(10), stopped);
    EXPECT_EQ(checked, c.whole ? RowCheckResult::kWhole : RowCheckResult::kNotWhole);

    const SaveResult result = Save(*reader, "dest-" + name);
    EXPECT_EQ(result.end, SaveResult::kCompleted);
    EXPECT_EQ(result.incomplete, c.whole ? 0 : 1);

    const ItemSummary* summary = reader->GetItemSummary(built.nid);
    ASSERT_TRUE(summary);
    EXPECT_EQ(ListedRowDamaged(*reader, reader->FindNodeIndex(built.nid), *summary), !c.whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, LostDataMarks, ::testing::Values(Format::Ansi, Format::Unicode, Format::Unicode4K),
                         [](const ::testing::TestParamInfo<Format>& i) {
                           return i.param == Format::Ansi      ? std::string("Ansi")
                                  : i.param == Format::Unicode ? std::string("Unicode")
                                                               : std::string("Unicode4K");
                         });
