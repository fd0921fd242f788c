// The window driven as a user drives it: clicks and key presses sent through the display
// server, and the screen read back. These run alone on their display (RUN_SERIAL): the
// pointer and the keyboard focus are the display's, not the test's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <wx/grid.h>
#include <wx/dialog.h>
#include <wx/html/htmlwin.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/pst_class_internals.h"
#include "app/dialogs/help_dlg.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/text.h"
#include "reader/message_versions.h"
#include "reader/pst_class.h"
#include "reader/pst_crc.h"
#include "support/hostile_items.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"
#include "tests/support/saved_files.h"

namespace {

using guitest::ClickAt;
using guitest::MoveTo;
using guitest::PressKey;

class Input : public guitest::SmallScreenWindowTest {
 protected:
  CDovraneStaticViewer* Viewer() const { return frame->GetPreviewViewer(); }
  CDovraneGridCtrl* Grid() const { return frame->GetMessageGrid(); }

  // A click on the label of the first folder of that text, and the listing's end.
  void ClickFolderLabel(const std::string& label) {
    CXHtmlTree* tree = frame->GetFolderTree();
    wxTreeItemId found;
    for (const wxTreeItemId& i : TreeItems())
      if (!found.IsOk() && std::string(tree->GetItemText(i).utf8_str()) == label) found = i;
    ASSERT_TRUE(found.IsOk()) << label;
    ASSERT_TRUE(guitest::ClickTreeLabel(tree, found)) << label;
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
  // Where a ribbon button's middle is, in its button bar's client coordinates.
  wxRibbonButtonBar* RibbonBar(int command) const { return frame->GetRibbonBar()->FindButtonBar(command); }
  wxPoint RibbonPoint(int command) const {
    const wxRect rect = RibbonBar(command)->GetItemRect(command);
    return wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
  }
  // A click on a ribbon button; the command it starts runs before this returns.
  void ClickRibbon(int command) {
    ASSERT_NE(RibbonBar(command), nullptr);
    ClickAt(RibbonBar(command), RibbonPoint(command));
    ASSERT_TRUE(WaitIdle());
    guitest::Pump(100);
  }
  std::string Caption() const { return std::string(frame->GetCaptionBar()->GetText().utf8_str()); }
  bool GridHasFocus() const {
    for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
      if (w == Grid()) return true;
    return false;
  }
  // Waits until the preview header shows the shown row's subject and nothing runs.
  bool WaitForPreviewOf(int shownRow, int ms = 10000) {
    const wxString subject = Grid()->GetShownText(shownRow, kColSubject);
    return guitest::PumpUntil(
        [&] {
          return ToWx(Viewer()->m_strSubject) == subject && !frame->IsWorkerRunning() && !theApp.IsProcessRunning();
        },
        ms);
  }
};

// A store of one folder with a handful of plain messages, subjects in order (and a second
// folder, "Sent Items", with two more when asked).
std::string BuildMessages(int count, bool second = false) {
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
  b.Root().subfolders.push_back(inbox);
  if (second) {
    inbox.name = "Sent Items";
    inbox.messages.resize(2);
    b.Root().subfolders.push_back(std::move(inbox));
  }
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

// On a 1366x768 screen the grid shows eight whole rows; a row half scrolled out at the
// top comes into view when it is clicked.
TEST_F(Input, TheGridShowsEightWholeRowsAndAClickedHalfRowComesIntoView) {
  OpenAndWait(BuildMessages(20));
  ClickFolderLabel("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 20);
  CDovraneGridCtrl* grid = Grid();
  const auto top = [&](int row) {
    int x = 0, y = 0;
    grid->CalcScrolledPosition(0, grid->CellToRect(row, kColSubject).y, &x, &y);
    return y;
  };
  const auto wholeRows = [&] {
    const int height = grid->GetGridWindow()->GetClientSize().y;
    int whole = 0;
    for (int row = 0; row < grid->GetShownRowCount(); ++row)
      if (top(row) >= 0 && top(row) + grid->GetRowSize(row) <= height) ++whole;
    return whole;
  };
  EXPECT_GE(wholeRows(), 8) << "grid window " << grid->GetGridWindow()->GetClientSize().y << " px, rows of "
                            << grid->GetDefaultRowSize();

  // Scrolled down by less than a row: the top row is cut.
  int unitX = 0, unitY = 0;
  grid->GetScrollPixelsPerUnit(&unitX, &unitY);
  ASSERT_GT(unitY, 0);
  const int rowHeight = grid->GetRowSize(3);
  grid->Scroll(0, (3 * rowHeight + rowHeight / 2) / unitY);
  guitest::Pump(100);
  int cut = -1;
  for (int row = 0; row < grid->GetShownRowCount() && cut < 0; ++row)
    if (top(row) < 0 && top(row) + grid->GetRowSize(row) > 4) cut = row;
  ASSERT_GE(cut, 0) << "no row is cut at the top";
  ClickAt(grid->GetGridWindow(), wxPoint(40, (top(cut) + grid->GetRowSize(cut)) / 2));
  ASSERT_TRUE(guitest::PumpUntil([&] { return grid->GetGridCursorRow() == cut; }, 10000));
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(guitest::PumpUntil([&] { return top(cut) >= 0; }, 5000)) << "the clicked row stays cut: " << top(cut);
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
    const wxImage shot =
        guitest::Capture(Grid()->GetGridWindow(), wxRect(x + 2, y + 2, std::min(cell.width, 200) - 4, cell.height - 4));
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
      best = std::max(
          best, guitest::ContrastRatio(backColour, wxColour(c.first >> 16, (c.first >> 8) & 0xFF, c.first & 0xFF)));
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

// Reddish pixels: the mark of what could not be read.
int RedPixels(const wxImage& image) {
  int count = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (image.GetRed(x, y) > 110 && image.GetRed(x, y) > image.GetGreen(x, y) + 60 &&
          image.GetRed(x, y) > image.GetBlue(x, y) + 60)
        ++count;
  return count;
}

// A message with four attachments: two small ones held in its attachment objects, one
// whose data block fails its stored check, and one whose data block the index no longer
// has (its subnode entry names a block that is not there, the entry's check value right).
std::string BuildAttachmentMessage() {
  using namespace pstbuild;
  Options options;
  options.crypt = Crypt::None;
  PstBuilder b(options);
  auto file = [](const std::string& name, const std::string& data) {
    Attachment a;
    a.props = {PropInt32(0x3705, 1), PropString(0x3707, name),
               PropBinary(0x3701, std::vector<uint8_t>(data.begin(), data.end()))};
    return a;
  };
  // Large enough to lie in a block of its own, small enough for one block.
  auto big = [](const std::string& head) {
    std::string data = head;
    while (data.size() < 6000) data += static_cast<char>('a' + data.size() % 26);
    return data;
  };
  Folder inbox;
  inbox.name = "Inbox";
  Message m;
  m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Four attachments"), PropString(0x0042, "Sender"),
             PropString(0x1000, "See the attachments.")};
  m.attachments = {file("notes.txt", "a few words"), file("checked-badly.doc", big("CHECKED-BADLY")),
                   file("summary.csv", "a,b\n1,2\n"), file("lost-data.pdf", big("LOST-DATA"))};
  inbox.messages.push_back(m);
  b.Root().subfolders.push_back(std::move(inbox));
  std::vector<uint8_t> img = b.Build();
  auto blockStarting = [&](const std::string& head) {
    for (const WrittenBlock& blk : b.Blocks())
      if (!blk.internal() && blk.cb >= head.size() && std::equal(head.begin(), head.end(), img.begin() + blk.ib))
        return blk;
    ADD_FAILURE() << "no block starts with " << head;
    return WrittenBlock{};
  };
  const size_t trailer = PstBuilder::BlockTrailerSize(Format::Unicode);
  img[blockStarting("CHECKED-BADLY").ib + 100] ^= 0xFF;

  const uint64_t lost = blockStarting("LOST-DATA").bid;
  uint64_t unused = 0;
  for (const WrittenBlock& blk : b.Blocks()) unused = std::max(unused, blk.bid);
  unused = (unused + 0x1000) & ~uint64_t{3};
  int redirected = 0;
  for (const WrittenBlock& blk : b.Blocks()) {
    uint8_t* p = img.data() + blk.ib;
    // SLBLOCK: btype 2, cLevel 0, cEnt, then 24-byte entries (nid, bidData, bidSub).
    if (!blk.internal() || p[0] != 0x02 || p[1] != 0) continue;
    const unsigned entries = p[2] | p[3] << 8;
    for (unsigned i = 0; i < entries; ++i) {
      uint8_t* bid = p + 8 + 24 * i + 8;
      uint64_t value = 0;
      for (int k = 7; k >= 0; --k) value = value << 8 | bid[k];
      if (value != lost) continue;
      for (int k = 0; k < 8; ++k) bid[k] = static_cast<uint8_t>(unused >> (8 * k));
      const uint32_t crc = pstcrc::Compute(p, blk.cb);
      for (int k = 0; k < 4; ++k) img[blk.ib + blk.allocSize - trailer + 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
      ++redirected;
    }
  }
  EXPECT_EQ(redirected, 1);
  const std::string path = guitest::SandboxDir() + "/attachments.pst";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), img.size());
  return path;
}

// The attachment strip says how many attachments there are, shows every one of them, and
// marks in red the two that could not be read as written.
TEST_F(Input, AttachmentStripCountsAndMarksWhatCouldNotBeRead) {
  OpenAndWait(BuildAttachmentMessage());
  ClickFolderLabel("Inbox");
  ClickShownRow(0);
  ASSERT_TRUE(WaitForPreviewOf(0));
  CDovraneStaticViewer* viewer = Viewer();
  wxListCtrl* strip = viewer->m_listAttachments;
  const struct {
    const char* label;
    bool marked;
  } kShown[] = {{"notes.txt", false},
                {"checked-badly.doc (damaged)", true},
                {"summary.csv", false},
                {"lost-data.pdf (unreadable)", true}};
  ASSERT_EQ(strip->GetItemCount(), 4);
  EXPECT_EQ(viewer->m_strAttachments.ToUtf8(), "Attachments (4):");
  EXPECT_EQ(viewer->m_strAttachmentsMarked.ToUtf8(), "1 not read whole, 1 damaged");
  guitest::Pump(500);
  viewer->Update();
  strip->Update();

  // The count, in text colour, and the red line below it, inside the header.
  const int line = viewer->GetCharHeight();
  const wxImage count = guitest::Capture(viewer, wxRect(16, 78, 100, line));
  EXPECT_GE(guitest::DarkPixels(count), 20) << "the count is not on screen";
  EXPECT_EQ(RedPixels(count), 0);
  EXPECT_GE(RedPixels(guitest::Capture(viewer, wxRect(16, 78 + line, 200, line + 4))), 20)
      << "the line that counts the marked attachments is not on screen";
  EXPECT_GE(strip->GetPosition().x, 16 + viewer->GetTextExtent(ToWx(viewer->m_strAttachmentsMarked)).x)
      << "the strip covers the line";

  // Every attachment stands whole in the strip, the marked ones in red.
  const wxSize room = strip->GetClientSize();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kShown[i].label);
    EXPECT_EQ(std::string(strip->GetItemText(i).utf8_str()), kShown[i].label);
    wxRect rect;
    ASSERT_TRUE(strip->GetItemRect(i, rect));
    EXPECT_TRUE(wxRect(wxPoint(0, 0), room).Contains(rect))
        << "cut off: " << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    const wxImage shot = guitest::Capture(strip, rect.Intersect(wxRect(wxPoint(0, 0), room)));
    if (kShown[i].marked) {
      EXPECT_GE(RedPixels(shot), 20) << "not marked";
    } else {
      EXPECT_EQ(RedPixels(shot), 0);
      EXPECT_GE(guitest::DarkPixels(shot), 20);
    }
  }
  EXPECT_TRUE(guitest::KeepPicture(frame, "attachments"));
}

// The heights of the text lines a picture shows, top to bottom: runs of rows that hold a
// dark pixel, lines of a table's frame left out.
std::vector<int> TextLineHeights(const wxImage& image) {
  std::vector<int> heights;
  int run = 0;
  for (int y = 0; y <= image.GetHeight(); ++y) {
    bool inked = false;
    for (int x = 0; y < image.GetHeight() && x < image.GetWidth() && !inked; ++x)
      inked = image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 3 * 100;
    if (inked) {
      ++run;
    } else {
      if (run >= 4) heights.push_back(run);
      run = 0;
    }
  }
  return heights;
}

// Help, clicked on the ribbon, shows the user's guide as a formatted page: its heading in
// a larger type than its text, and no markup among the words.
TEST_F(Input, HelpShowsTheUsersGuideFormatted) {
  wxRibbonButtonBar* bar = frame->GetRibbonBar()->FindButtonBar(ID_HELP_ONLINE);
  ASSERT_NE(bar, nullptr);
  const wxRect button = bar->GetItemRect(ID_HELP_ONLINE);
  bool asked = false, loaded = false, onScreen = false;
  std::string text;
  std::vector<int> lines;
  shell.onModal = [&](wxDialog& d) {
    auto* help = dynamic_cast<CDovraneHelpDlg*>(&d);
    if (!help) return int(wxID_CANCEL);
    asked = true;
    loaded = help->m_bLoaded;
    d.Show();
    onScreen = guitest::PumpUntil([&] { return help->m_htmlGuide->IsShownOnScreen(); }, 10000);
    guitest::Pump(700);
    d.Update();
    text = std::string(help->m_htmlGuide->ToText().utf8_str());
    // Left of where a scroll bar may stand.
    const wxSize page = help->m_htmlGuide->GetClientSize();
    lines = TextLineHeights(guitest::Capture(help->m_htmlGuide, wxRect(0, 0, page.x - 24, page.y)));
    EXPECT_TRUE(guitest::KeepPicture(&d, "help"));
    d.Hide();
    return int(wxID_OK);
  };
  ClickAt(bar, wxPoint(button.x + button.width / 2, button.y + button.height / 2));
  ASSERT_TRUE(guitest::PumpUntil([&] { return asked; }, 10000)) << "the click did not open Help";
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(onScreen);
  for (const char* words : {"Standard Mode", "Advanced Mode", "Deep Mode", "items saved incomplete",
                            "Recovery snapshots", "Export", "Log Window"})
    EXPECT_NE(text.find(words), std::string::npos) << words;
  for (const char* markup : {"<", "##", "**"}) EXPECT_EQ(text.find(markup), std::string::npos) << markup;
  ASSERT_GE(lines.size(), 8u) << "the page shows little text";
  std::vector<int> sorted(lines.begin() + 1, lines.end());
  std::sort(sorted.begin(), sorted.end());
  const int usual = sorted[sorted.size() / 2];
  EXPECT_GE(lines.front() * 2, usual * 3)
      << "the heading is no larger than the text: " << lines.front() << " vs " << usual;
}

// Until the user sets the output pane's height, it keeps its share of the window: on a
// 1366x768 screen the grid shows eight rows or more and the viewer its header and a body.
// A height the user drags the pane's edge to is not taken back when the window changes size.
TEST_F(Input, TheOutputPaneKeepsItsShareUntilTheUserDragsIt) {
  // A first start: no height kept. The window is made at its usual size, then the window
  // manager fits it to a 1366x768 screen (whose panels and title bar take some of that).
  settings::WriteProfileInt("OutputPaneHeight", 0);
  frame->Destroy();
  guitest::Pump(50);
  ASSERT_TRUE(theApp.InitInstance());
  frame = GetMainFrame();
  guitest::Pump(200);
  frame->SetSize(0, 0, 1366, 700);
  const auto rows = [&] { return (Grid()->GetGridWindow()->GetClientSize().y) / Grid()->GetDefaultRowSize(); };
  ASSERT_TRUE(guitest::PumpUntil([&] { return rows() >= 8; }, 5000)) << "grid rows: " << rows();
  EXPECT_GE(Viewer()->GetClientSize().y, 125 + 100) << "no room for the body";

  // The user drags the edge between the grid and the output pane 120 pixels up.
  wxWindow* view = frame->GetView();
  const wxPoint edge =
      view->GetParent()->ScreenToClient(view->ClientToScreen(wxPoint(view->GetSize().x / 2, view->GetSize().y + 2)));
  const int before = frame->GetOutputWnd()->GetSize().y;
  wxUIActionSimulator sim;
  MoveTo(view->GetParent(), edge);
  sim.MouseDown();
  guitest::Pump(60);
  for (int step = 1; step <= 6; ++step) {
    sim.MouseMove(view->GetParent()->ClientToScreen(edge - wxPoint(0, 20 * step)));
    guitest::Pump(40);
  }
  sim.MouseUp();
  ASSERT_TRUE(guitest::PumpUntil([&] { return frame->GetOutputWnd()->GetSize().y >= before + 100; }, 5000))
      << "the drag did not move the edge: " << before << " -> " << frame->GetOutputWnd()->GetSize().y;
  const int dragged = frame->GetOutputWnd()->GetSize().y;
  frame->SetSize(0, 0, 1366, 740);
  guitest::Pump(500);
  // The share would give it back to the grid; the window's growth may go to the pane.
  EXPECT_GE(frame->GetOutputWnd()->GetSize().y, dragged - 4) << "the user's height was not kept";
}

// A damaged snapshot loaded over a recovery: refused, and the tree, the listing and the
// caption stay as they were.
TEST_F(Input, ADamagedSnapshotLeavesTheRecoveryOnScreen) {
  OpenAndWait(BuildMessages(6));
  ClickFolderLabel("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 6);
  const std::string caption = Caption();
  const std::string snap = guitest::SandboxDir() + "/input.PSTSNP";
  shell.pathQueue.push_back(CString(snap));
  ClickRibbon(ID_SNAPSHOT_SAVE);
  ASSERT_EQ(LastBox(), "Saving of PST Recovery Snapshot has been completed successfully.");
  const std::vector<uint8_t> whole = pstbuild::ReadFile(snap);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } kCases[] = {{"cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)},
                {"not a snapshot", std::vector<uint8_t>(4096, 0xEE)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pstbuild::WriteFile(snap, c.bytes));
    boxes.Clear();
    shell.pathQueue.push_back(CString(snap));
    ClickRibbon(ID_SNAPSHOT_LOAD);
    ASSERT_EQ(boxes.Texts().size(), 1u) << "the click did not reach Load";
    EXPECT_EQ(boxes.Texts()[0].rfind("Load recovery snapshot process failed.", 0), 0u) << boxes.Texts()[0];
    std::vector<std::string> labels;
    for (const wxTreeItemId& item : TreeItems())
      labels.push_back(std::string(frame->GetFolderTree()->GetItemText(item).utf8_str()));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Inbox"), labels.end()) << "the tree was emptied";
    EXPECT_EQ(Grid()->GetShownRowCount(), 6) << "the listing was emptied";
    EXPECT_EQ(Caption(), caption);
    // And the recovery still answers: a click on a row previews it.
    ClickShownRow(2);
    EXPECT_TRUE(WaitForPreviewOf(2));
  }
}

// A PST file cut short by another program while its recovery shows: a click on a row,
// a click on a folder and the Save each say that the file can no longer be read and why,
// in a box, the log and the caption; the preview shows nothing read past the cut.
TEST_F(Input, AFileCutShortWhileShownSaysItCanNoLongerBeRead) {
  const std::string path = BuildMessages(6, true);
  const size_t size = pstbuild::ReadFile(path).size();
  OpenAndWait(path);
  ClickFolderLabel("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 6);
  // Another program cuts the file (the test's own copy) to its first pages.
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  const std::string text = "PST file " + path + " can no longer be read: it is now 4096 bytes long, " +
                           std::to_string(size) + " bytes when it was opened.";
  auto allLog = [&] {
    std::string all;
    for (const std::string& l : LogLines()) all += "\n" + l;
    return all;
  };
  const struct {
    const char* what;
    std::function<void()> click;
  } kClicks[] = {{"row", [&] { ClickShownRow(2); }}, {"folder", [&] { ClickFolderLabel("Sent Items"); }}};
  for (const auto& c : kClicks) {
    SCOPED_TRACE(c.what);
    boxes.Clear();
    const size_t logBefore = LogLines().size();
    c.click();
    ASSERT_TRUE(guitest::PumpUntil([&] { return !boxes.Texts().empty(); }, 10000)) << "nothing was said" << allLog();
    ASSERT_TRUE(WaitIdle());
    guitest::Pump(100);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text});
    const std::vector<std::string> log = LogLines();
    const std::vector<std::string> added(log.begin() + static_cast<long>(std::min(logBefore, log.size())), log.end());
    EXPECT_NE(std::find(added.begin(), added.end(), text), added.end()) << allLog();
    for (const std::string& line : added) {
      EXPECT_NE(line, "Select another folder to recover items.");
      EXPECT_EQ(line.find("The selected item could not be read"), std::string::npos) << line;
    }
    EXPECT_EQ(Caption(), "PST file can no longer be read.");
    // Nothing of the item is shown as if it had been read.
    EXPECT_TRUE(Viewer()->m_strSubject.IsEmpty()) << Viewer()->m_strSubject.ToUtf8();
  }

  // The Save of the checked folders fails, with the reason, and saves nothing.
  const std::string dest = guitest::SandboxDir() + "/cut-save";
  ASSERT_EQ(::mkdir(dest.c_str(), 0700), 0);
  for (const wxTreeItemId& item : TreeItems())
    if (frame->GetFolderTree()->GetItemText(item) == "Inbox") frame->GetFolderTree()->SetCheck(item, TRUE);
  shell.nextPath = CString(dest);
  boxes.Clear();
  ClickRibbon(ID_RECOVERY_SAVE);
  ASSERT_TRUE(guitest::PumpUntil([&] { return !boxes.Texts().empty(); }, 20000)) << "nothing was said" << allLog();
  ASSERT_TRUE(WaitIdle());
  const std::string failed =
      "Saving process failed for selected folders, the PST file can no longer be read: it is "
      "now 4096 bytes long, " +
      std::to_string(size) + " bytes when it was opened. Items saved: 0, items saved incomplete: 0, items failed: 0.";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{failed});
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), text), log.end()) << allLog();
  EXPECT_NE(std::find(log.begin(), log.end(), failed), log.end()) << allLog();
  EXPECT_EQ(Caption(), failed);
  EXPECT_EQ(savedfiles::Entries(dest), std::set<std::string>{});
}

// A reader whose summaries fail as a fault of the program would: a logic_error, not the
// read error that damage gives. It takes over the state a run loaded into the window's.
class FaultyReader : public PstClass {
 public:
  ItemSummary* ReadItemSummary(NamedPropertyNode**, BYTE*, WORD, SubnodeListEntry*) override {
    throw std::logic_error("injected fault");
  }
};

// A fault of the program in a folder listing ends the listing, and the window comes out
// of it as from any run: the bar hidden, the run flag clear, Stop off and the commands
// back; the next click lists again.
TEST_F(Input, AFaultInTheProgramEndsTheListingAndTheWindowGoesOn) {
  const std::string path = BuildMessages(6, true);
  OpenAndWait(path);
  PstClass& shown = *frame->m_pReader;
  auto faulty = std::make_unique<FaultyReader>();
  shown.NodeOrder();
  PstClassInternals::Index(shown).Settle();
  static_cast<LoadedState&>(*faulty) = shown;
  ASSERT_TRUE(faulty->Open(shown.PstFile().GetFilePath()));
  ASSERT_TRUE(PstClassInternals::SpillFile(*faulty).Open(shown.SpillFile().GetFilePath(), CFile::modeRead));
  for (const auto& count : shown.TreeItemCounts()) faulty->SetTreeItemCount(count.first, count.second);
  faulty->LoadNamedPropertyMap();
  std::shared_ptr<PstClass> kept = std::move(frame->m_pReader);
  frame->m_pReader = std::move(faulty);
  boxes.Clear();

  ClickFolderLabel("Inbox");
  guitest::Pump(300);
  const std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "The process ended on an internal error: injected fault"), log.end());
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
  EXPECT_FALSE(frame->IsCommandEnabled(ID_RECOVERY_STOP));
  EXPECT_TRUE(boxes.Texts().empty());

  // The window's own reader back: the next click is no refusal and lists the folder.
  frame->ReplaceReader(std::move(kept));
  ClickFolderLabel("Sent Items");
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_EQ(Grid()->GetShownRowCount(), 2);
}

// A ribbon button's tooltip does not stay over what its click brings up: a dialog, a file
// chooser, or a message box.
TEST_F(Input, RibbonToolTipsGoAwayWhenTheClickBringsUpAWindow) {
  const struct {
    const char* what;
    int command;
  } kCases[] = {{"settings dialog", ID_RECOVERY_OPEN},
                {"about box", ID_ABOUT},
                {"file chooser", ID_SNAPSHOT_LOAD},
                {"message box", ID_RECOVERY_SAVE}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Away first: a tooltip shows after the pointer comes onto the button and rests.
    MoveTo(frame->GetFolderTree(), wxPoint(20, 20));
    ASSERT_TRUE(guitest::PumpUntil([] { return !guitest::ToolTipShowing(); }, 5000));
    MoveTo(RibbonBar(c.command), RibbonPoint(c.command));
    MoveTo(RibbonBar(c.command), RibbonPoint(c.command) + wxPoint(2, 1));
    ASSERT_TRUE(guitest::PumpUntil([] { return guitest::ToolTipShowing(); }, 10000)) << "no tooltip came up";
    // What the click brings up runs modally, as on a desktop (a stand-in window for the
    // chooser and the box, which the recorders answer); meanwhile the display is looked
    // at every 100 ms for two seconds.
    std::string seen;  // T: a tooltip showed, .: none
    auto runModal = [&](wxDialog& dialog) {
      wxTimer look;
      look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        seen += guitest::ToolTipShowing() ? "T" : ".";
        if (seen.size() == 20) dialog.EndModal(wxID_CANCEL);
      });
      look.Start(100);
      return dialog.ShowModal();
    };
    auto standIn = [&] {
      if (!seen.empty()) return;
      wxDialog dialog(frame, wxID_ANY, "Stand-in", wxDefaultPosition, wxSize(300, 200));
      runModal(dialog);
    };
    shell.onModal = [&](wxDialog& dialog) { return seen.empty() ? runModal(dialog) : int(wxID_CANCEL); };
    shell.onPick = [&](const ui::PathRequest&) { standIn(); };
    boxes.onBox = standIn;
    ClickRibbon(c.command);
    shell.onModal = nullptr;
    shell.onPick = nullptr;
    boxes.onBox = nullptr;
    ASSERT_EQ(seen.size(), 20u) << "nothing came up";
    // The toolkit takes a moment to hear of it.
    EXPECT_EQ(seen.substr(3), std::string(17, '.')) << seen;
  }
  // Off the ribbon and back on a button: its tooltip shows again.
  MoveTo(frame->GetFolderTree(), wxPoint(20, 20));
  guitest::Pump(600);
  MoveTo(RibbonBar(ID_RECOVERY_OPEN), RibbonPoint(ID_RECOVERY_OPEN));
  MoveTo(RibbonBar(ID_RECOVERY_OPEN), RibbonPoint(ID_RECOVERY_OPEN) + wxPoint(2, 1));
  EXPECT_TRUE(guitest::PumpUntil([] { return guitest::ToolTipShowing(); }, 10000)) << "tooltips did not come back";
}

// A folder name longer than the tree pane is wide: the tree shows its horizontal scroll
// bar, and a click on the bar's far end brings the end of the name into view.
TEST_F(Input, TheFolderTreeScrollsSidewaysToALongName) {
  using namespace pstbuild;
  PstBuilder b(Options{});
  Folder folder;
  folder.name = "Projects of the regional office and their long correspondence " + std::string(40, 'x');
  b.Root().subfolders.push_back(folder);
  const std::string path = guitest::SandboxDir() + "/long-name.pst";
  ASSERT_TRUE(b.WriteFile(path));
  OpenAndWait(path);
  CXHtmlTree* tree = frame->GetFolderTree();
  guitest::Pump(200);
  ASSERT_GT(tree->GetVirtualSize().x, tree->GetClientSize().x) << "the name fits: nothing to scroll";
  GtkWidget* scrolled = tree->GetHandle();
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
  EXPECT_FALSE(gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled)))
      << "the bar shows only under the pointer";
  const int bar = tree->GetSize().y - tree->GetClientSize().y;
  ASSERT_GT(bar, 4) << "no room for a horizontal bar";
  EXPECT_EQ(tree->GetScrollPos(wxHORIZONTAL), 0);
  // On the bar, near its right end: the toolkit's bars page on a click into their trough.
  for (int i = 0; i < 3; ++i) ClickAt(tree, wxPoint(tree->GetClientSize().x - 12, tree->GetClientSize().y + bar / 2));
  EXPECT_TRUE(guitest::PumpUntil([&] { return tree->GetScrollPos(wxHORIZONTAL) > 0; }, 5000))
      << "the click did not scroll the tree";
}

// The settings dialog's path fields are filled by the pickers only: a click into one
// leaves no caret there, and keys typed after it change nothing.
TEST_F(Input, ThePathFieldsTakeNoFocusAndNoKeys) {
  auto* dialog = new CDovraneFileSettingDlg(frame);
  dialog->Show();
  dialog->Raise();
  ASSERT_TRUE(guitest::PumpUntil([&] { return dialog->IsShownOnScreen(); }, 5000));
  guitest::Pump(300);
  for (wxTextCtrl* field : {dialog->m_editPstPath, dialog->m_editTempPath}) {
    const wxString before = field->GetValue();
    ClickAt(field, wxPoint(30, field->GetClientSize().y / 2));
    PressKey('a');
    PressKey(WXK_BACK);
    guitest::Pump(100);
    // The dialog's own focus widget, whether or not the display gave the dialog the keys.
    EXPECT_FALSE(gtk_widget_is_focus(field->GetHandle())) << "the field took the focus";
    EXPECT_EQ(field->GetValue(), before);
  }
  dialog->Destroy();
  guitest::Pump(50);
}

// A closing text too long for the caption bar (a failed Save's names its folders) is not
// cut off unseen: the pointer on the bar shows it whole.
TEST_F(Input, ALongCaptionTextShowsWholeOnItsToolTip) {
  const std::string text = "Save failed: the folder " + std::string(200, 'd') + " could not be written.";
  frame->ShowStatus(CString(text));
  wxWindow* bar = frame->GetCaptionBar();
  EXPECT_EQ(std::string(bar->GetToolTipText().utf8_str()), text);
  MoveTo(frame->GetFolderTree(), wxPoint(20, 20));
  MoveTo(bar, wxPoint(200, bar->GetClientSize().y / 2));
  MoveTo(bar, wxPoint(202, bar->GetClientSize().y / 2));
  EXPECT_TRUE(guitest::PumpUntil([] { return guitest::ToolTipShowing(); }, 10000)) << "no tooltip came up";
  // A text that fits has none.
  frame->ShowStatus(CString("Inbox [12]"));
  EXPECT_EQ(bar->GetToolTipText(), wxString());
}

// A ribbon button whose click brought up a window is not left drawn highlighted once the
// window has gone and the pointer is elsewhere: no two buttons look hovered at once.
TEST_F(Input, RibbonButtonsAreNotLeftHighlightedAfterTheirWindows) {
  const struct {
    const char* what;
    int command;
  } kCases[] = {{"settings dialog", ID_RECOVERY_OPEN}, {"file chooser", ID_SNAPSHOT_LOAD}, {"help", ID_HELP_ONLINE}};
  // Every button bar of the ribbon, and whether one of them draws a button hovered or pressed.
  std::vector<wxRibbonButtonBar*> bars;
  for (const auto& c : kCases)
    if (std::find(bars.begin(), bars.end(), RibbonBar(c.command)) == bars.end()) bars.push_back(RibbonBar(c.command));
  const auto highlighted = [&] {
    std::string lit;
    for (wxRibbonButtonBar* bar : bars)
      if (bar->GetHoveredItem() || bar->GetActiveItem()) lit += "lit ";
    return lit;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(RibbonBar(c.command), nullptr);
    // What the click brings up runs modally for a moment, as on a desktop (a stand-in
    // window for the chooser and the help).
    auto standIn = [&] {
      wxDialog dialog(frame, wxID_ANY, "Stand-in", wxDefaultPosition, wxSize(300, 200));
      wxTimer end;
      end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(wxID_CANCEL); });
      end.StartOnce(500);
      dialog.ShowModal();
    };
    shell.onModal = [&](wxDialog& dialog) {
      wxTimer end;
      end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { dialog.EndModal(wxID_CANCEL); });
      end.StartOnce(500);
      return dialog.ShowModal();
    };
    shell.onPick = [&](const ui::PathRequest&) { standIn(); };
    ClickRibbon(c.command);
    shell.onModal = nullptr;
    shell.onPick = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
      if (w != frame && w->IsShown() && dynamic_cast<wxDialog*>(w)) static_cast<wxDialog*>(w)->Close();
    guitest::Pump(200);
    MoveTo(frame->GetFolderTree(), wxPoint(20, 20));
    EXPECT_TRUE(guitest::PumpUntil([&] { return highlighted().empty(); }, 3000)) << highlighted();
  }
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

// A message saved again leaves its earlier heap behind, and Deep lists both: the row of the
// older copy, whose contents differ, is marked from the listing on, and its preview says in
// its header what it is, reached with the pointer or the arrow keys; the unmarked row beside
// it shows no such header.
TEST_F(Input, AnOlderCopyOfAMessageIsMarkedAndItsPreviewSaysSo) {
  OpenAndWait(testpaths::SharedPstDir() + "/java-libpst__dist-list.pst", {RECOVERY_MODE_DEEP});
  CDovraneGridCtrl* grid = Grid();
  const PstClass* reader = frame->m_pReader.get();
  ASSERT_NE(reader, nullptr);
  auto shownRowAt = [&](UINT64 offset) {
    for (int id = 0; id < grid->GetRowCount(); ++id)
      if (reader->DeepHits()[grid->GetRowById(id)->data].ib == offset) return grid->GetShownRowOfId(id);
    return -1;
  };
  const std::string olderHeader = std::string("Older copy: ") + kOlderVersionReason + ".";
  // Two older copies of the store's one-off message (its later versions lie after each).
  for (const UINT64 offset : {UINT64{0x11080}, UINT64{0x18D00}}) {
    SCOPED_TRACE(offset);
    const int shown = shownRowAt(offset);
    ASSERT_GE(shown, 0);
    EXPECT_TRUE(grid->IsShownRowDamaged(shown));
    ClickShownRow(shown);
    EXPECT_EQ(Viewer()->m_strDamaged.ToUtf8(), olderHeader);
    const std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(std::string(kOlderVersionReason) + "; it is shown and saved as read."), std::string::npos)
        << log.back();
    EXPECT_TRUE(grid->IsShownRowDamaged(shown));
  }
  // The row after the first, then back, by the keyboard.
  const int older = shownRowAt(0x11080), live = shownRowAt(0x123C0);
  ASSERT_EQ(live, older + 1);
  ClickShownRow(older);
  PressKey(WXK_DOWN);
  ASSERT_TRUE(guitest::PumpUntil([&] { return grid->GetGridCursorRow() == live; }, 10000));
  // The rows have no subject to tell their previews apart: the header is waited for.
  EXPECT_TRUE(guitest::PumpUntil([&] { return Viewer()->m_strDamaged.IsEmpty(); }, 10000))
      << Viewer()->m_strDamaged.ToUtf8();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(Viewer()->m_strDamaged.IsEmpty()) << Viewer()->m_strDamaged.ToUtf8();
  EXPECT_FALSE(grid->IsShownRowDamaged(live));
  PressKey(WXK_UP);
  ASSERT_TRUE(guitest::PumpUntil([&] { return grid->GetGridCursorRow() == older; }, 10000));
  EXPECT_TRUE(guitest::PumpUntil([&] { return Viewer()->m_strDamaged.ToUtf8() == olderHeader; }, 10000))
      << Viewer()->m_strDamaged.ToUtf8();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Viewer()->m_strDamaged.ToUtf8(), olderHeader);
}

// The same in Advanced mode: the folder's table names a message whose node the node tree no
// longer lists, and the heap it names holds an earlier version of the folder's other message
// (the same search key, its change key among the other's predecessors) with another subject.
// Its row is marked when the folder is listed and its preview says why; the live one's not.
TEST_F(Input, AdvancedMarksTheRowOfAnOlderCopyAndItsPreviewSaysSo) {
  using namespace pstbuild;
  auto changeKey = [](uint8_t n) {
    std::vector<uint8_t> key(16, 0x5A);
    key.push_back(n);
    return key;
  };
  auto version = [&](const char* subject, uint64_t changed, uint8_t change) {
    Message m;
    m.props = {PropString(0x001A, "IPM.Note"),
               PropString(0x0037, subject),
               PropString(0x1000, subject),
               PropTime(0x3008, changed),
               PropBinary(0x300B, std::vector<uint8_t>(16, 0x33)),
               PropBinary(0x65E2, changeKey(change))};
    std::vector<uint8_t> predecessors;
    for (uint8_t n = 1; n <= change; ++n) {
      predecessors.push_back(17);
      const std::vector<uint8_t> key = changeKey(n);
      predecessors.insert(predecessors.end(), key.begin(), key.end());
    }
    m.props.push_back(PropBinary(0x65E3, predecessors));
    return m;
  };
  PstBuilder b(Options{});
  Folder inbox;
  inbox.name = "Inbox";
  inbox.messages.push_back(version("Second draft", 0x01D5000100000000ULL, 2));
  inbox.messages.push_back(version("First draft", 0x01D5000000000000ULL, 1));
  b.Root().subfolders.push_back(std::move(inbox));
  std::vector<uint8_t> img = b.Build();
  ASSERT_TRUE(DropNodeFromNbt(img, b.Root().subfolders[0].messages[1].nid, Format::Unicode));
  const std::string path = guitest::SandboxDir() + "/older_copy.pst";
  ASSERT_TRUE(WriteFile(path, img));

  OpenAndWait(path, {RECOVERY_MODE_ADVANCED});
  ClickFolderLabel("Inbox");
  CDovraneGridCtrl* grid = Grid();
  ASSERT_EQ(grid->GetShownRowCount(), 2);
  const int older = grid->GetShownText(0, kColSubject) == "First draft" ? 0 : 1;
  const int live = 1 - older;
  ASSERT_EQ(grid->GetShownText(older, kColSubject), "First draft");
  ASSERT_EQ(grid->GetShownText(live, kColSubject), "Second draft");
  EXPECT_TRUE(grid->IsShownRowDamaged(older));
  EXPECT_FALSE(grid->IsShownRowDamaged(live));
  ClickShownRow(older);
  ASSERT_TRUE(WaitForPreviewOf(older));
  EXPECT_EQ(Viewer()->m_strDamaged.ToUtf8(), std::string("Older copy: ") + kOlderVersionReason + ".");
  ClickShownRow(live);
  ASSERT_TRUE(WaitForPreviewOf(live));
  EXPECT_TRUE(Viewer()->m_strDamaged.IsEmpty()) << Viewer()->m_strDamaged.ToUtf8();
  EXPECT_TRUE(grid->IsShownRowDamaged(older));
  EXPECT_FALSE(grid->IsShownRowDamaged(live));
}

}  // namespace
