#include "app/dialogs/dialog_base.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/msgbox.h"

CDovraneDialog::CDovraneDialog(wxWindow* parent, wxWindowID id, const wxString& title)
    : wxDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_port(this, [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; }) {
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
    if (!SwallowsKey(event.GetKeyCode())) event.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    OnCloseBox();
  });
}

CDovraneDialog::~CDovraneDialog() { m_port.Detach(); }

bool CDovraneDialog::SwallowsKey(int keyCode) {
  return keyCode == WXK_RETURN || keyCode == WXK_NUMPAD_ENTER || keyCode == WXK_ESCAPE;
}

void CDovraneDialog::EndDialog(int code) {
  m_bEnded = true;
  SetReturnCode(code);
  if (IsModal())
    EndModal(code);
  else
    Hide();
}

void CDovraneDialog::Inform(const char* text) {
  MessageBox(GetSafeHwnd(), CString(text), plat::ApplicationCaption(), MB_OK | MB_ICONINFORMATION);
}

namespace ui {
bool PathExists(const CString& path) { return !path.IsEmpty() && access(plat::NativePath(path).c_str(), F_OK) == 0; }

bool IsDirectory(const CString& path) {
  struct stat st;
  return !path.IsEmpty() && stat(plat::NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace ui
