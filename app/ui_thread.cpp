#include "app/ui_thread.h"

#include <utility>

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/text.h"

namespace ui {
namespace {

std::atomic<bool> g_uiCallsStopped{false};
// Calls queued to the UI thread so far; equal counts mean nothing was queued in between.
std::mutex g_queueMutex;
unsigned long long g_queuedCalls = 0;

// Queues fn on the UI thread; the number of calls queued up to and with it.
template <class F>
unsigned long long QueueCall(F&& fn) {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  wxTheApp->CallAfter(std::forward<F>(fn));
  return ++g_queuedCalls;
}

unsigned long long QueuedCalls() {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  return g_queuedCalls;
}
std::atomic<HWND> g_mainWnd{nullptr};
// Set and run on the UI thread only.
std::function<void()> g_beforeBox;

// One queued call. The worker waits on it; the UI thread runs it unless the worker has
// given up (the UI shut down), so a late run never touches the worker's dead stack.
struct PendingCall {
  std::mutex mutex;
  std::condition_variable done_cv;
  const std::function<void()>* fn = nullptr;
  bool done = false;
  bool abandoned = false;
};

}  // namespace

void StopUiCalls() { g_uiCallsStopped = true; }
void StartUiCalls() { g_uiCallsStopped = false; }

bool RunOnUiThread(const std::function<void()>& fn) {
  if (wxThread::IsMain()) {
    fn();
    return true;
  }
  if (g_uiCallsStopped || !wxTheApp) return false;
  auto call = std::make_shared<PendingCall>();
  call->fn = &fn;
  QueueCall([call] {
    {
      std::lock_guard<std::mutex> lock(call->mutex);
      if (call->abandoned) return;
    }
    // The worker waits until done is set, so fn is alive while it runs.
    if (!g_uiCallsStopped) (*call->fn)();
    std::lock_guard<std::mutex> lock(call->mutex);
    call->done = true;
    call->done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(call->mutex);
  while (!call->done) {
    // Wake now and then so that a UI that has shut down releases the worker.
    call->done_cv.wait_for(lock, std::chrono::milliseconds(200));
    if (!call->done && g_uiCallsStopped) {
      call->abandoned = true;
      return false;
    }
  }
  return true;
}

void PostToUiThread(std::function<void()> fn) {
  if (wxThread::IsMain()) {
    fn();
    return;
  }
  if (g_uiCallsStopped || !wxTheApp) return;
  // The same queue as RunOnUiThread's, which keeps a thread's calls in order.
  QueueCall([fn = std::move(fn)] {
    if (!g_uiCallsStopped) fn();
  });
}

CWindowPort::CWindowPort(wxWindow* window, Handler handler, std::vector<UINT> posted)
    : m_window(window), m_handler(std::move(handler)), m_posted(std::move(posted)) {}

CWindowPort::~CWindowPort() {
  HWND self = this;
  g_mainWnd.compare_exchange_strong(self, nullptr);
}

LRESULT CWindowPort::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!wxThread::IsMain() && std::find(m_posted.begin(), m_posted.end(), msg) != m_posted.end()) {
    std::lock_guard<std::mutex> lock(m_postMutex);
    // The same message queued last and not run yet: it takes the new values. The UI
    // thread runs queued calls back to back, so nobody could have seen the older ones.
    if (m_lastPost && !m_lastPost->ran && m_lastPost->msg == msg && m_lastPost->queuedAt == QueuedCalls()) {
      m_lastPost->wParam = wParam;
      m_lastPost->lParam = lParam;
      return 1;
    }
    auto post = std::make_shared<PostedMessage>();
    post->msg = msg;
    post->wParam = wParam;
    post->lParam = lParam;
    if (g_uiCallsStopped || !wxTheApp) return 1;
    std::weak_ptr<bool> alive = m_alive;
    post->queuedAt = QueueCall([this, alive, post] {
      if (g_uiCallsStopped || !alive.lock()) return;
      PostedMessage taken;
      {
        std::lock_guard<std::mutex> lock(m_postMutex);
        post->ran = true;
        taken = *post;
      }
      if (m_handler) m_handler(taken.msg, taken.wParam, taken.lParam);
    });
    m_lastPost = post;
    return 1;
  }
  return CallOnUiThread([&]() -> LRESULT { return m_handler ? m_handler(msg, wParam, lParam) : 0; }, LRESULT(0));
}

void CWindowPort::Detach() {
  m_alive.reset();
  m_handler = nullptr;
  m_window = nullptr;
}

wxWindow* WindowFromHandle(HWND hWnd) {
  auto* port = dynamic_cast<CWindowPort*>(hWnd);
  return port ? port->GetWindow() : nullptr;
}

HWND AfxGetMainWnd() { return g_mainWnd; }
void SetMainWnd(HWND hWnd) { g_mainWnd = hWnd; }

int ShowMessageDialog(const MessageBoxRequest& request) {
  long style = 0;
  switch (request.type & 0xF) {
    case MB_YESNO: style |= wxYES_NO; break;
    case MB_OKCANCEL: style |= wxOK | wxCANCEL; break;
    default: style |= wxOK; break;
  }
  switch (request.type & 0xF0) {
    case MB_ICONERROR: style |= wxICON_ERROR; break;
    case MB_ICONQUESTION: style |= wxICON_QUESTION; break;
    case MB_ICONEXCLAMATION: style |= wxICON_EXCLAMATION; break;
    case MB_ICONINFORMATION: style |= wxICON_INFORMATION; break;
    default: break;
  }
  wxMessageDialog dialog(WindowFromHandle(request.owner), ToWx(request.text), ToWx(request.caption), style);
  switch (dialog.ShowModal()) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return IDOK;
  }
}

void InstallGuiMessageBoxes(std::function<int(const MessageBoxRequest&)> show) {
  plat::SetMessageBoxHandler([show](const MessageBoxRequest& request) {
    const int fallback = (request.type & 0xF) == MB_YESNO ? IDNO : IDCANCEL;
    return CallOnUiThread(
        [&] {
          if (g_beforeBox) g_beforeBox();
          return show(request);
        },
        fallback);
  });
}

void SetBeforeMessageBox(std::function<void()> hook) { g_beforeBox = std::move(hook); }

}  // namespace ui
