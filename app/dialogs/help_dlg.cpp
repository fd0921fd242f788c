#include "app/dialogs/help_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/text.h"

CString FindHelpFile(const CString& exeDir) {
  CString dir = exeDir;
  if (!dir.IsEmpty() && dir.Right(1) != "/") dir += "/";
  for (const char* relative : {"README.md", "../share/doc/pelliton/README.md"}) {
    const CString path = dir + relative;
    if (ui::PathExists(path) && !ui::IsDirectory(path)) return path;
  }
  return CString();
}

CDovraneHelpDlg::CDovraneHelpDlg(wxWindow* parent, const wxString& text) : CDovraneDialog(parent, wxID_ANY, "Help") {
  m_editText = new wxTextCtrl(this, IDC_HELP_TEXT, text, wxDefaultPosition, wxSize(760, 560),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
  m_editText->SetFont(wxFontInfo(m_editText->GetFont().GetPointSize()).Family(wxFONTFAMILY_TELETYPE));
  m_editText->SetInsertionPoint(0);
  auto* ok = new wxButton(this, IDC_HELP_OK, "OK");
  ok->SetDefault();
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(m_editText, 1, wxEXPAND | wxALL, 8);
  all->Add(ok, 0, wxALIGN_CENTER | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  SetSizerAndFit(all);
  CentreOnParent();
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedOk(); }, IDC_HELP_OK);
}
