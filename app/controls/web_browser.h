// The preview's web view. It shows only pages made safe first: a MIME file as the page
// made from its HTML part, an HTML file behind a policy that allows no script and no
// remote load. JavaScript is off in the engine too, and the view never follows a link
// away from the page it was given.
#pragma once
#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <vector>

#include "platform/cstring.h"

class wxWebView;
class wxWebViewEvent;

class CDovraneWebBrowser : public wxPanel {
 public:
  CDovraneWebBrowser(wxWindow* parent, wxWindowID id);

  // Shows the file at path ("" or "about:blank": an empty page). The page shown is
  // written into the work folder.
  void Navigate(const CString& path);
  // Takes the page off the screen at once; the next page shows once it has loaded.
  void Blank();
  // Whether the view waits for a page before it shows again.
  bool IsWaitingForPage() const { return m_bWaitingForPage; }
  // While an item is being read: the empty body says that its page is coming.
  void SetLoading(bool loading);
  bool IsSayingLoading() const { return m_bLoading || m_bWaitingForPage; }
  // The view never shows script or other dialogs; kept for callers that ask for it.
  void put_Silent(BOOL) {}
  // The view that holds the page given last (loaded or loading).
  wxWebView* GetWebView() const { return m_view; }
  // Whether the engine runs scripts (it must not).
  bool IsJavaScriptEnabled() const;
  // The address of the page shown last.
  const wxString& GetShownUrl() const { return m_shownUrl; }
  // How many web views the preview has made so far (they are kept and reused).
  int GetViewCount() const { return m_views[1] ? 2 : 1; }

  // What the body says while an item's page is coming.
  static const char* const kLoadingText;

 private:
  // A view with the program's settings: no scripts, no file access from its pages.
  wxWebView* MakeView();
  void MakeOtherView();
  void OnNavigating(wxWebViewEvent& event);
  void OnLoaded(wxWebViewEvent& event);
  void OnPaint(wxPaintEvent& event);
  // A small picture of what the view in slot draws now: its colours at a grid of points
  // (empty when it draws nothing yet).
  std::vector<uint32_t> Picture(int slot) const;
  // Whether the view in slot draws nothing but the empty page: its last page given is an
  // empty one, that page has loaded, and the view draws all white. Once so, every
  // picture it held of an item's page is gone.
  bool DrawsOnlyTheEmptyPage(int slot) const;
  // The slot the item page with this hash can go to now: a view that draws nothing but
  // that page or the empty page (-1: none yet).
  int SlotFor(size_t page);
  // Gives the page held back to a view that can take it, once there is one; after a
  // while, to a view made anew in place of the target.
  void GiveHeldPage();
  // Loads an item's page into the view in slot; out of sight, the view comes in once the
  // page has loaded.
  void Give(int slot, const wxString& text, const wxString& url, size_t page);
  // Puts a new view in slot in place of the one there, which has not emptied in time.
  void Replace(int slot);
  // Puts the view in sight, or out of it: a view out of sight stays in place, drawn fully
  // transparent, so that its engine goes on painting. A view that was hidden, or moved
  // out of the panel, would come back with the picture it had when it went.
  void Place(int slot, bool inSight);
  void LayoutViews();
  // Loads the empty page into a view out of sight, so that it holds no item's picture
  // when it comes back.
  void Clean(int slot);

  // The two views, made once and kept: the second is made after the first click, so
  // that start-up runs one engine. The slot of the view the next page goes to, and of
  // the view in sight (-1: none, the panel shows).
  wxWebView* m_views[2] = {nullptr, nullptr};
  int m_target = 0;
  int m_inSight = -1;
  wxWebView* m_view = nullptr;  // m_views[m_target]
  // Per view: the address given last, whether that is an empty page, and whether that
  // empty page has loaded.
  wxString m_requested[2];
  bool m_empty[2] = {true, true};
  bool m_clean[2] = {false, false};
  // Per view: the hash of the item page given last (0: none yet), and whether the view
  // has drawn only the empty page since (then it can draw no item's page but the next
  // one given). A view draws nothing but the empty page or the item page given last.
  size_t m_givenPage[2] = {0, 0};
  bool m_white[2] = {true, true};
  wxString m_shownUrl;
  wxString m_pageUrl;  // the address the pages get, in the work folder
  bool m_bWaitingForPage = false;
  // An item's page held back until a view draws nothing that could show under it.
  bool m_bHeld = false;
  wxString m_heldText;
  size_t m_heldPage = 0;
  // Looks at the views while a page is held back, and how many times so far.
  wxTimer m_paintCheck;
  int m_nPaintChecks = 0;
  bool m_bLoading = false;
  unsigned m_nPages = 0;
  // The slot of a view, -1 for none of ours.
  int Slot(const wxObject* view) const;
};
