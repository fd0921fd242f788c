// The GUI side of the platform's window messages and message boxes. A worker thread
// never touches a control: its SendMessage and its message boxes are queued to the UI
// thread and the worker waits there for the result. On the UI thread the call runs at
// once, so the UI thread never waits for a worker and the two cannot deadlock.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/msgbox.h"
#include "platform/window.h"

class wxWindow;

namespace ui {

// Runs fn on the UI thread and returns when it has run. Returns false without running
// it when the UI has shut down (no application, or its calls were stopped).
bool RunOnUiThread(const std::function<void()>& fn);

// RunOnUiThread for a function with a result; fallback when the UI has shut down.
template <class F, class R = std::invoke_result_t<F>>
R CallOnUiThread(F&& fn, R fallback) {
  R result = fallback;
  RunOnUiThread([&] { result = fn(); });
  return result;
}

// Queues fn to run on the UI thread and returns at once (on the UI thread it runs at
// once). A thread's queued calls run in order, and all of them before a later
// RunOnUiThread of that thread returns. Dropped when the UI has shut down.
void PostToUiThread(std::function<void()> fn);

// Stops queued and later calls from running (waiting workers are released); used
// when the UI goes away. StartUiCalls undoes it.
void StopUiCalls();
void StartUiCalls();

// A window as the platform layer sees it: a message port whose handler runs on the UI
// thread. The handler belongs to the window that created the port. The posted messages,
// when a worker sends them, are queued and answered 1 at once: for messages whose handler
// always answers 1 (progress positions) the worker has no reason to wait for the UI.
class CWindowPort : public CMessageTarget {
 public:
  using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;
  CWindowPort(wxWindow* window, Handler handler, std::vector<UINT> posted = {});
  ~CWindowPort() override;
  CWindowPort(const CWindowPort&) = delete;
  CWindowPort& operator=(const CWindowPort&) = delete;

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // The window behind the port (null once detached); UI thread only.
  wxWindow* GetWindow() const { return m_window; }
  // Drops the handler: later messages answer 0. UI thread only.
  void Detach();

 private:
  wxWindow* m_window;
  Handler m_handler;
  std::vector<UINT> m_posted;
  struct PostedMessage {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    unsigned long long queuedAt = 0;  // the UI queue's count of calls just after it
    bool ran = false;
  };
  std::mutex m_postMutex;
  std::shared_ptr<PostedMessage> m_lastPost;
  // Posted messages still queued find out through it whether the port is still there.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The window of a handle, or null (no handle, or not a GUI window).
wxWindow* WindowFromHandle(HWND hWnd);

// The application's main window, for messages that go to it whoever sends them.
HWND AfxGetMainWnd();
void SetMainWnd(HWND hWnd);

// Shows message boxes as wx dialogs, owned by the request's window (a worker passes the
// main window).
int ShowMessageDialog(const MessageBoxRequest& request);
// Installs the message box handler of the GUI: show runs on the UI thread, also for a
// worker's box, and the worker waits for the answer.
void InstallGuiMessageBoxes(std::function<int(const MessageBoxRequest&)> show = ShowMessageDialog);
// Runs on the UI thread before each box of that handler comes up (null: nothing): the main
// window drops its ribbon's tooltips there, which the toolkit leaves over a modal box
// when the pointer rests on a button as a run's closing box comes.
void SetBeforeMessageBox(std::function<void()> hook);

}  // namespace ui
