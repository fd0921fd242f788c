// Workers reach the window through SendMessage and message boxes: every call runs on
// the UI thread, returns its result to the worker, and the UI keeps working meanwhile.
#include <gtest/gtest.h>

#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/main_frame.h"
#include "app/pelliton_app.h"
#include "app/ui_thread.h"
#include "tests/app/gui_support.h"

namespace {

// Joins worker once it has set done, within timeoutMs, with the UI pumped meanwhile or
// not; whether it was done in time. A worker late because it waits for the UI gets the UI
// for a while, and is released by stopping the UI's calls when that is not enough, so
// that the join itself never waits without a limit.
bool JoinWorker(std::thread& worker, const std::atomic<bool>& done, bool pump, int timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done.load() && std::chrono::steady_clock::now() < end) {
    if (pump)
      guitest::Pump(0);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const bool inTime = done.load();
  if (!inTime) guitest::PumpUntil([&] { return done.load(); }, 10000);
  if (done.load()) {
    worker.join();
    return inTime;
  }
  ui::StopUiCalls();
  worker.join();
  ui::StartUiCalls();
  return false;
}

TEST(UiThreadCalls, RunAtOnceOnTheUiThread) {
  bool ran = false;
  EXPECT_TRUE(ui::RunOnUiThread([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(UiThreadCalls, AWorkersCallRunsOnTheUiThreadAndReturnsItsResult) {
  std::atomic<bool> done{false};
  int result = 0;
  bool onMain = false;
  std::thread worker([&] {
    result = ui::CallOnUiThread(
        [&] {
          onMain = wxThread::IsMain();
          return 42;
        },
        -1);
    done = true;
  });
  EXPECT_TRUE(JoinWorker(worker, done, true));
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(onMain);
}

TEST(UiThreadCalls, AStoppedUiReleasesWaitingWorkers) {
  ui::StopUiCalls();
  bool ran = false;
  bool accepted = true;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    accepted = ui::RunOnUiThread([&] { ran = true; });
    done = true;
  });
  EXPECT_TRUE(JoinWorker(worker, done, false)) << "the worker waited for the UI";
  ui::StartUiCalls();
  guitest::Pump(20);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(ran);
}

TEST(UiThreadCalls, AWorkersMessageBoxIsShownByTheUiThread) {
  std::vector<bool> shownOnMain;
  ui::InstallGuiMessageBoxes([&](const MessageBoxRequest& request) {
    shownOnMain.push_back(wxThread::IsMain());
    return request.text == CString("Really?") ? int(IDYES) : int(IDNO);
  });
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answer = AfxMessageBox(CString("Really?"), MB_YESNO);
    done = true;
  });
  EXPECT_TRUE(JoinWorker(worker, done, true));
  plat::SetMessageBoxHandler(nullptr);
  EXPECT_EQ(answer.load(), IDYES);
  EXPECT_EQ(shownOnMain, std::vector<bool>{true});
}

// A worker's messages to the main window.
class WorkerMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(theApp.InitInstance());
    frame = GetMainFrame();
    ASSERT_NE(frame, nullptr);
    hwnd = frame->GetSafeHwnd();
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    guitest::Pump(20);
  }

  guitest::BoxRecorder boxes;
  CMainFrame* frame = nullptr;
  HWND hwnd = nullptr;
};

TEST_F(WorkerMessages, AThousandOfEachArriveInOrderWhileTheUiRuns) {
  SendMessage(hwnd, WM_PROGRESS_SETRANGE, 0, 2000);

  // The UI's own timer keeps ticking while the worker sends. How long the UI may stall
  // is a matter of speed, for a benchmark: here only that it runs.
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });

  constexpr int kCount = 1000;
  std::atomic<bool> done{false};
  std::vector<int> results;
  std::thread worker([&] {
    for (int i = 1; i <= kCount; ++i) {
      CString text;
      text.Format("line %d", i);
      frame->AppendLog(text);
      frame->ShowStatus(CString("status ") + text);
      results.push_back(static_cast<int>(SendMessage(hwnd, WM_PROGRESS_SETPOS, i, 0)));
    }
    done = true;
  });
  timer.Start(20);
  EXPECT_TRUE(JoinWorker(worker, done, true, 80000));
  // The last position is posted: it runs on a later turn of the loop.
  EXPECT_TRUE(guitest::PumpUntil([&] { return frame->GetProgressCtrl()->GetPos() == kCount; }, 30000));
  timer.Stop();

  CDovraneListCtrl* log = frame->GetLogList();
  ASSERT_EQ(log->GetItemCount(), kCount);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(log->GetLine(i), wxString::Format("line %d", i + 1));
  EXPECT_EQ(frame->GetCaptionBar()->GetText(), "status line 1000");
  EXPECT_EQ(frame->GetProgressCtrl()->GetPos(), kCount);
  EXPECT_EQ(results, std::vector<int>(kCount, 1)) << "every handler's result came back";
  EXPECT_GT(ticks, 0) << "the UI did not run while the worker sent";
}

TEST_F(WorkerMessages, APositionIsPostedAndRunsBeforeTheWorkersNextCall) {
  SendMessage(hwnd, WM_PROGRESS_SETRANGE, 0, 500);

  // The worker does not wait for the UI thread, which is not pumping now.
  std::vector<LRESULT> results;
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    for (int i = 1; i <= 300; ++i) results.push_back(SendMessage(hwnd, WM_PROGRESS_SETPOS, i, 0));
    sent = true;
  });
  EXPECT_TRUE(JoinWorker(worker, sent, false)) << "the worker waited for the UI";
  EXPECT_EQ(results, std::vector<LRESULT>(300, 1));
  guitest::Pump();
  EXPECT_EQ(frame->GetProgressCtrl()->GetPos(), 300);

  // Queued positions run before a later call of the same worker, in the order sent.
  std::atomic<bool> done{false};
  std::vector<int> seen;
  std::thread second([&] {
    SendMessage(hwnd, WM_PROGRESS_SETPOS, 310, 0);
    ui::RunOnUiThread([&] { seen.push_back(frame->GetProgressCtrl()->GetPos()); });
    SendMessage(hwnd, WM_PROGRESS_SETPOS, 320, 0);
    SendMessage(hwnd, WM_PROGRESS_SETPOS, 330, 0);
    ui::RunOnUiThread([&] { seen.push_back(frame->GetProgressCtrl()->GetPos()); });
    done = true;
  });
  EXPECT_TRUE(JoinWorker(second, done, true));
  EXPECT_EQ(seen, (std::vector<int>{310, 330}));
}

}  // namespace
