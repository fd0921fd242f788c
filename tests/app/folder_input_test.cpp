// The folder tree and the log pane driven as a user drives them: keys and clicks sent
// through the display server. Alone on their display (RUN_SERIAL), as the other input
// tests.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/ribbon_bar.h"
#include "app/text.h"
#include "support/pst_builder.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"

namespace {

using guitest::PressKey;

class FolderInput : public guitest::SmallScreenWindowTest {
 protected:
  CXHtmlTree* Tree() const { return frame->GetFolderTree(); }
  std::string Banner() const { return std::string(frame->GetCaptionBar()->GetText().utf8_str()); }
  std::string Label(const wxTreeItemId& item) const { return std::string(Tree()->GetItemText(item).utf8_str()); }
  wxTreeItemId Find(const std::string& label) const {
    for (const wxTreeItemId& i : TreeItems())
      if (Label(i) == label) return i;
    return wxTreeItemId();
  }
  // Whether the folder was listed last and its listing has ended: the grid holds its rows
  // and the banner names it with their count.
  bool Listed(const wxTreeItemId& item, int rows) const {
    return frame->GetSelectedFolder() == item && !frame->IsWorkerRunning() && theApp.IsProcessRunning() == 0 &&
           frame->GetMessageGrid()->GetRowCount() == rows &&
           Banner() == Label(item) + " [" + std::to_string(rows) + "]";
  }
  // How many times the log says a folder of that label was listed.
  int TimesListed(const std::string& label) const {
    const std::vector<std::string> log = LogLines();
    return static_cast<int>(
        std::count(log.begin(), log.end(), "Please wait while " + label + " folder is scanning...."));
  }
};

// A store of three folders with 3, 2 and 1 messages.
std::string BuildThreeFolders() {
  using namespace pstbuild;
  PstBuilder b(Options{});
  const struct {
    const char* name;
    int messages;
  } kFolders[] = {{"Inbox", 3}, {"Sent Items", 2}, {"Drafts", 1}};
  for (const auto& f : kFolders) {
    Folder folder;
    folder.name = f.name;
    for (int i = 0; i < f.messages; ++i) {
      Message m;
      m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, std::string(f.name) + " " + std::to_string(i)),
                 PropString(0x1000, "Body")};
      folder.messages.push_back(m);
    }
    b.Root().subfolders.push_back(folder);
  }
  const std::string path = guitest::SandboxDir() + "/three-folders.pst";
  EXPECT_TRUE(b.WriteFile(path));
  return path;
}

int MessagesOf(const std::string& label) { return label == "Inbox" ? 3 : label == "Sent Items" ? 2 : 1; }

// Down and Up move the selection, and the folder the selection rests on is listed after a
// short pause; a folder the keys only pass over is not. Return lists the selected folder.
TEST_F(FolderInput, TheKeysWalkTheTreeAndListTheFolderTheSelectionRestsOn) {
  OpenAndWait(BuildThreeFolders());
  boxes.Clear();
  // The three folders, in the order the tree shows them.
  std::vector<wxTreeItemId> folders;
  for (const wxTreeItemId& i : TreeItems())
    if (Label(i) == "Inbox" || Label(i) == "Sent Items" || Label(i) == "Drafts") folders.push_back(i);
  ASSERT_EQ(folders.size(), 3u);
  ASSERT_TRUE(Tree()->GetNextVisible(folders[0]) == folders[1] && Tree()->GetNextVisible(folders[1]) == folders[2])
      << "the folders are not next to each other";
  // A click on the first gives the tree the keys.
  ASSERT_TRUE(guitest::ClickTreeLabel(Tree(), folders[0]));
  ASSERT_TRUE(guitest::PumpUntil([&] { return Listed(folders[0], MessagesOf(Label(folders[0]))); }, 20000)) << Banner();
  const auto listedAfter = [&](const wxTreeItemId& item) {
    return guitest::PumpUntil([&] { return Listed(item, MessagesOf(Label(item))); }, 20000);
  };
  PressKey(WXK_DOWN);
  EXPECT_TRUE(listedAfter(folders[1])) << Banner();
  PressKey(WXK_DOWN);
  EXPECT_TRUE(listedAfter(folders[2])) << Banner();
  // Two presses at once: the folder between is passed over, not listed.
  const int middleListed = TimesListed(Label(folders[1]));
  {
    wxUIActionSimulator sim;
    sim.Char(WXK_UP);
    sim.Char(WXK_UP);
  }
  EXPECT_TRUE(listedAfter(folders[0])) << Banner();
  EXPECT_EQ(TimesListed(Label(folders[1])), middleListed) << "a folder passed over was listed";
  // Selected without the keys (as a run leaves it), Return lists it.
  Tree()->SelectItem(folders[1]);
  guitest::Pump(2 * CXHtmlTree::kSettleMs);
  EXPECT_EQ(frame->GetSelectedFolder(), folders[0]);
  PressKey(WXK_RETURN);
  EXPECT_TRUE(listedAfter(folders[1])) << Banner();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

// A click on a second folder while the first one's listing still runs (or soon enough to
// make a double click of the two) lists the second: no refusal, and the grid and banner
// end up showing the second.
TEST_F(FolderInput, ASecondQuickClickOnAnotherFolderListsIt) {
  OpenAndWait(BuildThreeFolders());
  boxes.Clear();
  const wxTreeItemId first = Find("Inbox"), second = Find("Drafts");
  ASSERT_TRUE(first.IsOk() && second.IsOk());
  for (const auto& pair : {std::make_pair(first, second), std::make_pair(second, first)}) {
    SCOPED_TRACE(Label(pair.first) + " then " + Label(pair.second));
    wxRect a, b;
    ASSERT_TRUE(Tree()->GetBoundingRect(pair.first, a, true));
    ASSERT_TRUE(Tree()->GetBoundingRect(pair.second, b, true));
    // Both clicks go to the display server before the program handles either.
    wxUIActionSimulator sim;
    sim.MouseMove(Tree()->ClientToScreen(wxPoint(a.x + 10, a.y + a.height / 2)));
    guitest::Pump(60);
    sim.MouseClick();
    sim.MouseMove(Tree()->ClientToScreen(wxPoint(b.x + 10, b.y + b.height / 2)));
    sim.MouseClick();
    EXPECT_TRUE(guitest::PumpUntil([&] { return Listed(pair.second, MessagesOf(Label(pair.second))); }, 20000))
        << Banner();
    guitest::Pump(2 * CXHtmlTree::kSettleMs);
    EXPECT_TRUE(Listed(pair.second, MessagesOf(Label(pair.second)))) << "another listing followed: " << Banner();
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

// A log line longer than the pane is wide: the pane shows a sideways scroll bar, and a
// click near the bar's right end brings more of the line into view.
TEST_F(FolderInput, TheLogPaneScrollsSidewaysToALongLine) {
  CDovraneListCtrl* log = frame->GetLogList();
  frame->AppendLog(CString("A long line: " + std::string(600, 'w') + " end."));
  guitest::Pump(200);
  ASSERT_GT(log->GetColumnWidth(0), log->GetClientSize().x);
  EXPECT_GE(log->GetColumnWidth(0), log->GetTextExtent(log->GetLine(log->GetItemCount() - 1)).x)
      << "the line does not fit its column";
  GtkWidget* scrolled = log->GetHandle();
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
  EXPECT_FALSE(gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled)))
      << "the bar shows only under the pointer";
  const int bar = log->GetSize().y - log->GetClientSize().y;
  ASSERT_GT(bar, 4) << "no room for a sideways bar";
  EXPECT_EQ(log->GetScrollPos(wxHORIZONTAL), 0);
  for (int i = 0; i < 3; ++i)
    guitest::ClickAt(log, wxPoint(log->GetClientSize().x - 12, log->GetClientSize().y + bar / 2));
  EXPECT_TRUE(guitest::PumpUntil([&] { return log->GetScrollPos(wxHORIZONTAL) > 0; }, 5000))
      << "the click did not scroll the log";
}

// The settings dialog closed while the pointer rests on the ribbon again, over another
// button of Open's bar (a dialog closed from its title bar above the ribbon): Open is not
// left lit, and the button under the pointer lights alone.
TEST_F(FolderInput, OpenIsNotLeftLitWhenItsDialogClosesWithThePointerOnTheRibbon) {
  CRibbonBarCls* ribbon = frame->GetRibbonBar();
  wxRibbonButtonBar* bar = ribbon->FindButtonBar(ID_RECOVERY_OPEN);
  ASSERT_NE(bar, nullptr);
  // The bar's last button (Stop, next to Open, is off while nothing runs).
  ASSERT_GT(bar->GetButtonCount(), 1u);
  const int other = bar->GetItemId(bar->GetItem(bar->GetButtonCount() - 1));
  ASSERT_NE(other, ID_RECOVERY_OPEN);
  const auto middle = [&](int command) {
    const wxRect rect = bar->GetItemRect(command);
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
  };
  // The dialog ends as its close button ends it, once the pointer has moved on.
  shell.onModal = [&](wxDialog& dialog) {
    wxTimer move, end;
    move.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      wxUIActionSimulator sim;
      sim.MouseMove(bar->ClientToScreen(middle(other)));
    });
    end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(wxID_CANCEL); });
    move.StartOnce(300);
    end.StartOnce(900);
    return dialog.ShowModal();
  };
  guitest::ClickAt(bar, middle(ID_RECOVERY_OPEN));
  ASSERT_TRUE(guitest::PumpUntil([&] { return !shell.dialogs.empty() && !frame->IsBusy(); }, 10000));
  shell.onModal = nullptr;
  guitest::Pump(300);
  const auto lit = [&] {
    std::string out;
    for (size_t i = 0; i < bar->GetButtonCount(); ++i) {
      wxRibbonButtonBarButtonBase* item = bar->GetItem(i);
      if (item == bar->GetHoveredItem() || item == bar->GetActiveItem())
        out += std::to_string(bar->GetItemId(item)) + " ";
    }
    return out;
  };
  const std::string open = std::to_string(ID_RECOVERY_OPEN) + " ";
  EXPECT_TRUE(guitest::PumpUntil([&] { return lit().find(open) == std::string::npos; }, 3000)) << "lit: " << lit();
  // The next move of the pointer lights the button under it alone.
  guitest::MoveTo(bar, middle(other) + wxPoint(1, 1));
  EXPECT_TRUE(guitest::PumpUntil([&] { return lit() == std::to_string(other) + " "; }, 3000)) << "lit: " << lit();
}

// A sender too long for the preview's header: it stops short of the damaged note at the
// right end of its line, so the note reads whole (red on white, no text drawn over it).
TEST_F(FolderInput, ALongSenderStopsShortOfTheDamagedNote) {
  // The header's right end on the screen, whatever screen the display has.
  const wxSize display = wxGetDisplaySize();
  frame->SetSize(0, 0, std::min(1366, display.x), std::min(768, display.y));
  guitest::Pump(300);
  frame->HandleMessage(WM_SELECT_OUTPUT_TAB, 1, 0);
  CDovraneStaticViewer* viewer = frame->GetPreviewViewer();
  viewer->Reset();
  viewer->m_strFrom = CString("A sender with a very long name " + std::string(300, 'M') + " <someone@example.com>");
  viewer->m_strDamaged = CString("Damaged data: 2 blocks");
  viewer->Refresh();
  guitest::Pump(300);
  const wxFont normal = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxClientDC dc(viewer);
  dc.SetFont(normal);
  const wxSize note = dc.GetTextExtent(ToWx(viewer->m_strDamaged));
  // The header box starts 6 pixels in; the note ends 10 pixels inside it, on the sender's
  // line 23 pixels below the box's top.
  const int right = viewer->GetClientSize().x - 6 - 10;
  const wxRect noteRect(right - note.x, 6 + 23, note.x, note.y);
  ASSERT_GT(noteRect.x, viewer->GetClientSize().x / 2) << "the pane is too narrow to tell";
  ASSERT_TRUE(wxRect(display).Contains(wxRect(viewer->ClientToScreen(noteRect.GetTopLeft()), noteRect.GetSize())))
      << "the note is off the screen";
  const wxImage seen = guitest::Capture(viewer, noteRect);
  int black = 0, red = 0;
  for (int y = 0; y < seen.GetHeight(); ++y)
    for (int x = 0; x < seen.GetWidth(); ++x) {
      const int r = seen.GetRed(x, y), g = seen.GetGreen(x, y), b = seen.GetBlue(x, y);
      if (r < 110 && g < 110 && b < 110) ++black;
      if (r > 150 && g < 110 && b < 110) ++red;
    }
  EXPECT_GT(red, 10) << "the note is not drawn there";
  EXPECT_EQ(black, 0) << "the sender is drawn over the note";
}

}  // namespace
