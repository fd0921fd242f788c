/*
 * Lets the user pick a folder, then walks it and its subfolders on a detached worker thread and
 * lists every file ending in "pst" or "ost", ignoring case, sorted by path. The dialog and the
 * worker share a SearchState. Its mutex guards the path the walk is at, which a 100 ms timer shows
 * in the hint line. Its dialog pointer is read only in code run on the UI thread and is cleared by
 * the destructor. The worker's last step on the UI thread restores the inputs and clears
 * m_bSearching; until then OK, Cancel and the close box do nothing.
 */
#include "app/dialogs/search_pst_dlg.h"

#include <gtk/gtk.h>

#include <dirent.h>
#include <sys/stat.h>

#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "app/art/icons.h"
#include "app/shell.h"
#include "app/text.h"
#include "platform/file.h"
#include "platform/msgbox.h"

namespace {

// Shown in the hint line when the dialog opens.
const char* const kIntro =
    "Click Browse button to select path for PST file. After selecting path for PST file, click search button to find "
    "PST file.";
// Timer period. Each tick moves the gauge one step and refreshes the shown path.
constexpr int kTickMs = 100;
// Pixel width of the hint line, which sets the dialog's natural width.
constexpr int kHintWidth = 560;
// Gauge range. It wraps from 1000 to 0, so one sweep takes 1001 ticks, about 100 seconds.
constexpr int kTickEnd = 1000;
// Deeper folder trees than this are not searched; no real disk nests so deep.
constexpr int kMaxDepth = 256;

// Depth-first walker for one search. m_entered is kept across the recursion, so a folder seen by
// device and inode is never walked twice.
class FolderWalker {
 public:
  // running and onEntry are held by reference, so the walker must not outlive the functions passed
  // in. SearchFolderTree keeps it within one statement.
  FolderWalker(const std::vector<CString>& extensions, const std::function<bool()>& running,
               const std::function<void(const CString&, bool)>& onEntry)
      : m_extensions(extensions), m_running(running), m_onEntry(onEntry) {}

  // stat follows links, so a root given as a link to a folder is still walked. Only entries met
  // inside the walk are judged by lstat.
  void Walk(const std::string& folder, int depth) {
    struct stat self;
    if (depth > kMaxDepth || stat(folder.c_str(), &self) != 0) return;
    // A folder reached twice (a bind mount, a loop) is walked once.
    if (!m_entered.insert({self.st_dev, self.st_ino}).second) return;
    // closedir runs on every way out, including the return from the catch block.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir) return;
    try {
      // running() is checked before each entry, so a Stop ends the walk within one entry per open
      // folder level.
      while (m_running()) {
        const dirent* entry = readdir(dir.get());
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Adds a slash only when needed, so root "/" with "etc" gives "/etc", not "//etc".
        const std::string path = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + name;
        const CString shown(path);
        struct stat link;
        // lstat does not follow links, so a link to a folder is not S_ISDIR here. It is reported
        // as a non-matching entry and not entered.
        if (lstat(path.c_str(), &link) != 0) continue;
        // A folder is reported with matches false before its contents are walked, so the current
        // path moves into it first.
        if (S_ISDIR(link.st_mode)) {
          m_onEntry(shown, false);
          Walk(path, depth + 1);
          continue;
        }
        struct stat target;
        // A regular file, or a link whose target is a regular file, can match. A broken link fails
        // the stat and is reported with false.
        const bool file = S_ISREG(link.st_mode) ||
                          (S_ISLNK(link.st_mode) && stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode));
        m_onEntry(shown, file && Matches(name));
      }
    } catch (const std::exception&) {
      // A failure inside one folder (memory for its names, the list's update) ends that
      // folder's walk only: the search goes on with the next.
    }
  }

 private:
  // Compares the text after the last dot. "Box.PST" gives "PST", which matches "pst".
  // "archive.pst.bak" gives "bak", and a name with no dot never matches.
  bool Matches(const std::string& name) const {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const CString extension(name.substr(dot + 1));
    for (const CString& wanted : m_extensions)
      if (extension.CompareNoCase(wanted) == 0) return true;
    return false;
  }

  std::vector<CString> m_extensions;
  const std::function<bool()>& m_running;
  const std::function<void(const CString&, bool)>& m_onEntry;
  std::set<std::pair<dev_t, ino_t>> m_entered;
};

}  // namespace

// Strips trailing slashes but keeps a lone "/", so "/home/u//" becomes "/home/u". The join in Walk
// then adds exactly one slash per level.
void SearchFolderTree(const CString& folder, const std::vector<CString>& extensions,
                      const std::function<bool()>& running,
                      const std::function<void(const CString& path, bool matches)>& onEntry) {
  std::string root = plat::NativePath(folder);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  FolderWalker(extensions, running, onEntry).Walk(root, 0);
}

CDovraneSearchPSTFileDlg::CDovraneSearchPSTFileDlg(wxWindow* parent)
    : CDovraneDialog(parent, 326, "Search PST files"),
      m_state(std::make_shared<SearchState>()),
      m_timer(this, IDT_PST_SEARCH_TICK) {
  // Set before any worker exists, so a worker's UI-thread steps can reach this dialog until the
  // destructor clears it.
  m_state->dialog = this;
  // Three lines: the introduction wraps to two at the dialog's width.
  m_stHint = new wxStaticText(this, IDC_SEARCH_HINT, wxEmptyString, wxDefaultPosition,
                              wxSize(kHintWidth, 3 * GetCharHeight() + 4), wxST_NO_AUTORESIZE);
  m_editFolder = new wxTextCtrl(this, IDC_SEARCH_FOLDER, wxEmptyString, wxDefaultPosition, wxSize(420, -1));
  m_btnBrowseFolder = new wxButton(this, IDC_SEARCH_BROWSE, "...", wxDefaultPosition, wxSize(36, -1));
  m_btnStop = new wxBitmapButton(this, IDC_SEARCH_STOP, art::StopIcon(24, false));
  m_btnStop->SetBitmapCurrent(art::StopIcon(24, true));
  m_btnSearch = new wxBitmapButton(this, IDC_SEARCH_GO, art::MagnifierIcon(20));
  m_progressSearch = new wxGauge(this, IDC_SEARCH_PROGRESS, kTickEnd, wxDefaultPosition, wxSize(-1, 12));
  m_listFiles = new wxListCtrl(this, IDC_SEARCH_LIST, wxDefaultPosition, wxSize(-1, 220),
                               wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxLC_SINGLE_SEL);
  m_btnOk = new wxButton(this, IDC_SEARCH_OK, "OK");
  m_btnCancel = new wxButton(this, IDC_SEARCH_CANCEL, "Cancel");
  m_btnOk->SetDefault();

  auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
  folderRow->Add(m_editFolder, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  folderRow->Add(m_btnBrowseFolder, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  folderRow->Add(m_btnStop, 0, wxALIGN_CENTER_VERTICAL);
  folderRow->Add(m_btnSearch, 0, wxALIGN_CENTER_VERTICAL);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(m_btnOk, 0, wxRIGHT, 6);
  buttons->Add(m_btnCancel);
  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(m_stHint, 0, wxEXPAND | wxALL, 8);
  all->Add(folderRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
  all->Add(m_progressSearch, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  all->Add(m_listFiles, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  all->Add(buttons, 0, wxALIGN_CENTER | wxALL, 8);
  SetSizerAndFit(all);
  CentreOnParent();

  // The column starts at 300 pixels; FitPathColumn below widens it to the list.
  m_listFiles->AppendColumn("File Name", wxLIST_FORMAT_LEFT, 300);
  SetHint(kIntro);
  FitPathColumn();
  // Skip lets the list do its own resizing first. The column then follows the list's new client
  // width.
  m_listFiles->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    FitPathColumn();
  });
  // A path the list cuts shows whole on its tooltip. The rows lie in a child window of
  // the list, which gets the pointer's moves.
  for (wxWindow* part : m_listFiles->GetChildren())
    part->Bind(wxEVT_MOTION, [this, part](wxMouseEvent& event) {
      event.Skip();
      int flags = 0;
      // The pointer position is in the child's coordinates and is mapped through the screen into
      // the list's own. HitTest returns a negative row off the rows, and RowToolTip turns that
      // into no tip.
      const long row =
          m_listFiles->HitTest(m_listFiles->ScreenToClient(part->ClientToScreen(event.GetPosition())), flags);
      const wxString tip = RowToolTip(row);
      // The tip is set or removed only when it changes, so moving within one row does not restart
      // the tooltip.
      if (tip.empty() && part->GetToolTip())
        part->UnsetToolTip();
      else if (!tip.empty() && part->GetToolTipText() != tip)
        part->SetToolTip(tip);
    });
  // The gauge and Stop show only while a search runs. OnSearch and SetInputsEnabled swap them in.
  m_progressSearch->Hide();
  m_progressSearch->SetValue(0);
  m_btnStop->SetToolTip("Stop the running process.");
  m_btnStop->Hide();
  m_btnSearch->SetToolTip("Search file(s)...");

  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowseFolder(); }, IDC_SEARCH_BROWSE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSearch(); }, IDC_SEARCH_GO);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); }, IDC_SEARCH_STOP);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedOk(); }, IDC_SEARCH_OK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClickedCancel(); }, IDC_SEARCH_CANCEL);
  Bind(wxEVT_TIMER, &CDovraneSearchPSTFileDlg::OnTimer, this, IDT_PST_SEARCH_TICK);
}

// Stops the timer first, so no tick reads m_state after the dialog is gone.
CDovraneSearchPSTFileDlg::~CDovraneSearchPSTFileDlg() {
  m_timer.Stop();
  // A worker still running finds no dialog from here on.
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->dialog = nullptr;
}

void CDovraneSearchPSTFileDlg::OnBrowseFolder() {
  ui::PathRequest request;
  request.kind = ui::PathRequest::kFolder;
  request.owner = this;
  request.title = "Select folder to search file(s)";
  CString path = ui::PickPath(request);
  path.Trim();
  // An empty result from the picker leaves the edit as it was.
  if (!path.IsEmpty()) {
    m_editFolder->SetValue(ToWx(path));
    SetPathHint(ToWx(path));
  }
  if (!ui::PathExists(path)) Inform("Please select valid folder path.");
}

void CDovraneSearchPSTFileDlg::OnSearch() {
  const CString folder = FromWx(m_editFolder->GetValue());
  // Only a folder can be searched: a file's path is refused here, before any work.
  if (!ui::IsDirectory(folder)) {
    Inform("Please select folder path to search the files.");
    return;
  }
  // The gauge restarts at 0 for each search and is shown before the timer starts moving it.
  m_progressSearch->SetRange(kTickEnd);
  m_progressSearch->SetValue(0);
  m_progressSearch->Show();
  Layout();
  m_timer.Start(kTickMs);
  theApp.SetProcessRunning(1);
  // The run is restarted before the worker exists, so its first check of running() reads the
  // restarted run.
  m_state->run.Restart();
  m_bSearching = true;
  SetInputsEnabled(false);
  // The worker gets its own copy of m_state and is detached, so the dialog never waits for it.
  std::thread(PstSearchThreadProc, m_state, folder).detach();
}

// Search and Stop trade places: Stop shows only while inputs are disabled, during a search.
void CDovraneSearchPSTFileDlg::SetInputsEnabled(bool enabled) {
  for (wxWindow* w :
       std::initializer_list<wxWindow*>{m_btnOk, m_btnCancel, m_btnSearch, m_editFolder, m_btnBrowseFolder})
    w->Enable(enabled);
  m_btnSearch->Show(enabled);
  m_btnStop->Show(!enabled);
  Layout();
  // The tooltip of the button that went stays up over the results unless the toolkit
  // asks again what is under the pointer.
  gtk_widget_trigger_tooltip_query(GetHandle());
}

void CDovraneSearchPSTFileDlg::PstSearchThreadProc(std::shared_ptr<SearchState> state, CString folder) {
  // state is this thread's own parameter, so references to it stay valid for the whole walk.
  const std::function<bool()> running = [&state] { return state->run.Running(); };
  const std::function<void(const CString&, bool)> onEntry = [&state](const CString& path, bool matches) {
    {
      // Only the latest path is kept. The timer reads it under the same mutex.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->currentPath = path;
    }
    // Entries that do not match only update the current path and never touch the UI.
    if (!matches) return;
    ui::RunOnUiThread([&] {
      CDovraneSearchPSTFileDlg* dialog = state->dialog;
      // The check keeps a path from being listed twice when it is reached again.
      if (!dialog || !dialog->IsFileNotListed(path)) return;
      // The list stays at its top, where the first paths in order are: a row inserted
      // below it does not scroll it.
      dialog->ListFile(path);
      dialog->FitPathColumn();
      dialog->SetPathHint(ToWx(path));
    });
  };
  // The settings dialog opens offline store files as well.
  SearchFolderTree(folder, {CString("pst"), CString("ost")}, running, onEntry);
  // Runs after the walk ends, whether it finished or was stopped.
  theApp.SetProcessRunning(0);
  // This final UI step ends every search, finished or stopped. m_bSearching is cleared last, so OK
  // and Cancel act only once the dialog is fully restored.
  ui::RunOnUiThread([&] {
    CDovraneSearchPSTFileDlg* dialog = state->dialog;
    if (!dialog) return;
    dialog->SetInputsEnabled(true);
    dialog->m_timer.Stop();
    dialog->m_progressSearch->Hide();
    const int count = dialog->m_listFiles->GetItemCount();
    if (count > 0) dialog->m_listFiles->EnsureVisible(0);
    CString hint;
    if (count == 0)
      hint = "No pst file found. Please select another path to search pst files.";
    else
      hint.Format("%s%d", "Number of files found: ", count);
    dialog->SetHint(ToWx(hint));
    dialog->m_bSearching = false;
  });
}

void CDovraneSearchPSTFileDlg::OnTimer(wxTimerEvent& event) {
  const int pos = m_progressSearch->GetValue();
  // At 100 ms per tick the gauge climbs to 1000 and wraps to 0.
  m_progressSearch->SetValue(pos >= kTickEnd ? 0 : pos + 1);
  // The path the walk is at, shown at the timer's pace rather than once per entry.
  CString current;
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    current = m_state->currentPath;
  }
  // A tick arriving after the final step cleared m_bSearching leaves the count hint alone.
  if (m_bSearching && !current.IsEmpty()) SetPathHint(ToWx(current));
  event.Skip();
}

void CDovraneSearchPSTFileDlg::SetHint(const wxString& text) {
  m_stHint->SetLabel(text);
  m_stHint->Wrap(m_stHint->GetClientSize().x);
}

void CDovraneSearchPSTFileDlg::SetPathHint(const wxString& path) {
  // Shortens a long path in its middle to the line's width, so both the root and the file name
  // stay visible.
  m_stHint->SetLabel(wxControl::Ellipsize(path, wxClientDC(m_stHint), wxELLIPSIZE_MIDDLE, m_stHint->GetClientSize().x));
}

void CDovraneSearchPSTFileDlg::FitPathColumn() {
  int width = m_listFiles->GetClientSize().x;
  wxClientDC dc(m_listFiles);
  dc.SetFont(m_listFiles->GetFont());
  for (long row = 0; row < m_listFiles->GetItemCount(); ++row)
    width = std::max(width, dc.GetTextExtent(m_listFiles->GetItemText(row)).x + 16);
  // The width is set only when it changes, which avoids a resize on every call.
  if (m_listFiles->GetColumnWidth(0) != width) m_listFiles->SetColumnWidth(0, width);
}

long CDovraneSearchPSTFileDlg::ListFile(const CString& path) {
  // The walk meets the files in the order the file system keeps them: the list is kept in
  // the order of their paths instead, where a user looks for one.
  long row = 0;
  while (row < m_listFiles->GetItemCount() && FromWx(m_listFiles->GetItemText(row)).CompareNoCase(path) <= 0) ++row;
  // The new path goes after every row that sorts at or before it, ignoring case. With rows "a.pst"
  // and "c.pst", "B.pst" goes in at row 1.
  return m_listFiles->InsertItem(row, ToWx(path));
}

wxString CDovraneSearchPSTFileDlg::RowToolTip(long row) const {
  // Covers the negative row HitTest gives when the pointer is off the rows.
  if (row < 0 || row >= m_listFiles->GetItemCount()) return wxString();
  const wxString path = m_listFiles->GetItemText(row);
  wxClientDC dc(m_listFiles);
  dc.SetFont(m_listFiles->GetFont());
  // Uses the same 16-pixel padding as FitPathColumn.
  return dc.GetTextExtent(path).x + 16 > m_listFiles->GetClientSize().x ? path : wxString();
}

int CDovraneSearchPSTFileDlg::IsFileNotListed(const CString& path) const {
  int listed = 0;
  // Scans every row, so the cost grows with the number of files found.
  for (long row = 0; row < m_listFiles->GetItemCount(); ++row)
    if (FromWx(m_listFiles->GetItemText(row)).CompareNoCase(path) == 0) listed = 1;
  return listed ? 0 : 1;
}

void CDovraneSearchPSTFileDlg::OnStop() {
  const int answer = MessageBox(GetSafeHwnd(), CString("Are you sure to stop the running process?"),
                                plat::ApplicationCaption(), MB_YESNO | MB_ICONINFORMATION);
  // A no leaves the walk running.
  if (answer != IDYES) return;
  theApp.SetProcessRunning(0);
  // The walk ends at its next running() check. The worker's final step then restores the dialog,
  // not this handler.
  m_state->run.Stop();
}

void CDovraneSearchPSTFileDlg::OnClickedOk() {
  if (m_bSearching) return;
  if (m_listFiles->GetItemCount() == 0) return Inform("Please search PST file to continue the recovery process.");
  long mark = m_listFiles->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // Falls back to the focused row when none is selected.
  if (mark < 0) mark = m_listFiles->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  if (mark < 0) return Inform("Please select PST file to continue the process.");
  m_strChosenPath = FromWx(m_listFiles->GetItemText(mark));
  EndDialog(wxID_OK);
}

void CDovraneSearchPSTFileDlg::OnClickedCancel() {
  if (m_bSearching) return;
  // Emptied, so GetChosenPath returns empty after Cancel.
  m_strChosenPath.Empty();
  EndDialog(wxID_CANCEL);
}

void CDovraneSearchPSTFileDlg::OnCloseBox() {
  // While the walk runs the dialog stays: Cancel is disabled, and so is its close box.
  if (!m_bSearching) OnClickedCancel();
}
