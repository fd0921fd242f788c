// The Save command's core path on a whole file: a Standard run as the recovery thread
// makes it, then every folder of the tree checked and saved (SaveCheckedFolders, as the
// Save command's worker calls it), beside `readpst -e` on the same file when readpst is
// installed. Rounds alternate the two programs; prints each program's median time, the
// ratio, and this process's peak resident memory.
//
//   export_bench FILE [--rounds N] [--threads N] [--out DIR] [--no-peer] [--keep]
//
// The outputs go to fresh folders below DIR (default: a folder in TMPDIR), removed after
// each round and not timed; --keep leaves our last round's files in DIR/ours (for
// comparing two builds' files).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recovery/save_folders.h"
#include "platform/app_core.h"
#include "probe/probe_common.h"
#include "probe/probe_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RemoveTree(const std::string& path) { Run({"rm", "-rf", path}); }

bool HavePeer() { return Run({"sh", "-c", "command -v readpst >/dev/null 2>&1"}); }

struct OurRun {
  double seconds = 0;
  double runSeconds = 0;  // of it: opening the file and the Standard run
  long long saved = 0, failed = 0;
};

// Opens and scans the file as the Standard recovery does, then saves every folder.
bool SaveAll(const std::string& file, const std::string& dest, int threads, OurRun* out) {
  const Clock::time_point start = Clock::now();
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(file, &error);
  if (!reader) {
    std::fprintf(stderr, "export_bench: %s\n", error.c_str());
    return false;
  }
  out->runSeconds = Seconds(start);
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
  PstClass* source = reader.get();
  options.openReader = [source] { return source->OpenCopy(); };
  savefolders::SaveHooks hooks;
  hooks.running = [] { return true; };
  hooks.log = [](const CString&) {};
  const savefolders::SaveResult result =
      savefolders::SaveCheckedFolders(*reader, folders, CString(dest), options, hooks);
  reader.reset();
  out->seconds = Seconds(start);
  out->saved = result.saved;
  out->failed = result.failed;
  return result.end == savefolders::SaveResult::kCompleted;
}

long PeakKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: export_bench FILE [--rounds N] [--threads N] [--out DIR] [--no-peer] [--keep]\n");
    return 2;
  }
  const std::string file = argv[1];
  int rounds = 3;
  int threads = savefolders::SaveThreadCount();
  bool peer = true;
  bool keep = false;
  std::string outRoot;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--threads" && i + 1 < argc)
      threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "--out" && i + 1 < argc)
      outRoot = argv[++i];
    else if (a == "--no-peer")
      peer = false;
    else if (a == "--keep")
      keep = true;
    else {
      std::fprintf(stderr, "export_bench: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (outRoot.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/export_bench.XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("export_bench: mkdtemp");
      return 1;
    }
    outRoot = pattern;
  }
  if (peer && !HavePeer()) {
    std::printf("readpst is not installed: timing our Save alone\n");
    peer = false;
  }
  probe::InitEnvironment();

  std::vector<double> ours, runs, theirs;
  OurRun last;
  for (int round = 0; round < rounds; ++round) {
    const std::string dest = outRoot + "/ours";
    RemoveTree(dest);
    mkdir(dest.c_str(), 0700);
    if (!SaveAll(file, dest, threads, &last)) {
      std::fprintf(stderr, "export_bench: the save did not complete\n");
      return 1;
    }
    ours.push_back(last.seconds);
    runs.push_back(last.runSeconds);
    if (!keep || round + 1 < rounds) RemoveTree(dest);
    if (!peer) continue;
    const std::string peerDest = outRoot + "/readpst";
    RemoveTree(peerDest);
    mkdir(peerDest.c_str(), 0700);
    const Clock::time_point start = Clock::now();
    if (!Run({"readpst", "-q", "-e", "-o", peerDest, file})) std::fprintf(stderr, "export_bench: readpst failed\n");
    theirs.push_back(Seconds(start));
    RemoveTree(peerDest);
  }
  probe::CleanupEnvironment();
  if (!keep) {
    RemoveTree(outRoot + "/ours");
    rmdir(outRoot.c_str());
  }

  const double ourMedian = Median(ours);
  std::printf("file: %s\n", file.c_str());
  std::printf("threads: %d, rounds: %d\n", threads, rounds);
  std::printf("our save: %.2f s median (of it the Standard run: %.2f s); items saved %lld, failed %lld\n", ourMedian,
              Median(runs), last.saved, last.failed);
  if (peer) {
    const double peerMedian = Median(theirs);
    std::printf("readpst -e: %.2f s median\n", peerMedian);
    std::printf("ratio (ours / readpst): %.3f\n", peerMedian > 0 ? ourMedian / peerMedian : 0.0);
  }
  std::printf("peak resident memory of this process: %.1f MiB\n", PeakKiB() / 1024.0);
  return 0;
}
