// Deep rows are marked damaged when they are listed, from what the scan's trailer pass
// found of the blocks (no item is loaded first): a block of the message or of its subnodes
// that fails its check or is gone marks its row, and the row's item then does not read
// whole either; the rows of sound messages stay unmarked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "reader/pst_class.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/pst_format.h"
#include "export/writer_fixture.h"

using namespace pstbuild;

namespace {

const std::string kAttachmentMark = "deep-attachment-data-mark";

// With an attachment, the body is too long for the heap: it lies in a subnode, so the
// message's subnode list is known as its own (it holds a subnode the heap names).
Message MessageWith(const std::string& subject, bool attachment) {
  Message m;
  m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, subject), PropString(0x0042, "Sender"),
             PropString(0x1000, attachment ? std::string(6000, 'b') : "Body of " + subject)};
  if (attachment) {
    std::vector<uint8_t> data(kAttachmentMark.begin(), kAttachmentMark.end());
    for (uint32_t i = 0; data.size() < 3000; ++i) data.push_back(static_cast<uint8_t>(i * 37 + i / 7));
    Attachment a;
    a.props = {PropInt32(0x3705, 1), PropString(0x3707, "file.bin"), PropBinary(0x3701, data)};
    m.attachments.push_back(std::move(a));
  }
  return m;
}

enum class Fault {
  kNone,
  kDataFailsCheck,  // a byte of the attachment's data block changed, its check value kept
  kListFailsCheck,  // a byte of the message's subnode list changed
  kDataGone,        // the attachment's data block zeroed, trailer and all
};

struct Case {
  const char* name;
  Format format;
  Fault fault;
  // Bytes the whole file lies off its own offsets once the fault is made (0: none): off
  // the block grid, the scan does not gather the blocks' trailers as it goes.
  int64_t displaced = 0;
};

const Case kCases[] = {
    {"AnsiSound", Format::Ansi, Fault::kNone},
    {"AnsiDataFailsCheck", Format::Ansi, Fault::kDataFailsCheck},
    {"AnsiListFailsCheck", Format::Ansi, Fault::kListFailsCheck},
    {"AnsiDataGone", Format::Ansi, Fault::kDataGone},
    {"UnicodeSound", Format::Unicode, Fault::kNone},
    {"UnicodeDataFailsCheck", Format::Unicode, Fault::kDataFailsCheck},
    {"UnicodeListFailsCheck", Format::Unicode, Fault::kListFailsCheck},
    {"UnicodeDataGone", Format::Unicode, Fault::kDataGone},
    {"AnsiDataFailsCheckDisplaced", Format::Ansi, Fault::kDataFailsCheck, 3},
    {"UnicodeSoundDisplaced", Format::Unicode, Fault::kNone, 3},
    {"UnicodeDataFailsCheckDisplaced", Format::Unicode, Fault::kDataFailsCheck, 3},
    {"UnicodeDataGoneDisplaced", Format::Unicode, Fault::kDataGone, 3},
};

// An Inbox with a plain message and one with an attachment, the fault made in the latter.
std::vector<uint8_t> BuildWith(const Case& c) {
  Options o;
  o.format = c.format;
  o.crypt = Crypt::None;
  o.compress = false;
  PstBuilder b(o);
  Folder inbox;
  inbox.name = "Inbox";
  inbox.messages.push_back(MessageWith("Plain", false));
  inbox.messages.push_back(MessageWith("Attached", true));
  b.Root().subfolders.push_back(std::move(inbox));
  std::vector<uint8_t> image = b.Build();
  const uint32_t nid = b.Root().subfolders[0].messages[1].nid;
  const WrittenNode* node = nullptr;
  for (const WrittenNode& n : b.Nodes())
    if (n.nid == nid) node = &n;
  const auto at = std::search(image.begin(), image.end(), kAttachmentMark.begin(), kAttachmentMark.end());
  EXPECT_TRUE(node && at != image.end());
  if (!node || at == image.end()) return image;
  const uint64_t dataAt = static_cast<uint64_t>(at - image.begin());
  const WrittenBlock* list = nullptr;
  const WrittenBlock* data = nullptr;
  for (const WrittenBlock& w : b.Blocks()) {
    if (w.bid == node->bidSub) list = &w;
    if (!w.internal() && w.ib <= dataAt && dataAt < w.ib + w.cb) data = &w;
  }
  EXPECT_TRUE(list && data);
  if (!list || !data) return image;
  switch (c.fault) {
    case Fault::kNone: break;
    case Fault::kDataFailsCheck: image[data->ib + data->cb / 2] ^= 0x5A; break;
    // The list's last byte: padding of the last entry, which changes no BID it names.
    case Fault::kListFailsCheck: image[list->ib + list->cb - 1] ^= 0x01; break;
    case Fault::kDataGone:
      std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(data->ib), data->allocSize, 0);
      break;
  }
  if (c.displaced != 0) {
    EXPECT_TRUE(DisplacePages(image, c.displaced));
  }
  return image;
}

class DeepRowMarks : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { probe::InitEnvironment(); }
  void TearDown() override { probe::CleanupEnvironment(); }
  wtest::TempDir tmp;
};

TEST_P(DeepRowMarks, ARowIsMarkedWhenListedExactlyWhereItsItemDoesNotReadWhole) {
  const Case& c = GetParam();
  const std::string path = tmp / "copy.pst";
  ASSERT_TRUE(WriteFile(path, BuildWith(c)));
  probe::Options opt;
  opt.file = path;
  opt.pstType = c.format == Format::Ansi ? PST_TYPE_ANSI : PST_TYPE_UNICODE;
  opt.encryption = ENCRYPTION_NONE;
  std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
  ASSERT_TRUE(reader);
  probe::RunOptions deep;
  deep.mode = RECOVERY_MODE_DEEP;
  std::string error;
  ASSERT_TRUE(probe::RunRecovery(*reader, deep, &error)) << error;

  // Every row listed before any item is loaded.
  std::vector<probe::DeepRow> rows = probe::DeepRows(*reader);
  bool sawPlain = false, sawAttached = false;
  for (const probe::DeepRow& row : rows) {
    const bool marked = row.line.size() >= 8 && row.line.compare(row.line.size() - 8, 8, "\tdamaged") == 0;
    const bool attached = row.line.find("\tAttached\t") != std::string::npos;
    sawPlain |= row.line.find("\tPlain\t") != std::string::npos;
    sawAttached |= attached;
    EXPECT_EQ(marked, attached && c.fault != Fault::kNone) << row.line;
    std::string out;
    bool incomplete = false;
    const bool loaded = probe::DescribeDeepItem(*reader, reader->DeepHits()[row.hit].ib, &out, &error, &incomplete);
    EXPECT_EQ(!loaded || incomplete, marked) << row.line << "\n" << out << error;
  }
  EXPECT_TRUE(sawPlain);
  EXPECT_TRUE(sawAttached);
}

INSTANTIATE_TEST_SUITE_P(Faults, DeepRowMarks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
