#include "app/dialogs/about_dlg.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/art/icons.h"
#include "app/shell.h"
#include "app/text.h"
#include "platform/msgbox.h"

const char* const kWebSiteUrl = "https://www.dovrane.example/";
const char* const kSupportMailAddress = "support@dovrane.example";
const char* const kSalesMailAddress = "sales@dovrane.example";

namespace {

const char* const kVersionLine = "Dovrane PST Recovery Version 6.0";
const char* const kLegalNotice = "Copyright \xC2\xA9 Dovrane Software. All rights reserved.";
constexpr int kBannerWidth = 395;
constexpr int kBannerHeight = 85;

// The banner across the top of the box: the program's picture and name on a blue band.
wxBitmap MakeBanner() {
  wxBitmap banner(kBannerWidth, kBannerHeight, 24);
  wxMemoryDC dc(banner);
  dc.GradientFillLinear(wxRect(0, 0, kBannerWidth, kBannerHeight), wxColour(22, 64, 128), wxColour(84, 144, 214),
                        wxEAST);
  dc.DrawBitmap(art::AppButtonIcon(48), 18, (kBannerHeight - 48) / 2, true);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFontInfo(wxSize(0, 22)).Family(wxFONTFAMILY_SWISS).Bold());
  dc.DrawText(ToWx(plat::ApplicationCaption()), 82, kBannerHeight / 2 - 14);
  dc.SelectObject(wxNullBitmap);
  return banner;
}

}  // namespace

CDovraneAboutDlg::CDovraneAboutDlg(wxWindow* parent)
    : CDovraneDialog(parent, wxID_ANY, ToWx(plat::ApplicationCaption())),
      m_fontTitle(wxFontInfo(wxSize(0, 15)).Family(wxFONTFAMILY_SWISS).FaceName("Arial").Weight(600)) {
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(new wxStaticBitmap(this, wxID_ANY, MakeBanner()), 0, wxEXPAND);

  m_stVersion = new wxStaticText(this, IDC_ABOUT_VERSION, kVersionLine);
  m_stVersion->SetFont(m_fontTitle);
  all->Add(m_stVersion, 0, wxALIGN_CENTRE_HORIZONTAL | wxTOP | wxBOTTOM, 10);

  m_linkWebSite = AddLink(IDC_ABOUT_WEBSITE, "www.dovrane.example", CString(kWebSiteUrl), "Company website");
  m_linkSupportMail = AddLink(IDC_ABOUT_SUPPORT_MAIL, kSupportMailAddress, CString("mailto:") + kSupportMailAddress,
                              "Support email address");
  m_linkSalesMail =
      AddLink(IDC_ABOUT_SALES_MAIL, kSalesMailAddress, CString("mailto:") + kSalesMailAddress, "Sales email address");
  for (wxHyperlinkCtrl* link : {m_linkWebSite, m_linkSupportMail, m_linkSalesMail})
    all->Add(link, 0, wxALIGN_CENTRE_HORIZONTAL | wxBOTTOM, 2);

  m_stLegalNotice = new wxStaticText(this, IDC_ABOUT_LEGAL_NOTICE, wxString::FromUTF8(kLegalNotice));
  m_stLegalNotice->SetFont(m_fontTitle);
  all->Add(m_stLegalNotice, 0, wxALIGN_CENTRE_HORIZONTAL | wxTOP, 10);
  all->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

  auto* ok = new wxButton(this, wxID_OK, "OK");
  ok->SetDefault();
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedOk(); });
  all->Add(ok, 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, 8);
  SetSizerAndFit(all);
  CentreOnParent();
}

wxHyperlinkCtrl* CDovraneAboutDlg::AddLink(int id, const char* label, const CString& url, const char* toolTip) {
  auto* link = new wxHyperlinkCtrl(this, id, label, ToWx(url), wxDefaultPosition, wxDefaultSize,
                                   wxHL_ALIGN_CENTRE | wxNO_BORDER);
  link->SetToolTip(toolTip);
  link->Bind(wxEVT_HYPERLINK, &CDovraneAboutDlg::OnLinkClicked, this);
  return link;
}

// The address goes to the desktop through the program's one launcher.
void CDovraneAboutDlg::OnLinkClicked(wxHyperlinkEvent& event) { ui::ShellOpen(FromWx(event.GetURL())); }
