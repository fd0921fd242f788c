#include "app/panes.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

#include "app/art/icons.h"
#include "app/controls/scroll_bars.h"
#include "app/main_frame.h"
#include "app/resource_ids.h"
#include "platform/msgbox.h"
#include "app/text.h"

CFileView::CFileView(wxWindow* parent, CMainFrame* frame) : wxPanel(parent, ID_FOLDER_LIST_PANE) {
  m_wndFolderTree = new CXHtmlTree(this, ID_FOLDER_TREE,
                                   wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_FULL_ROW_HIGHLIGHT | wxBORDER_NONE);
  art::FillFolderImages(m_FolderImages);
  m_wndFolderTree->SetImageList(&m_FolderImages);
  m_wndFolderTree->Initialize(TRUE, TRUE);
  m_wndFolderTree->SetSmartCheckBox(TRUE);
  m_wndFolderTree->SetShowImages(TRUE);
  m_wndFolderTree->SetReadOnly(FALSE);
  // Long and deep folder names run past the pane's edge: the bar says so.
  KeepScrollBarsInView(m_wndFolderTree);
  m_wndFolderTree->m_hNotifyWnd = frame->GetSafeHwnd();
  frame->SetFileView(this);

  // The tree fills the pane but for a one-pixel frame drawn around it.
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_wndFolderTree, 1, wxEXPAND | wxALL, 1);
  SetSizer(sizer);
  Bind(wxEVT_PAINT, &CFileView::OnPaint, this);
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { m_wndFolderTree->SetFocus(); });
}

void CFileView::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  wxRect rect = m_wndFolderTree->GetRect().Inflate(1);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(rect);
}

CTabWnd::CTabWnd(wxWindow* parent, wxWindowID id)
    : wxNotebook(parent, id, wxDefaultPosition, wxDefaultSize, wxNB_BOTTOM) {}

CDovraneListCtrl::CDovraneListCtrl(wxWindow* parent, wxWindowID id, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style) {}

void CDovraneListCtrl::FitColumnTo(const wxString& line) {
  // The cell's own margins on both sides, and a little room after the text.
  const int width = GetTextExtent(line).x + FromDIP(24);
  if (GetColumnCount() > 0 && width > GetColumnWidth(0)) SetColumnWidth(0, width);
}

COutputWnd::COutputWnd(wxWindow* parent, CMainFrame* frame) : wxPanel(parent, ID_OUTPUT_PANE) {
  m_Font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  m_wndTabs = new CTabWnd(this, ID_OUTPUT_TABS);
  m_tabImages.Create(16, 16, true, 2);
  m_tabImages.Add(art::ViewerIcon(16));
  m_tabImages.Add(art::LogIcon(16));
  m_wndTabs->SetImageList(&m_tabImages);

  m_wndPreview = new CDovraneStaticViewer(m_wndTabs, ID_PREVIEW_VIEWER, "Preview");
  m_wndPreview->SetFont(m_Font);
  m_wndLogList =
      new CDovraneListCtrl(m_wndTabs, ID_LOG_LIST, wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxBORDER_NONE);
  m_wndLogList->AppendColumn("rtrt", wxLIST_FORMAT_LEFT, 1500);
  m_wndLogList->SetFont(m_Font);

  m_wndTabs->AddPage(m_wndLogList, "Log Window", true, 1);
  m_wndTabs->AddPage(m_wndPreview, "File Viewer", false, 0);
  m_wndTabs->SetSelection(0);
  // The pages may be as small as the pane gets; the viewer lays its parts out itself.
  m_wndPreview->SetMinSize(wxSize(1, 1));
  m_wndLogList->SetMinSize(wxSize(1, 1));
  // A line longer than the pane is read by scrolling sideways (the column grows with it).
  KeepScrollBarsInView(m_wndLogList);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_wndTabs, 1, wxEXPAND);
  SetSizer(sizer);
  frame->SetOutputWnd(this);
}

CProgressCtrl::CProgressCtrl(wxWindow* parent, wxWindowID id)
    : wxGauge(parent, id, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH) {}

void CProgressCtrl::SetRange32(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = std::max(lower, upper);
  m_nPos = std::clamp(m_nPos, m_nLower, m_nUpper);
  Apply();
}

void CProgressCtrl::SetPos(int pos) {
  m_nPos = std::clamp(pos, m_nLower, m_nUpper);
  Apply();
}

void CProgressCtrl::Apply() {
  // The gauge counts from 0; a 64-bit difference keeps wide ranges from overflowing.
  const long long span = static_cast<long long>(m_nUpper) - m_nLower;
  const long long at = static_cast<long long>(m_nPos) - m_nLower;
  constexpr long long kMaxGauge = 1 << 30;
  const int range = static_cast<int>(std::max(1LL, std::min(span, kMaxGauge)));
  const int value = static_cast<int>(span > kMaxGauge ? at * kMaxGauge / span : at);
  SetRange(range);
  SetValue(std::clamp(value, 0, range));
}

CRibbonStatusBarCls::CRibbonStatusBarCls(wxWindow* parent) : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE) {
  // The caption pane, the progress pane between two 250-pixel margins, and the rest.
  const int widths[] = {250, -1, 250};
  SetFieldsCount(3, widths);
  SetStatusText(ToWx(plat::ApplicationCaption()), 0);
  m_wndProgress = new CProgressCtrl(this, ID_PROGRESS_CTRL);
  Bind(wxEVT_SIZE, &CRibbonStatusBarCls::OnSize, this);
}

void CRibbonStatusBarCls::OnSize(wxSizeEvent& event) {
  event.Skip();
  wxRect rect;
  // A field not laid out yet has no height to take from.
  if (GetFieldRect(1, rect) && rect.height > 4) m_wndProgress->SetSize(rect.Deflate(0, 2));
}

CCaptionBar::CCaptionBar(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  const int height = GetCharHeight() + 14;
  SetMinSize(wxSize(-1, height));
  SetFont(GetFont().Bold());
  Bind(wxEVT_PAINT, &CCaptionBar::OnPaint, this);
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    UpdateToolTip();
    Refresh();
  });
}

void CCaptionBar::SetText(const wxString& text) {
  m_text = text;
  UpdateToolTip();
  Refresh();
}

void CCaptionBar::UpdateToolTip() {
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  const bool cut = dc.GetTextExtent(m_text).x > GetClientSize().x - 20;
  if (cut && GetToolTipText() != m_text)
    SetToolTip(m_text);
  else if (!cut && GetToolTip())
    UnsetToolTip();
}

void CCaptionBar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxRect rect = GetClientRect();
  dc.GradientFillLinear(rect, wxColour(78, 110, 160), wxColour(48, 76, 122), wxSOUTH);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(GetFont());
  // A long closing text (a failed Save's) ends in an ellipsis here; the tooltip has it all.
  const wxString shown = wxControl::Ellipsize(m_text, dc, wxELLIPSIZE_END, std::max(0, rect.width - 20));
  const wxSize extent = dc.GetTextExtent(shown);
  dc.DrawText(shown, 10, rect.y + (rect.height - extent.y) / 2);
}
