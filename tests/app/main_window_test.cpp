// The program as the user meets it: start-up, the ribbon and panes, the refusals of the
// commands while an operation runs, the private messages, the progress tick and close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <wx/aui/framemanager.h>
#include <wx/config.h>
#include <wx/menu.h>

#include <fstream>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "tests/app/gui_support.h"
#include "tests/app/window_fixture.h"

namespace {

const char* const kStopFirst = "Please stop the running process to continue the process.";
const char* const kSelectPst = "Please select PST file to recover data.";

bool PathExists(const CString& path) {
  struct stat st;
  std::string native = path.ToUtf8();
  if (!native.empty() && native.back() == '/') native.pop_back();
  return lstat(native.c_str(), &st) == 0;
}

class MainWindow : public guitest::MainWindowTest {
 protected:
  // Puts a folder with one sub-folder into the tree.
  wxTreeItemId FillTree() {
    CXHtmlTree* tree = frame->GetFolderTree();
    const wxTreeItemId root = tree->InsertItem("sample.pst");
    tree->InsertItem("Inbox", -1, -1, root);
    return root;
  }
};

// The loop checks two things for each command: the live ribbon has a button bar for the id, and
// the static kRibbonCommands table matches kExpected row by row. Because of this, a command added
// to the table needs a row here in the same position. Panels 0 to 2 index kRibbonPanels.
TEST_F(MainWindow, RibbonCarriesEveryCommandWithItsLabelAndHelp) {
  const struct {
    int id;
    int panel;
    const char* label;
    const char* help;
  } kExpected[] = {
      {313, 0, "Open", "Select PST file to recover."},     {314, 0, "Stop", "Stop the process."},
      {315, 0, "Save", "Select folders to save data."},    {316, 0, "Search", "Search messages."},
      {343, 0, "Export", "Save list data to HTML file.."}, {317, 0, "Log", "Save log file for the recovery process."},
      {318, 1, "Load", "Load PST Recovery Snapshot."},     {319, 1, "Save", "Save PST Recovery Snapshot."},
      {322, 2, "Help", "Help for PST Recovery."},          {323, 2, "About", "About PST Recovery."},
  };
  // The size is asserted before the loop so that indexing kRibbonCommands by i stays within
  // bounds.
  ASSERT_EQ(kRibbonCommandCount, std::size(kExpected));
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    SCOPED_TRACE(kExpected[i].label);
    EXPECT_NE(frame->GetRibbonBar()->FindButtonBar(kExpected[i].id), nullptr);
    EXPECT_EQ(kRibbonCommands[i].id, kExpected[i].id);
    EXPECT_EQ(kRibbonCommands[i].panel, kExpected[i].panel);
    EXPECT_STREQ(kRibbonCommands[i].label, kExpected[i].label);
    EXPECT_STREQ(kRibbonCommands[i].toolTip, kExpected[i].help);
  }
  EXPECT_STREQ(kRibbonPanels[0], "Dovrane PST Recovery");
  EXPECT_STREQ(kRibbonPanels[1], "Recovery Snapshots");
  EXPECT_STREQ(kRibbonPanels[2], "About PST Recovery");
  // All three panels sit on a single ribbon page, which carries the first panel's label.
  ASSERT_EQ(frame->GetRibbonBar()->GetPageCount(), 1u);
  EXPECT_EQ(frame->GetRibbonBar()->GetPage(0)->GetLabel(), "Dovrane PST Recovery");
}

// The folder pane docks on the left with a caption, and the output pane docks at the bottom
// without one. Its two tabs hold the log list and the preview viewer, and the first tab starts
// selected.
TEST_F(MainWindow, ShowsItsPanesTabsCaptionAndProgressControl) {
  wxAuiManager& dock = frame->GetDockManager();
  const wxAuiPaneInfo& folders = dock.GetPane(frame->GetFileView());
  ASSERT_TRUE(folders.IsOk());
  EXPECT_EQ(folders.caption, "Folder List");
  EXPECT_EQ(folders.dock_direction, wxAUI_DOCK_LEFT);
  EXPECT_TRUE(folders.IsShown());
  const wxAuiPaneInfo& output = dock.GetPane(frame->GetOutputWnd());
  ASSERT_TRUE(output.IsOk());
  EXPECT_EQ(output.dock_direction, wxAUI_DOCK_BOTTOM);
  EXPECT_FALSE(output.HasCaption());

  CTabWnd* tabs = frame->GetOutputTabs();
  ASSERT_EQ(tabs->GetPageCount(), 2u);
  EXPECT_EQ(tabs->GetPageText(0), "Log Window");
  EXPECT_EQ(tabs->GetPageText(1), "File Viewer");
  EXPECT_EQ(tabs->GetSelection(), 0);
  EXPECT_EQ(tabs->GetPage(0), frame->GetLogList());
  EXPECT_EQ(tabs->GetPage(1), frame->GetPreviewViewer());
  EXPECT_EQ(frame->GetPreviewViewer()->GetLabel(), "Preview");

  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "Dovrane PST Recovery");
  EXPECT_TRUE(frame->GetCaptionBar()->IsShown());
  EXPECT_EQ(frame->GetRibbonStatusBar()->GetStatusText(0), "Dovrane PST Recovery");
  CProgressCtrl* progress = frame->GetProgressCtrl();
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->GetId(), ID_PROGRESS_CTRL);
  EXPECT_EQ(progress->GetParent(), frame->GetRibbonStatusBar());
  // The progress control lives in the ribbon status bar and stays hidden until it is used.
  EXPECT_FALSE(progress->IsShown());
  // Either state is accepted; the check only requires that the frame has a real width.
  EXPECT_TRUE(frame->IsMaximized() || frame->GetSize().x > 0);
  // The folder tree's notify handle must be the frame's own handle.
  EXPECT_EQ(frame->GetFolderTree()->m_hNotifyWnd, frame->GetSafeHwnd());
}

// theApp is shared by every test in the process, so the running flag set here is cleared again at
// the end. If it were left at 1, later tests would meet refusals.
TEST_F(MainWindow, EveryGuardedCommandRefusesWhileAnOperationRuns) {
  theApp.SetProcessRunning(1);
  const int kGuarded[] = {ID_RECOVERY_OPEN, ID_RECOVERY_SAVE, ID_SEARCH_MESSAGES, ID_EXPORT_HTML,
                          ID_SAVE_LOG,      ID_SNAPSHOT_LOAD, ID_SNAPSHOT_SAVE};
  for (int id : kGuarded) {
    SCOPED_TRACE(id);
    // The recorder is cleared for each id so that the single box asserted below belongs to that
    // command alone.
    boxes.Clear();
    frame->OnCommand(id);
    const auto shown = boxes.Boxes();
    // Exactly one box is allowed: the refusal, with no dialog following it.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.text, CString(kStopFirst));
    EXPECT_EQ(shown[0].request.caption, CString("Dovrane PST Recovery"));
    EXPECT_EQ(shown[0].request.type, UINT(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(shown[0].request.owner, frame->GetSafeHwnd());
  }
  // Help and About never refuse.
  boxes.Clear();
  // Help and About are sent while the running flag is still 1.
  frame->OnCommand(ID_HELP_ONLINE);
  frame->OnCommand(ID_ABOUT);
  EXPECT_TRUE(boxes.Texts().empty());
  // Without a help address Help shows the shipped user's guide in its own window.
  EXPECT_TRUE(shell.opened.empty());
  // Two dialogs are recorded in call order, Help's first and then About's.
  EXPECT_EQ(shell.dialogs, (std::vector<std::string>{"Help", "Dovrane PST Recovery"}));
  theApp.SetProcessRunning(0);
}

// A null refusal means the command goes ahead without any message box while the tree and the list
// are still empty.
TEST_F(MainWindow, CommandsThatNeedATreeOrAListSayWhatIsMissing) {
  const struct {
    int id;
    const char* refusal;  // null: runs
  } kEmpty[] = {
      {ID_RECOVERY_OPEN, nullptr},
      {ID_SNAPSHOT_LOAD, nullptr},
      {ID_RECOVERY_SAVE, kSelectPst},
      {ID_SEARCH_MESSAGES, kSelectPst},
      {ID_SAVE_LOG, kSelectPst},
      {ID_SNAPSHOT_SAVE, kSelectPst},
      {ID_EXPORT_HTML, "No item is present in the list to save the data as HTML."},
  };
  // The whole list of box texts is compared, so an extra box fails the test just as a wrong text
  // does.
  for (const auto& c : kEmpty) {
    SCOPED_TRACE(c.id);
    boxes.Clear();
    frame->OnCommand(c.id);
    if (c.refusal)
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.refusal});
    else
      EXPECT_TRUE(boxes.Texts().empty());
  }

  // A filled tree with nothing checked: Save asks for folders; the others run.
  const wxTreeItemId root = FillTree();
  boxes.Clear();
  // The tree now has items but none is checked, so Save asks for folders instead of the file.
  frame->OnCommand(ID_RECOVERY_SAVE);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select folder(s) to save."});
  // With a filled tree, Search and Save Log show no box even though nothing is checked.
  for (int id : {ID_SEARCH_MESSAGES, ID_SAVE_LOG}) {
    boxes.Clear();
    frame->OnCommand(id);
    EXPECT_TRUE(boxes.Texts().empty()) << id;
  }
  // Snapshot Save runs: it asks for a file, and the picker here is cancelled.
  boxes.Clear();
  frame->OnCommand(ID_SNAPSHOT_SAVE);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select valid file path to save pst recovery snapshot."});
  // Checking the root alone is enough for Save to stop asking for folders.
  frame->GetFolderTree()->SetCheck(root, TRUE);
  boxes.Clear();
  frame->OnCommand(ID_RECOVERY_SAVE);
  EXPECT_TRUE(boxes.Texts().empty());

  // Export runs once the list has a row: its save dialog (cancelled here) comes up.
  frame->GetView()->GetMessageGrid()->AddRow(MessageRow());
  boxes.Clear();
  // The path-request log is cleared so that the count below covers this Export only.
  shell.pathRequests.clear();
  frame->OnCommand(ID_EXPORT_HTML);
  EXPECT_EQ(shell.pathRequests.size(), 1u);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select valid HTML path to save the data."});
}

// The enabled state and the command's own behaviour are checked separately, because OnCommand is
// called directly here.
TEST_F(MainWindow, StopIsEnabledOnlyWhileRunningAndAsksFirst) {
  EXPECT_FALSE(frame->IsCommandEnabled(ID_RECOVERY_STOP));
  // The command is sent although it is disabled; with no operation running, Stop shows nothing.
  frame->OnCommand(ID_RECOVERY_STOP);
  EXPECT_TRUE(boxes.Texts().empty());

  theApp.SetProcessRunning(1);
  EXPECT_TRUE(frame->IsCommandEnabled(ID_RECOVERY_STOP));
  // Each Answer sets the reply for the next box. A No keeps the operation running, and a Yes
  // clears the flag.
  boxes.Answer(IDNO);
  frame->OnCommand(ID_RECOVERY_STOP);
  EXPECT_EQ(theApp.IsProcessRunning(), 1);
  boxes.Answer(IDYES);
  frame->OnCommand(ID_RECOVERY_STOP);
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  // One confirmation is shown per Stop, so there are two boxes; the first is checked for its text
  // and buttons.
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].request.text, CString("Are you sure to stop the running process?"));
  EXPECT_EQ(shown[0].request.type, UINT(MB_YESNO | MB_ICONINFORMATION));
}

TEST_F(MainWindow, PrivateMessagesReachTheScreen) {
  HWND hwnd = frame->GetSafeHwnd();
  CProgressCtrl* progress = frame->GetProgressCtrl();
  // Both progress messages return 1 when they are handled.
  EXPECT_EQ(SendMessage(hwnd, WM_PROGRESS_SETRANGE, 0, 500), 1);
  EXPECT_EQ(SendMessage(hwnd, WM_PROGRESS_SETPOS, 120, 0), 1);
  EXPECT_EQ(progress->GetPos(), 120);
  // A position of 0 is ignored rather than moving the bar to its lower bound.
  SendMessage(hwnd, WM_PROGRESS_SETPOS, 0, 0);
  EXPECT_EQ(progress->GetPos(), 120) << "0 leaves the position";
  // When -5 is passed through WPARAM, the handler treats it as negative and skips it.
  SendMessage(hwnd, WM_PROGRESS_SETPOS, static_cast<WPARAM>(-5), 0);
  EXPECT_EQ(progress->GetPos(), 120) << "a negative position is ignored";
  // Setting the range 10 to 20 moves the bar to the new lower bound, 10.
  SendMessage(hwnd, WM_PROGRESS_SETRANGE, 10, 20);
  EXPECT_EQ(progress->GetPos(), 10) << "a new range starts the bar again";

  // The message carries no text, so the handler reads m_strStatus. The field must be set before
  // sending.
  frame->m_strStatus = "Scanning";
  SendMessage(hwnd, WM_SHOW_STATUS, 0, 0);
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "Scanning");

  // The log line is also taken from a field. The three sends append "first", nothing, and then
  // "second".
  frame->m_strLogLine = "first";
  SendMessage(hwnd, WM_APPEND_LOG, 0, 0);
  frame->m_strLogLine.Empty();
  SendMessage(hwnd, WM_APPEND_LOG, 0, 0);
  frame->m_strLogLine = "second";
  SendMessage(hwnd, WM_APPEND_LOG, 0, 0);
  CDovraneListCtrl* log = frame->GetLogList();
  ASSERT_EQ(log->GetItemCount(), 2) << "an empty line adds no row";
  EXPECT_EQ(log->GetLine(0), "first");
  EXPECT_EQ(log->GetLine(1), "second");

  SendMessage(hwnd, WM_SELECT_OUTPUT_TAB, 1, 0);
  EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 1);
  // With only two tabs, index 7 is out of range and the selection stays on tab 1.
  SendMessage(hwnd, WM_SELECT_OUTPUT_TAB, 7, 0);
  EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 1);
  SendMessage(hwnd, WM_SELECT_OUTPUT_TAB, 0, 0);
  EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
}

TEST_F(MainWindow, ProgressTickAdvancesAndWrapsAtItsEnd) {
  HWND hwnd = frame->GetSafeHwnd();
  CProgressCtrl* progress = frame->GetProgressCtrl();
  // A timer event for the frame's progress timer is built and processed synchronously, so each
  // call is exactly one tick and no real timer has to run.
  auto tick = [&] {
    wxTimerEvent event(frame->GetProgressTimer());
    frame->GetEventHandler()->ProcessEvent(event);
  };
  // From 999, the first tick reaches 1000 and the second restarts the bar at 0, while the range 0
  // to 1000 stays as it was.
  SendMessage(hwnd, WM_PROGRESS_SETRANGE, 0, 1000);
  SendMessage(hwnd, WM_PROGRESS_SETPOS, 999, 0);
  tick();
  EXPECT_EQ(progress->GetPos(), 1000);
  tick();
  EXPECT_EQ(progress->GetPos(), 0) << "at 1000 the bar starts again";
  int lower = -1, upper = -1;
  progress->GetRange(lower, upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 1000);

  // A scan's smaller range: the ticks leave the bar standing at its upper bound.
  SendMessage(hwnd, WM_PROGRESS_SETRANGE, 0, 100);
  // The bar already stands at this range's upper bound of 100. Two ticks leave it there, so the
  // restart seen above belongs to 1000 and not to whatever upper bound is set.
  SendMessage(hwnd, WM_PROGRESS_SETPOS, 100, 0);
  tick();
  tick();
  EXPECT_EQ(progress->GetPos(), 100);

  frame->SetProgressTimer(true);
  EXPECT_TRUE(frame->GetProgressTimer().IsRunning());
  // wxTimer intervals are in milliseconds, so the running timer ticks every 100 ms.
  EXPECT_EQ(frame->GetProgressTimer().GetInterval(), 100);
  frame->SetProgressTimer(false);
  EXPECT_FALSE(frame->GetProgressTimer().IsRunning());
}

TEST_F(MainWindow, LookCommandsMarkTheirItemAndAreRemembered) {
  EXPECT_EQ(theApp.m_nApplicationLook, ID_APPLOOK_OFFICE_2007_BLUE) << "215 when none is stored";
  // The loop walks every id from the first look command to the last, so it relies on those ids
  // being contiguous.
  for (int id = ID_APPLOOK_WINDOWS_2000; id <= ID_APPLOOK_OFFICE_2007_AQUA; ++id) {
    SCOPED_TRACE(id);
    frame->OnCommand(id);
    // Each look command writes its id under the "ApplicationLook" config key immediately.
    EXPECT_EQ(wxConfigBase::Get()->ReadLong("ApplicationLook", 0), id);
    // A fresh menu is built after each change; exactly one look item must be checked, and it must
    // be the one just chosen.
    std::unique_ptr<wxMenu> menu = frame->CreateApplicationMenu();
    for (int other = ID_APPLOOK_WINDOWS_2000; other <= ID_APPLOOK_OFFICE_2007_AQUA; ++other)
      EXPECT_EQ(menu->IsChecked(other), other == id) << other;
  }
  // The stored look is the one a new window starts with.
  frame->OnCommand(ID_APPLOOK_OFFICE_2007_SILVER);
  // Constructing the second frame alone sets theApp.m_nApplicationLook from the stored value,
  // which here is the silver look chosen above.
  CMainFrame* second = new CMainFrame(new CPellitonDoc);
  EXPECT_EQ(theApp.m_nApplicationLook, ID_APPLOOK_OFFICE_2007_SILVER);
  second->Destroy();
  // The default blue look is stored again because the config outlives this test, and the first
  // check of this test expects blue.
  frame->OnCommand(ID_APPLOOK_OFFICE_2007_BLUE);
}

TEST_F(MainWindow, CaptionBarCommandShowsTheBar) {
  frame->GetCaptionBar()->Hide();
  frame->OnCommand(ID_VIEW_CAPTION_BAR);
  EXPECT_TRUE(frame->GetCaptionBar()->IsShown());
}

// A file is left in the work folder so the test can see which ways of closing remove it.
TEST_F(MainWindow, CloseIsRefusedWhileRunningAndAsksOtherwise) {
  const CString work = theApp.GetWorkFolderPath();
  // Appending the name directly works because the work folder path ends with a separator.
  std::ofstream(work.ToUtf8() + "left-over.txt") << "x";

  theApp.SetProcessRunning(1);
  // Close returns false when it is refused, and no exit is recorded.
  EXPECT_FALSE(frame->Close());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please stop the running process to close the application."});
  EXPECT_TRUE(shell.exits.empty());
  theApp.SetProcessRunning(0);

  boxes.Clear();
  boxes.Answer(IDNO);
  // Answering No keeps the frame open, records no exit and deletes nothing.
  EXPECT_FALSE(frame->Close());
  auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].request.text, CString("Do you want to close the application?"));
  EXPECT_EQ(shown[0].request.type, UINT(MB_YESNO | MB_ICONQUESTION));
  EXPECT_TRUE(shell.exits.empty());
  EXPECT_TRUE(PathExists(work + "left-over.txt")) << "No keeps everything";

  boxes.Answer(IDYES);
  // Answering Yes records exit code 0, removes the whole work folder and opens kProductPageUrl
  // once.
  frame->Close();
  ASSERT_EQ(shell.exits, std::vector<int>{0});
  EXPECT_FALSE(PathExists(work)) << "the work folder is cleaned on close";
  EXPECT_EQ(shell.opened, std::vector<std::string>{kProductPageUrl});
}

TEST_F(MainWindow, StartUpClearsTheWorkFolder) {
  const CString work = theApp.GetWorkFolderPath();
  std::ofstream(work.ToUtf8() + "stale.mht") << "x";
  // The frame is destroyed and nulled first so that nothing uses the dead pointer. GetMainFrame
  // then supplies the window that InitInstance creates.
  frame->Destroy();
  frame = nullptr;
  ASSERT_TRUE(theApp.InitInstance());
  frame = GetMainFrame();
  // Only the stale file is checked; the folder itself may exist again after start-up.
  EXPECT_FALSE(PathExists(work + "stale.mht"));
}

}  // namespace
