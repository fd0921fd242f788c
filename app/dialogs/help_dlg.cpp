#include "app/dialogs/help_dlg.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/html/htmlwin.h>
#include <wx/sizer.h>

#include "app/text.h"

const char* const kHelpFileName = "user-guide.html";

CString FindHelpFile(const CString& exeDir) {
  CString dir = exeDir;
  if (!dir.IsEmpty() && dir.Right(1) != "/") dir += "/";
  for (const CString& relative : {CString(kHelpFileName), CString("../share/doc/pelliton/") + kHelpFileName}) {
    const CString path = dir + relative;
    if (ui::PathExists(path) && !ui::IsDirectory(path)) return path;
  }
  return CString();
}

CDovraneHelpDlg::CDovraneHelpDlg(wxWindow* parent, const CString& path) : CDovraneDialog(parent, wxID_ANY, "Help") {
  m_htmlGuide =
      new wxHtmlWindow(this, IDC_HELP_TEXT, wxDefaultPosition, wxSize(760, 560), wxHW_SCROLLBAR_AUTO | wxBORDER_THEME);
  m_bLoaded = m_htmlGuide->LoadFile(wxFileName(ToWx(path)));
  auto* ok = new wxButton(this, IDC_HELP_OK, "OK");
  ok->SetDefault();
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(m_htmlGuide, 1, wxEXPAND | wxALL, 8);
  all->Add(ok, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(all);
  CentreOnParent();
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedOk(); }, IDC_HELP_OK);
}
