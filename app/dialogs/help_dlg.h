// The program's own help: the README shipped next to the program, shown in a read-only
// text window. Help opens it when no online help address was set at build time.
#pragma once
#include "app/dialogs/dialog_base.h"

class wxTextCtrl;

enum : int {
  IDC_HELP_TEXT = 1101,
  IDC_HELP_OK = 1102,
};

// Where the shipped README is: next to the program (the build tree) or in the installed
// documentation folder; empty when neither has it. exeDir is the program's folder.
CString FindHelpFile(const CString& exeDir);

class CDovraneHelpDlg : public CDovraneDialog {
 public:
  CDovraneHelpDlg(wxWindow* parent, const wxString& text);
  void OnClickedOk() { EndDialog(wxID_OK); }
  wxTextCtrl* m_editText = nullptr;
};
