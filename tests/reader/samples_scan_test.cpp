// The recovery modes on damaged copies of shared samples, made with the shared damage
// tool: what each mode gives back compared with a Standard run of the intact file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "probe_run.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "support/text_lines.h"

namespace {

// A few samples of each layout and encoding, small enough to keep the suite quick.
struct Sample {
  const char* file;
  const char* settings;  // as a user sets them when the header cannot tell
  bool deep;             // an encoding Deep mode reads (none or compressible, no zlib)
};
const Sample kSamples[] = {
    {"tika__testPST.pst", "--type unicode --encryption compressible", true},
    {"go-pst__support.pst", "--type unicode --encryption compressible", true},
    {"pst2john__2003_no-encryption_quickquick.pst", "--type unicode --encryption none", true},
    {"pst2john__2003_high-encryption_quickquick.pst", "--type unicode --encryption high", false},
    {"pst2john__97_outlook_pass12345.pst", "--type ansi --encryption compressible", true},
    {"aspose-net__SampleOstFile.ost", "--type unicode --encryption compressible", true},
    {"pst-extractor__pstextractortest@outlook.com.ost", "--type unicode --encryption deflect", false},
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Calls each with every line of a `pst-probe list` output that is a row: not empty and not
// a folder header.
template <typename Each>
void ForEachRowLine(const std::string& out, Each each) {
  ForEachLine(out, [&](const std::string& line) {
    if (!line.empty() && line[0] != '#') each(line);
  });
}

// The NIDs (first cells) of a list's rows of class IPM.Note.
std::set<std::string> NoteNids(const std::string& out) {
  std::set<std::string> nids;
  ForEachRowLine(out, [&](const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && line.compare(tab + 1, 9, "IPM.Note\t") == 0) nids.insert(line.substr(0, tab));
  });
  return nids;
}

// Message lines of `pst-probe list`, sorted, folder headers and the first cell (the NID,
// or a Deep hit's offset) left out. A row listed under two tree items (the store's item
// and "Lost & Found" of a file without a store folder with children) is one item.
std::vector<std::string> Rows(const std::string& out) {
  std::vector<std::string> rows;
  std::set<std::string> seen;
  ForEachRowLine(out, [&](const std::string& row) {
    // Without the damaged mark, which the damaged copies' rows carry and the intact file's
    // do not: these compare what is listed.
    const std::string line = row.substr(0, row.rfind('\t'));
    if (seen.insert(line).second) rows.push_back(line.substr(line.find('\t') + 1));
  });
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Tree lines without the root label (the path) and without "Lost & Found", sorted.
std::vector<std::string> Folders(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = out.find('\n');
  bool inLost = false;
  while (at != std::string::npos && at + 1 < out.size()) {
    size_t end = out.find('\n', at + 1);
    std::string line = out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    if (line.rfind("  Lost & Found [", 0) == 0) {
      inLost = true;
      continue;
    }
    if (inLost && line.rfind("    ", 0) == 0) continue;
    inLost = false;
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Message lines of `pst-probe list` as they stand, sorted.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> rows;
  // Without the damaged mark, as Rows.
  ForEachRowLine(out, [&](const std::string& line) { rows.push_back(line.substr(0, line.rfind('\t'))); });
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The most a heap block found by the Deep scan can span.
constexpr size_t kMaxHeapSpan = 8192;

// Tree lines without their message counts.
std::vector<std::string> Names(std::vector<std::string> lines) {
  for (std::string& l : lines) l = l.substr(0, l.rfind(" ["));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Does the sorted list `all` hold every line of the sorted list `part`, as often?
bool Includes(const std::vector<std::string>& all, const std::vector<std::string>& part) {
  return std::includes(all.begin(), all.end(), part.begin(), part.end());
}

class DamagedSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/pst-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override {
    for (const std::string& f : m_made) unlink(f.c_str());
    rmdir(m_dir.c_str());
  }
  // A damaged copy of the sample, or empty when the tool refuses this damage for it.
  std::string Damage(const std::string& sample, const std::string& kind) {
    const std::string out = m_dir + "/" + kind + ".pst";
    const std::string tool = testpaths::ProjectRoot() + "/../shared/tools/damage.py";
    const std::string cmd =
        "python3 " + Quote(tool) + " " + Quote(sample) + " " + kind + " " + Quote(out) + " 2>/dev/null";
    const testsupport::CommandRun run = testsupport::RunCommand(cmd);
    if (run.end.timedOut) ADD_FAILURE() << "damage.py " << kind << ": " << run.end.Describe();
    if (!run.end.Exited(0)) return std::string();
    m_made.push_back(out);
    return out;
  }
  std::string m_dir;
  std::vector<std::string> m_made;
};

TEST_F(DamagedSamples, EachModeRecoversWhatItsKindOfDamageLeaves) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    const std::string path = testpaths::SharedPstDir() + "/" + s.file;
    const std::string opts = std::string(" ") + s.settings;
    RunResult intactTree = RunProbe("tree " + Quote(path) + opts);
    RunResult intactList = RunProbe("list " + Quote(path) + opts);
    ASSERT_EQ(intactTree.status, 0) << intactTree.err;
    const std::vector<std::string> folders = Folders(intactTree.out), rows = Rows(intactList.out);
    ASSERT_FALSE(rows.empty());

    // Displaced pages: Standard mode with alignment gives the intact tree and list.
    for (const char* kind : {"displaced_3", "displaced_1000"}) {
      SCOPED_TRACE(kind);
      const std::string d = Damage(path, kind);
      ASSERT_FALSE(d.empty());
      EXPECT_EQ(Folders(RunProbe("tree " + Quote(d) + opts + " --align").out), folders);
      EXPECT_EQ(Rows(RunProbe("list " + Quote(d) + opts + " --align").out), rows);
      EXPECT_TRUE(Includes(Rows(RunProbe("list " + Quote(d) + opts + " --mode advanced --align").out), rows));
    }
    // Header or roots lost: Advanced mode gives every folder and message (and may give
    // more: leaf pages the file no longer uses still list nodes deleted since).
    for (const char* kind : {"header_zeroed", "roots_zeroed"}) {
      SCOPED_TRACE(kind);
      const std::string d = Damage(path, kind);
      ASSERT_FALSE(d.empty());
      EXPECT_TRUE(
          Includes(Names(Folders(RunProbe("tree " + Quote(d) + opts + " --mode advanced").out)), Names(folders)));
      EXPECT_TRUE(Includes(Rows(RunProbe("list " + Quote(d) + opts + " --mode advanced").out), rows));
    }
    // Every B-tree page lost: Deep mode still lists every message whose heap the damage
    // left whole (a freed heap that a B-tree page was later written over is not).
    const std::string d = Damage(path, "btree_pages_zeroed");
    ASSERT_FALSE(d.empty());
    const std::vector<uint8_t> before = pstbuild::ReadFile(path), after = pstbuild::ReadFile(d);
    std::vector<std::string> intactHeaps;
    for (const std::string& line : Lines(RunProbe("list " + Quote(path) + opts + " --mode deep").out)) {
      const size_t at = std::stoull(line.substr(1, line.find('\t') - 1), nullptr, 16);
      const size_t end = std::min(before.size(), at + kMaxHeapSpan);
      if (std::equal(before.begin() + at, before.begin() + end, after.begin() + at)) intactHeaps.push_back(line);
    }
    std::sort(intactHeaps.begin(), intactHeaps.end());
    EXPECT_EQ(!intactHeaps.empty(), s.deep);
    EXPECT_TRUE(Includes(Lines(RunProbe("list " + Quote(d) + opts + " --mode deep").out), intactHeaps));
  }
}

// Message rows without the attachment cell: a node rebuilt without the B-trees has no
// subnode list to tell.
std::vector<std::string> WithoutAttachmentCell(std::vector<std::string> rows) {
  for (std::string& r : rows) r = r.substr(0, r.rfind('\t'));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every B-tree page lost: Advanced mode gives every message back from the contents tables
// and the blocks' own trailers, also in the high encoding, also 294 messages that share
// one heap, and lists no embedded message as a message of its own.
TEST_F(DamagedSamples, EveryBTreePageZeroedGivesEveryMessageInAdvancedMode) {
  const Sample kWhole[] = {
      {"tika__testPST.pst", "--type unicode --encryption compressible", true},
      {"pst2john__2003_high-encryption_quickquick.pst", "--type unicode --encryption high", false},
      {"pst2john__97_outlook_pass12345.pst", "--type ansi --encryption compressible", true},
  };
  for (const Sample& s : kWhole) {
    SCOPED_TRACE(s.file);
    const std::string path = testpaths::SharedPstDir() + "/" + s.file;
    const std::string opts = std::string(" ") + s.settings;
    const std::vector<std::string> want = WithoutAttachmentCell(Rows(RunProbe("list " + Quote(path) + opts).out));
    ASSERT_FALSE(want.empty());
    const std::string d = Damage(path, "btree_pages_zeroed");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(WithoutAttachmentCell(Rows(RunProbe("list " + Quote(d) + opts + " --mode advanced").out)), want);
  }
}

// A file cut to 40% of its length before its node leaf pages and its live contents
// tables: of 294 copies that share one heap, 98 keep their nodes; older leaf pages, which
// the file replaced and left in free space, name 84 copies it has since dropped (Advanced
// lists them on the intact file too). The heap's reference count counts only the nodes the
// live tree names: it brings back the rest of the 294, never more than the file had. Older
// block-index leaf pages give the heap a lower count, from before the last copies were
// saved; the header's block tree, whose leaf lies before the cut, gives the count that holds.
TEST_F(DamagedSamples, CopiesSharingOneHeapComeBackAfterACutBeforeTheNodeLeaves) {
  const std::string path = testpaths::SharedPstDir() + "/pst2john__97_outlook_pass12345.pst";
  const std::string opts = " --type ansi --encryption compressible";
  const std::set<std::string> live = NoteNids(RunProbe("list " + Quote(path) + opts).out);
  ASSERT_EQ(live.size(), 294u);
  std::set<std::string> older;
  for (const std::string& nid : NoteNids(RunProbe("list " + Quote(path) + opts + " --mode advanced --align").out))
    if (!live.count(nid)) older.insert(nid);
  ASSERT_FALSE(older.empty());
  std::vector<uint8_t> img = pstbuild::ReadFile(path);
  pstbuild::Truncate(img, img.size() * 40 / 100);
  const std::string cut = m_dir + "/truncated_40.pst";
  ASSERT_TRUE(pstbuild::WriteFile(cut, img));
  m_made.push_back(cut);
  const RunResult list = RunProbe("list " + Quote(cut) + opts + " --mode advanced --align");
  // The rows all read as the copies do: one heap.
  const std::vector<std::string> want = Rows(RunProbe("list " + Quote(path) + opts).out);
  for (const std::string& row : Rows(list.out))
    if (row.compare(0, 9, "IPM.Note\t") == 0) {
      EXPECT_EQ(row, want.front());
    }
  size_t olderListed = 0, copies = 0;
  for (const std::string& nid : NoteNids(list.out)) (older.count(nid) ? olderListed : copies) += 1;
  EXPECT_LE(olderListed, older.size());
  EXPECT_EQ(copies, live.size());
}

// On a sound file whose every message a node names, Advanced mode puts nothing in Lost &
// Found: no copy counted from an older leaf page's reference count, no older heap.
TEST_F(DamagedSamples, SoundSamplesGiveNothingToLostAndFoundInAdvancedMode) {
  const Sample kSound[] = {
      {"pst2john__2003_compressable-encryption_quickquick.pst", "--type unicode --encryption compressible", true},
      {"pst2john__2003_high-encryption_quickquick.pst", "--type unicode --encryption high", false},
      {"pst2john__97_outlook_pass12345.pst", "--type ansi --encryption compressible", true},
      {"pst-extractor__mtnman1965@outlook.com.ost", "--type unicode --encryption deflect", false},
      {"hiraoka-pst-extractor__contacts.pst", "--type unicode --encryption compressible", true},
  };
  for (const Sample& s : kSound) {
    SCOPED_TRACE(s.file);
    const std::string path = testpaths::SharedPstDir() + "/" + s.file;
    const RunResult list = RunProbe("list " + Quote(path) + " " + s.settings + " --mode advanced --align");
    ASSERT_EQ(list.status, 0) << list.err;
    ASSERT_FALSE(Rows(list.out).empty());
    const size_t lost = list.out.find("# Lost & Found\n");
    ASSERT_NE(lost, std::string::npos);
    const size_t next = lost + std::string("# Lost & Found\n").size();
    EXPECT_TRUE(next >= list.out.size() || list.out[next] == '#') << list.out.substr(next, 200);
  }
}

TEST_F(DamagedSamples, DeepTreeIsOneLostAndFoundFolderWithItsRowCount) {
  const std::string path = testpaths::SharedPstDir() + "/tika__testPST.pst";
  RunResult tree = RunProbe("tree " + Quote(path) + " --mode deep");
  RunResult list = RunProbe("list " + Quote(path) + " --mode deep");
  ASSERT_EQ(tree.status, 0) << tree.err;
  const size_t n = Rows(list.out).size();
  ASSERT_GT(n, 0u);
  EXPECT_EQ(tree.out, path + " [0]\n  Lost & Found [" + std::to_string(n) + "]\n");
  EXPECT_EQ(list.out.substr(0, list.out.find('\n')), "# Lost & Found");
}

TEST_F(DamagedSamples, BadModeOptionsAreRefused) {
  const std::string path = Quote(testpaths::SharedPstDir() + "/tika__testPST.pst");
  for (const char* args : {" --mode", " --mode fast", " --aligned"}) {
    SCOPED_TRACE(args);
    RunResult r = RunProbe("tree " + path + args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("error: "), std::string::npos);
  }
}

}  // namespace
