// Times a preview as the user waits for it: from a real click (sent through the display
// server) on a grid row or a folder to the last change the display shows in the preview
// pane, on a shared sample. Run under a display (xvfb-run). Prints the median of each
// case, one line each ("NAME: SECONDS s"); a case whose row is not in the file is left out.
// With PREVIEW_BENCH_CLICK=FOLDER/SUBJECT, what one click on that row wrote and cost.
//
//   preview_bench [FILE] [ROUNDS]
#include <gdk/gdk.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/grid.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/controls/grid_ctrl.h"
#include "app/controls/message_row.h"
#include "app/controls/static_viewer.h"
#include "app/controls/xhtml_tree.h"
#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "bench/window_bench.h"
#include "support/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

void Pump() {
  wxTheApp->Yield(true);
  wxTheApp->ProcessPendingEvents();
  wxTheApp->ProcessIdle();
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done() && Clock::now() < end) {
    Pump();
    wxMilliSleep(1);
  }
  return done();
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// The display's pixels of a window's client area, as bytes.
std::vector<unsigned char> Pixels(wxWindow* window) {
  gdk_display_sync(gdk_display_get_default());
  const wxPoint at = window->ClientToScreen(wxPoint(0, 0));
  const wxSize size = window->GetClientSize();
  std::vector<unsigned char> bytes;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y, size.x, size.y);
  if (!pixels) return bytes;
  const unsigned char* data = gdk_pixbuf_read_pixels(pixels);
  bytes.assign(data, data + static_cast<size_t>(gdk_pixbuf_get_rowstride(pixels)) * size.y);
  g_object_unref(pixels);
  return bytes;
}

CMainFrame* Frame() { return GetMainFrame(); }

// From the click to the last change of the preview pane, in seconds: the pane is read
// again and again until the preview has ended and nothing has changed for a while.
// Without measure, the click returns as soon as the preview has ended, so that the next
// click comes right after it, as a user's does.
double TimeClick(wxWindow* target, const wxPoint& clientPoint, bool measure) {
  CMainFrame* frame = Frame();
  CDovraneStaticViewer* viewer = frame->GetPreviewViewer();
  wxUIActionSimulator sim;
  sim.MouseMove(target->ClientToScreen(clientPoint));
  PumpFor(80);
  std::vector<unsigned char> last = Pixels(viewer);
  const Clock::time_point click = Clock::now();
  sim.MouseClick();
  if (!measure) {
    PumpFor(20);
    PumpUntil([&] { return !frame->IsWorkerRunning() && !viewer->m_wndBrowser->IsSayingLoading(); }, 60000);
    PumpFor(100);
    return 0;
  }
  Clock::time_point changed = click;
  constexpr auto kQuiet = std::chrono::milliseconds(1500);
  const Clock::time_point giveUp = click + std::chrono::seconds(60);
  for (;;) {
    Pump();
    const Clock::time_point now = Clock::now();
    std::vector<unsigned char> shown = Pixels(viewer);
    if (shown != last) {
      changed = now;
      last.swap(shown);
    }
    const bool busy = frame->IsWorkerRunning() || viewer->m_wndBrowser->IsSayingLoading();
    if ((!busy && now - changed > kQuiet && now - click > kQuiet) || now > giveUp) break;
    wxMilliSleep(2);
  }
  // $PREVIEW_BENCH_SHOTS: the window as the last change left it, to look at.
  if (const char* shots = std::getenv("PREVIEW_BENCH_SHOTS")) {
    static int n = 0;
    const wxPoint at = frame->GetScreenPosition();
    const wxSize size = frame->GetSize();
    if (GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), at.x, at.y, size.x, size.y)) {
      gdk_pixbuf_save(pixels, (std::string(shots) + "/shot-" + std::to_string(++n) + ".png").c_str(), "png", nullptr,
                      nullptr);
      g_object_unref(pixels);
    }
  }
  return std::chrono::duration<double>(changed - click).count();
}

wxPoint RowPoint(CDovraneGridCtrl* grid, int shownRow) {
  grid->MakeCellVisible(shownRow, kColSubject);
  const wxRect cell = grid->CellToRect(shownRow, kColSubject);
  int x = 0, y = 0;
  grid->CalcScrolledPosition(cell.x + 10, cell.y + cell.height / 2, &x, &y);
  return wxPoint(x, y);
}

int ShownRowOf(const std::string& subject) {
  CDovraneGridCtrl* grid = Frame()->GetMessageGrid();
  for (int i = 0; i < grid->GetShownRowCount(); ++i)
    if (std::string(grid->GetShownText(i, kColSubject).utf8_str()) == subject) return i;
  return -1;
}

double ClickRow(const std::string& subject, bool measure = true) {
  CDovraneGridCtrl* grid = Frame()->GetMessageGrid();
  const int row = ShownRowOf(subject);
  if (row < 0) return -1;
  return TimeClick(grid->GetGridWindow(), RowPoint(grid, row), measure);
}

wxTreeItemId FindFolder(const std::string& label) {
  CXHtmlTree* tree = Frame()->GetFolderTree();
  if (tree->IsEmpty()) return wxTreeItemId();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId i = tree->GetFirstChild(tree->GetRootItem(), cookie); i.IsOk(); i = tree->GetNextItemInTree(i))
    if (std::string(tree->GetItemText(i).utf8_str()) == label) return i;
  return wxTreeItemId();
}

double ClickFolder(const std::string& label, bool measure = true) {
  CXHtmlTree* tree = Frame()->GetFolderTree();
  const wxTreeItemId item = FindFolder(label);
  if (!item.IsOk()) return -1;
  tree->EnsureVisible(item);
  PumpFor(50);
  wxRect rect;
  if (!tree->GetBoundingRect(item, rect, true)) return -1;
  return TimeClick(tree, wxPoint(rect.x + std::min(rect.width / 2, 20), rect.y + rect.height / 2), measure);
}

// What this process has written (its /proc/self/io write_bytes) and its CPU seconds.
struct Spent {
  unsigned long long written = 0;
  double cpu = 0;
};
Spent SpentSoFar() {
  Spent s;
  if (FILE* io = std::fopen("/proc/self/io", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, io))
      if (std::sscanf(line, "write_bytes: %llu", &s.written) == 1) break;
    std::fclose(io);
  }
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  s.cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  return s;
}

// $PREVIEW_BENCH_CLICK=FOLDER/SUBJECT: one click on that row after its folder is shown,
// and what the preview of it wrote and cost this process, instead of the timed cases.
int MeasureOneClick(const std::string& what) {
  const size_t slash = what.find('/');
  if (slash == std::string::npos || ClickFolder(what.substr(0, slash), false) < 0) {
    std::fprintf(stderr, "no folder in %s\n", what.c_str());
    return 2;
  }
  PumpFor(500);
  const Spent before = SpentSoFar();
  if (ClickRow(what.substr(slash + 1), false) < 0) {
    std::fprintf(stderr, "no row %s\n", what.c_str());
    return 2;
  }
  const Spent after = SpentSoFar();
  std::printf("click: %llu bytes written, %.2f s CPU\n", after.written - before.written, after.cpu - before.cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The sample whose Inbox holds a heavy newsletter (11 inline pictures), light HTML
  // messages and a plain-text one.
  const std::string file =
      argc > 1 && argv[1][0] ? argv[1] : testpaths::SharedPstDir() + "/aspose-net__SampleOstFile.ost";
  const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 7);

  const std::string dir = windowbench::StartProgram(argv[0]);
  if (dir.empty()) return 2;
  CMainFrame* frame = Frame();
  frame->SetSize(0, 0, 1366, 768);
  frame->Raise();
  PumpFor(500);

  ui::SetShellHandler(windowbench::OpenWith(file));
  frame->OnCommand(ID_RECOVERY_OPEN);
  if (!PumpUntil([&] { return !frame->IsWorkerRunning() && !frame->GetFolderTree()->IsEmpty(); }, 120000)) {
    std::fprintf(stderr, "the run of %s did not end\n", file.c_str());
    return 2;
  }
  PumpFor(300);

  if (const char* click = std::getenv("PREVIEW_BENCH_CLICK")) {
    const int status = MeasureOneClick(click);
    std::fflush(stdout);
    std::system(("rm -rf '" + dir + "'").c_str());
    std::_Exit(status);
  }

  const char* const kFolder = "Inbox";
  const char* const kOtherFolder = "Deleted Items";
  const char* const kLight = "first email to saqib";
  const char* const kOtherLight = "hello to saqib";
  const char* const kHeavy = "newsletter copy";
  const char* const kPlain = "new added";
  if (ClickFolder(kFolder) < 0) {
    std::fprintf(stderr, "no folder %s\n", kFolder);
    return 2;
  }
  std::vector<double> lightAfterLight, lightAfterHeavy, heavy, plain, firstRow;
  // Each timed click comes right after the preview of the click before it has ended.
  for (int i = 0; i < rounds; ++i) {
    ClickRow(kLight, false);
    lightAfterLight.push_back(ClickRow(kOtherLight));
    ClickRow(kHeavy, false);
    lightAfterHeavy.push_back(ClickRow(kLight));
    ClickRow(kOtherLight, false);
    heavy.push_back(ClickRow(kHeavy));
    ClickRow(kLight, false);
    plain.push_back(ClickRow(kPlain));
    if (ClickFolder(kOtherFolder, false) >= 0) firstRow.push_back(ClickFolder(kFolder));
  }
  auto print = [](const char* name, const std::vector<double>& times) {
    if (times.empty() || windowbench::Median(times) < 0) return;
    std::printf("%s: %.3f s\n", name, windowbench::Median(times));
  };
  print("light after light", lightAfterLight);
  print("light after heavy", lightAfterHeavy);
  print("heavy", heavy);
  print("plain text", plain);
  print("first row of a folder", firstRow);
  std::printf("web views made: %d\n", frame->GetPreviewViewer()->m_wndBrowser->GetViewCount());
  std::fflush(stdout);
  std::system(("rm -rf '" + dir + "'").c_str());
  std::_Exit(0);
}
