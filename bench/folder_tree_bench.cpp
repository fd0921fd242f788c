// Times what pst-probe tree does on the largest shared sample: a Standard run (indexes,
// named-property map, folder linking) and the folder tree with every folder's name. A
// second benchmark times NID lookups after the linking, which go through the node index.
#include <benchmark/benchmark.h>

#include <string>

#include "probe/probe_common.h"
#include "probe/probe_tree.h"
#include "support/test_paths.h"

namespace {

std::unique_ptr<PstClass> LoadLargest(benchmark::State& state, std::string* file) {
  const std::string path = testpaths::LargestSharedSample();
  *file = path.substr(path.rfind('/') + 1);
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(path, &error);
  if (!reader) {
    state.SkipWithError(("load failed: " + error).c_str());
    return nullptr;
  }
  return reader;
}

void BM_FolderTree(benchmark::State& state) {
  probe::InitEnvironment();
  std::string file;
  size_t folders = 0;
  for (auto _ : state) {
    std::unique_ptr<PstClass> reader = LoadLargest(state, &file);
    if (!reader) break;
    std::vector<probe::TreeLine> tree = probe::FolderTree(*reader, file);
    folders = tree.size();
    benchmark::DoNotOptimize(tree.data());
  }
  state.SetLabel(file);
  state.counters["folders"] = static_cast<double>(folders);
  probe::CleanupEnvironment();
}
BENCHMARK(BM_FolderTree)->Unit(benchmark::kMillisecond);

void BM_DataBlockLookupsAfterLinking(benchmark::State& state) {
  probe::InitEnvironment();
  std::string file;
  std::unique_ptr<PstClass> reader = LoadLargest(state, &file);
  if (reader) {
    std::vector<UINT64> nids;
    for (const NodeRecord& n : reader->Nodes()) nids.push_back(n.nid);
    for (auto _ : state) {
      // Every node once, latest first: the far end of the list for a linear search.
      for (auto it = nids.rbegin(); it != nids.rend(); ++it) {
        BlockDescriptor* d = reader->GetDataBlockByNid(*it);
        benchmark::DoNotOptimize(d);
        std::free(d);
      }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * nids.size()));
    state.SetLabel(file);
  }
  reader.reset();
  probe::CleanupEnvironment();
}
BENCHMARK(BM_DataBlockLookupsAfterLinking)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
