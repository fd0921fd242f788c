// The window driven as a user drives it: clicks and key presses sent through the display
// server, and the screen read back. These run alone on their display (RUN_SERIAL): the
// pointer and the keyboard focus are the display's, not the test's.
#include <gtest/gtest.h>

#include <wx/grid.h>
#include <wx/webview.h>

#include <algorithm>
#include <map>
#include <string>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/text.h"
#include "support/hostile_items.h"
#include "support/pst_damage.h"
#include "support/pst_builder.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"

namespace {

using guitest::ClickAt;
using guitest::PressKey;

class Input : public guitest::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (HasFatalFailure()) return;
    frame->SetSize(0, 0, 1366, 768);
    frame->Raise();
    guitest::Pump(300);
  }
  CDovraneStaticViewer* Viewer() const { return frame->GetPreviewViewer(); }
  CDovraneGridCtrl* Grid() const { return frame->GetMessageGrid(); }

  // A click on the label of the first folder of that text, and the listing's end.
  void ClickFolderLabel(const std::string& label) {
    CXHtmlTree* tree = frame->GetFolderTree();
    wxTreeItemId found;
    for (const wxTreeItemId& i : TreeItems())
      if (!found.IsOk() && std::string(tree->GetItemText(i).utf8_str()) == label) found = i;
    ASSERT_TRUE(found.IsOk()) << label;
    tree->EnsureVisible(found);
    guitest::Pump(50);
    wxRect rect;
    ASSERT_TRUE(tree->GetBoundingRect(found, rect, true));
    // A label indented past the pane's right edge: scrolled to, as with the scroll bar.
    if (rect.x + 20 > tree->GetClientSize().x) {
      int unitX = 0, unitY = 0, viewX = 0, viewY = 0;
      tree->GetScrollPixelsPerUnit(&unitX, &unitY);
      tree->GetViewStart(&viewX, &viewY);
      if (unitX > 0) tree->Scroll(viewX + (rect.x - 20) / unitX, viewY);
      guitest::Pump(50);
      ASSERT_TRUE(tree->GetBoundingRect(found, rect, true));
    }
    ClickAt(tree, wxPoint(rect.x + std::min(rect.width / 2, 20), rect.y + rect.height / 2));
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame->GetSelectedFolder() == found; }, 10000))
        << "the click did not reach the folder";
    ASSERT_TRUE(WaitIdle());
  }
  // Where the shown row's Subject cell is, in the grid window's client coordinates.
  wxPoint RowPoint(int shownRow) const {
    CDovraneGridCtrl* grid = Grid();
    grid->MakeCellVisible(shownRow, kColSubject);
    const wxRect cell = grid->CellToRect(shownRow, kColSubject);
    int x = 0, y = 0;
    grid->CalcScrolledPosition(cell.x + 10, cell.y + cell.height / 2, &x, &y);
    return wxPoint(x, y);
  }
  // A click on the shown row and its preview's end.
  void ClickShownRow(int shownRow) {
    ClickAt(Grid()->GetGridWindow(), RowPoint(shownRow));
    ASSERT_TRUE(guitest::PumpUntil([&] { return Grid()->GetGridCursorRow() == shownRow; }, 10000))
        << "the click did not reach the row";
    ASSERT_TRUE(WaitIdle());
  }
  bool GridHasFocus() const {
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
      if (w == Grid()) return true;
    return false;
  }
  // Waits until the preview header shows the shown row's subject and nothing runs.
  bool WaitForPreviewOf(int shownRow, int ms = 10000) {
    const wxString subject = Grid()->GetShownText(shownRow, kColSubject);
    return guitest::PumpUntil(
        [&] { return ToWx(Viewer()->m_strSubject) == subject && !frame->IsWorkerRunning() && !theApp.IsProcessRunning(); },
        ms);
  }
};

// A store of one folder with a handful of plain messages, subjects in order.
std::string BuildMessages(int count) {
  using namespace pstbuild;
  PstBuilder b(Options{});
  Folder inbox;
  inbox.name = "Inbox";
  for (int i = 0; i < count; ++i) {
    Message m;
    m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Message " + std::to_string(i + 1)),
               PropString(0x0042, "Sender"), PropString(0x1000, "Body of message " + std::to_string(i + 1))};
    inbox.messages.push_back(m);
  }
  b.Root().subfolders.push_back(std::move(inbox));
  const std::string path = guitest::SandboxDir() + "/messages.pst";
  EXPECT_TRUE(b.WriteFile(path));
  return path;
}

// After a click on a row the grid keeps the keys: Down, Up, End, and Tab then Down move
// the selection, and each row reached previews.
TEST_F(Input, KeysMoveThroughTheGridAfterAClick) {
  OpenAndWait(BuildMessages(6));
  ClickFolderLabel("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 6);
  ClickShownRow(1);
  ASSERT_TRUE(WaitForPreviewOf(1));
  guitest::Pump(300);
  EXPECT_TRUE(GridHasFocus()) << "the grid lost the focus after the click";
  const struct {
    const char* what;
    int key;
    int row;
  } kSteps[] = {{"Down", WXK_DOWN, 2}, {"Down", WXK_DOWN, 3}, {"Up", WXK_UP, 2},
                {"End", WXK_END, 5},   {"Home", WXK_HOME, 0}, {"Down", WXK_DOWN, 1}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.what);
    PressKey(step.key);
    EXPECT_TRUE(guitest::PumpUntil([&] { return Grid()->GetGridCursorRow() == step.row; }, 5000))
        << "cursor at " << Grid()->GetGridCursorRow();
    EXPECT_TRUE(WaitForPreviewOf(step.row)) << "shows " << Viewer()->m_strSubject.ToUtf8();
    EXPECT_TRUE(Grid()->IsInSelection(step.row, 0));
  }
  // Tab moves along the row's cells; Down still moves the row.
  PressKey(WXK_TAB);
  PressKey(WXK_DOWN);
  EXPECT_TRUE(guitest::PumpUntil([&] { return Grid()->GetGridCursorRow() == 2; }, 5000));
  EXPECT_TRUE(WaitForPreviewOf(2));
}

// The selected row's text stands out from its background by at least 4.5:1, with the
// keyboard focus in the grid and without it.
TEST_F(Input, SelectedRowTextKeepsItsContrastFocusedOrNot) {
  OpenAndWait(BuildMessages(3));
  ClickFolderLabel("Inbox");
  ClickShownRow(1);
  ASSERT_TRUE(WaitForPreviewOf(1));
  // The Subject cell of the selected row as the screen shows it: its commonest colour is
  // the background, the pixel farthest from it in brightness is the text.
  auto contrast = [&] {
    Grid()->GetGridWindow()->Refresh();
    Grid()->GetGridWindow()->Update();
    guitest::Pump(200);
    const wxRect cell = Grid()->CellToRect(1, kColSubject);
    int x = 0, y = 0;
    Grid()->CalcScrolledPosition(cell.x, cell.y, &x, &y);
    const wxImage shot = guitest::Capture(Grid()->GetGridWindow(), wxRect(x + 2, y + 2, std::min(cell.width, 200) - 4, cell.height - 4));
    std::map<unsigned long, int> counts;
    for (int j = 0; j < shot.GetHeight(); ++j)
      for (int i = 0; i < shot.GetWidth(); ++i)
        ++counts[(unsigned long)shot.GetRed(i, j) << 16 | shot.GetGreen(i, j) << 8 | shot.GetBlue(i, j)];
    unsigned long back = 0;
    int most = 0;
    for (const auto& c : counts)
      if (c.second > most) most = c.second, back = c.first;
    const wxColour backColour(back >> 16, (back >> 8) & 0xFF, back & 0xFF);
    double best = 1;
    for (const auto& c : counts)
      best = std::max(best, guitest::ContrastRatio(backColour, wxColour(c.first >> 16, (c.first >> 8) & 0xFF, c.first & 0xFF)));
    return best;
  };
  ASSERT_TRUE(GridHasFocus());
  EXPECT_GE(contrast(), 4.5) << "with the focus";
  // The focus elsewhere: a click on the folder tree below its items.
  CXHtmlTree* tree = frame->GetFolderTree();
  ClickAt(tree, wxPoint(tree->GetClientSize().x / 2, tree->GetClientSize().y - 10));
  ASSERT_TRUE(guitest::PumpUntil([&] { return !GridHasFocus(); }, 5000));
  EXPECT_TRUE(Grid()->IsInSelection(1, 0));
  EXPECT_GE(contrast(), 4.5) << "without the focus";
}

// A chain of folders a thousand deep with one note at the bottom: the folders below the
// deepest level are listed under the deepest one shown, the log says so, and a click on
// the bottom folder lists the note.
TEST_F(Input, FoldersBelowTheDeepestLevelAreListedUnderItAndReached) {
  const std::string path = guitest::SandboxDir() + "/deep.pst";
  ASSERT_TRUE(pstbuild::WriteFile(path, hostile::DeepFolderChain(pstbuild::Format::Unicode, 1000, nullptr)));
  OpenAndWait(path, {}, 60000);
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "Folder tree: 744 folders nested deeper than 257 levels are listed under the deepest folder "
                      "shown above them."),
            log.end());
  CXHtmlTree* tree = frame->GetFolderTree();
  wxTreeItemId bottom;
  for (const wxTreeItemId& i : TreeItems())
    if (tree->GetItemText(i) == "Level 1000") bottom = i;
  ASSERT_TRUE(bottom.IsOk());
  EXPECT_EQ(tree->GetItemText(tree->GetItemParent(bottom)), "Level 256");
  int levels = 0;
  for (wxTreeItemId at = bottom; at.IsOk() && at != tree->GetRootItem(); at = tree->GetItemParent(at)) ++levels;
  EXPECT_EQ(levels, 259);  // the store's item is the first
  ClickFolderLabel("Level 1000");
  ASSERT_EQ(Grid()->GetShownRowCount(), 1);
  EXPECT_EQ(Grid()->GetShownText(0, kColSubject), "at the bottom");
}

}  // namespace
