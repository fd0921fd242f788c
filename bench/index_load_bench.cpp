// Times a Standard index load (header, node B-tree, spill file, block B-tree) of the
// largest shared sample. The counters show what the index keeps in memory: node records
// and block-map entries, which grow with the node and block counts, not the file size.
#include <benchmark/benchmark.h>
#include <string>

#include "probe/probe_common.h"
#include "support/test_paths.h"

namespace {

void BM_StandardIndexLoad(benchmark::State& state) {
  probe::InitEnvironment();
  probe::Options opt;
  opt.file = testpaths::LargestSharedSample();
  size_t nodes = 0, blocks = 0;
  UINT64 fileSize = 0;
  for (auto _ : state) {
    std::unique_ptr<PstClass> reader = probe::OpenReader(opt);
    std::string error;
    if (!reader || !probe::StandardLoad(*reader, &error)) {
      state.SkipWithError(("load failed: " + error).c_str());
      break;
    }
    nodes = reader->Nodes().size();
    blocks = reader->Index().size();
    fileSize = reader->FileSize();
    benchmark::DoNotOptimize(reader->Nodes().data());
  }
  state.SetLabel(opt.file.substr(opt.file.rfind('/') + 1));
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["file_MB"] = static_cast<double>(fileSize) / 1e6;
  // Node records plus ordered-map nodes (two 64-bit values and the tree links).
  state.counters["index_KB"] = static_cast<double>(nodes * (sizeof(NodeRecord) + 48) + blocks * 48) / 1e3;
  probe::CleanupEnvironment();
}
BENCHMARK(BM_StandardIndexLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
