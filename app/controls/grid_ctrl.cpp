#include "app/controls/grid_ctrl.h"

#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/graphics.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/art/icons.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/text.h"
#include "app/ui_thread.h"
#include "platform/window.h"

// The grid's rows as wxGrid sees them: only the shown rows, in display order.
class CMessageGridTable : public wxGridTableBase {
 public:
  explicit CMessageGridTable(CDovraneGridCtrl& grid) : m_grid(grid) {}
  int GetNumberRows() override { return m_grid.GetShownRowCount(); }
  int GetNumberCols() override { return kGridColumnCount; }
  wxString GetValue(int row, int col) override { return m_grid.GetShownText(row, col); }
  void SetValue(int, int, const wxString&) override {}
  bool IsEmptyCell(int row, int col) override { return GetValue(row, col).empty(); }
  wxString GetColLabelValue(int col) override { return kGridColumns[col].header; }
  wxString GetRowLabelValue(int) override { return wxString(); }

 private:
  CDovraneGridCtrl& m_grid;
};

namespace {

constexpr int kRowHeaderWidth = 30;
constexpr int kImageGap = 3;
constexpr int kTextMargin = 2;
constexpr int kHeaderMargin = 5;
constexpr int kSortArrowWidth = 14;
constexpr int kKeyPreviewDelayMs = 150;
// About three seconds of waiting for a running preview; a longer run drops the key row.
constexpr int kKeyPreviewTries = 20;
// Widths below which From and Subject do not shrink to fit the window.
constexpr int kMinFromWidth = 150;
constexpr int kMinSubjectWidth = 200;

bool GridHasFocus(const wxGrid& grid) {
  for (const wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
    if (w == &grid) return true;
  return false;
}

// Cell text with the row's picture before it: one line, left-aligned, cut at the cell's
// edge. Drawing it without measuring it first halves the cost of a paint, most of which
// is laying out text.
class CImageTextRenderer : public wxGridCellStringRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override {
    // The stock selection is white on a light grey when the grid has no focus; both
    // states here keep text and background well apart.
    wxColour selectedText;
    if (isSelected && grid.IsThisEnabled()) {
      wxColour back;
      CDovraneGridCtrl::SelectionColours(GridHasFocus(grid), &back, &selectedText);
      dc.SetBrush(wxBrush(back));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.DrawRectangle(rect);
    } else {
      wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    }
    auto& owner = static_cast<CDovraneGridCtrl&>(grid);
    wxRect text = rect;
    const int image = owner.GetShownImage(row, col);
    if (image >= 0 && image < owner.m_ItemImages.GetImageCount()) {
      owner.m_ItemImages.Draw(image, dc, rect.x + 2, rect.y + (rect.height - 16) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
      text.x += 16 + kImageGap;
      text.width -= 16 + kImageGap;
    }
    wxString value = owner.GetShownText(row, col);
    text.Deflate(kTextMargin, 0);
    if (value.empty() || text.width <= 0) return;
    // Line ends in a subject would push the text out of its row.
    if (value.find_first_of("\r\n\t") != wxString::npos)
      for (wxUniCharRef c : value)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    const wxFont font = attr.GetFont();
    if (!m_lineHeight || font != m_font) {
      m_font = font;
      dc.SetFont(font);
      m_lineHeight = dc.GetCharHeight();
      m_graphicsFont = wxGraphicsFont();
    }
    wxDCClipper clip(dc, text);
    const int y = text.y + (text.height - m_lineHeight) / 2;
    // The DC would measure the text after drawing it, only to track its bounding box,
    // which nothing here reads: straight to the graphics context when there is one, with
    // a font made once rather than for every cell.
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    const bool damaged = !isSelected && grid.IsThisEnabled() && owner.IsShownRowDamaged(row);
    // Red for a damaged item.
    const wxColour colour = !grid.IsThisEnabled() ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)
                            : isSelected          ? selectedText
                            : damaged             ? *wxRED
                                                  : attr.GetTextColour();
    if (!gc) {
      dc.SetFont(font);
      dc.SetTextForeground(colour);
      dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      return dc.DrawText(value, text.x, y);
    }
    if (m_graphicsFont.IsNull() || colour != m_colour) {
      m_colour = colour;
      m_graphicsFont = gc->CreateFont(font, colour);
    }
    gc->SetFont(m_graphicsFont);
    gc->DrawText(value, text.x, y);
  }
  wxGridCellRenderer* Clone() const override { return new CImageTextRenderer; }

 private:
  wxFont m_font;
  wxColour m_colour;
  wxGraphicsFont m_graphicsFont;
  int m_lineHeight = 0;
};

// A column header with its picture and the sorted column's arrow.
class CHeaderRenderer : public wxGridColumnHeaderRendererDefault {
 public:
  explicit CHeaderRenderer(int col) : m_col(col) {}
  void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int horizAlign, int vertAlign,
                 int textOrientation) const override {
    auto& owner = const_cast<CDovraneGridCtrl&>(static_cast<const CDovraneGridCtrl&>(grid));
    wxRect text = rect;
    const int image = kGridColumns[m_col].headerImage;
    if (image >= 0) {
      owner.m_HeaderImages.Draw(image, dc, rect.x + 3, rect.y + (rect.height - 13) / 2, wxIMAGELIST_DRAW_TRANSPARENT);
      text.x += 12 + kImageGap;
      text.width -= 12 + kImageGap;
    }
    if (owner.GetSortColumn() == m_col) {
      const int cx = rect.GetRight() - 8, cy = rect.y + rect.height / 2;
      const int d = owner.IsSortAscending() ? -1 : 1;
      const wxPoint arrow[] = {{cx - 4, cy - 2 * d}, {cx + 4, cy - 2 * d}, {cx, cy + 2 * d}};
      dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.DrawPolygon(3, arrow);
      text.width -= kSortArrowWidth;
    }
    wxGridColumnHeaderRendererDefault::DrawLabel(grid, dc, value, text, horizAlign, vertAlign, textOrientation);
  }

 private:
  int m_col;
};

// Row headers carry no text: their face and edges only. The stock one draws five lines
// and measures the empty label, for every row at each paint.
class CRowHeaderRenderer : public wxGridRowHeaderRenderer {
 public:
  void DrawBorder(const wxGrid&, wxDC& dc, wxRect& rect) const override {
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW)));
    dc.DrawLine(rect.GetRight(), rect.GetTop(), rect.GetRight(), rect.GetBottom() + 1);
    dc.DrawLine(rect.GetLeft(), rect.GetBottom(), rect.GetRight(), rect.GetBottom());
    rect.Deflate(2);
  }
  void DrawLabel(const wxGrid& grid, wxDC& dc, const wxString& value, const wxRect& rect, int horizAlign, int vertAlign,
                 int textOrientation) const override {
    if (!value.empty())
      wxGridRowHeaderRenderer::DrawLabel(grid, dc, value, rect, horizAlign, vertAlign, textOrientation);
  }
};

class CGridAttrProvider : public wxGridCellAttrProvider {
 public:
  CGridAttrProvider() {
    for (int c = 0; c < kGridColumnCount; ++c) m_headers.emplace_back(c);
  }
  const wxGridColumnHeaderRenderer& GetColumnHeaderRenderer(int col) override { return m_headers[col]; }
  const wxGridRowHeaderRenderer& GetRowHeaderRenderer(int) override { return m_rowHeader; }

 private:
  std::vector<CHeaderRenderer> m_headers;
  CRowHeaderRenderer m_rowHeader;
};

wxString LowerText(const wxString& s) { return s.Lower(); }

}  // namespace

CDovraneGridCtrl::CDovraneGridCtrl(wxWindow* parent, wxWindowID id)
    : wxGrid(parent, id, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxBORDER_NONE) {
  auto* table = new CMessageGridTable(*this);
  table->SetAttrProvider(new CGridAttrProvider);
  SetTable(table, true, wxGridSelectRows);
  EnableEditing(false);
  EnableDragRowSize(false);
  SetRowLabelSize(kRowHeaderWidth);
  SetColLabelSize(GetCharHeight() + 10);
  SetDefaultRowSize(std::max(20, GetCharHeight() + 6), true);
  SetCellHighlightPenWidth(0);
  SetCellHighlightROPenWidth(0);
  SetDefaultRenderer(new CImageTextRenderer);
  art::FillGridCellImages(m_ItemImages);
  art::FillGridHeaderImages(m_HeaderImages);
  // Headers sit over their cells' text, which starts on the left.
  SetColLabelAlignment(wxALIGN_LEFT, wxALIGN_CENTRE);
  // A column is at least as wide as its header: picture, label and the sort arrow.
  wxClientDC dc(this);
  dc.SetFont(GetLabelFont());
  for (int c = 0; c < kGridColumnCount; ++c) {
    int header = dc.GetTextExtent(kGridColumns[c].header).x + 2 * kHeaderMargin + kSortArrowWidth;
    if (kGridColumns[c].headerImage >= 0) header += 12 + kImageGap;
    SetColSize(c, std::max(kGridColumns[c].width, header));
  }
  // Tool tips stay off: the cells show their text.
  GetGridWindow()->UnsetToolTip();

  // Up, Down, Page Up and Page Down move the cursor (the grid's own handling), Home and
  // End to the first and last row, as in a list: the grid's own would move along the row.
  // The row the cursor lands on previews when the keys rest.
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
    const int before = GetGridCursorRow();
    const int key = event.GetKeyCode();
    const bool home = key == WXK_HOME || key == WXK_NUMPAD_HOME, end = key == WXK_END || key == WXK_NUMPAD_END;
    if ((home || end) && !event.HasAnyModifiers() && GetNumberRows() > 0)
      GoToCell(home ? 0 : GetNumberRows() - 1, std::max(0, GetGridCursorCol()));
    else
      event.Skip();
    CallAfter([this, before] {
      const int row = GetGridCursorRow();
      if (row < 0 || row == before) return;
      SelectRow(row);
      m_nKeyTries = 0;
      m_keyTimer.StartOnce(kKeyPreviewDelayMs);
    });
  });
  // The selected row's colours say whether the grid has the keys.
  auto repaint = [this](wxFocusEvent& event) {
    event.Skip();
    GetGridWindow()->Refresh();
  };
  GetGridWindow()->Bind(wxEVT_SET_FOCUS, repaint);
  GetGridWindow()->Bind(wxEVT_KILL_FOCUS, repaint);
  m_keyTimer.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { PreviewKeyRow(); });
  Bind(wxEVT_GRID_CELL_LEFT_CLICK, [this](wxGridEvent& event) { ClickRow(event.GetRow(), false); });
  Bind(wxEVT_GRID_CELL_RIGHT_CLICK, [this](wxGridEvent& event) { ClickRow(event.GetRow(), true); });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    FitColumns();
  });
  Bind(wxEVT_GRID_COL_SIZE, [this](wxGridSizeEvent& event) {
    event.Skip();
    // A From width the user chose stays; Subject takes up the difference.
    if (event.GetRowOrCol() == kColFrom) m_bFromSized = true;
    if (event.GetRowOrCol() != kColSubject) FitColumns();
  });
  Bind(wxEVT_GRID_LABEL_LEFT_CLICK, [this](wxGridEvent& event) {
    if (event.GetRow() == -1 && event.GetCol() >= 0)
      ClickColumnHeader(event.GetCol());
    else
      event.Skip();
  });
}

CDovraneGridCtrl::~CDovraneGridCtrl() = default;

void CDovraneGridCtrl::SelectionColours(bool focused, wxColour* back, wxColour* text) {
  // Contrast 8.3:1 (white on dark blue) with the focus, 11.6:1 (near black on pale blue)
  // without: both above the 4.5:1 that text needs.
  if (focused) {
    *back = wxColour(0x1F, 0x4E, 0x8C);
    *text = *wxWHITE;
  } else {
    *back = wxColour(0xC8, 0xD4, 0xE6);
    *text = wxColour(0x1A, 0x1A, 0x1A);
  }
}

void CDovraneGridCtrl::FitColumns() {
  // The client width leaves out a shown scroll bar, so that filling it shows no other.
  int room = GetClientSize().x - GetRowLabelSize();
  for (int c = 0; c < kGridColumnCount; ++c)
    if (c != kColFrom && c != kColSubject) room -= GetColSize(c);
  int from = GetColSize(kColFrom);
  if (!m_bFromSized) {
    // From gets a third of the room beyond the two columns' least widths, Subject the rest.
    const int extra = std::max(0, room - kMinFromWidth - kMinSubjectWidth);
    from = kMinFromWidth + extra / 3;
  }
  const int subject = std::max(kMinSubjectWidth, room - from);
  if (from == GetColSize(kColFrom) && subject == GetColSize(kColSubject)) return;
  BeginBatch();
  SetColSize(kColFrom, from);
  SetColSize(kColSubject, subject);
  EndBatch();
  if (m_onColumnsResized) m_onColumnsResized();
}

int CDovraneGridCtrl::GetRowIdAt(int shownRow) const {
  return shownRow >= 0 && shownRow < GetShownRowCount() ? m_shown[shownRow] : -1;
}

int CDovraneGridCtrl::GetShownRowOfId(int id) const {
  auto it = std::find(m_shown.begin(), m_shown.end(), id);
  return it == m_shown.end() ? -1 : static_cast<int>(it - m_shown.begin());
}

wxString CDovraneGridCtrl::GetShownText(int shownRow, int col) const {
  const int id = GetRowIdAt(shownRow);
  return id < 0 || col < 0 || col >= kGridColumnCount ? wxString() : m_rows[id].text[col];
}

int CDovraneGridCtrl::GetShownImage(int shownRow, int col) const {
  const int id = GetRowIdAt(shownRow);
  return id < 0 || col < 0 || col >= kGridColumnCount ? -1 : m_rows[id].image[col];
}

void CDovraneGridCtrl::MarkRowDamaged(int id) {
  if (id < 0 || id >= GetRowCount() || m_rows[id].damaged) return;
  m_rows[id].damaged = true;
  const int shown = GetShownRowOfId(id);
  if (shown >= 0) RefreshBlock(shown, 0, shown, kGridColumnCount - 1);
}

bool CDovraneGridCtrl::IsShownRowDamaged(int shownRow) const {
  const int id = GetRowIdAt(shownRow);
  return id >= 0 && m_rows[id].damaged;
}

const MessageRow* CDovraneGridCtrl::GetRowById(int id) const {
  return id >= 0 && id < GetRowCount() ? &m_rows[id].source : nullptr;
}

std::vector<int> CDovraneGridCtrl::GetRowIdsInOrder() const {
  std::vector<int> ids(m_rows.size());
  for (size_t id = 0; id < ids.size(); ++id) ids[id] = static_cast<int>(id);
  if (m_nSortColumn >= 0) std::stable_sort(ids.begin(), ids.end(), [this](int a, int b) { return Before(a, b); });
  return ids;
}

bool CDovraneGridCtrl::Passes(const Row& row) const {
  for (int c = 0; c < kGridColumnCount; ++c)
    if (!m_filtersLower[c].empty() && LowerText(row.text[c]).Find(m_filtersLower[c]) == wxNOT_FOUND) return false;
  return true;
}

bool CDovraneGridCtrl::Before(int a, int b) const {
  const int order = m_rows[a].text[m_nSortColumn].CmpNoCase(m_rows[b].text[m_nSortColumn]);
  if (order != 0) return m_bSortAscending ? order < 0 : order > 0;
  return a < b;
}

int CDovraneGridCtrl::AddRow(const MessageRow& source) {
  Row row;
  for (int c = 0; c < kGridColumnCount; ++c) {
    row.text[c] = ToWx(source.cells[c]);
    row.image[c] = source.images[c];
  }
  row.data = source.data;
  row.damaged = source.damaged;
  row.source = source;
  const int id = GetRowCount();
  m_rows.push_back(std::move(row));
  if (!Passes(m_rows.back())) return id;
  auto at = m_shown.end();
  if (m_nSortColumn >= 0)
    at = std::upper_bound(m_shown.begin(), m_shown.end(), id, [this](int a, int b) { return Before(a, b); });
  const int pos = static_cast<int>(at - m_shown.begin());
  m_shown.insert(at, id);
  if (m_nUpdateDepth > 0)
    m_pendingShown.push_back(pos);
  else
    NotifyRowShown(pos);
  return id;
}

void CDovraneGridCtrl::NotifyRowShown(int pos) {
  wxGridTableMessage message(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_INSERTED, pos, 1);
  ProcessTableMessage(message);
}

void CDovraneGridCtrl::BeginUpdate() { ++m_nUpdateDepth; }

void CDovraneGridCtrl::EndUpdate() {
  if (m_nUpdateDepth == 0 || --m_nUpdateDepth > 0 || m_pendingShown.empty()) return;
  const int count = static_cast<int>(m_pendingShown.size());
  int next = GetShownRowCount() - count;
  const bool appended =
      std::all_of(m_pendingShown.begin(), m_pendingShown.end(), [&](int pos) { return pos == next++; });
  if (appended) {
    // All at the end, as without sorting: one message, and only the area from the old
    // last row down is repainted; rows already shown, and the headers, stay as they are.
    const int before = GetNumberRows();
    m_pendingShown.clear();
    ++m_batchCount;
    wxGridTableMessage message(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_APPENDED, count);
    ProcessTableMessage(message);
    --m_batchCount;
    CalcDimensions();
    if (GetBatchCount() == 0) {
      int x = 0, top = 0;
      CalcScrolledPosition(0, GetRowTop(before), &x, &top);
      const wxSize cells = GetGridWindow()->GetClientSize();
      top = std::max(0, top);
      if (top < cells.y) {
        GetGridWindow()->RefreshRect(wxRect(0, top, cells.x, cells.y - top));
        GetGridRowLabelWindow()->RefreshRect(wxRect(0, top, GetRowLabelSize(), cells.y - top));
      }
    }
    return;
  }
  // The grid hears of the rows in the order they were shown, so that it ends in the same
  // state as with one message per row, but recalculates its size and repaints only once.
  BeginBatch();
  for (int pos : m_pendingShown) NotifyRowShown(pos);
  m_pendingShown.clear();
  EndBatch();
}

void CDovraneGridCtrl::RemoveAll() {
  // Rows the grid has not heard of yet go without a message.
  const int shown = GetShownRowCount() - static_cast<int>(m_pendingShown.size());
  m_pendingShown.clear();
  m_rows.clear();
  m_shown.clear();
  if (shown > 0) {
    wxGridTableMessage message(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, shown);
    ProcessTableMessage(message);
  }
  ClearSelection();
  ForceRefresh();
}

void CDovraneGridCtrl::RebuildShown() {
  const int before = GetShownRowCount() - static_cast<int>(m_pendingShown.size());
  m_pendingShown.clear();
  m_shown.clear();
  for (int id = 0; id < GetRowCount(); ++id)
    if (Passes(m_rows[id])) m_shown.push_back(id);
  if (m_nSortColumn >= 0)
    std::stable_sort(m_shown.begin(), m_shown.end(), [this](int a, int b) { return Before(a, b); });
  BeginBatch();
  if (before > 0) {
    wxGridTableMessage removed(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_DELETED, 0, before);
    ProcessTableMessage(removed);
  }
  if (!m_shown.empty()) {
    wxGridTableMessage added(GetTable(), wxGRIDTABLE_NOTIFY_ROWS_APPENDED, GetShownRowCount());
    ProcessTableMessage(added);
  }
  EndBatch();
  ClearSelection();
  ForceRefresh();
}

void CDovraneGridCtrl::SortByColumn(int col, bool ascending) {
  if (col < 0 || col >= kGridColumnCount) return;
  m_nSortColumn = col;
  m_bSortAscending = ascending;
  RebuildShown();
  GetGridColLabelWindow()->Refresh();
}

void CDovraneGridCtrl::ClickColumnHeader(int col) {
  SortByColumn(col, m_nSortColumn == col ? !m_bSortAscending : true);
}

void CDovraneGridCtrl::SetColumnFilter(int col, const wxString& text) {
  if (col < 0 || col >= kGridColumnCount || !kGridColumns[col].filtered) return;
  if (m_filters[col] == text) return;
  m_filters[col] = text;
  m_filtersLower[col] = LowerText(text);
  RebuildShown();
}

void CDovraneGridCtrl::PreviewKeyRow() {
  const int row = GetGridCursorRow();
  if (row < 0 || GetRowIdAt(row) < 0) return;
  // A preview still running: try again shortly rather than meet its refusal box.
  CMainFrame* frame = GetMainFrame();
  if (frame && frame->IsBusy()) {
    if (++m_nKeyTries < kKeyPreviewTries) m_keyTimer.StartOnce(kKeyPreviewDelayMs);
    return;
  }
  ClickRow(row, false);
}

void CDovraneGridCtrl::ClickRow(int shownRow, bool right) {
  const int id = GetRowIdAt(shownRow);
  if (id < 0) return;
  SelectRow(shownRow);
  SetGridCursor(shownRow, 0);
  // A row clicked where it is cut at the top or the bottom comes whole into view; the
  // columns stay where the user scrolled them.
  int unitX = 0, unitY = 0, viewX = 0, viewY = 0;
  GetScrollPixelsPerUnit(&unitX, &unitY);
  GetViewStart(&viewX, &viewY);
  const wxRect cell = CellToRect(shownRow, 0);
  const int height = GetGridWindow()->GetClientSize().y;
  if (unitY > 0 && cell.height <= height) {
    if (cell.y < viewY * unitY)
      Scroll(viewX, cell.y / unitY);
    else if (cell.GetBottom() >= viewY * unitY + height)
      Scroll(viewX, (cell.GetBottom() + 1 - height + unitY - 1) / unitY);
  }
  SendMessage(ui::AfxGetMainWnd(), right ? WM_GRID_ROW_RCLICKED : WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0);
}

CGridFilterBar::CGridFilterBar(wxWindow* parent, CDovraneGridCtrl* grid) : wxPanel(parent, wxID_ANY), m_pGrid(grid) {
  for (int c = 0; c < kGridColumnCount; ++c) {
    if (!kGridColumns[c].filtered) continue;
    auto* field = new wxTextCtrl(this, wxID_ANY);
    field->SetHint("<Filter>");
    field->Bind(wxEVT_TEXT, [this, c, field](wxCommandEvent&) { m_pGrid->SetColumnFilter(c, field->GetValue()); });
    m_fields[c] = field;
  }
  SetMinSize(wxSize(-1, m_fields[kColFrom]->GetBestSize().y + 2));
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    Reposition();
  });
  grid->Bind(wxEVT_GRID_COL_SIZE, [this](wxGridSizeEvent& event) {
    event.Skip();
    Reposition();
  });
  grid->SetColumnsResizedHandler([this] { Reposition(); });
}

void CGridFilterBar::Reposition() {
  int x = m_pGrid->GetRowLabelSize();
  const int height = GetClientSize().y;
  for (int c = 0; c < kGridColumnCount; ++c) {
    const int width = m_pGrid->GetColSize(c);
    // Before the bar has a height of its own: no negative size for the toolkit.
    if (m_fields[c]) m_fields[c]->SetSize(x, 1, std::max(10, width - 1), std::max(0, height - 2));
    x += width;
  }
}
