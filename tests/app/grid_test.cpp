// The message grid: the item-type table and row layout, sorting by each column, the
// filter bar, row ids and row clicks.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "app/controls/grid_ctrl.h"
#include "app/ui_thread.h"
#include "reader/item_summary.h"
#include "tests/app/gui_support.h"

namespace {

// FindItemType is expected to match a class's whole text while ignoring case: "ipm.note" finds the
// same entry as "IPM.Note", and a class with more after a listed one ("IPM.Note.CustomForm",
// "REPORT.IPM.Note.NDR") finds none. A text ending in ".*" finds only the entry spelled that way,
// so "IPM.TaskRequest.Other" gets no entry.
TEST(ItemTypeTable, NamesAndPicturesEachClassAsTheGridShowsIt) {
  EXPECT_EQ(kItemTypes[0].image, 0);
  const struct {
    const char* cls;
    const char* type;  // null: no entry
    int image;
  } kCases[] = {
      {"IPM.Note", "Email", 38},
      {"ipm.note", "Email", 38},
      {"", "Email", 38},
      {"IPM.Contact", "Contact", 10},
      {"IPM.DistList", "Email", 9},
      {"IPM.Activity", "Journal", 8},
      {"IPM.StickyNote", "Email", 7},
      {"IPM.TaskRequest.Accept", "Task", 4},
      {"IPM.TaskRequest.*", "Task", 5},
      {"IPM.TaskRequest.Other", nullptr, -1},
      {"IPM.Schedule.Meeting.Resp.Pos", "Calendar", 15},
      {"IPM.Appointment", "Calendar", 20},
      {"IPM.Note.CustomForm", nullptr, -1},
      {"REPORT.IPM.*", "Email", 48},
      {"REPORT.IPM.Note.NDR", nullptr, -1},
      {"IPM.Post.Rss", "Email", 49},
      {"IPM", "Email", 46},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cls);
    const ItemTypeEntry* entry = FindItemType(CString(c.cls));
    // A case with no type expects a null entry, and its image value is not read.
    if (!c.type) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->typeText, c.type);
    EXPECT_EQ(entry->image, c.image);
  }
  // Every class text is listed once, so at most one entry matches a class.
  for (int i = 0; i < kItemTypeCount; ++i)
    for (int j = i + 1; j < kItemTypeCount; ++j)
      EXPECT_NE(CString(kItemTypes[i].messageClass).CompareNoCase(CString(kItemTypes[j].messageClass)), 0)
          << i << " " << j;
}

// MakeMessageRow turns its second argument into the serial cell's text (12 becomes "12") and
// stores the third in row.data. The summary's importance picks the serial cell's picture, and its
// class picks the type cell's text and picture through the item-type table.
TEST(MessageRowLayout, FillsTheSixCellsAndTheirPictures) {
  ItemSummary s;
  s.m_strImportance = "high";
  s.m_strMessageClass = "IPM.Note";
  s.m_bHasAttachments = 1;
  s.m_strSender = "Ann <ann@example.com>";
  s.m_strSubject = "Plans";
  s.m_strDeliveryTime = "2024-01-02 T 03:04:05";
  const MessageRow row = MakeMessageRow(s, 12, 77);
  EXPECT_EQ(row.cells[kColSerial], CString("12"));
  EXPECT_EQ(row.images[kColSerial], kImageHighImportance);
  EXPECT_EQ(row.cells[kColItemType], CString("Email"));
  EXPECT_EQ(row.images[kColItemType], 38);
  EXPECT_EQ(row.cells[kColAttachment], CString("Yes"));
  EXPECT_EQ(row.images[kColAttachment], kImageAttachment);
  EXPECT_EQ(row.cells[kColFrom], s.m_strSender);
  EXPECT_EQ(row.cells[kColSubject], s.m_strSubject);
  EXPECT_EQ(row.cells[kColDateTime], s.m_strDeliveryTime);
  EXPECT_EQ(row.data, 77u);

  // The cases show that importance is compared ignoring case and as whole text: "High" gives 53
  // and either spelling of normal gives 54. Anything else, including "Highest" and the empty text,
  // falls to 58.
  const struct {
    const char* importance;
    int image;
  } kImportance[] = {{"High", 53}, {"NORMAL", 54}, {"Normal", 54}, {"LOW", 58}, {"", 58}, {"Highest", 58}};
  for (const auto& c : kImportance) {
    SCOPED_TRACE(c.importance);
    EXPECT_EQ(ImportanceImage(CString(c.importance)), c.image);
  }
  // With no attachments and a class the table lacks, both cells are left empty and their pictures
  // set to -1, so no picture is drawn.
  s.m_bHasAttachments = 0;
  s.m_strMessageClass = "IPM.Note.Custom";
  const MessageRow plain = MakeMessageRow(s, 1, 0);
  EXPECT_TRUE(plain.cells[kColAttachment].IsEmpty());
  EXPECT_EQ(plain.images[kColAttachment], -1);
  EXPECT_TRUE(plain.cells[kColItemType].IsEmpty());
  EXPECT_EQ(plain.images[kColItemType], -1);
}

// Each test gets a 900-pixel frame holding a grid and a filter bar bound to it, with ten rows
// added in the order of kRows. Rows 0, 3, 6 and 9 have attachments, since n % 3 == 0 for them.
class Grid : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "grid", wxDefaultPosition, wxSize(900, 400));
    grid = new CDovraneGridCtrl(frame, wxID_ANY);
    bar = new CGridFilterBar(frame, grid);
    frame->Show();
    // Rows as a listing adds them: serial, type, attachment, from, subject, date.
    const char* kRows[][4] = {
        {"IPM.Note", "Carol <c@x>", "budget 2024", "2024-03-01 T 10:00:00"},
        {"IPM.Contact", "alice <a@x>", "Alice", "2023-12-31 T 23:59:59"},
        {"IPM.Note", "Bob <b@x>", "Re: Budget", "2024-01-15 T 08:30:00"},
        {"IPM.DistList", "", "Team", ""},
        {"IPM.Note", "bob <b@y>", "lunch", "2024-01-15 T 08:30:00"},
        {"IPM.Note", "Dave <d@x>", "x", "2022-06-01 T 12:00:00"},
        {"IPM.Note", "Eve <e@x>", "y", "2021-01-01 T 00:00:00"},
        {"IPM.Note", "Frank <f@x>", "z", "2020-01-01 T 00:00:00"},
        {"IPM.Note", "Gina <g@x>", "w", "2019-01-01 T 00:00:00"},
        {"IPM.Note", "Hal <h@x>", "v", "2018-01-01 T 00:00:00"},
    };
    int n = 0;
    for (const auto& r : kRows) {
      ItemSummary s;
      s.m_strMessageClass = r[0];
      s.m_strSender = r[1];
      s.m_strSubject = r[2];
      s.m_strDeliveryTime = r[3];
      s.m_strImportance = "Normal";
      s.m_bHasAttachments = (n % 3 == 0) ? 1 : 0;
      // AddRow returns the new row's id, which is its add order here (0 to 9). The serial is the
      // count before adding plus one, so ids 0 to 9 carry serials "1" to "10", and data is 100
      // plus the id.
      EXPECT_EQ(grid->AddRow(MakeMessageRow(s, grid->GetRowCount() + 1, static_cast<DWORD>(100 + n))), n);
      ++n;
    }
  }
  // Destroying the frame also destroys the grid and the bar, which are its children.
  void TearDown() override { frame->Destroy(); }

  // The ids of the shown rows, top to bottom.
  std::vector<int> Shown() const {
    // GetRowIdAt maps a shown position to the row's id, so the result reflects both the sort and
    // the filter.
    std::vector<int> ids;
    for (int r = 0; r < grid->GetShownRowCount(); ++r) ids.push_back(grid->GetRowIdAt(r));
    return ids;
  }
  std::vector<std::string> Column(int col) const {
    std::vector<std::string> texts;
    for (int r = 0; r < grid->GetShownRowCount(); ++r)
      texts.push_back(std::string(grid->GetShownText(r, col).utf8_str()));
    return texts;
  }

  wxFrame* frame = nullptr;
  CDovraneGridCtrl* grid = nullptr;
  CGridFilterBar* bar = nullptr;
};

// In the ascending cases, equal texts keep their add order. For Attachment, the empty cells (rows
// 1, 2, 4, 5, 7, 8) come before the "Yes" ones (0, 3, 6, 9). For Date, row 3's empty date comes
// first and rows 2 and 4, which share a time, stay 2 then 4.
TEST_F(Grid, SortsEachColumnAsTextBothWays) {
  ASSERT_EQ(grid->GetNumberRows(), 10);
  const struct {
    int col;
    std::vector<int> ascending;
  } kCases[] = {
      // Serial numbers are text: "10" sorts between "1" and "2".
      {kColSerial, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8}},
      {kColItemType, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9}},
      {kColAttachment, {1, 2, 4, 5, 7, 8, 0, 3, 6, 9}},
      // Case is ignored; equal texts keep the order they were added in.
      {kColFrom, {3, 1, 2, 4, 0, 5, 6, 7, 8, 9}},
      {kColSubject, {1, 0, 4, 2, 3, 9, 8, 5, 6, 7}},
      {kColDateTime, {3, 9, 8, 7, 6, 5, 1, 2, 4, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(kGridColumns[c.col].header);
    grid->ClickColumnHeader(c.col);
    EXPECT_EQ(grid->GetSortColumn(), c.col);
    EXPECT_TRUE(grid->IsSortAscending());
    EXPECT_EQ(Shown(), c.ascending);
    // A second click on the same header flips the sort to descending.
    grid->ClickColumnHeader(c.col);
    EXPECT_FALSE(grid->IsSortAscending());
    // Descending reverses the order of different texts; equal texts still keep theirs.
    std::vector<std::string> texts = Column(c.col);
    // The texts read bottom to top must be in case-insensitive ascending order.
    EXPECT_TRUE(std::is_sorted(texts.rbegin(), texts.rend(), [](const std::string& a, const std::string& b) {
      return wxString::FromUTF8(a).CmpNoCase(wxString::FromUTF8(b)) < 0;
    }));
    EXPECT_EQ(grid->GetNumberRows(), 10);
  }
  // Ids and data stay with their rows whatever the order.
  for (int r = 0; r < grid->GetShownRowCount(); ++r) {
    const int id = grid->GetRowIdAt(r);
    // Each id must still reach the data it was given in SetUp.
    EXPECT_EQ(grid->GetRowById(id)->data, static_cast<DWORD>(100 + id));
  }
}

// The fields act together: a row is shown only if each column with non-empty text contains it,
// ignoring case. "BOB" keeps rows 2 and 4, and adding "budget" in Subject drops row 4 ("lunch").
// GetNumberRows counts only the shown rows.
TEST_F(Grid, FilterBarKeepsRowsThatContainEveryTypedText) {
  ASSERT_NE(bar->GetField(kColFrom), nullptr);
  // The serial column has no filter field.
  EXPECT_EQ(bar->GetField(kColSerial), nullptr);
  EXPECT_EQ(bar->GetField(kColFrom)->GetHint(), "<Filter>");
  const struct {
    int col;
    const char* text;
    std::vector<int> shown;
  } kSteps[] = {
      {kColFrom, "BOB", {2, 4}},
      {kColDateTime, "08:30", {2, 4}},
      {kColSubject, "budget", {2}},
      {kColSubject, "", {2, 4}},
      {kColFrom, "", {2, 4}},
      {kColDateTime, "", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {kColSubject, "nothing like it", {}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(std::string(kGridColumns[step.col].header) + " " + step.text);
    bar->GetField(step.col)->SetValue(step.text);  // as typing does
    EXPECT_EQ(Shown(), step.shown);
    EXPECT_EQ(grid->GetNumberRows(), static_cast<int>(step.shown.size()));
  }
  bar->GetField(kColSubject)->SetValue("");
  // A filtered, sorted grid places a new row by both.
  bar->GetField(kColFrom)->SetValue("b");
  grid->SortByColumn(kColSubject, false);
  EXPECT_EQ(Shown(), (std::vector<int>{2, 4}));
  ItemSummary s;
  s.m_strSender = "Barb";
  s.m_strSubject = "memo";
  // "Barb" passes the filter, and "memo" sorts between the two subjects, so its id 10 lands in the
  // middle. "Zed" fails the filter: it takes id 11 and counts in GetRowCount but is not shown.
  EXPECT_EQ(grid->AddRow(MakeMessageRow(s, 11, 200)), 10);
  s.m_strSender = "Zed";
  EXPECT_EQ(grid->AddRow(MakeMessageRow(s, 12, 201)), 11);
  EXPECT_EQ(Shown(), (std::vector<int>{2, 10, 4}));
  EXPECT_EQ(grid->GetRowCount(), 12);
  // RemoveAll clears both the stored and the shown rows and restarts ids at 0.
  grid->RemoveAll();
  EXPECT_EQ(grid->GetRowCount(), 0);
  EXPECT_EQ(grid->GetNumberRows(), 0);
  EXPECT_EQ(grid->AddRow(MakeMessageRow(s, 1, 0)), 0) << "ids start again after the grid was emptied";
}

// Between BeginUpdate and EndUpdate, AddRow stores the rows but the grid's row count stays
// unchanged until the end. GetRowCount already counts the stored rows, which is why the second row
// gets serial "12".
TEST_F(Grid, RowsAddedInOneUpdateReachTheGridTogetherInTheirPlaces) {
  // Unsorted, they go after the others.
  grid->BeginUpdate();
  for (const char* subject : {"first", "second"}) {
    ItemSummary s;
    s.m_strSubject = subject;
    grid->AddRow(MakeMessageRow(s, grid->GetRowCount() + 1, 0));
  }
  EXPECT_EQ(grid->GetNumberRows(), 10);
  grid->EndUpdate();
  ASSERT_EQ(grid->GetNumberRows(), 12);
  EXPECT_EQ(grid->GetCellValue(10, kColSubject), "first");
  EXPECT_EQ(grid->GetCellValue(11, kColSubject), "second");
  EXPECT_EQ(grid->GetCellValue(11, kColSerial), "12");
  // Sorted and filtered, each goes to its place.
  bar->GetField(kColFrom)->SetValue("b");
  grid->SortByColumn(kColSubject, true);
  // Sorted ascending by Subject with "b" in From, row 4 "lunch" comes before row 2 "Re: Budget".
  ASSERT_EQ(Shown(), (std::vector<int>{4, 2}));
  grid->BeginUpdate();
  // These take ids 12 to 15. "Zed" (id 13) fails the filter, and the others fall in subject order:
  // alpha (12), lunch (4), m (15), omega (14), Re: Budget (2).
  const char* kAdded[][2] = {{"Bart", "alpha"}, {"Zed", "beta"}, {"Bea", "omega"}, {"Abby", "m"}};
  for (const auto& a : kAdded) {
    ItemSummary s;
    s.m_strSender = a[0];
    s.m_strSubject = a[1];
    grid->AddRow(MakeMessageRow(s, grid->GetRowCount() + 1, 0));
  }
  EXPECT_EQ(grid->GetNumberRows(), 2) << "the grid hears of them at the end of the update";
  grid->EndUpdate();
  EXPECT_EQ(Shown(), (std::vector<int>{12, 4, 15, 14, 2}));
  ASSERT_EQ(grid->GetNumberRows(), 5);
  // The grid's cells must match the shown texts at every position once the update has ended.
  for (int r = 0; r < grid->GetNumberRows(); ++r)
    for (int c = 0; c < kGridColumnCount; ++c) EXPECT_EQ(grid->GetCellValue(r, c), grid->GetShownText(r, c));
  // Emptied in the middle of an update, the grid is empty at its end.
  grid->BeginUpdate();
  // A row added and then removed within one update must not reach the grid.
  grid->AddRow(MakeMessageRow(ItemSummary(), 1, 0));
  grid->RemoveAll();
  grid->EndUpdate();
  EXPECT_EQ(grid->GetNumberRows(), 0);
}

// After each resize, the row labels plus every column must equal the client width exactly. Each
// filter field must start at its column's left edge.
TEST_F(Grid, FromAndSubjectTakeUpTheWidthTheOtherColumnsLeave) {
  auto columnsWidth = [&] {
    int width = grid->GetRowLabelSize();
    for (int c = 0; c < kGridColumnCount; ++c) width += grid->GetColSize(c);
    return width;
  };
  auto fieldsLineUp = [&] {
    int x = grid->GetRowLabelSize();
    for (int c = 0; c < kGridColumnCount; ++c) {
      if (wxTextCtrl* field = bar->GetField(c)) {
        EXPECT_EQ(field->GetPosition().x, x) << kGridColumns[c].header;
      }
      x += grid->GetColSize(c);
    }
  };
  for (int width : {900, 1400, 1100}) {
    SCOPED_TRACE(width);
    grid->SetSize(width, 300);
    bar->SetSize(width, 30);
    guitest::Pump(20);
    EXPECT_EQ(columnsWidth(), grid->GetClientSize().x);
    EXPECT_GT(grid->GetColSize(kColSubject), grid->GetColSize(kColFrom)) << "Subject takes the larger share";
    fieldsLineUp();
  }
  // Narrower than the columns need: they keep their least widths and the grid scrolls.
  grid->SetSize(500, 300);
  guitest::Pump(20);
  EXPECT_EQ(grid->GetColSize(kColFrom), 150);
  EXPECT_EQ(grid->GetColSize(kColSubject), 200);
  // A From width the user chose stays; Subject takes up the rest.
  grid->SetSize(1200, 300);
  guitest::Pump(20);
  grid->SetColSize(kColFrom, 180);
  // SetColSize alone sends no event, so the test sends the size event that a user dragging the
  // column edge would. The grid then treats From's width as chosen and keeps it through the later
  // resize.
  wxGridSizeEvent sized(grid->GetId(), wxEVT_GRID_COL_SIZE, grid, kColFrom);
  grid->ProcessWindowEvent(sized);
  EXPECT_EQ(grid->GetColSize(kColFrom), 180);
  EXPECT_EQ(columnsWidth(), grid->GetClientSize().x);
  grid->SetSize(1300, 300);
  guitest::Pump(20);
  EXPECT_EQ(grid->GetColSize(kColFrom), 180);
  EXPECT_EQ(columnsWidth(), grid->GetClientSize().x);
  fieldsLineUp();
}

// Recorder stands in for the main window and records each message and its row id.
TEST_F(Grid, RowClicksTellTheMainWindowTheRowId) {
  struct Recorder : CMessageTarget {
    std::vector<std::pair<UINT, WPARAM>> got;
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM) override {
      got.emplace_back(msg, wParam);
      return 1;
    }
  } main;
  const HWND previous = ui::AfxGetMainWnd();
  ui::SetMainWnd(&main);
  // Ascending by From puts row 3, with an empty sender, first and row 1 ("alice") second.
  grid->SortByColumn(kColFrom, true);  // shown row 0 is id 3
  grid->ClickRow(0, false);
  grid->ClickRow(1, true);
  grid->ClickRow(42, false);  // no row there: nothing sent
  // The previous main window is restored before the assertions, because a failed ASSERT returns
  // early and would leave the main window pointing at the local recorder.
  ui::SetMainWnd(previous);
  ASSERT_EQ(main.got.size(), 2u);
  EXPECT_EQ(main.got[0], std::make_pair(UINT(WM_GRID_ROW_CLICKED), WPARAM(3)));
  EXPECT_EQ(main.got[1], std::make_pair(UINT(WM_GRID_ROW_RCLICKED), WPARAM(1)));
  // The right click on shown row 1 must also select that row.
  EXPECT_TRUE(grid->IsInSelection(1, 0));
}

}  // namespace
