// The message grid: six text columns with pictures, sorting by a click on a column
// header, and a filter bar that keeps the rows whose From, Subject or Date/Time contain
// the typed texts. Rows keep the id they were added with (0, 1, 2, ... after RemoveAll)
// whatever the sorting and filtering do. UI thread only.
#pragma once
#include <wx/grid.h>
#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <array>
#include <functional>
#include <vector>

#include "app/controls/message_row.h"

class wxTextCtrl;

class CDovraneGridCtrl : public wxGrid {
 public:
  CDovraneGridCtrl(wxWindow* parent, wxWindowID id);
  ~CDovraneGridCtrl() override;

  // Adds a row after the others; returns its id.
  int AddRow(const MessageRow& row);
  // Rows added between these two are laid out and painted once, at EndUpdate. Pairs nest.
  void BeginUpdate();
  void EndUpdate();
  void RemoveAll();
  // Every row, those the filter hides included.
  int GetRowCount() const { return static_cast<int>(m_rows.size()); }

  // The rows shown now, in display order.
  int GetShownRowCount() const { return static_cast<int>(m_shown.size()); }
  int GetRowIdAt(int shownRow) const;
  int GetShownRowOfId(int id) const;
  wxString GetShownText(int shownRow, int col) const;
  int GetShownImage(int shownRow, int col) const;
  // Marks the row whose item was read from blocks that failed their check: its text
  // shows in red from then on.
  void MarkRowDamaged(int id);
  bool IsShownRowDamaged(int shownRow) const;
  // The row with this id (its data indexes the reader's list); null when none.
  const MessageRow* GetRowById(int id) const;
  // Every row id, those the filter hides included, in the current sort order.
  std::vector<int> GetRowIdsInOrder() const;

  // Sorts by the column's text, ignoring case; rows with equal texts keep their order.
  void SortByColumn(int col, bool ascending);
  // A header click: sorts by that column, ascending first, the other way on a second click.
  void ClickColumnHeader(int col);
  int GetSortColumn() const { return m_nSortColumn; }
  bool IsSortAscending() const { return m_bSortAscending; }

  // Rows show when every filtered column contains its filter text (ignoring case).
  void SetColumnFilter(int col, const wxString& text);
  const wxString& GetColumnFilter(int col) const { return m_filters[col]; }

  // A click on a shown row: selects it and sends WM_GRID_ROW_CLICKED (or, for the right
  // button, WM_GRID_ROW_RCLICKED) with its id to the main window.
  void ClickRow(int shownRow, bool right);

  // A row reached by the arrow keys previews as a click does, once the keys rest for a
  // moment and nothing else runs.
  void PreviewKeyRow();

  // From and Subject take up the width the other columns leave, so that the rows reach
  // the grid's right edge; runs on every size change. A From width the user set stays.
  void FitColumns();
  // Called after FitColumns changed widths (the filter bar follows the columns).
  void SetColumnsResizedHandler(std::function<void()> handler) { m_onColumnsResized = std::move(handler); }

  // The selected row's background and text, with and without the keyboard focus.
  static void SelectionColours(bool focused, wxColour* back, wxColour* text);

  wxImageList m_HeaderImages;
  wxImageList m_ItemImages;

 private:
  struct Row {
    std::array<wxString, kGridColumnCount> text;
    std::array<int, kGridColumnCount> image;
    DWORD data = 0;
    bool damaged = false;
    MessageRow source;
  };
  friend class CMessageGridTable;

  bool Passes(const Row& row) const;
  bool Before(int a, int b) const;
  void RebuildShown();

  void NotifyRowShown(int pos);

  std::vector<Row> m_rows;
  // Positions of the rows shown since BeginUpdate, in the order they were shown.
  std::vector<int> m_pendingShown;
  int m_nUpdateDepth = 0;
  bool m_bFromSized = false;
  std::function<void()> m_onColumnsResized;
  std::vector<int> m_shown;  // row ids in display order
  std::array<wxString, kGridColumnCount> m_filters;
  std::array<wxString, kGridColumnCount> m_filtersLower;
  int m_nSortColumn = -1;
  bool m_bSortAscending = true;
  wxTimer m_keyTimer;
  int m_nKeyTries = 0;
};

// The fields under the grid's header for the filtered columns, kept over their columns.
class CGridFilterBar : public wxPanel {
 public:
  CGridFilterBar(wxWindow* parent, CDovraneGridCtrl* grid);
  // The field of a filtered column; null for the others.
  wxTextCtrl* GetField(int col) const { return m_fields[col]; }
  void Reposition();

 private:
  CDovraneGridCtrl* m_pGrid;
  std::array<wxTextCtrl*, kGridColumnCount> m_fields{};
};
