// A click on another row while a heavy page shows: the body never shows the previous
// item's page under the new item's header. Real clicks sent through the display server,
// the display read back while the preview changes; alone on its display (RUN_SERIAL).
#include <gtest/gtest.h>

#include <wx/grid.h>

#include <algorithm>
#include <cstdlib>

#include <string>
#include <vector>

#include "app/controls/grid_ctrl.h"
#include "app/controls/message_row.h"
#include "app/controls/static_viewer.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/text.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"

namespace {

struct Page {
  const char* subject;
  unsigned char r, g, b;
  const char* colour;
};
const Page kPages[] = {{"Red page", 0xE0, 0x10, 0x10, "#E01010"},
                       {"Blue page", 0x10, 0x10, 0xE0, "#1010E0"},
                       {"Green page", 0x10, 0xC0, 0x10, "#10C010"}};

// A page of one solid colour, heavy enough that the engine takes a while over it: many
// thousands of blocks of text, each on the page's colour.
std::string HeavyPage(const Page& page) {
  std::string html = std::string("<html><body bgcolor=\"") + page.colour + "\" style=\"background:" + page.colour +
                     "\"><table width=\"100%\" bgcolor=\"" + page.colour + "\">";
  for (int i = 0; i < 12000; ++i)
    html += std::string("<tr><td bgcolor=\"") + page.colour + "\"><span style=\"color:" + page.colour + "\">row " +
            std::to_string(i) + " of " + page.subject + "</span></td></tr>";
  return html + "</table></body></html>";
}

std::string BuildHeavyPages(bool three = false) {
  using namespace pstbuild;
  PstBuilder b(Options{});
  Folder inbox;
  inbox.name = "Inbox";
  for (const Page& p : kPages) {
    if (!three && &p == &kPages[2]) continue;
    const std::string html = HeavyPage(p);
    Message m;
    m.props = {PropString(0x001A, "IPM.Note"), PropString(0x0037, p.subject), PropString(0x0042, "Sender"),
               PropString(0x1000, p.subject), PropBinary(0x1013, std::vector<uint8_t>(html.begin(), html.end()))};
    inbox.messages.push_back(m);
  }
  b.Root().subfolders.push_back(inbox);
  const std::string path = guitest::SandboxDir() + "/heavy-pages.pst";
  EXPECT_TRUE(b.WriteFile(path));
  return path;
}

// Pixels of the page's colour.
int PixelsOf(const wxImage& image, const Page& page) {
  int n = 0;
  const unsigned char* p = image.GetData();
  for (int i = 0, count = image.GetWidth() * image.GetHeight(); i < count; ++i, p += 3)
    if (std::abs(p[0] - page.r) < 40 && std::abs(p[1] - page.g) < 40 && std::abs(p[2] - page.b) < 40) ++n;
  return n;
}

class PreviewSwitch : public guitest::SmallScreenWindowTest {
 protected:
  CDovraneStaticViewer* Viewer() const { return frame->GetPreviewViewer(); }
  CDovraneGridCtrl* Grid() const { return frame->GetMessageGrid(); }
  wxRect BodyArea() const {
    const wxSize size = Viewer()->GetClientSize();
    const int top = Viewer()->BodyTop();
    return wxRect(10, top + 4, size.x - 20, size.y - top - 14);
  }
  int ShownRowOf(const std::string& subject) const {
    for (int i = 0; i < Grid()->GetShownRowCount(); ++i)
      if (std::string(Grid()->GetShownText(i, kColSubject).utf8_str()) == subject) return i;
    return -1;
  }
  // A real click on the row's Subject cell.
  void ClickShownRow(int shownRow) {
    CDovraneGridCtrl* grid = Grid();
    grid->MakeCellVisible(shownRow, kColSubject);
    const wxRect cell = grid->CellToRect(shownRow, kColSubject);
    int x = 0, y = 0;
    grid->CalcScrolledPosition(cell.x + 10, cell.y + cell.height / 2, &x, &y);
    guitest::ClickAt(grid->GetGridWindow(), wxPoint(x, y));
  }
};

}  // namespace

// Each click goes from one heavy page to the other. From the click until the new page
// fills the body, the display is read as often as the window lets it: once the header
// shows the new subject, the previous page's colour must not be in the body.
TEST_F(PreviewSwitch, TheBodyNeverShowsThePreviousPageUnderTheNewHeader) {
  OpenAndWait(BuildHeavyPages());
  ClickFolder("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 2);
  const int area = BodyArea().width * BodyArea().height;
  ASSERT_GT(area, 100 * 100);
  // The rounds go between the first two pages.
  for (int round = 0; round < 4; ++round) {
    const Page& from = kPages[round % 2];
    const Page& to = kPages[1 - round % 2];
    SCOPED_TRACE(std::string(from.subject) + " to " + to.subject);
    if (round == 0) {
      ClickShownRow(ShownRowOf(from.subject));
      ASSERT_TRUE(
          guitest::PumpUntil([&] { return PixelsOf(guitest::Capture(Viewer(), BodyArea()), from) > area / 2; }, 30000))
          << "the first page did not show";
    }
    ASSERT_TRUE(WaitIdle());
    ClickShownRow(ShownRowOf(to.subject));
    int looks = 0, underNewHeader = 0, worst = 0;
    const bool shown = guitest::PumpUntil(
        [&] {
          const bool newHeader = ToWx(Viewer()->m_strSubject) == wxString::FromUTF8(to.subject);
          const wxImage body = guitest::Capture(Viewer(), BodyArea());
          ++looks;
          if (newHeader) {
            ++underNewHeader;
            worst = std::max(worst, PixelsOf(body, from));
          }
          return newHeader && PixelsOf(body, to) > area / 2;
        },
        30000);
    ASSERT_TRUE(shown) << "the new page did not show";
    EXPECT_LT(worst, area / 100) << "the previous page showed under the new header (" << underNewHeader << " of "
                                 << looks << " looks)";
  }
}

// Between the click and the page, the body says that the page is coming instead of
// staying blank; the clicks reuse the preview's two web views rather than making a view
// (and an engine) each.
TEST_F(PreviewSwitch, TheBodySaysThePageIsComingAndTheViewsAreReused) {
  OpenAndWait(BuildHeavyPages());
  ClickFolder("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 2);
  const int area = BodyArea().width * BodyArea().height;
  for (int round = 0; round < 4; ++round) {
    const Page& to = kPages[round % 2];
    SCOPED_TRACE(to.subject);
    ASSERT_TRUE(WaitIdle());
    ClickShownRow(ShownRowOf(to.subject));
    // Text on the white body while nothing of the page shows: the word that it comes.
    bool said = false;
    const bool shown = guitest::PumpUntil(
        [&] {
          const wxImage body = guitest::Capture(Viewer(), BodyArea());
          if (Viewer()->m_wndBrowser->IsSayingLoading() && PixelsOf(body, to) == 0) {
            const unsigned char* p = body.GetData();
            int text = 0;
            for (int i = 0, n = body.GetWidth() * body.GetHeight(); i < n; ++i, p += 3)
              if (p[0] < 200 && std::abs(p[0] - p[1]) < 16 && std::abs(p[1] - p[2]) < 16) ++text;
            said = said || text > 20;
          }
          return PixelsOf(body, to) > area / 2;
        },
        30000);
    ASSERT_TRUE(shown) << "the page did not show";
    EXPECT_TRUE(said) << "the body stayed blank while the page loaded";
    EXPECT_FALSE(Viewer()->m_wndBrowser->IsSayingLoading());
  }
  EXPECT_LE(Viewer()->m_wndBrowser->GetViewCount(), 2);
}

// Three pages in turn: with two web views kept, each page goes to the view that showed
// the page before the last one. Under the new header the body shows neither earlier page.
TEST_F(PreviewSwitch, AReusedViewNeverShowsItsOldPage) {
  OpenAndWait(BuildHeavyPages(true));
  ClickFolder("Inbox");
  ASSERT_EQ(Grid()->GetShownRowCount(), 3);
  const int area = BodyArea().width * BodyArea().height;
  for (int round = 0; round < 6; ++round) {
    const Page& to = kPages[round % 3];
    SCOPED_TRACE(to.subject);
    ASSERT_TRUE(WaitIdle());
    ClickShownRow(ShownRowOf(to.subject));
    int worst = 0;
    const bool shown = guitest::PumpUntil(
        [&] {
          const wxImage body = guitest::Capture(Viewer(), BodyArea());
          if (ToWx(Viewer()->m_strSubject) == wxString::FromUTF8(to.subject))
            for (const Page& other : kPages)
              if (&other != &to) worst = std::max(worst, PixelsOf(body, other));
          return PixelsOf(body, to) > area / 2;
        },
        30000);
    ASSERT_TRUE(shown) << "the page did not show";
    EXPECT_LT(worst, area / 100) << "an earlier page showed under the new header";
  }
}

// A damaged HTML message first in its folder: the listing previews it, and its page shows
// in the body after a real click on the folder, with no second click on the row.
TEST_F(PreviewSwitch, ADamagedHtmlMessageFirstInItsFolderShowsItsPageAfterTheListing) {
  std::vector<uint8_t> image = pstbuild::ReadFile(testpaths::SharedPstDir() + "/go-pst__support.pst");
  ASSERT_FALSE(image.empty());
  // Among the bits flipped: one in a block of the first draft, an HTML message.
  pstbuild::FlipBitsOutsidePages(image, 8192, 1);
  const std::string copy = guitest::SandboxDir() + "/damaged-html-first.pst";
  ASSERT_TRUE(pstbuild::WriteFile(copy, image));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    OpenAndWait(copy);
    wxTreeItemId drafts;
    for (const wxTreeItemId& item : TreeItems())
      if (frame->GetFolderTree()->GetItemText(item) == "Drafts") drafts = item;
    ASSERT_TRUE(drafts.IsOk());
    guitest::Pump(600);  // no double click with the click before
    ASSERT_TRUE(guitest::ClickTreeLabel(frame->GetFolderTree(), drafts));
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame->GetSelectedFolder() == drafts; }, 10000));
    ASSERT_TRUE(WaitIdle());
    ASSERT_GT(Grid()->GetRowCount(), 0);
    EXPECT_EQ(Viewer()->m_strSubject, Grid()->GetRowById(0)->cells[kColSubject]);
    EXPECT_FALSE(Viewer()->m_strDamaged.IsEmpty()) << "the first draft is not damaged in this copy";
    // Text of the page: dark pixels on the white body.
    int dark = 0;
    const bool painted = guitest::PumpUntil(
        [&] {
          const wxImage body = guitest::Capture(Viewer(), BodyArea());
          const unsigned char* p = body.GetData();
          dark = 0;
          for (int i = 0, n = body.GetWidth() * body.GetHeight(); i < n; ++i, p += 3)
            if (p[0] < 128 && p[1] < 128 && p[2] < 128) ++dark;
          return dark > 100 && !Viewer()->m_wndBrowser->IsWaitingForPage();
        },
        30000);
    EXPECT_TRUE(painted) << "the body stayed empty: " << dark << " dark pixels, "
                         << (Viewer()->m_wndBrowser->IsWaitingForPage() ? "still waiting for the page" : "not waiting");
  }
}
