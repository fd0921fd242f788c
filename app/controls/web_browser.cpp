#include "app/controls/web_browser.h"

#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/webview.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

#include "app/controls/mht_page.h"
#include "app/text.h"
#include "platform/app_core.h"
#include "platform/utf.h"

namespace {
// Larger files are not previewed: the page would only stall the view.
constexpr std::streamoff kMaxPreviewBytes = 64 << 20;

bool ReadWholeFile(const CString& path, std::string* out) {
  std::ifstream in(path.ToUtf8(), std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxPreviewBytes) return false;
  in.seekg(0);
  out->resize(static_cast<size_t>(size));
  in.read(&(*out)[0], size);
  return static_cast<bool>(in) || in.eof();
}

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
}  // namespace

CDovraneWebBrowser::CDovraneWebBrowser(wxWindow* parent, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  SetSizer(sizer);
  m_view = MakeView();
  sizer->Add(m_view, 1, wxEXPAND);
  // The blank page shows the page colour, not the panel's grey, while the view is hidden.
  SetBackgroundColour(*wxWHITE);
}

wxWebView* CDovraneWebBrowser::MakeView() {
  wxWebView* view = wxWebView::New(this, wxID_ANY, "about:blank");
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

bool CDovraneWebBrowser::IsJavaScriptEnabled() const {
  auto* native = static_cast<WebKitWebView*>(m_view->GetNativeBackend());
  return native && webkit_settings_get_enable_javascript(webkit_web_view_get_settings(native));
}

void CDovraneWebBrowser::Blank() {
  // A new view, hidden until the next page has loaded: the engine keeps showing the old
  // page's last picture until a new page has painted, which on a heavy message takes
  // seconds, and a view hidden meanwhile comes back with that picture. The old view's
  // loads go with it.
  wxWebView* old = m_view;
  m_view = MakeView();
  m_view->Hide();
  GetSizer()->Replace(old, m_view);
  old->Destroy();
  m_bWaitingForPage = true;
  m_shownUrl = "about:blank#blank";
  Layout();
  Refresh();
}

void CDovraneWebBrowser::Navigate(const CString& path) {
  if (path.IsEmpty() || path == "about:blank") {
    m_shownUrl = "about:blank";
    m_view->LoadURL(m_shownUrl);
    return;
  }
  std::string content;
  std::string page;
  const CString lower = CString(path).MakeLower();
  auto endsWith = [&](const char* ext) {
    const CString e(ext);
    return lower.GetLength() >= e.GetLength() && lower.Right(e.GetLength()) == e;
  };
  if (!ReadWholeFile(path, &content))
    page = TextAsHtml("");
  else if (endsWith(".mht") || endsWith(".eml"))
    page = BuildPreviewPage(content);
  else if (endsWith(".htm") || endsWith(".html"))
    page = SecureHtml(HtmlAsUtf8(content));
  else
    page = TextAsHtml(content);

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
  m_view->SetPage(text, m_shownUrl);
}

void CDovraneWebBrowser::OnLoaded(wxWebViewEvent& event) {
  event.Skip();
  if (!m_bWaitingForPage || event.GetURL() != m_shownUrl) return;
  m_bWaitingForPage = false;
  m_view->Show();
  Layout();
}

void CDovraneWebBrowser::OnNavigating(wxWebViewEvent& event) {
  // Only the page we were given; a link or a refresh in a message goes nowhere.
  const wxString url = event.GetURL();
  // Asked for by the engine some time after the page was given: a later page may have
  // changed the shown address by then.
  if (url == m_shownUrl || url == "about:blank" || (!m_pageUrl.empty() && url.StartsWith(m_pageUrl + "?"))) return;
  event.Veto();
}
