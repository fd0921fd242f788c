// Message boxes go through one replaceable handler, so that tests (and the headless
// probe) can answer them and the GUI can show them on its UI thread.
#pragma once
#include <functional>
#include "platform/cstring.h"
#include "platform/window.h"

enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
  HWND owner;  // null: no owner window
  CString text;
  CString caption;  // the application's caption
  UINT type;        // MB_* buttons | icon
};

using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

namespace plat {
// Installs a handler and returns the previous one. Without one, boxes are written to
// standard error and answered with IDOK (or IDYES for a Yes/No box).
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
const CString& ApplicationCaption();
void SetApplicationCaption(const CString& caption);
}  // namespace plat

// The framework's message box: the application caption, OK with the exclamation icon
// unless an icon is given.
int AfxMessageBox(const CString& text, UINT type = MB_OK);
int MessageBox(HWND owner, const CString& text, const CString& caption, UINT type);
