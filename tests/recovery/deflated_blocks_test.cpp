// Files of 4 KB pages keep their blocks deflated: Standard and Advanced list the same rows
// and read every message whole from them, a deflated block whose bytes do not inflate
// (though its check value holds for them) marks its message rather than giving it short
// as whole, and Deep mode, which reads heaps where they lie as stored, refuses the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/writer_fixture.h"
#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_modes.h"
#include "reader/format.h"
#include "reader/pst_class.h"
#include "recovery/recovery_run.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/pst_format.h"

using namespace pstbuild;

namespace {

constexpr int kMessages = 4;

// Text that deflates well and tells its message by its first words.
std::string BodyOf(int n, size_t length) {
  std::string body = "Body of message " + std::to_string(n) + ".";
  while (body.size() < length) body += " The quick brown fox jumps over the lazy dog " + std::to_string(body.size());
  body.resize(length);
  return body;
}

std::string SubjectOf(int n) { return "Deflated message " + std::to_string(n); }

enum class Fault {
  kNone,
  kBodyLeaf,  // a leaf of message 1's body tree: deflated bytes that do not inflate
  kHeap,      // message 2's heap block: the same
  kFolder,    // the Inbox folder's heap block: the same
};

struct Built {
  std::vector<uint8_t> image;
  std::vector<uint32_t> nids;  // the messages, 1 .. kMessages
  uint32_t folder = 0;         // the Inbox
  size_t deflated = 0;         // blocks the builder stored deflated
};

// Overwrites the middle of a deflated block's stored bytes and makes its check value anew,
// so that only the inflate can tell.
void BreakDeflatedBlock(std::vector<uint8_t>& image, const WrittenBlock& block) {
  ASSERT_NE(block.cb, block.inflatedSize);
  ASSERT_GT(block.cb, 8);
  for (size_t i = block.cb / 4; i < block.cb * 3u / 4; ++i) image[block.ib + i] = static_cast<uint8_t>(0xA5 ^ i);
  const size_t trailer = block.ib + block.allocSize - PstBuilder::BlockTrailerSize(Format::Unicode4K);
  Put32(image, trailer + 4, PstCrc(&image[block.ib], block.cb));
}

Built BuildStore(Fault fault) {
  Options o;
  o.format = Format::Unicode4K;
  o.crypt = Crypt::None;
  o.compress = true;
  PstBuilder b(o);
  Folder inbox;
  inbox.name = "Inbox";
  for (int n = 1; n <= kMessages; ++n) {
    Message m;
    // Message 1's body takes a data tree of several leaves; the others' a block each.
    m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, SubjectOf(n)), PropString(0x0C1A, "Ann"),
               PropString(0x1000, BodyOf(n, n == 1 ? 20000 : 3000))};
    if (n == 3) {
      Attachment a;
      a.props = {PropString(0x3707, "notes.txt"), PropBinary(0x3701, std::vector<uint8_t>(9000, 'n'))};
      m.attachments.push_back(a);
    }
    inbox.messages.push_back(m);
  }
  b.Root().subfolders.push_back(inbox);
  Built built;
  built.image = b.Build();
  for (const Message& m : b.Root().subfolders[0].messages) built.nids.push_back(m.nid);
  built.folder = b.Root().subfolders[0].nid;
  for (const WrittenBlock& w : b.Blocks())
    if (w.cb != w.inflatedSize) ++built.deflated;
  auto nodeOf = [&](uint32_t nid) {
    for (const WrittenNode& n : b.Nodes())
      if (n.nid == nid) return n;
    return WrittenNode();
  };
  auto blockOf = [&](uint64_t bid) {
    for (const WrittenBlock& w : b.Blocks())
      if ((w.bid & ~uint64_t{1}) == (bid & ~uint64_t{1})) return w;
    return WrittenBlock();
  };
  if (fault == Fault::kHeap) BreakDeflatedBlock(built.image, blockOf(nodeOf(built.nids[1]).bidData));
  if (fault == Fault::kFolder) BreakDeflatedBlock(built.image, blockOf(nodeOf(built.folder).bidData));
  if (fault == Fault::kBodyLeaf) {
    // The body is the one value of message 1's subnodes that is large: its XBLOCK's leaves
    // are the full-sized deflated blocks of the file.
    for (const WrittenBlock& w : b.Blocks())
      if (!w.internal() && w.inflatedSize == PstBuilder::MaxBlockData(Format::Unicode4K) && w.cb != w.inflatedSize) {
        BreakDeflatedBlock(built.image, w);
        break;
      }
  }
  return built;
}

class DeflatedBlocks : public ::testing::Test {
 protected:
  void SetUp() override { probe::InitEnvironment(); }
  void TearDown() override { probe::CleanupEnvironment(); }

  std::unique_ptr<PstClass> Open(const std::vector<uint8_t>& image, const std::string& name) {
    const std::string path = tmp / name;
    EXPECT_TRUE(WriteFile(path, image));
    probe::Options opt;
    opt.file = path;
    opt.pstType = PST_TYPE_UNICODE;
    opt.encryption = ENCRYPTION_DEFLECT;
    return probe::OpenReader(opt);
  }

  wtest::TempDir tmp;
};

// The rows a run lists, each once: the folder lines are left out, and so are the places a
// row is shown (Advanced, which finds no B-tree page of the builder's 4 KB layout on its
// page grid, rebuilds the messages under "Lost & Found", which the list's top shows too).
std::vector<std::string> Rows(const std::string& list) {
  std::vector<std::string> rows;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') rows.push_back(line);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

}  // namespace

TEST_F(DeflatedBlocks, StandardAndAdvancedReadThemWholeAndMarkWhatDoesNotInflate) {
  const struct {
    const char* what;
    Fault fault;
    int broken;  // the message (1 ..) that cannot be read whole; 0: none
  } kCases[] = {{"intact", Fault::kNone, 0},
                {"a body leaf that does not inflate", Fault::kBodyLeaf, 1},
                {"a heap block that does not inflate", Fault::kHeap, 2}};
  const struct {
    const char* name;
    int mode;
  } kModes[] = {{"standard", RECOVERY_MODE_STANDARD}, {"advanced", RECOVERY_MODE_ADVANCED}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Built built = BuildStore(c.fault);
    ASSERT_GT(built.deflated, static_cast<size_t>(kMessages));
    std::vector<std::string> listed;
    for (const auto& m : kModes) {
      SCOPED_TRACE(m.name);
      std::unique_ptr<PstClass> reader = Open(built.image, std::string("store-") + m.name);
      ASSERT_TRUE(reader);
      probe::RunOptions run;
      run.mode = m.mode;
      std::string error;
      ASSERT_TRUE(probe::RunRecovery(*reader, run, &error)) << error;
      const std::vector<std::string> rows = Rows(probe::RecoveredList(*reader, run));
      // Both modes list the same rows, marks and all.
      if (m.mode == RECOVERY_MODE_STANDARD)
        listed = rows;
      else
        EXPECT_EQ(rows, listed);
      for (int n = 1; n <= kMessages; ++n) {
        SCOPED_TRACE(n);
        const bool broken = n == c.broken;
        std::string text;
        bool incomplete = false;
        const bool loaded = probe::DescribeItem(*reader, built.nids[n - 1], &text, &error, &incomplete);
        if (broken && c.fault == Fault::kHeap) {
          // No heap, no summary and no item: not a row (as a message whose heap cannot be
          // read in any layout), and its load is not given as whole.
          EXPECT_FALSE(loaded && !incomplete) << text;
          continue;
        }
        ASSERT_TRUE(loaded) << error;
        EXPECT_NE(text.find("subject: " + SubjectOf(n) + "\n"), std::string::npos) << text;
        EXPECT_EQ(incomplete, broken) << text;
        if (!broken) {
          const size_t length = n == 1 ? 20000 : 3000;
          EXPECT_NE(text.find("plain: " + std::to_string(length) + " bytes\n| " + BodyOf(n, 40)), std::string::npos)
              << text.substr(0, 400);
        }
        if (n == 3) {
          EXPECT_NE(text.find("notes.txt"), std::string::npos) << text;
        }
      }
    }
    const bool heapLost = c.fault == Fault::kHeap;
    EXPECT_EQ(listed.size(), static_cast<size_t>(heapLost ? kMessages - 1 : kMessages));
    for (int n = 1; n <= kMessages; ++n) {
      const bool rowShown = std::any_of(listed.begin(), listed.end(), [&](const std::string& line) {
        return line.find('\t' + SubjectOf(n) + '\t') != std::string::npos;
      });
      EXPECT_EQ(rowShown, !(heapLost && n == c.broken)) << SubjectOf(n);
    }
  }
}

TEST_F(DeflatedBlocks, DeepModeRefusesTheLayout) {
  const Built built = BuildStore(Fault::kNone);
  std::unique_ptr<PstClass> reader = Open(built.image, "store-deep");
  ASSERT_TRUE(reader);
  probe::RunOptions run;
  run.mode = RECOVERY_MODE_DEEP;
  std::string error;
  EXPECT_FALSE(probe::RunRecovery(*reader, run, &error));
  EXPECT_NE(error.find("Deep mode does not work in Deflect Encryption, please select another encryption option."),
            std::string::npos)
      << error;
}

// A folder whose heap does not inflate is named by its node's type, as a folder without a
// name is, and its messages are still listed below it.
TEST_F(DeflatedBlocks, AFolderWhoseBlockDoesNotInflateIsNamedByItsType) {
  const Built built = BuildStore(Fault::kFolder);
  std::unique_ptr<PstClass> reader = Open(built.image, "store-folder");
  ASSERT_TRUE(reader);
  probe::RunOptions run;
  std::string error;
  ASSERT_TRUE(probe::RunRecovery(*reader, run, &error)) << error;
  EXPECT_EQ(reader->GetFolderName(built.folder).ToUtf8(), PstClass::GetNidTypeName(built.folder).ToUtf8());
  EXPECT_EQ(Rows(probe::RecoveredList(*reader, run)).size(), static_cast<size_t>(kMessages));
}
