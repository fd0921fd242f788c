// The real program binary: it starts and keeps running with its settings written under
// the XDG config folder, and a second start shows its message and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/pelliton_app.h"
#include "tests/app/gui_support.h"

extern char** environ;

namespace {

struct Child {
  pid_t pid = -1;
  std::string errFile;
};

// A fresh home and temporary folder for one child program.
std::string MakeChildSandbox(const std::string& name) {
  const std::string dir = guitest::SandboxDir() + "/" + name;
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/home").c_str(), 0700);
  mkdir((dir + "/tmp").c_str(), 0700);
  return dir;
}

// Starts the program in sandbox, with boxes answered on standard error, which goes to
// a file there.
Child Start(const std::string& sandbox) {
  Child child;
  child.errFile = sandbox + "/stderr.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("TMPDIR=", 0) != 0)
      env.push_back(entry);
  }
  env.push_back("HOME=" + sandbox + "/home");
  env.push_back("XDG_CONFIG_HOME=" + sandbox + "/home/.config");
  env.push_back("TMPDIR=" + sandbox + "/tmp");
  env.push_back("PELLITON_HEADLESS_BOXES=1");
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(&entry[0]);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, child.errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(PELLITON_BINARY), nullptr};
  if (posix_spawn(&child.pid, PELLITON_BINARY, &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The exit status, or -1 when the child still runs after timeoutMs.
int WaitFor(pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Program, StartsAndStaysUpWithItsSettingsWritten) {
  const std::string dir = MakeChildSandbox("first");
  const std::string work = dir + "/tmp/DovranePSTRecTmpv6";
  mkdir(work.c_str(), 0700);
  std::ofstream(work + "/stale.txt") << "x";

  Child child = Start(dir);
  ASSERT_GT(child.pid, 0);
  const std::string conf = dir + "/home/.config/dovrane-pst-recovery/dovrane-pst-recovery.conf";
  bool written = false;
  for (int i = 0; i < 200 && !written; ++i) {
    written = ReadFile(conf).find("ApplicationLook=215") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(written) << ReadFile(child.errFile);
  EXPECT_EQ(WaitFor(child.pid, 500), -1) << "the program ended by itself: " << ReadFile(child.errFile);
  // Laid out and shown without a complaint of the toolkit (a control given a negative size).
  EXPECT_EQ(ReadFile(child.errFile).find("Gtk-CRITICAL"), std::string::npos) << ReadFile(child.errFile);
  struct stat st;
  EXPECT_NE(stat((work + "/stale.txt").c_str(), &st), 0) << "start-up clears the work folder";
  kill(child.pid, SIGKILL);
  WaitFor(child.pid, 5000);
}

TEST(Program, ASecondInstanceSaysSoAndEnds) {
  // This process holds the lock as a running program would.
  const std::string dir = MakeChildSandbox("second");
  CSingleInstanceMutex first(kInstanceLockName, dir + "/home");
  ASSERT_FALSE(first.IsAlreadyRunning());
  Child second = Start(dir);
  ASSERT_GT(second.pid, 0);
  const int status = WaitFor(second.pid, 20000);
  if (status == -1) kill(second.pid, SIGKILL);
  EXPECT_NE(status, -1) << "the second instance kept running";
  EXPECT_NE(status, 0);
  EXPECT_NE(ReadFile(second.errFile).find("Another instance of application is already running"), std::string::npos);
}

}  // namespace
