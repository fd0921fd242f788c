// The recovery run: the Open command, the three recovery workers, the folder tree
// filling and the folder listing. Workers reach controls only through calls run on the UI
// thread and the main window's messages; what the user only needs to see is posted, so
// that a worker waits on the UI thread only where it needs an answer. The frame counts
// the workers, and the commands that would delete the reader or clear the tree and grid
// refuse until the last one has ended.
#include <wx/app.h>
#include <wx/thread.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <ctime>
#include <string>
#include <thread>

#include "app/controls/message_row.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "app/text.h"
#include "platform/msgbox.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"
#include "recovery/folder_tree.h"
#include "recovery/item_filter.h"
#include "recovery/recovery_run.h"

namespace {

const char* const kStopFirstText = "Please stop the running process to continue the process.";
const char* const kPstUnreadable = "PST file can no longer be read.";
// Rows that fill the grid on a large screen.
constexpr long long kFirstScreenRows = 64;

RunSettings RunSettingsOf(const RecoverySettings& chosen) { return RunSettings::From(chosen, theApp.m_bPlainTextPart); }

std::function<void(long long)> g_afterListedRow;

int FolderIconFor(const CString& name) {
  static const struct {
    const char* name;
    int icon;
  } kIcons[] = {
      {"Junk E-mail", 14},    {"Inbox", 3},          {"Outbox", 6},      {"RSS Feeds", 17},   {"Sent Items", 7},
      {"Drafts", 2},          {"Deleted Items", 16}, {"Large Mail", 15}, {"Unread Mail", 15}, {"Categorized Mail", 15},
      {"Search Folders", 15}, {"Search", 15},        {"Calendar", 1},    {"Tasks", 8},        {"Journal", 4},
      {"Notes", 5},           {"Contacts", 11},
  };
  for (const auto& entry : kIcons)
    if (name.CompareNoCase(CString(entry.name)) == 0) return entry.icon;
  return 10;
}

CString StartTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%b-%d-%Y(%I-%M-%S-%p)", &local);
  return CString(text);
}

// The store's item at the top of the tree, for folder record `record`, scrolled into view.
wxTreeItemId InsertStoreRoot(CXHtmlTree* tree, const CString& path, INT64 record) {
  const wxTreeItemId root = tree->InsertItem(ToWx(path), 0, 0);
  tree->SetItemData(root, new CFolderItemData(record));
  tree->EnsureVisible(root);
  return root;
}

}  // namespace

// ---- helpers ----

void CMainFrame::WorkerSink::Log(const char* line) { m_frame->Log(line); }

void CMainFrame::WorkerSink::Status(const CString& text) {
  CMainFrame* frame = m_frame;
  frame->PostUi([frame, text] { frame->ShowStatus(text); });
}

void CMainFrame::WorkerSink::ProgressRange(INT64 upper) {
  SendMessage(m_frame->GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, static_cast<LPARAM>(upper));
}

// Queued with the rows that the same loop adds.
void CMainFrame::WorkerSink::Progress(INT64 pos) {
  CMainFrame* frame = m_frame;
  frame->QueueUi([frame, pos] { frame->SendProgressPos(pos); });
}

void CMainFrame::WorkerSink::ProgressMeasured() {
  CMainFrame* frame = m_frame;
  frame->PostUi([frame] { frame->SetProgressTimer(false); });
}

CMainFrame::WorkerStart CMainFrame::StartNow() const {
  WorkerStart start;
  start.reader = m_pReader;
  start.pstPath = m_strPstPath;
  start.settings = m_runSettings;
  start.scan = RunSettingsOf(m_runSettings);
  return start;
}

void CMainFrame::LetReaderGo(const WorkerStart& start) {
  // Compared by address alone: the worker holds its reader until this call has run, so
  // no other reader can have taken that address meanwhile.
  PostUi([this, given = start.reader.get()] {
    if (m_pReader.get() == given) ReplaceReader();
  });
}

void CMainFrame::BeginWorker(WorkerProc proc, WorkerStart start) {
  const bool browsing = proc == FolderListingThreadProc || proc == PreviewThreadProc;
  if (browsing) ++m_nBrowsingWorkers;
  AddWorker();
  // The worker holds the reader it starts with until it has ended.
  std::thread([this, proc, browsing, start = std::move(start)] {
    // The run's top. The read errors and the memory a damaged file can cost are handled
    // where they arise: what reaches here is a fault of the program, logged as such.
    bool faulted = true;
    try {
      proc(this, start);
      faulted = false;
    } catch (const std::exception& e) {
      Log((std::string("The process ended on an internal error: ") + e.what()).c_str());
    } catch (...) {
      Log("The process ended on an internal error.");
    }
    // The fault skipped the run's own closing steps: the bar goes and the run ends, so
    // that Stop goes off and the commands come back.
    if (faulted) {
      PostUi([this] {
        SetProgressTimer(false);
        ShowProgress(false);
      });
      theApp.SetProcessRunning(0);
    }
    // Whatever the worker posted has run before it counts as ended.
    ui::RunOnUiThread([] {});
    if (browsing) --m_nBrowsingWorkers;
    // The last touch of the frame: from here the UI may delete the reader or close.
    ReleaseWorker();
    // An idle pass now brings the ribbon's commands up to date with the ended worker.
    wxWakeUpIdle();
  }).detach();
}

void CMainFrame::Log(const char* line) {
  PostUi([this, text = CString(line)] { AppendLog(text); });
}

void CMainFrame::PostUi(std::function<void()> call) {
  QueueUi(std::move(call));
  FlushUi();
}

void CMainFrame::QueueUi(std::function<void()> call) {
  if (m_vecUiBatch.empty()) m_batchStart = std::chrono::steady_clock::now();
  m_vecUiBatch.push_back(std::move(call));
  // Handed over when the batch is large or old enough for the user to wait on it.
  if (m_vecUiBatch.size() >= 256 || std::chrono::steady_clock::now() - m_batchStart > std::chrono::milliseconds(50))
    FlushUi();
}

void CMainFrame::FlushUi() {
  if (m_vecUiBatch.empty()) return;
  std::vector<std::function<void()>> calls;
  calls.swap(m_vecUiBatch);
  // The worker goes on at once; the UI thread runs the calls in order, and the grid lays
  // out and paints the batch's rows once.
  ui::PostToUiThread([this, calls = std::move(calls)] {
    CDovraneGridCtrl* grid = GetMessageGrid();
    if (grid) grid->BeginUpdate();
    for (auto& call : calls) call();
    if (grid) grid->EndUpdate();
  });
}

void CMainFrame::InformFromWorker(const CString& text) {
  MessageBox(GetSafeHwnd(), text, plat::ApplicationCaption(), MB_OK | MB_ICONINFORMATION);
}

void CMainFrame::SendProgressPos(INT64 pos) {
  SendMessage(GetSafeHwnd(), WM_PROGRESS_SETPOS, static_cast<WPARAM>(pos), 0);
}

void CMainFrame::SendTreeProgress(UINT64 count) {
  if (count == 0) return;
  const INT64 value = static_cast<INT64>(static_cast<UINT64>(m_nRecordsProcessed) * 100 / count);
  // The bar shows whole percents: only a changed value is worth a trip to the UI.
  if (value == m_nLastTreeProgress) return;
  m_nLastTreeProgress = value;
  QueueUi([this, value] { SendProgressPos(value); });
}

// ---- Open ----

void CMainFrame::OnRecoveryOpen() {
  CDovraneFileSettingDlg dialog(this);
  if (ui::RunModal(dialog) != wxID_OK) return;
  const RecoverySettings settings = dialog.GetSettings();
  if (!ui::PathExists(settings.strPstFilePath))
    return Refuse("Please select valid PST file path to start recovery process.");
  if (settings.nRecoveryMode == RECOVERY_MODE_DEEP) {
    if (const char* refusal = DeepModeRefusal(settings.nEncryption)) return Refuse(refusal);
  }
  m_runSettings = settings;
  m_strPstPath = settings.strPstFilePath;
  m_scannedFile = ScannedFile();
  theApp.SetProcessRunning(1);

  if (CDovraneStaticViewer* viewer = GetPreviewViewer()) viewer->Reset();
  if (CDovraneListCtrl* log = GetLogList()) log->DeleteAllItems();
  GetFolderTree()->DeleteAllItems();
  m_hSelectedFolder = wxTreeItemId();
  GetMessageGrid()->RemoveAll();
  theApp.ClearWorkFolder();
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  ShowStatus(m_strPstPath);
  AppendLog(m_strPstPath + " File is selected for recovery....");
  AppendLog(CString("Dovrane PST file Recovery process starts.  ") + StartTimeText());

  ReplaceReader(MakeReader(RunSettingsOf(settings)));
  ShowProgress(true);
  GetProgressCtrl()->SetPos(0);
  GetProgressCtrl()->SetRange32(0, 1000);
  SetProgressTimer(true);
  // No pumping here: the window repaints as soon as this handler returns, while the
  // worker already reads; a repaint forced first would only delay the worker.

  m_nRecordsProcessed = 0;
  switch (settings.nRecoveryMode) {
    case RECOVERY_MODE_ADVANCED: return BeginWorker(AdvancedRecoveryThreadProc, StartNow());
    case RECOVERY_MODE_DEEP: return BeginWorker(DeepRecoveryThreadProc, StartNow());
    default: return BeginWorker(StandardRecoveryThreadProc, StartNow());
  }
}

// ---- scan sequences (worker) ----

ScanResult CMainFrame::RunScan(const WorkerStart& start) {
  ScanResult result;
  if (OpenRunReader(*start.reader, start.pstPath, &result.reason)) {
    NoteScannedFile(start);
    result = RunRecoveryScan(*start.reader, start.scan, m_run);
  } else
    Log(result.reason.c_str());
  if (result.outcome != ScanOutcome::kReady) LetReaderGo(start);
  return result;
}

void CMainFrame::NoteScannedFile(const WorkerStart& start) {
  PstIdentity identity = MeasurePstIdentity(start.reader->PstFile());
  PostUi([this, reader = start.reader.get(), identity = std::move(identity)] {
    m_scannedFile.reader = reader;
    m_scannedFile.identity = identity;
  });
}

void CMainFrame::SayRunFailed(int mode, const std::string& reason) {
  theApp.SetProcessRunning(0);
  PostUi([this] {
    SetProgressTimer(false);
    ShowProgress(false);
  });
  const char* text = RunEndText(mode, ScanOutcome::kFailed);
  Log(text);
  InformFromWorker(WithReason(text, reason));
}

// ---- recovery workers ----

void CMainFrame::StandardRecoveryThreadProc(CMainFrame* frame, const WorkerStart& start) {
  frame->Log("PST file recovery starts in Standard mode.");
  frame->FinishTreeRun(start, frame->RunScan(start));
}

void CMainFrame::AdvancedRecoveryThreadProc(CMainFrame* frame, const WorkerStart& start) {
  frame->Log("PST file recovery starts in Advanced mode.");
  frame->FinishTreeRun(start, frame->RunScan(start));
}

void CMainFrame::FinishTreeRun(const WorkerStart& start, const ScanResult& scan) {
  const int mode = start.settings.nRecoveryMode;
  if (scan.outcome == ScanOutcome::kFailed) return SayRunFailed(mode, scan.reason);
  if (scan.outcome != ScanOutcome::kReady) {
    theApp.SetProcessRunning(0);
    PostUi([this] {
      SetProgressTimer(false);
      ShowProgress(false);
    });
    const char* text = RunEndText(mode, scan.outcome);
    Log(text);
    InformFromWorker(CString(text));
    return;
  }
  m_nRecordsProcessed = 0;
  m_nLastTreeProgress = -1;
  PostUi([this] {
    SetProgressTimer(false);
    SendMessage(GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, 100);
  });
  Log("Displaying folder structure in tree control....");
  BuildFolderTree(*start.reader, mode, start.pstPath);
  SendProgressPos(100);
  PostUi([this] { ShowProgress(false); });
  const bool stopped = !m_run.Running();
  theApp.SetProcessRunning(0);
  PostUi([this] { ShowStatus(CString("Click on folder to see recovered emails.")); });
  const char* text =
      RunEndText(mode, stopped ? ScanOutcome::kStopped : ScanOutcome::kReady, start.reader->IndexPagesLost() != 0);
  Log(text);
  InformFromWorker(CString(text));
}

void CMainFrame::BuildFolderTree(PstClass& reader, int mode, const CString& pstPath) {
  if (!m_run.Running()) return;
  // The walk reports each record met, for the bar, and hears Stop.
  class Progressing : public FolderTreeSink {
   public:
    Progressing(CMainFrame* frame, PstClass* reader) : m_frame(frame), m_reader(reader) {}
    bool Running() override {
      m_frame->KeepWindowResponsive();
      return m_frame->m_run.Running();
    }
    void Counted() override {
      ++m_frame->m_nRecordsProcessed;
      m_frame->SendTreeProgress(m_reader->Nodes().size());
    }
    void Folder(const FolderTreeEntry&) override {}

   private:
    CMainFrame* m_frame;
    PstClass* m_reader;
  };
  const bool checks = mode == RECOVERY_MODE_ADVANCED;
  if (!checks) ++m_nRecordsProcessed;
  SendTreeProgress(reader.Nodes().size());
  Progressing progress(this, &reader);
  FolderTreeCounts counts;
  // The order and the place of "Lost & Found" are the recovery's: the lines are inserted
  // as they come.
  std::vector<FolderTreeLine> lines = ShownFolderTree(reader, mode, pstPath, &counts, &progress);
  InsertFolderTree(reader, std::move(lines), checks);
  if (counts.linksCut > 0) {
    CString text;
    text.Format("Folder tree: %lld links to records already in the tree were cut.", counts.linksCut);
    AppendLog(text);
  }
  if (counts.listedDeeper > 0) AppendLog(DeepFoldersText(counts.listedDeeper));
}

void CMainFrame::InsertFolderTree(PstClass& reader, std::vector<FolderTreeLine> lines, bool checks) {
  if (lines.empty()) return;
  // Slot d holds the item last inserted at depth d: the parent of the next line one
  // level deeper. Queued inserts fill it on the UI thread in order.
  m_vecTreeSlots.assign(1, wxTreeItemId());
  ui::RunOnUiThread([&] {
    CXHtmlTree* tree = GetFolderTree();
    m_vecTreeSlots[0] = InsertStoreRoot(tree, lines.front().name, lines.front().record);
    if (checks) tree->SetCheck(m_vecTreeSlots[0], TRUE);
    if (lines.front().count > 0) {
      reader.SetTreeItemCount(m_vecTreeSlots[0].GetID(), lines.front().count);
      tree->SetItemBold(m_vecTreeSlots[0], TRUE);
    }
  });
  size_t deepest = 0;
  for (size_t i = 1; i < lines.size() && m_run.Running(); ++i) {
    const size_t depth = static_cast<size_t>(std::max(1, lines[i].depth));
    if (depth > deepest + 1) continue;  // no line above it to hold it
    deepest = depth;
    if (depth >= m_vecTreeSlots.size()) {
      // The slots grow only when the queued inserts that write them have all run.
      FlushUi();
      ui::RunOnUiThread([] {});
      m_vecTreeSlots.resize(std::max(m_vecTreeSlots.size() * 2, depth + 1));
    }
    QueueUi([this, reader = &reader, line = std::move(lines[i]), depth, checks] {
      CXHtmlTree* tree = GetFolderTree();
      const wxTreeItemId parent = m_vecTreeSlots[depth - 1];
      const int icon = line.lostAndFound ? 0 : FolderIconFor(line.name);
      const wxTreeItemId item = tree->InsertItem(ToWx(line.name), icon, icon, parent);
      tree->SetItemData(item, new CFolderItemData(line.record));
      tree->Expand(parent, TVE_EXPAND);
      m_vecTreeSlots[depth] = item;
      if (line.count > 0) {
        reader->SetTreeItemCount(item.GetID(), line.count);
        tree->SetItemBold(item, TRUE);
      }
      if (line.lostAndFound) {
        tree->EnsureVisible(item);
        if (checks) tree->SetCheck(item, TRUE);
      }
    });
  }
  FlushUi();
  // The items exist when the caller goes on (and the slots may be reused).
  ui::RunOnUiThread([this, checks] {
    CXHtmlTree* tree = GetFolderTree();
    if (m_vecTreeSlots[0].IsOk()) tree->Expand(m_vecTreeSlots[0], TVE_EXPAND);
    if (!checks) tree->Refresh();
  });
}

void CMainFrame::KeepWindowResponsive() {
  // A snapshot fills the tree on the UI thread: let the window paint and Stop be pressed.
  if (!wxIsMainThread()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_lastPump < std::chrono::milliseconds(50)) return;
  PumpMessages();
  m_lastPump = std::chrono::steady_clock::now();
}

void CMainFrame::DeepRecoveryThreadProc(CMainFrame* frame, const WorkerStart& start) {
  PstClass& reader = *start.reader;
  frame->Log("PST file recovery starts in Deep mode.");
  std::string reason;
  if (!OpenRunReader(reader, start.pstPath, &reason)) {
    frame->Log(reason.c_str());
    frame->LetReaderGo(start);
    return frame->SayRunFailed(RECOVERY_MODE_DEEP, reason);
  }
  frame->NoteScannedFile(start);
  RunRecoveryScan(reader, start.scan, frame->m_run);
  frame->ListDeepHits(reader, start.pstPath, "Total email items found:");
  frame->SendProgressPos(static_cast<INT64>(reader.DeepHits().size()));
  frame->PostUi([frame] { frame->ShowProgress(false); });
  const bool stopped = !frame->m_run.Running();
  theApp.SetProcessRunning(0);
  const char* text = RunEndText(RECOVERY_MODE_DEEP, stopped ? ScanOutcome::kStopped : ScanOutcome::kReady);
  frame->Log(text);
  frame->InformFromWorker(CString(text));
}

void CMainFrame::ListDeepHits(PstClass& reader, const CString& pstPath, const char* totalText) {
  ForEachListedDeepHit(reader, m_run, [this](size_t k, const ItemSummary& summary) {
    const ItemSummary copy = summary;
    QueueUi([this, copy, k] {
      CDovraneGridCtrl* grid = GetMessageGrid();
      grid->AddRow(MakeMessageRow(copy, grid->GetRowCount() + 1LL, static_cast<DWORD>(k)));
    });
  });
  FlushUi();
  ui::RunOnUiThread([&] {
    CDovraneGridCtrl* grid = GetMessageGrid();
    grid->ForceRefresh();
    const long long rows = grid->GetRowCount();
    if (rows <= 0) return;
    CString status;
    status.Format("%s [%lld]", totalText, rows);
    m_strStatus = status;
    SendMessage(GetSafeHwnd(), WM_SHOW_STATUS, 0, 0);
    CXHtmlTree* tree = GetFolderTree();
    const wxTreeItemId root = tree->InsertItem(ToWx(pstPath), 0, 0);
    const wxTreeItemId lost = tree->InsertFirstItem(kLostAndFoundLabel, 0, 0, root);
    CString label;
    label.Format("%s[%lld]", kLostAndFoundLabel, rows);
    tree->SetItemText(lost, ToWx(label));
    tree->SetItemBold(lost, TRUE);
    tree->SetItemData(lost, new CFolderItemData(-1, &reader.DeepHits()));
    // "Lost & Found" is where everything found is: in sight, as the other modes show theirs.
    tree->Expand(root);
  });
}

// ---- folder listing ----

LRESULT CMainFrame::OnTreeFolderClicked(WPARAM wParam, LPARAM lParam) {
  CXHtmlTree* tree = GetFolderTree();
  // The user has moved on from the folder whose rows are being checked.
  StopRowCheck();
  const wxTreeItemId item(reinterpret_cast<void*>(lParam));
  if (IsBusy() && OnlyBrowsing()) {
    // The user has moved on from the folder being listed (or the row being previewed):
    // that work stops, and the tree tells this folder again once it has ended.
    theApp.SetProcessRunning(0);
    return CXHtmlTree::kTreeTellAgainLater;
  }
  // A selection the keys moved while a run goes on lists once it has ended: no box for a
  // folder walked past.
  if (IsBusy() && (wParam & CXHtmlTree::kTreeSelectionSettled)) return CXHtmlTree::kTreeTellAgainLater;
  if (IsBusy()) {
    if (m_hSelectedFolder.IsOk()) {
      tree->SetFocusedItem(m_hSelectedFolder);
      tree->SelectItem(m_hSelectedFolder);
    }
    Refuse(kStopFirstText);
    return 0;
  }
  m_hSelectedFolder = item;
  // The run that is showing decides, not settings that a later dialog left behind.
  if (m_runSettings.nRecoveryMode == RECOVERY_MODE_DEEP || !m_pReader || !item.IsOk()) return 0;
  theApp.SetProcessRunning(1);
  if (CDovraneStaticViewer* viewer = GetPreviewViewer()) {
    viewer->Reset();
    // The first row's item is previewed once the listing has ended, which takes a while
    // in a large or damaged folder: meanwhile the body says that it is coming.
    viewer->SetLoading(true);
  }
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  // As in Open: the repaint comes when this handler returns, not before the worker starts.
  const CString label = FromWx(tree->GetItemText(item));
  ShowStatus(label);
  CString line;
  line.Format("%s%s%s", "Please wait while ", label.ToUtf8().c_str(), " folder is scanning....");
  AppendLog(line);
  GetMessageGrid()->RemoveAll();
  // What the worker needs of the tree, read here: fetching it from the worker would
  // wait behind the repaint this click has just caused.
  WorkerStart start = StartNow();
  start.listLabel = label;
  start.folder = item;
  const auto* data = dynamic_cast<const CFolderItemData*>(tree->GetItemData(item));
  if (data && !data->m_pDeepHits) start.listIndex = data->m_nNodeIndex;
  BeginWorker(FolderListingThreadProc, std::move(start));
  return 1;
}

// A file cut short by another program, or on a drive that went away, reads as nothing at
// all: the user hears that, and why, not that the folder is empty. Whether it was said.
bool CMainFrame::SaidUnreadable(CMainFrame* frame, PstClass& reader, const CString& pstPath) {
  std::string why;
  if (reader.StillReadable(&why)) return false;
  const CString text = "PST file " + pstPath + " can no longer be read: " + CString(why) + ".";
  frame->Log(text.ToUtf8().c_str());
  frame->PostUi([frame] { frame->ShowStatus(CString(kPstUnreadable)); });
  frame->InformFromWorker(text);
  return true;
}

void CMainFrame::SetAfterListedRow(std::function<void(long long rows)> hook) { g_afterListedRow = std::move(hook); }

void CMainFrame::FolderListingThreadProc(CMainFrame* frame, const WorkerStart& start) {
  // The body stops saying that an item is coming when the listing ends, however it ends.
  const PreviewLoadingShown loadingShown{frame};
  PstClass& reader = *start.reader;
  const CString& label = start.listLabel;
  const INT64 index = start.listIndex;
  // No reference into the node list is kept: a large folder's listing opens copies of the
  // reader, which moves the list's array.
  const INT64 count = static_cast<INT64>(reader.Nodes().size());
  if (SaidUnreadable(frame, reader, start.pstPath) || index < 0 || index >= count ||
      reader.Nodes()[static_cast<size_t>(index)].FirstChild() == -1) {
    theApp.SetProcessRunning(0);
    return;
  }
  auto found = reader.TreeItemCounts().find(start.folder.GetID());
  const INT64 total = found == reader.TreeItemCounts().end() ? 0 : found->second;
  frame->PostUi([frame, total] {
    frame->ShowProgress(true);
    SendMessage(frame->GetSafeHwnd(), WM_PROGRESS_SETRANGE, 0, static_cast<LPARAM>(total));
  });
  INT64 progress = 0;
  // Only this worker adds rows to the grid, emptied before it started: row n has id n - 1.
  long long rows = 0;
  // The rows the listing's reads found sound, for the check after a Standard listing.
  const bool checkRows = start.settings.nRecoveryMode == RECOVERY_MODE_STANDARD;
  std::vector<RowToCheck> toCheck;
  CString closing;
  ForEachListedChild(
      reader, index, [frame] { return frame->m_run.Running(); },
      [&](int64_t cursor, const ItemSummary& summary) {
        ++progress;
        if (!IsReadableSummary(summary)) {
          frame->QueueUi([frame, progress] { frame->SendProgressPos(progress); });
          --progress;
          return;
        }
        ++rows;
        if (checkRows && !summary.m_bDamaged)
          toCheck.push_back(RowToCheck{static_cast<int>(rows - 1), reader.Nodes()[static_cast<size_t>(cursor)].nid});
        const ItemSummary copy = summary;
        // The first screenful goes to the window at once, to be painted while the rest is
        // read.
        if (rows == kFirstScreenRows + 1) frame->FlushUi();
        frame->QueueUi([frame, copy, progress, cursor, label, total] {
          SendMessage(frame->GetSafeHwnd(), WM_PROGRESS_SETPOS, static_cast<WPARAM>(progress), 0);
          CDovraneGridCtrl* grid = frame->GetMessageGrid();
          grid->AddRow(MakeMessageRow(copy, grid->GetRowCount() + 1LL, static_cast<DWORD>(cursor & 0xFFFFFFFF)));
          CString status;
          status.Format("%s [%lld / %lld]", label.ToUtf8().c_str(), static_cast<long long>(grid->GetRowCount()),
                        static_cast<long long>(total));
          frame->m_strStatus = status;
          SendMessage(frame->GetSafeHwnd(), WM_SHOW_STATUS, 0, 0);
        });
        if (g_afterListedRow) g_afterListedRow(rows);
      });
  const bool unreadable = SaidUnreadable(frame, reader, start.pstPath);
  if (unreadable) {
    closing = kPstUnreadable;
  } else if (rows > 0) {
    closing.Format("%s [%lld]", label.ToUtf8().c_str(), rows);
    frame->Log("Click on emails items to see preview.");
  } else {
    closing.Empty();
    frame->Log("Select another folder to recover items.");
  }
  // Each batch has repainted the rows it added: the grid needs no repaint of its own here.
  const CString work = theApp.GetWorkFolderPath();
  if (!work.IsEmpty()) theApp.DeleteFolderContents(work);
  // Said already: a preview would only say it again.
  if (!unreadable) frame->BuildItemPreview(start, 0);
  if (!unreadable && frame->m_run.Running()) frame->BeginRowCheck(reader, std::move(toCheck));
  frame->SendProgressPos(total);
  frame->PostUi([frame, closing] {
    frame->ShowProgress(false);
    frame->ShowStatus(closing);
  });
  theApp.SetProcessRunning(0);
}
