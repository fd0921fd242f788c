// A test with the program's main window up as start-up leaves it, message boxes and the
// desktop answered by recorders, and recovery runs started through the settings dialog
// as a user starts them.
#pragma once
#include <gtest/gtest.h>

#include <wx/string.h>
#include <wx/treebase.h>

#include <string>
#include <vector>

#include "platform/app_core.h"
#include "tests/app/gui_support.h"

class CMainFrame;

namespace guitest {

// Options for a run: the mode, and the file type and encoding when Auto Detect cannot tell.
struct RunChoice {
  int mode = RECOVERY_MODE_STANDARD;
  int typeIndex = -1;        // -1: as detected
  int encryptionIndex = -1;  // -1: as detected; 0 compressible, 1 high, 2 none, 3 deflect
};

// A text as pst-probe prints it: tabs and line ends inside a cell become blanks.
std::string Cell(const wxString& text);
// pst-probe list's output without its class column.
std::string ProbeListWithoutClass(const std::string& out);

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Fails the test when a worker is still running after 20 seconds. A test that closed
  // the window itself sets frame to null.
  void TearDown() override;

  // Open, the settings dialog filled in as choice says, OK. Returns at once: the run
  // goes on in its worker.
  void Open(const std::string& path, RunChoice choice = {});
  // The same, and the run's end within ms.
  void OpenAndWait(const std::string& path, RunChoice choice = {}, int ms = 30000);
  // A finished run of path in mode, as Auto Detect sees the file, that found folders;
  // its boxes are cleared.
  void Recover(const std::string& path, int mode = RECOVERY_MODE_STANDARD);
  // Whether every worker of the window has ended within ms.
  bool WaitIdle(int ms = 30000);
  // Clicks the first folder of that label and waits for its listing (and its preview).
  void ClickFolder(const std::string& label);
  // Clicks the grid row of that id and waits for its preview.
  void ClickRow(int id);

  // The text of the last message box; empty when none came.
  std::string LastBox();
  // The log pane's lines, first to last.
  std::vector<std::string> LogLines() const;
  // The folder tree's items below its root, in tree order.
  std::vector<wxTreeItemId> TreeItems() const;
  // The grid's rows in the order they were added, as pst-probe list prints them less the
  // class column: the NID (deep: the Deep hit's "@" file offset), then From, Subject,
  // Date/Time, Attachment and the damaged mark the grid draws (red text).
  std::string GridRowsText(bool deep = false) const;

  BoxRecorder boxes;
  ShellRecorder shell;
  CMainFrame* frame = nullptr;
};

// The main window on a 1366x768 screen, raised, for tests that send it input through the
// display server.
class SmallScreenWindowTest : public MainWindowTest {
 protected:
  void SetUp() override;
};

}  // namespace guitest
