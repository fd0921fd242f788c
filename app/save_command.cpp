// The Save command: the checked folders collected from the tree, and the worker that
// saves them with the progress bar, the log and Stop.
#include <memory>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "recovery/save_folders.h"
#include "app/shell.h"
#include "app/text.h"
#include "reader/pst_class.h"

namespace {

const char* const kWorkFolderUnusable = "Saving process aborted, the temporary folder cannot be used.";

// The checked folders in pre-order, each with the items on its way down from the top.
// The top item (the PST path) becomes a folder named after the file; the Deep
// "Lost & Found" loses its count.
std::vector<savefolders::CheckedFolder> CollectCheckedFolders(CXHtmlTree& tree) {
  std::vector<savefolders::CheckedFolder> folders;
  for (wxTreeItemId item = tree.GetFirstCheckedItem(); item.IsOk(); item = tree.GetNextCheckedItem(item)) {
    savefolders::CheckedFolder folder;
    if (const auto* data = dynamic_cast<const CFolderItemData*>(tree.GetItemData(item))) {
      folder.deepHits = data->m_pDeepHits != nullptr;
      folder.nodeIndex = folder.deepHits ? -1 : data->m_nNodeIndex;
    }
    for (wxTreeItemId at = item; at.IsOk() && at != tree.GetRootItem(); at = tree.GetItemParent(at))
      folder.path.insert(folder.path.begin(), savefolders::FolderStep{at.GetID(), FromWx(tree.GetItemText(at))});
    if (folder.path.empty()) continue;
    folder.path.front().label = savefolders::TopFolderNameFor(folder.path.front().label);
    if (folder.deepHits) folder.path.back().label = savefolders::LabelWithoutCount(folder.path.back().label);
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

void CMainFrame::OnRecoverySave() {
  ui::PathRequest request;
  request.kind = ui::PathRequest::kFolder;
  request.owner = this;
  request.title = "Select folder to save items of the checked folders";
  const CString destination = ui::PickPath(request);
  if (destination.IsEmpty()) return;
  if (!savefolders::IsWritableFolder(destination))
    return Refuse("Unable to save items in the selected folder, please select another folder.");
  // Tree items without a reader have nothing behind them to save.
  if (!m_pReader) return Refuse("Please select PST file to recover data.");
  WorkerStart start = StartNow();
  start.save = std::make_shared<savefolders::SaveJob>();
  start.save->destination = destination;
  start.save->folders = CollectCheckedFolders(*GetFolderTree());
  theApp.SetProcessRunning(1);
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  ShowProgress(true);
  BeginWorker(SaveFoldersThreadProc, std::move(start));
}

void CMainFrame::SaveFoldersThreadProc(CMainFrame* frame, const WorkerStart& start) {
  const savefolders::SaveJob* job = start.save.get();
  frame->AppendLog("Saving items of the checked folders in " + job->destination + "....");
  savefolders::SaveOptions options;
  options.work = theApp.GetWorkFolderPath();
  options.threads = savefolders::SaveThreadCount();
  PstClass* reader = start.reader.get();
  options.openReader = [reader] { return reader->OpenCopy(); };
  const CString& work = options.work;
  savefolders::SaveResult result;
  if (!work.IsEmpty())
    result = savefolders::SaveCheckedFolders(*reader, job->folders, job->destination, options, frame->m_run);
  // The progress the save's threads queued is shown before the bar goes.
  frame->FlushUi();
  frame->ShowProgress(false);
  theApp.SetProcessRunning(0);
  const CString text = work.IsEmpty() ? CString(kWorkFolderUnusable) : savefolders::ClosingText(result);
  // In the words a folder's click uses, before the closing text.
  if (result.end == savefolders::SaveResult::kFileLost)
    frame->AppendLog("PST file " + start.pstPath + " can no longer be read: " + CString(result.fileLost) + ".");
  frame->ShowStatus(text);
  if (!result.topFolder.IsEmpty()) {
    CString where = job->destination;
    if (where.GetAt(where.GetLength() - 1) != u'/') where += u'/';
    frame->AppendLog("Items are saved in " + where + result.topFolder + ".");
  }
  frame->AppendLog(text);
  frame->InformFromWorker(text);
}
