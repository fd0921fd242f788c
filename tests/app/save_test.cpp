// The Save command from the window: a recovery of a real sample, folders checked in the
// tree, the destination answered through the picker seam, the worker's files, log lines
// and closing box; Stop during a save; a Deep run's "Lost & Found"; the refusals.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <wx/choice.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/support/saved_files.h"
#include "tests/app/window_fixture.h"

namespace {

// The sample whose Calendar, Contacts and Drafts folders hold four items in all, the count the
// first test's closing box expects.
const char* const kSample = "PstReader__hughbe_Outlook.pst";

using savedfiles::Entries;
using savedfiles::FileCount;
using savedfiles::ReadAll;

// Each test writes into its own folder under the sandbox, named after the test, so one test's
// files never count in another's checks.
class SaveCommand : public guitest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    // When the base set-up has already failed fatally, no output folder is made and the test body
    // does not run.
    if (HasFatalFailure()) return;
    out = guitest::SandboxDir() + "/saved-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // mkdir must return 0, so a folder left over from an earlier run fails here instead of adding
    // its files to the counts.
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  }

  // A recovery of the sample in the mode, the file type and encoding as detected.
  void RecoverSample(const std::string& sample, int mode = RECOVERY_MODE_STANDARD) {
    Recover(testpaths::SharedPstDir() + "/" + sample, mode);
  }
  // Returns the first item in tree order whose label matches; an invalid id when none does, which
  // Check turns into a failed assertion.
  wxTreeItemId Find(const std::string& label) const {
    CXHtmlTree* tree = frame->GetFolderTree();
    for (const wxTreeItemId& i : TreeItems())
      if (tree->GetItemText(i) == wxString::FromUTF8(label)) return i;
    return wxTreeItemId();
  }
  void Check(const std::string& label) {
    const wxTreeItemId item = Find(label);
    ASSERT_TRUE(item.IsOk()) << label;
    frame->GetFolderTree()->SetCheck(item, TRUE);
  }
  // back counts from the end of the log: 0 is the last line, 1 the one before it. With 3 lines and
  // back 1, at is 1; with fewer lines than back + 1, at is negative and an empty string comes
  // back.
  std::string LastLog(int back = 0) const {
    CDovraneListCtrl* log = frame->GetLogList();
    const long at = log->GetItemCount() - 1 - back;
    return at < 0 ? std::string() : std::string(log->GetLine(at).utf8_str());
  }
  std::string out;
};

}  // namespace

TEST_F(SaveCommand, TheCheckedFoldersOfASampleBecomeFilesInFoldersOfTheirNames) {
  RecoverSample(kSample);
  for (const char* folder : {"Calendar", "Contacts", "Drafts"}) Check(folder);
  shell.nextPath = CString(out);
  frame->OnCommand(ID_RECOVERY_SAVE);
  ASSERT_TRUE(frame->IsWorkerRunning());
  // Save hands its work to a worker, so the files, log lines and box are checked only once the
  // window is idle again.
  ASSERT_TRUE(WaitIdle());

  ASSERT_FALSE(shell.pathRequests.empty());
  EXPECT_EQ(shell.pathRequests.back().kind, ui::PathRequest::kFolder);
  const char* const kDone =
      "Saving process completed for selected folders. Items saved: 4, items saved incomplete: 0, items failed: 0.";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kDone});
  EXPECT_EQ(boxes.Boxes()[0].request.type, UINT(MB_OK | MB_ICONINFORMATION));
  EXPECT_EQ(LastLog(), kDone);
  // The saved items go into a folder named after the sample's file without its extension, made
  // under the chosen destination.
  EXPECT_EQ(LastLog(1), "Items are saved in " + out + "/PstReader__hughbe_Outlook.");
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), kDone);
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());

  const std::string top = "PstReader__hughbe_Outlook/Top of Personal Folders/";
  // Entries gives paths relative to out, with folders ending in a slash, so this set pins down
  // every folder and file and excludes any extra.
  EXPECT_EQ(Entries(out), (std::set<std::string>{
                              "PstReader__hughbe_Outlook/", top, top + "Calendar/", top + "Calendar/Appointment.ics",
                              top + "Contacts/", top + "Contacts/Distribution List Member.vcf",
                              top + "Contacts/Distribution List.eml", top + "Drafts/", top + "Drafts/Untitled.eml"}));
  EXPECT_EQ(ReadAll(out + "/" + top + "Calendar/Appointment.ics").rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_EQ(ReadAll(out + "/" + top + "Contacts/Distribution List Member.vcf").rfind("BEGIN:VCARD\r\n", 0), 0u);
  const std::string eml = ReadAll(out + "/" + top + "Contacts/Distribution List.eml");
  // The run's non-English option decides the header's form.
  const bool plain = eml.find("\r\nSubject: Distribution List\r\n") != std::string::npos;
  const bool encoded = eml.find("\r\nSubject: =?utf-8?B?RGlzdHJpYnV0aW9uIExpc3Q=?=\r\n") != std::string::npos;
  // The subject is accepted in either form, since the run's non-English option decides which one
  // is written.
  EXPECT_TRUE(plain || encoded) << eml.substr(0, 300);
  EXPECT_NE(eml.find("Content-Type: multipart/mixed"), std::string::npos);

  // The same folders saved again go to a folder of their own; nothing is overwritten.
  boxes.Clear();
  frame->OnCommand(ID_RECOVERY_SAVE);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(LastBox(), kDone);
  // 8 is the first save's 4 files plus the 4 in the "(2)" folder: FileCount counts files in
  // subfolders as well.
  EXPECT_EQ(FileCount(out), 8u);
  EXPECT_EQ(FileCount(out + "/PstReader__hughbe_Outlook (2)"), 4u);
}

TEST_F(SaveCommand, StopEndsTheSaveAtTheNextItem) {
  // A folder of 170 messages, saved on all cores. The Stop is given once three files are
  // there; on a busy machine the save can still outrun it (the window has nothing left to
  // stop), and then the save is made again into a new folder, a few times at most.
  RecoverSample("pst2john__97_outlook_pass12345.pst");
  Check("Inbox");
  const std::string head = "Saving process stopped for selected folders. Items saved: ";
  std::vector<std::string> texts;
  std::string dest;
  // At most six attempts, each into a new folder; the loop stops at the first save that ends as
  // stopped.
  for (int attempt = 0; attempt < 6; ++attempt) {
    dest = out + "/attempt-" + std::to_string(attempt);
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    boxes.Clear();
    shell.nextPath = CString(dest);
    frame->OnCommand(ID_RECOVERY_SAVE);
    // Waits for three files, or for a worker that has already finished, which means the save
    // outran the Stop.
    ASSERT_TRUE(guitest::PumpUntil([&] { return FileCount(dest) >= 3 || !frame->IsWorkerRunning(); }));
    // Stop is given only while the command is enabled; once the save is over there is nothing to
    // stop and the attempt is retried.
    if (frame->IsCommandEnabled(ID_RECOVERY_STOP)) {
      boxes.Answer(IDYES);
      frame->OnCommand(ID_RECOVERY_STOP);
    }
    ASSERT_TRUE(WaitIdle());
    texts = boxes.Texts();
    // A stopped save shows two boxes, the confirmation and the stopped closing box; a completed
    // save shows only one, so the loop goes on.
    if (texts.size() == 2 && texts[1].rfind(head, 0) == 0) break;
  }
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "Are you sure to stop the running process?");
  ASSERT_EQ(texts[1].rfind(head, 0), 0u) << texts[1];
  // stol reads the number that directly follows head, e.g. "12, items saved incomplete..." gives
  // 12.
  const long saved = std::stol(texts[1].substr(head.size()));
  EXPECT_GE(saved, 3) << texts[1];
  EXPECT_LT(saved, 170);
  // Each saved item is one file in the destination, so the count on disk matches the box.
  EXPECT_EQ(FileCount(dest), static_cast<size_t>(saved));
  EXPECT_EQ(LastLog(), texts[1]);
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
}

TEST_F(SaveCommand, DeepLostAndFoundSavesTheRowsTheDeepListShows) {
  RecoverSample(kSample, RECOVERY_MODE_DEEP);
  const long long rows = frame->GetMessageGrid()->GetRowCount();
  ASSERT_GT(rows, 0);
  // In Deep mode the label carries the row count, e.g. 5 rows give "Lost & Found[5]".
  Check("Lost & Found[" + std::to_string(rows) + "]");
  shell.nextPath = CString(out);
  frame->OnCommand(ID_RECOVERY_SAVE);
  ASSERT_TRUE(WaitIdle());
  const std::string head = "Saving process completed for selected folders. Items saved: ";
  const std::string box = LastBox();
  ASSERT_EQ(box.rfind(head, 0), 0u) << box;
  const long saved = std::stol(box.substr(head.size()));
  // 14 is the length of "items failed: ", so stol starts at the failed count.
  const long failed = std::stol(box.substr(box.find("items failed: ") + 14));
  EXPECT_EQ(saved + failed, rows);
  EXPECT_EQ(FileCount(out + "/PstReader__hughbe_Outlook/Lost & Found"), static_cast<size_t>(saved));
  // The whole of out holds only the Lost & Found files, so nothing was written anywhere else.
  EXPECT_EQ(FileCount(out), static_cast<size_t>(saved));
}

TEST_F(SaveCommand, ACancelledPickerOrAFolderThatCannotTakeFilesSavesNothing) {
  RecoverSample(kSample);
  Check("Calendar");
  // Cancelled: no box, no worker, nothing written.
  frame->OnCommand(ID_RECOVERY_SAVE);
  EXPECT_FALSE(frame->IsWorkerRunning());
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(theApp.IsProcessRunning(), 0);

  const std::string file = out + "/not-a-folder";
  std::ofstream(file) << "x";
  // A path that does not exist and a plain file are both refused before any worker starts.
  for (const std::string& path : {out + "/missing", file}) {
    SCOPED_TRACE(path);
    boxes.Clear();
    shell.nextPath = CString(path);
    frame->OnCommand(ID_RECOVERY_SAVE);
    EXPECT_FALSE(frame->IsWorkerRunning());
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Unable to save items in the selected folder, please select another folder."});
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
  }
  EXPECT_EQ(Entries(out), std::set<std::string>{"not-a-folder"});

  // While a save runs, Save and Open refuse.
  shell.nextPath = CString(out);
  frame->OnCommand(ID_RECOVERY_SAVE);
  ASSERT_TRUE(frame->IsWorkerRunning());
  boxes.Clear();
  frame->OnCommand(ID_RECOVERY_SAVE);
  frame->OnCommand(ID_RECOVERY_OPEN);
  // Each of the two commands gives the same refusal while the save's worker runs.
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Please stop the running process to continue the process.",
                                                     "Please stop the running process to continue the process."}));
  ASSERT_TRUE(WaitIdle());
}
