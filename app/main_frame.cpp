#include "app/main_frame.h"

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/dialogs/about_dlg.h"
#include "app/dialogs/help_dlg.h"
#include "app/dialogs/search_msg_dlg.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "app/text.h"
#include "platform/msgbox.h"
#include "reader/pst_class.h"

// Set at build time (PELLITON_HELP_URL); without it Help shows the shipped user's guide.
const char* const kHelpPageUrl = PELLITON_HELP_URL;
const char* const kProductPageUrl = "https://www.dovrane.example/pst-recovery/";

namespace {
const char* const kStopFirst = "Please stop the running process to continue the process.";
const char* const kSelectPst = "Please select PST file to recover data.";
const char* const kSelectFolders = "Please select folder(s) to save.";
const char* const kEmptyList = "No item is present in the list to save the data as HTML.";
constexpr int kProgressTickMs = 100;
// The output pane's share of the panes' height until the user sets one: the viewer's
// 125-pixel header and a body below it. The grid keeps room for some rows before that, so
// that a 1366x768 screen shows more than two. Later starts take the height the user left
// it at.
constexpr double kDefaultOutputShare = 0.6;
constexpr int kGridRowsKept = 8;
constexpr int kDefaultOutputHeight = 440;  // before the panes have a size
constexpr int kMinOutputHeight = 120;
constexpr int kMaxOutputHeight = 4000;
const char* const kOutputHeightKey = "OutputPaneHeight";
constexpr int kProgressTickEnd = 1000;

const struct {
  int id;
  const char* label;
} kLooks[] = {
    {ID_APPLOOK_WINDOWS_2000, "Classic"},    {ID_APPLOOK_FLAT, "Flat"},
    {ID_APPLOOK_CLASSIC, "Raised"},          {ID_APPLOOK_STANDARD, "Standard"},
    {ID_APPLOOK_STUDIO, "Studio"},           {ID_APPLOOK_OFFICE_2007_BLUE, "Blue"},
    {ID_APPLOOK_OFFICE_2007_BLACK, "Black"}, {ID_APPLOOK_OFFICE_2007_SILVER, "Silver"},
    {ID_APPLOOK_OFFICE_2007_AQUA, "Aqua"},
};
}  // namespace

CMainFrame::CMainFrame(CPellitonDoc* doc)
    : wxFrame(nullptr, wxID_ANY, ToWx(plat::ApplicationCaption()), wxDefaultPosition, StartSize()),
      m_pDocument(doc),
      // Scans send a position per record: a worker waiting on the UI for each would
      // spend most of a run in those waits.
      m_port(this, [this](UINT msg, WPARAM wParam, LPARAM lParam) { return HandleMessage(msg, wParam, lParam); },
             {WM_PROGRESS_SETPOS}),
      m_progressTimer(this, IDT_PROGRESS_TICK) {
  theApp.m_nApplicationLook = settings::GetProfileInt("ApplicationLook", kDefaultLook);
  // The run flag is this window's run.
  theApp.ShowRun(&m_run);
}

void CMainFrame::ReplaceReader(std::shared_ptr<PstClass> next) {
  // The check of the listed rows reads the file that is let go.
  StopRowCheck();
  m_pReader = std::move(next);
}

bool CMainFrame::IsBusy() const { return theApp.IsProcessRunning() != 0 || IsWorkerRunning(); }

wxSize CMainFrame::StartSize() {
  // No larger than the screen leaves room for: a 1366x768 screen shows the whole window.
  const wxRect screen = wxGetClientDisplayRect();
  wxSize size(1280, 860);
  if (screen.width > 0) size.x = std::min(size.x, screen.width);
  if (screen.height > 0) size.y = std::min(size.y, screen.height);
  return size;
}

CMainFrame::~CMainFrame() {
  StopRowCheck();
  ui::SetBeforeMessageBox(nullptr);
  theApp.ForgetRun(&m_run);
  m_progressTimer.Stop();
  m_port.Detach();
  m_dockManager.UnInit();
}

bool CMainFrame::CreateFrame() {
  ui::SetMainWnd(&m_port);
  wxIcon icon;
  icon.CopyFromBitmap(art::AppButtonIcon(32));
  SetIcon(icon);
  OnApplicationLook(theApp.m_nApplicationLook);

  m_wndRibbonBar = new CRibbonBarCls(this, wxID_ANY);
  CreateRibbon();

  m_wndStatusBar = new CRibbonStatusBarCls(this);
  SetStatusBar(m_wndStatusBar);

  m_dockArea = new wxPanel(this, wxID_ANY);
  if (!CreateDockingPanes()) return false;
  if (!CreateCaptionBar()) return false;

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_wndRibbonBar, 0, wxEXPAND);
  sizer->Add(m_wndCaptionBar, 0, wxEXPAND);
  sizer->Add(m_dockArea, 1, wxEXPAND);
  SetSizer(sizer);

  GetProgressCtrl()->Hide();
  theApp.ClearWorkFolder();

  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  Bind(wxEVT_TIMER, &CMainFrame::OnTimer, this, IDT_PROGRESS_TICK);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, [this](wxRibbonButtonBarEvent& event) {
    m_wndRibbonBar->DropToolTips();
    OnCommand(event.GetId());
    // The command's windows have gone: the pointer may be elsewhere by now.
    m_wndRibbonBar->ClearStaleHighlights();
  });
  // A box that comes without a click, at the end of a run, finds the pointer where it
  // rested: on a button, its tooltip up.
  ui::SetBeforeMessageBox([this] { m_wndRibbonBar->DropToolTips(); });
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) { OnCommand(event.GetId()); });
  for (size_t i = 0; i < kRibbonCommandCount; ++i)
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this, kRibbonCommands[i].id);
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  Layout();
  m_dockManager.Update();
  SetOutputPaneHeight(OutputPaneHeight());
  m_bOutputHeightIsShare = settings::GetProfileInt(kOutputHeightKey, -1) < kMinOutputHeight ||
                           settings::GetProfileInt(kOutputHeightKey, -1) > kMaxOutputHeight;
  m_nShareOutputHeight = m_pOutputWnd->GetSize().y;
  // The window manager fits a window to a small screen, or maximizes it, after it is made:
  // the share follows until the user drags the pane's edge.
  m_dockArea->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    if (m_bOutputHeightIsShare) CallAfter([this] { FollowOutputShare(); });
  });
  CallAfter([this] { FollowOutputShare(); });
  return true;
}

void CMainFrame::CreateRibbon() {
  m_wndRibbonBar->m_onAppButton = [this](const wxPoint& at) {
    std::unique_ptr<wxMenu> menu = CreateApplicationMenu();
    m_wndRibbonBar->PopupMenu(menu.get(), at);
  };
  m_wndRibbonBar->SetToolTip(ToWx(plat::ApplicationCaption()));
}

std::unique_ptr<wxMenu> CMainFrame::CreateApplicationMenu() const {
  auto menu = std::make_unique<wxMenu>();
  auto* looks = new wxMenu;
  for (const auto& look : kLooks) {
    looks->AppendRadioItem(look.id, look.label);
    if (look.id == theApp.m_nApplicationLook) looks->Check(look.id, true);
  }
  menu->AppendSubMenu(looks, "Application Look");
  menu->Append(ID_VIEW_CAPTION_BAR, "Caption Bar");
  return menu;
}

bool CMainFrame::CreateDockingPanes() {
  m_dockManager.SetManagedWindow(m_dockArea);
  m_pView = nullptr;
  auto* view = new CPellitonView(m_dockArea, this);
  auto* files = new CFileView(m_dockArea, this);
  auto* output = new COutputWnd(m_dockArea, this);
  if (!m_pView || !m_pFileView || !m_pOutputWnd) return false;

  m_dockManager.AddPane(view, wxAuiPaneInfo().Name("view").CenterPane().PaneBorder(false));
  m_dockManager.AddPane(files, wxAuiPaneInfo()
                                   .Name("folders")
                                   .Caption("Folder List")
                                   .Left()
                                   .Layer(1)
                                   .BestSize(280, 400)
                                   .MinSize(160, 100)
                                   .CloseButton(false)
                                   .MaximizeButton(false)
                                   .PinButton(false)
                                   .Floatable(false)
                                   .TopDockable(false)
                                   .BottomDockable(false)
                                   .RightDockable(false));
  m_dockManager.AddPane(output, wxAuiPaneInfo()
                                    .Name("output")
                                    .Caption(" ")
                                    .Bottom()
                                    .BestSize(600, OutputPaneHeight())
                                    .MinSize(200, kMinOutputHeight)
                                    .CaptionVisible(false)
                                    .Gripper(false)
                                    .CloseButton(false)
                                    .Floatable(false));
  return true;
}

int CMainFrame::OutputPaneHeight() const {
  int fallback = kDefaultOutputHeight;
  if (m_dockArea && m_dockArea->GetClientSize().y > 0)
    fallback = std::max(kMinOutputHeight, static_cast<int>(m_dockArea->GetClientSize().y * kDefaultOutputShare));
  const int height = settings::GetProfileInt(kOutputHeightKey, -1);
  return height < kMinOutputHeight || height > kMaxOutputHeight ? fallback : height;
}

void CMainFrame::FollowOutputShare() {
  if (!m_bOutputHeightIsShare || !m_pOutputWnd) return;
  // A height other than the one last given is the user's own.
  if (std::abs(m_pOutputWnd->GetSize().y - m_nShareOutputHeight) > 4) {
    m_bOutputHeightIsShare = false;
    return;
  }
  int height = OutputPaneHeight();
  if (CDovraneGridCtrl* grid = GetMessageGrid()) {
    // What the view shows besides the grid's rows (column labels, a scroll bar) is known
    // once the grid has room for a row; a view squeezed to nothing does not tell.
    const int rowsArea = grid->GetGridWindow()->GetClientSize().y;
    if (rowsArea >= grid->GetDefaultRowSize()) m_nGridBesides = m_pView->GetSize().y - rowsArea;
    const int besides = m_nGridBesides > 0 ? m_nGridBesides : grid->GetColLabelSize() + 30;
    const int now = m_pOutputWnd->GetSize().y;
    const int most = now + m_pView->GetSize().y - (besides + kGridRowsKept * grid->GetDefaultRowSize());
    height = std::max(kMinOutputHeight, std::min(height, most));
  }
  if (std::abs(height - m_nShareOutputHeight) <= 4) return;
  SetOutputPaneHeight(height);
  m_nShareOutputHeight = m_pOutputWnd->GetSize().y;
}

void CMainFrame::SetOutputPaneHeight(int height) {
  // The dock manager sizes a dock from its panes' best size only up to a share of the
  // window as it is when first laid out; the layout text sets the bottom dock's height as
  // such.
  wxString layout = m_dockManager.SavePerspective();
  const wxString key = "dock_size(3,0,0)=";
  const int at = layout.Find(key);
  if (at == wxNOT_FOUND) return;
  const size_t from = static_cast<size_t>(at) + key.length();
  size_t to = from;
  while (to < layout.length() && wxIsdigit(layout[to])) ++to;
  layout.replace(from, to - from, wxString::Format("%d", height));
  m_dockManager.LoadPerspective(layout, true);
}

void CMainFrame::KeepOutputPaneHeight() {
  if (m_pOutputWnd && m_pOutputWnd->GetSize().y >= kMinOutputHeight)
    settings::WriteProfileInt(kOutputHeightKey, m_pOutputWnd->GetSize().y);
}

bool CMainFrame::CreateCaptionBar() {
  m_wndCaptionBar = new CCaptionBar(this, ID_VIEW_CAPTION_BAR);
  m_strStatus = plat::ApplicationCaption();
  SendMessage(GetSafeHwnd(), WM_SHOW_STATUS, 0, 0);
  OnViewCaptionBar();
  return true;
}

void CMainFrame::PumpMessages() {
  if (wxTheApp) wxTheApp->Yield(true);
}

// ---- private messages ----

LRESULT CMainFrame::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TREE_FOLDER_CLICKED: return OnTreeFolderClicked(wParam, lParam);
    case WM_TREE_FOLDER_RCLICKED: return 1;
    case WM_PROGRESS_SETRANGE: return OnProgressSetRange(wParam, lParam);
    case WM_PROGRESS_SETPOS: return OnProgressSetPos(wParam);
    case WM_GRID_ROW_CLICKED: return OnGridRowClicked(wParam);
    case WM_SELECT_OUTPUT_TAB: return OnSelectOutputTab(wParam);
    case WM_SHOW_STATUS: return OnShowStatus();
    case WM_SHOW_PREVIEW: return OnShowPreview();
    case WM_APPEND_LOG: return OnAppendLog();
    default: return 0;
  }
}

LRESULT CMainFrame::OnProgressSetRange(WPARAM wParam, LPARAM lParam) {
  GetProgressCtrl()->SetRange32(static_cast<int>(wParam), static_cast<int>(lParam));
  GetProgressCtrl()->SetPos(0);
  return 1;
}

LRESULT CMainFrame::OnProgressSetPos(WPARAM wParam) {
  const int pos = static_cast<int>(wParam);
  if (pos > 0) GetProgressCtrl()->SetPos(pos);
  return 1;
}

LRESULT CMainFrame::OnShowStatus() {
  m_wndCaptionBar->SetText(ToWx(m_strStatus));
  return 1;
}

LRESULT CMainFrame::OnShowPreview() {
  if (CDovraneStaticViewer* viewer = GetPreviewViewer()) {
    viewer->Navigate(m_strPreviewPath);
    viewer->Refresh();
  }
  return 1;
}

LRESULT CMainFrame::OnAppendLog() {
  CDovraneListCtrl* log = GetLogList();
  if (m_strLogLine.IsEmpty() || !log) return 1;
  const wxString text = ToWx(m_strLogLine);
  const long row = log->InsertItem(log->GetItemCount(), text);
  log->FitColumnTo(text);
  // The newest line stays in sight: a run's closing line is the one the user looks for.
  if (row >= 0) log->EnsureVisible(row);
  return 1;
}

LRESULT CMainFrame::OnSelectOutputTab(WPARAM wParam) {
  CTabWnd* tabs = GetOutputTabs();
  if (!tabs || wParam >= tabs->GetPageCount()) return 1;
  // The notebook hands the keyboard focus to the page it shows: a user who clicked a row
  // or a folder keeps moving through them with the keys.
  wxWindow* focus = wxWindow::FindFocus();
  bool outside = focus != nullptr;
  for (wxWindow* w = focus; w && outside; w = w->GetParent()) outside = w != tabs;
  if (static_cast<size_t>(tabs->GetSelection()) != wParam) tabs->SetSelection(wParam);
  if (outside && wxWindow::FindFocus() != focus) focus->SetFocus();
  return 1;
}

void CMainFrame::ShowStatus(const CString& text) {
  ui::RunOnUiThread([&] {
    m_strStatus = text;
    SendMessage(GetSafeHwnd(), WM_SHOW_STATUS, 0, 0);
  });
}

void CMainFrame::AppendLog(const CString& line) {
  ui::RunOnUiThread([&] {
    m_strLogLine = line;
    SendMessage(GetSafeHwnd(), WM_APPEND_LOG, 0, 0);
  });
}

void CMainFrame::ShowPreview(const CString& path) {
  ui::RunOnUiThread([&] {
    m_strPreviewPath = path;
    SendMessage(GetSafeHwnd(), WM_SHOW_PREVIEW, 0, 0);
  });
}

void CMainFrame::ShowProgress(bool show) {
  ui::RunOnUiThread([&] {
    GetProgressCtrl()->Show(show);
    m_wndStatusBar->Refresh();
  });
}

void CMainFrame::SetProgressTimer(bool on) {
  ui::RunOnUiThread([&] {
    if (on)
      m_progressTimer.Start(kProgressTickMs);
    else
      m_progressTimer.Stop();
  });
}

void CMainFrame::OnTimer(wxTimerEvent& event) {
  event.Skip();
  CProgressCtrl* progress = GetProgressCtrl();
  const int pos = progress->GetPos();
  if (pos < 0) return;
  if (pos == kProgressTickEnd) {
    progress->SetRange32(0, kProgressTickEnd);
    progress->SetPos(0);
  } else if (pos < kProgressTickEnd) {
    progress->SetPos(pos + 1);
  }
}

// ---- commands ----

void CMainFrame::Refuse(const char* text) {
  MessageBox(GetSafeHwnd(), CString(text), plat::ApplicationCaption(), MB_OK | MB_ICONINFORMATION);
}

bool CMainFrame::RefuseCommand(int id) {
  // A stopped worker that has not yet ended still uses the reader, the tree and the grid.
  const bool running = IsBusy();
  CXHtmlTree* tree = GetFolderTree();
  const bool treeEmpty = !tree || tree->IsEmpty();
  switch (id) {
    case ID_RECOVERY_OPEN:
    case ID_SNAPSHOT_LOAD:
      if (running) return Refuse(kStopFirst), true;
      return false;
    case ID_RECOVERY_SAVE:
      if (running) return Refuse(kStopFirst), true;
      if (treeEmpty) return Refuse(kSelectPst), true;
      if (tree->GetCheckedCount() == 0) return Refuse(kSelectFolders), true;
      return false;
    case ID_SEARCH_MESSAGES:
    case ID_SAVE_LOG:
    case ID_SNAPSHOT_SAVE:
      if (running) return Refuse(kStopFirst), true;
      if (treeEmpty) return Refuse(kSelectPst), true;
      return false;
    case ID_EXPORT_HTML:
      if (running) return Refuse(kStopFirst), true;
      if (!m_pView || m_pView->GetGridRowCount() == 0) return Refuse(kEmptyList), true;
      return false;
    default: return false;
  }
}

bool CMainFrame::IsCommandEnabled(int id) const {
  if (id == ID_RECOVERY_STOP) return theApp.IsProcessRunning() != 0;
  return true;
}

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event) { event.Enable(IsCommandEnabled(event.GetId())); }

void CMainFrame::OnCommand(int id) {
  if (!IsCommandEnabled(id) || RefuseCommand(id)) return;
  if (id >= kFirstLookCommand && id <= kLastLookCommand) return OnApplicationLook(id);
  switch (id) {
    case ID_RECOVERY_OPEN: return OnRecoveryOpen();
    case ID_RECOVERY_STOP: return OnRecoveryStop();
    case ID_RECOVERY_SAVE: return OnRecoverySave();
    case ID_SEARCH_MESSAGES: return OnSearchMessages();
    case ID_EXPORT_HTML: return OnExportHtml();
    case ID_SAVE_LOG: return OnSaveLog();
    case ID_SNAPSHOT_LOAD: return OnSnapshotLoad();
    case ID_SNAPSHOT_SAVE: return OnSnapshotSave();
    case ID_HELP_ONLINE: return OnHelpOnline();
    case ID_ABOUT: return OnAbout();
    case ID_VIEW_CAPTION_BAR: return OnViewCaptionBar();
    default: return;
  }
}

// Saving, the searches, the log file, snapshots and the HTML report
// plug their work into these bodies; their guards have already run.

void CMainFrame::OnSearchMessages() {
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  CDovraneSearchMessageDlg dialog(this);
  ui::RunModal(dialog);
}

void CMainFrame::OnRecoveryStop() {
  const int answer = MessageBox(GetSafeHwnd(), CString("Are you sure to stop the running process?"),
                                plat::ApplicationCaption(), MB_YESNO | MB_ICONINFORMATION);
  if (answer == IDYES) m_run.Stop();
}

void CMainFrame::OnHelpOnline() {
  if (kHelpPageUrl[0] != '\0') {
    // A browser that does not start is no error of ours: nothing is shown.
    ui::ShellOpen(CString(kHelpPageUrl));
    return;
  }
  const CString path = FindHelpFile(FromWx(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath()));
  if (path.IsEmpty()) return;
  CDovraneHelpDlg dialog(this, path);
  ui::RunModal(dialog);
}

void CMainFrame::OnAbout() {
  CDovraneAboutDlg dialog(this);
  ui::RunModal(dialog);
}

void CMainFrame::OnApplicationLook(int id) {
  wxBusyCursor wait;
  theApp.m_nApplicationLook = id;
  // Every look keeps the same art: the choice is remembered, the window stays as it is.
  Refresh();
  Update();
  settings::WriteProfileInt("ApplicationLook", id);
}

void CMainFrame::OnViewCaptionBar() {
  m_wndCaptionBar->Show();
  Layout();
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  if (event.CanVeto()) {
    if (IsBusy()) {
      Refuse("Please stop the running process to close the application.");
      event.Veto();
      return;
    }
    const int answer = MessageBox(GetSafeHwnd(), CString("Do you want to close the application?"),
                                  plat::ApplicationCaption(), MB_YESNO | MB_ICONQUESTION);
    if (answer != IDYES) {
      event.Veto();
      return;
    }
  }
  KeepOutputPaneHeight();
  ui::ShellOpen(CString(kProductPageUrl));
  theApp.ClearWorkFolder();
  // A worker still reading holds the reader: it ends with the last holder.
  ReplaceReader();
  // Ends the process at once: no window teardown, no static destructors.
  ui::EndProcess(0);
  if (event.CanVeto()) event.Veto();  // only reached when the exit was intercepted
}
