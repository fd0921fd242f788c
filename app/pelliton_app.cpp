#include "app/pelliton_app.h"

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstdlib>

#include "app/main_frame.h"
#include "app/pelliton_doc.h"
#include "app/ui_thread.h"
#include "platform/codepage.h"
#include "platform/msgbox.h"

const char* const kInstanceLockName = "ZUZODOZAVUVEZI3.0_EXE_RUNNING1";

namespace {
// Created by the first start-up and kept for the life of the process: holding the lock
// is what makes a second process find it.
std::unique_ptr<CSingleInstanceMutex> g_instanceMutex;
CMainFrame* g_mainFrame = nullptr;
}  // namespace

CSingleInstanceMutex::CSingleInstanceMutex(const wxString& name, const wxString& folder) {
  // Per user: the lock's name carries the user, and it lives in the user's own folder.
  if (m_checker.Create(name + "-" + wxGetUserId(), folder)) m_bAlreadyRunning = m_checker.IsAnotherRunning();
}

namespace settings {
void SetRegistryKey() {
  wxTheApp->SetVendorName("Dovrane");
  wxTheApp->SetAppName("dovrane-pst-recovery");
  // $XDG_CONFIG_HOME (or ~/.config)/dovrane-pst-recovery/dovrane-pst-recovery.conf
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const wxFileName file(wxStandardPaths::Get().GetUserConfigDir() + "/" + wxTheApp->GetAppName(),
                        wxTheApp->GetAppName() + ".conf");
  if (!file.DirExists()) wxFileName::Mkdir(file.GetPath(), 0700, wxPATH_MKDIR_FULL);
  delete wxConfigBase::Set(new wxFileConfig(wxTheApp->GetAppName(), wxTheApp->GetVendorName(), file.GetFullPath(),
                                            wxString(), wxCONFIG_USE_LOCAL_FILE));
}

int GetProfileInt(const char* name, int fallback) {
  wxConfigBase* config = wxConfigBase::Get(false);
  return config ? static_cast<int>(config->ReadLong(name, fallback)) : fallback;
}

void WriteProfileInt(const char* name, int value) {
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config) return;
  config->Write(name, value);
  // The process ends without destructors, so the file is written now.
  config->Flush();
}
}  // namespace settings

CMainFrame* GetMainFrame() { return g_mainFrame; }

BOOL CPellitonApp::InitInstance() {
  // 8-bit text that states no code page of its own is read in the user's language's.
  plat::UseEnvironmentAnsiCodePage();
  wxInitAllImageHandlers();
  settings::SetRegistryKey();
  if (!g_instanceMutex) g_instanceMutex = std::make_unique<CSingleInstanceMutex>(kInstanceLockName);
  if (g_instanceMutex->IsAlreadyRunning()) {
    MessageBox(nullptr, CString("Another instance of application is already running"), plat::ApplicationCaption(),
               MB_OK | MB_ICONINFORMATION);
    return FALSE;
  }
  ClearWorkFolder();

  auto* frame = new CMainFrame(new CPellitonDoc);
  if (!frame->CreateFrame()) {
    frame->Destroy();
    return FALSE;
  }
  g_mainFrame = frame;
  frame->Bind(wxEVT_DESTROY, [frame](wxWindowDestroyEvent& event) {
    event.Skip();
    if (event.GetEventObject() == frame && g_mainFrame == frame) g_mainFrame = nullptr;
  });
  // Sized to the work area first, so that the window fills it even where no window
  // manager carries out the maximise.
  frame->SetSize(
      wxDisplay(wxDisplay::GetFromWindow(frame) == wxNOT_FOUND ? 0u : unsigned(wxDisplay::GetFromWindow(frame)))
          .GetClientArea());
  frame->Show(true);
  frame->Maximize(true);
  return TRUE;
}

bool CPellitonWxApp::OnInit() {
  ui::StartUiCalls();
  // Scripted runs answer every box on standard error instead of showing it.
  if (!std::getenv("PELLITON_HEADLESS_BOXES")) ui::InstallGuiMessageBoxes();
  return theApp.InitInstance() != FALSE;
}

int CPellitonWxApp::OnExit() {
  ui::StopUiCalls();
  return wxApp::OnExit();
}
