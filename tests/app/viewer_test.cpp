// The preview viewer: its reset, its layout, its lists, and a web view that runs no
// script and shows a MIME file through a secured page.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <fstream>
#include <sstream>

#include "app/controls/mht_page.h"
#include "app/controls/static_viewer.h"
#include "platform/app_core.h"
#include "tests/app/gui_support.h"

namespace {

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "viewer", wxDefaultPosition, wxSize(900, 600));
    viewer = new CDovraneStaticViewer(frame, wxID_ANY, "Preview");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(viewer, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    frame->Layout();
    guitest::Pump(30);
  }
  void TearDown() override {
    frame->Destroy();
    guitest::Pump(10);
  }
  wxFrame* frame = nullptr;
  CDovraneStaticViewer* viewer = nullptr;
};

TEST_F(Viewer, StartsWithTheWebViewAloneFillingIt) {
  const wxSize size = viewer->GetClientSize();
  EXPECT_TRUE(viewer->m_wndBrowser->IsShown());
  EXPECT_EQ(viewer->m_wndBrowser->GetRect(), wxRect(10, 10, size.x - 20, size.y - 20));
  EXPECT_FALSE(viewer->m_listAttachments->IsShown());
  EXPECT_FALSE(viewer->m_listProperties->IsShown());
  EXPECT_FALSE(viewer->m_richBody->IsShown());
  EXPECT_FALSE(viewer->m_editBody->IsShown());
  EXPECT_FALSE(viewer->m_wndBrowser->IsJavaScriptEnabled());
}

TEST_F(Viewer, ResetEmptiesTheViewsAndMovesTheWebViewBelowTheHeader) {
  viewer->m_strSubject = "Hello";
  viewer->m_editBody->SetValue("body");
  viewer->SetRichBody("{\\rtf1 rich}");
  viewer->AddProperty("Name", "Value");
  viewer->AddAttachment("report.pdf");
  viewer->ShowBodies(true, true);
  EXPECT_FALSE(viewer->m_wndBrowser->IsShown()) << "the views cover the web view by hiding it";

  viewer->Reset();
  // At once, without waiting for a resize: the web view below the header, shown again.
  {
    const wxSize size = viewer->GetClientSize();
    EXPECT_TRUE(viewer->m_wndBrowser->IsShown());
    EXPECT_EQ(viewer->m_wndBrowser->GetRect(), wxRect(10, 125, size.x - 20, size.y - 145));
  }
  EXPECT_TRUE(viewer->m_strSubject.IsEmpty());
  EXPECT_TRUE(viewer->m_editBody->IsEmpty());
  EXPECT_TRUE(viewer->m_richBody->IsEmpty());
  EXPECT_EQ(viewer->m_listProperties->GetItemCount(), 0);
  EXPECT_EQ(viewer->m_listAttachments->GetItemCount(), 0);
  EXPECT_TRUE(viewer->m_listAttachments->IsShown());
  EXPECT_FALSE(viewer->m_editBody->IsShown());
  EXPECT_FALSE(viewer->m_richBody->IsShown());
  EXPECT_FALSE(viewer->m_listProperties->IsShown());

  frame->SetSize(wxSize(1000, 700));
  frame->Layout();
  guitest::Pump(30);
  const wxSize size = viewer->GetClientSize();
  EXPECT_EQ(viewer->m_wndBrowser->GetRect(), wxRect(10, 125, size.x - 20, size.y - 145));
  EXPECT_EQ(viewer->m_richBody->GetRect(), wxRect(10, 125, 490, size.y - 135));
  EXPECT_EQ(viewer->m_listProperties->GetRect(), wxRect(500, 125, size.x - 510, size.y - 135));
  EXPECT_EQ(viewer->m_listAttachments->GetRect(), wxRect(120, 75, size.x - 130, 40));
}

TEST_F(Viewer, NameValueRowsKeepTheirOrder) {
  const char* const kNames[] = {"Zeta", "Alpha", "Mid"};
  for (const char* name : kNames) viewer->AddProperty(name, CString(name) + " value");
  ASSERT_EQ(viewer->m_listProperties->GetItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(viewer->m_listProperties->GetItemText(i, 0), kNames[i]);
    EXPECT_EQ(viewer->m_listProperties->GetItemText(i, 1), wxString(kNames[i]) + " value");
  }
  EXPECT_EQ(viewer->m_listProperties->GetColumnCount(), 2);
}

TEST_F(Viewer, RichBodyShowsTheDocumentsText) {
  viewer->SetRichBody("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Dear {\\b Ann},\\par see you\\'e9}");
  EXPECT_EQ(viewer->m_richBody->GetValue(), wxString::FromUTF8("Dear Ann,\nsee you\xC3\xA9"));
}

TEST_F(Viewer, AMimeFileIsShownThroughASecuredPageInTheWorkFolder) {
  const CString work = theApp.GetWorkFolderPath();
  ASSERT_FALSE(work.IsEmpty());
  const std::string mht = work.ToUtf8() + "item.mht";
  std::ofstream(mht) << "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                        "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                        "<p>Hi<script>document.title='ran'</script></p>\r\n--b--\r\n";
  bool loaded = false;
  viewer->m_wndBrowser->GetWebView()->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent&) { loaded = true; });
  viewer->Navigate(CString(mht));
  EXPECT_TRUE(guitest::PumpUntil([&] { return loaded; }, 15000));
  EXPECT_TRUE(viewer->m_wndBrowser->GetShownUrl().Contains("preview-page.html?"));
  std::ifstream page(work.ToUtf8() + "preview-page.html");
  std::stringstream text;
  text << page.rdbuf();
  EXPECT_NE(text.str().find(kPreviewContentPolicy), std::string::npos);
  EXPECT_NE(text.str().find("<p>Hi"), std::string::npos);
  EXPECT_NE(viewer->m_wndBrowser->GetWebView()->GetCurrentTitle(), "ran") << "a script ran";
  theApp.ClearWorkFolder();
}

}  // namespace
