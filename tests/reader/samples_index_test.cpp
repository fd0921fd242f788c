// Standard index loads of every shared sample: the loads succeed (the one sample whose
// block B-tree is broken fails with the loader's message, as its peers fail), and every
// folder and message node's data decodes to a heap (bSig 0xEC) in every format and
// encoding. Also the probe's nodes and blocks commands.
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "mini_pst.h"
#include "probe/probe_common.h"
#include "probe_run.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"

namespace {

constexpr BYTE kHeapSignature = 0xEC;
// Both peers fail on this file too: its block B-tree root lists pages that are not there.
const char kBrokenBbtSample[] = "aspose-net__AddingBulkMessagesWithImprovedPerformance.pst";

std::vector<std::string> SampleFiles() {
  std::vector<std::string> out;
  DIR* d = opendir(testpaths::SharedPstDir().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".pst") == 0 || n.compare(n.size() - 4, 4, ".ost") == 0))
      out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

class SampleIndexes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/sample-index-XXXXXX";
    s_root = mkdtemp(tmpl);
    theApp.m_strTempPath = CString(s_root);
  }
  static void TearDownTestSuite() {
    theApp.ClearWorkFolder();
    rmdir(s_root.c_str());
    theApp.m_strTempPath = CString();
  }
  static std::string s_root;
};
std::string SampleIndexes::s_root;

}  // namespace

TEST_F(SampleIndexes, EveryFolderAndMessageNodeDecodesToAHeap) {
  std::vector<std::string> files = SampleFiles();
  ASSERT_GE(files.size(), 40u);
  std::vector<std::string> boxes;
  auto previous = plat::SetMessageBoxHandler([&boxes](const MessageBoxRequest& req) {
    boxes.push_back(req.text.ToUtf8());
    return IDOK;
  });
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    theApp.SetProcessRunning(1);
    probe::Options opt;
    opt.file = testpaths::SharedPstDir() + "/" + file;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    ASSERT_TRUE(reader);
    std::string error;
    const bool loaded = probe::StandardLoad(*reader, &error);
    if (file == kBrokenBbtSample) {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error,
                "block B-tree load failed: This file is Corrupted or This file is not 64 bit version file.please run "
                "in another mode");
      continue;
    }
    ASSERT_TRUE(loaded) << error;
    PstClass& r = *reader;
    size_t heaps = 0;
    for (size_t i = 1; i < r.Nodes().size(); ++i) {
      const NodeRecord& n = r.Nodes()[i];
      const UINT64 type = n.nid & 0x1F;
      if (type != 2 && type != 3 && type != 4) continue;
      SCOPED_TRACE(n.nid);
      BlockDescriptor* block = r.GetDataBlockByNid(n.nid);
      ASSERT_NE(block, nullptr);
      // A data tree delivers its first data block first.
      mini::Data data = mini::ReadData(r, *block);
      std::free(block);
      ASSERT_GE(data.size, 3);
      EXPECT_EQ(data.bytes[2], kHeapSignature);
      ++heaps;
    }
    EXPECT_GT(heaps, 0u);
  }
  plat::SetMessageBoxHandler(previous);
}

TEST(ProbeIndex, PrintsTheCountsOfAStandardLoad) {
  const std::string dir = testpaths::SharedPstDir() + "/";
  struct Case {
    std::string args;
    std::string out;
  } cases[] = {
      // A leaf for each root: the ANSI file's whole node list fits in one page.
      {"nodes " + dir + "PstReader__Outlook98Backup.pst", "nodes=29\n"},
      {"blocks " + dir + "PstReader__Outlook98Backup.pst", "blocks=17\n"},
      {"nodes " + dir + "pstsdk__sample1.pst", "nodes=47\n"},
      {"blocks " + dir + "pstsdk__sample1.pst", "blocks=57\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = RunProbe(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProbeIndex, AFailedLoadGivesOneErrorLine) {
  // bbt_root_zeroed: a sound sample with its block B-tree root page zeroed.
  std::ifstream in(testpaths::SharedPstDir() + "/pstsdk__sample1.pst", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 0x10000u);
  const uint64_t bbtRoot = le::Get64(&bytes[240]);
  std::fill_n(bytes.begin() + bbtRoot, 512, 0);
  mini::TempFile damaged(bytes);
  const std::string broken = testpaths::SharedPstDir() + "/" + kBrokenBbtSample;
  for (const std::string& args : {"blocks " + damaged.path(), "nodes " + damaged.path(), "nodes " + broken,
                                  std::string("nodes /nonexistent/x.pst")}) {
    SCOPED_TRACE(args);
    RunResult r = RunProbe(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
  }
}

// A node B-tree of three levels whose leaf pages are unreadable: the walk goes on past
// them (the load still succeeds, as before) and counts what it lost, so that the run can
// say its listing is incomplete. The intact file loses nothing.
TEST_F(SampleIndexes, NodeLeavesLostAreCounted) {
  const std::string file = "aspose-net__SampleOstFile.ost";
  std::vector<uint8_t> img = pstbuild::ReadFile(testpaths::SharedPstDir() + "/" + file);
  ASSERT_GT(img.size(), 0x4800u);
  for (int damaged = 0; damaged < 2; ++damaged) {
    SCOPED_TRACE(damaged);
    std::vector<uint8_t> copy = img;
    if (damaged) {
      // Every node leaf page (trailer ptype 0x81 twice at 496, cLevel 0 at 491).
      for (size_t p = 0x4400; p + 512 <= copy.size(); p += 512)
        if (copy[p + 496] == 0x81 && copy[p + 497] == 0x81 && copy[p + 491] == 0) pstbuild::ZeroPage(copy, p);
    }
    const std::string path = s_root + "/leaves.ost";
    ASSERT_TRUE(pstbuild::WriteFile(path, copy));
    theApp.SetProcessRunning(1);
    probe::Options opt;
    opt.file = path;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    ASSERT_TRUE(reader);
    std::string error;
    ASSERT_TRUE(probe::StandardLoad(*reader, &error)) << error;
    if (damaged)
      EXPECT_GT(reader->IndexPagesLost(), 0u);
    else
      EXPECT_EQ(reader->IndexPagesLost(), 0u);
    reader->Close();
    reader->CloseSpill();
    std::remove(path.c_str());
  }
}
