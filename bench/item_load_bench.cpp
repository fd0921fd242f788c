// Times loading and freeing every message node of the largest shared sample (after one
// Standard run), and the same with every attachment's data read through the collect buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "items/item_records.h"
#include "probe/probe_common.h"
#include "probe/probe_item.h"
#include "probe/probe_tree.h"
#include "support/test_paths.h"

namespace {

// Opens the sample once outside the timed loop, so each iteration times only loading, freeing and
// optionally reading attachment data for the same items.
void LoadEveryItem(benchmark::State& state, bool withAttachments) {
  probe::InitEnvironment();
  const std::string file = testpaths::LargestSharedSample();
  std::string error;
  std::unique_ptr<PstClass> reader = probe::OpenStandard(file, &error);
  if (!reader) {
    state.SkipWithError(("load failed: " + error).c_str());
    probe::CleanupEnvironment();
    return;
  }
  std::vector<UINT64> messages;
  for (const NodeRecord& n : reader->Nodes())
    if (PstClass::GetNidType(n.nid) == 0x04) messages.push_back(n.nid);
  // Summed over all iterations, so the byte count reported below is the total for the whole run.
  size_t bytes = 0;
  for (auto _ : state) {
    for (UINT64 nid : messages) {
      ItemRecord* item = reader->LoadItemWithEntryId(nid);
      benchmark::DoNotOptimize(item);
      if (item && withAttachments) {
        for (AttachmentRecord* a = item->pAttachments; a; a = a->pNext) {
          int result = 0;
          // The result code is ignored; only the size of the returned data is counted.
          bytes += probe::AttachmentBytes(*reader, *a, &result).size();
        }
      }
      // Each item is freed in the same pass it is loaded, so at most one item is held at a time.
      reader->FreeItem(item);
    }
  }
  // For example, 10 iterations over 500 messages report 5000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
  if (withAttachments) state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(file.substr(file.rfind('/') + 1));
  state.counters["items"] = static_cast<double>(messages.size());
  reader.reset();
  probe::CleanupEnvironment();
}

void BM_LoadAndFreeEveryItem(benchmark::State& state) { LoadEveryItem(state, false); }
BENCHMARK(BM_LoadAndFreeEveryItem)->Unit(benchmark::kMillisecond);

void BM_LoadEveryItemWithAttachmentData(benchmark::State& state) { LoadEveryItem(state, true); }
BENCHMARK(BM_LoadEveryItemWithAttachmentData)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
