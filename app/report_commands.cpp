// The main window's log file and HTML report commands. Their refusals (an operation
// running, no tree, an empty list) have run in CMainFrame::RefuseCommand.
#include <wx/utils.h>

#include <algorithm>

#include "app/log_report.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/save_file_helper.h"
#include "app/shell.h"
#include "app/text.h"
#include "platform/file.h"
#include "platform/msgbox.h"

namespace {

const char* const kLogFilter = "Text Files (*.TXT)|*.txt";
const char* const kLogSaved = "Log for pst recovery process has been saved.";
// The report's pattern has no dot, so "xhtml" names are listed too; harmless.
const char* const kHtmlFilter = ".HTML Files (*.html)|*html";

void Inform(HWND owner, const CString& text) {
  MessageBox(owner, text, plat::ApplicationCaption(), MB_OK | MB_ICONINFORMATION);
}

// Writes all of bytes and closes the file; false with errno in *err when either fails.
bool WriteAndClose(CFile& file, const std::string& bytes, int* err) {
  try {
    size_t done = 0;
    while (done < bytes.size()) {
      const UINT chunk = static_cast<UINT>(std::min<size_t>(bytes.size() - done, 1u << 20));
      file.Write(bytes.data() + done, chunk);
      done += chunk;
    }
    file.Close();
    return true;
  } catch (const CFileException& e) {
    file.Abort();
    *err = e.m_errno;
    return false;
  }
}

}  // namespace

void CMainFrame::OnSaveLog() {
  theApp.SetProcessRunning(1);
  CSaveFileHelper dialog;
  if (!dialog.DoSaveDialog(CString(kLogFilter), CString("txt"), CString("Save Log"))) {
    theApp.SetProcessRunning(0);
    return;
  }
  CFile file;
  int err = 0;
  if (!file.Open(dialog.m_szFile, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary,
                 &err)) {
    theApp.SetProcessRunning(0);
    Inform(GetSafeHwnd(), FileErrorText(dialog.m_szFile, err));
    return;
  }
  std::vector<CString> lines;
  if (CDovraneListCtrl* log = GetLogList()) {
    const long count = log->GetItemCount();
    lines.reserve(static_cast<size_t>(count));
    for (long row = 0; row < count; ++row) lines.push_back(FromWx(log->GetLine(row)));
  }
  // A failed write or close is reported instead of the confirmation: the file on disk
  // would not hold the log.
  if (!WriteAndClose(file, FormatLogFile(lines), &err)) {
    theApp.SetProcessRunning(0);
    Inform(GetSafeHwnd(), FileErrorText(dialog.m_szFile, err));
    return;
  }
  if (!lines.empty()) {
    AppendLog(CString(kLogSaved));
    theApp.SetProcessRunning(0);
    Inform(GetSafeHwnd(), CString(kLogSaved));
  }
  theApp.SetProcessRunning(0);
}

void CMainFrame::OnExportHtml() {
  CSaveFileHelper dialog;
  if (!dialog.DoSaveDialog(CString(kHtmlFilter), CString("HTML"), CString("Export Report"), this)) {
    theApp.SetProcessRunning(0);
    Inform(GetSafeHwnd(), CString("Please select valid HTML path to save the data."));
    return;
  }
  // Busy from here on: the file dialog waits for the user and keeps the normal cursor.
  wxBusyCursor wait;
  theApp.SetProcessRunning(1);
  SendMessage(GetSafeHwnd(), WM_SELECT_OUTPUT_TAB, 0, 0);
  CFile file;
  if (!file.Open(dialog.m_szFile,
                 CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive | CFile::typeBinary)) {
    theApp.SetProcessRunning(0);
    Inform(GetSafeHwnd(), CString("Failed to create HTML file for recovered list data."));
    return;
  }

  // Every row, also those the filter hides, in the order the list is sorted.
  std::vector<CString> captions;
  for (const GridColumnSpec& column : kGridColumns) captions.emplace_back(column.header);
  std::vector<std::vector<CString>> rows;
  if (CDovraneGridCtrl* grid = GetMessageGrid()) {
    for (int id : grid->GetRowIdsInOrder())
      if (const MessageRow* row = grid->GetRowById(id)) rows.emplace_back(row->cells.begin(), row->cells.end());
  }
  int err = 0;
  if (!WriteAndClose(file, FormatHtmlReport(FormatHtmlTable(captions, rows)), &err)) {
    // A half-written report is not shown in the browser.
    theApp.SetProcessRunning(0);
    Inform(GetSafeHwnd(), CString("Failed to create HTML file for recovered list data."));
    return;
  }
  theApp.SetProcessRunning(0);
  Inform(GetSafeHwnd(), CString("Saving completed, list data is saved in HTML file."));
  ui::ShellOpen(dialog.m_szFile);
}
