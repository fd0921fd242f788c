// The main window's panes and bars: the "Folder List" pane with the folder tree, the
// output pane with its "Log Window" and "File Viewer" tabs, the caption bar that shows
// the current status text, and the status bar with the progress control.
#pragma once
#include <wx/gauge.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/statusbr.h>

#include "app/controls/static_viewer.h"
#include "app/controls/xhtml_tree.h"

class CMainFrame;

class CFileView : public wxPanel {
 public:
  CFileView(wxWindow* parent, CMainFrame* frame);
  CXHtmlTree* GetTree() const { return m_wndFolderTree; }

 private:
  void OnPaint(wxPaintEvent& event);
  CXHtmlTree* m_wndFolderTree;
  wxImageList m_FolderImages;
};

class CTabWnd : public wxNotebook {
 public:
  CTabWnd(wxWindow* parent, wxWindowID id);
};

class CDovraneListCtrl : public wxListCtrl {
 public:
  CDovraneListCtrl(wxWindow* parent, wxWindowID id, long style);
  // The lines, top to bottom.
  wxString GetLine(long row) const { return GetItemText(row); }
  // Widens the one column to hold line whole: the list scrolls sideways to its end.
  void FitColumnTo(const wxString& line);
};

class COutputWnd : public wxPanel {
 public:
  COutputWnd(wxWindow* parent, CMainFrame* frame);
  CTabWnd* GetTabWnd() const { return m_wndTabs; }
  CDovraneListCtrl* GetLogList() const { return m_wndLogList; }
  CDovraneStaticViewer* GetPreviewViewer() const { return m_wndPreview; }

 private:
  wxFont m_Font;
  CTabWnd* m_wndTabs;
  CDovraneListCtrl* m_wndLogList;
  CDovraneStaticViewer* m_wndPreview;
  wxImageList m_tabImages;
};

// A progress bar with a lower and an upper bound whose position stays inside them.
class CProgressCtrl : public wxGauge {
 public:
  CProgressCtrl(wxWindow* parent, wxWindowID id);
  void SetRange32(int lower, int upper);
  void SetPos(int pos);
  int GetPos() const { return m_nPos; }
  void GetRange(int& lower, int& upper) const {
    lower = m_nLower;
    upper = m_nUpper;
  }

 private:
  void Apply();
  int m_nLower = 0;
  int m_nUpper = 100;
  int m_nPos = 0;
};

class CRibbonStatusBarCls : public wxStatusBar {
 public:
  explicit CRibbonStatusBarCls(wxWindow* parent);
  CProgressCtrl* GetProgress() const { return m_wndProgress; }

 private:
  void OnSize(wxSizeEvent& event);
  CProgressCtrl* m_wndProgress;
};

// The bar under the ribbon with the status text.
class CCaptionBar : public wxPanel {
 public:
  CCaptionBar(wxWindow* parent, wxWindowID id);
  void SetText(const wxString& text);
  const wxString& GetText() const { return m_text; }

 private:
  void OnPaint(wxPaintEvent& event);
  // A text longer than the bar is drawn shortened, and whole on the bar's tooltip.
  void UpdateToolTip();
  wxString m_text;
};
