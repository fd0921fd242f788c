// The settings dialog and the PST-file search: Auto Detect on every shared sample, the
// checks and refusals, settings that only OK hands on, and the folder walk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>
#include <set>

#include "app/dialogs/search_pst_dlg.h"
#include "app/dialogs/settings_dlg.h"
#include "app/text.h"
#include "probe_common.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"

using guitest::BoxRecorder;
using guitest::ShellRecorder;

namespace {

// The box the dialog shows both for a path that names no file and for OK with an empty path, so
// several cases below compare against it.
const char* const kInvalidPst = "Please select valid PST file path to continue the recovery process.";

// The shared samples with a .pst or .ost name, as full paths; an unreadable folder gives an empty
// list, which the Auto Detect test's count check then fails.
std::vector<std::string> SamplePaths() {
  std::vector<std::string> out;
  const std::string dir = testpaths::SharedPstDir();
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // The suffix test is case-sensitive, and a name must be longer than its four-character
      // suffix, so a bare ".pst" is skipped.
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".pst") == 0 || n.compare(n.size() - 4, 4, ".ost") == 0))
        out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  // readdir returns entries in no set order; sorting keeps the samples, and their traces, in the
  // same order on every run.
  std::sort(out.begin(), out.end());
  return out;
}

// mkdir's result is not checked, so a folder left by an earlier test is reused; the path is
// returned so a call can start a longer path, as in MakeDir(dir + "/archive.pst.d") + "/mail.dat".
std::string MakeDir(const std::string& path) {
  mkdir(path.c_str(), 0700);
  return path;
}

// Each test gets a fresh dialog with no parent. boxes records every message box. shell hands the
// file and folder pickers the path set in nextPath and records what they were asked.
class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override { dialog = new CDovraneFileSettingDlg(nullptr); }
  // Destroy is wx's way to dispose of a top-level window, used here instead of delete.
  void TearDown() override { dialog->Destroy(); }
  BoxRecorder boxes;
  ShellRecorder shell;
  CDovraneFileSettingDlg* dialog = nullptr;
};

TEST_F(SettingsDialog, StartsFromTheDefaults) {
  EXPECT_EQ(dialog->GetTitle(), "Select Corrupted PST file");
  EXPECT_EQ(dialog->m_cmbRecoveryMode->GetStringSelection(), "Standard Mode");
  EXPECT_EQ(dialog->m_cmbPstType->GetStringSelection(), "32-bit-version[ANSI]");
  EXPECT_EQ(dialog->m_cmbEncryption->GetStringSelection(), "Compressible Encryption");
  EXPECT_EQ(dialog->m_cmbEncryption->GetString(2), "No Encryption");
  EXPECT_EQ(dialog->m_cmbEncryption->GetString(3), "Deflect Encryption");
  EXPECT_TRUE(dialog->m_chkAutoDetect->GetValue());
  EXPECT_TRUE(dialog->m_chkNonEnglish->GetValue());
  EXPECT_FALSE(dialog->m_chkAlignment->GetValue());
  EXPECT_TRUE(dialog->m_editPstPath->GetValue().empty());
  EXPECT_EQ(FromWx(dialog->m_editTempPath->GetValue()), CPellitonApp::GetUserTempPath());
  EXPECT_EQ(dialog->m_btnSearchPst->GetToolTipText(), "Search file(s)...");
  // The tooltip is read only after OnHelpMode has run, since the test expects that call to give it
  // the mode descriptions.
  dialog->OnHelpMode();
  EXPECT_EQ(dialog->m_btnHelpMode->GetToolTipText(),
            "Standard Recovery Mode(Fastest mode), Advanced Mode(Handle moderate corruption), Deep Mode(Handle "
            "severely corrupt pst files)");
}

TEST_F(SettingsDialog, AutoDetectSelectsTheFormatAndEncodingOfEverySample) {
  const std::vector<std::string> samples = SamplePaths();
  // A floor on the sample count, so a wrong or empty shared folder cannot make the loop below pass
  // without checking anything.
  ASSERT_GE(samples.size(), 40u);
  for (const std::string& path : samples) {
    SCOPED_TRACE(path);
    // probe::Detect reads each file on its own and gives the format and encryption the dialog's
    // choices must show.
    const probe::Detection expected = probe::Detect(path);
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    // Cleared for each sample, so a box is blamed on the file that caused it.
    boxes.Clear();
    // The path goes through the picker stub, so OnBrowsePstFile takes the same route as a file the
    // user chose.
    shell.nextPath = CString(path);
    dialog->OnBrowsePstFile();
    EXPECT_EQ(FromWx(dialog->m_editPstPath->GetValue()), CString(path));
    EXPECT_TRUE(boxes.Texts().empty());
    EXPECT_EQ(dialog->m_bDetectFailed, 0);
    EXPECT_TRUE(dialog->m_chkAutoDetect->GetValue());
    // The type choice's index is 1 for Unicode and 0 for ANSI, and GetSettings must agree with it
    // below.
    EXPECT_EQ(dialog->m_cmbPstType->GetSelection(), expected.version == PST_VERSION_UNICODE ? 1 : 0);
    EXPECT_EQ(dialog->m_cmbEncryption->GetSelection(), IndexOfEncryption(expected.encryption));
    EXPECT_EQ(dialog->GetSettings().nPstType,
              expected.version == PST_VERSION_UNICODE ? PST_TYPE_UNICODE : PST_TYPE_ANSI);
    EXPECT_EQ(dialog->GetSettings().nEncryption, expected.encryption);
  }
}

TEST_F(SettingsDialog, DetectionFailuresSayWhyAndUncheckAutoDetect) {
  const std::string dir = guitest::SandboxDir();
  const std::string notPst = dir + "/mail.pst";
  // A file of 600 'x' bytes: it has a .pst name but does not start with a PST header.
  std::ofstream(notPst) << std::string(600, 'x');
  // The folder's name holds ".pst" while the file itself ends in .dat.
  const std::string folderPst = MakeDir(dir + "/archive.pst.d") + "/mail.dat";
  std::ofstream(folderPst) << "x";
  // A folder named like a PST file; opening it for reading fails with "Is a directory".
  const std::string unreadable = MakeDir(dir + "/folder.pst");
  // Each box: the program's text, then why.
  const std::string notPstBox =
      "Unable to get file information. Please select it manually.\n\nThe selected file is not a PST file: it does "
      "not start with a PST file header, select a PST or OST file.";
  const struct {
    std::string path;
    std::string message;
  } kCases[] = {
      {notPst, notPstBox},
      {dir + "/missing.pst", kInvalidPst},
      {dir + "/archive.pst.d/none.dat", kInvalidPst},
      // ".pst" inside a folder name passes the path test; the header then fails.
      {folderPst, notPstBox},
      // A file the system will not open for reading.
      {unreadable,
       "File is already in use, please select another file to recover.\n\nThe PST file could not be opened: Is a "
       "directory."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    boxes.Clear();
    shell.nextPath = CString(c.path);
    // What the dialog shows behind the box, while the box is up.
    std::vector<bool> tickedUnderBox;
    // While the browse runs, each box first records the Auto Detect tick behind it and then goes
    // on to the earlier handler, so boxes still records the text. The lambda reads recorder only
    // when a box is shown, and by then it holds the handler returned here.
    const MessageBoxHandler recorder = plat::SetMessageBoxHandler([&](const MessageBoxRequest& request) {
      tickedUnderBox.push_back(dialog->m_chkAutoDetect->GetValue());
      return recorder(request);
    });
    dialog->OnBrowsePstFile();
    // Restored before the next case, so later boxes do not read the dialog.
    plat::SetMessageBoxHandler(recorder);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
    // Exactly one box per failure, and the tick was already cleared when that box came up.
    EXPECT_EQ(tickedUnderBox, std::vector<bool>{false}) << "Auto Detect stayed ticked under its failure box";
    EXPECT_EQ(dialog->m_bDetectFailed, 1);
    EXPECT_FALSE(dialog->m_chkAutoDetect->GetValue());
  }
  // A click on the box runs a detection whichever way it turns, and leaves the box alone.
  boxes.Clear();
  // The path is still the unreadable folder from the last case, so this detection fails again with
  // one box. This time the tick the user just set stays on.
  dialog->m_chkAutoDetect->SetValue(true);
  dialog->OnAutoDetect();
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_TRUE(dialog->m_chkAutoDetect->GetValue());
}

TEST_F(SettingsDialog, OnlyAnAcceptedOkHandsTheSettingsOn) {
  const std::string sample = testpaths::SharedPstDir() + "/pst2john__2003_high-encryption_quickquick.pst";
  RecoverySettings before;
  before.strPstFilePath = "/earlier/run.pst";
  before.strTempPath = "/earlier";
  before.nRecoveryMode = RECOVERY_MODE_ADVANCED;
  before.nPstType = PST_TYPE_ANSI;
  before.nEncryption = ENCRYPTION_NONE;
  // ToApp writes the settings of an "earlier run" into theApp; the checks below show that nothing
  // before an accepted OK overwrites them.
  before.ToApp();

  shell.nextPath = CString(sample);
  dialog->OnBrowsePstFile();  // Unicode, high
  // Index 2 is Deep mode; together with the detected high encryption it makes OK refuse.
  dialog->m_cmbRecoveryMode->SetSelection(2);
  boxes.Clear();
  dialog->OnClickedOk();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Deep mode recovery does not support high encryption type, please "
                                                    "select another encryption type to continue the process."});
  // A refused OK leaves the dialog open; only the Cancel below ends it.
  EXPECT_FALSE(dialog->HasEnded());
  dialog->OnClickedCancel();
  EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
  // Neither the detection nor the refused OK changed the settings of the earlier run.
  EXPECT_EQ(theApp.m_strPstFilePath, before.strPstFilePath);
  EXPECT_EQ(theApp.m_nRecoveryMode, RECOVERY_MODE_ADVANCED);
  EXPECT_EQ(theApp.m_nPstType, PST_TYPE_ANSI);
  EXPECT_EQ(theApp.m_nEncryption, ENCRYPTION_NONE);

  CDovraneFileSettingDlg again(nullptr);
  shell.nextPath = CString(sample);
  again.OnBrowsePstFile();
  again.m_chkAlignment->SetValue(true);
  again.m_chkNonEnglish->SetValue(false);
  // With Auto Detect unticked, OK shows the caution box below but still ends with wxID_OK and
  // hands the settings on.
  again.m_chkAutoDetect->SetValue(false);
  boxes.Clear();
  again.OnClickedOk();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Make sure that file details you select are correct, this setting "
                                                    "helps in file recovery process."});
  EXPECT_EQ(again.GetReturnCode(), wxID_OK);
  EXPECT_EQ(theApp.m_strPstFilePath, CString(sample));
  EXPECT_EQ(theApp.m_strTempPath, CPellitonApp::GetUserTempPath());
  // The mode was never changed in this dialog, so the default Standard mode is handed on, not the
  // earlier run's Advanced.
  EXPECT_EQ(theApp.m_nRecoveryMode, RECOVERY_MODE_STANDARD);
  EXPECT_EQ(theApp.m_nPstType, PST_TYPE_UNICODE);
  EXPECT_EQ(theApp.m_nEncryption, ENCRYPTION_HIGH);
  EXPECT_EQ(theApp.m_bHandleAlignment, 1);
  EXPECT_EQ(theApp.m_bNonEnglishChars, 0);
}

TEST_F(SettingsDialog, OkChecksThePathsFirst) {
  boxes.Clear();
  // With no PST path, OK stops at the path check before it looks at the temporary folder.
  dialog->OnClickedOk();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kInvalidPst});
  const std::string sample = testpaths::SharedPstDir() + "/pstsdk__sample1.pst";
  shell.nextPath = CString(sample);
  dialog->OnBrowsePstFile();
  // A temporary folder that does not exist, with a valid PST path chosen.
  dialog->m_editTempPath->SetValue(wxString::FromUTF8(guitest::SandboxDir() + "/gone"));
  boxes.Clear();
  dialog->OnClickedOk();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select valid temporary folder path to create temporary "
                                                    "files during recovery process."});
  EXPECT_FALSE(dialog->HasEnded());

  // A folder nobody may write in (not even root: the kernel's own) is refused with the
  // system's reason.
  dialog->m_editTempPath->SetValue("/proc");
  boxes.Clear();
  dialog->OnClickedOk();
  ASSERT_EQ(boxes.Texts().size(), 1u);
  // rfind with position 0 tests whether the text starts with the prefix.
  EXPECT_EQ(boxes.Texts()[0].rfind("The temporary folder cannot be written (", 0), 0u) << boxes.Texts()[0];
  // The box must be longer than its text with an empty reason, so the parentheses hold the
  // system's message.
  EXPECT_GT(boxes.Texts()[0].size(), std::string("The temporary folder cannot be written (), please select another "
                                                 "temporary folder.")
                                         .size())
      << "the reason is given";
  EXPECT_FALSE(dialog->HasEnded());
  // A writable one is accepted and keeps nothing of the check behind.
  const std::string writable = MakeDir(guitest::SandboxDir() + "/writable");
  dialog->m_editTempPath->SetValue(wxString::FromUTF8(writable));
  boxes.Clear();
  dialog->OnClickedOk();
  EXPECT_TRUE(dialog->HasEnded());
  // rmdir succeeds only on an empty folder, so any file the write check made must have been
  // removed.
  EXPECT_EQ(rmdir(writable.c_str()), 0) << "the folder is left empty";
}

TEST_F(SettingsDialog, TemporaryFolderComesFromTheFolderPicker) {
  const std::string chosen = MakeDir(guitest::SandboxDir() + "/work here");
  // The picker returns the folder padded with spaces; the field must receive it trimmed and
  // unchanged otherwise.
  shell.nextPath = CString("  " + chosen + "  ");
  dialog->OnBrowseTempFolder();
  EXPECT_EQ(std::string(dialog->m_editTempPath->GetValue().utf8_str()), chosen) << "trimmed, no slash added";
  EXPECT_EQ(shell.pathRequests.back().title, CString("Select location to select PST file(s)."));
  boxes.Clear();
  // An empty path stands for a picker closed without a choice: a box is shown and the field keeps
  // its earlier folder.
  shell.nextPath = CString();
  dialog->OnBrowseTempFolder();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select valid folder path."});
  EXPECT_EQ(std::string(dialog->m_editTempPath->GetValue().utf8_str()), chosen);
}

TEST_F(SettingsDialog, ReturnAndEscapeDoNothing) {
  for (int key : {WXK_RETURN, WXK_NUMPAD_ENTER, WXK_ESCAPE}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(CDovraneDialog::SwallowsKey(key));
    // Each key is sent as a char-hook event through the dialog's own event handling, the way a key
    // press reaches it.
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.SetEventObject(dialog);
    dialog->ProcessWindowEvent(event);
    EXPECT_FALSE(dialog->HasEnded());
  }
  // Keys other than Return, Enter and Escape are not swallowed, so typing and Tab navigation still
  // work.
  EXPECT_FALSE(CDovraneDialog::SwallowsKey('A'));
  EXPECT_FALSE(CDovraneDialog::SwallowsKey(WXK_TAB));
}

TEST_F(SettingsDialog, SearchHandsItsChoiceBack) {
  const std::string sample = testpaths::SharedPstDir() + "/pstsdk__sample2.pst";
  // Stands in for the modal search dialog: it lists one file, selects it, presses OK and returns
  // the dialog's code, as ShowModal would.
  shell.onModal = [&](wxDialog& d) {
    auto* search = dynamic_cast<CDovraneSearchPSTFileDlg*>(&d);
    EXPECT_NE(search, nullptr);
    search->m_listFiles->InsertItem(0, wxString::FromUTF8(sample));
    search->m_listFiles->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    search->OnClickedOk();
    return search->GetReturnCode();
  };
  // Unticked first: a choice from the search leaves the tick as it is and, as the checks below
  // expect, leaves the type at ANSI.
  dialog->m_chkAutoDetect->SetValue(false);
  dialog->OnSearchPstFiles();
  EXPECT_EQ(std::string(dialog->m_editPstPath->GetValue().utf8_str()), sample);
  EXPECT_EQ(dialog->m_cmbPstType->GetSelection(), 0);
  EXPECT_EQ(dialog->GetSettings().nPstType, PST_TYPE_ANSI);
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_FALSE(dialog->m_chkAutoDetect->GetValue()) << "the search path leaves the box as it was";

  // A chosen file that has gone since.
  shell.onModal = [&](wxDialog& d) {
    auto* search = dynamic_cast<CDovraneSearchPSTFileDlg*>(&d);
    // A path in the sandbox that was never created, so the search's choice no longer exists.
    search->m_listFiles->InsertItem(0, wxString::FromUTF8(guitest::SandboxDir() + "/gone.pst"));
    search->m_listFiles->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    search->OnClickedOk();
    return search->GetReturnCode();
  };
  boxes.Clear();
  dialog->OnSearchPstFiles();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select valid file path to continue the recovery process."});
}

// ---- the PST-file search ----

TEST(PstSearchWalk, FindsPstFilesWithoutFollowingLinksIntoLoops) {
  const std::string root = MakeDir(guitest::SandboxDir() + "/walk");
  MakeDir(root + "/sub");
  MakeDir(root + "/sub/deeper");
  // A folder whose name ends in .pst is entered but never listed itself; only inside.pst below it
  // matches.
  MakeDir(root + "/box.pst");
  // The extension match ignores case (B.PST and c.PsT are found). A .pst.bak file, a file named
  // just "pst" and an .ost file do not match the single "pst" extension.
  for (const char* f :
       {"/a.pst", "/sub/B.PST", "/sub/deeper/c.PsT", "/box.pst/inside.pst", "/notes.pst.bak", "/pst", "/sub/mail.ost"})
    std::ofstream(root + f) << "x";
  // Both folder links lead back to root; following either one would list everything again without
  // end.
  ASSERT_EQ(symlink("..", (root + "/sub/up").c_str()), 0);  // a loop back to root
  ASSERT_EQ(symlink(root.c_str(), (root + "/sub/deeper/again").c_str()), 0);
  // A link to a file is listed under its own path, while the dangling link named dangling.pst is
  // not found.
  ASSERT_EQ(symlink((root + "/a.pst").c_str(), (root + "/sub/link.pst").c_str()), 0);
  ASSERT_EQ(symlink((root + "/missing").c_str(), (root + "/dangling.pst").c_str()), 0);

  std::set<std::string> found;
  std::multiset<std::string> seen;
  // Each entry is reported once with whether it matches; the run flag here never stops the walk.
  SearchFolderTree(
      CString(root + "/"), {CString("pst")}, [] { return true; },
      [&](const CString& path, bool matches) {
        seen.insert(path.ToUtf8());
        if (matches) found.insert(path.ToUtf8());
      });
  EXPECT_EQ(found, (std::set<std::string>{root + "/a.pst", root + "/sub/B.PST", root + "/sub/deeper/c.PsT",
                                          root + "/box.pst/inside.pst", root + "/sub/link.pst"}));
  // No path is reported twice, which shows that neither loop was entered.
  for (const std::string& path : seen) EXPECT_EQ(seen.count(path), 1u) << path;
  EXPECT_EQ(seen.count(root + "/sub/up"), 1u) << "links are reported but not entered";
  EXPECT_EQ(seen.count(root + "/sub/up/a.pst"), 0u);

  int entries = 0;
  // The run flag turns false once two entries have been reported, so the walk must stop there.
  // This call also passes root without a trailing slash.
  SearchFolderTree(
      CString(root), {CString("pst")}, [&] { return entries < 2; }, [&](const CString&, bool) { ++entries; });
  EXPECT_EQ(entries, 2) << "the walk ends at its next test of the run flag";
}

class PstSearchDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared first, because the tests check that the flag is 0 again after a search ends.
    theApp.SetProcessRunning(0);
    dialog = new CDovraneSearchPSTFileDlg(nullptr);
    root = MakeDir(guitest::SandboxDir() + "/search");
    MakeDir(root + "/x");
    // Two matches, one in a subfolder with an upper-case name, and one file the search must skip.
    for (const char* f : {"/one.pst", "/x/Two.PST", "/x/skip.txt"}) std::ofstream(root + f) << "x";
  }
  void TearDown() override {
    // Waits up to 10 seconds for a walk that is still running, so the dialog is not destroyed
    // under it.
    ASSERT_TRUE(guitest::PumpUntil([&] { return !dialog->IsSearching(); }, 10000));
    dialog->Destroy();
  }
  // Sorted, so the comparisons do not depend on the order the walk met the files.
  std::vector<std::string> Listed() const {
    std::vector<std::string> rows;
    for (long r = 0; r < dialog->m_listFiles->GetItemCount(); ++r)
      rows.push_back(std::string(dialog->m_listFiles->GetItemText(r).utf8_str()));
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Starts a walk and pumps events until it ends; false when it is still running after 10 seconds.
  bool Search() {
    dialog->OnSearch();
    return guitest::PumpUntil([&] { return !dialog->IsSearching(); }, 10000);
  }
  BoxRecorder boxes;
  ShellRecorder shell;
  CDovraneSearchPSTFileDlg* dialog = nullptr;
  std::string root;
};

// More files than the list shows, found in no particular order: once the search has
// ended the list shows its top, the first paths in order, not wherever the last file
// found went.
TEST_F(PstSearchDialog, ResultsOpenAtTheirTop) {
  // Shown, so the list has a real size and GetCountPerPage and GetTopItem have meaning.
  dialog->Show();
  const std::string many = MakeDir(guitest::SandboxDir() + "/search-many");
  for (int i = 0; i < 60; ++i) {
    // Names whose order on disk has nothing to do with their sorted order.
    const int n = (i * 37) % 60;
    // 37 and 60 share no factor, so n takes each value from 0 to 59 once: i = 1 gives 37, i = 2
    // gives 14. The names run from mail100 to mail159.
    std::ofstream(many + "/mail" + std::to_string(100 + n) + ".pst") << "x";
  }
  dialog->m_editFolder->SetValue(wxString::FromUTF8(many));
  ASSERT_TRUE(Search());
  // Gives pending scroll and paint events time to settle before the top row is read.
  guitest::Pump(100);
  ASSERT_GT(dialog->m_listFiles->GetItemCount(), dialog->m_listFiles->GetCountPerPage())
      << "all fit: nothing to scroll";
  EXPECT_EQ(dialog->m_listFiles->GetTopItem(), 0);
  // mail100 is the first name in sorted order, so it must be the top row.
  EXPECT_EQ(std::string(dialog->m_listFiles->GetItemText(0).utf8_str()), many + "/mail100.pst");
}

TEST_F(PstSearchDialog, ListsEachFileOnceAcrossSearches) {
  EXPECT_EQ(dialog->m_listFiles->GetColumnCount(), 1);
  EXPECT_FALSE(dialog->m_btnStop->IsShown());
  dialog->m_editFolder->SetValue(wxString::FromUTF8(root));
  ASSERT_TRUE(Search());
  EXPECT_EQ(Listed(), (std::vector<std::string>{root + "/one.pst", root + "/x/Two.PST"}));
  EXPECT_EQ(dialog->m_stHint->GetLabel(), "Number of files found: 2");
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  EXPECT_TRUE(dialog->m_btnOk->IsEnabled());
  EXPECT_TRUE(dialog->m_btnSearch->IsShown());
  EXPECT_FALSE(dialog->m_progressSearch->IsShown());
  ASSERT_TRUE(Search());
  EXPECT_EQ(Listed().size(), 2u) << "a second search adds nothing";
  // IsFileNotListed returns 1 for a path not in the list and 0 for one that is.
  EXPECT_EQ(dialog->IsFileNotListed(CString(root + "/x/Three.pst")), 1);
  EXPECT_EQ(dialog->IsFileNotListed(CString(root + "/X/two.pst")), 0) << "case is ignored";

  boxes.Clear();
  dialog->OnClickedOk();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select PST file to continue the process."});
  // Whatever path sits in row 1, OK must hand that row's text back as the choice.
  dialog->m_listFiles->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  dialog->OnClickedOk();
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(dialog->GetChosenPath().ToUtf8(), std::string(dialog->m_listFiles->GetItemText(1).utf8_str()));
}

TEST_F(PstSearchDialog, RefusesWhatIsNoFolderAndStopsWhenAsked) {
  boxes.Clear();
  dialog->OnClickedOk();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please search PST file to continue the recovery process."});
  // A missing path and a file path are both refused with the same box, and no walk starts.
  for (const std::string& bad : {root + "/nothing", root + "/one.pst"}) {
    boxes.Clear();
    dialog->m_editFolder->SetValue(wxString::FromUTF8(bad));
    dialog->OnSearch();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select folder path to search the files."}) << bad;
    EXPECT_FALSE(dialog->IsSearching());
  }
  dialog->m_editFolder->SetValue(wxString::FromUTF8(root));
  dialog->OnSearch();
  // While the walk runs, Cancel is disabled and Stop takes the place of Search.
  EXPECT_FALSE(dialog->m_btnCancel->IsEnabled());
  EXPECT_TRUE(dialog->m_btnStop->IsShown());
  // The close box and Cancel do nothing while the walk runs.
  dialog->Close();
  dialog->OnClickedCancel();
  EXPECT_FALSE(dialog->HasEnded());
  boxes.Clear();
  // The stop asks for confirmation first; the recorder answers Yes for the box OnStop shows.
  boxes.Answer(IDYES);
  dialog->OnStop();
  EXPECT_EQ(boxes.Boxes().at(0).request.type, UINT(MB_YESNO | MB_ICONINFORMATION));
  // Once confirmed, the walk must end within one second.
  ASSERT_TRUE(guitest::PumpUntil([&] { return !dialog->IsSearching(); }, 1000));
  EXPECT_TRUE(dialog->m_btnCancel->IsEnabled());
  // The walk may have met one file before the stop reached it.
  EXPECT_LE(Listed().size(), 1u);
  const wxString hint = dialog->m_stHint->GetLabel();
  EXPECT_TRUE(hint == "No pst file found. Please select another path to search pst files." ||
              hint == "Number of files found: 1")
      << hint;
  dialog->OnClickedCancel();
  EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
  EXPECT_TRUE(dialog->GetChosenPath().IsEmpty());
}

}  // namespace

namespace {

TEST_F(PstSearchDialog, FindsOfflineStoresAndShowsWholePathsAndHints) {
  // A long folder name: the path column must not cut it.
  const std::string deep = MakeDir(root + "/x/" + std::string(60, 'f') + "_mail_archive_of_many_years");
  std::ofstream(deep + "/offline.OST") << "x";
  // A file named just "ost" has no extension, so only offline.OST is listed.
  std::ofstream(deep + "/ost") << "x";
  // The introduction is shown whole: every line of the wrapped text fits the hint's width
  // and all lines fit its height.
  auto expectHintFits = [&] {
    wxClientDC dc(dialog->m_stHint);
    dc.SetFont(dialog->m_stHint->GetFont());
    // The label holds its wrapping as '\n' breaks; each line is measured in the hint's own font.
    const wxArrayString lines = wxSplit(dialog->m_stHint->GetLabel(), '\n', '\0');
    const wxSize room = dialog->m_stHint->GetClientSize();
    for (const wxString& line : lines) EXPECT_LE(dc.GetTextExtent(line).x, room.x) << line;
    // The height check assumes one character height per line.
    EXPECT_LE(static_cast<int>(lines.size()) * dc.GetCharHeight(), room.y);
  };
  expectHintFits();
  wxString intro = dialog->m_stHint->GetLabel();
  // Line breaks become spaces, so the text is compared whatever width it was wrapped at.
  intro.Replace("\n", " ");
  EXPECT_EQ(
      intro,
      "Click Browse button to select path for PST file. After selecting path for PST file, click search button to "
      "find PST file.");

  dialog->m_editFolder->SetValue(wxString::FromUTF8(root));
  ASSERT_TRUE(Search());
  EXPECT_EQ(Listed(), (std::vector<std::string>{root + "/one.pst", root + "/x/Two.PST", deep + "/offline.OST"}));
  EXPECT_EQ(dialog->m_stHint->GetLabel(), "Number of files found: 3");
  wxClientDC dc(dialog->m_listFiles);
  dc.SetFont(dialog->m_listFiles->GetFont());
  // The column must be wider than the longest path as drawn in the list's font, the one under the
  // 60-character folder.
  EXPECT_GT(dialog->m_listFiles->GetColumnWidth(0), dc.GetTextExtent(wxString::FromUTF8(deep + "/offline.OST")).x)
      << "the longest path fits its column";
  EXPECT_GE(dialog->m_listFiles->GetColumnWidth(0), dialog->m_listFiles->GetClientSize().x)
      << "the column fills the list";

  // A long path set as the hint must still wrap to fit the hint's width and height.
  dialog->SetPathHint(wxString::FromUTF8(deep + "/offline.OST"));
  expectHintFits();
}

// The files found are listed in the order of their paths, whatever order the walk met them
// in; a path the list cuts shows whole on its row's tooltip, a path that fits has none.
TEST_F(PstSearchDialog, ListsTheFilesInPathOrderAndShowsACutPathOnItsTooltip) {
  for (const char* f : {"/b.pst", "/A.pst", "/x/c.ost", "/x/a.PST", "/m.pst"}) std::ofstream(root + f) << "x";
  // A 150-character folder name, so one path is far longer than the list can show.
  const std::string deep = MakeDir(root + "/" + std::string(150, 'z'));
  std::ofstream(deep + "/late.pst") << "x";
  dialog->m_editFolder->SetValue(wxString::FromUTF8(root));
  ASSERT_TRUE(Search());
  std::vector<std::string> shown;
  for (long r = 0; r < dialog->m_listFiles->GetItemCount(); ++r)
    shown.push_back(std::string(dialog->m_listFiles->GetItemText(r).utf8_str()));
  // The order ignores case: x/a.PST, x/c.ost and x/Two.PST follow a, c, t, while plain byte order
  // would put Two first. The zzz… folder sorts after x and ends the list.
  EXPECT_EQ(shown,
            (std::vector<std::string>{root + "/A.pst", root + "/b.pst", root + "/m.pst", root + "/one.pst",
                                      root + "/x/a.PST", root + "/x/c.ost", root + "/x/Two.PST", deep + "/late.pst"}));
  // At 600 by 400 the long path is cut while the short ones fit, so only the last row gets a
  // tooltip.
  dialog->SetSize(600, 400);
  guitest::Pump(50);
  EXPECT_EQ(dialog->RowToolTip(0), wxString());
  EXPECT_EQ(dialog->RowToolTip(static_cast<long>(shown.size()) - 1), wxString::FromUTF8(deep + "/late.pst"));
  // A row index of -1, as given where no row is hit, has no tooltip.
  EXPECT_EQ(dialog->RowToolTip(-1), wxString());
}

}  // namespace
