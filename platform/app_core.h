// The application object's state that the whole program shares: the recovery settings,
// the run flag and the work folder. The core reaches it without linking the GUI; the
// GUI's start-up (InitInstance) is defined by the program in app/.
#pragma once
#include <atomic>
#include "platform/cstring.h"
#include "platform/run_context.h"

enum PstFileType { PST_TYPE_ANSI = 1, PST_TYPE_UNICODE = 2 };
enum PstVersion { PST_VERSION_UNKNOWN = -1, PST_VERSION_ANSI = 0, PST_VERSION_UNICODE = 1 };
enum PstEncryption {
  ENCRYPTION_NONE = 0,
  ENCRYPTION_COMPRESSIBLE = 1,
  ENCRYPTION_HIGH = 2,
  ENCRYPTION_DEFLECT = 3,
};
enum RecoveryMode { RECOVERY_MODE_STANDARD = 1, RECOVERY_MODE_ADVANCED = 2, RECOVERY_MODE_DEEP = 3 };

class CPellitonApp {
 public:
  CPellitonApp() = default;
  virtual ~CPellitonApp() = default;

  // Brings the program up; defined by the GUI program.
  virtual BOOL InitInstance();

  // The run flag: 1 while one long operation runs. It is not stored apart: it is whether
  // the shown run's context is active (RunContext::Active), so that the flag the guards
  // read and the Stop the run reads cannot disagree. Setting it begins or ends that run.
  int IsProcessRunning() const { return m_pShownRun.load(std::memory_order_acquire)->Active() ? 1 : 0; }
  void SetProcessRunning(int running) {
    RunContext* run = m_pShownRun.load(std::memory_order_acquire);
    if (running)
      run->Begin();
    else
      run->End();
  }
  // The context whose run the program shows (the main window's); null: the application's
  // own, for programs without a window. ForgetRun puts that back if run is still shown.
  void ShowRun(RunContext* run) { m_pShownRun.store(run ? run : &m_ownRun, std::memory_order_release); }
  void ForgetRun(RunContext* run) { m_pShownRun.compare_exchange_strong(run, &m_ownRun); }

  // The work folder "DovranePSTRecTmpv6" inside m_strTempPath (or the user's temporary
  // folder, $TMPDIR else /tmp), with a trailing '/', created private to the user. Returns
  // an empty string when the path exists but is a symbolic link, not a folder, or
  // belongs to another user: such a path is never used.
  CString GetWorkFolderPath();
  // Deletes everything below path; the folder itself stays. Symbolic links are removed,
  // never followed. Failures are not reported.
  void DeleteFolderContents(const CString& path);
  // Deletes the work folder with everything in it.
  void ClearWorkFolder();
  // The user's temporary folder, with a trailing '/'.
  static CString GetUserTempPath();

  int m_nApplicationLook = 0;
  int m_bHiColorIcons = 1;
  CString m_strContactPicturePath;
  int m_bNonEnglishChars = 0;
  int m_nPstType = 0;
  int m_bPlainTextPart = 0;
  CString m_strPstFilePath;
  CString m_strTempPath;
  int m_nEncryption = 0;
  int m_nRecoveryMode = 0;
  int m_bHandleAlignment = 0;
  int m_nPreviewKind = 0;

 private:
  RunContext m_ownRun;
  std::atomic<RunContext*> m_pShownRun{&m_ownRun};
};

extern CPellitonApp theApp;

// The work folder's name.
extern const char16_t* const kWorkFolderName;
