// A box that comes at the end of a run, without a click, while the pointer rests on a
// ribbon button with its tooltip up: the tooltip does not stay over the box. Driven by
// pointer moves sent through the display server, the display read back; alone on its
// display (RUN_SERIAL).
#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/timer.h>

#include <string>

#include "app/main_frame.h"
#include "app/resource_ids.h"
#include "app/ribbon_bar.h"
#include "app/ui_thread.h"
#include "platform/msgbox.h"
#include "support/pst_builder.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"

namespace {

class RunEndBox : public guitest::SmallScreenWindowTest {
 protected:
  wxRibbonButtonBar* RibbonBar(int command) const { return frame->GetRibbonBar()->FindButtonBar(command); }
  wxPoint RibbonPoint(int command) const {
    const wxRect rect = RibbonBar(command)->GetItemRect(command);
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
  }
  // The pointer onto the button, resting there until its tooltip shows.
  void RestOn(int command) {
    guitest::MoveTo(frame->GetFolderTree(), wxPoint(20, 20));
    ASSERT_TRUE(guitest::PumpUntil([] { return !guitest::ToolTipShowing(); }, 5000));
    guitest::MoveTo(RibbonBar(command), RibbonPoint(command));
    guitest::MoveTo(RibbonBar(command), RibbonPoint(command) + wxPoint(2, 1));
    ASSERT_TRUE(guitest::PumpUntil([] { return guitest::ToolTipShowing(); }, 10000)) << "no tooltip came up";
  }
};

std::string BuildStore() {
  using namespace pstbuild;
  PstBuilder b(Options{});
  Folder inbox;
  inbox.name = "Inbox";
  Message m;
  m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Hello"), PropString(0x1000, "Body")};
  inbox.messages.push_back(m);
  b.Root().subfolders.push_back(inbox);
  const std::string path = guitest::SandboxDir() + "/run-end.pst";
  b.WriteFile(path);
  return path;
}

}  // namespace

// The run is started while the pointer rests on a ribbon button with its tooltip up; its
// closing box goes through the program's own box handler and runs really modal (a
// stand-in dialog for the toolkit's box, which a test cannot answer), while the display
// is looked at every 100 ms for two seconds.
TEST_F(RunEndBox, TheClosingBoxTakesTheRibbonToolTipAway) {
  const std::string path = BuildStore();
  std::string seen;  // T: a tooltip showed, .: none
  std::string text;
  auto standIn = [&](const MessageBoxRequest& request) {
    text = request.text.ToUtf8();
    wxDialog dialog(frame, wxID_ANY, "Stand-in", wxDefaultPosition, wxSize(300, 200));
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      seen += guitest::ToolTipShowing() ? "T" : ".";
      if (seen.size() == 20) dialog.EndModal(wxID_OK);
    });
    look.Start(100);
    dialog.ShowModal();
    return int(IDOK);
  };
  // The recorder's handler is put back at the end.
  const MessageBoxHandler recorder = plat::SetMessageBoxHandler(nullptr);
  ui::InstallGuiMessageBoxes(standIn);
  RestOn(ID_ABOUT);
  if (!HasFatalFailure()) {
    Open(path);
    EXPECT_TRUE(guitest::PumpUntil([&] { return seen.size() == 20; }, 30000)) << "no box came: " << seen;
    EXPECT_TRUE(WaitIdle());
  }
  plat::SetMessageBoxHandler(recorder);
  ASSERT_EQ(seen.size(), 20u);
  EXPECT_EQ(text.rfind("Scanning process completed", 0), 0u) << text;
  // The toolkit takes a moment to hear of it.
  EXPECT_EQ(seen.substr(3), std::string(17, '.')) << seen;

  // Off the ribbon and back on the button: its tooltip shows again.
  RestOn(ID_ABOUT);
}
