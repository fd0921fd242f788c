#include "app/save_file_helper.h"

#include "app/dialogs/dialog_base.h"
#include "app/log_report.h"
#include "app/shell.h"
#include "platform/msgbox.h"

int CSaveFileHelper::DoSaveDialog(const CString& filter, const CString& defExt, const CString& title, wxWindow* owner) {
  m_szFile.Empty();
  m_szFileTitle.Empty();
  ui::PathRequest request;
  request.kind = ui::PathRequest::kSaveFile;
  request.owner = owner;
  request.title = title.IsEmpty() ? CString("Save As") : title;
  request.wildcard = filter;
  const CString chosen = ui::PickPath(request);
  if (chosen.IsEmpty()) return 0;
  // A file the user picked from the list is the one meant; the dialog has asked about
  // replacing it. A new name typed without extension gets the default one, and as the
  // dialog never saw that name, replacing a file of that name is asked here.
  const CString path = ui::PathExists(chosen) ? chosen : AddDefaultExtension(chosen, defExt);
  if (path != chosen && ui::PathExists(path)) {
    const CString question = path.Mid(path.ReverseFind(u'/') + 1) + " already exists.\nDo you want to replace it?";
    if (MessageBox(ui::AfxGetMainWnd(), question, plat::ApplicationCaption(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
      return 0;
  }
  m_szFile = path;
  m_szFileTitle = path.Mid(path.ReverseFind(u'/') + 1);
  return 1;
}
