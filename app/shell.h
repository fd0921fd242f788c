// The program's other ways of talking to the user's desktop: file and folder pickers,
// modal dialogs, opening an address in the user's browser, and ending the process.
// They go through one replaceable handler so that tests can answer them.
#pragma once
#include <functional>

#include "platform/cstring.h"

class wxDialog;
class wxWindow;

namespace ui {

struct PathRequest {
  enum Kind { kOpenFile, kSaveFile, kFolder };
  Kind kind = kOpenFile;
  wxWindow* owner = nullptr;
  CString title;
  CString wildcard;  // "Text Files (*.TXT)|*.txt" style
  CString defaultDir;
  CString defaultFile;
};

// Members left empty fall back to the real desktop.
struct ShellHandler {
  // The chosen path, or empty when the picker was cancelled.
  std::function<CString(const PathRequest&)> pickPath;
  // Opens a web address or a file in the program the desktop chooses for it.
  std::function<bool(const CString& target)> open;
  // Runs a dialog modally and returns its end code (wxID_OK, wxID_CANCEL, ...).
  std::function<int(wxDialog& dialog)> runModal;
  // Ends the process at once, without running static destructors.
  std::function<void(int code)> exitProcess;
};

// Installs a handler and returns the previous one.
ShellHandler SetShellHandler(ShellHandler handler);

CString PickPath(const PathRequest& request);
bool ShellOpen(const CString& target);
int RunModal(wxDialog& dialog);
void EndProcess(int code);

}  // namespace ui
