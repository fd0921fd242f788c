// The preview's web view. It shows only pages made safe first: a MIME file as the page
// made from its HTML part, an HTML file behind a policy that allows no script and no
// remote load. JavaScript is off in the engine too, and the view never follows a link
// away from the page it was given.
#pragma once
#include <wx/panel.h>

#include "platform/cstring.h"

class wxWebView;
class wxWebViewEvent;

class CDovraneWebBrowser : public wxPanel {
 public:
  CDovraneWebBrowser(wxWindow* parent, wxWindowID id);

  // Shows the file at path ("" or "about:blank": an empty page). The page shown is
  // written into the work folder.
  void Navigate(const CString& path);
  // Empties the view at once and keeps it hidden until the next page has loaded.
  void Blank();
  // Whether the view waits for a page before it shows again.
  bool IsWaitingForPage() const { return m_bWaitingForPage; }
  // The view never shows script or other dialogs; kept for callers that ask for it.
  void put_Silent(BOOL) {}
  wxWebView* GetWebView() const { return m_view; }
  // Whether the engine runs scripts (it must not).
  bool IsJavaScriptEnabled() const;
  // The address of the page shown last.
  const wxString& GetShownUrl() const { return m_shownUrl; }

 private:
  // A view with the program's settings: no scripts, no file access from its pages.
  wxWebView* MakeView();
  void OnNavigating(wxWebViewEvent& event);
  void OnLoaded(wxWebViewEvent& event);

  wxWebView* m_view = nullptr;
  wxString m_shownUrl;
  wxString m_pageUrl;  // the address the pages get, in the work folder
  bool m_bWaitingForPage = false;
  unsigned m_nPages = 0;
};
