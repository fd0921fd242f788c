#include "app/dialogs/search_msg_dlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/art/icons.h"
#include "app/controls/message_row.h"
#include "app/controls/xhtml_tree.h"
#include "app/main_frame.h"
#include "app/panes.h"
#include "app/pelliton_app.h"
#include "app/text.h"
#include "app/ui_thread.h"
#include "items/item_records.h"
#include "reader/item_summary.h"
#include "reader/pst_class.h"

namespace {

constexpr int kTickMs = 1000;
constexpr int kTickEnd = 1000;
// Result rows wait for the UI in batches: a few trips for thousands of rows.
constexpr size_t kBatchRows = 256;
constexpr auto kBatchAge = std::chrono::milliseconds(50);
const char* const kLostAndFound = "Lost & Found";

// Header pictures of the first three columns (importance, item type, attachment) and
// where they sit in the result list's image list, after the cell pictures.
constexpr int kHeaderImageOf[3] = {1, 0, 2};
constexpr int kFirstHeaderImage = art::kGridCellImageCount;

const struct {
  const char* title;
  int width;
} kResultColumns[kSearchColumnCount] = {
    {"", 24}, {"", 24}, {"", 24}, {"From", 300}, {"Subject", 300}, {"Date/Time", 100}, {"Folder", 250},
};

wxTreeItemId CopyItem(CXHtmlTree& dest, const CXHtmlTree& source, const wxTreeItemId& from, const wxTreeItemId& under) {
  const wxTreeItemId item = dest.InsertItem(source.GetItemText(from), source.GetItemImage(from),
                                            source.GetItemImage(from, wxTreeItemIcon_Selected), under);
  dest.SetItemBold(item, source.GetItemBold(from));
  if (const auto* data = dynamic_cast<const CFolderItemData*>(source.GetItemData(from)))
    dest.SetItemData(item, new CFolderItemData(*data));
  return item;
}

}  // namespace

// What a search's worker shares with its dialog. It outlives the dialog when it must.
struct CDovraneSearchMessageDlg::SearchState {
  CDovraneSearchMessageDlg* dialog = nullptr;  // UI thread only; null once the dialog is gone
  CMainFrame* frame = nullptr;
  std::shared_ptr<PstClass> reader;    // held until the search has ended
  std::atomic<bool> alive{true};       // until the worker's last step
  std::atomic<bool> abandoned{false};  // the dialog went away: the search ends
  // Taken on the UI thread as the search begins.
  SearchCriteria criteria;
  std::vector<std::pair<INT64, CString>> folders;  // checked folders: node index, label
  // Rows found and not yet shown.
  std::vector<SearchResultRow> pending;
  std::chrono::steady_clock::time_point pendingSince;
  bool shownAny = false;

  // Until the window's run is stopped or the dialog goes away.
  bool Running() const { return !abandoned && (!frame || frame->CurrentRun().Running()); }
};

// ---- result list ----

CDovraneSearchListCtrl::CDovraneSearchListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN) {
  Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this](wxListEvent& event) { OnRButtonDown(event.GetIndex()); });
}

void CDovraneSearchListCtrl::OnRButtonDown(long row) {
  if (row < 0 || row >= GetItemCount()) return;
  SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  SendMessage(m_hNotifyWnd, WM_SEARCH_LIST_RCLICKED, 0, 0);
}

// ---- dialog ----

CDovraneSearchMessageDlg::CDovraneSearchMessageDlg(CMainFrame* frame)
    : CDovraneDialog(frame, 336, "Search Messages"), m_timer(this, IDT_SEARCH_PROGRESS) {
  CreateControls();
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnFind(); }, IDC_MSG_FIND);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnClear(); }, IDC_MSG_CLEAR);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); }, IDC_MSG_STOP);
  Bind(wxEVT_TIMER, &CDovraneSearchMessageDlg::OnTimer, this, IDT_SEARCH_PROGRESS);
  m_pMainFrame = frame;
  OnInitDialog();
}

CDovraneSearchMessageDlg::~CDovraneSearchMessageDlg() {
  m_timer.Stop();
  // A worker still running ends at its next test and no longer touches the dialog.
  if (m_state) {
    m_state->dialog = nullptr;
    m_state->abandoned = true;
  }
}

void CDovraneSearchMessageDlg::CreateControls() {
  m_treeFolders = new CXHtmlTree(this, IDC_MSG_TREE, wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxBORDER_SUNKEN);
  m_treeFolders->SetMinSize(ConvertDialogToPixels(wxSize(140, 264)));
  auto* folders = new wxStaticBoxSizer(wxVERTICAL, this, "Select Folder");
  folders->Add(m_treeFolders, 1, wxEXPAND | wxALL, 4);

  m_editFrom = new wxTextCtrl(this, IDC_MSG_FROM);
  m_editTo = new wxTextCtrl(this, IDC_MSG_TO);
  m_editSubject = new wxTextCtrl(this, IDC_MSG_SUBJECT);
  m_btnFind = new wxButton(this, IDC_MSG_FIND, "Find");
  m_btnClear = new wxButton(this, IDC_MSG_CLEAR, "Clear");
  m_btnStop = new wxButton(this, IDC_MSG_STOP, "Stop");
  auto* fields = new wxFlexGridSizer(3, 3, 4, 6);
  fields->AddGrowableCol(1);
  const struct {
    const char* label;
    wxTextCtrl* edit;
    wxButton* button;
  } kRows[] = {{"From:", m_editFrom, m_btnFind}, {"To:", m_editTo, m_btnClear}, {"Subject:", m_editSubject, m_btnStop}};
  for (const auto& row : kRows) {
    fields->Add(new wxStaticText(this, wxID_ANY, row.label), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(row.edit, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    fields->Add(row.button, 0, wxALIGN_CENTER_VERTICAL);
  }

  m_chkReceivedBefore = new wxCheckBox(this, IDC_MSG_RECEIVED_BEFORE, "Received Before");
  m_dtReceivedBefore = new wxDatePickerCtrl(this, IDC_MSG_BEFORE_DATE, wxDefaultDateTime, wxDefaultPosition,
                                            wxDefaultSize, wxDP_DROPDOWN | wxDP_SHOWCENTURY);
  m_chkReceivedAfter = new wxCheckBox(this, IDC_MSG_RECEIVED_AFTER, "Received After");
  m_dtReceivedAfter = new wxDatePickerCtrl(this, IDC_MSG_AFTER_DATE, wxDefaultDateTime, wxDefaultPosition,
                                           wxDefaultSize, wxDP_DROPDOWN | wxDP_SHOWCENTURY);
  auto* time = new wxStaticBoxSizer(wxVERTICAL, this, "Select Time Filter");
  auto* dates = new wxFlexGridSizer(2, 2, 4, 10);
  dates->Add(m_chkReceivedBefore, 0, wxALIGN_CENTER_VERTICAL);
  dates->Add(m_dtReceivedBefore, 0, wxALIGN_CENTER_VERTICAL);
  dates->Add(m_chkReceivedAfter, 0, wxALIGN_CENTER_VERTICAL);
  dates->Add(m_dtReceivedAfter, 0, wxALIGN_CENTER_VERTICAL);
  time->Add(dates, 0, wxALL, 4);
  m_chkAttachments = new wxCheckBox(this, IDC_MSG_ATTACHMENTS, "Message has attachments");
  auto* filters = new wxBoxSizer(wxHORIZONTAL);
  filters->Add(time, 0);
  filters->Add(m_chkAttachments, 0, wxLEFT | wxTOP, 8);

  m_listResults = new CDovraneSearchListCtrl(this, IDC_MSG_RESULTS);
  m_listResults->SetMinSize(ConvertDialogToPixels(wxSize(352, 130)));
  m_stStatus = new wxStaticText(this, IDC_MSG_STATUS, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  m_progress = new CProgressCtrl(this, IDC_MSG_PROGRESS);
  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(m_stStatus, 1, wxALIGN_CENTER_VERTICAL);
  bottom->Add(m_progress, 1, wxALIGN_CENTER_VERTICAL);

  auto* search = new wxStaticBoxSizer(wxVERTICAL, this, "Select Search Filter");
  search->Add(fields, 0, wxEXPAND | wxALL, 4);
  search->Add(filters, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
  search->Add(m_listResults, 1, wxEXPAND | wxALL, 4);
  search->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);

  auto* all = new wxBoxSizer(wxHORIZONTAL);
  all->Add(folders, 0, wxEXPAND | wxALL, 6);
  all->Add(search, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 6);
  SetSizerAndFit(all);
  CentreOnParent();
}

void CDovraneSearchMessageDlg::OnInitDialog() {
  // The result list: cell pictures, then the three header pictures on 16-pixel cells.
  art::FillGridCellImages(m_imgResults);
  art::FillGridHeaderImages(m_imgHeader);
  for (int image : kHeaderImageOf) {
    wxImage picture = m_imgHeader.GetBitmap(image).ConvertToImage();
    picture.Resize(wxSize(16, 16), wxPoint(2, 1));
    m_imgResults.Add(wxBitmap(picture));
  }
  m_listResults->SetImageList(&m_imgResults, wxIMAGE_LIST_SMALL);
  for (int col = 0; col < kSearchColumnCount; ++col) {
    wxListItem column;
    column.SetText(kResultColumns[col].title);
    column.SetWidth(kResultColumns[col].width);
    column.SetAlign(wxLIST_FORMAT_LEFT);
    if (col < 3) column.SetImage(kFirstHeaderImage + col);
    m_listResults->InsertColumn(col, column);
  }
  m_listResults->m_hNotifyWnd = GetSafeHwnd();
  FitResultColumns();
  m_listResults->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    FitResultColumns();
  });

  // The tree is set up as the folder pane's.
  art::FillFolderImages(m_imgTree);
  m_treeFolders->SetImageList(&m_imgTree);
  m_treeFolders->Initialize(TRUE, TRUE);
  m_treeFolders->SetSmartCheckBox(TRUE);
  m_treeFolders->SetShowImages(TRUE);
  m_treeFolders->SetReadOnly(FALSE);

  m_progress->Hide();

  // The copy of the main window's tree, all check boxes clear.
  CXHtmlTree* source = m_pMainFrame ? m_pMainFrame->GetFolderTree() : nullptr;
  if (source && !source->IsEmpty()) {
    wxTreeItemIdValue cookie;
    const wxTreeItemId top = source->GetFirstChild(source->GetRootItem(), cookie);
    if (top.IsOk()) {
      const wxTreeItemId copy = CopyItem(*m_treeFolders, *source, top, wxTreeItemId());
      CopyFolderTree(*source, top, copy);
      m_treeFolders->Expand(copy, TVE_EXPAND);
    }
  }

  m_btnStop->Disable();
  // Label clicks in the copy come here and are ignored.
  m_treeFolders->m_hNotifyWnd = GetSafeHwnd();
  Layout();
}

void CDovraneSearchMessageDlg::CopyFolderTree(const CXHtmlTree& source, const wxTreeItemId& sourceItem,
                                              const wxTreeItemId& destItem) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = source.GetFirstChild(sourceItem, cookie); child.IsOk();
       child = source.GetNextChild(sourceItem, cookie)) {
    wxTreeItemId below = destItem;
    if (!source.GetItemText(child).empty()) {
      below = CopyItem(*m_treeFolders, source, child, destItem);
      m_treeFolders->Expand(destItem, TVE_EXPAND);
    }
    CopyFolderTree(source, child, below);
  }
}

void CDovraneSearchMessageDlg::FitResultColumns() {
  if (m_listResults->GetColumnCount() != kSearchColumnCount) return;
  // The date shown whole, then From, Subject and Folder share what is left in their
  // proportions, so that no column starts beyond the list's right edge.
  wxClientDC dc(m_listResults);
  dc.SetFont(m_listResults->GetFont());
  const int date = std::max(kResultColumns[5].width, dc.GetTextExtent("0000-00-00 T 00:00:00").x + 16);
  int fixed = date;
  for (int col = 0; col < 3; ++col) fixed += kResultColumns[col].width;
  const int shared = kResultColumns[3].width + kResultColumns[4].width + kResultColumns[6].width;
  const int room = std::max(3 * 60, m_listResults->GetClientSize().x - fixed);
  const int scaled = std::min(room, shared);
  m_listResults->SetColumnWidth(5, date);
  for (int col : {3, 4, 6}) m_listResults->SetColumnWidth(col, kResultColumns[col].width * scaled / shared);
}

bool CDovraneSearchMessageDlg::IsSearching() const { return m_state && m_state->alive; }

void CDovraneSearchMessageDlg::EnableControls(BOOL bInputs, BOOL bStop) {
  m_btnStop->Enable(bStop != 0);
  for (wxWindow* w : std::initializer_list<wxWindow*>{m_editFrom, m_editTo, m_editSubject, m_btnFind, m_btnClear,
                                                      m_treeFolders, m_chkAttachments, m_chkReceivedBefore,
                                                      m_chkReceivedAfter, m_dtReceivedAfter, m_dtReceivedBefore})
    w->Enable(bInputs != 0);
}

SearchCriteria CDovraneSearchMessageDlg::ReadCriteria() const {
  SearchCriteria criteria;
  criteria.SetTexts(FromWx(m_editFrom->GetValue()), FromWx(m_editTo->GetValue()), FromWx(m_editSubject->GetValue()));
  criteria.bAttachments = m_chkAttachments->GetValue();
  criteria.bReceivedBefore = m_chkReceivedBefore->GetValue();
  criteria.bReceivedAfter = m_chkReceivedAfter->GetValue();
  auto read = [](const wxDatePickerCtrl* picker) {
    const wxDateTime value = picker->GetValue();
    if (!value.IsValid()) return SearchDateTime();
    return SearchDateTime::FromFields(value.GetYear(), value.GetMonth() + 1, value.GetDay(), value.GetHour(),
                                      value.GetMinute(), value.GetSecond());
  };
  if (criteria.bReceivedBefore) criteria.dtBefore = read(m_dtReceivedBefore);
  if (criteria.bReceivedAfter) criteria.dtAfter = read(m_dtReceivedAfter);
  return criteria;
}

void CDovraneSearchMessageDlg::OnFind() {
  // Once Find has been taken, neither a second Find nor Close takes effect until the
  // worker has ended.
  if (IsSearching()) return;
  if (m_treeFolders->GetCheckedCount() == 0) return Inform("Please check folders in tree to search the items.");
  if (ReadCriteria().IsEmpty()) return Inform("Please enter search criteria to find messages.");
  m_progress->SetRange32(0, kTickEnd);
  m_progress->SetPos(0);
  m_progress->Show();
  Layout();
  m_timer.Start(kTickMs);

  auto state = std::make_shared<SearchState>();
  state->dialog = this;
  state->frame = m_pMainFrame;
  state->reader = m_pMainFrame ? m_pMainFrame->m_pReader : nullptr;
  // The run showing decides the mode, not settings a later dialog left behind.
  const bool deep = m_pMainFrame && m_pMainFrame->GetRunSettings().nRecoveryMode == RECOVERY_MODE_DEEP;
  if (m_state) m_state->dialog = nullptr;
  m_state = state;
  theApp.SetProcessRunning(1);
  if (m_pMainFrame) {
    // The frame keeps the reader while the worker reads it.
    m_pMainFrame->AddWorker();
  }
  std::thread(deep ? DeepSearchThreadProc : FolderSearchThreadProc, state).detach();
}

void CDovraneSearchMessageDlg::OnClear() {
  if (IsSearching()) return;
  m_editFrom->Clear();
  m_editTo->Clear();
  m_editSubject->Clear();
  m_chkAttachments->SetValue(false);
  m_chkReceivedBefore->SetValue(false);
  m_chkReceivedAfter->SetValue(false);
  m_listResults->DeleteAllItems();
  m_stStatus->SetLabel(wxEmptyString);
}

void CDovraneSearchMessageDlg::OnStop() {
  if (theApp.IsProcessRunning() == 0) return;
  const int answer = MessageBox(GetSafeHwnd(), CString("Are you sure to stop the search process?"),
                                plat::ApplicationCaption(), MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES) return;
  if (m_pMainFrame)
    m_pMainFrame->CurrentRun().Stop();
  else
    theApp.SetProcessRunning(0);
}

void CDovraneSearchMessageDlg::OnCloseBox() {
  // A stopped worker still finishing its item counts as running: the window's worker count
  // holds it until it has ended.
  if (m_pMainFrame ? m_pMainFrame->IsBusy() : IsSearching())
    return Inform("Please stop the running process to close the search dialog.");
  EndDialog(wxID_CANCEL);
}

void CDovraneSearchMessageDlg::OnTimer(wxTimerEvent& event) {
  const int pos = m_progress->GetPos();
  if (pos < kTickEnd) {
    m_progress->SetPos(pos + 1);
  } else if (pos == kTickEnd) {
    m_progress->SetRange32(0, kTickEnd);
    m_progress->SetPos(0);
  }
  event.Skip();
}

void CDovraneSearchMessageDlg::AddResultRow(const SearchResultRow& row) {
  wxListCtrl* list = m_listResults;
  const long index = list->InsertItem(list->GetItemCount(), wxEmptyString, row.importanceImage);
  list->SetItem(index, 1, wxEmptyString, row.typeImage);
  list->SetItem(index, 2, wxEmptyString, row.attachmentImage);
  list->SetItemData(index, static_cast<long>(row.data));
  list->SetItem(index, 3, ToWx(row.from));
  list->SetItem(index, 4, ToWx(row.subject));
  list->SetItem(index, 5, ToWx(row.dateTime));
  list->SetItem(index, 6, ToWx(row.folder));
}

// ---- the workers ----

bool CDovraneSearchMessageDlg::BeginSearch(SearchState& state, bool deep) {
  bool go = false;
  ui::RunOnUiThread([&] {
    CDovraneSearchMessageDlg* dialog = state.dialog;
    if (!dialog) return;
    dialog->m_listResults->DeleteAllItems();
    CXHtmlTree* tree = dialog->m_treeFolders;
    const wxTreeItemId first = tree->GetFirstCheckedItem();
    if (!first.IsOk()) return;
    if (deep) {
      // The Deep tree is the PST path with "Lost & Found" below it: searched when the
      // path is checked together with what follows it.
      wxTreeItemIdValue cookie;
      if (first != tree->GetFirstChild(tree->GetRootItem(), cookie) || !tree->GetNextCheckedItem(first).IsOk()) return;
    } else {
      for (wxTreeItemId item = first; item.IsOk(); item = tree->GetNextCheckedItem(item)) {
        const auto* data = dynamic_cast<const CFolderItemData*>(tree->GetItemData(item));
        if (!data || data->m_pDeepHits) continue;
        state.folders.emplace_back(data->m_nNodeIndex, FromWx(tree->GetItemText(item)));
      }
    }
    dialog->EnableControls(FALSE, TRUE);
    dialog->m_stStatus->SetLabel(wxEmptyString);
    state.criteria = dialog->ReadCriteria();
    go = true;
  });
  return go && state.reader;
}

void CDovraneSearchMessageDlg::QueueRow(SearchState& state, const SearchResultRow& row) {
  if (state.pending.empty()) state.pendingSince = std::chrono::steady_clock::now();
  state.pending.push_back(row);
  // The first match shows at once; later ones in batches.
  FlushRows(state, !state.shownAny);
}

void CDovraneSearchMessageDlg::FlushRows(SearchState& state, bool force) {
  if (state.pending.empty()) return;
  if (!force && state.pending.size() < kBatchRows && std::chrono::steady_clock::now() - state.pendingSince < kBatchAge)
    return;
  std::vector<SearchResultRow> rows;
  rows.swap(state.pending);
  state.shownAny = true;
  ui::RunOnUiThread([&] {
    CDovraneSearchMessageDlg* dialog = state.dialog;
    if (!dialog) return;
    for (const SearchResultRow& row : rows) dialog->AddResultRow(row);
  });
}

void CDovraneSearchMessageDlg::EndSearch(SearchState& state) {
  FlushRows(state, true);
  ui::RunOnUiThread([&] {
    CDovraneSearchMessageDlg* dialog = state.dialog;
    if (!dialog) return;
    dialog->EnableControls(TRUE, FALSE);
    dialog->m_timer.Stop();
    dialog->m_progress->Hide();
    CString status;
    status.Format("%s%d", "Total number of items found: ", dialog->m_listResults->GetItemCount());
    dialog->m_stStatus->SetLabel(ToWx(status));
    dialog->Layout();
  });
  theApp.SetProcessRunning(0);
  CMainFrame* frame = state.frame;
  state.alive = false;
  // The last touch of the frame: from here it may delete the reader or close.
  if (frame) frame->ReleaseWorker();
}

int CDovraneSearchMessageDlg::FolderSearchThreadProc(std::shared_ptr<SearchState> state) {
  if (BeginSearch(*state, false)) {
    PstClass* reader = state->reader.get();
    const std::vector<NodeRecord>& nodes = reader->Nodes();
    const INT64 count = static_cast<INT64>(nodes.size());
    for (const auto& folder : state->folders) {
      if (!state->Running()) break;
      if (folder.first < 0 || folder.first >= count) continue;
      std::unordered_set<INT64> chain;  // a damaged sibling chain must not loop
      for (INT64 cursor = nodes[folder.first].FirstChild();
           cursor >= 0 && cursor < count && chain.insert(cursor).second && state->Running();
           cursor = nodes[cursor].NextSibling()) {
        FlushRows(*state, false);
        const UINT64 nid = nodes[cursor].nid;
        const ItemSummary summary = *reader->GetItemSummary(nid);
        if (!IsListedNode(*reader, nid, summary) || !IsReadableSummary(summary)) continue;
        const OwnedItem item(reader->LoadItemWithEntryId(nid), ItemDeleter{reader});
        if (!item) continue;
        const SearchDateTime date = ItemReceivedDate(*item);
        if (MatchesSearch(state->criteria, summary, date))
          QueueRow(*state, MakeSearchResultRow(summary, folder.second, cursor));
      }
    }
  }
  EndSearch(*state);
  return 1;
}

int CDovraneSearchMessageDlg::DeepSearchThreadProc(std::shared_ptr<SearchState> state) {
  if (BeginSearch(*state, true)) {
    PstClass* reader = state->reader.get();
    const DeepHitList& hits = reader->DeepHits();
    const CString folder(kLostAndFound);
    for (size_t k = 0; k < hits.size() && state->Running(); ++k) {
      FlushRows(*state, false);
      const ItemSummary* read = ListedDeepHitSummary(*reader, k);
      if (!read) continue;
      const ItemSummary summary = *read;
      const OwnedItem item(reader->LoadItemAtOffset(hits[k].ib, hits[k].cb), ItemDeleter{reader});
      if (!item) continue;
      const SearchDateTime date = ItemReceivedDate(*item);
      if (MatchesSearch(state->criteria, summary, date))
        QueueRow(*state, MakeSearchResultRow(summary, folder, static_cast<INT64>(k)));
    }
  }
  EndSearch(*state);
  return 1;
}
