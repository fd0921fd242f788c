// The "File Viewer" tab: a painted header (subject, sender, recipients, date and an
// attachment label) over the views a preview fills: the web view for messages, a plain
// text view, a rich-text view, a Name/Value list for contacts and appointments, and the
// attachment icon list. UI thread only.
#pragma once
#include <wx/font.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <string>
#include <vector>

#include "app/controls/web_browser.h"
#include "platform/cstring.h"

// How much of an attachment could be read for the preview.
enum class AttachmentState { kWhole, kDamaged, kIncomplete, kUnreadable };

class CDovraneStaticViewer : public wxWindow {
 public:
  CDovraneStaticViewer(wxWindow* parent, wxWindowID id, const wxString& text);

  // Empties the header and every view but the web view, shows the attachment list,
  // hides the text views and the Name/Value list; the web view shows again, below the
  // header, blank until its next page has loaded.
  void Reset();
  // Shows or hides the web view (first) and the text views with the Name/Value list.
  void ShowControls(bool showBrowser, bool showOthers);
  // Shows the rich view, the plain-text view when text, the Name/Value list when list,
  // and hides the web view they cover.
  void ShowBodies(bool text, bool list);
  void Navigate(const CString& path);
  // While an item is read and its page loads, the body says so.
  void SetLoading(bool loading) { m_wndBrowser->SetLoading(loading); }
  wxTextCtrl* GetEditCtrl() const { return m_editBody; }

  // Fillers for the preview.
  void SetRichBody(const std::string& rtf);
  void AddProperty(const CString& name, const CString& value);
  // Lists an attachment; one not read whole, or read from damaged blocks, is marked in
  // red with what went wrong. The header's label counts them.
  void AddAttachment(const CString& fileName, AttachmentState state = AttachmentState::kWhole);
  // The text an attachment of that state is listed with.
  static CString AttachmentLabel(const CString& fileName, AttachmentState state);
  // Where the bodies start: below the header, which grows with the attachment strip.
  int BodyTop() const;
  // Where the web view sits now (full size, or below the header).
  bool IsBrowserFullSize() const { return m_bBrowserFullSize != 0; }
  // Lays the children out for the current size.
  void LayoutChildren();
  // The Name/Value list's Value column fills the width the Name column leaves.
  void FitValueColumn();

  CString m_strSubject;
  CString m_strFrom;
  CString m_strTo;
  CString m_strAttachments;
  // How many attachments are marked, drawn in red below the count.
  CString m_strAttachmentsMarked;
  CString m_strDate;
  // Set when the item was read from blocks that failed their check: drawn in red.
  CString m_strDamaged;

  wxListCtrl* m_listAttachments = nullptr;
  wxListCtrl* m_listProperties = nullptr;
  CDovraneWebBrowser* m_wndBrowser = nullptr;
  wxTextCtrl* m_richBody = nullptr;
  wxTextCtrl* m_editBody = nullptr;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnSize(wxSizeEvent& event);
  void DrawShadowFrame(wxDC& dc, const wxRect& rect);
  // The strip's height for the attachments listed: up to kMaxStripRows rows, and room for
  // its scroll bar when they do not fit the width.
  int StripHeight() const;
  // The strip starts right of the count.
  int StripLeft() const;

  wxFont m_fontBold;
  wxFont m_fontNormal;
  wxRect m_rcHeader;
  int m_bBrowserFullSize = 0;
  int m_nAttachmentsNotWhole = 0;
  int m_nAttachmentsDamaged = 0;
  // The widest name in each column of the strip as it would lay them out, for StripHeight.
  std::vector<int> m_attachmentWidths;
};
