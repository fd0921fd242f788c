// What reaches the screen: the pixels the X server shows for the window after a preview,
// a run and a listing, read back from the display. Widget flags say what should show;
// these tests look at what does (a view drawn above another is found here only).
// These tests run alone (RUN_SERIAL): another test's window on the shared display
// would cover ours.
#include <gtest/gtest.h>

#include <dirent.h>
#include <gdk/gdk.h>
#include <wx/image.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/webview.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "support/pst_builder.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"

namespace {

const std::string kSamples = testpaths::SharedPstDir();
using guitest::Capture;
using guitest::DarkPixels;
using guitest::DifferingPixels;

class Screen : public guitest::MainWindowTest {
 protected:
  void SetUp() override {
    // The default layout in every test: a height an earlier test stored would leave the
    // grid no room for the rows clicked.
    settings::WriteProfileInt("OutputPaneHeight", -1);
    MainWindowTest::SetUp();
    if (HasFatalFailure()) return;
    frame->Raise();
    guitest::Pump(200);
  }
  CDovraneStaticViewer* Viewer() const { return frame->GetPreviewViewer(); }
  // A user's click on the row of that id: the grid scrolled to it first, as a user
  // scrolls, then a click through the display server; waits for its preview.
  void ClickRow(int id) {
    ASSERT_GE(id, 0);
    CDovraneGridCtrl* grid = frame->GetMessageGrid();
    const int shown = grid->GetShownRowOfId(id);
    ASSERT_GE(shown, 0) << "row " << id << " is not shown";
    grid->MakeCellVisible(shown, kColSubject);
    guitest::Pump(50);
    const wxRect cell = grid->CellToRect(shown, kColSubject);
    int x = 0, y = 0;
    grid->CalcScrolledPosition(cell.x + 10, cell.y + cell.height / 2, &x, &y);
    frame->m_nClickedItemIndex = -1;
    guitest::ClickAt(grid->GetGridWindow(), wxPoint(x, y));
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame->m_nClickedItemIndex == id; }, 10000))
        << "the click did not reach the row";
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
  }
  // The row of that id is on screen and drawn selected: its cells show the selection's
  // background.
  void ExpectRowShownSelected(int id) {
    CDovraneGridCtrl* grid = frame->GetMessageGrid();
    const int shown = grid->GetShownRowOfId(id);
    ASSERT_GE(shown, 0);
    wxWindow* cells = grid->GetGridWindow();
    wxRect row = grid->CellToRect(shown, kColSubject);
    int x = 0, y = 0;
    grid->CalcScrolledPosition(row.x, row.y, &x, &y);
    row.SetPosition(wxPoint(x, y));
    row.Intersect(wxRect(wxPoint(0, 0), cells->GetClientSize()));
    ASSERT_GT(row.height, 4) << "the previewed row is scrolled out of view";
    cells->Update();
    const wxImage shot = Capture(cells, row);
    int selected = 0;
    for (bool focused : {true, false}) {
      wxColour back, text;
      CDovraneGridCtrl::SelectionColours(focused, &back, &text);
      int count = 0;
      for (int py = 0; py < shot.GetHeight(); ++py)
        for (int px = 0; px < shot.GetWidth(); ++px)
          if (std::abs(shot.GetRed(px, py) - back.Red()) < 8 && std::abs(shot.GetGreen(px, py) - back.Green()) < 8 &&
              std::abs(shot.GetBlue(px, py) - back.Blue()) < 8)
            ++count;
      selected = std::max(selected, count);
    }
    EXPECT_GE(selected, shot.GetWidth() * shot.GetHeight() / 2) << "the previewed row is not drawn selected";
  }
  // The viewer below its header: where a body shows.
  wxRect BodyArea() const {
    const wxSize size = Viewer()->GetClientSize();
    const int top = Viewer()->BodyTop();
    return wxRect(10, top, size.x - 20, size.y - top - 10);
  }

  // Lets the views paint (and the web view load) before the screen is read.
  void Settle() {
    wxWebView* web = Viewer()->m_wndBrowser->GetWebView();
    guitest::PumpUntil([&] { return !web->IsBusy(); }, 10000);
    frame->Update();
    guitest::Pump(700);
  }
  // The blank page under the header, as a click shows it before the item's content.
  wxImage BlankBody() {
    Viewer()->Reset();
    frame->ShowPreview(frame->MakeBlankPreviewPage());
    frame->HandleMessage(WM_SELECT_OUTPUT_TAB, 1, 0);
    Settle();
    return Capture(Viewer(), BodyArea());
  }
  // Writes the window's picture to $PELLITON_SCREENSHOT_DIR/name.png when that is set.
  void Keep(const std::string& name) { EXPECT_TRUE(guitest::KeepPicture(frame, name)); }
  // The body area shows the item: text on it, and not the blank page.
  void ExpectBodyShown(const wxImage& blank, int minDark = 60) {
    // The web view shows again only once its page has loaded: on a busy machine that
    // can take longer than the settle wait.
    wxImage body;
    guitest::PumpUntil(
        [&] {
          body = Capture(Viewer(), BodyArea());
          return DarkPixels(body) >= minDark && DifferingPixels(body, blank) >= minDark;
        },
        20000);
    EXPECT_GE(DarkPixels(body), minDark) << "the body area is blank";
    EXPECT_GE(DifferingPixels(body, blank), minDark) << "the body area still shows the blank page";
  }
  // The Name/Value list's first rows are on screen: its area shows text where the rows
  // are, unlike the blank page.
  void ExpectFirstRowsShown(const wxImage& blank) {
    wxListCtrl* list = Viewer()->m_listProperties;
    ASSERT_GE(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetTopItem(), 0) << "the list opens at its first row";
    const wxPoint at = Viewer()->ScreenToClient(list->GetScreenPosition());
    const int rows = std::min(3, list->GetItemCount());
    wxRect first;
    ASSERT_TRUE(list->GetItemRect(rows - 1, first));
    const wxRect area(at.x, at.y, list->GetClientSize().x, std::min(list->GetClientSize().y, first.GetBottom() + 2));
    const wxImage shown = Capture(Viewer(), area);
    const wxRect inBody(area.x - BodyArea().x, area.y - BodyArea().y, area.width, area.height);
    const wxImage before = blank.GetSubImage(inBody.Intersect(wxRect(wxPoint(0, 0), blank.GetSize())));
    EXPECT_GE(DarkPixels(shown), 40 * rows) << "the list's first rows are not on screen";
    EXPECT_GE(DifferingPixels(shown.GetSubImage(wxRect(wxPoint(0, 0), before.GetSize())), before), 40 * rows);
  }
};

// Every preview kind shows its content below the header: a message page, a plain-text
// and an RTF-only message, an appointment, a contact and a distribution list.
TEST_F(Screen, EveryPreviewKindShowsItsBody) {
  const struct {
    const char* file;
    const char* folder;
    int col;
    const char* match;
    const char* shot;
    bool list;  // Name/Value rows, else a text or page body
  } kCases[] = {
      {"/tika__testPST_variousBodyTypes.pst", "tmp", kColDateTime, "2017-08-30 T 19:26:53", "html-message", false},
      {"/tika__testPST_variousBodyTypes.pst", "tmp", kColDateTime, "2017-08-30 T 19:27:51", "plain-text", false},
      {"/aspose-net__SampleOstFile.ost", "Inbox", kColSubject, "Bonusspelet", "rtf-only", false},
      {"/PstReader__hughbe_Outlook.pst", "Calendar", kColSubject, "Appointment", "appointment", true},
      {"/PstReader__hughbe_Outlook.pst", "Contacts", kColSubject, "Distribution List Member", "contact", true},
      {"/PstReader__hughbe_Outlook.pst", "Contacts", kColSubject, "Distribution List", "distribution-list", true},
  };
  std::string open;
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.shot);
    if (open != k.file) {
      OpenAndWait(kSamples + k.file);
      boxes.Clear();
      open = k.file;
    }
    ClickFolder(k.folder);
    const wxImage blank = BlankBody();
    int id = -1;
    CDovraneGridCtrl* grid = frame->GetMessageGrid();
    for (int i = 0; i < grid->GetRowCount() && id < 0; ++i)
      if (grid->GetRowById(i)->cells[k.col].ToUtf8() == k.match ||
          (k.col == kColDateTime && grid->GetRowById(i)->cells[k.col].ToUtf8().find(k.match) != std::string::npos))
        id = i;
    ClickRow(id);
    Settle();
    if (k.list)
      ExpectFirstRowsShown(blank);
    else
      ExpectBodyShown(blank);
    ExpectRowShownSelected(id);
    Keep(k.shot);
  }
}

// The first listing's preview shows its header: the viewer is laid out below it.
TEST_F(Screen, ListingPreviewShowsTheHeader) {
  OpenAndWait(kSamples + "/tika__testPST_variousBodyTypes.pst");
  ClickFolder("tmp");
  Settle();
  ASSERT_FALSE(Viewer()->m_strSubject.IsEmpty()) << "the listing previewed its first row";
  EXPECT_FALSE(Viewer()->IsBrowserFullSize());
  // The header box's text: dark pixels inside it.
  const wxImage header = Capture(Viewer(), wxRect(12, 8, Viewer()->GetClientSize().x - 24, 100));
  EXPECT_GE(DarkPixels(header), 60) << "the header is covered";
  // The date stands whole inside the box: nothing dark touches the box's right edge.
  const int right = Viewer()->GetClientSize().x - 6 - 1;
  const wxImage edge = Capture(Viewer(), wxRect(right - 9, 45, 8, 20));
  EXPECT_EQ(DarkPixels(edge), 0) << "the date runs into the box's edge";
}

// The default layout leaves the body a useful height, and the pane's height is kept for
// the next start.
TEST_F(Screen, DefaultLayoutLeavesRoomForTheBody) {
  EXPECT_GE(BodyArea().height, 200);
  const int height = frame->GetOutputWnd()->GetSize().y;
  boxes.Answer(IDYES);
  frame->Close();
  guitest::Pump(50);
  ASSERT_EQ(shell.exits, std::vector<int>{0});
  EXPECT_EQ(settings::GetProfileInt("OutputPaneHeight", -1), height);
  frame->Destroy();
  frame = nullptr;
  guitest::Pump(50);

  // A height the user chose comes back at the next start.
  settings::WriteProfileInt("OutputPaneHeight", 520);
  ASSERT_TRUE(theApp.InitInstance());
  frame = GetMainFrame();
  guitest::Pump(200);
  EXPECT_NEAR(frame->GetOutputWnd()->GetSize().y, 520, 4);
}

// After a run the log's last line is inside the log's visible area.
TEST_F(Screen, LogShowsItsNewestLine) {
  OpenAndWait(kSamples + "/aspose-net__SampleOstFile.ost");
  CDovraneListCtrl* log = frame->GetLogList();
  // Folder listings add their lines until the log is longer than its page.
  for (int i = 0; i < 20 && log->GetItemCount() <= log->GetCountPerPage() + 2; ++i)
    ClickFolder(i % 2 ? "Inbox" : "Outbox");
  frame->HandleMessage(WM_SELECT_OUTPUT_TAB, 0, 0);
  guitest::Pump(300);
  ASSERT_GT(log->GetItemCount(), log->GetCountPerPage()) << "enough lines to scroll";
  wxRect last;
  ASSERT_TRUE(log->GetItemRect(log->GetItemCount() - 1, last));
  const wxRect visible(wxPoint(0, 0), log->GetClientSize());
  EXPECT_TRUE(visible.Contains(last.GetTopLeft()) && visible.Contains(last.GetBottomLeft()))
      << "last line at " << last.y << ", visible height " << visible.height;
  // And the screen shows text there.
  EXPECT_GE(DarkPixels(Capture(log, last.Intersect(visible))), 20);
}

// A message whose HTML body is an XHTML document, as many account mails and newsletters
// are (with an entity and a tag XML does not know), and a contact whose company name is
// far wider than 200 pixels.
const char kXhtmlBody[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
    "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /><title>Statement</title></head>\r\n"
    "<body><p>Your account statement&nbsp;is ready.<br></p>\r\n"
    "<table bgcolor=\"#000000\" width=\"300\" height=\"120\"><tr><td>&nbsp;</td></tr></table>\r\n"
    "</body></html>\r\n";
const char kWideCompany[] =
    "International Consolidated Holdings of Remarkably Long Names and Even Longer Addresses, Incorporated";

std::string BuildXhtmlAndWideContact() {
  using namespace pstbuild;
  PstBuilder b(Options{});
  Folder inbox;
  inbox.name = "Inbox";
  Message page;
  page.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, "Account statement"), PropString(0x0042, "Bank"),
                PropString(0x1000, "Your account statement is ready."),
                PropBinary(0x1013, std::vector<uint8_t>(kXhtmlBody, kXhtmlBody + sizeof kXhtmlBody - 1))};
  inbox.messages.push_back(page);
  Message contact;
  contact.props = {PropString(0x001A, "IPM.Contact"), PropString(0x0037, "Wide Company"), PropString(0x3A06, "Ada"),
                   PropString(0x3A11, "Wide"), PropString(0x3A16, kWideCompany)};
  inbox.messages.push_back(contact);
  b.Root().subfolders.push_back(std::move(inbox));
  const std::string path = guitest::SandboxDir() + "/xhtml_and_wide.pst";
  EXPECT_TRUE(b.WriteFile(path));
  return path;
}

int RowWithSubject(CDovraneGridCtrl* grid, const std::string& subject) {
  for (int i = 0; i < grid->GetRowCount(); ++i)
    if (grid->GetRowById(i)->cells[kColSubject].ToUtf8() == subject) return i;
  ADD_FAILURE() << "no row " << subject;
  return 0;
}

// An XHTML page shows as the message, not as the engine's page of XML errors: the black
// table of the body is on screen and the error box's pink is not.
TEST_F(Screen, XhtmlMessageShowsItsBody) {
  OpenAndWait(BuildXhtmlAndWideContact());
  ClickFolder("Inbox");
  const wxImage blank = BlankBody();
  ClickRow(RowWithSubject(frame->GetMessageGrid(), "Account statement"));
  Settle();
  int black = 0, pink = 0;
  auto look = [&] {
    const wxImage body = Capture(Viewer(), BodyArea());
    black = pink = 0;
    for (int y = 0; y < body.GetHeight(); ++y)
      for (int x = 0; x < body.GetWidth(); ++x) {
        const int r = body.GetRed(x, y), g = body.GetGreen(x, y), b = body.GetBlue(x, y);
        if (r + g + b < 60) ++black;
        if (r > 240 && g > 200 && g < 235 && b > 200 && b < 235) ++pink;
      }
    return black >= 300 * 120 * 8 / 10;
  };
  // The web view shows again only once the page has loaded, which a busy machine delays.
  EXPECT_TRUE(guitest::PumpUntil(look, 20000)) << "the page's table is not on screen";
  ExpectBodyShown(blank);
  EXPECT_LT(pink, 200) << "the page shows an XML error box";
  Keep("xhtml-message");
}

// The Value column of the Name/Value list reaches the list's right edge, and a long value
// shows beyond the 200 pixels the column once had.
TEST_F(Screen, ValueColumnFillsTheListAndShowsALongValue) {
  OpenAndWait(BuildXhtmlAndWideContact());
  ClickFolder("Inbox");
  ClickRow(RowWithSubject(frame->GetMessageGrid(), "Wide Company"));
  Settle();
  wxListCtrl* list = Viewer()->m_listProperties;
  ASSERT_TRUE(list->IsShownOnScreen());
  const int room = list->GetClientSize().x;
  const int name = list->GetColumnWidth(0), value = list->GetColumnWidth(1);
  EXPECT_GT(value, 200);
  EXPECT_NEAR(name + value, room, 1) << "the columns end short of the list's edge";
  long company = -1;
  for (long i = 0; i < list->GetItemCount() && company < 0; ++i)
    if (list->GetItemText(i, 0) == "Company") company = i;
  ASSERT_GE(company, 0);
  EXPECT_EQ(std::string(list->GetItemText(company, 1).utf8_str()), kWideCompany);
  wxRect row;
  ASSERT_TRUE(list->GetItemRect(company, row));
  // The value's text past the first 200 pixels of its column.
  const int from = name + 210;
  ASSERT_LT(from + 40, room) << "the list is too narrow to tell";
  const wxImage past = Capture(list, wxRect(from, row.y + 2, std::min(room, from + 200) - from, row.height - 4));
  EXPECT_GE(DarkPixels(past), 40) << "the value is cut at 200 pixels";
  Keep("wide-value");
}

// A contact with more rows than the Name/Value list shows: its last row is cut at the
// bottom, and the scroll bar stands in view with the pointer elsewhere, so that the user
// sees there is more.
TEST_F(Screen, NameValueListKeepsItsScrollBarInView) {
  OpenAndWait(kSamples + "/PstReader__hughbe_Outlook.pst");
  ClickFolder("Contacts");
  ClickRow(RowWithSubject(frame->GetMessageGrid(), "Distribution List Member"));
  Settle();
  wxListCtrl* list = Viewer()->m_listProperties;
  ASSERT_TRUE(list->IsShownOnScreen());
  ASSERT_GT(list->GetItemCount(), list->GetCountPerPage() + 1) << "the rows fit: nothing to tell";
  // The pointer on the header, away from the list.
  guitest::MoveTo(Viewer(), wxPoint(30, 12));
  // Longer than an overlay bar stays after the pointer left.
  guitest::Pump(2500);
  Viewer()->Update();
  // The list's right edge, below its column header, where the bar goes, beside the same
  // band further left in the Value column, past its short values: rows and rules alike.
  const wxRect at = list->GetRect();
  const int top = at.y + 30, height = at.height - 30 - 4;
  ASSERT_GT(height, 20);
  const wxImage edge = Capture(Viewer(), wxRect(at.GetRight() - 9, top, 6, height));
  const wxImage inside = Capture(Viewer(), wxRect(at.GetRight() - 49, top, 6, height));
  EXPECT_GE(DifferingPixels(edge, inside), 6 * height / 2) << "no scroll bar in view";
  Keep("name-value-scroll-bar");
}

// More attachments than the strip can show: it grows to three rows, the header with it,
// and its scroll bar stands in view with the pointer elsewhere.
TEST_F(Screen, AttachmentStripKeepsItsScrollBarInView) {
  CDovraneStaticViewer* viewer = Viewer();
  frame->HandleMessage(WM_SELECT_OUTPUT_TAB, 1, 0);
  viewer->Reset();
  const int bodyTop = viewer->BodyTop();
  wxListCtrl* strip = viewer->m_listAttachments;
  const int before = strip->GetSize().y;
  for (int i = 0; i < 40; ++i)
    viewer->AddAttachment(CString(("quarterly-report-of-the-northern-region-" + std::to_string(i) + ".pdf").c_str()));
  viewer->Refresh();
  EXPECT_EQ(viewer->m_strAttachments.ToUtf8(), "Attachments (40):");
  EXPECT_GT(strip->GetSize().y, before) << "the strip did not grow";
  EXPECT_EQ(viewer->BodyTop() - bodyTop, strip->GetSize().y - before) << "the bodies did not move down with it";
  // The pointer on the header, away from the strip.
  guitest::ClickAt(viewer, wxPoint(30, 12));
  // Longer than an overlay bar stays after the content changed.
  guitest::Pump(2500);
  viewer->Update();
  const wxSize size = strip->GetSize();
  const wxPoint at = viewer->ScreenToClient(strip->GetScreenPosition());
  // The bottom band of the strip, where the scroll bar goes: not all background.
  const wxImage band = Capture(viewer, wxRect(at.x, at.y + size.y - 8, size.x, 6));
  const wxImage background = Capture(viewer, wxRect(at.x, at.y + size.y + 30, size.x, 6));
  EXPECT_GE(DifferingPixels(band, background), size.x / 4) << "no scroll bar in view";
  // Three rows in use: the third attachment stands below the first.
  wxRect first, third;
  ASSERT_TRUE(strip->GetItemRect(0, first) && strip->GetItemRect(2, third));
  EXPECT_EQ(third.x, first.x);
  EXPECT_GT(third.y, first.y);
  Keep("attachment-overflow");
  viewer->Reset();
  EXPECT_EQ(viewer->BodyTop(), bodyTop);
}

// Stop shows disabled while nothing runs and enabled while something does.
TEST_F(Screen, StopLooksEnabledOnlyWhileRunning) {
  wxRibbonButtonBar* bar = frame->GetRibbonBar()->FindButtonBar(ID_RECOVERY_STOP);
  ASSERT_NE(bar, nullptr);
  // The picture only: the label below it is drawn in text colour either way.
  wxRect rect = bar->GetItemRect(ID_RECOVERY_STOP);
  rect.height = std::min(rect.height, 38);
  auto shot = [&] {
    guitest::Pump(300);
    bar->Update();
    return Capture(bar, rect);
  };
  // Strong pixels: coloured or dark. An enabled Stop shows its red octagon; a disabled one
  // is faded grey, lighter than any enabled button's picture.
  auto reddish = [](const wxImage& image) {
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
      for (int x = 0; x < image.GetWidth(); ++x) {
        const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
        if (r > g + 60 && r > b + 60)
          ++count;
        else if (r + g + b < 3 * 110)
          ++count;
      }
    return count;
  };
  const wxImage idle = shot();
  theApp.SetProcessRunning(1);
  const wxImage running = shot();
  theApp.SetProcessRunning(0);
  const wxImage after = shot();
  EXPECT_EQ(reddish(idle), 0) << "Stop looks enabled while nothing runs";
  EXPECT_GT(reddish(running), 20);
  EXPECT_EQ(reddish(after), 0);
  Keep("stop-idle");
}

}  // namespace

namespace {

// Not a check: with PELLITON_SCREEN_SURVEY set, previews every listed item of every shared
// sample (Standard mode) and counts those whose body area shows nothing but the blank page.
// The first few blank ones are kept as pictures when PELLITON_SCREENSHOT_DIR is set.
TEST_F(Screen, SurveyOfEverySampleItem) {
  // Its value: "1" for every sample, else a part of the file names to survey.
  const char* only = std::getenv("PELLITON_SCREEN_SURVEY");
  if (!only) GTEST_SKIP() << "PELLITON_SCREEN_SURVEY not set";
  std::vector<std::string> files;
  if (DIR* d = opendir(kSamples.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (std::string(only) != "1" && n.find(only) == std::string::npos) continue;
      if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".pst") == 0 || n.compare(n.size() - 4, 4, ".ost") == 0))
        files.push_back(n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  long items = 0, blank = 0;
  for (const std::string& file : files) {
    OpenAndWait(kSamples + "/" + file);
    boxes.Clear();
    long fileItems = 0, fileBlank = 0;
    const wxImage empty = BlankBody();
    for (const wxTreeItemId& folder : TreeItems()) {
      frame->HandleMessage(WM_TREE_FOLDER_CLICKED, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(folder.GetID()));
      if (!WaitIdle()) break;
      CDovraneGridCtrl* grid = frame->GetMessageGrid();
      for (int id = 0; id < grid->GetRowCount(); ++id) {
        if (frame->HandleMessage(WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0) != 1 || !WaitIdle()) continue;
        wxWebView* web = Viewer()->m_wndBrowser->GetWebView();
        guitest::PumpUntil([&] { return !web->IsBusy(); }, 5000);
        frame->Update();
        guitest::Pump(Viewer()->m_wndBrowser->IsShown() ? 300 : 60);
        ++fileItems;
        if (DifferingPixels(Capture(Viewer(), BodyArea()), empty) < 20) {
          // The first few blank ones as pictures, to look at.
          if (blank + ++fileBlank < 10) Keep("blank-" + std::to_string(blank + fileBlank));
          std::printf("blank: %s | %s | %s\n", file.c_str(), grid->GetRowById(id)->cells[kColSubject].ToUtf8().c_str(),
                      Viewer()->m_wndBrowser->IsShown() ? "page" : "views");
        }
      }
    }
    std::printf("%s: %ld items, %ld blank\n", file.c_str(), fileItems, fileBlank);
    items += fileItems;
    blank += fileBlank;
  }
  std::printf("all samples: %ld items previewed, %ld with a blank body area\n", items, blank);
}

}  // namespace
