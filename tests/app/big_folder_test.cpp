// A folder large enough that its listing reads the rows' summaries on copies of the reader,
// clicked in the window with the pointer: every row listed in the order pst-probe lists
// them, a damaged message listed as the probe lists it with the others intact, and a Stop
// clicked while the listing's worker runs leaves the window ready to list it whole again.
// These run alone on their display.
#include <gtest/gtest.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/controls/static_viewer.h"
#include "app/controls/web_browser.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "support/pst_builder.h"
#include "support/pst_damage.h"
#include "tests/app/gui_support.h"
#include "tests/app/screen_support.h"
#include "tests/app/window_fixture.h"
#include "tests/reader/probe_run.h"

namespace {

using namespace pstbuild;

// Large enough that the listing reads it on copies of the reader.
constexpr int kBigFolderNotes = 2600;
// The message whose block a damaged copy loses bytes of.
constexpr int kDamagedNote = 1300;

// A folder whose listing's worker lasts long enough for a Stop clicked as soon as the
// worker starts to reach it before its end (the rows themselves are often all read by then).
constexpr int kStoppedFolderNotes = 40000;

// The store of one folder "Big" of that many messages, and the offset of the data block
// of message kDamagedNote.
std::vector<uint8_t> BigFolderStore(int notes, uint64_t* damagedBlock) {
  PstBuilder b;
  b.Root().subfolders.push_back(NumberedNotes("Big", notes));
  std::vector<uint8_t> image = b.Build();
  const uint32_t nid = b.Root().subfolders[0].messages[kDamagedNote].nid;
  *damagedBlock = 0;
  for (const WrittenNode& node : b.Nodes())
    if (node.nid == nid)
      for (const WrittenBlock& block : b.Blocks())
        if (block.bid == node.bidData) *damagedBlock = block.ib;
  return image;
}

// The rows of the folder named "Big" in pst-probe list's output, less the class column.
std::string BigSection(const std::string& probeList) {
  std::istringstream in(guitest::ProbeListWithoutClass(probeList));
  std::string line, section;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      inside = line == "# Big" || (line.size() > 4 && line.compare(line.size() - 4, 4, "/Big") == 0);
      continue;
    }
    if (inside) section += line + "\n";
  }
  return section;
}

// The subjects the store was built with that are not among shown, and those shown that
// it was not built with.
void Compare(std::vector<std::string> shown, int notes, std::vector<std::string>* missing,
             std::vector<std::string>* unknown) {
  std::vector<std::string> built;
  for (int i = 0; i < notes; ++i) built.push_back("note " + std::to_string(i));
  std::sort(built.begin(), built.end());
  std::sort(shown.begin(), shown.end());
  std::set_difference(built.begin(), built.end(), shown.begin(), shown.end(), std::back_inserter(*missing));
  std::set_difference(shown.begin(), shown.end(), built.begin(), built.end(), std::back_inserter(*unknown));
}

// The Subject column of rows as GridRowsText gives them.
std::vector<std::string> Subjects(const std::string& rows) {
  std::istringstream in(rows);
  std::vector<std::string> subjects;
  std::string line;
  while (std::getline(in, line)) {
    const size_t from = line.find('\t');
    const size_t subject = line.find('\t', from + 1);
    const size_t end = line.find('\t', subject + 1);
    subjects.push_back(subject == std::string::npos ? "" : line.substr(subject + 1, end - subject - 1));
  }
  return subjects;
}

// Holds a folder listing's worker once it has listed a given number of rows, until the
// test releases it: the window is looked at while the listing provably still runs. A
// worker never waits longer than a bound, so that a failed test does not leave it held.
class ListingHold {
 public:
  void HoldAt(long long row) {
    std::shared_ptr<State> state = state_;
    CMainFrame::SetAfterListedRow([state, row](long long rows) {
      if (rows != row) return;
      std::unique_lock<std::mutex> lock(state->mutex);
      state->held = true;
      state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
      state->held = false;
    });
  }
  // Whether the worker waits at the row now.
  bool IsHeld() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->held;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class BigFolder : public guitest::SmallScreenWindowTest {
 protected:
  void SetUp() override {
    SmallScreenWindowTest::SetUp();
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    // The worker goes on before the window waits for it to end; the hook goes once no
    // worker can call it.
    hold.Release();
    SmallScreenWindowTest::TearDown();
    CMainFrame::SetAfterListedRow(nullptr);
  }

  ListingHold hold;

  // The tree's item labelled "Big".
  wxTreeItemId BigItem() const {
    CXHtmlTree* tree = frame->GetFolderTree();
    for (const wxTreeItemId& item : TreeItems())
      if (tree->GetItemText(item) == "Big") return item;
    return wxTreeItemId();
  }
  static std::string StoppedFolderStorePath() { return guitest::SandboxDir() + "/big-folder.pst"; }
  // A store whose folder "Big" holds the stopped-listing test's notes, opened in Standard
  // mode; gives the folder's item (not OK where the store could not be written).
  wxTreeItemId OpenStoppedFolderStore() {
    uint64_t damagedBlock = 0;
    const std::string path = StoppedFolderStorePath();
    if (!WriteFile(path, BigFolderStore(kStoppedFolderNotes, &damagedBlock))) return wxTreeItemId();
    OpenAndWait(path, {RECOVERY_MODE_STANDARD, -1, -1}, 120000);
    return BigItem();
  }
  // A click with the pointer on the item's label; returns once the click has selected it.
  void ClickLabel(const wxTreeItemId& item) {
    // Two clicks within the display's double-click time make a double click, which selects
    // the item without listing it.
    guitest::Pump(600);
    ASSERT_TRUE(guitest::ClickTreeLabel(frame->GetFolderTree(), item));
    ASSERT_TRUE(guitest::PumpUntil([&] { return frame->GetSelectedFolder() == item; }, 10000))
        << "the click did not reach the folder " << ::testing::PrintToString(boxes.Texts());
  }
};

TEST_F(BigFolder, ClickedListsEveryRowAsTheProbeListsIt) {
  uint64_t damagedBlock = 0;
  const std::vector<uint8_t> image = BigFolderStore(kBigFolderNotes, &damagedBlock);
  ASSERT_GT(damagedBlock, 0u);
  const struct {
    const char* name;
    int mode;
    std::function<void(std::vector<uint8_t>&)> damage;
  } kCases[] = {
      {"intact, Standard", RECOVERY_MODE_STANDARD, nullptr},
      {"intact, Advanced", RECOVERY_MODE_ADVANCED, nullptr},
      // A message's property block with bytes lost in its middle, in the mode the window's
      // damaged-file tests use.
      {"one message block zeroed, Advanced", RECOVERY_MODE_ADVANCED,
       [damagedBlock](std::vector<uint8_t>& img) { ZeroRange(img, damagedBlock + 8, 24); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> copy = image;
    if (c.damage) c.damage(copy);
    const std::string path = guitest::SandboxDir() + "/big-folder.pst";
    ASSERT_TRUE(WriteFile(path, copy));
    const bool advanced = c.mode == RECOVERY_MODE_ADVANCED;
    const RunResult list = RunProbe("list '" + path + "' --mode " + (advanced ? "advanced" : "standard"));
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string expected = BigSection(list.out);

    boxes.Clear();
    OpenAndWait(path, {c.mode, -1, -1}, 120000);
    boxes.Clear();
    const wxTreeItemId big = BigItem();
    ASSERT_TRUE(big.IsOk());
    ClickLabel(big);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitIdle(120000));
    const std::string shown = GridRowsText();
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());

    // Every subject the store was built with, but the damaged message's when the damage
    // reached it: its row stays, with what the window shows for it.
    std::vector<std::string> missing, unknown;
    Compare(Subjects(shown), kBigFolderNotes, &missing, &unknown);
    // The rows the window marks damaged, by subject: the damaged message's alone.
    std::vector<std::string> marked;
    CDovraneGridCtrl* grid = frame->GetMessageGrid();
    for (int id = 0; id < grid->GetRowCount(); ++id)
      if (grid->GetRowById(id)->damaged) marked.push_back(grid->GetRowById(id)->cells[kColSubject].ToUtf8());
    if (c.damage) {
      EXPECT_EQ(missing, std::vector<std::string>{"note " + std::to_string(kDamagedNote)});
      EXPECT_EQ(unknown.size(), 1u) << ::testing::PrintToString(unknown);
      EXPECT_EQ(marked, unknown);
    } else {
      EXPECT_TRUE(marked.empty()) << ::testing::PrintToString(marked);
      EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
      EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
    }
  }
}

// While a large folder is listed, before its first row's item is previewed, the body says
// that the item is coming instead of staying blank; once the listing has ended, it no longer
// says so. The listing is held part way, so that the body is looked at while it runs
// however fast the machine lists.
TEST_F(BigFolder, WhileItIsListedTheBodySaysTheFirstItemIsComing) {
  const wxTreeItemId big = OpenStoppedFolderStore();
  ASSERT_TRUE(big.IsOk());
  // Past the first screenful, which goes to the window at once.
  constexpr long long kHeldRow = 1000;
  hold.HoldAt(kHeldRow);
  ClickLabel(big);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(guitest::PumpUntil([&] { return hold.IsHeld(); }, 60000)) << "the listing did not reach its row";
  CDovraneWebBrowser* body = frame->GetPreviewViewer()->m_wndBrowser;
  // Grey text on the white body, looked at while the listing waits.
  int text = 0;
  const bool said = guitest::PumpUntil(
      [&] {
        const wxImage picture = guitest::Capture(body);
        const unsigned char* p = picture.GetData();
        text = 0;
        for (int i = 0, n = picture.GetWidth() * picture.GetHeight(); i < n; ++i, p += 3)
          if (p[0] < 200 && std::abs(p[0] - p[1]) < 16 && std::abs(p[1] - p[2]) < 16) ++text;
        return text > 20 && body->IsSayingLoading();
      },
      60000);
  EXPECT_TRUE(said) << "the body stayed blank while the folder was listed: " << text << " text pixels, "
                    << (body->IsSayingLoading() ? "saying" : "not saying") << " that the item is coming";
  EXPECT_TRUE(hold.IsHeld() && frame->IsWorkerRunning()) << "the listing ended while it was held";
  EXPECT_LT(frame->GetMessageGrid()->GetRowCount(), kStoppedFolderNotes);
  hold.Release();
  ASSERT_TRUE(WaitIdle(60000));
  EXPECT_EQ(frame->GetMessageGrid()->GetRowCount(), kStoppedFolderNotes);
  EXPECT_FALSE(body->IsSayingLoading());
}

TEST_F(BigFolder, StoppedWhileItsListingRunsThenListedWholeAtTheNextClick) {
  const wxTreeItemId big = OpenStoppedFolderStore();
  ASSERT_TRUE(big.IsOk());

  boxes.Clear();
  boxes.Answer(IDYES);
  // The click on the folder, the pointer on Stop at once, and Stop clicked as soon as the
  // button comes on: the listing's rows are read faster than a hand moves.
  guitest::Pump(600);
  CXHtmlTree* tree = frame->GetFolderTree();
  wxRect label;
  tree->EnsureVisible(big);
  guitest::Pump(50);
  ASSERT_TRUE(tree->GetBoundingRect(big, label, true));
  wxRibbonButtonBar* bar = frame->GetRibbonBar()->FindButtonBar(ID_RECOVERY_STOP);
  ASSERT_NE(bar, nullptr);
  const wxRect stop = bar->GetItemRect(ID_RECOVERY_STOP);
  wxUIActionSimulator sim;
  sim.MouseMove(tree->ClientToScreen(wxPoint(label.x + std::min(label.width / 2, 20), label.y + label.height / 2)));
  guitest::Pump(60);
  sim.MouseClick();
  sim.MouseMove(bar->ClientToScreen(wxPoint(stop.x + stop.width / 2, stop.y + stop.height / 2)));
  ASSERT_TRUE(guitest::PumpUntil([&] { return frame->IsWorkerRunning(); }, 10000)) << "the click did not list";
  // The button comes on at the next idle time.
  wxTheApp->ProcessIdle();
  sim.MouseClick();
  ASSERT_TRUE(WaitIdle(30000));
  ASSERT_TRUE(guitest::PumpUntil([] { return theApp.IsProcessRunning() == 0; }, 10000));
  // The rows read before the Stop (all of them when it came as the preview was built),
  // in the probe's order, and the window back to rest.
  const std::string expected = BigSection(RunProbe("list '" + StoppedFolderStorePath() + "' --mode standard").out);
  const std::string stopped = GridRowsText();
  EXPECT_EQ(expected.compare(0, stopped.size(), stopped), 0) << "the rows shown are not the probe's first rows";
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Are you sure to stop the running process?"});
  EXPECT_FALSE(frame->IsCommandEnabled(ID_RECOVERY_STOP));
  EXPECT_FALSE(frame->GetProgressCtrl()->IsShown());

  // The next click lists the folder whole.
  boxes.Clear();
  const std::vector<wxTreeItemId> items = TreeItems();
  const auto other = std::find_if(items.begin(), items.end(), [&](const wxTreeItemId& i) { return i != big; });
  ASSERT_NE(other, items.end());
  ClickLabel(*other);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitIdle(30000));
  ClickLabel(big);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WaitIdle(120000));
  EXPECT_EQ(GridRowsText(), expected);
  std::vector<std::string> missing, unknown;
  Compare(Subjects(GridRowsText()), kStoppedFolderNotes, &missing, &unknown);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  EXPECT_TRUE(unknown.empty()) << ::testing::PrintToString(unknown);
  EXPECT_TRUE(boxes.Texts().empty()) << ::testing::PrintToString(boxes.Texts());
}

}  // namespace
