// The folder tree and the Standard listing of a file (what pst-probe tree and list do: the
// Standard run, then the tree, then every folder's rows), beside readpst reading every item
// of the same file without writing any (-t j on a file that holds no journal items), when
// readpst is installed, and beside reading the file from the page cache (the rate the
// listing is judged against: the Standard listing should reach a quarter of it). Rounds run
// round-robin after one warm-up round; medians are shown.
//
//   list_bench FILE [--rounds N] [--no-peer]
//
// FILE is best a generated one (../shared/tools/make_big_pst.py).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "page_cache_read.h"
#include "probe/probe_common.h"
#include "probe/probe_list.h"
#include "probe/probe_tree.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The Standard run and the folder tree; returns the seconds taken, negative on failure.
double TimeTree(const std::string& path, size_t* folders) {
  const auto start = Clock::now();
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(path, &error);
  if (!reader) {
    std::fprintf(stderr, "tree: %s\n", error.c_str());
    return -1;
  }
  *folders = probe::FolderTree(*reader, "root").size();
  return Seconds(start);
}

// The Standard run, the tree and every folder's rows.
double TimeListing(const std::string& path, size_t* rows) {
  const auto start = Clock::now();
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(path, &error);
  if (!reader) {
    std::fprintf(stderr, "list: %s\n", error.c_str());
    return -1;
  }
  const std::string text = probe::ListTree(*reader);
  *rows = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return Seconds(start);
}

std::string FindInPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return std::string();
}

// readpst reading every item into an empty folder; negative when it cannot be run.
double TimePeer(const std::string& readpst, const std::string& path) {
  char pattern[] = "/tmp/list_bench_peer_XXXXXX";
  if (!::mkdtemp(pattern)) return -1;
  const std::string out = pattern;
  std::vector<std::string> args = {readpst, "-q", "-t", "j", "-o", out, path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  double seconds = -1;
  if (::posix_spawn(&pid, readpst.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) seconds = Seconds(start);
  }
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return seconds;
}

void Report(const char* what, double seconds, double megabytes) {
  std::printf("%-40s %8.3f s  %9.1f MB/s\n", what, seconds, seconds > 0 ? megabytes / seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  int rounds = 3;
  bool peer = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--no-peer"))
      peer = false;
    else
      file = argv[i];
  }
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "usage: list_bench FILE [--rounds N] [--no-peer]\n");
    return 2;
  }
  const double megabytes = static_cast<double>(st.st_size) / 1e6;
  const std::string readpst = peer ? FindInPath("readpst") : std::string();

  probe::InitEnvironment();
  size_t folders = 0, rows = 0;
  // Warm-up: the file in the page cache, as the figures are for a warm cache.
  if (TimeListing(file, &rows) < 0) {
    probe::CleanupEnvironment();
    return 1;
  }
  std::vector<double> tree, listing, other, reads;
  for (int r = 0; r < rounds; ++r) {
    const double read = benchread::ReadWholeFile(file);
    if (read > 0) reads.push_back(read);
    tree.push_back(TimeTree(file, &folders));
    listing.push_back(TimeListing(file, &rows));
    if (!readpst.empty()) {
      const double s = TimePeer(readpst, file);
      if (s >= 0) other.push_back(s);
    }
  }
  probe::CleanupEnvironment();

  std::printf("file %s: %.1f MB, %zu folders, %zu listing lines; medians of %d rounds\n", file.c_str(), megabytes,
              folders, rows, rounds);
  Report("reading the file (page cache)", Median(reads), megabytes);
  Report("folder tree (Standard run + tree)", Median(tree), megabytes);
  Report("Standard listing (run + tree + rows)", Median(listing), megabytes);
  if (!reads.empty() && Median(listing) > 0)
    std::printf("Standard listing rate / page-cache read rate: %.1f%%\n", 100.0 * Median(reads) / Median(listing));
  if (!other.empty()) {
    Report("readpst -t j (every item read, none written)", Median(other), megabytes);
    std::printf("ratio listing / readpst: %.3f\n", Median(listing) / Median(other));
    std::printf("ratio tree / readpst:    %.3f\n", Median(tree) / Median(other));
  } else if (peer) {
    std::printf("readpst not found or failed: no peer figures\n");
  }
  return 0;
}
