// Recovery from the window, driven as a user drives it: Open, the settings dialog filled
// in and accepted, the run on its worker, folder clicks, Stop and close. The tree and the
// lists are compared with what pst-probe prints for the same file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/choice.h>
#include <wx/checkbox.h>
#include <wx/treectrl.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/text.h"
#include "reader/probe_run.h"
#include "reader/pst_class.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/window_fixture.h"

namespace {

const char* const kCompleted =
    "Scanning process completed for selected pst file, click on folder to see recovered email items.";
const char* const kStopped =
    "Scanning process stopped for selected pst file, click on folder to see the email items recovered before the stop.";
const char* const kAborted =
    "Scanning process aborted for selected pst file, select another recovery mode or change the PST file type.";
const char* const kDeepCompleted = "Scanning process completed for selected PST file.";
const char* const kDeepStopped = "Scanning process stopped for selected PST file.";

std::vector<std::string> SampleNames() {
  std::vector<std::string> out;
  if (DIR* d = opendir(testpaths::SharedPstDir().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".pst") == 0 || n.compare(n.size() - 4, 4, ".ost") == 0))
        out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using guitest::Cell;

using guitest::RunChoice;

class Recovery : public guitest::MainWindowTest {
 protected:
  int Depth(wxTreeItemId item) const {
    int depth = 0;
    CXHtmlTree* tree = frame->GetFolderTree();
    for (wxTreeItemId p = tree->GetItemParent(item); p.IsOk() && p != tree->GetRootItem(); p = tree->GetItemParent(p))
      ++depth;
    return depth;
  }
  // The tree as pst-probe tree prints it: NAME [messages], two spaces per level.
  std::string TreeText() const {
    std::string out;
    CXHtmlTree* tree = frame->GetFolderTree();
    for (const wxTreeItemId& item : TreeItems()) {
      long long count = 0;
      if (frame->m_pReader) {
        auto it = frame->m_pReader->TreeItemCounts().find(item.GetID());
        if (it != frame->m_pReader->TreeItemCounts().end()) count = it->second;
      }
      EXPECT_EQ(tree->GetItemBold(item) != 0, count > 0) << tree->GetItemText(item);
      out += std::string(2 * Depth(item), ' ') + std::string(tree->GetItemText(item).utf8_str()) + " [" +
             std::to_string(count) + "]\n";
    }
    return out;
  }
  // Clicks the folder's label and waits for its listing.
  void ClickFolder(const wxTreeItemId& item) {
    frame->HandleMessage(WM_TREE_FOLDER_CLICKED, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(item.GetID()));
    ASSERT_TRUE(WaitIdle());
  }
};

using guitest::ProbeListWithoutClass;

class StandardRun : public Recovery, public ::testing::WithParamInterface<std::string> {};

TEST_P(StandardRun, FillsTheTreeAndListsEachFolderAsTheProbeDoes) {
  const std::string path = testpaths::SharedPstDir() + "/" + GetParam();
  const RunResult tree = RunProbe("tree '" + path + "'");
  Open(path);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  const std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], path + " File is selected for recovery....");
  EXPECT_EQ(log[1].rfind("Dovrane PST file Recovery process starts.  ", 0), 0u);
  EXPECT_EQ(log[2], "PST file recovery starts in Standard mode.");
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
  if (tree.status != 0) {
    // The probe could not read it either: the run aborts and the tree stays empty.
    EXPECT_EQ(LastBox().rfind(kAborted, 0), 0u) << LastBox();
    EXPECT_EQ(log.back(), kAborted);
    EXPECT_TRUE(frame->GetFolderTree()->IsEmpty());
    EXPECT_EQ(frame->m_pReader.get(), nullptr);
    return;
  }
  EXPECT_EQ(LastBox(), kCompleted);
  EXPECT_EQ(log.back(), kCompleted);
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "Click on folder to see recovered emails.");
  EXPECT_EQ(TreeText(), tree.out);
  EXPECT_EQ(tree.fileCheck, "file: readable");

  // Every folder's listing, in tree order, as pst-probe list prints it.
  const RunResult list = RunProbe("list '" + path + "'");
  ASSERT_EQ(list.status, 0) << list.err;
  std::string listed;
  std::vector<std::string> names;
  CXHtmlTree* folders = frame->GetFolderTree();
  for (const wxTreeItemId& item : TreeItems()) {
    const int depth = Depth(item);
    names.resize(static_cast<size_t>(depth));
    names.push_back(std::string(folders->GetItemText(item).utf8_str()));
    std::string joined;
    for (size_t i = 1; i < names.size(); ++i) joined += (i > 1 ? "/" : "") + names[i];
    listed += "# " + joined + "\n";
    ClickFolder(item);
    listed += GridRowsText();
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
  }
  EXPECT_EQ(listed, ProbeListWithoutClass(list.out));
  EXPECT_EQ(list.fileCheck, "file: readable");
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Samples, StandardRun, ::testing::ValuesIn(SampleNames()), TestName);

TEST_F(Recovery, AListingShowsItsRowsStatusAndLogLines) {
  const std::string path = testpaths::SharedPstDir() + "/pst-extractor__enron.pst";
  Open(path);
  ASSERT_TRUE(WaitIdle());
  CXHtmlTree* tree = frame->GetFolderTree();
  wxTreeItemId personal, top;
  for (const wxTreeItemId& item : TreeItems()) {
    if (tree->GetItemText(item) == "Personal") personal = item;
    if (tree->GetItemText(item) == "Top of Personal Folders") top = item;
  }
  ASSERT_TRUE(personal.IsOk());
  EXPECT_EQ(tree->GetItemImage(personal), 10);
  ClickFolder(personal);
  EXPECT_EQ(frame->GetMessageGrid()->GetRowCount(), 47);
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "Personal [47]");
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(log[log.size() - 2], "Please wait while Personal folder is scanning....");
  EXPECT_EQ(log.back(), "Click on emails items to see preview.");
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  for (int id = 0; id < grid->GetRowCount(); ++id)
    EXPECT_EQ(grid->GetRowById(id)->cells[kColSerial], CString(std::to_string(id + 1)));

  // A folder with subfolders only lists nothing and says so.
  ClickFolder(top);
  EXPECT_EQ(grid->GetRowCount(), 0);
  EXPECT_EQ(LogLines().back(), "Select another folder to recover items.");
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "");
}

TEST_F(Recovery, TheShowingRunKeepsItsSettingsWhateverLaterDialogsDo) {
  const std::string path = testpaths::SharedPstDir() + "/pst-extractor__enron.pst";
  Open(path);
  ASSERT_TRUE(WaitIdle());
  wxTreeItemId personal;
  for (const wxTreeItemId& item : TreeItems())
    if (frame->GetFolderTree()->GetItemText(item) == "Personal") personal = item;
  ASSERT_TRUE(personal.IsOk());

  // A second Open whose dialog says Deep with Deflect: OK passes, the Open refuses.
  shell.onModal = [&](wxDialog& d) {
    auto* dialog = dynamic_cast<CDovraneFileSettingDlg*>(&d);
    shell.pathQueue.push_back(CString(path));
    dialog->OnBrowsePstFile();
    dialog->m_cmbRecoveryMode->SetSelection(2);
    dialog->m_cmbEncryption->SetSelection(3);
    dialog->OnClickedOk();
    return dialog->GetReturnCode();
  };
  boxes.Clear();
  frame->OnCommand(ID_RECOVERY_OPEN);
  EXPECT_EQ(LastBox(), "Deep mode does not work in Deflect Encryption, please select another encryption option.");
  EXPECT_EQ(theApp.m_nRecoveryMode, RECOVERY_MODE_DEEP);
  // The tree still shows the Standard run, and its folders still list.
  ClickFolder(personal);
  EXPECT_EQ(frame->GetMessageGrid()->GetRowCount(), 47);
}

TEST_F(Recovery, AdvancedAndDeepRunsOnDamagedCopiesShowLostAndFound) {
  const struct {
    const char* sample;
    int typeIndex;  // the header is gone: the type and encoding are chosen by hand
    const char* probeType;
  } kCases[] = {
      {"pst-extractor__enron.pst", 1, "unicode"},
      {"aspose-java__Outlook.pst", 1, "unicode"},
      {"pst2john__97_outlook_pass12345.pst", 0, "ansi"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sample);
    std::vector<uint8_t> image = pstbuild::ReadFile(testpaths::SharedPstDir() + "/" + c.sample);
    ASSERT_FALSE(image.empty());
    pstbuild::ZeroHeader(image);
    const std::string copy = guitest::SandboxDir() + "/header_zeroed_" + c.sample;
    ASSERT_TRUE(pstbuild::WriteFile(copy, image));
    const std::string options = std::string(" --type ") + c.probeType + " --encryption compressible";

    // Standard needs the header.
    boxes.Clear();
    Open(copy, {RECOVERY_MODE_STANDARD, c.typeIndex, 0});
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LastBox().rfind(kAborted, 0), 0u) << LastBox();
    EXPECT_TRUE(frame->GetFolderTree()->IsEmpty());

    boxes.Clear();
    Open(copy, {RECOVERY_MODE_ADVANCED, c.typeIndex, 0});
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LastBox(), kCompleted);
    const RunResult advanced = RunProbe("tree '" + copy + "' --mode advanced" + options);
    ASSERT_EQ(advanced.status, 0) << advanced.err;
    const std::string shown = TreeText();
    EXPECT_EQ(shown, advanced.out);
    EXPECT_NE(shown.find("  Lost & Found ["), std::string::npos);
    // "Lost & Found" and the root start checked.
    CXHtmlTree* tree = frame->GetFolderTree();
    const std::vector<wxTreeItemId> items = TreeItems();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(tree->GetItemText(items[1]), "Lost & Found");

    boxes.Clear();
    Open(copy, {RECOVERY_MODE_DEEP, c.typeIndex, 0});
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LastBox(), kDeepCompleted);
    const RunResult deep = RunProbe("tree '" + copy + "' --mode deep" + options);
    ASSERT_EQ(deep.status, 0) << deep.err;
    const long long rows = frame->GetMessageGrid()->GetRowCount();
    ASSERT_GT(rows, 0);
    EXPECT_EQ(deep.out, copy + " [0]\n  Lost & Found [" + std::to_string(rows) + "]\n");
    const std::vector<wxTreeItemId> deepItems = TreeItems();
    ASSERT_EQ(deepItems.size(), 2u);
    EXPECT_EQ(std::string(tree->GetItemText(deepItems[1]).utf8_str()), "Lost & Found[" + std::to_string(rows) + "]");
    EXPECT_TRUE(tree->GetItemBold(deepItems[1]));
    EXPECT_TRUE(tree->IsExpanded(deepItems[0])) << "Lost & Found is out of sight";
    EXPECT_EQ(frame->GetCaptionBar()->GetText(), "Total email items found: [" + std::to_string(rows) + "]");
    // A folder click lists nothing in Deep mode: the rows stay the run's.
    ClickFolder(deepItems[1]);
    EXPECT_EQ(frame->GetMessageGrid()->GetRowCount(), rows);
  }
}

// Stop ends a run of each mode, during its scan or while its tree fills: the run closes as
// stopped, its worker ends (within a bound that holds on a busy machine: how fast is a
// benchmark's question), and a new Open right after works.
TEST_F(Recovery, StopEndsEachModeAndOpenWorksRightAfter) {
  const std::string largest = testpaths::LargestSharedSample();
  // Deep mode refuses the deflate encoding of the 4 KB-page samples: its largest file is
  // the biggest 512-byte-page one.
  const std::string largestDeep = testpaths::SharedPstDir() + "/pst-extractor__enron.pst";
  const std::string small = testpaths::SharedPstDir() + "/pstsdk__sample1.pst";
  const struct {
    int mode;
    bool duringTree;  // stop at the first folder the tree shows, else before the scan
    const char* closing;
  } kCases[] = {
      {RECOVERY_MODE_STANDARD, false, kStopped}, {RECOVERY_MODE_STANDARD, true, kStopped},
      {RECOVERY_MODE_ADVANCED, false, kStopped}, {RECOVERY_MODE_ADVANCED, true, kStopped},
      {RECOVERY_MODE_DEEP, false, kDeepStopped},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.duringTree ? " during the tree" : " during the scan"));
    boxes.Clear();
    auto stop = [&] {
      boxes.Answer(IDYES);
      frame->OnCommand(ID_RECOVERY_STOP);
    };
    CXHtmlTree* tree = frame->GetFolderTree();
    bool once = false;
    auto onExpand = [&](wxTreeEvent& event) {
      event.Skip();
      if (!once && c.duringTree) {
        once = true;
        stop();
      }
    };
    tree->Bind(wxEVT_TREE_ITEM_EXPANDED, onExpand);
    Open(c.mode == RECOVERY_MODE_DEEP ? largestDeep : largest, {c.mode, -1, -1});
    ASSERT_TRUE(frame->IsWorkerRunning());
    if (!c.duringTree) stop();
    ASSERT_TRUE(WaitIdle()) << "the run went on after Stop";
    tree->Unbind(wxEVT_TREE_ITEM_EXPANDED, onExpand);
    EXPECT_EQ(LastBox(), c.closing);
    EXPECT_EQ(LogLines().back(), c.closing);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
    if (c.duringTree) {
      EXPECT_TRUE(once);
      EXPECT_FALSE(tree->IsEmpty()) << "the folders found before the stop stay";
    }

    // A second Open right after works.
    boxes.Clear();
    Open(small);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LastBox(), kCompleted);
    EXPECT_FALSE(tree->IsEmpty());
  }
}

TEST_F(Recovery, WhileARunGoesOnCloseOpenAndFolderClicksAreRefused) {
  const std::string path = testpaths::SharedPstDir() + "/pst-extractor__enron.pst";
  Open(path);
  ASSERT_TRUE(WaitIdle());
  const wxTreeItemId first = TreeItems().at(1);
  ClickFolder(first);

  Open(testpaths::LargestSharedSample());
  ASSERT_TRUE(frame->IsWorkerRunning());
  boxes.Clear();
  EXPECT_FALSE(frame->Close());
  EXPECT_TRUE(shell.exits.empty());
  frame->OnCommand(ID_RECOVERY_OPEN);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Please stop the running process to close the application.",
                                                     "Please stop the running process to continue the process."}));
  // Stopped but not yet ended: the worker still uses the reader, so Open still refuses.
  theApp.SetProcessRunning(0);
  if (frame->IsWorkerRunning()) {
    boxes.Clear();
    frame->OnCommand(ID_RECOVERY_OPEN);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please stop the running process to continue the process."});
  }
  ASSERT_TRUE(WaitIdle());
}

// Not a check: writes a picture of the window after a Standard run and a folder click
// when PELLITON_SCREENSHOT names the file.
// A run that cannot make its work folder says why in the log, before the abort line.
TEST_F(Recovery, AWorkFolderThatCannotBeMadeIsLoggedWithTheSystemsReason) {
  // A file where the work folder goes: the folder cannot be made.
  const std::string work = CPellitonApp::GetUserTempPath().ToUtf8() + "/" + CString(kWorkFolderName).ToUtf8();
  theApp.ClearWorkFolder();
  std::ofstream(work) << "in the way";
  OpenAndWait(testpaths::SharedPstDir() + "/pstsdk__sample1.pst");
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "The work folder could not be made in the temporary folder: File exists.");
  EXPECT_EQ(lines.back().rfind("Scanning process aborted", 0), 0u) << lines.back();
  unlink(work.c_str());
}

// Files a run refuses: the settings dialog's detection and the run's end keep their texts
// and add why, and the log says why before the closing line.
TEST_F(Recovery, EveryRefusedFileIsToldWhyInTheBoxTheUserSees) {
  const std::string notPst =
      "The selected file is not a PST file: it does not start with a PST file header, select a PST or OST file.";
  const std::string unopened = "The PST file could not be opened: Is a directory.";
  const std::string noInfo = "Unable to get file information. Please select it manually.";
  const std::string inUse = "File is already in use, please select another file to recover.";
  const std::string text = guitest::SandboxDir() + "/notes.pst";
  std::ofstream(text) << std::string(4000, 'x') << "\nnot mail at all\n";
  const std::string empty = guitest::SandboxDir() + "/empty.pst";
  std::ofstream{empty};
  const std::string folder = guitest::SandboxDir() + "/unopened.pst";
  ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);
  // Advanced and Deep read what a file holds without its header: they refuse only a file
  // they cannot open.
  const std::vector<int> standard{RECOVERY_MODE_STANDARD};
  const std::vector<int> all{RECOVERY_MODE_STANDARD, RECOVERY_MODE_ADVANCED, RECOVERY_MODE_DEEP};
  const struct {
    const char* what;
    std::string path, detection, reason;
    std::vector<int> modes;
  } kCases[] = {
      {"a text file", text, noInfo, notPst, standard},
      {"an empty file", empty, noInfo, notPst, standard},
      {"a file the system does not open", folder, inUse, unopened, all},
  };
  for (const auto& c : kCases) {
    for (const int mode : c.modes) {
      SCOPED_TRACE(std::string(c.what) + " in mode " + std::to_string(mode));
      boxes.Clear();
      OpenAndWait(c.path, {mode, 1, 0});
      EXPECT_EQ(boxes.Texts(),
                (std::vector<std::string>{c.detection + "\n\n" + c.reason,
                                          "Make sure that file details you select are correct, this setting helps in "
                                          "file recovery process.",
                                          std::string(kAborted) + "\n\n" + c.reason}));
      const std::vector<std::string> log = LogLines();
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[log.size() - 2], c.reason);
      EXPECT_EQ(log.back(), kAborted);
      EXPECT_TRUE(frame->GetFolderTree()->IsEmpty());
      EXPECT_EQ(theApp.IsProcessRunning(), 0);
    }
  }
}

TEST_F(Recovery, Screenshot) {
  const char* out = std::getenv("PELLITON_SCREENSHOT");
  if (!out) GTEST_SKIP() << "PELLITON_SCREENSHOT not set";
  // The window keeps the size the program gives it: the whole screen here.
  Open(testpaths::SharedPstDir() + "/pst-extractor__enron.pst");
  ASSERT_TRUE(WaitIdle());
  for (const wxTreeItemId& item : TreeItems())
    if (frame->GetFolderTree()->GetItemText(item) == "Personal") {
      frame->GetFolderTree()->SelectItem(item);
      ClickFolder(item);
    }
  frame->GetMessageGrid()->ClickColumnHeader(kColDateTime);
  guitest::Pump(800);
  ASSERT_EQ(guitest::SaveScreen(out), "");
}

}  // namespace
