// The main window: ribbon, caption bar, status bar with the progress control, the
// "Folder List" pane, the output pane and the message view. It is the hub through which
// workers reach the screen: they send the private messages to GetSafeHwnd() (or call
// ShowStatus/AppendLog/ShowPreview, which do the same), and the handlers run on the UI
// thread while the worker waits.
#pragma once
#include <wx/aui/framemanager.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "app/dialogs/settings_dlg.h"
#include "app/panes.h"
#include "app/pelliton_doc.h"
#include "app/ribbon_bar.h"
#include "app/ui_thread.h"
#include "platform/cstring.h"
#include "recovery/recovery_run.h"
#include "recovery/row_check.h"
#include "recovery/snapshot_file.h"

struct FolderTreeLine;
class PstClass;
struct DeepScanHit;
struct ItemRecord;
struct MessageRow;
class wxMenu;
namespace savefolders {
struct SaveJob;
}

// What a folder tree item stands for: a record of the reader's node list, or (the Deep
// "Lost & Found" item) the reader's Deep hits.
struct CFolderItemData : wxTreeItemData {
  explicit CFolderItemData(INT64 index, const DeepHitList* hits = nullptr) : m_nNodeIndex(index), m_pDeepHits(hits) {}
  INT64 m_nNodeIndex;
  const DeepHitList* m_pDeepHits;
};

class CMainFrame : public wxFrame {
 public:
  explicit CMainFrame(CPellitonDoc* doc);
  ~CMainFrame() override;

  // Builds the window's parts; false when one of them cannot be made.
  bool CreateFrame();

  HWND GetSafeHwnd() { return &m_port; }
  // The private messages' handlers; UI thread only (SendMessage brings them there).
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);

  // Any thread: sets the text and sends its message.
  void ShowStatus(const CString& text);
  void AppendLog(const CString& line);
  void ShowPreview(const CString& path);
  // Any thread: shows or hides the progress control; starts or stops the progress tick.
  void ShowProgress(bool show);
  void SetProgressTimer(bool on);

  void SetFileView(CFileView* view) { m_pFileView = view; }
  CFileView* GetFileView() const { return m_pFileView; }
  void SetOutputWnd(COutputWnd* wnd) { m_pOutputWnd = wnd; }
  COutputWnd* GetOutputWnd() const { return m_pOutputWnd; }
  void SetView(CPellitonView* view) { m_pView = view; }
  CPellitonView* GetView() const { return m_pView; }
  CXHtmlTree* GetFolderTree() const { return m_pFileView ? m_pFileView->GetTree() : nullptr; }
  CDovraneStaticViewer* GetPreviewViewer() const { return m_pOutputWnd ? m_pOutputWnd->GetPreviewViewer() : nullptr; }
  wxTextCtrl* GetPreviewTextEdit() const { return GetPreviewViewer() ? GetPreviewViewer()->GetEditCtrl() : nullptr; }
  CTabWnd* GetOutputTabs() const { return m_pOutputWnd ? m_pOutputWnd->GetTabWnd() : nullptr; }
  CDovraneListCtrl* GetLogList() const { return m_pOutputWnd ? m_pOutputWnd->GetLogList() : nullptr; }
  CRibbonBarCls* GetRibbonBar() const { return m_wndRibbonBar; }
  CRibbonStatusBarCls* GetRibbonStatusBar() const { return m_wndStatusBar; }
  CProgressCtrl* GetProgressCtrl() const { return m_wndStatusBar->GetProgress(); }
  CCaptionBar* GetCaptionBar() const { return m_wndCaptionBar; }
  wxAuiManager& GetDockManager() { return m_dockManager; }
  wxTimer& GetProgressTimer() { return m_progressTimer; }

  // Handles the events waiting on the UI thread, so that the window repaints before a
  // long step starts.
  void PumpMessages();

  // Runs a command as the ribbon or the menu does: its guard first, then its handler.
  void OnCommand(int id);
  // Whether the command is enabled now.
  bool IsCommandEnabled(int id) const;
  // The application button's menu: the looks (the current one marked) and the caption bar.
  std::unique_ptr<wxMenu> CreateApplicationMenu() const;

  // What a worker is given when it starts, taken on the UI thread: the reader, which it
  // holds until it has ended, and what it needs of the run. A worker reaches the reader
  // and the run's inputs only through this, never through the window, whose reader the
  // UI thread may replace meanwhile.
  struct WorkerStart {
    std::shared_ptr<PstClass> reader;
    CString pstPath;            // the PST file of the run that is showing
    RecoverySettings settings;  // and its settings
    RunSettings scan;           // what a recovery's scans read with
    // The folder listing's: the folder's text, its node record index (-1: none), its item.
    CString listLabel;
    INT64 listIndex = -1;
    wxTreeItemId folder;
    int rowId = 0;  // the preview's grid row
    std::shared_ptr<savefolders::SaveJob> save;
  };
  using WorkerProc = void (*)(CMainFrame*, const WorkerStart&);

  // ---- the recovery run, the folder tree and the folder listing (recovery.cpp) ----
  // The mode's scans on the worker (recovery/recovery_run.h), the reader opened first. A
  // run that does not reach its end lets the reader go.
  ScanResult RunScan(const WorkerStart& start);
  // Adds the folders below record index under parent, as the walk meets them; the number
  // of message nodes directly under the record.
  // Inserts the tree's lines, in the order given (recovery/folder_tree.h), each as the last
  // child of the line before it at one level less.
  void InsertFolderTree(PstClass& reader, std::vector<FolderTreeLine> lines, bool checks);
  static void StandardRecoveryThreadProc(CMainFrame* frame, const WorkerStart& start);
  static void AdvancedRecoveryThreadProc(CMainFrame* frame, const WorkerStart& start);
  static void DeepRecoveryThreadProc(CMainFrame* frame, const WorkerStart& start);
  static void FolderListingThreadProc(CMainFrame* frame, const WorkerStart& start);
  // Says that the PST file at pstPath can no longer be read, and why, when so; whether it
  // did.
  static bool SaidUnreadable(CMainFrame* frame, PstClass& reader, const CString& pstPath);
  // ---- the item preview (preview.cpp) ----
  // Made on a worker while the body says that an item is coming: when it goes, the body
  // stops saying so.
  struct PreviewLoadingShown {
    CMainFrame* frame;
    ~PreviewLoadingShown();
  };
  // Builds the preview of the grid row with that id on the calling worker.
  void BuildItemPreview(const WorkerStart& start, int rowId);
  static void PreviewThreadProc(CMainFrame* frame, const WorkerStart& start);
  // A new blank page in the work folder; its path (empty without a work folder).
  CString MakeBlankPreviewPage();
  // Fill the Name/Value list (any thread); 0 when there is nothing to show.
  int ShowContactProperties(ItemRecord* item);
  int ShowContactPropertiesA(ItemRecord* item);
  int ShowAppointmentProperties(ItemRecord* item);
  int ShowAppointmentPropertiesA(ItemRecord* item);
  int ShowDistListMembers(ItemRecord* item);
  // Whether a worker still runs (also after Stop, until it has ended). Nothing may
  // delete the reader or clear the tree and grid while it does.
  bool IsWorkerRunning() const { return m_nWorkers.load() > 0; }
  // Runs on a folder listing's worker after each row it lists, with the rows listed so far
  // (null: nothing). A test holds the listing there to look at the window while it runs.
  static void SetAfterListedRow(std::function<void(long long rows)> hook);
  // Whether the window is busy: a run or command holds the run flag, or a worker has not
  // ended yet (also after Stop). The commands that start work refuse while it is.
  bool IsBusy() const;
  // A worker the frame did not start (the message search's) counts as one of its own
  // while it reads the reader.
  void AddWorker() { ++m_nWorkers; }
  void ReleaseWorker() { --m_nWorkers; }
  // The context of the run the window shows; a worker the frame did not start (the
  // message search's) runs under it too, so that the window's Stop stops it.
  RunContext& CurrentRun() { return m_run; }
  // The settings of the run that is showing.
  const RecoverySettings& GetRunSettings() const { return m_runSettings; }
  CDovraneGridCtrl* GetMessageGrid() const { return m_pView ? m_pView->GetMessageGrid() : nullptr; }
  const wxTreeItemId& GetSelectedFolder() const { return m_hSelectedFolder; }

  // ---- the check of a Standard listing's rows (listing_check.cpp) ----
  // Whether the check of the listed folder's rows still runs (UI thread).
  bool IsRowCheckRunning() const;

  // ---- saving the checked folders (save_command.cpp) ----
  static void SaveFoldersThreadProc(CMainFrame* frame, const WorkerStart& start);
  // ---- recovery snapshot files (snapshot.cpp) ----
  // 1 when the snapshot was written, 0 when it cannot be created or written.
  int WriteSnapshot(CString snapshotPath, CString pstPath);
  // The settings of the last snapshot read.
  SnapshotSettings m_SnapshotSettings;
  // The PST file as the scan of a reader read it (or a snapshot load checked it): what a
  // snapshot of that reader's state names, whatever lies at the path when it is saved.
  struct ScannedFile {
    const PstClass* reader = nullptr;
    PstIdentity identity;
  };
  ScannedFile m_scannedFile;
  // On a worker, the file just opened for start's run is measured and noted for the UI.
  void NoteScannedFile(const WorkerStart& start);
  // Why the PST file at pstPath is not the one the showing reader's scan read; empty when
  // it is (or when nothing was noted).
  std::string ScannedFileChange(const CString& pstPath) const;

  // The reader of the current recovery or loaded snapshot, replaced only by ReplaceReader on
  // the UI thread. Every worker holds it as well (WorkerStart, the message search) until it
  // has ended, so that a reader the window lets go meanwhile (replaced, or the window
  // closing) stays whole for the worker still reading it.
  std::shared_ptr<PstClass> m_pReader;
  // Lets the reader go and takes next in its place; the UI thread's. The reader is ended
  // (its file closed) with the last worker holding it.
  void ReplaceReader(std::shared_ptr<PstClass> next = nullptr);
  CString m_strPstPath;
  CString m_strStatus;
  CString m_strPreviewPath;
  CString m_strLogLine;
  int m_nClickedItemIndex = 0;
  INT64 m_nRecordsProcessed = 0;
  wxTreeItemId m_hSelectedFolder;

 private:
  // The command's refusal (shown) when it must not run now; true when refused.
  bool RefuseCommand(int id);
  void Refuse(const char* text);

  void CreateRibbon();
  bool CreateDockingPanes();
  // The output pane's height to start with, and keeping the current one for the next start.
  int OutputPaneHeight() const;
  // The window's size at the start: its usual size, within the screen.
  static wxSize StartSize();
  void SetOutputPaneHeight(int height);
  // While no height is the user's: the output pane keeps its share of the window's height.
  void FollowOutputShare();
  bool m_bOutputHeightIsShare = false;
  int m_nShareOutputHeight = 0;  // the height the share gave last
  int m_nGridBesides = 0;        // the view's height less the grid's rows, once seen
  void KeepOutputPaneHeight();
  bool CreateCaptionBar();

  LRESULT OnProgressSetRange(WPARAM wParam, LPARAM lParam);
  LRESULT OnProgressSetPos(WPARAM wParam);
  LRESULT OnShowStatus();
  LRESULT OnShowPreview();
  LRESULT OnAppendLog();
  LRESULT OnSelectOutputTab(WPARAM wParam);
  LRESULT OnTreeFolderClicked(WPARAM wParam, LPARAM lParam);
  LRESULT OnGridRowClicked(WPARAM wParam);

  // Command bodies.
  void OnRecoveryOpen();
  void OnRecoveryStop();
  void OnRecoverySave();
  void OnSearchMessages();
  void OnExportHtml();
  void OnSaveLog();
  void OnSnapshotLoad();
  void OnSnapshotSave();
  void OnHelpOnline();
  void OnAbout();
  void OnApplicationLook(int id);
  void OnViewCaptionBar();

  void OnClose(wxCloseEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnUpdateCommand(wxUpdateUIEvent& event);

  // The context of the run the window shows (a recovery, a Save, a message search):
  // what it reports is shown in the window (recovery.cpp), and the Stop command stops it.
  class WorkerSink : public RunContext {
   public:
    explicit WorkerSink(CMainFrame* frame) : m_frame(frame) {}
    void Log(const char* line) override;
    void Status(const CString& text) override;
    void ProgressRange(INT64 upper) override;
    void Progress(INT64 pos) override;
    void ProgressMeasured() override;

   private:
    CMainFrame* m_frame;
  };
  WorkerSink m_run{this};
  // The reader and the run's inputs as they are now (UI thread).
  WorkerStart StartNow() const;
  // Starts proc on a worker thread with start; the frame counts it until it has ended.
  void BeginWorker(WorkerProc proc, WorkerStart start);
  // Worker: lets the window's reader go, when it is still the one the worker was given.
  // Posted before the run flag clears, so that no later run's reader is let go by it.
  void LetReaderGo(const WorkerStart& start);
  // Any thread: a log line, the status, a progress message.
  void Log(const char* line);
  // The worker's closing message box, owned by the main window.
  void InformFromWorker(const CString& text);
  void SendProgressPos(INT64 pos);
  // The tree filling's progress over nodes records, sent when its value changes.
  void SendTreeProgress(UINT64 nodes);
  // The tree of a Standard or Advanced run (recovery/folder_tree.h), the store's item
  // (named pstPath) and, in Advanced mode, "Lost & Found".
  void BuildFolderTree(PstClass& reader, int mode, const CString& pstPath);
  // The Deep list and its tree items; totalText heads the row count in the caption bar.
  void ListDeepHits(PstClass& reader, const CString& pstPath, const char* totalText);
  // A snapshot load that cannot go on: the progress bar hidden, the run flag cleared,
  // the text (and the reason, when there is one) logged and shown.
  void FailSnapshotLoad(const CString& text, const char* reason = nullptr);
  // End of a Standard or Advanced worker: abort, stop or completion texts.
  void FinishTreeRun(const WorkerStart& start, const ScanResult& scan);
  // The closing line and box of a run that failed: the box adds why.
  void SayRunFailed(int mode, const std::string& reason);
  // The preview of an item once loaded; the rows go to the Name/Value list.
  void BuildLoadedItemPreview(PstClass& reader, ItemRecord* item, const MessageRow& row, UINT64 nid, bool ansi);
  void ShowPropertyRows(const std::vector<std::pair<CString, CString>>& rows);

  // Worker, at the end of a Standard listing: the rows go to the check, on a copy of
  // reader opened now, while the worker still holds the reader alone.
  void BeginRowCheck(PstClass& reader, std::vector<RowToCheck> rows);
  // UI thread: checks the rows on the copy on a thread of its own, the check before
  // stopped; each row found not whole turns red.
  void StartRowCheck(std::shared_ptr<PstClass> copy, std::vector<RowToCheck> rows);
  // UI thread: stops the check; none of its later finds reaches the grid.
  void StopRowCheck();
  struct RowCheckRun;
  std::shared_ptr<RowCheckRun> m_rowCheck;

  std::unique_ptr<CPellitonDoc> m_pDocument;
  RecoverySettings m_runSettings;
  std::atomic<int> m_nWorkers{0};
  // Of those, the ones that list a folder or preview a row: a click on another folder
  // stops them and is listed when they have ended.
  std::atomic<int> m_nBrowsingWorkers{0};
  bool OnlyBrowsing() const { return m_nWorkers.load() > 0 && m_nWorkers.load() == m_nBrowsingWorkers.load(); }
  INT64 m_nLastTreeProgress = -1;
  std::chrono::steady_clock::time_point m_lastPump;
  // Runs the window's pending events now and then while the UI thread fills the tree.
  void KeepWindowResponsive();
  // Tree items made by the tree filling, by slot: the worker queues inserts whose items
  // exist only once the UI thread has run them.
  std::vector<wxTreeItemId> m_vecTreeSlots;
  // UI work a worker queues and hands over in batches, so that a folder of thousands of
  // items costs a few trips to the UI thread rather than one per item.
  std::vector<std::function<void()>> m_vecUiBatch;
  std::chrono::steady_clock::time_point m_batchStart;
  void QueueUi(std::function<void()> call);
  // Hands the queued calls to the UI thread; the worker does not wait for them. A later
  // RunOnUiThread of the worker returns only after they have run.
  void FlushUi();
  // QueueUi and FlushUi: a call the user should see now, without the worker waiting.
  void PostUi(std::function<void()> call);
  ui::CWindowPort m_port;
  wxPanel* m_dockArea = nullptr;
  wxAuiManager m_dockManager;
  CRibbonBarCls* m_wndRibbonBar = nullptr;
  CCaptionBar* m_wndCaptionBar = nullptr;
  CRibbonStatusBarCls* m_wndStatusBar = nullptr;
  CFileView* m_pFileView = nullptr;
  COutputWnd* m_pOutputWnd = nullptr;
  CPellitonView* m_pView = nullptr;
  wxTimer m_progressTimer;
};

// The web pages the program opens.
extern const char* const kHelpPageUrl;
extern const char* const kProductPageUrl;
