// Child processes that a test waits for, each wait with a time limit of its own: a child
// still running when the limit passes is killed (its whole process group for a command)
// and the wait reports that it timed out, so that a hung child fails its test with a
// message instead of holding it until the test runner's own timeout. The limits are
// generous, meant to hold on a machine that runs many tests at once.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

// The limit a test gives a child process when it names none.
constexpr std::chrono::seconds kChildLimit{300};

// How a waited-for child ended.
struct ChildEnd {
  bool timedOut = false;  // killed when the limit passed
  int status = -1;        // as waitpid gives it; -1 when it could not be had
  bool Exited(int code) const { return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == code; }
  // A line for a failed assertion.
  std::string Describe() const {
    if (timedOut) return "still running when its time limit passed: killed";
    if (status < 0) return "could not be waited for";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
  }
};

// Waits for the child pid until limit; then kills it (SIGKILL to killGroup's process group
// when it is one, else to pid) and reaps it.
inline ChildEnd WaitForChild(pid_t pid, std::chrono::milliseconds limit, pid_t killGroup = 0) {
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t got = ::waitpid(pid, &end.status, WNOHANG);
    if (got == pid) return end;
    if (got < 0 && errno != EINTR) {
      end.status = -1;
      return end;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  end.timedOut = true;
  if (killGroup > 0)
    ::kill(-killGroup, SIGKILL);
  else
    ::kill(pid, SIGKILL);
  while (::waitpid(pid, &end.status, 0) < 0 && errno == EINTR) {}
  return end;
}

// A pipe (fds[0] to read, fds[1] to write, both closed on exec) and a forked child that
// shares it: the child's pid, 0 in the child, or -1 with nothing left open.
inline pid_t ForkWithPipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  return pid;
}

// A shell command's end and its standard output.
struct CommandRun {
  ChildEnd end;
  std::string out;
};

// Runs command with /bin/sh in a process group of its own, collecting its standard output
// (its standard error as the command redirects it, else the test's) until it ends or
// limit passes; then the group is killed.
inline CommandRun RunCommand(const std::string& command, std::chrono::milliseconds limit = kChildLimit) {
  CommandRun run;
  int fds[2];
  const pid_t pid = ForkWithPipe(fds);
  if (pid < 0) return run;
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that a kill right away reaches the group
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (bool open = true; open;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open = false;
    if (n > 0) run.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  run.end = WaitForChild(pid, left.count() > 0 ? left : std::chrono::milliseconds(0), pid);
  return run;
}

// Runs body in a forked child and collects the text it returns, which the child sends
// back through a pipe before it exits with 0 (a body may also end the child itself, or be
// ended by a signal). The child is killed when limit passes. The text is small (it must
// fit the pipe's buffer), as the child's write is not read until the child ended.
template <class Body>
CommandRun RunInChild(Body&& body, std::chrono::milliseconds limit = kChildLimit) {
  CommandRun run;
  int fds[2];
  const pid_t pid = ForkWithPipe(fds);
  if (pid < 0) return run;
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    const bool sent = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(fds[1]);
  run.end = WaitForChild(pid, limit);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  return run;
}

}  // namespace testsupport
