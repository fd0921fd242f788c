// The Save command's core path on a whole file, beside the two yardsticks it must be
// judged by, in one run and one table:
//   - our Save with N threads (default 8) and with 1 thread: a Standard run as the
//     recovery thread makes it, then every folder of the tree checked and saved
//     (SaveCheckedFolders, as the Save command's worker calls it);
//   - `readpst -j 0 -e` (one process, one file per message), when readpst is installed
//     (Debian: `apt-get install pst-utils`); its default mode forks parallel jobs and is
//     far slower, so it is not the one compared;
//   - the write limit: the same number of files of the same sizes, in as many folders,
//     written by a plain loop (open, write, close) on the same N threads.
// Rounds alternate the four so that a busy machine slows each alike; medians are shown.
// Each one starts once the writes before it are on the disk (sync), so that none pays
// for the writing back of another's files.
// Each Save runs in a child process, so that its peak resident memory is its own.
//
//   export_bench FILE [--rounds N] [--threads N] [--out DIR] [--busy N] [--no-peer] [--keep] [--save-only]
//                [--no-one-thread] [--damaged COPY]... [--cold] [--squeeze GB] [--squeezed-only]
//                [--through-work-file] [--in-process]
//
// Each column shows beside its time the processor time it took and the bytes it read. Every
// column runs alike in a child process forked for it (the write limits too), and its processor
// time is that child's user and system time from wait4, its threads' and its waited-for
// children's included: the system time holds the kernel's work of making, writing and closing
// the files and of the reads. A Save's child also opens the file and runs the Standard scan
// that the Save needs, as the window's Save has it done before. "user s" and "sys s" split it.
// The bytes read are rchar of /proc/PID/io (every read call, whether the page
// cache served it or not; read_bytes counts only what came from the disk and is 0 on a warm
// cache; shown as "disk MB", it tells a run whose reads missed the cache, which costs it
// system time). A Save copies the items it wrote through its work file into their own files, and
// rchar counts that copy too: "of file" leaves it out, so that it says how many times the
// Save read the PST file; each Save prints the bytes it wrote ahead of their names, into their
// own files (written once) and through the work file (copied); --through-work-file sends
// them all through the work file, as where the file system makes no unnamed files; --in-process
// runs the Saves in the bench's own process (for a heap profiler; the peak is then the process's). The plain write is
// also timed on one thread, the yardstick of one core's work per message. --damaged COPY adds the Advanced and the Deep
// listing (scan and every folder's rows) of COPY, a damaged copy of FILE (e.g. damage.py page_noise_2); it may be given
// several times (any PST file: the peak memory of both modes at several sizes), and each pair shows Advanced's
// processor time over Deep's.
// --cold: before each Save and listing the file's pages are put out of the page cache
// (the warm Save's are read in first, untimed)
// (drop_caches where this process may write it, else posix_fadvise DONTNEED on the file,
// which the table's heading says), and a cold `cat` of the file is timed beside them.
// --squeeze GB: a cold Save and a cold `cat` run again with GB of memory, so that the Save runs
// with little page cache, as on a machine whose memory other work uses: each in its own memory
// cgroup limited to GB (its page cache is charged to it; the rest of the machine is not pressed),
// where the cgroup-v1 memory controller is mounted and writable, else beside another process
// that locks all but GB of the memory the system says is available (mlock; never below 1 GB
// locked). The heading says which. With readpst, --cold runs it cold as well.
//
// The outputs go to a fresh folder below DIR (default: the current folder; TMPDIR is often
// a memory file system, which would hide the cost of writing), removed after each round
// and not timed; DIR itself is made when missing and left in place, so that runs can
// follow one another with the same --out. --busy N runs N spinning processes during the whole run (the "busy
// machine" case). --keep leaves the last round's files of our N-thread Save in DIR/ours
// (for comparing two builds' files). --save-only runs our N-thread Save alone (for its
// time and peak memory on files too big to time four ways). --no-one-thread leaves out the
// 1-thread Save (the write limits stay), for the biggest files. --squeezed-only (with --squeeze)
// runs the squeezed `cat` and Save alone: on the biggest files each Save's output takes many
// minutes to remove on a busy disk. Each run's figures are also printed to stderr as it ends, so
// that a long run shows them before its table.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "page_cache_read.h"
#include "platform/app_core.h"
#include "platform/codepage.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "probe/probe_modes.h"
#include "recovery/save_folders.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Waits for a child; its exit status, -1 when it did not exit normally. *peakKiB: its
// peak resident memory.
int Wait(pid_t pid, long* peakKiB = nullptr) {
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return -1;
  if (peakKiB) *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs argv and waits; true when it exited 0.
bool Run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return Wait(pid) == 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Before a timed run: what earlier runs wrote, and their removal, written back.
void Settle() { ::sync(); }

// How the file's pages were put out of the page cache, for the table's heading.
const char* g_coldHow = "";

// Puts the file's pages out of the page cache: all of it where this process may, else
// the file's own pages.
void MakeCold(const std::string& file) {
  ::sync();
  const int drop = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (drop >= 0) {
    const bool dropped = ::write(drop, "1", 1) == 1;
    ::close(drop);
    if (dropped) {
      g_coldHow = "drop_caches";
      return;
    }
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  g_coldHow = "posix_fadvise DONTNEED on the file";
}

// MemAvailable of /proc/meminfo, in bytes.
unsigned long long AvailableMemory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char name[64];
  unsigned long long kb = 0, available = 0;
  while (std::fscanf(f, "%63s %llu kB\n", name, &kb) == 2)
    if (std::strcmp(name, "MemAvailable:") == 0) available = kb * 1024;
  std::fclose(f);
  return available;
}

// A child that locks all but `leaveGB` of the available memory until it is killed; its pid
// (0: none). It holds at least 1 GB less than what is available, whatever leaveGB says.
pid_t StartSqueeze(double leaveGB) {
  const unsigned long long available = AvailableMemory(), leave = static_cast<unsigned long long>(leaveGB * 1e9);
  if (available <= leave + (1ULL << 30)) return 0;
  const size_t take = static_cast<size_t>(available - leave);
  const pid_t pid = fork();
  if (pid != 0) return pid > 0 ? pid : 0;
  char* p = static_cast<char*>(::mmap(nullptr, take, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (p == MAP_FAILED) _exit(1);
  if (::mlock(p, take) != 0)
    for (size_t at = 0; at < take; at += 4096) p[at] = 1;  // held all the same, where locking is refused
  for (;;) ::pause();
}

unsigned long long g_squeezed = 0;

// Writes text into a control file; true when all of it was taken.
bool WriteControl(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// A number read from a control file; 0 when it cannot be read.
unsigned long long ReadControl(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return 0;
  unsigned long long value = 0;
  if (std::fscanf(f, "%llu", &value) != 1) value = 0;
  std::fclose(f);
  return value;
}

// A memory cgroup (version 1 controller) that holds the squeezed runs: its limit covers their
// own memory and the page cache they fill (the file's pages read and the output's pages
// written), so that they run with that much cache whatever the rest of the machine does, and
// nothing outside it is pressed. Made where the controller is mounted and writable.
const char kMemoryControllerRoot[] = "/sys/fs/cgroup/memory";

// The new group's folder; empty when none could be made with that limit.
std::string MakeMemoryCgroup(unsigned long long limitBytes) {
  const std::string path = std::string(kMemoryControllerRoot) + "/export_bench." + std::to_string(::getpid());
  if (::mkdir(path.c_str(), 0700) != 0) return std::string();
  if (!WriteControl(path + "/memory.limit_in_bytes", std::to_string(limitBytes)) ||
      ReadControl(path + "/memory.limit_in_bytes") > limitBytes) {
    ::rmdir(path.c_str());
    return std::string();
  }
  return path;
}

// The group's peak charge (its processes' memory and their page cache), in bytes.
unsigned long long CgroupPeak(const std::string& path) { return ReadControl(path + "/memory.max_usage_in_bytes"); }

// Empties the group of the page cache still charged to it and removes it. Its processes have
// all exited by then.
void RemoveMemoryCgroup(const std::string& path) {
  if (path.empty()) return;
  WriteControl(path + "/memory.force_empty", "0");
  for (int attempt = 0; attempt < 50 && ::rmdir(path.c_str()) != 0 && errno == EBUSY; ++attempt) ::usleep(100 * 1000);
}

// The cgroup the timed children are put in before their work (empty: none).
std::string g_childCgroup;
// --through-work-file: items written ahead of their names go through the work file, as where
// the file system makes no unnamed files (the Save's copy measured beside the default).
bool g_throughWorkFile = false;
// Runs the Save in this process rather than a forked child, so that a heap profiler
// started on the bench sees its allocations; its peak is then the whole process's.
bool g_inProcess = false;

bool HavePeer() { return Run({"sh", "-c", "command -v readpst >/dev/null 2>&1"}); }

// Opens and scans the file as the Standard recovery does, then saves every folder.
// Runs in the child; the exit status says how it went.
int SaveAll(const std::string& file, const std::string& dest, int threads, unsigned long long* copied) {
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(file, &error);
  if (!reader) {
    std::fprintf(stderr, "export_bench: %s\n", error.c_str());
    return 1;
  }
  // Every folder checked, in pre-order, as the main window collects them.
  std::vector<savefolders::CheckedFolder> folders;
  std::vector<savefolders::FolderStep> path;
  std::vector<int> keys;
  const std::vector<probe::TreeLine> tree = probe::FolderTree(*reader, file);
  keys.resize(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    path.resize(static_cast<size_t>(tree[i].depth));
    path.push_back(savefolders::FolderStep{&keys[i], CString(tree[i].name)});
    if (path.size() == 1) path.front().label = savefolders::TopFolderNameFor(path.front().label);
    savefolders::CheckedFolder folder;
    folder.path = path;
    folder.nodeIndex = tree[i].index;
    folders.push_back(folder);
  }
  savefolders::SaveOptions options;
  options.work = theApp.GetWorkFolderPath();
  options.threads = threads;
  options.writeAheadUnnamed = !g_throughWorkFile;
  PstClass* source = reader.get();
  options.openReader = [source] { return source->OpenCopy(); };
  RunContext run;  // reports nothing
  const savefolders::SaveResult result = savefolders::SaveCheckedFolders(*reader, folders, CString(dest), options, run);
  std::printf("  (save with %d thread%s: %lld saved, %lld incomplete, %lld failed)\n", threads, threads == 1 ? "" : "s",
              static_cast<long long>(result.saved), static_cast<long long>(result.incomplete),
              static_cast<long long>(result.failed));
  // Items written before their names: into their own files (written once), or through the
  // work file (copied); the "files:" line below gives the bytes saved in all.
  std::printf(
      "  (written ahead: %lld items, %.1f MB into their own files; %lld items, %.1f MB copied through the "
      "work file)\n",
      static_cast<long long>(result.parked), static_cast<double>(result.parkedBytes) / 1e6,
      static_cast<long long>(result.spooled), static_cast<double>(result.spooledBytes) / 1e6);
  std::fflush(stdout);
  *copied = result.spooledBytes;
  return result.end == savefolders::SaveResult::kCompleted ? 0 : 1;
}

struct Timed {
  double seconds = -1;
  long peakKiB = 0;
  double cpuSeconds = 0;
  double userSeconds = 0, systemSeconds = 0;
  unsigned long long rchar = 0;      // bytes of its read calls
  unsigned long long readBytes = 0;  // of them, from the disk
  unsigned long long copied = 0;     // a Save's copies from its work file, counted in rchar
};

// rchar and read_bytes of a process that has exited but is not yet waited for.
void ReadIo(pid_t pid, Timed* t) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
  if (!f) return;
  char name[64];
  unsigned long long value = 0;
  while (std::fscanf(f, "%63[^:]: %llu\n", name, &value) == 2) {
    if (std::strcmp(name, "rchar") == 0) t->rchar = value;
    if (std::strcmp(name, "read_bytes") == 0) t->readBytes = value;
  }
  std::fclose(f);
}

// Runs work in a child process, timed from the fork; its exit status 0 counts. The child
// may hand back one number (*handBack) through a pipe.
Timed TimeChild(const std::function<int(unsigned long long* handBack)>& work) {
  Timed t;
  if (g_inProcess) {
    Settle();
    const Clock::time_point start = Clock::now();
    unsigned long long back = 0;
    const int rc = work(&back);
    const double seconds = Seconds(start);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    t.copied = back;
    t.peakKiB = usage.ru_maxrss;
    if (rc == 0) t.seconds = seconds;
    return t;
  }
  int fds[2];
  if (::pipe(fds) != 0) return t;
  Settle();
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return t;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (!g_childCgroup.empty() && !WriteControl(g_childCgroup + "/cgroup.procs", std::to_string(::getpid()))) {
      std::fprintf(stderr, "export_bench: cannot enter %s\n", g_childCgroup.c_str());
      _exit(1);
    }
    unsigned long long back = 0;
    const int rc = work(&back);
    std::fflush(nullptr);
    if (::write(fds[1], &back, sizeof back) != static_cast<ssize_t>(sizeof back)) _exit(1);
    _exit(rc);
  }
  ::close(fds[1]);
  unsigned long long back = 0;
  if (::read(fds[0], &back, sizeof back) == static_cast<ssize_t>(sizeof back)) t.copied = back;
  ::close(fds[0]);
  // Its counters are read before it is waited for: a process waited for has none left.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
  ReadIo(pid, &t);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return t;
  const double seconds = Seconds(start);
  t.peakKiB = usage.ru_maxrss;
  t.userSeconds = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
  t.systemSeconds = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
  t.cpuSeconds = t.userSeconds + t.systemSeconds;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) t.seconds = seconds;
  return t;
}

Timed TimeOurSave(const std::string& file, const std::string& dest, int threads) {
  ::mkdir(dest.c_str(), 0700);
  return TimeChild([&](unsigned long long* copied) {
    probe::InitEnvironment();
    const int rc = SaveAll(file, dest, threads, copied);
    probe::CleanupEnvironment();
    return rc;
  });
}

// A recovery run in the mode and its listing, as pst-probe list makes them, written nowhere.
Timed TimeListing(const std::string& file, int mode) {
  return TimeChild([&](unsigned long long*) {
    probe::InitEnvironment();
    probe::Options opt;
    opt.file = file;
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    probe::RunOptions run;
    run.mode = mode;
    std::string error;
    int rc = 1;
    if (reader && probe::RunRecovery(*reader, run, &error)) {
      FILE* null = std::fopen("/dev/null", "w");
      if (null) {
        probe::WriteRecoveredList(*reader, run, null);
        std::fclose(null);
        rc = 0;
      }
    } else if (!error.empty()) {
      std::fprintf(stderr, "export_bench: %s\n", error.c_str());
    }
    reader.reset();
    probe::CleanupEnvironment();
    return rc;
  });
}

// A plain read of the whole file, as `cat FILE > /dev/null` makes it.
Timed TimeCat(const std::string& file) {
  return TimeChild([&](unsigned long long*) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

Timed TimePeer(const std::string& file, const std::string& dest) {
  ::mkdir(dest.c_str(), 0700);
  return TimeChild([&](unsigned long long*) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    execlp("readpst", "readpst", "-q", "-j", "0", "-e", "-o", dest.c_str(), file.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

// The files a Save wrote: each one's folder (an index into folders) and size.
struct Shape {
  std::vector<std::string> folders;  // relative paths, parents before children
  std::vector<std::pair<size_t, size_t>> files;
  size_t largest = 0;
  unsigned long long bytes = 0;
};

Shape ShapeOf(const std::string& root) {
  Shape shape;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> pending = {std::string()};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    const size_t folder = shape.folders.size();
    shape.folders.push_back(rel);
    for (fs::directory_iterator it(root + "/" + rel, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const std::string child = rel.empty() ? name : rel + "/" + name;
      if (it->is_directory(ec)) {
        pending.push_back(child);
      } else {
        const size_t size = static_cast<size_t>(it->file_size(ec));
        shape.files.emplace_back(folder, size);
        shape.largest = std::max(shape.largest, size);
        shape.bytes += size;
      }
    }
  }
  return shape;
}

int WriteFiles(const Shape& shape, const std::string& dest, int threads);

// The write limit: the shape's folders made, then its files written by `threads` threads
// taking them in turn, each with open, one write and close. In a child, as the Saves are.
Timed TimeWriteLimit(const Shape& shape, const std::string& dest, int threads) {
  return TimeChild([&](unsigned long long*) { return WriteFiles(shape, dest, threads); });
}

int WriteFiles(const Shape& shape, const std::string& dest, int threads) {
  for (const std::string& folder : shape.folders)
    if (::mkdir((dest + "/" + folder).c_str(), 0700) != 0 && errno != EEXIST) return 1;
  const std::vector<char> bytes(std::max<size_t>(shape.largest, 1), 'x');
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    std::string path;
    for (size_t i; (i = next.fetch_add(1)) < shape.files.size();) {
      const auto& f = shape.files[i];
      path = dest + "/" + shape.folders[f.first] + "/" + std::to_string(i) + ".eml";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        failed = true;
        continue;
      }
      size_t done = 0;
      while (done < f.second) {
        const ssize_t n = ::write(fd, bytes.data() + done, f.second - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed = true;
          break;
        }
        done += static_cast<size_t>(n);
      }
      if (::close(fd) != 0) failed = true;
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < threads; ++i) others.emplace_back(work);
  work();
  for (std::thread& th : others) th.join();
  return failed ? 1 : 0;
}

// Spinning children for the busy-machine case; killed at exit.
std::vector<pid_t> StartBusy(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void StopBusy(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) Wait(pid);
}

// How the squeezed runs were held to their memory, for the table's heading.
std::string g_squeezeHow;
unsigned long long g_cgroupPeak = 0;

// Runs `runs` (timed children) with `leaveGB` of memory: in a fresh memory cgroup of that
// limit where one can be made, else beside a child that locks all but that much of what the
// system says is available. The cgroup is removed afterwards.
void Squeezed(double leaveGB, const std::function<void()>& runs) {
  const unsigned long long leave = static_cast<unsigned long long>(leaveGB * 1e9);
  const std::string group = g_inProcess ? std::string() : MakeMemoryCgroup(leave);
  if (!group.empty()) {
    g_childCgroup = group;
    runs();
    g_childCgroup.clear();
    g_cgroupPeak = std::max(g_cgroupPeak, CgroupPeak(group));
    RemoveMemoryCgroup(group);
    char how[200];
    std::snprintf(how, sizeof how,
                  "in a memory cgroup limited to %.1f GB (its page cache charged to it; highest charge %.2f GB)",
                  leaveGB, static_cast<double>(g_cgroupPeak) / 1e9);
    g_squeezeHow = how;
    return;
  }
  const unsigned long long before = AvailableMemory();
  const pid_t squeeze = StartSqueeze(leaveGB);
  if (!squeeze) return;
  // Until the memory is taken: the available memory falls near what is left.
  for (int wait = 0; wait < 600 && AvailableMemory() > leave + (512ULL << 20); ++wait) ::usleep(100 * 1000);
  g_squeezed = std::max(g_squeezed, before - std::min(before, AvailableMemory()));
  runs();
  ::kill(squeeze, SIGKILL);
  Wait(squeeze);
  char how[160];
  std::snprintf(how, sizeof how, "%.1f GB locked by another process (all but %.1f GB; no memory cgroup could be made)",
                static_cast<double>(g_squeezed) / 1e9, leaveGB);
  g_squeezeHow = how;
}

struct Column {
  std::string name;
  std::vector<double> seconds, cpu, user, system, rchar, fileReads, disk;
  long peakKiB = 0;
  double size = 0;           // the file it reads, for "of file"
  bool againstLimit = true;  // shown as a multiple of the write limit
};

void Add(Column& c, const Timed& t) {
  if (t.seconds < 0) return;
  std::fprintf(stderr,
               "export_bench: %s: %.2f s, CPU %.2f s, read %.1f MB, from disk %.1f MB (%.2f of file), peak %.1f MiB\n",
               c.name.c_str(), t.seconds, t.cpuSeconds, static_cast<double>(t.rchar) / 1e6,
               static_cast<double>(t.readBytes) / 1e6, c.size > 0 ? static_cast<double>(t.readBytes) / c.size : 0.0,
               static_cast<double>(t.peakKiB) / 1024.0);
  c.seconds.push_back(t.seconds);
  c.cpu.push_back(t.cpuSeconds);
  c.user.push_back(t.userSeconds);
  c.system.push_back(t.systemSeconds);
  c.rchar.push_back(static_cast<double>(t.rchar));
  c.disk.push_back(static_cast<double>(t.readBytes));
  c.fileReads.push_back(static_cast<double>(t.rchar - std::min(t.rchar, t.copied)));
  c.peakKiB = std::max(c.peakKiB, t.peakKiB);
}

// One line per column that ran: time, processor time, bytes read, peak memory, and the time
// as a multiple of the write limit's. listings: the Advanced and Deep listing of each copy.
void PrintColumns(const std::vector<Column*>& columns, const Column& limit, const Column& one, const Column& limitOne,
                  const std::vector<std::pair<Column, Column>>& listings) {
  // rchar: every read call's bytes; "of file": less the Save's copies from its work file,
  // as a multiple of the file (of the copy for the listings).
  std::printf("%-40s %9s %9s %8s %8s %10s %9s %8s %9s %10s\n", "", "seconds", "CPU s", "user s", "sys s", "rchar MB",
              "of file", "disk MB", "peak MiB", "x limit");
  const double lim = Median(limit.seconds);
  auto line = [&](const Column& c) {
    if (c.seconds.empty()) return;
    const double s = Median(c.seconds);
    char ratio[32] = "-";
    if (lim > 0 && c.againstLimit) std::snprintf(ratio, sizeof ratio, "%.2f", s / lim);
    std::printf("%-40s %9.2f %9.2f %8.2f %8.2f %10.1f %9.2f %8.1f %9.1f %10s\n", c.name.c_str(), s, Median(c.cpu),
                Median(c.user), Median(c.system), Median(c.rchar) / 1e6,
                c.size > 0 ? Median(c.fileReads) / c.size : 0.0, Median(c.disk) / 1e6,
                static_cast<double>(c.peakKiB) / 1024.0, ratio);
  };
  for (const Column* c : columns) line(*c);
  for (const auto& pair : listings) {
    line(pair.first);
    line(pair.second);
  }
  if (!one.cpu.empty() && !limitOne.cpu.empty() && Median(limitOne.cpu) > 0)
    std::printf("CPU, 1-thread Save / 1-thread write: %.2f\n", Median(one.cpu) / Median(limitOne.cpu));
  for (const auto& pair : listings)
    if (!pair.first.seconds.empty() && !pair.second.seconds.empty() && Median(pair.second.cpu) > 0)
      std::printf("%s: Advanced / Deep, CPU %.2f, seconds %.2f\n", pair.first.name.c_str(),
                  Median(pair.first.cpu) / Median(pair.second.cpu),
                  Median(pair.first.seconds) / Median(pair.second.seconds));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: export_bench FILE [--rounds N] [--threads N] [--out DIR] [--busy N] [--no-peer] [--keep] "
                 "[--save-only] [--no-one-thread] [--damaged COPY]... [--cold] [--squeeze GB] [--squeezed-only] "
                 "[--through-work-file] [--in-process]\n");
    return 2;
  }
  // The saved trees read 8-bit text as the window's Save does.
  plat::UseEnvironmentAnsiCodePage();
  const std::string file = argv[1];
  int rounds = 3;
  int threads = 8;
  int busy = 0;
  bool peer = true;
  bool keep = false;
  bool saveOnly = false;
  bool oneThread = true;
  bool squeezedOnly = false;
  bool cold = false;
  double squeezeLeave = -1;
  std::vector<std::string> damaged;
  std::string outRoot = ".";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--busy" && i + 1 < argc)
      busy = std::max(0, std::atoi(argv[++i]));
    else if (a == "--out" && i + 1 < argc)
      outRoot = argv[++i];
    else if (a == "--no-peer")
      peer = false;
    else if (a == "--keep")
      keep = true;
    else if (a == "--save-only")
      saveOnly = true;
    else if (a == "--no-one-thread")
      oneThread = false;
    else if (a == "--squeezed-only")
      squeezedOnly = true;
    else if (a == "--through-work-file")
      g_throughWorkFile = true;
    else if (a == "--in-process")
      g_inProcess = true;
    else if (a == "--damaged" && i + 1 < argc)
      damaged.push_back(argv[++i]);
    else if (a == "--cold")
      cold = true;
    else if (a == "--squeeze" && i + 1 < argc)
      squeezeLeave = std::max(0.0, std::atof(argv[++i]));
    else {
      std::fprintf(stderr, "export_bench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (squeezedOnly && squeezeLeave < 0) {
    std::fprintf(stderr, "export_bench: --squeezed-only needs --squeeze GB\n");
    return 2;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "export_bench: cannot read %s\n", file.c_str());
    return 2;
  }
  // DIR is made when missing and never removed: runs after this one use it as well.
  std::error_code made;
  std::filesystem::create_directories(outRoot, made);
  std::string work = outRoot + "/export_bench.XXXXXX";
  if (!mkdtemp(work.data())) {
    std::perror("export_bench: mkdtemp");
    return 1;
  }
  std::vector<std::pair<Column, Column>> listings;
  for (const std::string& copy : damaged) {
    struct stat ds {};
    if (::stat(copy.c_str(), &ds) != 0) {
      std::fprintf(stderr, "export_bench: cannot read %s\n", copy.c_str());
      return 2;
    }
    const std::string base = copy.substr(copy.rfind('/') + 1);
    std::pair<Column, Column> pair;
    pair.first.name = "Advanced, " + base;
    pair.second.name = "Deep, " + base;
    for (Column* c : {&pair.first, &pair.second}) {
      c->size = static_cast<double>(ds.st_size);
      c->againstLimit = false;
    }
    listings.push_back(std::move(pair));
  }
  if (saveOnly) peer = false;
  if (peer && !HavePeer()) {
    std::printf("readpst is not installed (Debian: apt-get install pst-utils): no peer column\n");
    peer = false;
  }
  std::fflush(stdout);
  const std::vector<pid_t> spinners = StartBusy(busy);

  const double fileSize = static_cast<double>(st.st_size);
  Column many, one, theirs, limit, limitOne, coldMany, squeezedMany, coldCat, squeezedCat, coldTheirs;
  many.name = "our Save, " + std::to_string(threads) + (threads == 1 ? " thread" : " threads");
  one.name = "our Save, 1 thread";
  theirs.name = "readpst -j 0 -e";
  limit.name = "write limit (" + std::to_string(threads) + " threads)";
  limitOne.name = "write limit (1 thread)";
  coldMany.name = "cold: " + many.name;
  squeezedMany.name = "cold, memory taken: " + many.name;
  coldCat.name = "cold: cat FILE";
  squeezedCat.name = "cold, memory taken: cat FILE";
  coldTheirs.name = "cold: " + theirs.name;
  for (Column* c : {&many, &one, &theirs, &coldMany, &squeezedMany, &coldCat, &squeezedCat, &coldTheirs})
    c->size = fileSize;
  coldCat.againstLimit = false;
  squeezedCat.againstLimit = false;
  Shape shape;
  bool ok = true;
  const auto runSqueezed = [&] {
    const std::string dest = work + "/squeezed";
    MakeCold(file);
    Squeezed(squeezeLeave, [&] { Add(squeezedCat, TimeCat(file)); });
    MakeCold(file);
    Squeezed(squeezeLeave, [&] { Add(squeezedMany, TimeOurSave(file, dest, threads)); });
    RemoveTree(dest);
  };
  for (int round = 0; round < rounds && ok; ++round) {
    if (squeezedOnly) {
      runSqueezed();
      continue;
    }
    const std::string ours = work + "/ours";
    RemoveTree(ours);
    // The cold runs of the round before put the file out of the cache: read back in first,
    // so that the warm Save is warm (its "disk MB" tells how much of it stayed).
    if (cold) benchread::ReadWholeFile(file);
    Add(many, TimeOurSave(file, ours, threads));
    if (many.seconds.size() != static_cast<size_t>(round + 1)) {
      std::fprintf(stderr, "export_bench: the save did not complete\n");
      ok = false;
      break;
    }
    if (round == 0) shape = ShapeOf(ours);
    if (!keep || round + 1 < rounds) RemoveTree(ours);

    if (cold) {
      MakeCold(file);
      Add(coldCat, TimeCat(file));
      const std::string coldDest = work + "/cold";
      MakeCold(file);
      Add(coldMany, TimeOurSave(file, coldDest, threads));
      RemoveTree(coldDest);
      if (squeezeLeave >= 0) runSqueezed();
      if (peer) {
        const std::string peerDest = work + "/readpst-cold";
        MakeCold(file);
        Add(coldTheirs, TimePeer(file, peerDest));
        RemoveTree(peerDest);
      }
    }
    if (saveOnly) continue;

    if (oneThread) {
      const std::string single = work + "/single";
      Add(one, TimeOurSave(file, single, 1));
      RemoveTree(single);
    }

    if (peer) {
      const std::string peerDest = work + "/readpst";
      Add(theirs, TimePeer(file, peerDest));
      RemoveTree(peerDest);
    }

    const std::string plain = work + "/limit";
    ::mkdir(plain.c_str(), 0700);
    Add(limit, TimeWriteLimit(shape, plain, threads));
    RemoveTree(plain);
    ::mkdir(plain.c_str(), 0700);
    Add(limitOne, TimeWriteLimit(shape, plain, 1));
    RemoveTree(plain);

    for (size_t k = 0; k < damaged.size(); ++k) {
      Add(listings[k].first, TimeListing(damaged[k], RECOVERY_MODE_ADVANCED));
      Add(listings[k].second, TimeListing(damaged[k], RECOVERY_MODE_DEEP));
    }
  }
  StopBusy(spinners);
  if (!keep) RemoveTree(work);
  if (!ok) return 1;

  std::printf("file: %s (%.1f MB); output below %s; %d threads; busy loops: %d; medians of %d rounds, alternated\n",
              file.c_str(), fileSize / 1e6, outRoot.c_str(), threads, busy, rounds);
  std::printf("files: %zu in %zu folders, %.1f MB\n", shape.files.size(), shape.folders.size(),
              static_cast<double>(shape.bytes) / 1e6);
  if (cold) std::printf("cold runs: the file's pages put out of the page cache by %s\n", g_coldHow);
  if (!g_squeezeHow.empty()) std::printf("memory taken: the squeezed runs ran %s\n", g_squeezeHow.c_str());
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  PrintColumns({&many, &one, &theirs, &limit, &limitOne, &coldMany, &coldTheirs, &coldCat, &squeezedMany, &squeezedCat},
               limit, one, limitOne, listings);
  const double m = Median(many.seconds);
  if (m > 0 && !one.seconds.empty()) std::printf("1 thread / %d threads: %.2f\n", threads, Median(one.seconds) / m);
  if (!theirs.seconds.empty() && Median(theirs.seconds) > 0)
    std::printf("%d threads / readpst -j 0: %.3f\n", threads, m / Median(theirs.seconds));
  if (keep) std::printf("our files: %s/ours\n", work.c_str());
  return 0;
}
