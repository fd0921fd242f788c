#include "tests/app/gui_support.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/dialogs/dialog_base.h"
#include "app/ui_thread.h"
#include "support/bounded_child.h"

namespace guitest {
namespace {
std::string g_sandbox;

class TestApp : public wxApp {
 public:
  // No command line for wx: the arguments are the test runner's.
  bool OnInit() override { return true; }
};
}  // namespace

const std::string& SandboxDir() { return g_sandbox; }

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (ms > 0) wxMilliSleep(2);
  } while (std::chrono::steady_clock::now() < end);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && std::chrono::steady_clock::now() < end) {
    Pump(0);
    wxMilliSleep(1);
  }
  return done();
}

std::string SaveScreen(const std::string& path) {
  const testsupport::CommandRun grab =
      testsupport::RunCommand("import -window root '" + path + "'", std::chrono::seconds(60));
  return grab.end.Exited(0) ? std::string() : "import " + grab.end.Describe();
}

BoxRecorder::BoxRecorder() {
  m_previous = plat::SetMessageBoxHandler([this](const MessageBoxRequest& request) {
    if (onBox && wxThread::IsMain()) onBox();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.push_back(Box{request, wxThread::IsMain()});
    if (!m_answers.empty()) {
      const int answer = m_answers.front();
      m_answers.pop_front();
      return answer;
    }
    return (request.type & 0xF) == MB_YESNO ? int(IDNO) : int(IDOK);
  });
}

BoxRecorder::~BoxRecorder() { plat::SetMessageBoxHandler(m_previous); }

std::vector<std::string> BoxRecorder::Texts() {
  std::vector<std::string> texts;
  for (const Box& box : Boxes()) texts.push_back(box.request.text.ToUtf8());
  return texts;
}

ShellRecorder::ShellRecorder() {
  ui::ShellHandler handler;
  handler.pickPath = [this](const ui::PathRequest& request) {
    pathRequests.push_back(request);
    if (onPick) onPick(request);
    if (!pathQueue.empty()) {
      CString path = pathQueue.front();
      pathQueue.pop_front();
      return path;
    }
    return nextPath;
  };
  handler.open = [this](const CString& target) {
    opened.push_back(target.ToUtf8());
    return true;
  };
  handler.runModal = [this](wxDialog& dialog) {
    dialogs.push_back(std::string(dialog.GetTitle().utf8_str()));
    if (onModal) return onModal(dialog);
    return dynamic_cast<CDovraneDialog*>(&dialog) ? int(wxID_CANCEL) : int(wxID_OK);
  };
  handler.exitProcess = [this](int code) { exits.push_back(code); };
  m_previous = ui::SetShellHandler(handler);
}

ShellRecorder::~ShellRecorder() { ui::SetShellHandler(m_previous); }

}  // namespace guitest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) needs no display and starts no toolkit. The
  // flag is read after InitGoogleTest, which takes it out of argv.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  // A private home, config and temporary folder: the program's lock, settings and work
  // folder never meet a real user's or another test process's.
  char tmpl[] = "/tmp/pelliton-gui-test-XXXXXX";
  guitest::g_sandbox = mkdtemp(tmpl);
  const std::string home = guitest::g_sandbox + "/home", tmp = guitest::g_sandbox + "/tmp";
  mkdir(home.c_str(), 0700);
  mkdir(tmp.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("TMPDIR", tmp.c_str(), 1);

  // A failed wx check fails the test instead of opening a dialog nobody answers.
  wxSetAssertHandler(
      [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
        ADD_FAILURE_AT(file.utf8_str(), line) << "wx check failed in " << func << ": " << cond << " " << msg;
      });
  wxApp::SetInstance(new guitest::TestApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 2;
  wxTheApp->CallOnInit();
  wxInitAllImageHandlers();
  ui::StartUiCalls();
  const int result = RUN_ALL_TESTS();
  ui::StopUiCalls();
  // The process ends here: the windows tests left open go with it.
  std::error_code ignored;
  std::filesystem::remove_all(guitest::g_sandbox, ignored);
  std::_Exit(result);
}
