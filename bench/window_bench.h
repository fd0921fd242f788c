// What the benchmarks that drive the program's window share: the program started as it
// starts, without a main loop, in a private home, config and temporary folder, its
// message boxes answered OK; and the median of the rounds.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <wx/app.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/settings_dlg.h"
#include "app/pelliton_app.h"
#include "app/shell.h"
#include "app/ui_thread.h"
#include "platform/msgbox.h"

namespace windowbench {

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// The private folder the program runs in, or "" when the toolkit or the program did not
// start. The caller removes the folder at its end.
inline std::string StartProgram(const char* argv0) {
  char sandbox[] = "/tmp/pelliton-bench-XXXXXX";
  if (!mkdtemp(sandbox)) return std::string();
  const std::string dir = sandbox;
  mkdir((dir + "/tmp").c_str(), 0700);
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
  setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
  wxApp::SetInstance(new BenchApp);
  int wxArgc = 1;
  char* wxArgv[] = {const_cast<char*>(argv0), nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return std::string();
  wxTheApp->CallOnInit();
  ui::StartUiCalls();
  plat::SetMessageBoxHandler([](const MessageBoxRequest&) { return int(IDOK); });
  return theApp.InitInstance() ? dir : std::string();
}

// The desktop seam answering the Open command's settings dialog as a user would: the
// file's path, Auto Detect, OK; accepted runs once the OK has been taken.
inline ui::ShellHandler OpenWith(const std::string& file, std::function<void()> accepted = {}) {
  ui::ShellHandler shell;
  shell.runModal = [file, accepted](wxDialog& d) {
    auto* dialog = dynamic_cast<CDovraneFileSettingDlg*>(&d);
    if (!dialog) return int(wxID_CANCEL);
    dialog->m_editPstPath->SetValue(wxString::FromUTF8(file));
    dialog->OnAutoDetect();
    dialog->OnClickedOk();
    if (accepted) accepted();
    return dialog->GetReturnCode();
  };
  return shell;
}

// -1 for no rounds.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace windowbench
