#include "app/dialogs/settings_dlg.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/art/icons.h"
#include "app/dialogs/search_pst_dlg.h"
#include "app/shell.h"
#include "app/text.h"
#include "platform/file.h"
#include "reader/pst_class.h"
#include "recovery/recovery_run.h"

namespace {
const char* const kInvalidPst = "Please select valid PST file path to continue the recovery process.";
const char* const kModeHelp =
    "Standard Recovery Mode:(Fastest mode), Advanced Mode:(Handle moderate corruption.),Deep Mode:(Handle severely "
    "corrupt pst files)";
const char* const kModeHelpAgain =
    "Standard Recovery Mode(Fastest mode), Advanced Mode(Handle moderate corruption), Deep Mode(Handle severely "
    "corrupt pst files)";

// Empty when a file can be created in folder, else the system's reason.
std::string FolderWriteProblem(const CString& folder) {
  std::string probe = plat::NativePath(folder);
  if (probe.empty() || probe.back() != '/') probe += '/';
  probe += ".write-test-XXXXXX";
  const int fd = mkstemp(&probe[0]);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  unlink(probe.c_str());
  return std::string();
}

const int kEncryptionByIndex[] = {ENCRYPTION_COMPRESSIBLE, ENCRYPTION_HIGH, ENCRYPTION_NONE, ENCRYPTION_DEFLECT};
}  // namespace

int EncryptionFromIndex(int index) { return index >= 0 && index < 4 ? kEncryptionByIndex[index] : ENCRYPTION_NONE; }
int IndexOfEncryption(int encryption) {
  for (int i = 0; i < 4; ++i)
    if (kEncryptionByIndex[i] == encryption) return i;
  return 2;
}

RecoverySettings RecoverySettings::FromApp() {
  RecoverySettings s;
  s.strPstFilePath = theApp.m_strPstFilePath;
  s.strTempPath = theApp.m_strTempPath;
  s.nRecoveryMode = theApp.m_nRecoveryMode;
  s.nPstType = theApp.m_nPstType;
  s.nEncryption = theApp.m_nEncryption;
  s.bHandleAlignment = theApp.m_bHandleAlignment;
  s.bNonEnglishChars = theApp.m_bNonEnglishChars;
  return s;
}

void RecoverySettings::ToApp() const {
  theApp.m_strPstFilePath = strPstFilePath;
  theApp.m_strTempPath = strTempPath;
  theApp.m_nRecoveryMode = nRecoveryMode;
  theApp.m_nPstType = nPstType;
  theApp.m_nEncryption = nEncryption;
  theApp.m_bHandleAlignment = bHandleAlignment;
  theApp.m_bNonEnglishChars = bNonEnglishChars;
}

CDovraneFileSettingDlg::CDovraneFileSettingDlg(wxWindow* parent)
    : CDovraneDialog(parent, 325, "Select Corrupted PST file") {
  auto help = [this](int id) {
    auto* button = new wxBitmapButton(this, id, art::InfoIcon(16));
    button->Bind(wxEVT_BUTTON, [button](wxCommandEvent& event) {
      // A click only says the help again (the mode's help in its second wording).
      if (button->GetId() != IDC_HELP_MODE) button->SetToolTip(button->GetToolTipText());
      event.Skip();
    });
    return button;
  };
  auto label = [this](const char* text) { return new wxStaticText(this, wxID_ANY, text); };

  m_editPstPath = new wxTextCtrl(this, IDC_PST_PATH, wxEmptyString, wxDefaultPosition, wxSize(420, -1), wxTE_READONLY);
  auto* browsePst = new wxButton(this, IDC_BROWSE_PST, "...", wxDefaultPosition, wxSize(40, -1));
  m_btnSearchPst = new wxBitmapButton(this, IDC_SEARCH_PST, art::MagnifierIcon(20));
  m_editTempPath =
      new wxTextCtrl(this, IDC_TEMP_PATH, wxEmptyString, wxDefaultPosition, wxSize(420, -1), wxTE_READONLY);
  // The paths come from the pickers only: the fields take no focus, so that no caret
  // blinks in them and no typed key goes where it is dropped.
  m_editPstPath->SetCanFocus(false);
  m_editTempPath->SetCanFocus(false);
  auto* browseTemp = new wxButton(this, IDC_BROWSE_TEMP, "...", wxDefaultPosition, wxSize(40, -1));

  m_cmbRecoveryMode = new wxChoice(this, IDC_RECOVERY_MODE);
  m_btnHelpMode = help(IDC_HELP_MODE);
  m_chkAlignment = new wxCheckBox(this, IDC_ALIGNMENT, "Handle Alignment errors in PST files");
  m_btnHelpAlignment = help(IDC_HELP_ALIGNMENT);

  m_cmbPstType = new wxChoice(this, IDC_PST_TYPE);
  m_btnHelpPstType = help(IDC_HELP_PST_TYPE);
  m_chkAutoDetect = new wxCheckBox(this, IDC_AUTO_DETECT, "Auto Detect");
  m_btnHelpAutoDetect = help(IDC_HELP_AUTO_DETECT);
  m_cmbEncryption = new wxChoice(this, IDC_ENCRYPTION);
  m_btnHelpEncryption = help(IDC_HELP_ENCRYPTION);
  m_chkNonEnglish = new wxCheckBox(this, IDC_NON_ENGLISH, "Support Non-english characters");
  m_btnHelpNonEnglish = help(IDC_HELP_NON_ENGLISH);
  auto* ok = new wxButton(this, IDC_SETTINGS_OK, "OK");
  auto* cancel = new wxButton(this, IDC_SETTINGS_CANCEL, "Cancel");
  ok->SetDefault();

  const int gap = 6;
  auto* files = new wxStaticBoxSizer(wxVERTICAL, this, "Select required files:");
  auto* filesGrid = new wxFlexGridSizer(4, gap, gap);
  filesGrid->AddGrowableCol(1);
  filesGrid->Add(label("Select PST File:"), 0, wxALIGN_CENTER_VERTICAL);
  filesGrid->Add(m_editPstPath, 1, wxEXPAND);
  filesGrid->Add(browsePst);
  filesGrid->Add(m_btnSearchPst);
  filesGrid->Add(label("Select temp path:"), 0, wxALIGN_CENTER_VERTICAL);
  filesGrid->Add(m_editTempPath, 1, wxEXPAND);
  filesGrid->Add(browseTemp);
  filesGrid->AddSpacer(1);
  files->Add(filesGrid, 1, wxEXPAND | wxALL, gap);

  auto* recovery = new wxStaticBoxSizer(wxVERTICAL, this, "Recovery Settings:");
  auto* recoveryGrid = new wxFlexGridSizer(3, gap, gap);
  recoveryGrid->Add(label("Select Recovery Mode:"), 0, wxALIGN_CENTER_VERTICAL);
  recoveryGrid->Add(m_cmbRecoveryMode, 0, wxEXPAND);
  recoveryGrid->Add(m_btnHelpMode);
  recoveryGrid->AddSpacer(1);
  recoveryGrid->Add(m_chkAlignment, 0, wxALIGN_CENTER_VERTICAL);
  recoveryGrid->Add(m_btnHelpAlignment);
  recovery->Add(recoveryGrid, 0, wxALL, gap);

  auto* details = new wxStaticBoxSizer(wxVERTICAL, this, "PST File Details:");
  auto* detailsGrid = new wxFlexGridSizer(5, gap, gap);
  detailsGrid->Add(label("Select PST File Type:"), 0, wxALIGN_CENTER_VERTICAL);
  detailsGrid->Add(m_cmbPstType, 0, wxEXPAND);
  detailsGrid->Add(m_btnHelpPstType);
  detailsGrid->Add(m_chkAutoDetect, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2 * gap);
  detailsGrid->Add(m_btnHelpAutoDetect);
  detailsGrid->Add(label("Select PST File Encryption:"), 0, wxALIGN_CENTER_VERTICAL);
  detailsGrid->Add(m_cmbEncryption, 0, wxEXPAND);
  detailsGrid->Add(m_btnHelpEncryption);
  detailsGrid->Add(m_chkNonEnglish, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2 * gap);
  detailsGrid->Add(m_btnHelpNonEnglish);
  details->Add(detailsGrid, 0, wxALL, gap);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(ok, 0, wxRIGHT, gap);
  buttons->Add(cancel);

  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(files, 0, wxEXPAND | wxALL, gap);
  all->Add(recovery, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
  all->Add(details, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
  all->Add(buttons, 0, wxALIGN_CENTER | wxALL, gap);
  SetSizerAndFit(all);
  CentreOnParent();

  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowsePstFile(); }, IDC_BROWSE_PST);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSearchPstFiles(); }, IDC_SEARCH_PST);
  Bind(
      wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnAutoDetect(); }, IDC_AUTO_DETECT);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseTempFolder(); }, IDC_BROWSE_TEMP);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelpMode(); }, IDC_HELP_MODE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedOk(); }, IDC_SETTINGS_OK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedCancel(); }, IDC_SETTINGS_CANCEL);
  OnInitDialog();
}

void CDovraneFileSettingDlg::OnInitDialog() {
  // Every run of the dialog starts from the system's temporary folder and the defaults.
  m_editTempPath->SetValue(ToWx(CPellitonApp::GetUserTempPath()));
  m_btnSearchPst->SetToolTip("Search file(s)...");
  m_btnHelpMode->SetToolTip(kModeHelp);
  m_btnHelpAlignment->SetToolTip("Helps in recovering data from pst files which are recovered after media corruption.");
  m_btnHelpPstType->SetToolTip("Select pst file as ANSI or UNICODE.");
  m_btnHelpEncryption->SetToolTip("Select pst file encryption.");
  m_btnHelpAutoDetect->SetToolTip(
      "Select this option if you do not know the file format of selected PST file. Software will detect it "
      "automatically.");
  m_btnHelpNonEnglish->SetToolTip("Support Non-English characters while recovering corrupt pst file.");

  for (const char* mode : {"Standard Mode", "Advanced Mode", "Deep Mode"}) m_cmbRecoveryMode->Append(mode);
  for (const char* type : {"32-bit-version[ANSI]", "64-bit-version[UNICODE]"}) m_cmbPstType->Append(type);
  for (const char* enc : {"Compressible Encryption", "High Encryption", "No Encryption", "Deflect Encryption"})
    m_cmbEncryption->Append(enc);
  m_cmbRecoveryMode->SetSelection(0);
  m_cmbPstType->SetSelection(0);
  m_cmbEncryption->SetSelection(0);
  m_chkNonEnglish->SetValue(true);
  m_chkAutoDetect->SetValue(true);
  m_chkAlignment->SetValue(false);
}

void CDovraneFileSettingDlg::OnHelpMode() { m_btnHelpMode->SetToolTip(kModeHelpAgain); }

bool CDovraneFileSettingDlg::PathLooksLikePst(const CString& path) const {
  CString upper = path;
  upper.MakeUpper();
  // Offline store files (".ost") share the format and are taken as well.
  return upper.Find(CString(".PST")) >= 0 || upper.Find(CString(".OST")) >= 0;
}

void CDovraneFileSettingDlg::DetectChosenPath(const CString& path) {
  m_editPstPath->SetValue(ToWx(path));
  m_bDetectFailed = 0;
  m_bUntickOnFailure = true;
  OnAutoDetect();
  m_bUntickOnFailure = false;
  if (m_bDetectFailed == 1) m_chkAutoDetect->SetValue(false);
}

void CDovraneFileSettingDlg::OnBrowsePstFile() {
  wxBusyCursor wait;
  ui::PathRequest request;
  request.kind = ui::PathRequest::kOpenFile;
  request.owner = this;
  request.title = "Select PST or OST File";
  // Offline store files share the format and are accepted too; GTK's patterns see case.
  request.wildcard = "PST and OST Files (*.pst;*.ost)|*.pst;*.ost;*.PST;*.OST;*.Pst;*.Ost|All Files (*)|*";
  const CString path = ui::PickPath(request);
  if (path.IsEmpty()) return;
  m_chkAutoDetect->SetValue(true);
  DetectChosenPath(path);
}

void CDovraneFileSettingDlg::OnSearchPstFiles() {
  CDovraneSearchPSTFileDlg search(this);
  if (ui::RunModal(search) != wxID_OK) return;
  const CString path = search.GetChosenPath();
  m_editPstPath->SetValue(ToWx(path));
  if (!ui::PathExists(path)) {
    Inform("Please select valid file path to continue the recovery process.");
    return;
  }
  DetectChosenPath(path);
}

void CDovraneFileSettingDlg::OnAutoDetect() {
  const CString path = FromWx(m_editPstPath->GetValue());
  // The box says why after its own text, where the reason is known.
  auto fail = [this](const char* text, const std::string& reason = std::string()) {
    m_bDetectFailed = 1;
    // Unticked before the box comes up: behind it the dialog already shows what follows.
    if (m_bUntickOnFailure) m_chkAutoDetect->SetValue(false);
    Inform(WithReason(text, reason).ToUtf8().c_str());
  };
  if (!PathLooksLikePst(path) || !ui::PathExists(path)) return fail(kInvalidPst);

  // A reader of its own; it never reaches the main window.
  PstClass reader;
  std::string unopened;
  if (!OpenRunReader(reader, path, &unopened))
    return fail("File is already in use, please select another file to recover.", unopened);
  int version = PST_VERSION_UNKNOWN;
  int encryption = 4;
  bool headerOk = false;
  try {
    headerOk = reader.CheckHeader() == 1;
    if (headerOk) version = reader.DetectFileVersion();
    if (version == PST_VERSION_ANSI || version == PST_VERSION_UNICODE) encryption = reader.DetectEncryption(version);
  } catch (const CFileException&) {
    headerOk = false;  // the file's read failed
  } catch (const std::bad_alloc&) {
    headerOk = false;  // a damaged header claimed more than memory holds
  }
  reader.Close();
  if (!headerOk) return fail("Unable to get file information. Please select it manually.", NotPstFileText());
  if (version == PST_VERSION_UNICODE) {
    m_settings.nPstType = PST_TYPE_UNICODE;
    m_cmbPstType->SetSelection(1);
  } else if (version == PST_VERSION_ANSI) {
    m_settings.nPstType = PST_TYPE_ANSI;
    m_cmbPstType->SetSelection(0);
  } else {
    m_cmbPstType->SetSelection(0);
    return fail("Unable to detect file version, please select file settings manually.");
  }
  if (encryption < 0 || encryption > 3) {
    m_cmbEncryption->SetSelection(2);
    return fail("Unable to detect file encryption, please select file settings manually.");
  }
  m_settings.nEncryption = encryption;
  m_cmbEncryption->SetSelection(IndexOfEncryption(encryption));
}

void CDovraneFileSettingDlg::OnBrowseTempFolder() {
  ui::PathRequest request;
  request.kind = ui::PathRequest::kFolder;
  request.owner = this;
  request.title = "Select location to select PST file(s).";
  CString path = ui::PickPath(request);
  path.Trim();
  if (path.IsEmpty() || !ui::IsDirectory(path)) {
    Inform("Please select valid folder path.");
    return;
  }
  m_editTempPath->SetValue(ToWx(path));
}

void CDovraneFileSettingDlg::OnClickedOk() {
  RecoverySettings s = m_settings;
  s.strPstFilePath = FromWx(m_editPstPath->GetValue());
  if (!PathLooksLikePst(s.strPstFilePath) || !ui::PathExists(s.strPstFilePath)) return Inform(kInvalidPst);
  s.strTempPath = FromWx(m_editTempPath->GetValue());
  if (!ui::IsDirectory(s.strTempPath))
    return Inform("Please select valid temporary folder path to create temporary files during recovery process.");
  // A folder that cannot be written would only fail the run later, under another name.
  const std::string problem = FolderWriteProblem(s.strTempPath);
  if (!problem.empty())
    return Inform(
        ("The temporary folder cannot be written (" + problem + "), please select another temporary folder.").c_str());
  s.nRecoveryMode = m_cmbRecoveryMode->GetSelection() + 1;
  s.bHandleAlignment = m_chkAlignment->GetValue() ? 1 : 0;
  if (!m_chkAutoDetect->GetValue())
    Inform("Make sure that file details you select are correct, this setting helps in file recovery process.");
  s.nPstType = m_cmbPstType->GetSelection() == 1 ? PST_TYPE_UNICODE : PST_TYPE_ANSI;
  s.nEncryption = EncryptionFromIndex(m_cmbEncryption->GetSelection());
  if (m_cmbEncryption->GetSelection() == 1 && m_cmbRecoveryMode->GetSelection() == 2)
    return Inform(
        "Deep mode recovery does not support high encryption type, please select another encryption type to continue "
        "the process.");
  s.bNonEnglishChars = m_chkNonEnglish->GetValue() ? 1 : 0;
  m_settings = s;
  m_settings.ToApp();
  EndDialog(wxID_OK);
}
