// pst-probe tree on every shared sample, against the per-item reference: each folder that
// holds items must show as many messages as the reference lists items in it, except where
// the table below says why the two differ.
#include <gtest/gtest.h>
#include <dirent.h>

#include <map>
#include <regex>
#include <sstream>

#include "probe_run.h"
#include "reference_samples.h"
#include "sample_reader.h"
#include "support/test_paths.h"

namespace {

using FolderCounts = std::map<std::string, long long>;

// Folders below the root line with a message count above 0, by path.
FolderCounts ParseTree(const std::string& out, std::string* rootLine) {
  FolderCounts counts;
  std::vector<std::string> stack;
  std::istringstream in(out);
  std::string line;
  std::regex re(R"(^( *)(.*) \[(\d+)\]$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, re)) {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    size_t depth = m[1].length() / 2;
    if (depth == 0) *rootLine = m[2];
    stack.resize(depth);
    stack.push_back(refsamples::Sanitise(m[2]));
    long long n = std::stoll(m[3]);
    if (depth == 0 || n == 0) continue;
    std::string path;
    for (size_t i = 1; i < stack.size(); ++i) path += (i > 1 ? "/" : "") + stack[i];
    counts[path] = n;
  }
  return counts;
}

// Allocated top-level items per folder path in a reference TSV.
FolderCounts ReadReference(const std::string& file) {
  FolderCounts counts;
  for (auto& c : refsamples::ReadRows(file))
    if (c["origin"] == "items" && c["embedded_depth"] == "0") ++counts[c["folder_path"]];
  return counts;
}

// Where the tree and the reference differ, and why. In every case the messages are in
// the file: the reference's exporter does not write items of some classes, or cannot read
// some items, and so lists fewer.
struct KnownDifference {
  const char* file;
  const char* folder;
  long long ours;
  long long reference;
  const char* why;
};
const KnownDifference kKnown[] = {
    {"PstReader__hughbe_Outlook.pst", "Freebusy Data", 1, 0,
     "IPM.Microsoft.ScheduleData.FreeBusy: the exporter skips it"},
    {"aspose-java__Outlook.pst", "Freebusy Data", 1, 0, "IPM.Microsoft.ScheduleData.FreeBusy: the exporter skips it"},
    {"java-libpst__dist-list.pst", "Freebusy Data", 1, 0, "IPM.Microsoft.ScheduleData.FreeBusy: the exporter skips it"},
    {"pst2john__openwall.pst", "Freebusy Data", 1, 0, "IPM.Microsoft.ScheduleData.FreeBusy: the exporter skips it"},
    {"aspose-java__chunks_Personal_folders_part0.pst", "Top of Personal Folders/My Messages", 3, 0,
     "three IPM.Note whose property contexts hold a type-0x0000 property, which the exporter rejects"},
    {"aspose-net__Chunks_Test_part1.pst", "Top of Personal Folders/Contacts", 21, 9,
     "21 IPM.Contact; the exporter cannot type 12 of them"},
    {"pst-extractor__mtnman1965@outlook.com.ost", "Root - Mailbox/IPM_SUBTREE/PersonMetadata", 14, 0,
     "14 IPM.AbchPerson: the exporter skips the class"},
    {"pst-extractor__mtnman1965@outlook.com.ost", "Root - Mailbox/IPM_SUBTREE/MeContact", 2, 1,
     "an IPM.Contact and an IPM.Network; the exporter skips IPM.Network"},
    {"pstsdk__test_ansi.pst", "Top of Personal Folders/Folder", 1, 0, "IPM.Post: the exporter skips it"},
    {"pstsdk__test_unicode.pst", "Top of Personal Folders/Folder", 1, 0, "IPM.Post: the exporter skips it"},
    {"pstsdk__test_unicode.pst", "Top of Personal Folders", 1, 0, "IPM.Post: the exporter skips it"},
};

}  // namespace

TEST(SampleTrees, FoldersHoldTheReferenceItems) {
  std::vector<std::string> samples = refsamples::Samples();
  ASSERT_GE(samples.size(), 40u);
  for (const std::string& file : samples) {
    SCOPED_TRACE(file);
    const std::string path = testpaths::SharedPstDir() + "/" + file;
    RunResult r = RunProbe("tree '" + path + "'");
    if (file == refsamples::kUnreadable) {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string root;
    FolderCounts ours = ParseTree(r.out, &root);
    EXPECT_EQ(root, path);
    FolderCounts ref = ReadReference(file);
    for (const KnownDifference& k : kKnown) {
      if (file != k.file) continue;
      SCOPED_TRACE(k.why);
      EXPECT_EQ(ours[k.folder], k.ours) << k.folder;
      EXPECT_EQ(ref[k.folder], k.reference) << k.folder;
      ours.erase(k.folder);
      ref.erase(k.folder);
    }
    ours.erase("");
    EXPECT_EQ(ours, ref);
  }
}

TEST(SampleTrees, UnnamedAndNestedFoldersShowAsTheTreeDoes) {
  // The shape of one tree line by line: root label, two spaces per level, record order.
  const std::string path = testpaths::SharedPstDir() + "/tika__testPST_variousBodyTypes.pst";
  RunResult r = RunProbe("tree " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, path +
                       " [0]\n"
                       "  SPAM Search Folder 2 [0]\n"
                       "  Top of Outlook data file [0]\n"
                       "    Deleted Items [0]\n"
                       "    Inbox [0]\n"
                       "      tmp [4]\n"
                       "  Search Root [0]\n");
}

TEST(SampleTrees, FilesThatAreNoStoresGiveOneErrorLine) {
  char dir[] = "/tmp/probe-tree-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string d = dir;
  std::ofstream(d + "/text.pst") << std::string(4000, 'x');
  for (const char* f : {"text.pst", "missing.pst"}) {
    SCOPED_TRACE(f);
    RunResult r = RunProbe("tree " + d + "/" + f);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  unlink((d + "/text.pst").c_str());
  rmdir(dir);
}
