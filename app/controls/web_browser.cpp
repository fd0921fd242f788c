#include "app/controls/web_browser.h"

#include <wx/filename.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/webview.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/controls/mht_page.h"
#include "app/preview.h"
#include "app/text.h"
#include "platform/app_core.h"
#include "platform/utf.h"

namespace {

// The page goes out as UTF-8 behind the policy, so a byte-order mark, which would no
// longer stand first, is read here (the blank page is UTF-16LE).
std::string HtmlAsUtf8(const std::string& content) {
  if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') {
    std::u16string text;
    for (size_t i = 2; i + 1 < content.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(content[i]) | static_cast<unsigned char>(content[i + 1])
                                                                                 << 8);
    return plat::Utf16ToUtf8(text);
  }
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) return content.substr(3);
  return content;
}

const char kEmptyUrl[] = "about:blank";

// The address of the page whose load an event ends. The toolkit's load-finished event
// names the address the view was given last, which is not the one that finished when a
// later page was given before an earlier one's load ended (that load is cancelled, and
// still ends with the event): the page the view has committed to is asked for instead.
// A failed load's event names its own address.
wxString EndedLoadUrl(const wxWebViewEvent& event, wxWebView* view) {
  if (event.GetEventType() != wxEVT_WEBVIEW_LOADED) return event.GetURL();
  auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
  WebKitWebResource* page = native ? webkit_web_view_get_main_resource(native) : nullptr;
  const char* uri = page ? webkit_web_resource_get_uri(page) : nullptr;
  return uri ? wxString::FromUTF8(uri) : wxString();
}

// The size of a view's small picture, and how often (every kPaintCheckMs) the views are
// looked at for one that has emptied before a page held back goes to a new view.
constexpr int kPictureColumns = 48;
constexpr int kPictureRows = 32;
constexpr int kPaintCheckMs = 20;
constexpr int kMaxPaintChecks = 150;
}  // namespace

const char* const CDovraneWebBrowser::kLoadingText = "Loading the preview...";

CDovraneWebBrowser::CDovraneWebBrowser(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
  // The page colour, not the panel's grey, while no view is in sight.
  SetBackgroundColour(*wxWHITE);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  m_views[0] = m_view = MakeView();
  m_requested[0] = kEmptyUrl;
  m_empty[0] = true;
  m_inSight = 0;
  LayoutViews();
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    LayoutViews();
  });
  Bind(wxEVT_PAINT, &CDovraneWebBrowser::OnPaint, this);
  m_paintCheck.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { GiveHeldPage(); });
}

wxWebView* CDovraneWebBrowser::MakeView() {
  wxWebView* view = wxWebView::New(this, wxID_ANY, kEmptyUrl);
  if (auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend())) {
    WebKitSettings* settings = webkit_web_view_get_settings(native);
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  }
  view->EnableContextMenu(false);
  view->EnableAccessToDevTools(false);
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, &CDovraneWebBrowser::OnNavigating, this);
  view->Bind(wxEVT_WEBVIEW_LOADED, &CDovraneWebBrowser::OnLoaded, this);
  view->Bind(wxEVT_WEBVIEW_ERROR, &CDovraneWebBrowser::OnLoaded, this);
  return view;
}

int CDovraneWebBrowser::Slot(const wxObject* view) const {
  for (int slot = 0; slot < 2; ++slot)
    if (view && view == static_cast<const wxObject*>(m_views[slot])) return slot;
  return -1;
}

void CDovraneWebBrowser::MakeOtherView() {
  if (m_views[1]) return;
  m_views[1] = MakeView();
  m_requested[1] = kEmptyUrl;
  m_empty[1] = true;
  LayoutViews();
}

bool CDovraneWebBrowser::IsJavaScriptEnabled() const {
  auto* native = static_cast<WebKitWebView*>(m_view->GetNativeBackend());
  return native && webkit_settings_get_enable_javascript(webkit_web_view_get_settings(native));
}

void CDovraneWebBrowser::LayoutViews() {
  const wxSize size = GetClientSize();
  for (int slot = 0; slot < 2; ++slot) {
    if (!m_views[slot]) continue;
    // Every view in place; one out of sight is drawn fully transparent, so that its
    // engine goes on painting (an empty page once it has emptied) and nothing is laid
    // out again when it comes in.
    m_views[slot]->SetSize(0, 0, size.x, size.y);
    GtkWidget* widget = m_views[slot]->GetHandle();
    gtk_widget_set_opacity(widget, slot == m_inSight ? 1.0 : 0.0);
    if (slot == m_inSight && gtk_widget_get_window(widget)) gdk_window_raise(gtk_widget_get_window(widget));
  }
}

std::vector<uint32_t> CDovraneWebBrowser::Picture(int slot) const {
  std::vector<uint32_t> picture;
  GtkWidget* widget = m_views[slot] ? m_views[slot]->GetHandle() : nullptr;
  if (!widget || !gtk_widget_get_realized(widget)) return picture;
  const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  if (width <= 0 || height <= 0) return picture;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureColumns, kPictureRows);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, static_cast<double>(kPictureColumns) / width, static_cast<double>(kPictureRows) / height);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  picture.reserve(kPictureColumns * kPictureRows);
  for (int y = 0; data && y < kPictureRows; ++y)
    for (int x = 0; x < kPictureColumns; ++x)
      picture.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
  cairo_surface_destroy(surface);
  return picture;
}

bool CDovraneWebBrowser::DrawsOnlyTheEmptyPage(int slot) const {
  if (!m_views[slot] || !m_empty[slot] || !m_clean[slot]) return false;
  const std::vector<uint32_t> picture = Picture(slot);
  return std::all_of(picture.begin(), picture.end(), [](uint32_t colour) { return colour == 0xFFFFFF; });
}

int CDovraneWebBrowser::SlotFor(size_t page) {
  const int order[2] = {m_target, 1 - m_target};
  // The view that was given this very page last draws that page or nothing: the same
  // item clicked again shows as soon as its page has loaded.
  for (int slot : order)
    if (m_views[slot] && page != 0 && m_givenPage[slot] == page) return slot;
  for (int slot : order) {
    if (m_views[slot] && !m_white[slot]) m_white[slot] = DrawsOnlyTheEmptyPage(slot);
    if (m_views[slot] && m_white[slot]) return slot;
  }
  return -1;
}

void CDovraneWebBrowser::GiveHeldPage() {
  if (!m_bHeld) return;
  int slot = SlotFor(m_heldPage);
  if (slot < 0 && m_nPaintChecks < kMaxPaintChecks) {
    ++m_nPaintChecks;
    m_paintCheck.StartOnce(kPaintCheckMs);
    return;
  }
  // Neither view has emptied in time: a new view has never drawn any item's page.
  if (slot < 0) {
    slot = m_target;
    Replace(slot);
  }
  m_bHeld = false;
  wxString text;
  text.swap(m_heldText);
  Give(slot, text, m_shownUrl, m_heldPage);
}

void CDovraneWebBrowser::Give(int slot, const wxString& text, const wxString& url, size_t page) {
  m_paintCheck.Stop();
  m_target = slot;
  m_view = m_views[slot];
  m_requested[slot] = url;
  m_empty[slot] = false;
  m_clean[slot] = false;
  m_givenPage[slot] = page;
  m_white[slot] = false;
  // Out of sight, the view comes in once the page has loaded: until then it draws the
  // empty page or this one, nothing else. In sight, it loads there.
  m_bWaitingForPage = m_inSight != slot;
  m_view->SetPage(text, url);
  Refresh();
}

void CDovraneWebBrowser::Replace(int slot) {
  wxWebView* old = m_views[slot];
  m_views[slot] = MakeView();
  m_requested[slot] = kEmptyUrl;
  m_empty[slot] = true;
  m_clean[slot] = false;
  m_givenPage[slot] = 0;
  m_white[slot] = true;
  if (m_view == old) m_view = m_views[slot];
  if (m_inSight == slot) m_inSight = -1;
  if (old) old->Destroy();
  LayoutViews();
}

void CDovraneWebBrowser::Place(int slot, bool inSight) {
  if (inSight)
    m_inSight = slot;
  else if (m_inSight == slot)
    m_inSight = -1;
  LayoutViews();
  Refresh();
}

void CDovraneWebBrowser::Clean(int slot) {
  if (!m_views[slot] || m_empty[slot]) return;
  m_requested[slot] = kEmptyUrl;
  m_empty[slot] = true;
  m_clean[slot] = false;
  m_views[slot]->LoadURL(kEmptyUrl);
}

void CDovraneWebBrowser::Blank() {
  // The page goes out of sight at once: the next item's header never shows over it.
  if (m_inSight >= 0) Place(m_inSight, false);
  // Both views are emptied out of sight; the next item's page goes to one that has.
  m_bHeld = false;
  m_heldText.clear();
  m_paintCheck.Stop();
  Clean(0);
  Clean(1);
  m_bWaitingForPage = false;
  m_shownUrl = "about:blank#blank";
  // The second view is made once, after the click that first needs it has been handled.
  if (!m_views[1]) CallAfter(&CDovraneWebBrowser::MakeOtherView);
  Refresh();
}

void CDovraneWebBrowser::SetLoading(bool loading) {
  if (m_bLoading == loading) return;
  m_bLoading = loading;
  Refresh();
}

void CDovraneWebBrowser::Navigate(const CString& path) {
  m_bHeld = false;
  m_heldText.clear();
  m_paintCheck.Stop();
  if (path.IsEmpty() || path == kEmptyUrl) {
    m_shownUrl = kEmptyUrl;
    m_requested[m_target] = m_shownUrl;
    m_empty[m_target] = true;
    m_clean[m_target] = false;
    m_bWaitingForPage = false;
    m_view->LoadURL(m_shownUrl);
    Refresh();
    return;
  }
  // A longer file shows its start (the view would stall on it, and the page holds it a few
  // times over), under a note that says so.
  std::string content;
  bool cut = false;
  const bool read = ReadPreviewFile(path, &content, &cut);
  // The builder's blank page, given while the item is read, loads where it is: out of
  // sight, nothing waits for it.
  const bool empty = read && !cut && content == preview::BlankPageBytes();
  std::string page;
  const CString lower = CString(path).MakeLower();
  auto endsWith = [&](const char* ext) {
    const CString e(ext);
    return lower.GetLength() >= e.GetLength() && lower.Right(e.GetLength()) == e;
  };
  if (!read)
    page = TextAsHtml("");
  else if (endsWith(".mht") || endsWith(".eml"))
    page = BuildPreviewPage(content, cut);
  else if (endsWith(".htm") || endsWith(".html"))
    page = SecureHtml(HtmlAsUtf8(content), cut);
  else
    page = TextAsHtml(content, cut);
  std::string().swap(content);

  // The page is handed over as text/html: loaded by its file name, a page that opens
  // with an XHTML doctype is parsed as XML and one stray character shows a parse error
  // instead of the message. A copy stays in the work folder, whose address is the page's
  // base, for a look at what was shown.
  const CString folder = theApp.GetWorkFolderPath();
  const CString pagePath = folder + "preview-page.html";
  if (!folder.IsEmpty()) {
    std::ofstream out(pagePath.ToUtf8(), std::ios::binary | std::ios::trunc);
    out << page;
  }
  if (!folder.IsEmpty()) m_pageUrl = wxFileName::FileNameToURL(wxFileName(ToWx(pagePath)));
  // Each page its own address, so that the end of its load is told from an earlier one's
  // (one that differed only after a '#' would not even load).
  m_shownUrl = folder.IsEmpty() ? wxString("about:blank") : m_pageUrl + wxString::Format("?%u", ++m_nPages);
  wxString text = wxString::FromUTF8(page.data(), page.size());
  // A stray byte that is no UTF-8 would empty the whole page: such bytes become U+FFFD.
  if (text.empty() && !page.empty()) text = wxString::FromUTF8(plat::Utf16ToUtf8(plat::Utf8ToUtf16(page)));
  const size_t hash = std::hash<std::string>()(page);
  std::string().swap(page);
  if (empty) {
    m_requested[m_target] = m_shownUrl;
    m_empty[m_target] = true;
    m_clean[m_target] = false;
    m_bWaitingForPage = false;
    m_view->SetPage(text, m_shownUrl);
    Refresh();
    return;
  }
  // A view in sight (no other item since) loads the page there; it may draw the page it
  // had until then, so it is not taken for a view that draws this page alone.
  if (m_inSight >= 0) {
    Give(m_inSight, text, m_shownUrl, hash);
    m_givenPage[m_inSight] = 0;
    return;
  }
  // Out of sight, the page goes to a view that can draw nothing else once it comes in:
  // it holds this page already, or it has emptied. Until one has, the page is held back
  // and the body says that it is coming.
  const int slot = SlotFor(hash);
  if (slot >= 0) {
    Give(slot, text, m_shownUrl, hash);
    return;
  }
  m_bHeld = true;
  m_heldText.swap(text);
  m_heldPage = hash;
  m_bWaitingForPage = true;
  m_nPaintChecks = 0;
  m_paintCheck.StartOnce(kPaintCheckMs);
  Refresh();
}

void CDovraneWebBrowser::OnLoaded(wxWebViewEvent& event) {
  event.Skip();
  const int slot = Slot(event.GetEventObject());
  if (slot < 0) return;
  const wxString url = EndedLoadUrl(event, m_views[slot]);
  if (url == m_requested[slot] && m_empty[slot]) m_clean[slot] = true;
  if (slot != m_target || !m_bWaitingForPage || m_bHeld || url != m_shownUrl) return;
  m_bWaitingForPage = false;
  Place(slot, true);
}

void CDovraneWebBrowser::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  if (m_inSight >= 0 || !IsSayingLoading()) return;
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  const wxString text(kLoadingText);
  const wxSize extent = dc.GetTextExtent(text);
  dc.DrawText(text, std::max(8, (GetClientSize().x - extent.x) / 2), 24);
}

void CDovraneWebBrowser::OnNavigating(wxWebViewEvent& event) {
  // Only the page we were given; a link or a refresh in a message goes nowhere.
  const wxString url = event.GetURL();
  // Asked for by the engine some time after the page was given: a later page may have
  // changed the shown address by then.
  if (url == m_shownUrl || url == "about:blank" || (!m_pageUrl.empty() && url.StartsWith(m_pageUrl + "?"))) return;
  event.Veto();
}
