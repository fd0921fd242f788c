#include "app/shell.h"

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cstdlib>
#include <mutex>

#include "app/text.h"
#include "app/ui_thread.h"

namespace ui {
namespace {
std::mutex g_mutex;
ShellHandler g_handler;

ShellHandler Current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_handler;
}
}  // namespace

ShellHandler SetShellHandler(ShellHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ShellHandler old = std::move(g_handler);
  g_handler = std::move(handler);
  return old;
}

CString PickPath(const PathRequest& request) {
  ShellHandler handler = Current();
  if (handler.pickPath) return handler.pickPath(request);
  return CallOnUiThread(
      [&]() -> CString {
        // A chooser without a title leaves the user guessing what it is for.
        const char* fallback = request.kind == PathRequest::kFolder     ? "Select Folder"
                               : request.kind == PathRequest::kSaveFile ? "Save As"
                                                                        : "Open";
        const wxString title = request.title.IsEmpty() ? wxString(fallback) : ToWx(request.title);
        if (request.kind == PathRequest::kFolder) {
          wxDirDialog dialog(request.owner, title, ToWx(request.defaultDir), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
          return dialog.ShowModal() == wxID_OK ? FromWx(dialog.GetPath()) : CString();
        }
        const long style = request.kind == PathRequest::kSaveFile ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT
                                                                  : wxFD_OPEN | wxFD_FILE_MUST_EXIST;
        wxFileDialog dialog(request.owner, title, ToWx(request.defaultDir), ToWx(request.defaultFile),
                            ToWx(request.wildcard), style);
        return dialog.ShowModal() == wxID_OK ? FromWx(dialog.GetPath()) : CString();
      },
      CString());
}

bool ShellOpen(const CString& target) {
  ShellHandler handler = Current();
  if (handler.open) return handler.open(target);
  return CallOnUiThread(
      [&] {
        // A failed launch is silent: no toolkit error box.
        wxLogNull quiet;
        const wxString where = ToWx(target);
        if (where.StartsWith("https://") || where.StartsWith("http://")) return wxLaunchDefaultBrowser(where);
        return wxLaunchDefaultApplication(where);
      },
      false);
}

int RunModal(wxDialog& dialog) {
  ShellHandler handler = Current();
  if (handler.runModal) return handler.runModal(dialog);
  return dialog.ShowModal();
}

void EndProcess(int code) {
  ShellHandler handler = Current();
  if (handler.exitProcess) return handler.exitProcess(code);
  std::_Exit(code);
}

}  // namespace ui
