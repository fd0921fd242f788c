#include "app/controls/static_viewer.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

#include "items/rtf_text.h"
#include "app/controls/scroll_bars.h"
#include "app/controls/shell_icons.h"
#include "app/resource_ids.h"
#include "app/text.h"

namespace {
constexpr int kHeaderTop = 6;
constexpr int kHeaderHeight = 110;
constexpr int kShadowDepth = 6;
constexpr int kMinValueWidth = 200;
constexpr int kStripTop = 75;
constexpr int kStripHeight = 40;  // with up to one row of attachments
constexpr int kMaxStripRows = 3;
constexpr int kBodyTop = 125;
const wxColour kMarkColour(176, 0, 0);

}  // namespace

CDovraneStaticViewer::CDovraneStaticViewer(wxWindow* parent, wxWindowID id, const wxString& text)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE) {
  SetLabel(text);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_fontNormal = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  m_fontBold = m_fontNormal.Bold();

  m_listAttachments =
      new wxListCtrl(this, IDC_ATTACHMENT_LIST, wxDefaultPosition, wxDefaultSize, wxLC_LIST | wxBORDER_NONE);
  m_listAttachments->SetImageList(CUseShGetFileInfo().GetSystemImageList(TRUE), wxIMAGE_LIST_SMALL);
  KeepScrollBarsInView(m_listAttachments);

  m_listProperties = new wxListCtrl(this, IDC_PROPERTY_LIST, wxDefaultPosition, wxDefaultSize,
                                    wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxLC_SINGLE_SEL);
  m_listProperties->AppendColumn("Name", wxLIST_FORMAT_LEFT, 200);
  m_listProperties->AppendColumn("Value", wxLIST_FORMAT_LEFT, 200);
  m_listProperties->Hide();
  // Its last row is mostly cut at the bottom: the bar tells that more rows follow.
  KeepScrollBarsInView(m_listProperties);
  // A scroll bar that comes or goes changes the room Value has.
  m_listProperties->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { FitValueColumn(); });
  });

  m_richBody = new wxTextCtrl(this, IDC_PREVIEW_RICHEDIT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
  m_richBody->Hide();
  m_editBody = new wxTextCtrl(this, IDC_PREVIEW_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
  m_editBody->Hide();

  // A WebKitGTK view is drawn above its siblings whatever their stacking order, so the
  // views that would cover it hide it instead (ShowBodies).
  m_wndBrowser = new CDovraneWebBrowser(this, IDC_PREVIEW_BROWSER);

  m_listAttachments->Hide();
  m_bBrowserFullSize = 1;

  Bind(wxEVT_PAINT, &CDovraneStaticViewer::OnPaint, this);
  Bind(wxEVT_SIZE, &CDovraneStaticViewer::OnSize, this);
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
}

void CDovraneStaticViewer::Reset() {
  m_bBrowserFullSize = 0;
  m_strSubject.Empty();
  m_strFrom.Empty();
  m_strTo.Empty();
  m_strAttachments.Empty();
  m_strDate.Empty();
  m_strDamaged.Empty();
  m_nAttachmentsNotWhole = 0;
  m_nAttachmentsDamaged = 0;
  m_strAttachmentsMarked.Empty();
  m_attachmentWidths.clear();
  m_listAttachments->Show();
  m_listAttachments->DeleteAllItems();
  m_listProperties->DeleteAllItems();
  m_richBody->Clear();
  m_editBody->Clear();
  m_listProperties->Hide();
  m_richBody->Hide();
  m_editBody->Hide();
  // Blank until the next item's page has loaded, never the last item's page under the
  // new item's header.
  m_wndBrowser->Blank();
  m_wndBrowser->Show();
  // Below the header now: a reset that waited for the next resize left the header
  // covered when the pane kept its size.
  LayoutChildren();
  Refresh();
}

void CDovraneStaticViewer::ShowBodies(bool text, bool list) {
  m_wndBrowser->Hide();
  m_richBody->Show();
  m_editBody->Show(text);
  m_listProperties->Show(list);
}

void CDovraneStaticViewer::ShowControls(bool showBrowser, bool showOthers) {
  m_wndBrowser->Show(showBrowser);
  m_editBody->Show(showOthers);
  m_richBody->Show(showOthers);
  m_listProperties->Show(showOthers);
}

void CDovraneStaticViewer::Navigate(const CString& path) { m_wndBrowser->Navigate(path); }

void CDovraneStaticViewer::SetRichBody(const std::string& rtf) { m_richBody->ChangeValue(ToWx(RtfToText(rtf))); }

void CDovraneStaticViewer::AddProperty(const CString& name, const CString& value) {
  const long row = m_listProperties->InsertItem(m_listProperties->GetItemCount(), ToWx(name));
  m_listProperties->SetItem(row, 1, ToWx(value));
}

CString CDovraneStaticViewer::AttachmentLabel(const CString& fileName, AttachmentState state) {
  switch (state) {
    case AttachmentState::kWhole: return fileName;
    case AttachmentState::kDamaged: return fileName + " (damaged)";
    case AttachmentState::kIncomplete: return fileName + " (incomplete)";
    case AttachmentState::kUnreadable: return fileName + " (unreadable)";
  }
  return fileName;
}

void CDovraneStaticViewer::AddAttachment(const CString& fileName, AttachmentState state) {
  const int icon = CUseShGetFileInfo().GetIconIndex(fileName, TRUE);
  const wxString label = ToWx(AttachmentLabel(fileName, state));
  const long row = m_listAttachments->InsertItem(m_listAttachments->GetItemCount(), label, icon);
  if (state != AttachmentState::kWhole) {
    ++(state == AttachmentState::kDamaged ? m_nAttachmentsDamaged : m_nAttachmentsNotWhole);
    m_listAttachments->SetItemTextColour(row, kMarkColour);
  }
  // Icon, name and the gaps the list leaves around them.
  m_attachmentWidths.push_back(16 + m_listAttachments->GetTextExtent(label).x + 16);
  const int count = m_listAttachments->GetItemCount();
  m_strAttachments.Format("Attachments (%d):", count);
  CString notWhole, damaged;
  if (m_nAttachmentsNotWhole > 0) notWhole.Format("%d not read whole", m_nAttachmentsNotWhole);
  if (m_nAttachmentsDamaged > 0) damaged.Format("%d damaged", m_nAttachmentsDamaged);
  m_strAttachmentsMarked = notWhole.IsEmpty() || damaged.IsEmpty() ? notWhole + damaged : notWhole + ", " + damaged;
  LayoutChildren();
}

int CDovraneStaticViewer::StripHeight() const {
  const int count = static_cast<int>(m_attachmentWidths.size());
  if (count <= 1) return kStripHeight;
  // The list's own line height; short of room for a whole line it keeps to fewer rows.
  wxRect first;
  const int rowHeight = std::max(
      {20, m_listAttachments->GetCharHeight() + 8, m_listAttachments->GetItemRect(0, first) ? first.height + 2 : 0});
  const int rows = std::min(count, kMaxStripRows);
  int height = rows * rowHeight + 8;
  // The list fills its columns top to bottom: the widest name sets a column's width.
  int width = 0;
  for (int first = 0; first < count; first += rows)
    width += *std::max_element(m_attachmentWidths.begin() + first,
                               m_attachmentWidths.begin() + std::min(count, first + rows));
  const int room = GetClientSize().x - 10 - StripLeft();
  // The list keeps a scroll bar's height free below its rows besides the bar itself.
  if (width > room) height += 2 * wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, m_listAttachments) + 2;
  return std::max(kStripHeight, height);
}

int CDovraneStaticViewer::StripLeft() const {
  int widest = 0;
  for (const CString* text : {&m_strAttachments, &m_strAttachmentsMarked}) {
    int width = 0, height = 0;
    GetTextExtent(ToWx(*text), &width, &height, nullptr, nullptr, &m_fontNormal);
    widest = std::max(widest, width);
  }
  return std::max(120, 16 + widest + 10);
}

int CDovraneStaticViewer::BodyTop() const { return kBodyTop + StripHeight() - kStripHeight; }

void CDovraneStaticViewer::OnSize(wxSizeEvent& event) {
  event.Skip();
  LayoutChildren();
  Refresh();
}

void CDovraneStaticViewer::LayoutChildren() {
  const wxSize size = GetClientSize();
  const int cx = size.x, cy = size.y;
  auto place = [](wxWindow* w, int left, int top, int right, int bottom) {
    w->SetSize(left, top, std::max(0, right - left), std::max(0, bottom - top));
  };
  const int strip = StripHeight();
  const int top = BodyTop();
  place(m_listAttachments, StripLeft(), kStripTop, cx - 10, kStripTop + strip);
  if (m_bBrowserFullSize)
    place(m_wndBrowser, 10, 10, cx - 10, cy - 10);
  else
    place(m_wndBrowser, 10, top, cx - 10, cy - 20);
  place(m_richBody, 10, top, 500, cy - 10);
  place(m_editBody, 500, top, cx - 10, cy - 10);
  place(m_listProperties, 500, top, cx - 10, cy - 10);
  FitValueColumn();
}

void CDovraneStaticViewer::FitValueColumn() {
  // Names, addresses and members are long: Value takes all the width Name leaves.
  const int rest = m_listProperties->GetClientSize().x - m_listProperties->GetColumnWidth(0);
  const int width = std::max(kMinValueWidth, rest);
  if (m_listProperties->GetColumnWidth(1) != width) m_listProperties->SetColumnWidth(1, width);
}

void CDovraneStaticViewer::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxRect client = GetClientRect();
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.Clear();

  m_rcHeader =
      wxRect(client.x + 6, kHeaderTop, std::max(0, client.width - 12), kHeaderHeight + StripHeight() - kStripHeight);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
  dc.DrawRectangle(m_rcHeader);
  // A raised frame: light at the top and left, shadow at the bottom and right.
  const wxPoint tl = m_rcHeader.GetTopLeft(), br = m_rcHeader.GetBottomRight();
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
  dc.DrawLine(tl.x, tl.y, br.x, tl.y);
  dc.DrawLine(tl.x, tl.y, tl.x, br.y);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.DrawLine(tl.x, br.y, br.x + 1, br.y);
  dc.DrawLine(br.x, tl.y, br.x, br.y);

  {
    wxDCClipper clip(dc, m_rcHeader);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const int x = m_rcHeader.x, y = m_rcHeader.y;
    dc.SetFont(m_fontNormal);
    // The damaged note is right-aligned on the sender's line, as the date is on the
    // recipients' line; the sender stops short of it.
    int senderRight = m_rcHeader.GetRight();
    if (!m_strDamaged.IsEmpty()) {
      const wxString damaged = ToWx(m_strDamaged);
      const int damagedX = std::max(x + 10, m_rcHeader.GetRight() - 10 - dc.GetTextExtent(damaged).x);
      dc.SetTextForeground(*wxRED);
      dc.DrawText(damaged, damagedX, y + 23);
      dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
      senderRight = damagedX - 10;
    }
    dc.DrawText(ToWx(m_strAttachments), x + 10, y + 72);
    if (!m_strAttachmentsMarked.IsEmpty()) {
      dc.SetTextForeground(kMarkColour);
      dc.DrawText(ToWx(m_strAttachmentsMarked), x + 10, y + 72 + dc.GetCharHeight() + 2);
      dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    }
    dc.SetFont(m_fontBold);
    dc.DrawText(ToWx(m_strSubject), x + 9, y + 4);
    {
      wxDCClipper clipSender(dc, wxRect(x, y, std::max(0, senderRight - x), m_rcHeader.height));
      dc.DrawText(ToWx(m_strFrom), x + 9, y + 23);
    }
    dc.SetFont(m_fontNormal);
    // The date ends 10 pixels from the box's right edge whatever the font's width; the
    // recipients stop short of it.
    const wxString date = ToWx(m_strDate);
    const int dateX = std::max(x + 10, m_rcHeader.GetRight() - 10 - dc.GetTextExtent(date).x);
    dc.DrawText(date, dateX, y + 45);
    wxDCClipper clipTo(dc, wxRect(x, y, std::max(0, dateX - x - (date.empty() ? 0 : 10)), m_rcHeader.height));
    dc.DrawText(ToWx(m_strTo), x + 10, y + 45);
  }
  DrawShadowFrame(dc, client);
}

void CDovraneStaticViewer::DrawShadowFrame(wxDC& dc, const wxRect& rect) {
  const wxColour outer(138, 146, 166), inner(106, 112, 128);
  // Colour of line i of n, moving from the outer colour towards the inner one.
  auto shade = [&](int i, int n) {
    return wxColour(outer.Red() + (inner.Red() - outer.Red()) * i / n,
                    outer.Green() + (inner.Green() - outer.Green()) * i / n,
                    outer.Blue() + (inner.Blue() - outer.Blue()) * i / n);
  };
  const int l = rect.GetLeft(), t = rect.GetTop(), r = rect.GetRight(), b = rect.GetBottom();
  for (int i = 0; i < kShadowDepth; ++i) {
    dc.SetPen(wxPen(shade(i, kShadowDepth)));
    dc.DrawLine(l, t + i, r + 1, t + i);
  }
  for (int i = 0; i < kShadowDepth - 1; ++i) {
    dc.SetPen(wxPen(shade(i, kShadowDepth - 2)));
    dc.DrawLine(l + i, t, l + i, b + 1);
    dc.DrawLine(l, b - i, r + 1, b - i);
    dc.DrawLine(r - i, t, r - i, b + 1);
  }
  dc.SetPen(*wxBLACK_PEN);
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(wxRect(rect).Deflate(kShadowDepth - 1));
}
