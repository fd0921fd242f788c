// The program's own help: the user's guide shipped next to the program (an HTML page),
// shown formatted in a read-only page window. Help opens it when no online help address
// was set at build time.
#pragma once
#include "app/dialogs/dialog_base.h"

class wxHtmlWindow;

enum : int {
  IDC_HELP_TEXT = 1101,
  IDC_HELP_OK = 1102,
};

// The guide's file name, beside the program and in the installed documentation folder.
extern const char* const kHelpFileName;

// Where the shipped guide is: next to the program (the build tree) or in the installed
// documentation folder; empty when neither has it. exeDir is the program's folder.
CString FindHelpFile(const CString& exeDir);

class CDovraneHelpDlg : public CDovraneDialog {
 public:
  // Shows the page of the file at path.
  CDovraneHelpDlg(wxWindow* parent, const CString& path);
  void OnClickedOk() { EndDialog(wxID_OK); }
  wxHtmlWindow* m_htmlGuide = nullptr;
  // Whether the page was read and laid out.
  bool m_bLoaded = false;
};
