// The message search from the window: the Search command opens the dialog on the tree of
// a real recovery; searches of checked folders are compared with what pst-probe lists for
// them, the Deep search with the Deep list; Stop, Close and a dialog that goes away while
// its worker runs.
#include <gtest/gtest.h>

#include <wx/dcclient.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datectrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "app/dialogs/search_msg_dlg.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/text.h"
#include "reader/item_summary.h"
#include "reader/probe_run.h"
#include "reader/pst_class.h"
#include "support/test_paths.h"
#include "tests/app/gui_support.h"
#include "tests/app/window_fixture.h"

namespace {

const char* const kStopQuestion = "Are you sure to stop the search process?";
const char* const kCloseRefused = "Please stop the running process to close the search dialog.";

std::string Enron() { return testpaths::SharedPstDir() + "/pst-extractor__enron.pst"; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(plat::AsciiToUpper(static_cast<unsigned char>(c)));
  return s;
}

// One message line of pst-probe list, with the label of its folder.
struct ProbeRow {
  std::string nid, messageClass, sender, subject, date, attachment, folder;
  std::string Line() const {
    return nid + "\t" + sender + "\t" + subject + "\t" + date + "\t" + attachment + "\t" + folder;
  }
};

// The rows of pst-probe list, each with the last name of its folder's path.
std::vector<ProbeRow> ProbeRows(const std::string& out) {
  std::vector<ProbeRow> rows;
  std::istringstream in(out);
  std::string line, folder;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      folder = line.size() > 2 ? line.substr(2) : std::string();
      folder = folder.substr(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
      continue;
    }
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    cells.resize(6);
    rows.push_back({cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], folder});
  }
  return rows;
}

using guitest::Cell;

int ColumnImage(wxListCtrl* list, long row, int col) {
  wxListItem item;
  item.SetId(row);
  item.SetColumn(col);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  return item.GetImage();
}

class MessageSearch : public guitest::MainWindowTest {
 protected:
  // The Search command; drive works the dialog while it runs modally.
  void WithDialog(const std::function<void(CDovraneSearchMessageDlg&)>& drive) {
    bool ran = false;
    shell.onModal = [&](wxDialog& d) {
      auto* dialog = dynamic_cast<CDovraneSearchMessageDlg*>(&d);
      if (!dialog) return int(wxID_CANCEL);
      ran = true;
      drive(*dialog);
      EXPECT_FALSE(dialog->IsSearching()) << "the test left a search running";
      return int(wxID_CANCEL);
    };
    frame->OnCommand(ID_SEARCH_MESSAGES);
    EXPECT_TRUE(ran);
  }

  static void Find(CDovraneSearchMessageDlg& dialog) {
    dialog.OnFind();
    ASSERT_TRUE(dialog.IsSearching());
    ASSERT_TRUE(guitest::PumpUntil([&] { return !dialog.IsSearching(); }, 30000));
  }

  static std::vector<std::string> CheckedLabels(CXHtmlTree* tree) {
    std::vector<std::string> labels;
    for (wxTreeItemId i = tree->GetFirstCheckedItem(); i.IsOk(); i = tree->GetNextCheckedItem(i))
      labels.push_back(std::string(tree->GetItemText(i).utf8_str()));
    return labels;
  }
  static bool Holds(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  }

  static wxTreeItemId Item(CXHtmlTree* tree, const wxString& label) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId i = tree->GetFirstChild(tree->GetRootItem(), cookie); i.IsOk(); i = tree->GetNextItemInTree(i))
      if (tree->GetItemText(i) == label) return i;
    return wxTreeItemId();
  }

  // The result rows as ProbeRow lines (the NID, or "@offset" of the Deep hit).
  std::string Rows(CDovraneSearchMessageDlg& dialog, bool deep = false) {
    std::string out;
    wxListCtrl* list = dialog.m_listResults;
    for (long row = 0; row < list->GetItemCount(); ++row) {
      const long data = list->GetItemData(row);
      char id[40];
      if (deep)
        std::snprintf(id, sizeof id, "@%llX",
                      static_cast<unsigned long long>(frame->m_pReader->DeepHits().at(data).ib));
      else
        std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(frame->m_pReader->Nodes().at(data).nid));
      const ProbeRow r{id,
                       "",
                       Cell(list->GetItemText(row, 3)),
                       Cell(list->GetItemText(row, 4)),
                       Cell(list->GetItemText(row, 5)),
                       ColumnImage(list, row, 2) == kImageAttachment ? "Yes" : "",
                       Cell(list->GetItemText(row, 6))};
      out += r.Line() + "\n";
    }
    return out;
  }
};

TEST_F(MessageSearch, TheDialogShowsACopyOfTheFolderTreeWithNothingChecked) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  CXHtmlTree* main = frame->GetFolderTree();
  frame->HandleMessage(WM_SELECT_OUTPUT_TAB, 1, 0);
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Search Messages");
    CXHtmlTree* copy = dialog.m_treeFolders;
    wxTreeItemIdValue a, b;
    wxTreeItemId from = main->GetFirstChild(main->GetRootItem(), a), to = copy->GetFirstChild(copy->GetRootItem(), b);
    int items = 0;
    for (; from.IsOk() && to.IsOk(); from = main->GetNextItemInTree(from), to = copy->GetNextItemInTree(to), ++items) {
      SCOPED_TRACE(std::string(main->GetItemText(from).utf8_str()));
      EXPECT_EQ(copy->GetItemText(to), main->GetItemText(from));
      EXPECT_EQ(copy->GetItemBold(to), main->GetItemBold(from));
      EXPECT_EQ(copy->GetItemImage(to), main->GetItemImage(from));
      EXPECT_FALSE(copy->GetCheck(to));
      EXPECT_EQ(copy->IsExpanded(to), copy->ItemHasChildren(to));
      const auto* source = dynamic_cast<const CFolderItemData*>(main->GetItemData(from));
      const auto* data = dynamic_cast<const CFolderItemData*>(copy->GetItemData(to));
      ASSERT_EQ(source != nullptr, data != nullptr);
      EXPECT_EQ(data ? data->m_nNodeIndex : -2, source ? source->m_nNodeIndex : -2);
    }
    EXPECT_FALSE(from.IsOk());
    EXPECT_FALSE(to.IsOk());
    EXPECT_EQ(items, 11);
    EXPECT_FALSE(dialog.m_btnStop->IsEnabled());
    EXPECT_TRUE(dialog.m_btnFind->IsEnabled());
    EXPECT_FALSE(dialog.m_progress->IsShown());
    EXPECT_EQ(dialog.m_listResults->GetColumnCount(), kSearchColumnCount);
    EXPECT_EQ(dialog.m_listResults->GetItemCount(), 0);
    // Checking a folder checks its subfolders; the main tree stays as it was.
    const wxTreeItemId mlokay = Item(copy, "MLOKAY (Non-Privileged)");
    copy->SetCheck(mlokay, TRUE);
    EXPECT_TRUE(copy->GetCheck(Item(copy, "Personal")));
    // lokay-m holds MLOKAY alone, so it counts as checked too.
    EXPECT_EQ(copy->GetCheckedCount(), 6);
    EXPECT_TRUE(copy->GetCheck(Item(copy, "lokay-m")));
    EXPECT_FALSE(copy->GetCheck(Item(copy, "Top of Personal Folders")));
    EXPECT_EQ(main->GetCheckedCount(), 0);
  });
  // The log tab was brought up for the search.
  EXPECT_EQ(frame->GetOutputTabs()->GetSelection(), 0);
}

TEST_F(MessageSearch, CheckedFoldersAreSearchedAsTheProbeListsThem) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  const RunResult list = RunProbe("list '" + Enron() + "'");
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<ProbeRow> probe = ProbeRows(list.out);
  PstClass* reader = frame->m_pReader.get();
  auto displayTo = [&](const ProbeRow& r) {
    return Upper(reader->GetItemSummary(std::stoull(r.nid, nullptr, 16))->m_strDisplayTo.ToUtf8());
  };
  const struct {
    const char* name;
    std::vector<const char*> checked;
    const char* from;
    const char* to;
    const char* subject;
    bool attachments;
    std::function<bool(const ProbeRow&)> keep;
  } kCases[] = {
      {"lower-case sender text",
       {"MLOKAY (Non-Privileged)"},
       "enron.com",
       "",
       "",
       false,
       [](const ProbeRow& r) { return Upper(r.sender).find("ENRON.COM") != std::string::npos; }},
      {"attachments only, every folder",
       {"Top of Personal Folders"},
       "",
       "",
       "",
       true,
       [](const ProbeRow& r) { return r.attachment == "Yes"; }},
      {"subject and attachments in two folders",
       {"TW-Commercial Group", "Personal"},
       "",
       "",
       "tw",
       true,
       [](const ProbeRow& r) { return r.attachment == "Yes" && Upper(r.subject).find("TW") != std::string::npos; }},
      {"nothing matches",
       {"Top of Personal Folders"},
       "no such sender anywhere",
       "",
       "",
       false,
       [](const ProbeRow&) { return false; }},
      {"recipients",
       {"Personal", "Systems"},
       "",
       "lokay",
       "",
       false,
       [&](const ProbeRow& r) { return displayTo(r).find("LOKAY") != std::string::npos; }},
  };
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    CXHtmlTree* tree = dialog.m_treeFolders;
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      dialog.OnClear();
      for (wxTreeItemId i = tree->GetFirstCheckedItem(); i.IsOk(); i = tree->GetFirstCheckedItem())
        tree->SetCheck(i, FALSE);
      for (const char* label : c.checked) {
        const wxTreeItemId item = Item(tree, label);
        ASSERT_TRUE(item.IsOk()) << label;
        tree->SetCheck(item, TRUE);
      }
      const std::vector<std::string> labels = CheckedLabels(tree);
      dialog.m_editFrom->SetValue(c.from);
      dialog.m_editTo->SetValue(c.to);
      dialog.m_editSubject->SetValue(c.subject);
      dialog.m_chkAttachments->SetValue(c.attachments);
      Find(dialog);

      std::string expected;
      size_t count = 0;
      for (const ProbeRow& r : probe)
        if (Holds(labels, r.folder) && c.keep(r)) {
          expected += r.Line() + "\n";
          ++count;
        }
      EXPECT_EQ(Rows(dialog), expected);
      EXPECT_EQ(count > 0, std::string(c.name) != "nothing matches");
      // Every message of the sample is an "IPM.Note": the type picture of that class.
      for (long row = 0; row < dialog.m_listResults->GetItemCount(); ++row) {
        EXPECT_EQ(ColumnImage(dialog.m_listResults, row, 1), 38);
        const int importance = ColumnImage(dialog.m_listResults, row, 0);
        EXPECT_TRUE(importance == kImageHighImportance || importance == kImageNormalImportance || importance == -1)
            << importance;
      }
      EXPECT_EQ(dialog.m_stStatus->GetLabel(), "Total number of items found: " + std::to_string(count));
      EXPECT_EQ(theApp.IsProcessRunning(), 0);
      EXPECT_FALSE(frame->IsWorkerRunning());
      EXPECT_FALSE(dialog.m_btnStop->IsEnabled());
      EXPECT_TRUE(dialog.m_btnFind->IsEnabled());
      EXPECT_TRUE(dialog.m_treeFolders->IsEnabled());
      EXPECT_FALSE(dialog.m_progress->IsShown());
    }
    // A right click selects the row it hits; one beside the rows does nothing.
    wxListCtrl* list = dialog.m_listResults;
    ASSERT_GT(list->GetItemCount(), 1);
    dialog.m_listResults->OnRButtonDown(1);
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
    dialog.m_listResults->OnRButtonDown(list->GetItemCount());
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    // Clear keeps the tree's checks and the dates, and empties the rest.
    const int checked = tree->GetCheckedCount();
    dialog.OnClear();
    EXPECT_EQ(tree->GetCheckedCount(), checked);
    EXPECT_TRUE(dialog.m_editTo->GetValue().empty());
    EXPECT_FALSE(dialog.m_chkAttachments->GetValue());
    EXPECT_EQ(dialog.m_listResults->GetItemCount(), 0);
    EXPECT_TRUE(dialog.m_stStatus->GetLabel().empty());
  });
  EXPECT_TRUE(boxes.Texts().empty());
}

TEST_F(MessageSearch, ReceivedDatesBoundTheSearchStrictly) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  const RunResult list = RunProbe("list '" + Enron() + "'");
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<ProbeRow> probe = ProbeRows(list.out);
  // Dates as the pickers hold them: the day at midnight, local time as the list shows it.
  const struct {
    const char* name;
    bool before, after;
    wxDateTime beforeDate, afterDate;
    const char *lowest, *highest;  // bounds of the expected date texts, exclusive
  } kCases[] = {
      {"a two-day range", true, true, wxDateTime(27, wxDateTime::Oct, 2001), wxDateTime(25, wxDateTime::Oct, 2001),
       "2001-10-25 T 00:00:00", "2001-10-27 T 00:00:00"},
      {"before only", true, false, wxDateTime(1, wxDateTime::Oct, 2001), wxDateTime(1, wxDateTime::Jan, 2000), "",
       "2001-10-01 T 00:00:00"},
      {"after only", false, true, wxDateTime(1, wxDateTime::Jan, 2000), wxDateTime(29, wxDateTime::Oct, 2001),
       "2001-10-29 T 00:00:00", "~"},
  };
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.m_treeFolders->SetCheck(Item(dialog.m_treeFolders, "MLOKAY (Non-Privileged)"), TRUE);
    const std::vector<std::string> labels = CheckedLabels(dialog.m_treeFolders);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      dialog.m_chkReceivedBefore->SetValue(c.before);
      dialog.m_chkReceivedAfter->SetValue(c.after);
      dialog.m_dtReceivedBefore->SetValue(c.beforeDate);
      dialog.m_dtReceivedAfter->SetValue(c.afterDate);
      Find(dialog);
      std::string expected;
      for (const ProbeRow& r : probe)
        if (Holds(labels, r.folder) && r.date > c.lowest && r.date < c.highest) expected += r.Line() + "\n";
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(Rows(dialog), expected);
    }
  });
}

TEST_F(MessageSearch, RefusalsLeaveEverythingAsItWas) {
  // No tree yet: the command refuses before any dialog.
  frame->OnCommand(ID_SEARCH_MESSAGES);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please select PST file to recover data."});
  EXPECT_TRUE(shell.dialogs.empty());

  Recover(Enron(), RECOVERY_MODE_STANDARD);
  theApp.SetProcessRunning(1);
  frame->OnCommand(ID_SEARCH_MESSAGES);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please stop the running process to continue the process."});
  theApp.SetProcessRunning(0);
  boxes.Clear();

  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.m_editSubject->SetValue("tw");
    dialog.OnFind();
    dialog.m_editSubject->Clear();
    dialog.m_treeFolders->SetCheck(Item(dialog.m_treeFolders, "Personal"), TRUE);
    dialog.OnFind();
    EXPECT_FALSE(dialog.IsSearching());
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
    EXPECT_FALSE(dialog.m_progress->IsShown());
    // Stop without a search asks nothing.
    dialog.OnStop();
    const auto all = boxes.Boxes();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].request.text.ToUtf8(), "Please check folders in tree to search the items.");
    EXPECT_EQ(all[1].request.text.ToUtf8(), "Please enter search criteria to find messages.");
    for (const auto& box : all) {
      EXPECT_EQ(box.request.type, UINT(MB_OK | MB_ICONINFORMATION));
      EXPECT_EQ(box.request.caption, plat::ApplicationCaption());
    }
    // Close when idle ends the dialog.
    dialog.Close();
    EXPECT_TRUE(dialog.HasEnded());
  });
}

TEST_F(MessageSearch, StopKeepsTheRowsFoundSoFar) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.m_treeFolders->SetCheck(Item(dialog.m_treeFolders, "Top of Personal Folders"), TRUE);
    dialog.m_editFrom->SetValue("<");
    // The whole search first, without a stop.
    Find(dialog);
    const int all = dialog.m_listResults->GetItemCount();
    ASSERT_GT(all, 10);

    // At the first row: No goes on, then Yes stops.
    for (int answer : {IDNO, IDYES}) {
      SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
      boxes.Clear();
      bool asked = false;
      auto onRow = [&](wxListEvent& event) {
        event.Skip();
        if (asked) return;
        asked = true;
        EXPECT_TRUE(dialog.m_btnStop->IsEnabled());
        EXPECT_FALSE(dialog.m_btnFind->IsEnabled());
        boxes.Answer(answer);
        dialog.OnStop();
      };
      dialog.m_listResults->Bind(wxEVT_LIST_INSERT_ITEM, onRow);
      Find(dialog);
      dialog.m_listResults->Unbind(wxEVT_LIST_INSERT_ITEM, onRow);
      ASSERT_TRUE(asked);
      const auto asks = boxes.Boxes();
      ASSERT_EQ(asks.size(), 1u);
      EXPECT_EQ(asks[0].request.text.ToUtf8(), kStopQuestion);
      EXPECT_EQ(asks[0].request.type, UINT(MB_YESNO | MB_ICONQUESTION));
      const int rows = dialog.m_listResults->GetItemCount();
      EXPECT_EQ(rows, answer == IDYES ? 1 : all);
      EXPECT_EQ(dialog.m_stStatus->GetLabel(), "Total number of items found: " + std::to_string(rows));
      EXPECT_EQ(theApp.IsProcessRunning(), 0);
      EXPECT_TRUE(dialog.m_btnFind->IsEnabled());
      EXPECT_FALSE(dialog.m_btnStop->IsEnabled());
    }
  });
}

TEST_F(MessageSearch, NeitherTheDialogNorTheWindowClosesWhileASearchRuns) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.m_treeFolders->SetCheck(Item(dialog.m_treeFolders, "Top of Personal Folders"), TRUE);
    dialog.m_editFrom->SetValue("<");
    // Right after Find, before the worker has run a step, and at its first row.
    dialog.OnFind();
    dialog.Close();
    dialog.OnFind();
    EXPECT_FALSE(dialog.HasEnded());
    bool once = false;
    auto onRow = [&](wxListEvent& event) {
      event.Skip();
      if (once) return;
      once = true;
      dialog.Close();
      EXPECT_FALSE(dialog.HasEnded());
      EXPECT_FALSE(frame->Close());
      // Stopped but not yet ended (the worker waits for this handler): still no closing.
      theApp.SetProcessRunning(0);
      dialog.Close();
      EXPECT_FALSE(dialog.HasEnded());
      EXPECT_FALSE(frame->Close());
    };
    dialog.m_listResults->Bind(wxEVT_LIST_INSERT_ITEM, onRow);
    ASSERT_TRUE(guitest::PumpUntil([&] { return !dialog.IsSearching(); }, 30000));
    dialog.m_listResults->Unbind(wxEVT_LIST_INSERT_ITEM, onRow);
    EXPECT_TRUE(once);
    EXPECT_EQ(boxes.Texts(),
              (std::vector<std::string>{kCloseRefused, kCloseRefused,
                                        "Please stop the running process to close the application.", kCloseRefused,
                                        "Please stop the running process to close the application."}));
    EXPECT_TRUE(shell.exits.empty());
    dialog.Close();
    EXPECT_TRUE(dialog.HasEnded());
  });
}

TEST_F(MessageSearch, ADialogThatGoesAwayDuringASearchIsNotTouchedAgain) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  for (int at : {0, 1}) {  // before the worker's first step, and at its first row
    SCOPED_TRACE(at);
    auto* dialog = new CDovraneSearchMessageDlg(frame);
    dialog->m_treeFolders->SetCheck(Item(dialog->m_treeFolders, "Top of Personal Folders"), TRUE);
    dialog->m_chkAttachments->SetValue(true);
    bool gone = false;
    if (at == 1)
      dialog->m_listResults->Bind(wxEVT_LIST_INSERT_ITEM, [&](wxListEvent& event) {
        event.Skip();
        if (!gone) {
          gone = true;
          dialog->Destroy();  // gone at the next idle time, while the worker goes on
        }
      });
    dialog->OnFind();
    ASSERT_TRUE(frame->IsWorkerRunning());
    if (at == 0) {
      delete dialog;
      gone = true;
    }
    // The worker ends soon after: its dialog is gone.
    ASSERT_TRUE(WaitIdle(5000));
    EXPECT_TRUE(gone);
    EXPECT_EQ(theApp.IsProcessRunning(), 0);
  }
  // The reader is still the frame's and searches again.
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.m_treeFolders->SetCheck(Item(dialog.m_treeFolders, "Personal"), TRUE);
    dialog.m_chkAttachments->SetValue(true);
    Find(dialog);
    EXPECT_GT(dialog.m_listResults->GetItemCount(), 0);
  });
}

TEST_F(MessageSearch, DeepSearchTestsEveryListedHit) {
  Recover(Enron(), RECOVERY_MODE_DEEP);
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  ASSERT_GT(grid->GetRowCount(), 0);
  const struct {
    const char* name;
    const char* from;
    const char* subject;
    std::function<bool(const MessageRow&)> keep;
  } kCases[] = {
      {"sender", "Enron.COM", "",
       [](const MessageRow& r) { return Upper(r.cells[kColFrom].ToUtf8()).find("ENRON.COM") != std::string::npos; }},
      {"subject", "", "capacity",
       [](const MessageRow& r) { return Upper(r.cells[kColSubject].ToUtf8()).find("CAPACITY") != std::string::npos; }},
  };
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    CXHtmlTree* tree = dialog.m_treeFolders;
    // Only "Lost & Found" is checked; the smart check boxes check the path above it.
    wxTreeItemIdValue cookie;
    const wxTreeItemId top = tree->GetFirstChild(tree->GetRootItem(), cookie);
    const wxTreeItemId lost = tree->GetFirstChild(top, cookie);
    ASSERT_TRUE(lost.IsOk());
    EXPECT_EQ(tree->GetItemText(lost), "Lost & Found[" + std::to_string(grid->GetRowCount()) + "]");
    tree->SetCheck(lost, TRUE);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      dialog.OnClear();
      dialog.m_editFrom->SetValue(c.from);
      dialog.m_editSubject->SetValue(c.subject);
      Find(dialog);
      std::string expected;
      for (int id = 0; id < grid->GetRowCount(); ++id) {
        const MessageRow* r = grid->GetRowById(id);
        if (!c.keep(*r)) continue;
        char offset[40];
        std::snprintf(offset, sizeof offset, "@%llX",
                      static_cast<unsigned long long>(frame->m_pReader->DeepHits().at(r->data).ib));
        const ProbeRow row{offset,
                           "",
                           Cell(ToWx(r->cells[kColFrom])),
                           Cell(ToWx(r->cells[kColSubject])),
                           Cell(ToWx(r->cells[kColDateTime])),
                           r->cells[kColAttachment].IsEmpty() ? "" : "Yes",
                           "Lost & Found"};
        expected += row.Line() + "\n";
      }
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(Rows(dialog, true), expected);
      EXPECT_EQ(theApp.IsProcessRunning(), 0);
    }
  });
}

TEST_F(MessageSearch, ChildrenOfAnUnlabelledItemStayUnderItsParentInTheCopy) {
  auto* dialog = new CDovraneSearchMessageDlg(frame);
  auto* source = new CXHtmlTree(dialog, wxID_ANY);
  source->Initialize(TRUE, FALSE);
  const wxTreeItemId a = source->InsertItem("A");
  const wxTreeItemId b = source->InsertItem("B");
  const wxTreeItemId blank = source->InsertItem("", -1, -1, a);
  source->InsertItem("C", -1, -1, blank);
  source->InsertItem("D", -1, -1, a);
  source->InsertItem("E", -1, -1, b);
  CXHtmlTree* copy = dialog->m_treeFolders;
  const wxTreeItemId copyA = copy->InsertItem("A");
  copy->InsertItem("B");
  dialog->CopyFolderTree(*source, a, copyA);
  std::string shown;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId i = copy->GetFirstChild(copy->GetRootItem(), cookie); i.IsOk(); i = copy->GetNextItemInTree(i))
    shown += std::string(copy->GetItemText(copy->GetItemParent(i)).utf8_str()) + ">" +
             std::string(copy->GetItemText(i).utf8_str()) + " ";
  EXPECT_EQ(shown, ">A A>C A>D >B ");
  dialog->Destroy();
}

// Not a check: writes a picture of the screen with the dialog after a search when
// PELLITON_SCREENSHOT names the file.
// Every column of the results starts and ends inside the list, the date whole.
TEST_F(MessageSearch, ResultColumnsStayInsideTheList) {
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.Show();
    guitest::Pump(200);
    for (int width : {0, 300}) {
      SCOPED_TRACE(width);
      if (width) dialog.SetSize(dialog.GetSize() + wxSize(width, 0));
      guitest::Pump(200);
      wxListCtrl* list = dialog.m_listResults;
      int right = 0;
      for (int col = 0; col < list->GetColumnCount(); ++col) right += list->GetColumnWidth(col);
      EXPECT_LE(right, list->GetClientSize().x) << "the last column ends beyond the list";
      wxClientDC dc(list);
      dc.SetFont(list->GetFont());
      EXPECT_GT(list->GetColumnWidth(5), dc.GetTextExtent("2001-10-30 T 06:16:48").x) << "the date is cut";
      EXPECT_GE(list->GetColumnWidth(6), 60) << "the folder column has room";
    }
    dialog.Hide();
  });
}

TEST_F(MessageSearch, Screenshot) {
  const char* out = std::getenv("PELLITON_SCREENSHOT");
  if (!out) GTEST_SKIP() << "PELLITON_SCREENSHOT not set";
  Recover(Enron(), RECOVERY_MODE_STANDARD);
  WithDialog([&](CDovraneSearchMessageDlg& dialog) {
    dialog.Show();
    dialog.m_treeFolders->SetCheck(Item(dialog.m_treeFolders, "MLOKAY (Non-Privileged)"), TRUE);
    dialog.m_editFrom->SetValue("enron");
    dialog.m_chkReceivedAfter->SetValue(true);
    dialog.m_dtReceivedAfter->SetValue(wxDateTime(1, wxDateTime::Oct, 2001));
    Find(dialog);
    guitest::Pump(800);
    ASSERT_EQ(guitest::SaveScreen(out), "");
    dialog.Hide();
  });
}

}  // namespace
