// The message search: a copy of the folder tree to check folders in, the criteria
// (sender, recipients, subject, received before and after, attachments), and a worker
// that tests the messages of the checked folders, or in Deep mode every Deep hit, and
// lists the matches. The worker reads the main window's reader and reaches the dialog
// only on the UI thread; the dialog stays open until it has ended, and a dialog that
// goes away anyway is no longer touched by it.
#pragma once
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>

#include "app/dialogs/dialog_base.h"
#include "app/dialogs/search_match.h"

class CMainFrame;
class CProgressCtrl;
class CXHtmlTree;
class wxButton;
class wxCheckBox;
class wxDatePickerCtrl;
class wxStaticText;
class wxTextCtrl;
class wxTreeItemId;

// Sent by the result list to its dialog on a right click on a row.
enum : UINT { WM_SEARCH_LIST_RCLICKED = 1199 };

enum : int {
  IDC_MSG_TREE = 1005,
  IDC_MSG_TO = 1006,
  IDC_MSG_SUBJECT = 1007,
  IDC_MSG_RECEIVED_AFTER = 1008,
  IDC_MSG_ATTACHMENTS = 1009,
  IDC_MSG_STOP = 1010,
  IDC_MSG_BEFORE_DATE = 1011,
  IDC_MSG_AFTER_DATE = 1012,
  IDC_MSG_FROM = 1013,
  IDC_MSG_FIND = 1014,
  IDC_MSG_CLEAR = 1016,
  IDC_MSG_RECEIVED_BEFORE = 1017,
  IDC_MSG_RESULTS = 1018,
  IDC_MSG_STATUS = 1036,
  IDC_MSG_PROGRESS = 1037,
  IDT_SEARCH_PROGRESS = 1000,
};

// Result columns.
enum : int { kSearchColumnCount = 7 };

class CDovraneSearchListCtrl : public wxListCtrl {
 public:
  CDovraneSearchListCtrl(wxWindow* parent, wxWindowID id);
  // A right click on row: selects it and tells the owner window.
  void OnRButtonDown(long row);
  HWND m_hNotifyWnd = nullptr;
};

class CDovraneSearchMessageDlg : public CDovraneDialog {
 public:
  // frame: the main window whose tree is copied and whose reader is searched.
  explicit CDovraneSearchMessageDlg(CMainFrame* frame);
  ~CDovraneSearchMessageDlg() override;

  // Copies the children of sourceItem, recursively, below destItem. An item with an
  // empty label is not copied; its children go below destItem.
  void CopyFolderTree(const CXHtmlTree& source, const wxTreeItemId& sourceItem, const wxTreeItemId& destItem);

  // Button handlers (also what tests press).
  void OnFind();
  void OnClear();
  void OnStop();
  void EnableControls(BOOL bInputs, BOOL bStop);
  // From Find until the search's worker has ended.
  bool IsSearching() const;
  // The criteria as the controls hold them now. UI thread only.
  SearchCriteria ReadCriteria() const;
  // Appends a result row. UI thread only.
  void AddResultRow(const SearchResultRow& row);

  CXHtmlTree* m_treeFolders = nullptr;
  wxTextCtrl* m_editFrom = nullptr;
  wxTextCtrl* m_editTo = nullptr;
  wxTextCtrl* m_editSubject = nullptr;
  wxButton* m_btnFind = nullptr;
  wxButton* m_btnClear = nullptr;
  wxButton* m_btnStop = nullptr;
  wxCheckBox* m_chkAttachments = nullptr;
  wxCheckBox* m_chkReceivedBefore = nullptr;
  wxCheckBox* m_chkReceivedAfter = nullptr;
  wxDatePickerCtrl* m_dtReceivedAfter = nullptr;
  wxDatePickerCtrl* m_dtReceivedBefore = nullptr;
  // Column widths that keep every column inside the result list.
  void FitResultColumns();
  CDovraneSearchListCtrl* m_listResults = nullptr;
  wxImageList m_imgResults;
  wxImageList m_imgHeader;
  wxStaticText* m_stStatus = nullptr;
  CProgressCtrl* m_progress = nullptr;
  wxImageList m_imgTree;
  CMainFrame* m_pMainFrame = nullptr;

 protected:
  void OnCloseBox() override;

 private:
  struct SearchState;
  void OnInitDialog();
  void CreateControls();
  void OnTimer(wxTimerEvent& event);
  static int FolderSearchThreadProc(std::shared_ptr<SearchState> state);
  static int DeepSearchThreadProc(std::shared_ptr<SearchState> state);
  // The worker's first step on the UI thread: empties the list, takes the checked
  // folders and the criteria, disables the inputs. False when there is nothing to search.
  static bool BeginSearch(SearchState& state, bool deep);
  static void EndSearch(SearchState& state);
  static void QueueRow(SearchState& state, const SearchResultRow& row);
  static void FlushRows(SearchState& state, bool force);

  // The state of the running (or last) search; the worker keeps its own reference.
  std::shared_ptr<SearchState> m_state;
  wxTimer m_timer;
};
