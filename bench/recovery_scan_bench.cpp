// Times the recovery scans on the largest shared sample and on a generated file of about
// 1 GB (written to $TMPDIR at start-up with the shared make_big_pst.py, deleted at exit;
// skipped when it cannot be made). The file is read once beforehand so that it sits in
// the page cache. Counters: MB/s through the file, what the scan found, and how much the
// process's peak memory grew during the run beyond its start. PageScanAndDeletedBlocks
// reads the file twice (the page scan, then the trailer search). PST_BENCH_FILE=PATH
// times a file made beforehand instead of generating one. Each file's first entry,
// PageCacheRead, reads it from the page cache; every scan after it shows its rate as a
// share of that one (of_page_cache_read), measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_cache_read.h"
#include "probe/probe_common.h"
#include "support/test_paths.h"

namespace {

std::string g_bigFile;
// Bytes per second of PageCacheRead, per file.
std::map<std::string, double> g_readRate;

long PeakKB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Warm(const std::string& path) {
  std::vector<char> buf(8 << 20);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  while (std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {}
  std::fclose(f);
}

std::string MakeBigFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/recovery-scan-bench-" + std::to_string(getpid()) + ".pst";
  const std::string tool = testpaths::ProjectRoot() + "/../shared/tools/make_big_pst.py";
  // Messages with a 110 kB attachment each: 9000 of them make about 1 GB.
  const std::string cmd =
      "python3 '" + tool + "' --messages 9000 --attachment-every 1 --attachment-size 110000 -q '" + path + "'";
  return std::system(cmd.c_str()) == 0 ? path : std::string();
}

enum Scan { kRead, kAlign, kPages, kDeleted, kDeep, kStandard };

void ReadRun(benchmark::State& state, const std::string& file) {
  Warm(file);
  unsigned long long bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double s = benchread::ReadWholeFile(file, &bytes);
    if (s < 0) {
      state.SkipWithError("cannot read");
      return;
    }
    seconds += s;
  }
  state.SetLabel(file.substr(file.rfind('/') + 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  if (seconds > 0) g_readRate[file] = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds;
}

void Run(benchmark::State& state, const std::string& file, Scan scan) {
  if (file.empty()) {
    state.SkipWithError("no file");
    return;
  }
  if (scan == kRead) {
    ReadRun(state, file);
    return;
  }
  probe::InitEnvironment();
  probe::Options opt;
  opt.file = file;
  Warm(file);
  const long before = PeakKB();
  UINT64 size = 0;
  double found = 0;
  const auto loopStart = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::unique_ptr<PstClass> r = probe::OpenReader(opt);
    if (!r) {
      state.SkipWithError("cannot open");
      break;
    }
    size = r->PstFile().GetLength();
    std::string error;
    switch (scan) {
      case kRead: break;
      case kAlign: found = static_cast<double>(r->FindAdjustmentFactor()); break;
      case kStandard:
        if (!probe::StandardLoad(*r, &error)) state.SkipWithError(error.c_str());
        found = static_cast<double>(r->Nodes().size());
        break;
      case kPages:
      case kDeleted: {
        r->OpenSpill(theApp.GetWorkFolderPath() + SpillFileName(RECOVERY_MODE_ADVANCED));
        r->ScanPages(static_cast<BYTE>(r->Encryption()));
        found = static_cast<double>(r->Nodes().size());
        if (scan == kDeleted) {
          // A BID no block carries: the trailer search then reads the whole file.
          r->WantBlock(0xFFFFFFF0ULL);
          r->RecoverDeletedBlocks();
        }
        break;
      }
      case kDeep: {
        // 4 KB-page files are refused in Deep mode as "deflect"; their stored (unencoded)
        // blocks are what a scan with no encoding reads.
        const int enc = r->Encryption() == ENCRYPTION_DEFLECT ? ENCRYPTION_NONE : r->Encryption();
        found = static_cast<double>(r->DeepScan(static_cast<BYTE>(enc)).size());
        break;
      }
    }
    r->Close();
    r->CloseSpill();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStart).count();
  state.SetLabel(file.substr(file.rfind('/') + 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  state.counters["found"] = found;
  state.counters["peak_growth_MB"] = static_cast<double>(PeakKB() - before) / 1024.0;
  const auto read = g_readRate.find(file);
  const double elapsed = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0;
  if (read != g_readRate.end() && elapsed > 0)
    state.counters["of_page_cache_read"] = static_cast<double>(size) / elapsed / read->second;
  probe::CleanupEnvironment();
}

void Register(const std::string& tag, const std::string& file) {
  const struct {
    const char* name;
    Scan scan;
  } kScans[] = {{"PageCacheRead", kRead}, {"AdjustmentFactor", kAlign},           {"StandardIndexLoad", kStandard},
                {"PageScan", kPages},     {"PageScanAndDeletedBlocks", kDeleted}, {"DeepScan", kDeep}};
  for (const auto& s : kScans)
    benchmark::RegisterBenchmark((std::string(s.name) + "/" + tag).c_str(),
                                 [file, scan = s.scan](benchmark::State& st) { Run(st, file, scan); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register("largest_sample", testpaths::LargestSharedSample());
  // PST_BENCH_FILE names a big file made beforehand (make_big_pst.py), used in place of
  // one generated here.
  const char* given = std::getenv("PST_BENCH_FILE");
  if (given && *given) {
    Register("given_file", given);
  } else {
    g_bigFile = MakeBigFile();
    Register("generated_1GB", g_bigFile);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_bigFile.empty()) std::remove(g_bigFile.c_str());
  return 0;
}
