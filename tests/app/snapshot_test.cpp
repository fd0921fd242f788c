// Snapshot Save and Load from the window: a run in each mode saved and loaded again shows
// the same tree and the same listing; damaged snapshots, a changed or missing PST file and
// hostile spill paths end with a message and leave the program usable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "recovery/snapshot_file.h"
#include "app/text.h"
#include "reader/byte_view.h"
#include "reader/pst_class.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/app/window_fixture.h"

namespace {

const char* const kSaved = "Saving of PST Recovery Snapshot has been completed successfully.";
const char* const kLoaded = "Loading snapshot process completed.";
const char* const kLoadFailed = "Load recovery snapshot process failed.";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Sample {
  const char* name;
  guitest::RunChoice run;
  bool zeroHeader;  // Advanced mode on a copy whose header is gone
};

void PrintTo(const Sample& s, std::ostream* os) { *os << s.name << " in mode " << s.run.mode; }

class Snapshots : public guitest::MainWindowTest {
 protected:
  // A recovery run of the sample, or of the file at path; returns the path scanned.
  std::string Run(const Sample& s, std::string path = std::string()) {
    if (path.empty()) path = testpaths::SharedPstDir() + "/" + s.name;
    if (s.zeroHeader) {
      std::vector<uint8_t> image = pstbuild::ReadFile(path);
      pstbuild::ZeroHeader(image);
      path = guitest::SandboxDir() + "/zeroed_" + s.name;
      EXPECT_TRUE(pstbuild::WriteFile(path, image));
    }
    OpenAndWait(path, s.run, 60000);
    return path;
  }
  void Save(const std::string& to) {
    shell.pathQueue.push_back(CString(to));
    frame->OnCommand(ID_SNAPSHOT_SAVE);
  }
  void Load(const std::string& from) {
    shell.pathQueue.push_back(CString(from));
    frame->OnCommand(ID_SNAPSHOT_LOAD);
  }

  // Each tree item: depth, label, image, bold, check and the message count it lists.
  std::string TreeView() const {
    CXHtmlTree* tree = frame->GetFolderTree();
    std::string out;
    for (const wxTreeItemId& item : TreeItems()) {
      int depth = 0;
      for (wxTreeItemId p = tree->GetItemParent(item); p.IsOk() && p != tree->GetRootItem(); p = tree->GetItemParent(p))
        ++depth;
      long long count = 0;
      auto it = frame->m_pReader->TreeItemCounts().find(item.GetID());
      if (it != frame->m_pReader->TreeItemCounts().end()) count = it->second;
      out += std::string(2 * depth, ' ') + std::string(tree->GetItemText(item).utf8_str()) + " image " +
             std::to_string(tree->GetItemImage(item)) + (tree->GetItemBold(item) ? " bold" : "") +
             (tree->GetCheck(item) ? " checked" : "") + " [" + std::to_string(count) + "]\n";
    }
    return out;
  }
  // Every cell and the item index of each grid row, in the order the rows were added.
  std::string GridView() const {
    CDovraneGridCtrl* grid = frame->GetMessageGrid();
    std::string out;
    for (int id = 0; id < grid->GetRowCount(); ++id) {
      const MessageRow* row = grid->GetRowById(id);
      out += std::to_string(row->data);
      for (int col = 0; col < kGridColumnCount; ++col)
        out += "\t" + row->cells[col].ToUtf8() + "/" + std::to_string(row->images[col]);
      out += "\n";
    }
    return out;
  }
  // The grid of every folder, clicked in tree order (Deep mode: the list as it stands).
  std::string Listing(int mode) {
    if (mode == RECOVERY_MODE_DEEP) return GridView();
    std::string out;
    for (const wxTreeItemId& item : TreeItems()) {
      frame->HandleMessage(WM_TREE_FOLDER_CLICKED, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(item.GetID()));
      EXPECT_TRUE(WaitIdle());
      out += "# " + std::string(frame->GetFolderTree()->GetItemText(item).utf8_str()) + "\n" + GridView();
    }
    return out;
  }
};

class SnapshotOfARun : public Snapshots, public ::testing::WithParamInterface<Sample> {};

TEST_P(SnapshotOfARun, LoadsAgainWithTheSameTreeAndListing) {
  const Sample s = GetParam();
  const std::string pst = Run(s);
  const std::string tree = TreeView();
  ASSERT_NE(tree, "");
  const std::string listing = Listing(s.run.mode);
  ASSERT_NE(listing.find('\t'), std::string::npos) << "the run lists no message";
  const int rows = frame->GetMessageGrid()->GetRowCount();

  // The snapshot keeps the run's settings and path, whatever the application holds by now.
  theApp.m_nRecoveryMode = s.run.mode == RECOVERY_MODE_DEEP ? RECOVERY_MODE_STANDARD : RECOVERY_MODE_DEEP;
  theApp.m_strPstFilePath = "/elsewhere.pst";
  theApp.m_bPlainTextPart = 1;
  const std::string snap = guitest::SandboxDir() + "/run.PSTSNP";
  boxes.Clear();
  shell.pathRequests.clear();
  Save(snap);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kSaved});
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  ASSERT_EQ(shell.pathRequests.size(), 1u);
  EXPECT_EQ(shell.pathRequests[0].kind, ui::PathRequest::kSaveFile);
  EXPECT_EQ(shell.pathRequests[0].wildcard, CString(".DovranePST Files (*.PSTSNP)|*PSTSNP"));
  std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[log.size() - 6].rfind(snap + " file is saving for PST Recovery Snapshot.    ", 0), 0u);
  EXPECT_EQ(log[log.size() - 5], "Saving snapshot for PST file: " + pst);
  EXPECT_EQ(log[log.size() - 4], "Snapshot file : " + snap + " is created.");
  EXPECT_EQ(log[log.size() - 3], "Writing pst file information in Snapshot file.");
  EXPECT_EQ(log[log.size() - 2], "Saving snapshot for selected pst file has been completed.");
  EXPECT_EQ(log.back().rfind(std::string(kSaved) + "    ", 0), 0u);

  theApp.m_bPlainTextPart = 0;
  boxes.Clear();
  Load(snap);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kLoaded});
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
  EXPECT_EQ(theApp.m_nRecoveryMode, s.run.mode);
  EXPECT_EQ(theApp.m_strPstFilePath, CString(pst));
  EXPECT_EQ(theApp.m_bPlainTextPart, 1) << "the sixth setting is the plain-text part option";
  EXPECT_EQ(frame->m_pReader->PlainTextPart(), 1);
  log = LogLines();
  EXPECT_EQ(log.back(), kLoaded);
  const std::vector<std::string> opening = {"Opening snapshot file. ", "Reading snapshot file. ",
                                            "Getting  pst file settings. ", "Detecting  pst file type. ",
                                            "PST file open for scanning. "};
  auto first = std::find(log.begin(), log.end(), opening[0]);
  ASSERT_NE(first, log.end());
  EXPECT_EQ(std::vector<std::string>(first, first + 5), opening);
  if (s.run.mode == RECOVERY_MODE_DEEP) {
    EXPECT_EQ(std::string(frame->GetCaptionBar()->GetText().utf8_str()),
              "Total items found: [" + std::to_string(rows) + "]");
  } else {
    EXPECT_EQ(first[5], "loading pst file attributes.");
    EXPECT_EQ(first[6], "Displaying folder structure in tree.");
  }
  EXPECT_EQ(TreeView(), tree);
  EXPECT_EQ(Listing(s.run.mode), listing);

  // Saving right after the load writes the same state again.
  const std::string again = guitest::SandboxDir() + "/again.PSTSNP";
  boxes.Clear();
  Save(again);
  EXPECT_EQ(LastBox(), kSaved);
  EXPECT_EQ(pstbuild::ReadFile(again), pstbuild::ReadFile(snap));
}

std::string SampleName(const ::testing::TestParamInfo<Sample>& info) {
  static const char* const kModes[] = {"", "Standard", "Advanced", "Deep"};
  std::string name = kModes[info.param.run.mode];
  for (const char* p = info.param.name; *p && *p != '.'; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Modes, SnapshotOfARun,
                         ::testing::Values(Sample{"aspose-java__Outlook.pst", {RECOVERY_MODE_STANDARD}, false},
                                           Sample{
                                               "pst2john__97_outlook_pass12345.pst", {RECOVERY_MODE_STANDARD}, false},
                                           Sample{"aspose-java__Outlook.pst", {RECOVERY_MODE_ADVANCED, 1, 0}, true},
                                           Sample{"tika__testPST.pst", {RECOVERY_MODE_DEEP}, false}),
                         SampleName);

// A Standard run of a private copy of a small sample, saved.
class SnapshotOfACopy : public Snapshots {
 protected:
  void SetUp() override {
    Snapshots::SetUp();
    copy = guitest::SandboxDir() + "/copy.pst";
    ASSERT_TRUE(pstbuild::WriteFile(copy, pstbuild::ReadFile(testpaths::SharedPstDir() + "/pstsdk__sample1.pst")));
    Run({"pstsdk__sample1.pst", {RECOVERY_MODE_STANDARD}, false}, copy);
    tree = TreeView();
    ASSERT_NE(tree, "");
    snap = guitest::SandboxDir() + "/copy.PSTSNP";
    Save(snap);
    ASSERT_EQ(LastBox(), kSaved);
    boxes.Clear();
  }
  // A folder's listing on screen, as a user leaves the window before a load.
  void ListAFolder() {
    for (const wxTreeItemId& item : TreeItems()) {
      auto it = frame->m_pReader->TreeItemCounts().find(item.GetID());
      if (it == frame->m_pReader->TreeItemCounts().end() || it->second == 0) continue;
      frame->HandleMessage(WM_TREE_FOLDER_CLICKED, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(item.GetID()));
      ASSERT_TRUE(WaitIdle());
      break;
    }
    ASSERT_GT(frame->GetMessageGrid()->GetRowCount(), 0) << "no folder lists a message";
    shownGrid = GridView();
    shownCaption = frame->GetCaptionBar()->GetText();
    shownReader = frame->m_pReader.get();
  }
  // After a refused load: the recovery shows as it did, its reader still open, nothing
  // runs, and the window takes commands.
  void ExpectRecoveryKept() {
    EXPECT_EQ(TreeView(), tree);
    EXPECT_EQ(GridView(), shownGrid);
    EXPECT_EQ(frame->GetCaptionBar()->GetText(), shownCaption);
    EXPECT_EQ(frame->m_pReader.get(), shownReader);
    ASSERT_NE(frame->m_pReader.get(), nullptr);
    EXPECT_TRUE(frame->m_pReader->PstFile().IsOpen());
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
  }
  std::string copy, snap, tree, shownGrid;
  wxString shownCaption;
  const PstClass* shownReader = nullptr;
};

TEST_F(SnapshotOfACopy, APstFileThatIsGoneIsNamedAndTheRecoveryStays) {
  ListAFolder();
  // The recovery on screen reads the file it opened; the name is gone.
  ASSERT_EQ(::unlink(copy.c_str()), 0);
  Load(snap);
  const std::string text = copy + " file not found to load recovery snapshot.";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text});
  EXPECT_EQ(LogLines().back(), text);
  ExpectRecoveryKept();
}

TEST_F(SnapshotOfACopy, APstPathThatNamesAPipeIsNotOpened) {
  // Opening a FIFO for reading waits for a writer: the window would never answer again.
  ASSERT_EQ(::unlink(copy.c_str()), 0);
  ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  ListAFolder();
  Load(snap);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{copy + " file not found to load recovery snapshot."});
  ExpectRecoveryKept();
  ::unlink(copy.c_str());  // the next test of this process writes its copy there
}

TEST_F(SnapshotOfACopy, APstFileThatChangedSizeIsNotReadWithTheOldIndex) {
  ListAFolder();
  {
    std::ofstream grow(copy, std::ios::app | std::ios::binary);
    grow << std::string(512, 'x');
  }
  Load(snap);
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{copy + " file has changed since the snapshot was saved; scan it again."});
  ExpectRecoveryKept();
  // Back to its size, it loads.
  ASSERT_EQ(::truncate(copy.c_str(), static_cast<off_t>(pstbuild::ReadFile(copy).size() - 512)), 0);
  boxes.Clear();
  Load(snap);
  EXPECT_EQ(LastBox(), kLoaded);
  EXPECT_EQ(TreeView(), tree);
}

// Another file of the same size in the PST file's place: the snapshot names the file by
// more than its size, so the load is refused and the recovery on screen stays.
TEST_F(SnapshotOfACopy, AnotherFileOfTheSameSizeIsNotReadWithTheOldIndex) {
  const std::vector<uint8_t> one = pstbuild::ReadFile(copy);
  const std::vector<uint8_t> two = pstbuild::ReadFile(testpaths::SharedPstDir() + "/pstsdk__sample2.pst");
  ASSERT_EQ(one.size(), two.size());
  ListAFolder();
  ASSERT_TRUE(pstbuild::WriteFile(copy, two));
  Load(snap);
  const std::string text = copy + " file has changed since the snapshot was saved; scan it again.";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text});
  EXPECT_EQ(LogLines().back(), text);
  ExpectRecoveryKept();
  // The file itself back in its place loads.
  ASSERT_TRUE(pstbuild::WriteFile(copy, one));
  boxes.Clear();
  Load(snap);
  EXPECT_EQ(LastBox(), kLoaded);
  EXPECT_EQ(TreeView(), tree);
}

// The file replaced by another of the same size after its scan: the state on screen
// describes the file that was scanned, so a snapshot saved now is refused with the
// reason, and none is left behind to load the other file's folders as if scanned. The
// scanned file back in its place saves again.
TEST_F(SnapshotOfACopy, ASaveAfterTheFileWasReplacedSinceItsScanIsRefused) {
  const std::vector<uint8_t> one = pstbuild::ReadFile(copy);
  const std::vector<uint8_t> two = pstbuild::ReadFile(testpaths::SharedPstDir() + "/pstsdk__sample2.pst");
  ASSERT_EQ(one.size(), two.size());
  // A fresh recovery of the copy: the scan reads it, then it is replaced.
  Run({"pstsdk__sample1.pst", {RECOVERY_MODE_STANDARD}, false}, copy);
  ASSERT_TRUE(pstbuild::WriteFile(copy, two));
  const std::string later = guitest::SandboxDir() + "/later.PSTSNP";
  boxes.Clear();
  Save(later);
  const std::string reason = copy + " file has changed since it was scanned; scan it again.";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to save snapshot for PST recovery process.\n\n" + reason});
  EXPECT_EQ(LogLines().back(), reason);
  EXPECT_FALSE(Exists(later));
  EXPECT_FALSE(Exists(later + ".id"));
  EXPECT_EQ(theApp.IsProcessRunning(), 0);

  ASSERT_TRUE(pstbuild::WriteFile(copy, one));
  boxes.Clear();
  Save(later);
  EXPECT_EQ(LastBox(), kSaved);
  boxes.Clear();
  Load(later);
  EXPECT_EQ(LastBox(), kLoaded);
  EXPECT_EQ(TreeView(), tree);
  // A snapshot of the loaded state names the file the load checked.
  ASSERT_TRUE(pstbuild::WriteFile(copy, two));
  boxes.Clear();
  Save(guitest::SandboxDir() + "/again.PSTSNP");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to save snapshot for PST recovery process.\n\n" + reason});
  ASSERT_TRUE(pstbuild::WriteFile(copy, one));
}

// The record beside the snapshot: damaged, the load is refused; gone (a snapshot from
// before there were any, or copied without it), the file is named by its size alone.
TEST_F(SnapshotOfACopy, TheRecordBesideTheSnapshotIsCheckedWhenThere) {
  const std::string beside = snap + ".id";
  ASSERT_TRUE(Exists(beside));
  const std::vector<uint8_t> good = pstbuild::ReadFile(beside);
  ListAFolder();
  std::vector<uint8_t> bad = good;
  bad[0] ^= 0xFF;
  ASSERT_TRUE(pstbuild::WriteFile(beside, bad));
  Load(snap);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(kLoadFailed) +
                                                    "\n\nThe record beside the snapshot file that names its PST file "
                                                    "is damaged."});
  ExpectRecoveryKept();
  ASSERT_EQ(::unlink(beside.c_str()), 0);
  boxes.Clear();
  Load(snap);
  EXPECT_EQ(LastBox(), kLoaded);
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "The snapshot file names its PST file by its size only."), log.end());
  EXPECT_EQ(TreeView(), tree);
  // Saved again, it has its record again.
  boxes.Clear();
  Save(snap);
  EXPECT_EQ(LastBox(), kSaved);
  EXPECT_EQ(pstbuild::ReadFile(beside), good);
}

// The caption speaks of the loaded recovery, not of what the window showed before (a
// folder's listing here, a Save's result as well).
TEST_F(SnapshotOfACopy, ALoadedSnapshotReplacesTheCaption) {
  ListAFolder();
  ASSERT_NE(shownCaption, "");
  Load(snap);
  ASSERT_EQ(LastBox(), kLoaded);
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "Click on folder to see recovered emails.");
}

TEST_F(SnapshotOfACopy, DamagedSnapshotsAreRefusedAndTheNextLoadWorks) {
  const std::vector<uint8_t> good = pstbuild::ReadFile(snap);
  const uint32_t pathBytes = le::Get32(good.data());
  const size_t nodeCountAt = [&] {
    // Past the path, the settings, the file size, the spill path and its image.
    size_t at = 4 + pathBytes + 24 + 8;
    at += 4 + le::Get32(&good[at]);
    at += 8 + le::Get64(&good[at]);
    return at + 9;
  }();
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    SnapshotFault fault;
  } kCases[] = {
      {"empty file", [](auto& b) { b.clear(); }, SnapshotFault::kTruncated},
      {"cut inside the node list", [&](auto& b) { b.resize(nodeCountAt + 8 + 60); }, SnapshotFault::kCountTooLarge},
      {"node count of 2^61", [&](auto& b) { le::Put64(&b[nodeCountAt], 1ULL << 61); }, SnapshotFault::kCountTooLarge},
      {"a sibling link past the list",
       [&](auto& b) { le::Put64(&b[nodeCountAt + 8 + 52 + 44], 0x0000000100000000ULL); }, SnapshotFault::kBadNodeLink},
      {"a PST file chosen as snapshot",
       [](auto& b) { b = pstbuild::ReadFile(testpaths::SharedPstDir() + "/pstsdk__sample1.pst"); },
       SnapshotFault::kBadPath},
  };
  ListAFolder();
  const RecoverySettings before = RecoverySettings::FromApp();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    const std::string bad = guitest::SandboxDir() + "/bad.PSTSNP";
    ASSERT_TRUE(pstbuild::WriteFile(bad, bytes));
    boxes.Clear();
    Load(bad);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string(kLoadFailed) + "\n\n" + SnapshotFaultText(c.fault)});
    const std::vector<std::string> log = LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], kLoadFailed);
    EXPECT_EQ(log.back(), SnapshotFaultText(c.fault));
    ExpectRecoveryKept();
    // A refused snapshot changes no setting.
    EXPECT_EQ(theApp.m_strPstFilePath, before.strPstFilePath);
    EXPECT_EQ(theApp.m_nRecoveryMode, before.nRecoveryMode);
  }
  boxes.Clear();
  Load(snap);
  EXPECT_EQ(LastBox(), kLoaded);
  EXPECT_EQ(TreeView(), tree);
}

// Node links that pass every check of the file but make records the children of several
// parents, or a chain that loops: each record becomes at most one tree item, and the log
// says links were cut.
TEST_F(SnapshotOfACopy, LinksThatShareAChainOrLoopMakeEachRecordOnce) {
  const std::vector<uint8_t> good = pstbuild::ReadFile(snap);
  const uint32_t pathBytes = le::Get32(good.data());
  size_t at = 4 + pathBytes + 24 + 8;
  at += 4 + le::Get32(&good[at]);
  at += 8 + le::Get64(&good[at]);
  const size_t nodeCountAt = at + 9;
  const size_t count = static_cast<size_t>(le::Get64(&good[nodeCountAt]));
  const size_t first = nodeCountAt + 8;
  ASSERT_LE(first + count * NodeRecord::kSize, good.size());
  std::vector<NodeRecord> nodes;
  for (size_t i = 0; i < count; ++i) nodes.push_back(NodeRecord::Read(&good[first + i * NodeRecord::kSize]));
  auto isFolder = [](const NodeRecord& r) {
    return PstClass::GetNidType(r.nid) == 2 || PstClass::GetNidType(r.nid) == 3;
  };
  // The chain with the most folders in it.
  int64_t head = -1;
  size_t most = 0;
  for (const NodeRecord& n : nodes) {
    size_t folders = 0, len = 0;
    for (int64_t c = n.FirstChild(); c >= 0 && static_cast<size_t>(c) < count && ++len <= count;
         c = nodes[c].NextSibling())
      folders += isFolder(nodes[c]) ? 1 : 0;
    if (folders > most) {
      most = folders;
      head = n.FirstChild();
    }
  }
  ASSERT_GE(most, 2u);
  ASSERT_GE(head, 0);
  int64_t last = head;
  while (nodes[last].NextSibling() >= 0) last = nodes[last].NextSibling();
  const struct {
    const char* what;
    std::function<void(std::vector<NodeRecord>&)> link;
  } kCases[] = {
      {"every folder's children are one chain",
       [&](auto& n) {
         for (NodeRecord& r : n)
           if (isFolder(r)) r.SetFirstChild(head);
       }},
      {"a chain that loops back to its head", [&](auto& n) { n[last].SetNextSibling(head); }},
      {"every folder is its own first child",
       [&](auto& n) {
         for (size_t i = 0; i < n.size(); ++i)
           if (isFolder(n[i])) n[i].SetFirstChild(static_cast<int64_t>(i));
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<NodeRecord> linked = nodes;
    c.link(linked);
    std::vector<uint8_t> bytes = good;
    for (size_t i = 0; i < count; ++i) linked[i].Write(&bytes[first + i * NodeRecord::kSize]);
    const std::string bad = guitest::SandboxDir() + "/linked.PSTSNP";
    ASSERT_TRUE(pstbuild::WriteFile(bad, bytes));
    boxes.Clear();
    Load(bad);
    EXPECT_EQ(LastBox(), kLoaded);
    // The store's item and each record at most once.
    EXPECT_LE(TreeItems().size(), count + 1);
    const std::vector<std::string> log = LogLines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find("links to records already in the tree were cut") != std::string::npos;
    })) << ::testing::PrintToString(log);
  }
  boxes.Clear();
  Load(snap);
  EXPECT_EQ(LastBox(), kLoaded);
  EXPECT_EQ(TreeView(), tree);
}

TEST_F(SnapshotOfACopy, TheStoredSpillPathIsNeverWritten) {
  // A snapshot that names another file as its spill file, here one with the user's data
  // and one in a folder that does not exist.
  const std::string victim = guitest::SandboxDir() + "/notes.txt";
  ASSERT_TRUE(pstbuild::WriteFile(victim, {'k', 'e', 'e', 'p'}));
  for (const std::string& named : {victim, guitest::SandboxDir() + "/gone/stdTmp.txt"}) {
    SCOPED_TRACE(named);
    std::vector<uint8_t> bytes = pstbuild::ReadFile(snap);
    const size_t at = 4 + le::Get32(bytes.data()) + 24 + 8;
    const uint32_t old = le::Get32(&bytes[at]);
    bytes.erase(bytes.begin() + at + 4, bytes.begin() + at + 4 + old);
    bytes.insert(bytes.begin() + at + 4, named.begin(), named.end());
    le::Put32(&bytes[at], static_cast<uint32_t>(named.size()));
    const std::string edited = guitest::SandboxDir() + "/edited.PSTSNP";
    ASSERT_TRUE(pstbuild::WriteFile(edited, bytes));
    boxes.Clear();
    Load(edited);
    EXPECT_EQ(LastBox(), kLoaded);
    EXPECT_EQ(TreeView(), tree);
    EXPECT_EQ(frame->m_pReader->SpillFile().GetFilePath(), theApp.GetWorkFolderPath() + "stdTmp.txt");
  }
  EXPECT_EQ(pstbuild::ReadFile(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(Exists(guitest::SandboxDir() + "/gone"));
}

TEST_F(SnapshotOfACopy, SaveNeverOverwritesThePstFileOrTheSpillFile) {
  const std::vector<uint8_t> pst = pstbuild::ReadFile(copy);
  const std::string spill = frame->m_pReader->SpillFile().GetFilePath().ToUtf8();
  const std::vector<uint8_t> spilled = pstbuild::ReadFile(spill);
  for (const std::string& target : {copy, spill}) {
    SCOPED_TRACE(target);
    boxes.Clear();
    Save(target);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Failed to save snapshot for PST recovery process."});
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
  }
  EXPECT_EQ(pstbuild::ReadFile(copy), pst);
  EXPECT_EQ(pstbuild::ReadFile(spill), spilled);
}

TEST_F(SnapshotOfACopy, SaveAddsTheExtensionAndACancelledDialogSaysSo) {
  Save(guitest::SandboxDir() + "/plain");
  EXPECT_EQ(LastBox(), kSaved);
  EXPECT_TRUE(Exists(guitest::SandboxDir() + "/plain.PSTSNP"));

  boxes.Clear();
  shell.nextPath = CString();
  frame->OnCommand(ID_SNAPSHOT_SAVE);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select valid file path to save pst recovery snapshot."});
  EXPECT_EQ(theApp.IsProcessRunning(), 0);

  // A cancelled load changes nothing.
  boxes.Clear();
  frame->OnCommand(ID_SNAPSHOT_LOAD);
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(TreeView(), tree);
}

TEST_F(Snapshots, SaveWithNothingRecoveredIsRefused) {
  Save(guitest::SandboxDir() + "/nothing.PSTSNP");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select PST file to recover data."});
  EXPECT_FALSE(Exists(guitest::SandboxDir() + "/nothing.PSTSNP"));
  EXPECT_TRUE(shell.pathRequests.empty());
}

}  // namespace
