// Helpers for the GUI tests: a wx application without a main loop, event pumping, and
// recorders that answer message boxes and the desktop seam.
#pragma once
#include <wx/app.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"
#include "platform/msgbox.h"

namespace guitest {

// The private folder the test process runs in ($HOME, $XDG_CONFIG_HOME and $TMPDIR
// point into it).
const std::string& SandboxDir();

// Handles waiting events for about ms milliseconds.
void Pump(int ms = 0);
// Handles events until done() or the timeout; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Saves the display's whole screen as a picture at path, within a minute: "" when saved,
// else what went wrong.
std::string SaveScreen(const std::string& path);

// Answers message boxes while alive: from a queue of answers, else OK (or No for a
// Yes/No box), and records every box.
class BoxRecorder {
 public:
  struct Box {
    MessageBoxRequest request;
    bool onUiThread;
  };
  BoxRecorder();
  ~BoxRecorder();
  void Answer(int answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(answer);
  }
  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
  }
  std::vector<std::string> Texts();
  // Called on the UI thread while a box is up, before it is answered (set it while no
  // worker runs).
  std::function<void()> onBox;
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.clear();
  }

 private:
  std::mutex m_mutex;
  std::deque<int> m_answers;
  std::vector<Box> m_boxes;
  MessageBoxHandler m_previous;
};

// Answers the desktop seam while alive: records opened addresses, modal dialogs and the
// exit code instead of acting on them.
class ShellRecorder {
 public:
  ShellRecorder();
  ~ShellRecorder();
  std::vector<std::string> opened;
  std::vector<std::string> dialogs;  // titles of the modal dialogs run
  std::vector<int> exits;
  CString nextPath;  // answer of the pickers
  // Drives a modal dialog and returns its end code. Without one, the program's own
  // dialogs end as if cancelled (nobody filled them in) and others with OK.
  std::function<int(wxDialog&)> onModal;
  // Answers of later picker requests, taken before nextPath.
  std::deque<CString> pathQueue;
  std::vector<ui::PathRequest> pathRequests;
  // Called while a picker is up, before it is answered.
  std::function<void(const ui::PathRequest&)> onPick;

 private:
  ui::ShellHandler m_previous;
};

}  // namespace guitest
