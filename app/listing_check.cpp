// The check of a Standard listing's rows: once a folder is listed, its rows that the
// listing's own reads found sound are read whole, one after the other, on a thread of
// their own and a copy of the reader, and each row whose item does not come back whole
// turns red (recovery/row_check.h). The check is no worker of the window: the user goes
// on clicking rows and running commands meanwhile. It stops when another folder is
// clicked or the reader is let go; a find that arrives after that reaches no grid.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>
#include <system_error>
#include <thread>

#include "app/main_frame.h"
#include "app/controls/grid_ctrl.h"
#include "platform/file.h"
#include "reader/pst_class.h"

struct CMainFrame::RowCheckRun {
  std::atomic<bool> stopped{false};
  // Set on the UI thread once the check has ended and every find it posted has run.
  bool ended = false;
};

namespace {

// The check yields the processor to the window and the user's own work.
constexpr int kRowCheckNiceness = 10;

void LowerThisThreadsPriority() {
  // On Linux a thread has a niceness of its own, set through its thread id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kRowCheckNiceness);
}

}  // namespace

bool CMainFrame::IsRowCheckRunning() const { return m_rowCheck && !m_rowCheck->ended; }

void CMainFrame::StopRowCheck() {
  if (m_rowCheck) m_rowCheck->stopped = true;
  m_rowCheck.reset();
}

void CMainFrame::BeginRowCheck(PstClass& reader, std::vector<RowToCheck> rows) {
  if (rows.empty()) return;
  // The copy opens the file by its name: what is there now must be a regular file, since
  // opening a pipe put in its place would wait for a writer.
  struct stat st {};
  if (::stat(reader.PstFile().GetFilePath().ToUtf8().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::shared_ptr<PstClass> copy;
  try {
    copy = reader.OpenCopy();
  } catch (const CFileException&) {
  } catch (const std::bad_alloc&) {}
  // Without a copy the rows stay as listed: a preview or a Save still finds them out.
  if (!copy) return;
  // Run before the listing's worker counts as ended: a click on another folder, told
  // once it has, stops this check.
  PostUi([this, copy = std::move(copy), rows = std::move(rows)]() mutable {
    StartRowCheck(std::move(copy), std::move(rows));
  });
}

void CMainFrame::StartRowCheck(std::shared_ptr<PstClass> copy, std::vector<RowToCheck> rows) {
  StopRowCheck();
  auto run = std::make_shared<RowCheckRun>();
  m_rowCheck = run;
  try {
    std::thread([this, run, copy = std::move(copy), rows = std::move(rows)] {
      LowerThisThreadsPriority();
      CheckListedRows(*copy, rows, run->stopped, [this, run](const RowToCheck& row) {
        ui::PostToUiThread([this, run, id = row.rowId] {
          // A stopped check's grid has been emptied, or holds another folder's rows.
          if (run->stopped) return;
          if (CDovraneGridCtrl* grid = GetMessageGrid()) grid->MarkRowDamaged(id);
        });
      });
      // After its finds: when it runs, every one of them has.
      ui::PostToUiThread([run] { run->ended = true; });
    }).detach();
  } catch (const std::system_error&) {
    run->ended = true;  // no thread: the rows stay as listed
  }
}
