// The PST-file search: walks a folder and all its subfolders on a worker for files whose
// extension is "pst", lists them, and hands the chosen one back to the settings dialog.
// Symbolic links to folders are not followed, so a link that points back up cannot
// make the walk loop.
#pragma once
#include <wx/timer.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/dialogs/dialog_base.h"
#include "platform/app_core.h"
#include "platform/run_context.h"

class wxBitmapButton;
class wxButton;
class wxGauge;
class wxListCtrl;
class wxStaticText;
class wxTextCtrl;

enum : int {
  IDC_SEARCH_OK = 1,
  IDC_SEARCH_CANCEL = 2,
  IDC_SEARCH_GO = 1013,
  IDC_SEARCH_LIST = 1015,
  IDC_SEARCH_STOP = 1016,
  IDC_SEARCH_BROWSE = 1019,
  IDC_SEARCH_FOLDER = 1029,
  IDC_SEARCH_HINT = 1036,
  IDC_SEARCH_PROGRESS = 1037,
  IDT_PST_SEARCH_TICK = 1000,
};

// Walks folder depth first. For every entry calls onEntry(path, matches), where matches
// says that the entry is a file (or a link to one) whose extension equals one of
// extensions, ignoring case. Directories are entered unless they are symbolic links or
// were entered before; the walk ends early when running() turns false. Unreadable
// folders are skipped.
void SearchFolderTree(const CString& folder, const std::vector<CString>& extensions,
                      const std::function<bool()>& running,
                      const std::function<void(const CString& path, bool matches)>& onEntry);

class CDovraneSearchPSTFileDlg : public CDovraneDialog {
 public:
  explicit CDovraneSearchPSTFileDlg(wxWindow* parent = nullptr);
  ~CDovraneSearchPSTFileDlg() override;

  // The path OK accepted; empty after Cancel.
  const CString& GetChosenPath() const { return m_strChosenPath; }
  bool IsSearching() const { return m_bSearching; }

  void OnBrowseFolder();
  void OnSearch();
  void OnStop();
  void OnClickedOk();
  void OnClickedCancel();
  // The hint line: a sentence wrapped to the line's width, a path shortened in its middle.
  void SetHint(const wxString& text);
  void SetPathHint(const wxString& path);
  // 1 when no row has this text (ignoring case), else 0.
  int IsFileNotListed(const CString& path) const;
  // Lists a found file in the order of the paths (ignoring case); returns its row.
  long ListFile(const CString& path);
  // The tooltip of a row: its whole path when the list cuts it, else empty.
  wxString RowToolTip(long row) const;

  wxListCtrl* m_listFiles;
  wxGauge* m_progressSearch;
  wxBitmapButton* m_btnStop;
  wxBitmapButton* m_btnSearch;
  wxButton* m_btnBrowseFolder;
  wxButton* m_btnOk;
  wxButton* m_btnCancel;
  wxTextCtrl* m_editFolder;
  wxStaticText* m_stHint;

 protected:
  void OnCloseBox() override;

 private:
  // What the worker shares with the dialog; it outlives the dialog when it must.
  struct SearchState {
    std::mutex mutex;
    CString currentPath;
    CDovraneSearchPSTFileDlg* dialog = nullptr;  // null once the dialog is gone (UI thread only)
    RunContext run;                              // the walk's; the dialog's Stop stops it
  };
  static void PstSearchThreadProc(std::shared_ptr<SearchState> state, CString folder);
  // The path column as wide as the list, or as its longest path (the list scrolls).
  void FitPathColumn();
  void SetInputsEnabled(bool enabled);
  void OnTimer(wxTimerEvent& event);

  std::shared_ptr<SearchState> m_state;
  std::atomic<bool> m_bSearching{false};
  CString m_strChosenPath;
  wxTimer m_timer;
};
