// Times a Standard run and the listing of its largest folder through the window (the
// settings dialog answered, the worker, every tree item and grid row through the UI
// thread, up to the window having painted the result) against the same work done by the
// probe's code path in this process, on the largest shared sample. The probe's time
// includes its file-type detection, which the window does before the dialog's OK. Run
// under a display (xvfb-run). Prints the medians and the ratio; exits 1 when the window
// is more than twice as slow.
#include <stdlib.h>
#include <sys/stat.h>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/resource_ids.h"
#include "app/shell.h"
#include "probe/probe_common.h"
#include "probe/probe_list.h"
#include "probe/probe_tree.h"
#include "bench/window_bench.h"
#include "support/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop as the program does (sleeping between events, idle handling once
// the queue is empty) until the worker has ended, then until the window has painted what
// it was given: the point where the user sees the result.
void RunUntilShown(CMainFrame* frame) {
  wxGUIEventLoop loop;
  auto check = [&] {
    if (!frame->IsWorkerRunning() && loop.IsRunning()) loop.Exit();
  };
  // The worker ends without a last message: the timer notices it within a millisecond.
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { check(); });
  timer.Start(1);
  auto idle = [&](wxIdleEvent& event) {
    event.Skip();
    check();
  };
  wxTheApp->Bind(wxEVT_IDLE, idle);
  loop.Run();
  wxTheApp->Unbind(wxEVT_IDLE, idle);
  timer.Stop();
  wxTheApp->ProcessPendingEvents();
  frame->Update();
}

struct Timing {
  double run = 0;
  double list = 0;
  long long rows = 0;
};

Timing ThroughTheWindow(const std::string& file) {
  Timing t;
  CMainFrame* frame = GetMainFrame();
  Clock::time_point start;
  // The clock starts when the dialog's OK has been accepted: what the user waits for.
  ui::SetShellHandler(windowbench::OpenWith(file, [&start] { start = Clock::now(); }));
  frame->OnCommand(ID_RECOVERY_OPEN);
  RunUntilShown(frame);
  t.run = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  // The folder with the most messages.
  wxTreeItemId largest;
  INT64 most = -1;
  for (const auto& entry : frame->m_pReader->TreeItemCounts())
    if (entry.second > most) {
      most = entry.second;
      largest = wxTreeItemId(entry.first);
    }
  const auto listStart = Clock::now();
  frame->HandleMessage(WM_TREE_FOLDER_CLICKED, 0, reinterpret_cast<LPARAM>(largest.GetID()));
  RunUntilShown(frame);
  t.list = std::chrono::duration<double, std::milli>(Clock::now() - listStart).count();
  t.rows = frame->GetMessageGrid()->GetRowCount();
  return t;
}

Timing ThroughTheProbe(const std::string& file) {
  Timing t;
  theApp.SetProcessRunning(1);
  const auto start = Clock::now();
  probe::Options opt;
  opt.file = file;
  std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
  std::string error;
  if (!reader || !probe::RunStandard(*reader, &error)) {
    std::fprintf(stderr, "probe run failed: %s\n", error.c_str());
    std::exit(2);
  }
  const std::vector<probe::TreeLine> tree = probe::FolderTree(*reader, file);
  t.run = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const probe::TreeLine* largest = &tree.front();
  for (const probe::TreeLine& line : tree)
    if (line.count > largest->count) largest = &line;
  const auto listStart = Clock::now();
  t.rows = static_cast<long long>(probe::ListFolder(*reader, largest->index).size());
  t.list = std::chrono::duration<double, std::milli>(Clock::now() - listStart).count();
  theApp.SetProcessRunning(0);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : testpaths::LargestSharedSample();

  const std::string dir = windowbench::StartProgram(argv[0]);
  if (dir.empty()) return 2;

  const int kRounds = 7;
  std::vector<double> uiRun, uiList, probeRun, probeList;
  long long uiRows = 0, probeRows = 0;
  for (int i = 0; i < kRounds; ++i) {
    const Timing ui = ThroughTheWindow(file);
    const Timing probe = ThroughTheProbe(file);
    uiRun.push_back(ui.run);
    uiList.push_back(ui.list);
    probeRun.push_back(probe.run);
    probeList.push_back(probe.list);
    uiRows = ui.rows;
    probeRows = probe.rows;
  }
  const double ui = windowbench::Median(uiRun) + windowbench::Median(uiList),
               probe = windowbench::Median(probeRun) + windowbench::Median(probeList);
  std::printf("file: %s\n", file.c_str());
  std::printf("standard run:   window %8.2f ms   probe %8.2f ms\n", windowbench::Median(uiRun),
              windowbench::Median(probeRun));
  std::printf("largest folder: window %8.2f ms   probe %8.2f ms   (%lld / %lld rows)\n", windowbench::Median(uiList),
              windowbench::Median(probeList), uiRows, probeRows);
  std::printf("total: window %.2f ms, probe %.2f ms, ratio %.2f\n", ui, probe, ui / probe);
  std::system(("rm -rf '" + dir + "'").c_str());
  const bool ok = uiRows == probeRows && ui <= 2 * probe;
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
