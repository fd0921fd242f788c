// The dialog every recovery run starts with: the PST file (picked, or found by the PST
// search), the temporary folder, the recovery mode and options, the file type and
// encoding, and Auto Detect. Its values are its own until OK accepts them: only then do
// they reach the application, so a cancelled or refused dialog leaves the settings of
// the run that is showing as they were.
#pragma once
#include "app/dialogs/dialog_base.h"
#include "platform/app_core.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxTextCtrl;
class wxBitmapButton;

// The settings of one recovery run.
struct RecoverySettings {
  CString strPstFilePath;
  CString strTempPath;
  int nRecoveryMode = RECOVERY_MODE_STANDARD;
  int nPstType = PST_TYPE_ANSI;
  int nEncryption = ENCRYPTION_COMPRESSIBLE;
  int bHandleAlignment = 0;
  int bNonEnglishChars = 1;

  static RecoverySettings FromApp();
  void ToApp() const;
};

// Dialog ids of the controls.
enum : int {
  IDC_PST_PATH = 1000,
  IDC_BROWSE_PST = 1001,
  IDC_SEARCH_PST = 1003,
  IDC_TEMP_PATH = 1004,
  IDC_HELP_AUTO_DETECT = 1005,
  IDC_BROWSE_TEMP = 1006,
  IDC_HELP_NON_ENGLISH = 1010,
  IDC_ALIGNMENT = 1037,
  IDC_AUTO_DETECT = 1038,
  IDC_HELP_ALIGNMENT = 1045,
  IDC_RECOVERY_MODE = 1046,
  IDC_PST_TYPE = 1047,
  IDC_HELP_PST_TYPE = 1048,
  IDC_HELP_ENCRYPTION = 1049,
  IDC_ENCRYPTION = 1050,
  IDC_HELP_MODE = 1052,
  IDC_NON_ENGLISH = 1054,
  IDC_SETTINGS_OK = 3,
  IDC_SETTINGS_CANCEL = 4,
};

class CDovraneFileSettingDlg : public CDovraneDialog {
 public:
  explicit CDovraneFileSettingDlg(wxWindow* parent = nullptr);

  // The values shown now; after OK, the accepted ones.
  const RecoverySettings& GetSettings() const { return m_settings; }

  // Button handlers (also what tests press).
  void OnBrowsePstFile();
  void OnSearchPstFiles();
  void OnAutoDetect();
  void OnBrowseTempFolder();
  void OnHelpMode();
  void OnClickedOk();
  void OnClickedCancel() { EndDialog(wxID_CANCEL); }

  wxTextCtrl* m_editPstPath;
  wxCheckBox* m_chkAutoDetect;
  wxTextCtrl* m_editTempPath;
  wxBitmapButton* m_btnHelpMode;
  wxBitmapButton* m_btnSearchPst;
  wxChoice* m_cmbRecoveryMode;
  wxBitmapButton* m_btnHelpAlignment;
  wxChoice* m_cmbPstType;
  wxBitmapButton* m_btnHelpPstType;
  wxChoice* m_cmbEncryption;
  wxBitmapButton* m_btnHelpEncryption;
  wxBitmapButton* m_btnHelpNonEnglish;
  wxBitmapButton* m_btnHelpAutoDetect;
  wxCheckBox* m_chkNonEnglish;
  int m_bDetectFailed = 0;
  // A chosen path's detection unticks Auto Detect when it fails (a click on the box does not).
  bool m_bUntickOnFailure = false;
  wxCheckBox* m_chkAlignment;

 private:
  void OnInitDialog();
  // Runs Auto Detect for a path just chosen; unchecks the box when it fails.
  void DetectChosenPath(const CString& path);
  bool PathLooksLikePst(const CString& path) const;

  RecoverySettings m_settings;
};

// Encryption combo index <-> setting.
int EncryptionFromIndex(int index);
int IndexOfEncryption(int encryption);
