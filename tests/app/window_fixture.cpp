#include "tests/app/window_fixture.h"

#include <wx/choice.h>

#include <cstdio>
#include <sstream>

#include "app/controls/message_row.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/text.h"
#include "reader/pst_class.h"

namespace guitest {

std::string Cell(const wxString& text) {
  std::string s(text.utf8_str());
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

std::string ProbeListWithoutClass(const std::string& out) {
  std::istringstream in(out);
  std::string line, result;
  while (std::getline(in, line)) {
    if (line.rfind("# ", 0) == 0 || line == "#") {
      result += line + "\n";
      continue;
    }
    const size_t first = line.find('\t');
    const size_t second = line.find('\t', first + 1);
    result += line.substr(0, first) + line.substr(second) + "\n";
  }
  return result;
}

std::string MainWindowTest::GridRowsText(bool deep) const {
  std::string out;
  CDovraneGridCtrl* grid = frame->GetMessageGrid();
  const PstClass* reader = frame->m_pReader.get();
  if (!reader) return out;
  for (int id = 0; id < grid->GetRowCount(); ++id) {
    const MessageRow* row = grid->GetRowById(id);
    char key[32];
    if (deep)
      std::snprintf(key, sizeof key, "@%llX", static_cast<unsigned long long>(reader->DeepHits()[row->data].ib));
    else
      std::snprintf(key, sizeof key, "%llX", static_cast<unsigned long long>(reader->Nodes()[row->data].nid));
    out += std::string(key) + "\t" + Cell(ToWx(row->cells[kColFrom])) + "\t" + Cell(ToWx(row->cells[kColSubject])) +
           "\t" + Cell(ToWx(row->cells[kColDateTime])) + "\t" + row->cells[kColAttachment].ToUtf8() + "\t" +
           (grid->IsShownRowDamaged(grid->GetShownRowOfId(id)) ? "damaged" : "") + "\n";
  }
  return out;
}

void MainWindowTest::SetUp() {
  theApp.m_strTempPath.Empty();
  theApp.SetProcessRunning(0);
  ASSERT_TRUE(theApp.InitInstance());
  frame = GetMainFrame();
  ASSERT_NE(frame, nullptr);
  Pump(50);
  boxes.Clear();
}

void MainWindowTest::TearDown() {
  theApp.SetProcessRunning(0);
  if (frame) {
    EXPECT_TRUE(WaitIdle(20000)) << "a worker outlived the test";
    frame->Destroy();
  }
  Pump(20);
}

void MainWindowTest::Open(const std::string& path, RunChoice choice) {
  shell.onModal = [this, path, choice](wxDialog& d) {
    auto* dialog = dynamic_cast<CDovraneFileSettingDlg*>(&d);
    if (!dialog) return int(wxID_CANCEL);
    shell.pathQueue.push_back(CString(path));
    dialog->OnBrowsePstFile();
    dialog->m_cmbRecoveryMode->SetSelection(choice.mode - 1);
    if (choice.typeIndex >= 0) dialog->m_cmbPstType->SetSelection(choice.typeIndex);
    if (choice.encryptionIndex >= 0) dialog->m_cmbEncryption->SetSelection(choice.encryptionIndex);
    dialog->OnClickedOk();
    return dialog->GetReturnCode();
  };
  frame->OnCommand(ID_RECOVERY_OPEN);
}

void MainWindowTest::OpenAndWait(const std::string& path, RunChoice choice, int ms) {
  Open(path, choice);
  ASSERT_TRUE(WaitIdle(ms));
}

void MainWindowTest::Recover(const std::string& path, int mode) {
  OpenAndWait(path, {mode, -1, -1});
  if (HasFatalFailure()) return;
  ASSERT_FALSE(frame->GetFolderTree()->IsEmpty());
  boxes.Clear();
}

bool MainWindowTest::WaitIdle(int ms) {
  return PumpUntil([&] { return !frame->IsWorkerRunning(); }, ms);
}

void MainWindowTest::ClickFolder(const std::string& label) {
  CXHtmlTree* tree = frame->GetFolderTree();
  wxTreeItemId found;
  for (const wxTreeItemId& i : TreeItems())
    if (!found.IsOk() && std::string(tree->GetItemText(i).utf8_str()) == label) found = i;
  ASSERT_TRUE(found.IsOk()) << label;
  frame->HandleMessage(WM_TREE_FOLDER_CLICKED, TVHT_ONITEMLABEL, reinterpret_cast<LPARAM>(found.GetID()));
  ASSERT_TRUE(WaitIdle());
}

void MainWindowTest::ClickRow(int id) {
  ASSERT_GE(id, 0);
  ASSERT_EQ(frame->HandleMessage(WM_GRID_ROW_CLICKED, static_cast<WPARAM>(id), 0), 1);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(theApp.IsProcessRunning(), 0);
}

std::string MainWindowTest::LastBox() {
  const auto texts = boxes.Texts();
  return texts.empty() ? std::string() : texts.back();
}

std::vector<std::string> MainWindowTest::LogLines() const {
  std::vector<std::string> lines;
  for (long i = 0; i < frame->GetLogList()->GetItemCount(); ++i)
    lines.push_back(std::string(frame->GetLogList()->GetLine(i).utf8_str()));
  return lines;
}

std::vector<wxTreeItemId> MainWindowTest::TreeItems() const {
  std::vector<wxTreeItemId> items;
  CXHtmlTree* tree = frame->GetFolderTree();
  if (tree->IsEmpty()) return items;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId i = tree->GetFirstChild(tree->GetRootItem(), cookie); i.IsOk(); i = tree->GetNextItemInTree(i))
    items.push_back(i);
  return items;
}

void SmallScreenWindowTest::SetUp() {
  MainWindowTest::SetUp();
  if (HasFatalFailure()) return;
  frame->SetSize(0, 0, 1366, 768);
  frame->Raise();
  Pump(300);
}

}  // namespace guitest
