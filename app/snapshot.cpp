// The Snapshot Save and Load commands. Both run on the UI thread with the run flag set;
// the file layout and its checks live in snapshot_file.cpp.
#include <wx/utils.h>

#include <cstring>
#include <ctime>
#include <string>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "recovery/snapshot_file.h"
#include "recovery/snapshot_marks.h"
#include "platform/msgbox.h"
#include "reader/pst_class.h"

namespace {

// The save dialog's pattern has no dot, as the program always had it.
const char* const kSnapshotFilter = ".DovranePST Files (*.PSTSNP)|*PSTSNP";
const char* const kSnapshotExtension = ".PSTSNP";
const char* const kLoadFailed = "Load recovery snapshot process failed.";

// The restore's log lines, on the UI thread that loads.
class LogSink : public RecoverySink {
 public:
  explicit LogSink(CMainFrame* frame) : m_frame(frame) {}
  void Log(const char* line) override { m_frame->AppendLog(CString(line)); }
  void ProgressRange(INT64 upper) override {
    SendMessage(m_frame->GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, static_cast<LPARAM>(upper));
  }
  void Progress(INT64 pos) override {
    SendMessage(m_frame->GetSafeHwnd(), WM_PROGRESS_SETPOS, static_cast<WPARAM>(pos), 0);
  }

 private:
  CMainFrame* m_frame;
};

CString LogTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[64];
  return std::strftime(text, sizeof text, "%b-%d-%Y(%I-%M-%S-%p)", localtime_r(&now, &local)) ? CString(text)
                                                                                              : CString();
}

// A typed name without an extension gets the snapshot extension.
CString WithDefaultExtension(const CString& path) {
  const int slash = path.ReverseFind(u'/');
  return path.Find(u'.', slash + 1) < 0 ? path + kSnapshotExtension : path;
}

}  // namespace

// ---- Save ----

void CMainFrame::OnSnapshotSave() {
  wxBusyCursor wait;
  ui::PathRequest request;
  request.kind = ui::PathRequest::kSaveFile;
  request.owner = this;
  request.title = "Save Recovery Snapshot";
  request.wildcard = kSnapshotFilter;
  const CString chosen = ui::PickPath(request);
  if (chosen.IsEmpty()) {
    Refuse("Please select valid file path to save pst recovery snapshot.");
    theApp.SetProcessRunning(0);
    return;
  }
  const CString path = WithDefaultExtension(chosen);
  theApp.SetProcessRunning(1);
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  AppendLog(path + " file is saving for PST Recovery Snapshot.    " + LogTime());
  // The state to be saved describes the file the scan read: another file in its place
  // would load with it as if scanned.
  const std::string changed = ScannedFileChange(m_strPstPath);
  if (!changed.empty()) {
    AppendLog(CString(changed.c_str()));
    Refuse(WithReason("Failed to save snapshot for PST recovery process.", changed).ToUtf8().c_str());
    theApp.SetProcessRunning(0);
    return;
  }
  // The PST path of the run that is showing, whatever a later dialog left in the settings.
  if (!WriteSnapshot(path, m_strPstPath)) {
    Refuse("Failed to save snapshot for PST recovery process.");
    theApp.SetProcessRunning(0);
    return;
  }
  theApp.SetProcessRunning(0);
  AppendLog(CString("Saving of PST Recovery Snapshot has been completed successfully.    ") + LogTime());
  if (CDovraneListCtrl* log = GetLogList(); log && log->GetItemCount() > 0) log->EnsureVisible(log->GetItemCount() - 1);
  Refuse("Saving of PST Recovery Snapshot has been completed successfully.");
}

int CMainFrame::WriteSnapshot(CString snapshotPath, CString pstPath) {
  // Creating the snapshot truncates its file: never the PST file or the spill file in use.
  if (IsSameFile(snapshotPath, pstPath) ||
      (m_pReader && m_pReader->SpillFile().IsOpen() && IsSameFile(snapshotPath, m_pReader->SpillFile().GetFilePath())))
    return 0;
  CFile file;
  if (!file.Open(snapshotPath, CFile::modeCreate | CFile::modeReadWrite)) return 0;
  AppendLog("Saving snapshot for PST file: " + pstPath);
  AppendLog("Snapshot file : " + snapshotPath + " is created.");
  // The settings of the run that is showing: the state below belongs to it.
  const SnapshotSettings settings{m_runSettings.nPstType,         m_runSettings.nEncryption,
                                  m_runSettings.bHandleAlignment, m_runSettings.nRecoveryMode,
                                  m_runSettings.bNonEnglishChars, theApp.m_bPlainTextPart};
  try {
    SnapshotWriter writer(file);
    writer.WriteHead(pstPath, settings);
    AppendLog(CString("Writing pst file information in Snapshot file."));
    if (m_pReader) writer.WriteReaderState(*m_pReader, settings.nRecoveryMode);
    writer.Flush();
    file.Close();
  } catch (const CFileException&) {
    // A half-written snapshot would load as damaged: it does not stay.
    file.Abort();
    CFile::Remove(snapshotPath);
    return 0;
  }
  // What names the PST file beyond its size goes beside the snapshot; without a reader
  // there is nothing it could be checked against, and a record left from an earlier save
  // under this name would name the wrong file.
  const CString identityPath = SnapshotIdentityPath(snapshotPath);
  if (m_pReader && m_pReader->PstFile().IsOpen()) {
    if (IsSameFile(identityPath, pstPath) ||
        (m_pReader->SpillFile().IsOpen() && IsSameFile(identityPath, m_pReader->SpillFile().GetFilePath())) ||
        !WriteSnapshotIdentity(snapshotPath, m_scannedFile.reader == m_pReader.get()
                                                 ? m_scannedFile.identity
                                                 : MeasurePstIdentity(m_pReader->PstFile()))) {
      CFile::Remove(snapshotPath);
      return 0;
    }
  } else if (IsRegularFile(identityPath)) {
    CFile::Remove(identityPath);
  }
  // The rows' damaged marks go beside it too; a record left from an earlier save under
  // this name would mark another run's rows.
  const CString marksPath = SnapshotMarksPath(snapshotPath);
  const bool marksKept =
      m_pReader && !IsSameFile(marksPath, pstPath) &&
      !(m_pReader->SpillFile().IsOpen() && IsSameFile(marksPath, m_pReader->SpillFile().GetFilePath())) &&
      WriteSnapshotMarks(snapshotPath, *m_pReader, settings.nRecoveryMode);
  if (!marksKept && IsRegularFile(marksPath)) CFile::Remove(marksPath);
  if (m_pReader) AppendLog(CString("Saving snapshot for selected pst file has been completed."));
  return 1;
}

std::string CMainFrame::ScannedFileChange(const CString& pstPath) const {
  if (!m_pReader || m_scannedFile.reader != m_pReader.get()) return std::string();
  CFile pst;
  int err = 0;
  if (!pst.Open(pstPath, CFile::modeRead, &err))
    return (pstPath + " file can no longer be opened: ").ToUtf8() + std::strerror(err) + ".";
  if (MeasurePstIdentity(pst) != m_scannedFile.identity)
    return (pstPath + " file has changed since it was scanned; scan it again.").ToUtf8();
  return std::string();
}

// ---- Load ----

void CMainFrame::FailSnapshotLoad(const CString& text, const char* reason) {
  ShowProgress(false);
  theApp.SetProcessRunning(0);
  AppendLog(text);
  CString shown = text;
  if (reason && *reason) {
    AppendLog(CString(reason));
    shown += CString("\n\n") + reason;
  }
  Refuse(shown.ToUtf8().c_str());
}

void CMainFrame::OnSnapshotLoad() {
  ui::PathRequest request;
  request.kind = ui::PathRequest::kOpenFile;
  request.owner = this;
  request.title = "Load Recovery Snapshot";
  request.wildcard = kSnapshotFilter;
  const CString path = ui::PickPath(request);
  if (path.IsEmpty()) return;

  theApp.SetProcessRunning(1);
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  AppendLog(path + " file is selected to load pst recovery snapshot." + LogTime());

  // Read only: loading never changes the snapshot.
  CFile file;
  if (!file.Open(path, CFile::modeRead))
    return FailSnapshotLoad(CString("Failed to open snapshot file to load recovery snapshot."));
  AppendLog(CString("Opening snapshot file. "));
  AppendLog(CString("Reading snapshot file. "));
  // The whole file, and the PST file it names, are checked before any of it is believed:
  // a snapshot that is refused leaves the recovery on screen, its reader and the settings
  // as they were.
  RecoverySnapshot snap;
  const SnapshotFault fault = ReadSnapshotFile(file, &snap);
  if (fault != SnapshotFault::kNone) return FailSnapshotLoad(CString(kLoadFailed), SnapshotFaultText(fault));
  PstIdentity identity;
  switch (ReadSnapshotIdentity(path, &identity)) {
    case IdentityRecord::kRead: snap.identity = identity; break;
    case IdentityRecord::kDamaged:
      return FailSnapshotLoad(CString(kLoadFailed),
                              "The record beside the snapshot file that names its PST file is "
                              "damaged.");
    case IdentityRecord::kAbsent: AppendLog(CString("The snapshot file names its PST file by its size only.")); break;
  }
  if (!IsRegularFile(snap.strPstPath))
    return FailSnapshotLoad(snap.strPstPath + " file not found to load recovery snapshot.");
  {
    CFile pst;
    if (!pst.Open(snap.strPstPath, CFile::modeRead))
      return FailSnapshotLoad(snap.strPstPath + " file not found to load recovery snapshot.");
    if (pst.GetLength() != static_cast<UINT64>(snap.nFileSize) ||
        (snap.identity && MeasurePstIdentity(pst) != identity))
      return FailSnapshotLoad(snap.strPstPath + " file has changed since the snapshot was saved; scan it again.");
  }

  GetFolderTree()->DeleteAllItems();
  m_hSelectedFolder = wxTreeItemId();
  GetMessageGrid()->RemoveAll();
  GetMessageGrid()->ForceRefresh();
  theApp.ClearWorkFolder();
  if (CDovraneStaticViewer* viewer = GetPreviewViewer()) viewer->Reset();
  m_strPreviewPath = "about:blank";
  SendMessage(GetSafeHwnd(), WM_SHOW_PREVIEW, 0, 0);
  ReplaceReader();
  // As a run's start: the caption no longer speaks of the recovery that was showing (a
  // Save's result, a folder).
  ShowStatus(snap.strPstPath);

  m_SnapshotSettings = snap.settings;
  AppendLog(CString("Getting  pst file settings. "));
  theApp.m_nPstType = m_SnapshotSettings.nPstType;
  theApp.m_nEncryption = m_SnapshotSettings.nEncryption;
  theApp.m_bHandleAlignment = m_SnapshotSettings.bHandleAlignment;
  theApp.m_nRecoveryMode = m_SnapshotSettings.nRecoveryMode;
  theApp.m_bNonEnglishChars = m_SnapshotSettings.bNonEnglishChars;
  theApp.m_bPlainTextPart = m_SnapshotSettings.bPlainTextPart;
  theApp.m_strPstFilePath = snap.strPstPath;
  m_runSettings = RecoverySettings::FromApp();
  m_strPstPath = snap.strPstPath;

  AppendLog(CString("Detecting  pst file type. "));
  ReplaceReader(MakeReader(RunSettings::FromSnapshot(m_SnapshotSettings)));
  ShowProgress(true);

  AppendLog(CString("PST file open for scanning. "));
  LogSink sink(this);
  const RestoreFault restored = RestoreSnapshotRun(file, snap, *m_pReader, sink);
  if (restored == RestoreFault::kNoPstFile)
    return FailSnapshotLoad(m_strPstPath + " file not found to load recovery snapshot.");
  if (restored == RestoreFault::kPstChanged) {
    ReplaceReader();
    return FailSnapshotLoad(m_strPstPath + " file has changed since the snapshot was saved; scan it again.");
  }
  if (restored == RestoreFault::kSpillFailed) return FailSnapshotLoad(CString(kLoadFailed));
  // The file as this load found it is the one a later snapshot of it names.
  m_scannedFile.reader = m_pReader.get();
  m_scannedFile.identity = MeasurePstIdentity(m_pReader->PstFile());

  if (ReadSnapshotMarks(path, *m_pReader) == MarksRecord::kDamaged)
    AppendLog(
        CString("The record beside the snapshot file that keeps its damaged rows is damaged; rows are marked "
                "again as they are found."));
  const int mode = m_SnapshotSettings.nRecoveryMode;
  if (mode == RECOVERY_MODE_DEEP) {
    SendMessage(GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, static_cast<LPARAM>(m_pReader->DeepHits().size()));
    ListDeepHits(*m_pReader, m_strPstPath, "Total items found:");
  } else {
    m_nRecordsProcessed = 0;
    m_nLastTreeProgress = -1;
    SendMessage(GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, 100);
    AppendLog(CString("Displaying folder structure in tree."));
    BuildFolderTree(*m_pReader, mode, m_strPstPath);
    SendProgressPos(100);
    ShowStatus(CString("Click on folder to see recovered emails."));
  }
  ShowProgress(false);
  theApp.SetProcessRunning(0);
  AppendLog(CString("Loading snapshot process completed."));
  Refuse("Loading snapshot process completed.");
}
